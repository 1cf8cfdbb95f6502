#include "platform/headless/process.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "platform/headless/launch.h"
#include "platform/trace/trace.h"

namespace headless {

namespace {

using Named = StopSignal;

constexpr Named kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"},
    {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},
};

// Everything the fatal-signal handler writes, made before any signal can
// come: the handler allocates nothing.
struct Fatal {
  int sig = 0;
  struct sigaction previous {};
  char line[96] = {};  // the trace's last line
  std::size_t lineSize = 0;
  char said[512] = {};  // the line on standard error
  std::size_t saidSize = 0;
};
std::array<Fatal, std::size(kFatalSignals)> gFatal;

bool isHandler(const struct sigaction& a) {
  if (a.sa_flags & SA_SIGINFO) return a.sa_sigaction != nullptr;
  return a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN;
}

void onFatalSignal(int sig, siginfo_t*, void*) {
  const int savedErrno = errno;
  Fatal* f = nullptr;
  for (Fatal& each : gFatal) {
    if (each.sig == sig) f = &each;
  }
  if (!f) return;
  trace::writeLastLineFromSignal(f->line, f->lineSize);
  for (std::size_t done = 0; done < f->saidSize;) {
    ssize_t n = ::write(STDERR_FILENO, f->said + done, f->saidSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The signal takes its course as if this handler had not been there: the
  // handler before it (a sanitizer's, which reports and ends the process),
  // or the default action. Raised again, it waits until this handler
  // returns; a fault would come again by itself, but a signal sent from
  // outside would not.
  struct sigaction next {};
  if (isHandler(f->previous)) {
    next = f->previous;
  } else {
    next.sa_handler = SIG_DFL;
    sigemptyset(&next.sa_mask);
  }
  ::sigaction(sig, &next, nullptr);
  ::raise(sig);
  errno = savedErrno;
}

}  // namespace

StandardStreams openStandardStreams() {
  StandardStreams s;
  bool* closed[] = {&s.inputClosed, &s.outputClosed, &s.errorClosed};
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    *closed[fd] = true;
    // Opened in turn, the lowest free number is this one.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
  return s;
}

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const Named& n : kStopSignals) sigaddset(&set, n.number);
  return set;
}

const char* signalName(int sig) {
  for (const Named& n : kStopSignals) {
    if (n.number == sig) return n.name;
  }
  for (const Named& n : kFatalSignals) {
    if (n.number == sig) return n.name;
  }
  return "signal";
}

void prepareProcess() {
  ::signal(SIGXFSZ, SIG_IGN);

  // The main thread's handler runs on a stack of its own, so that a stack
  // overflow still leaves its line.
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  ::sigaltstack(&ss, nullptr);

  // An address-space limit is the likeliest cause of the engine aborting;
  // the line on standard error names it.
  std::string limitNote;
  rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    limitNote = " (the address-space limit, RLIMIT_AS, is " + std::to_string(as.rlim_cur) +
                " bytes; the JavaScript engine ends the process when it runs out)";
  }
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    Fatal& f = gFatal[i];
    f.sig = kFatalSignals[i].number;
    const std::string line =
        trace::platformEvent("crashed", {{"signal", kFatalSignals[i].name}}).dump() + "\n";
    f.lineSize = std::min(line.size(), sizeof f.line);
    std::memcpy(f.line, line.data(), f.lineSize);
    const std::string said = std::string(program_invocation_short_name) +
                             ": crashed: " + kFatalSignals[i].name + limitNote + "\n";
    f.saidSize = std::min(said.size(), sizeof f.said);
    std::memcpy(f.said, said.data(), f.saidSize);

    struct sigaction action {};
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(f.sig, &action, &f.previous);
  }
}

std::optional<std::string> checkLimits() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    // Free numbers below the limit; a large limit has room enough without
    // looking at each.
    const rlim_t limit = lim.rlim_cur;
    long free = kMinFreeDescriptors;
    if (limit < 4096) {
      free = 0;
      for (rlim_t fd = 0; fd < limit; ++fd) {
        if (::fcntl(static_cast<int>(fd), F_GETFD) < 0 && errno == EBADF) ++free;
      }
    }
    if (free < kMinFreeDescriptors) {
      return "the open-files limit (RLIMIT_NOFILE) is " + std::to_string(limit) + ", leaving " +
             std::to_string(free) + " descriptors free; the shell needs " +
             std::to_string(kMinFreeDescriptors) + " free";
    }
  }
  if (::getrlimit(RLIMIT_STACK, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      lim.rlim_cur < kMinStackBytes) {
    return "the stack limit (RLIMIT_STACK) is " + std::to_string(lim.rlim_cur) +
           " bytes; the shell needs at least " + std::to_string(kMinStackBytes);
  }
  if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      lim.rlim_cur < kMinAddressSpaceBytes) {
    return "the address-space limit (RLIMIT_AS) is " + std::to_string(lim.rlim_cur) +
           " bytes; the JavaScript engine needs at least " + std::to_string(kMinAddressSpaceBytes);
  }
  return std::nullopt;
}

}  // namespace headless
