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

// A serial run loop: a FIFO plus delayed tasks that move into it when due.
class Loop : public Queue, public std::enable_shared_from_this<Loop> {
 public:
  Loop(std::string label, bool ownThread) : label_(std::move(label)), ownThread_(ownThread) {}

  ~Loop() override {
    {
      std::lock_guard l(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    // Work that never ran no longer counts.
    long dropped;
    {
      std::lock_guard l(mu_);
      dropped = static_cast<long>(fifo_.size() + timers_.size());
      fifo_.clear();
      timers_.clear();
    }
    for (long i = 0; i < dropped; ++i) doneWork();
  }

  void async(Task task) override {
    addWork();
    {
      std::lock_guard l(mu_);
      fifo_.push_back(std::move(task));
      startLocked();
    }
    cv_.notify_all();
  }

  std::uint64_t asyncAfter(std::chrono::milliseconds delay, Task task) override {
    addWork();
    std::uint64_t id;
    {
      std::lock_guard l(mu_);
      id = ++nextId_;
      timers_.emplace(std::make_pair(Clock::now() + delay, id), std::move(task));
      startLocked();
    }
    cv_.notify_all();
    return id;
  }

  bool cancel(std::uint64_t id) override {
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

  bool isCurrent() const override { return running_.load() == std::this_thread::get_id(); }
  const std::string& label() const override { return label_; }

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

 private:
  void startLocked() {
    if (!ownThread_ || thread_.joinable() || stopping_) return;
    std::weak_ptr<Loop> weak = shared_from_this();
    Loop* self = this;
    thread_ = std::thread([self] {
      while (self->runOnce(nullptr)) {
      }
    });
    (void)weak;
  }

  std::string label_;
  bool ownThread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> fifo_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> timers_;
  std::uint64_t nextId_ = 0;
  bool stopping_ = false;
  std::thread thread_;
  std::atomic<std::thread::id> running_{};
};

std::shared_ptr<Loop>& mainLoop() {
  static auto* loop = new std::shared_ptr<Loop>(std::make_shared<Loop>("main", false));
  return *loop;
}

void wakeMain() {
  mainLoop()->wake();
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
  while (loop->runOnce(leave)) {
  }
  loop->setStopping(false);
}

void stopMainLoop() {
  mainLoop()->setStopping(true);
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
