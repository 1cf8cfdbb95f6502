// The process around the shell: its exit statuses, its standard
// descriptors, the signals that end it, what a crash leaves in the trace,
// and the system limits it needs (platform/headless/launch.h).
#pragma once

#include <signal.h>

#include <optional>
#include <string>

namespace headless {

// Every status the process ends with (README, --help and docs/trace.md list
// them). A signal ends it with 128 + the signal's number.
enum ExitStatus : int {
  kExitClean = 0,            // the app ran to idle and the trace holds no error
  kExitTraceFailed = 1,      // the trace could not be written in full
  kExitRefused = 2,          // refused before launch: arguments, input, limits
  kExitAppNeverStarted = 3,  // the JavaScript application never started
  kExitAppErrors = 4,        // it ran, and the trace holds an `error` event
  kExitThreadFailed = 5,     // a thread the shell needs could not be started
};

// Which of descriptors 0-2 were closed when the process started.
struct StandardStreams {
  bool inputClosed = false;
  bool outputClosed = false;
  bool errorClosed = false;
};

// Opens /dev/null on whichever of descriptors 0-2 is closed, so that
// nothing the process opens later lands on one of them (a trace file on
// descriptor 2 would take standard error's lines). Call first of all.
StandardStreams openStandardStreams();

// The signals that end a run with `terminated` as the trace's last line
// (kStopSignals in launch.h).
sigset_t stopSignals();
// "SIGTERM" and so on; "signal N" for one without a name here.
const char* signalName(int sig);

// For the rest of the run: SIGXFSZ is ignored (a write past the file size
// limit then fails with EFBIG and the trace says so, where the signal would
// kill the process in the middle of a line); a fatal signal (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) writes
// {"kind":"platform","event":"crashed","signal":NAME} as the trace's last
// line and a line on standard error, then takes its course as before
// (the handler that was there before, or the default action: the same
// core dump and exit status). Call once, at start, before any thread
// exists.
void prepareProcess();

// The system limits checked against launch.h: the soft RLIMIT_NOFILE (free
// descriptors), RLIMIT_STACK and RLIMIT_AS. nullopt when they leave enough,
// else what falls short: the limit, what was found and what is needed.
std::optional<std::string> checkLimits();

}  // namespace headless
