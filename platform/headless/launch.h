// What the launcher and the shell both know of the process: the signals
// that stop a run, and what it needs of the system's limits, checked at
// start (the launcher checks the stack before the shell's libraries load;
// the shell checks all three). The limits are figures measured on the sample
// app and on a bundle served by a development server, with room to spare.
//
// Plain constants and the C library's signal numbers only: the launcher is
// linked statically and includes this too.
#pragma once

#include <signal.h>

namespace headless {

// The signals that end a run with `terminated` as the trace's last line:
// those whose default action ends a process and which come from outside it.
struct StopSignal {
  int number;
  const char* name;
};
inline constexpr StopSignal kStopSignals[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},     {SIGXCPU, "SIGXCPU"}, {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},
    {SIGSTKFLT, "SIGSTKFLT"},
};

// Descriptors free below the soft RLIMIT_NOFILE at start: a run keeps 7
// open besides the standard three, 9 at its peak (loading a bundle from a
// development server); each download takes one or two more for a moment.
inline constexpr long kMinFreeDescriptors = 32;

// The soft RLIMIT_STACK, the main thread's stack (the other threads get
// stacks of their own size): reading the most deeply nested input the
// shell accepts takes some 128 KiB of it.
inline constexpr unsigned long long kMinStackBytes = 1ull << 20;

// The soft RLIMIT_AS: the JavaScript engine reserves address space as it
// starts, and aborts the process when it cannot; the sample app needs
// 5.45 GiB in all.
inline constexpr unsigned long long kMinAddressSpaceBytes = 6ull << 30;

}  // namespace headless
