/*
 * Blocks the stop signals, then reads them on a thread of its own through a signalfd and ends the
 * process on the first one. hold runs before any thread exists. start opens the signalfd and an
 * eventfd and runs watch on the new thread. stop writes to the eventfd to wake poll, joins the
 * thread, then closes both descriptors. terminate writes the trace's last line and exits with 128
 * plus the signal's number.
 */
#include "platform/headless/signal_watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/headless/process.h"
#include "platform/trace/trace.h"

namespace headless {

namespace {

sigset_t signals(bool withUsr1) {
  sigset_t set = stopSignals();
  // Without SIGUSR1 the set leaves that signal to the JavaScript engine. hold and start need the
  // same flag, or SIGUSR1 would be blocked but never read.
  if (!withUsr1) sigdelset(&set, SIGUSR1);
  return set;
}

[[noreturn]] void terminate(int sig) {
  const char* name = signalName(sig);
  // While the trace still waits for a FIFO reader, no line can be written, so the trace is only
  // closed and the message goes to standard error.
  if (trace::waitingForReader()) {
    trace::close();
    std::fprintf(stderr, "zelvan_mobile: ended by %s while waiting for a reader of the trace\n",
                 name);
  } else if (!trace::finish(trace::platformEvent("terminated", {{"signal", name}}),
                            std::chrono::seconds(5))) {
    // Another thread's write to a reader that stopped reading must not
    // keep the process from ending.
    std::fprintf(stderr, "zelvan_mobile: ended by %s with the trace held by a stalled write\n",
                 name);
  }
  std::fflush(stderr);
  // _exit ends the process at once, without exit handlers; SIGTERM (15) gives status 143.
  _exit(128 + sig);
}

}  // namespace

void SignalWatcher::hold(bool withUsr1) {
  sigset_t set = signals(withUsr1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (!withUsr1) {
    // The engine's: a launcher may have blocked it.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  }
}

bool SignalWatcher::start(bool withUsr1) {
  sigset_t set = signals(withUsr1);
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (signalFd_ < 0 || wakeFd_ < 0) return false;
  int error = 0;
  thread_ = dispatch::Thread::start(
      "signals", [this] { watch(); }, &error);
  if (!thread_.joinable()) dispatch::threadStartFailed("that watches for signals", error);
  return true;
}

void SignalWatcher::stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  // The descriptors are closed only after the join, so watch never polls a closed one. Setting
  // them to -1 makes a second stop, as from the destructor, do nothing.
  for (int* fd : {&signalFd_, &wakeFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void SignalWatcher::watch() {
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "zelvan_mobile: cannot wait for signals: %s\n", std::strerror(errno));
      return;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        terminate(static_cast<int>(info.ssi_signo));
      }
    }
    // This is checked after the signal, so a signal that arrives together with the wake-up still
    // ends the run. Any event on the eventfd, an error included, ends the loop.
    if (fds[1].revents) return;
  }
}

}  // namespace headless
