/*
 * Starts named POSIX threads with a fixed stack and wraps each in a move-only handle whose
 * started_ flag says whether it still owns a joinable thread. start() packs the name and body into
 * a heap Start record that run() takes over on the new thread. Every path that gives the thread up
 * (join, detach, move, destruction) clears started_, so at most one handle acts on a given
 * pthread.
 */
#include "platform/dispatch/thread.h"

#include <errno.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace dispatch {

namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

// run() owns the Start record and frees it before the body runs, so the record does not last as
// long as the thread. The name is cut to 15 bytes because the kernel keeps 16 with the terminating
// NUL.
void* run(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  std::function<void()> body = std::move(start->body);
  start.reset();
  body();
  return nullptr;
}

std::atomic<ThreadStartFailureHandler> gFailureHandler{nullptr};

}  // namespace

// Clearing the source's flag leaves only this handle able to join or detach the thread.
Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), started_(other.started_) {
  other.started_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // The thread held here is detached before its handle is overwritten; otherwise it could never
    // be joined or detached again.
    if (started_) detach();
    handle_ = other.handle_;
    started_ = other.started_;
    other.started_ = false;
  }
  return *this;
}

Thread::~Thread() {
  if (started_) detach();
}

Thread Thread::start(const std::string& name, std::function<void()> body, int* error) {
  Thread t;
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err == 0) {
    err = pthread_attr_setstacksize(&attr, kThreadStackBytes);
    if (err == 0) {
      auto* start = new Start{name, std::move(body)};
      err = pthread_create(&t.handle_, &attr, &run, start);
      // When creation fails, run never receives the record, so it is freed here.
      if (err != 0) delete start;
    }
    pthread_attr_destroy(&attr);
  }
  if (err != 0) {
    if (error) *error = err;
    return Thread();
  }
  // The flag is set only after pthread_create succeeds, so a failed start hands back a handle that
  // is not joinable.
  t.started_ = true;
  return t;
}

bool Thread::isCurrent() const {
  return started_ && pthread_equal(handle_, pthread_self());
}

void Thread::join() {
  if (!started_) return;
  // The flag is cleared first, so a second join or detach does nothing.
  started_ = false;
  pthread_join(handle_, nullptr);
}

void Thread::detach() {
  if (!started_) return;
  started_ = false;
  pthread_detach(handle_);
}

void setThreadStartFailureHandler(ThreadStartFailureHandler handler) {
  gFailureHandler.store(handler);
}

void threadStartFailed(const std::string& name, int error) {
  // If the handler returns, the message and abort still follow, which keeps the function noreturn.
  if (ThreadStartFailureHandler h = gFailureHandler.load()) h(name, error);
  std::fprintf(stderr, "%s: cannot start the thread %s: %s\n", program_invocation_short_name,
               name.c_str(), std::strerror(error));
  std::abort();
}

bool raiseDefaultThreadStack() {
  pthread_attr_t attr;
  int err = pthread_getattr_default_np(&attr);
  if (err != 0) {
    // The pthread calls return their error instead of setting errno, so it is copied there for the
    // caller.
    errno = err;
    return false;
  }
  std::size_t size = 0;
  err = pthread_attr_getstacksize(&attr, &size);
  // A default that is already larger is left as it is; this only raises it.
  if (err == 0 && size < kThreadStackBytes) {
    err = pthread_attr_setstacksize(&attr, kThreadStackBytes);
    if (err == 0) err = pthread_setattr_default_np(&attr);
  }
  pthread_attr_destroy(&attr);
  if (err != 0) errno = err;
  return err == 0;
}

}  // namespace dispatch
