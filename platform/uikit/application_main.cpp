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
#include <thread>

#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/classes.h"
#include "platform/headless/environment.h"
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
    "  --trace FILE   write the trace there instead of stdout\n";

std::filesystem::path defaultAppDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = exe.parent_path() / "sample_app";
    if (std::filesystem::is_directory(beside, ec)) return beside;
  }
  return ZM_DEFAULT_APP_DIR;
}

// SIGINT and SIGTERM end the process at once, with "terminated" as the
// trace's last line. UIApplicationMain blocks them before anything else, so
// every thread inherits the block and none takes them the default way; a
// thread of its own reads them from a signalfd, so no work runs inside a
// signal handler and a signal that comes before the thread exists waits for
// it. The thread sleeps in poll() on the signalfd and an eventfd, so stopping
// it at exit is immediate.
class SignalWatcher {
 public:
  static void hold() {
    sigset_t set = signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }

  // False (with errno set) when the descriptors cannot be made.
  bool start() {
    sigset_t set = signals();
    signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    if (signalFd_ < 0 || wakeFd_ < 0) return false;
    thread_ = std::thread([this] { watch(); });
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
  static sigset_t signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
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
    // Another thread's write to a reader that stopped reading must not keep
    // the process from ending.
    if (!trace::finish(
            trace::platformEvent("terminated", {{"signal", sig == SIGINT ? "SIGINT" : "SIGTERM"}}),
            std::chrono::seconds(5))) {
      std::fprintf(stderr, "zelvan_mobile: ended by %s with the trace held by a stalled write\n",
                   sig == SIGINT ? "SIGINT" : "SIGTERM");
    }
    std::fflush(stderr);
    _exit(128 + sig);
  }

  int signalFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace

void UIApplicationSetPostLaunchHook(std::function<void(UIApplication&)> hook) {
  std::lock_guard l(gHookMu);
  postLaunchHook() = std::move(hook);
}

int UIApplicationMain(int argc, char* argv[], const char* principalClassName,
                      const std::string& delegateClassName) {
  (void)principalClassName;  // the platform's default application class
  // First of all, before any thread exists: see SignalWatcher.
  SignalWatcher::hold();
  std::optional<std::string> appDir, devicePath, tracePath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--device" || a == "--trace") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zelvan_mobile: %s needs a file\n%s", a.c_str(), kUsage);
        return 2;
      }
      (a == "--device" ? devicePath : tracePath) = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "zelvan_mobile: cannot write to standard output: %s\n",
                     std::strerror(errno));
        return 1;
      }
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "zelvan_mobile: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else if (!appDir) {
      appDir = a;
    } else {
      std::fprintf(stderr, "zelvan_mobile: more than one app bundle given\n%s", kUsage);
      return 2;
    }
  }

  if (tracePath && !trace::open(*tracePath)) {
    std::fprintf(stderr, "zelvan_mobile: cannot write the trace to %s: %s\n", tracePath->c_str(),
                 std::strerror(errno));
    return 2;
  }
  // From here on a signal is answered with "terminated", including one that
  // came while the command line was read.
  SignalWatcher signals;
  auto refuse = [&signals](const std::string& message) {
    std::fprintf(stderr, "zelvan_mobile: %s\n", message.c_str());
    signals.stop();
    trace::close();
    return 2;
  };
  if (!signals.start()) {
    return refuse(std::string("cannot watch for signals: ") + std::strerror(errno));
  }

  std::string error;
  if (!headless::loadEnvironment(appDir ? std::filesystem::path(*appDir) : defaultAppDir(),
                                 devicePath, &error)) {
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

  dispatch::runMainLoop(/*exitWhenIdle=*/true);

  trace::platform("idle");
  // The platform ends the process: the delegate goes, and with it the window,
  // the root view and the runtime.
  app.setDelegate(nullptr);
  signals.stop();
  // A trace that failed is written no further, so a written "exit" says 0;
  // only a failure on this last line or on closing makes the process differ.
  trace::finish(trace::platformEvent("exit", {{"status", 0}}));
  return trace::failed() ? 1 : 0;
}
