#include "platform/headless/host.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/dispatch/thread.h"
#include "platform/headless/command_line.h"
#include "platform/headless/environment.h"
#include "platform/headless/events.h"
#include "platform/headless/outcome.h"
#include "platform/headless/process.h"
#include "platform/runtime/runtime.h"
#include "platform/trace/trace.h"

#ifndef ZM_DEFAULT_APP_DIR
#define ZM_DEFAULT_APP_DIR "sample_app"
#endif

namespace headless {

namespace {

// The signal the engine suspends its threads with, instead of SIGUSR1: a
// real-time signal nobody sends from outside.
int engineSignal() {
  return SIGRTMIN + 2;
}

std::filesystem::path defaultAppDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = exe.parent_path() / "sample_app";
    if (std::filesystem::is_directory(beside, ec)) return beside;
  }
  return ZM_DEFAULT_APP_DIR;
}

// A thread the shell needs could not be started: its work would wait for
// ever. Said on standard error and in the trace, which then ends.
[[noreturn]] void threadFailed(const std::string& name, int error) {
  std::fprintf(stderr, "zelvan_mobile: cannot start the thread %s: %s\n", name.c_str(),
               std::strerror(error));
  std::fflush(stderr);
  trace::error("a thread could not be started",
               {{"thread", name}, {"reason", std::strerror(error)}});
  trace::finish(trace::platformEvent("exit", {{"status", kExitThreadFailed}}),
                std::chrono::seconds(5));
  _exit(kExitThreadFailed);
}

// --help: the usage on standard output, which must take it.
int printUsage(const StandardStreams& streams) {
  if (streams.outputClosed) {
    std::fprintf(stderr, "zelvan_mobile: cannot write to standard output: it is closed\n");
    return kExitTraceFailed;
  }
  std::fputs(kUsage, stdout);
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "zelvan_mobile: cannot write to standard output: %s\n",
                 std::strerror(errno));
    return kExitTraceFailed;
  }
  return kExitClean;
}

}  // namespace

std::optional<int> Host::start(int argc, char* argv[]) {
  // First of all, before any thread exists: see SignalWatcher. A SIGUSR1
  // from outside is taken as a stop signal once the engine has another.
  const bool usr1 = rt::setEngineSuspendSignal(engineSignal());
  SignalWatcher::hold(usr1);
  const StandardStreams streams = openStandardStreams();
  prepareProcess();
  dispatch::raiseDefaultThreadStack();
  dispatch::setThreadStartFailureHandler(&threadFailed);

  const CommandLine args = readCommandLine(argc, argv);
  switch (args.action) {
    case CommandLine::Action::Refuse:
      std::fprintf(stderr, "zelvan_mobile: %s\n%s", args.fault.c_str(), kUsage);
      return kExitRefused;
    case CommandLine::Action::Help:
      return printUsage(streams);
    case CommandLine::Action::Run:
      break;
  }
  const std::filesystem::path bundleDir =
      args.appDir ? std::filesystem::path(*args.appDir) : defaultAppDir();

  if (auto shortfall = checkLimits()) {
    std::fprintf(stderr, "zelvan_mobile: %s\n", shortfall->c_str());
    return kExitRefused;
  }
  if (!args.tracePath && streams.outputClosed) {
    std::fprintf(stderr,
                 "zelvan_mobile: cannot write the trace to standard output: it is closed "
                 "(give the trace a file with --trace)\n");
    return kExitRefused;
  }
  if (args.tracePath) {
    if (auto input = inputNamedBy(*args.tracePath, bundleDir, args.devicePath)) {
      std::fprintf(stderr,
                   "zelvan_mobile: the trace file %s is %s, which the run reads; give the trace "
                   "another file\n",
                   args.tracePath->c_str(), input->c_str());
      return kExitRefused;
    }
    if (!trace::open(*args.tracePath)) {
      std::fprintf(stderr, "zelvan_mobile: cannot write the trace to %s: %s\n",
                   args.tracePath->c_str(), std::strerror(errno));
      return kExitRefused;
    }
  }
  // From here on a signal is answered with "terminated", including one that
  // came while the command line was read.
  if (!signals_.start(usr1)) {
    return refuse(std::string("cannot watch for signals: ") + std::strerror(errno));
  }
  // A FIFO is waited for here, where a stop signal still ends the wait.
  if (!trace::awaitReader()) {
    return refuse("cannot write the trace to " + *args.tracePath + ": " + std::strerror(errno));
  }

  std::string error;
  if (!loadEnvironment(bundleDir, args.devicePath, &error)) return refuse(error);
  return std::nullopt;
}

int Host::refuse(const std::string& why) {
  std::fprintf(stderr, "zelvan_mobile: %s\n", why.c_str());
  signals_.stop();
  trace::close();
  return kExitRefused;
}

std::optional<ns::Dictionary> Host::launchOptions() {
  return headless::launchOptions();
}

void Host::launched(UIApplication& app) {
  playInstalledEventScript(app);
}

int Host::finish() {
  signals_.stop();
  int status = !applicationStarted()        ? kExitAppNeverStarted
               : trace::errorsWritten() > 0 ? kExitAppErrors
                                            : kExitClean;
  // A trace that failed is written no further, so a written "exit" has the
  // status the run came to; only a failure on this last line or on closing
  // makes the process differ.
  if (trace::failed()) status = kExitTraceFailed;
  trace::finish(trace::platformEvent("exit", {{"status", status}}));
  return trace::failed() ? kExitTraceFailed : status;
}

}  // namespace headless

UIApplicationHost& UIApplicationHost::current() {
  static auto* host = new headless::Host;  // lives for the process
  return *host;
}
