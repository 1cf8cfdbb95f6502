// The threads the platform starts: each with a stack of a fixed size of its
// own, whatever the process's stack limit (threads otherwise take theirs
// from RLIMIT_STACK, and a small limit leaves the JavaScript engine too
// little), and each named for profilers and debuggers.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>

namespace dispatch {

// The stack each platform thread gets, and the least stack any other thread
// of the process (the engine's own) gets by default.
inline constexpr std::size_t kThreadStackBytes = 8u * 1024 * 1024;

class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A thread still joinable here is a fault of its owner: it is detached.
  ~Thread();

  // Starts `body` on a new thread named `name` (the kernel keeps 15 bytes).
  // When the system refuses a thread, returns one that is not joinable and
  // sets *error to the reason (an errno value).
  static Thread start(const std::string& name, std::function<void()> body, int* error);

  bool joinable() const { return started_; }
  // Whether the calling thread is this one.
  bool isCurrent() const;
  void join();
  void detach();

 private:
  pthread_t handle_{};
  bool started_ = false;
};

// What happens when a thread the platform needs cannot be started: the
// handler says which and ends the process. Set once, at start; without one,
// the failure is said on standard error and the process aborts.
using ThreadStartFailureHandler = void (*)(const std::string& name, int error);
void setThreadStartFailureHandler(ThreadStartFailureHandler handler);
[[noreturn]] void threadStartFailed(const std::string& name, int error);

// Makes kThreadStackBytes the least default stack of threads started
// without a stack size of their own (the engine's). Call before any thread
// exists. False, with errno set, when the system refuses.
bool raiseDefaultThreadStack();

}  // namespace dispatch
