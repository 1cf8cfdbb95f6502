// The process's first image: blocks SIGINT and SIGTERM, then runs the shell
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
// Plain C library calls only: nothing here may need a loader or an
// initialiser.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);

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
