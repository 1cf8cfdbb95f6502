// UIApplicationMain for the headless platform: the command line, the device
// profile, the launch, the scripted platform events and the main loop.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/thread.h"
#include "platform/foundation/classes.h"
#include "platform/headless/environment.h"
#include "platform/headless/outcome.h"
#include "platform/headless/process.h"
#include "platform/runtime/runtime.h"
#include "platform/trace/trace.h"
#include "platform/uikit/uikit.h"

#ifndef ZM_DEFAULT_APP_DIR
#define ZM_DEFAULT_APP_DIR "sample_app"
#endif

namespace {

std::mutex gHookMu;
std::function<void(UIApplication&)>& postLaunchHook() {
  static auto* h = new std::function<void(UIApplication&)>;
  return *h;
}

const char* kUsage =
    "usage: zelvan_mobile [APP_DIR] [--device FILE] [--trace FILE]\n"
    "  APP_DIR        the app bundle to run (default: the bundled sample app)\n"
    "  --device FILE  the device profile (JSON); default: a plain device\n"
    "  --trace FILE   write the trace there instead of stdout\n"
    "exit status:\n"
    "  0        the app ran to idle and the trace holds no error event\n"
    "  1        the trace could not be written in full\n"
    "  2        refused before launch: the command line, an app bundle, Info.plist,\n"
    "           device profile or trace file that cannot be used, or a system limit\n"
    "           (open files, stack, address space) too small\n"
    "  3        the JavaScript application never started (no bundle, a bundle that\n"
    "           cannot be read or does not parse, nothing registered, it threw)\n"
    "  4        it ran, and the trace holds an error event\n"
    "  5        a thread the shell needs could not be started\n"
    "  128+N    signal N ended the run (SIGINT, SIGTERM, SIGHUP and the other stop\n"
    "           signals: \"terminated\"; a crash: \"crashed\")\n";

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

// The stop signals (SIGINT, SIGTERM, SIGHUP and the others of
// headless::stopSignals()) end the process at once, with "terminated" as
// the trace's last line. UIApplicationMain blocks them before anything
// else, so every thread inherits the block and none takes them the default
// way; a thread of its own reads them from a signalfd, so no work runs
// inside a signal handler and a signal that comes before the thread exists
// waits for it. The thread sleeps in poll() on the signalfd and an eventfd,
// so stopping it at exit is immediate.
class SignalWatcher {
 public:
  static void hold(bool withUsr1) {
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

  // False (with errno set) when the descriptors cannot be made. A thread
  // that cannot be started ends the process (dispatch::threadStartFailed).
  bool start(bool withUsr1) {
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

  // The signals stay blocked afterwards: one that comes while the process
  // ends on its own is part of that ending, not a second one.
  void stop() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    for (int* fd : {&signalFd_, &wakeFd_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  ~SignalWatcher() { stop(); }

 private:
  static sigset_t signals(bool withUsr1) {
    sigset_t set = headless::stopSignals();
    if (!withUsr1) sigdelset(&set, SIGUSR1);
    return set;
  }

  void watch() {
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
      if (fds[1].revents) return;
    }
  }

  [[noreturn]] static void terminate(int sig) {
    const char* name = headless::signalName(sig);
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
    _exit(128 + sig);
  }

  int signalFd_ = -1;
  int wakeFd_ = -1;
  dispatch::Thread thread_;
};

// A thread the shell needs could not be started: its work would wait for
// ever. Said on standard error and in the trace, which then ends.
[[noreturn]] void threadFailed(const std::string& name, int error) {
  std::fprintf(stderr, "zelvan_mobile: cannot start the thread %s: %s\n", name.c_str(),
               std::strerror(error));
  std::fflush(stderr);
  trace::error("a thread could not be started",
               {{"thread", name}, {"reason", std::strerror(error)}});
  trace::finish(trace::platformEvent("exit", {{"status", headless::kExitThreadFailed}}),
                std::chrono::seconds(5));
  _exit(headless::kExitThreadFailed);
}

}  // namespace

void UIApplicationSetPostLaunchHook(std::function<void(UIApplication&)> hook) {
  std::lock_guard l(gHookMu);
  postLaunchHook() = std::move(hook);
}

int UIApplicationMain(int argc, char* argv[], const char* principalClassName,
                      const std::string& delegateClassName) {
  (void)principalClassName;  // the platform's default application class
  // First of all, before any thread exists: see SignalWatcher. A SIGUSR1
  // from outside is taken as a stop signal once the engine has another.
  const bool usr1 = rt::setEngineSuspendSignal(engineSignal());
  SignalWatcher::hold(usr1);
  const headless::StandardStreams streams = headless::openStandardStreams();
  headless::prepareProcess();
  dispatch::raiseDefaultThreadStack();
  dispatch::setThreadStartFailureHandler(&threadFailed);

  std::optional<std::string> appDir, devicePath, tracePath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--device" || a == "--trace") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zelvan_mobile: %s needs a file\n%s", a.c_str(), kUsage);
        return headless::kExitRefused;
      }
      (a == "--device" ? devicePath : tracePath) = argv[++i];
    } else if (a == "-h" || a == "--help") {
      if (streams.outputClosed) {
        std::fprintf(stderr, "zelvan_mobile: cannot write to standard output: it is closed\n");
        return headless::kExitTraceFailed;
      }
      std::fputs(kUsage, stdout);
      if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "zelvan_mobile: cannot write to standard output: %s\n",
                     std::strerror(errno));
        return headless::kExitTraceFailed;
      }
      return headless::kExitClean;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "zelvan_mobile: unknown option %s\n%s", a.c_str(), kUsage);
      return headless::kExitRefused;
    } else if (!appDir) {
      appDir = a;
    } else {
      std::fprintf(stderr, "zelvan_mobile: more than one app bundle given\n%s", kUsage);
      return headless::kExitRefused;
    }
  }
  const std::filesystem::path bundleDir = appDir ? std::filesystem::path(*appDir) : defaultAppDir();

  if (auto shortfall = headless::checkLimits()) {
    std::fprintf(stderr, "zelvan_mobile: %s\n", shortfall->c_str());
    return headless::kExitRefused;
  }
  if (!tracePath && streams.outputClosed) {
    std::fprintf(stderr,
                 "zelvan_mobile: cannot write the trace to standard output: it is closed "
                 "(give the trace a file with --trace)\n");
    return headless::kExitRefused;
  }
  if (tracePath) {
    if (auto input = headless::inputNamedBy(*tracePath, bundleDir, devicePath)) {
      std::fprintf(stderr,
                   "zelvan_mobile: the trace file %s is %s, which the run reads; give the trace "
                   "another file\n",
                   tracePath->c_str(), input->c_str());
      return headless::kExitRefused;
    }
    if (!trace::open(*tracePath)) {
      std::fprintf(stderr, "zelvan_mobile: cannot write the trace to %s: %s\n", tracePath->c_str(),
                   std::strerror(errno));
      return headless::kExitRefused;
    }
  }
  // From here on a signal is answered with "terminated", including one that
  // came while the command line was read.
  SignalWatcher signals;
  auto refuse = [&signals](const std::string& message) {
    std::fprintf(stderr, "zelvan_mobile: %s\n", message.c_str());
    signals.stop();
    trace::close();
    return headless::kExitRefused;
  };
  if (!signals.start(usr1)) {
    return refuse(std::string("cannot watch for signals: ") + std::strerror(errno));
  }
  // A FIFO is waited for here, where a stop signal still ends the wait.
  if (!trace::awaitReader()) {
    return refuse("cannot write the trace to " + *tracePath + ": " + std::strerror(errno));
  }

  std::string error;
  if (!headless::loadEnvironment(bundleDir, devicePath, &error)) {
    return refuse(error);
  }

  const ns::Class* cls = NSClassFromString(delegateClassName);
  if (!cls || !cls->create) {
    return refuse("no application delegate class named " + delegateClassName);
  }

  dispatch::markMainThread();
  UIApplication& app = UIApplication::sharedApplication();
  app.reloadFromProfile();
  // The class's instances are made as their principal protocol.
  auto delegate = std::static_pointer_cast<UIApplicationDelegate>(cls->create());
  app.setDelegate(delegate);
  delegate.reset();

  std::optional<ns::Dictionary> launchOptions = headless::launchOptions();
  dispatch::mainQueue()->async([&app, launchOptions] {
    trace::platform("launch",
                    {{"launchOptions", launchOptions ? trace::toJson(ns::Value(*launchOptions))
                                                     : nlohmann::ordered_json(nullptr)}});
    app.setApplicationState(UIApplicationState::Inactive);
    bool ok = app.delegate()->applicationDidFinishLaunchingWithOptions(app, launchOptions);
    trace::platform("didFinishLaunching", {{"answer", ok}});
    // The platform reports the first activation right after launch.
    app.setApplicationState(UIApplicationState::Active);
    trace::platform("becameActive");
    app.delegate()->applicationDidBecomeActive(app);
    std::function<void(UIApplication&)> hook;
    {
      std::lock_guard l(gHookMu);
      hook = postLaunchHook();
    }
    if (hook) hook(app);
  });

  // The app runs to idle as on the phone, whatever became of its JavaScript
  // application; the status says afterwards.
  dispatch::runMainLoop(/*exitWhenIdle=*/true);

  trace::platform("idle");
  // The platform ends the process: the delegate goes, and with it the window,
  // the root view and the runtime.
  app.setDelegate(nullptr);
  signals.stop();
  int status = !headless::applicationStarted() ? headless::kExitAppNeverStarted
               : trace::errorsWritten() > 0    ? headless::kExitAppErrors
                                               : headless::kExitClean;
  // A trace that failed is written no further, so a written "exit" has the
  // status the run came to; only a failure on this last line or on closing
  // makes the process differ.
  if (trace::failed()) status = headless::kExitTraceFailed;
  trace::finish(trace::platformEvent("exit", {{"status", status}}));
  return trace::failed() ? headless::kExitTraceFailed : status;
}
