#include "platform/dispatch/queue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/thread.h"

namespace dispatch {

namespace {

using Clock = std::chrono::steady_clock;

// ---- Sleeping and waking ----

static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t) &&
                  std::atomic<std::int32_t>::is_always_lock_free,
              "a futex word must be a plain 32-bit integer");

// The futex calls themselves carry no ordering that ThreadSanitizer can see;
// every hand-over goes through the atomics around them instead.
void futexWait(std::atomic<std::int32_t>& word, std::int32_t expected, const timespec* timeout) {
  syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout,
          nullptr, 0);
}

void futexWakeOne(std::atomic<std::int32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

// Lets the one thread serving a loop sleep until another thread has something
// for it. A wake-up given while the thread is not asleep is kept as a token
// and ends the next sleep at once, so a wake-up cannot be lost between the
// sleeper's last look at its work and its going to sleep. Waking a thread
// that is not asleep costs one atomic exchange and no system call.
class Parker {
 public:
  // Sleeps until unpark() (now or earlier) or the deadline, if any.
  void park(std::optional<Clock::time_point> deadline) {
    if (state_.fetch_sub(1, std::memory_order_acquire) == kNotified) return;
    for (;;) {
      timespec ts{};
      const timespec* timeout = nullptr;
      if (deadline) {
        auto left = *deadline - Clock::now();
        if (left <= Clock::duration::zero()) break;
        // Long sleeps wake once an hour to look again rather than hand the
        // kernel a time it may not represent.
        left = std::min<Clock::duration>(left, std::chrono::hours(1));
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
        ts.tv_sec = static_cast<time_t>(secs.count());
        ts.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count());
        timeout = &ts;
      }
      futexWait(state_, kParked, timeout);
      std::int32_t notified = kNotified;
      if (state_.compare_exchange_strong(notified, kEmpty, std::memory_order_acquire)) return;
    }
    state_.exchange(kEmpty, std::memory_order_acquire);
  }

  void unpark() {
    if (state_.exchange(kNotified, std::memory_order_release) == kParked) futexWakeOne(state_);
  }

 private:
  static constexpr std::int32_t kParked = -1;
  static constexpr std::int32_t kEmpty = 0;
  static constexpr std::int32_t kNotified = 1;
  std::atomic<std::int32_t> state_{kEmpty};
};

// ---- Idle accounting ----

// Outstanding work across every queue, so that the main loop can tell when
// the app has gone idle. Work is added before it is handed over and counted
// done after it has finished, so the count never reads zero while a task
// could still post another.
std::atomic<long> gWork{0};

void wakeMain();

void addWork() {
  gWork.fetch_add(1, std::memory_order_acq_rel);
}

void doneWork(long n = 1) {
  if (n > 0 && gWork.fetch_sub(n, std::memory_order_acq_rel) == n) wakeMain();
}

std::atomic<std::thread::id> gMainThread{};

// The latest time a delayed task can be due at: a delay too long for the
// clock saturates rather than overflowing.
Clock::time_point dueAfter(std::chrono::milliseconds delay) {
  auto now = Clock::now();
  if (delay <= std::chrono::milliseconds::zero()) return now;
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (delay >= room) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(delay);
}

// ---- A serial run loop ----

struct Node {
  Node* next = nullptr;
  Task task;
};

// The state of a serial run loop, shared by the queue object and the thread
// that serves it, so the thread stays valid even when the queue object goes
// from one of its own tasks.
//
// Producers push onto a lock-free stack; the serving thread takes the whole
// stack at once and turns it around, so tasks keep the order in which their
// pushes took effect. Delayed tasks wait in a map under a lock and join the
// end of the queue once due.
class LoopState {
 public:
  ~LoopState() { dropPending(); }

  void add(Task task) {
    addWork();
    auto* node = new Node{nullptr, std::move(task)};
    Node* head = incoming_.load(std::memory_order_relaxed);
    do {
      node->next = head;
    } while (!incoming_.compare_exchange_weak(head, node, std::memory_order_release,
                                              std::memory_order_relaxed));
    // Only the push that found the stack empty wakes the thread: whoever
    // pushed onto a non-empty stack is behind a push whose wake-up, given
    // after it, makes the thread take the whole stack.
    if (!head) parker_.unpark();
  }

