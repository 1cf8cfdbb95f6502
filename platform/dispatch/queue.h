// Dispatch stand-in: serial queues and the main queue.
//
// Guarantees of every queue:
//   - first in, first out: tasks run in the order they were submitted;
//   - one task finishes before the next starts;
//   - what one task wrote, the next task sees.
// A delayed task joins the end of the queue once its time has come. The main
// queue is served by the main run loop on the main thread (runMainLoop);
// every other serial queue has a thread of its own. The thread serving a
// queue sleeps while nothing is due: with no delayed task pending, until a
// task is queued; with one pending, also until the earliest comes due, an
// hour at most at a time (a longer delay wakes it hourly to look again, and
// a delay that saturates, below, never does). Cancelling the earliest
// delayed task does not wake it to look again: it wakes at the cancelled
// time, finds nothing due and sleeps on. (The main loop is also woken when
// the app goes idle, see runMainLoop.)
//
// Never block on work that must run on the queue you are on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace dispatch {

using Task = std::function<void()>;

class Queue {
 public:
  virtual ~Queue() = default;
  virtual void async(Task task) = 0;
  // Runs the task after the delay; the id cancels it until it has joined the
  // queue. A delay of zero or less makes it due at once; a delay too long for
  // the clock saturates (the task never comes due, and keeps the app from
  // counting as idle until cancelled) instead of overflowing.
  virtual std::uint64_t asyncAfter(std::chrono::milliseconds delay, Task task) = 0;
  virtual bool cancel(std::uint64_t id) = 0;
  // True when called from a task running on this queue.
  virtual bool isCurrent() const = 0;
  virtual const std::string& label() const = 0;
};

// The queue of the main thread's run loop.
std::shared_ptr<Queue> mainQueue();

// A new serial queue with a thread of its own, started on first use and
// ended when the last reference to the queue goes.
std::shared_ptr<Queue> createSerialQueue(std::string label);

// The thread that runs the main loop. The first thread to ask is taken as
// the main thread unless markMainThread() named one before.
void markMainThread();
bool isMainThread();

// Runs the main queue on this thread until stopMainLoop() is called or, when
// exitWhenIdle is true, until the app is idle: no task queued or running on
// any queue, no delayed task pending and no Activity alive. It returns as
// soon as the last work ends, whichever thread ends it; everything that work
// did is visible to the caller once it returns.
void runMainLoop(bool exitWhenIdle);
void stopMainLoop();

// Work in flight outside the queues (a client answering later, a download)
// that keeps the app from counting as idle while it lives.
class Activity {
 public:
  Activity();
  ~Activity();
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;
};

// Number of queued tasks, pending delayed tasks and live activities.
long pendingWork();

}  // namespace dispatch
