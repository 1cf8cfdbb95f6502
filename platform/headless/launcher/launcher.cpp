// The process's first image: blocks the stop signals, then runs the shell
// itself (the program beside this one, named as this one with "-app").
//
// The shell takes these signals over as its first step, but before that
// step the dynamic loader spends milliseconds bringing in its libraries,
// and a signal in that time would end the process with no trace at all.
// This program is linked statically and does nothing before the block, so
// that window shrinks to the few instructions before main. The signal mask,
// and any signal already pending, survive exec: the shell finds them
// blocked and pending, and ends its trace with "terminated".
//
// It also refuses a stack limit too small for the shell, which would crash
// in the dynamic loader before its own check could run.
//
// Plain C library calls only: nothing here may need a loader or an
// initialiser.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/headless/launch.h"

namespace {

// Appends the decimal digits of n.
char* appendNumber(char* out, unsigned long long n) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (k > 0) *out++ = digits[--k];
  return out;
}

char* appendText(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

}  // namespace

int main(int argc, char* argv[]) {
  sigset_t set;
  sigemptyset(&set);
  for (const headless::StopSignal& s : headless::kStopSignals) sigaddset(&set, s.number);
  sigprocmask(SIG_BLOCK, &set, nullptr);

  // Said with write(2) and a small buffer: the stack may be a few KiB, too
  // little for stdio's formatting.
  rlimit stack{};
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
      stack.rlim_cur < headless::kMinStackBytes) {
    char said[160];
    char* end = appendText(said, "zelvan_mobile: the stack limit (RLIMIT_STACK) is ");
    end = appendNumber(end, stack.rlim_cur);
    end = appendText(end, " bytes; the shell needs at least ");
    end = appendNumber(end, headless::kMinStackBytes);
    *end++ = '\n';
    (void)!write(STDERR_FILENO, said, static_cast<size_t>(end - said));
    return 2;
  }

  static const char kSuffix[] = "-app";
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - sizeof kSuffix);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path - sizeof kSuffix) {
    std::fprintf(stderr, "zelvan_mobile: cannot find the program's own path\n");
    return 2;
  }
  std::memcpy(path + n, kSuffix, sizeof kSuffix);
  (void)argc;
  execv(path, argv);
  std::fprintf(stderr, "zelvan_mobile: cannot run %s: %s\n", path, std::strerror(errno));
  return 2;
}