  std::uint64_t addAfter(std::chrono::milliseconds delay, Task task) {
    addWork();
    auto due = dueAfter(delay);
    std::uint64_t id;
    {
      std::lock_guard l(timersMu_);
      id = ++nextId_;
      auto at = timers_.emplace(std::make_pair(due, id), std::move(task)).first;
      timerById_.emplace(id, at);
      publishNextDue();
    }
    parker_.unpark();
    return id;
  }

  bool cancel(std::uint64_t id) {
    Task task;
    {
      std::lock_guard l(timersMu_);
      auto found = timerById_.find(id);
      if (found != timerById_.end()) {
        const bool wasNext = found->second == timers_.begin();
        task = std::move(found->second->second);
        timers_.erase(found->second);
        timerById_.erase(found);
        if (wasNext) publishNextDue();
      }
    }
    if (!task) return false;
    task = nullptr;  // its captures go before the work counts as done
    doneWork();
    return true;
  }

  // Only the serving thread stores its own id, so a relaxed read is exact for
  // the one question asked: is it this thread?
  bool isCurrent() const {
    return running_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  // Serving thread only. Runs one task once there is one; returns false
  // without running one once the loop is stopping, or when shouldLeave
  // (checked only while nothing is ready to run) says so.
  template <typename Leave>
  bool runOnce(const Leave& shouldLeave) {
    for (;;) {
      if (stopping_.load(std::memory_order_acquire)) return false;
      Clock::rep due = nextDue_.load(std::memory_order_acquire);
      if (due != kNever && due <= Clock::now().time_since_epoch().count()) {
        takeIncoming();  // what was queued before the timer came due runs first
        takeDueTimers();
      }
      if (!head_) takeIncoming();
      if (Node* node = head_) {
        head_ = node->next;
        if (!head_) tail_ = nullptr;
        running_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        node->task();
        delete node;  // captures go before the work counts as done
        running_.store(std::thread::id{}, std::memory_order_relaxed);
        doneWork();
        return true;
      }
      if (shouldLeave()) return false;
      auto next = nextDue_.load(std::memory_order_acquire);
      std::optional<Clock::time_point> deadline;
      if (next != kNever) deadline = Clock::time_point(Clock::duration(next));
      parker_.park(deadline);
    }
  }

  void wake() { parker_.unpark(); }

  void setStopping(bool s) {
    stopping_.store(s, std::memory_order_release);
    parker_.unpark();
  }

  // Work that never ran no longer counts. Touches the serving thread's own
  // list, so call it only where that thread is no longer serving the loop
  // (it has ended, or this is the thread, between tasks or inside one).
  void dropPending() {
    takeIncoming();
    std::vector<Task> dropped;
    {
      std::lock_guard l(timersMu_);
      for (auto& [key, task] : timers_) dropped.push_back(std::move(task));
      timers_.clear();
      timerById_.clear();
      publishNextDue();
    }
    long n = static_cast<long>(dropped.size());
    Node* node = head_;
    head_ = tail_ = nullptr;
    while (node) {
      Node* next = node->next;
      delete node;
      ++n;
      node = next;
    }
    dropped.clear();
    doneWork(n);
  }

 private:
  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::max();

  void takeIncoming() {
    if (!incoming_.load(std::memory_order_relaxed)) return;
    Node* taken = incoming_.exchange(nullptr, std::memory_order_acquire);
    // Newest first on the stack: turn it around and append.
    Node* first = nullptr;
    Node* last = taken;
    while (taken) {
      Node* next = taken->next;
      taken->next = first;
      first = taken;
      taken = next;
    }
    if (!first) return;
    if (tail_) {
      tail_->next = first;
    } else {
      head_ = first;
    }
    tail_ = last;
  }

  void takeDueTimers() {
    std::lock_guard l(timersMu_);
    auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first.first <= now) {
      auto* node = new Node{nullptr, std::move(timers_.begin()->second)};
      timerById_.erase(timers_.begin()->first.second);
      timers_.erase(timers_.begin());
      if (tail_) {
        tail_->next = node;
      } else {
        head_ = node;
      }
      tail_ = node;
    }
    publishNextDue();
  }

  // Under timersMu_. A timer saturated at the end of time never comes due.
  void publishNextDue() {
    Clock::rep next = kNever;
    if (!timers_.empty() && timers_.begin()->first.first != Clock::time_point::max()) {
      next = timers_.begin()->first.first.time_since_epoch().count();
    }
    nextDue_.store(next, std::memory_order_release);
  }

