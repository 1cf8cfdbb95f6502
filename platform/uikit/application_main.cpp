// UIApplicationMain for the headless platform: the command line, the device
// profile, the launch, the scripted platform events and the main loop.

#include <signal.h>
#include <unistd.h>

#include <atomic>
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

// Ends the process at once on SIGINT or SIGTERM, with the trace flushed.
// The signals are taken by a thread of their own (sigwait), so no work runs
// inside a signal handler.
class SignalWatcher {
 public:
  SignalWatcher() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this] {
      while (!stop_) {
        timespec timeout{0, 100 * 1000 * 1000};
        int sig = sigtimedwait(&set_, nullptr, &timeout);
        if (sig == SIGINT || sig == SIGTERM) {
          trace::platform("terminated", {{"signal", sig == SIGINT ? "SIGINT" : "SIGTERM"}});
          trace::close();
          std::fflush(stderr);
          _exit(128 + sig);
        }
      }
    });
  }
  ~SignalWatcher() {
    stop_ = true;
    thread_.join();
    pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
  }

 private:
  sigset_t set_;
  std::atomic<bool> stop_{false};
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

  std::string error;
  if (!headless::loadEnvironment(appDir ? std::filesystem::path(*appDir) : defaultAppDir(),
                                 devicePath, &error)) {
    std::fprintf(stderr, "zelvan_mobile: %s\n", error.c_str());
    trace::close();
    return 2;
  }

  const ns::Class* cls = NSClassFromString(delegateClassName);
  if (!cls || !cls->create) {
    std::fprintf(stderr, "zelvan_mobile: no application delegate class named %s\n",
                 delegateClassName.c_str());
    trace::close();
    return 2;
  }

  SignalWatcher signals;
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
  trace::platform("exit", {{"status", 0}});
  trace::close();
  return 0;
}
