#include "platform/dispatch/queue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace dispatch {

namespace {

// Counts outstanding work across every queue so that the main loop can tell
// when the app has gone idle.
struct Work {
  std::mutex mu;
  std::condition_variable idle;
  long count = 0;
  std::function<void()> onIdle;  // wakes the main loop
};

Work& work() {
  static Work* w = new Work;
  return *w;
}

void addWork() {
  std::lock_guard l(work().mu);
  ++work().count;
}

void wakeMain();

void doneWork() {
  bool idle;
  {
    std::lock_guard l(work().mu);
    idle = --work().count == 0;
  }
  if (idle) wakeMain();
}

std::atomic<std::thread::id> gMainThread{};

using Clock = std::chrono::steady_clock;

// The state of a serial run loop: a FIFO plus delayed tasks that move into it
// when due. Shared by the queue object and the thread that serves it, so the
// thread stays valid even when the queue object goes from one of its own tasks.
class LoopState {
 public:
  ~LoopState() { dropPending(); }

  void add(Task task) {
    addWork();
    {
      std::lock_guard l(mu_);
      fifo_.push_back(std::move(task));
    }
    cv_.notify_all();
  }

  std::uint64_t addAfter(std::chrono::milliseconds delay, Task task) {
    addWork();
    std::uint64_t id;
    {
      std::lock_guard l(mu_);
      id = ++nextId_;
      timers_.emplace(std::make_pair(Clock::now() + delay, id), std::move(task));
    }
    cv_.notify_all();
    return id;
  }

  bool cancel(std::uint64_t id) {
    bool found = false;
    {
      std::lock_guard l(mu_);
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first.second == id) {
          timers_.erase(it);
          found = true;
          break;
        }
      }
    }
    if (found) doneWork();
    return found;
  }

  bool isCurrent() const { return running_.load() == std::this_thread::get_id(); }

  // Runs one due task if there is one; otherwise waits until one may be due
  // or until woken. Returns false once the loop is stopping.
  bool runOnce(const std::function<bool()>& shouldLeave) {
    Task task;
    {
      std::unique_lock l(mu_);
      for (;;) {
        if (stopping_) return false;
        auto now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first.first <= now) {
          fifo_.push_back(std::move(timers_.begin()->second));
          timers_.erase(timers_.begin());
        }
        if (!fifo_.empty()) {
          task = std::move(fifo_.front());
          fifo_.pop_front();
          break;
        }
        if (shouldLeave && shouldLeave()) return false;
        if (timers_.empty()) {
          cv_.wait_for(l, std::chrono::milliseconds(200));
        } else {
          cv_.wait_until(l, timers_.begin()->first.first);
        }
      }
    }
    running_ = std::this_thread::get_id();
    task();
    task = nullptr;  // release captures before the work counts as done
    running_ = std::thread::id{};
    doneWork();
    return true;
  }

  void wake() { cv_.notify_all(); }

  void setStopping(bool s) {
    {
      std::lock_guard l(mu_);
      stopping_ = s;
    }
    cv_.notify_all();
  }

  // Work that never ran no longer counts.
  void dropPending() {
    long dropped;
    {
      std::lock_guard l(mu_);
      dropped = static_cast<long>(fifo_.size() + timers_.size());
      fifo_.clear();
      timers_.clear();
    }
    for (long i = 0; i < dropped; ++i) doneWork();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> fifo_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> timers_;
  std::uint64_t nextId_ = 0;
  bool stopping_ = false;
  std::atomic<std::thread::id> running_{};
};

// A serial queue: its loop's state, and the thread that serves it (started
// on first use) unless the main run loop serves it.
class Loop : public Queue {
 public:
  Loop(std::string label, bool ownThread) : label_(std::move(label)), ownThread_(ownThread) {}

  ~Loop() override {
    state_->setStopping(true);
    std::thread thread;
    {
      // The thread may be the one running this destructor, and may have
      // started it before start() finished storing the thread.
      std::lock_guard l(threadMu_);
      thread = std::move(thread_);
    }
    if (thread.joinable()) {
      // Going from one of its own tasks: the thread finishes that task and
      // ends by itself, keeping the state alive until then.
      if (thread.get_id() == std::this_thread::get_id()) {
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
    if (!ownThread_) return;
    std::lock_guard l(threadMu_);
    if (started_) return;
    started_ = true;
    thread_ = std::thread([state = state_] {
      while (state->runOnce(nullptr)) {
      }
    });
  }

  std::string label_;
  bool ownThread_;
  std::shared_ptr<LoopState> state_ = std::make_shared<LoopState>();
  std::mutex threadMu_;
  bool started_ = false;
  std::thread thread_;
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
  std::function<bool()> leave;
  if (exitWhenIdle) leave = [] { return pendingWork() == 0; };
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
  std::lock_guard l(work().mu);
  return work().count;
}

}  // namespace dispatch