  Parker parker_;
  std::atomic<Node*> incoming_{nullptr};
  std::atomic<bool> stopping_{false};
  std::atomic<std::thread::id> running_{};

  // Serving thread only.
  Node* head_ = nullptr;
  Node* tail_ = nullptr;

  std::mutex timersMu_;
  // Pending delayed tasks by due time (ties in the order they were added),
  // and the same tasks by id, so that cancelling one costs the same however
  // many are pending and wherever it stands among them.
  using Timers = std::map<std::pair<Clock::time_point, std::uint64_t>, Task>;
  Timers timers_;
  std::unordered_map<std::uint64_t, Timers::iterator> timerById_;
  std::uint64_t nextId_ = 0;
  std::atomic<Clock::rep> nextDue_{kNever};
};

// A serial queue: its loop's state, and the thread that serves it (started
// on first use) unless the main run loop serves it.
class Loop : public Queue {
 public:
  Loop(std::string label, bool ownThread) : label_(std::move(label)), ownThread_(ownThread) {}

  ~Loop() override {
    state_->setStopping(true);
    Thread thread;
    {
      // The thread may be the one running this destructor, and may have
      // started it before start() finished storing the thread.
      std::lock_guard l(threadMu_);
      thread = std::move(thread_);
    }
    if (thread.joinable()) {
      // Going from one of its own tasks: the thread finishes that task and
      // ends by itself, keeping the state alive until then.
      if (thread.isCurrent()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
    state_->dropPending();
  }

  void async(Task task) override {
    state_->add(std::move(task));
    start();
  }

  std::uint64_t asyncAfter(std::chrono::milliseconds delay, Task task) override {
    std::uint64_t id = state_->addAfter(delay, std::move(task));
    start();
    return id;
  }

  bool cancel(std::uint64_t id) override { return state_->cancel(id); }
  bool isCurrent() const override { return state_->isCurrent(); }
  const std::string& label() const override { return label_; }

  LoopState& state() { return *state_; }

 private:
  void start() {
    if (!ownThread_ || started_.load(std::memory_order_acquire)) return;
    std::lock_guard l(threadMu_);
    if (started_.load(std::memory_order_relaxed)) return;
    // Named after its queue, for profilers and debuggers. A queue whose
    // thread cannot start would hold its tasks for ever: the process ends,
    // saying so.
    int error = 0;
    thread_ = Thread::start(
        label_,
        [state = state_] {
          while (state->runOnce([] { return false; })) {
          }
        },
        &error);
    if (!thread_.joinable()) threadStartFailed("of the queue " + label_, error);
    started_.store(true, std::memory_order_release);
  }

  std::string label_;
  bool ownThread_;
  std::shared_ptr<LoopState> state_ = std::make_shared<LoopState>();
  std::mutex threadMu_;
  std::atomic<bool> started_{false};
  Thread thread_;
};

std::shared_ptr<Loop>& mainLoop() {
  static auto* loop = new std::shared_ptr<Loop>(std::make_shared<Loop>("main", false));
  return *loop;
}

void wakeMain() {
  mainLoop()->state().wake();
}

}  // namespace

std::shared_ptr<Queue> mainQueue() {
  return mainLoop();
}

std::shared_ptr<Queue> createSerialQueue(std::string label) {
  return std::make_shared<Loop>(std::move(label), true);
}

void markMainThread() {
  gMainThread = std::this_thread::get_id();
}

bool isMainThread() {
  std::thread::id none{};
  std::thread::id self = std::this_thread::get_id();
  gMainThread.compare_exchange_strong(none, self);
  return gMainThread.load() == self;
}

void runMainLoop(bool exitWhenIdle) {
  markMainThread();
  auto loop = mainLoop();
  // The count reaching zero wakes this loop (doneWork), and a wake-up given
  // between this look and the sleep is kept, so going idle is never missed.
  auto leave = [exitWhenIdle] { return exitWhenIdle && pendingWork() == 0; };
  while (loop->state().runOnce(leave)) {
  }
  loop->state().setStopping(false);
}

void stopMainLoop() {
  mainLoop()->state().setStopping(true);
}

Activity::Activity() {
  addWork();
}
Activity::~Activity() {
  doneWork();
}

long pendingWork() {
  return gWork.load(std::memory_order_acquire);
}

}  // namespace dispatch
