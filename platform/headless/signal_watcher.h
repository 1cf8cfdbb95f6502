// The stop signals (SIGINT, SIGTERM, SIGHUP and the others of
// stopSignals(), platform/headless/process.h) end the process at once,
// with "terminated" as the trace's last line. The host blocks them before
// anything else (hold()), so every thread inherits the block and none takes
// them the default way; a thread of the watcher's own reads them from a
// signalfd, so no work runs inside a signal handler and a signal that comes
// before the thread exists waits for it. The thread sleeps in poll() on the
// signalfd and an eventfd, so stopping it at exit is immediate.
#pragma once

#include "platform/dispatch/thread.h"

namespace headless {

class SignalWatcher {
 public:
  // Blocks the stop signals in the calling thread (and so in every thread
  // it starts afterwards). `withUsr1`: SIGUSR1 is one of them, which it is
  // once the JavaScript engine suspends its threads with another signal;
  // otherwise it is left (made) unblocked for the engine.
  static void hold(bool withUsr1);

  // Starts the watching thread. False (with errno set) when the
  // descriptors cannot be made. A thread that cannot be started ends the
  // process (dispatch::threadStartFailed).
  bool start(bool withUsr1);

  // Stops the watching thread. The signals stay blocked afterwards: one
  // that comes while the process ends on its own is part of that ending,
  // not a second one.
  void stop();

  ~SignalWatcher() { stop(); }

 private:
  void watch();

  int signalFd_ = -1;
  int wakeFd_ = -1;
  dispatch::Thread thread_;
};

}  // namespace headless
