// The JavaScript application runtime, hosted on JavaScriptCore.
//
// A runtime instance (rt::Instance) owns one JavaScript context and the
// thread that runs it; nothing else touches JavaScriptCore. It loads the
// JavaScript bundle, gives it `console`, timers, `AppRegistry`,
// `NativeModules` and `NativeEvents` (see docs/javascript-runtime.md), runs
// the application registered under the root view's name, and carries calls
// from JavaScript to the native modules on their method queues and answers
// back through bridge callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/runtime/module.h"
#include "platform/uikit/uikit.h"

namespace rt {

class Instance {
 public:
  struct Options {
    std::optional<std::string> bundleURL;
    std::string moduleName;
    std::optional<ns::Dictionary> initialProperties;
    std::optional<ns::Dictionary> launchOptions;
  };

  // Starts an instance: reads the registered module classes, sets up the
  // main-queue modules on the main thread, then loads and runs the bundle on
  // the JavaScript thread. Call on the main thread.
  static std::shared_ptr<Instance> start(Options options);

  // The instance started last, while it runs.
  static std::shared_ptr<Instance> current();

  virtual ~Instance() = default;

  // Stops the JavaScript thread and releases the modules. Idempotent.
  virtual void shutdown() = 0;

  // Hands an event to the JavaScript application's NativeEvents listeners.
  // Events are queued on the JavaScript thread behind the loading of the
  // bundle, so an event sent any time after start() reaches the listeners
  // that the bundle and its application register while they run, in the
  // order the events were sent. `done` (optional) runs on the JavaScript
  // thread after the listeners, with the number of listeners called; when
  // the runtime has already stopped it runs at once, on the caller's thread,
  // with 0.
  virtual void sendEvent(std::string name, ns::Value body,
                         std::function<void(int listeners)> done = {}) = 0;

  // Runs JavaScript source on the JavaScript thread (tests and tools).
  // `done` gets the result's description, or the exception as an error.
  virtual void evaluate(std::string source, std::string sourceURL,
                        std::function<void(ns::Value result)> done = {}) = 0;

  // How many JavaScript values the native side keeps alive (bridge
  // callbacks and timers), counted on the JavaScript thread; `done` runs
  // there. For tests that look for held values nobody will use.
  virtual void countHeldValues(std::function<void(std::size_t)> done) = 0;
};

// Moves the signal the JavaScript engine suspends its threads with (for
// its collector) from SIGUSR1, its default, to `signal`, so that a SIGUSR1
// from outside is the process's to handle. Call before any runtime starts;
// false when the engine has started already and keeps the one it has.
bool setEngineSuspendSignal(int signal);

// JavaScript timer ids run from 1 to INT32_MAX, then start again at 1, past
// the ids still in use. For tests only: a smaller largest id reaches that
// turn within a few timers (0 restores INT32_MAX). Read by every setTimeout
// and setInterval.
void setLargestTimerIdForTests(std::int32_t largest);

// Validates one module class: every record's signature parses and matches
// its C++ method. Returns an empty text when sound, else what is wrong.
std::string validateModuleClass(const ModuleClass& cls);

// The runtime's settings: where a development server serves bundles.
class BundleURLProvider {
 public:
  static BundleURLProvider& sharedSettings();
  // A development-server URL for the root when one is configured (device
  // profile "runtime.developmentServer"), else the packaged main.jsbundle in
  // the app bundle when it exists, else none.
  std::optional<std::string> jsBundleURLForBundleRoot(
      std::string_view bundleRoot, const std::optional<std::string>& fallbackResource);
};

// The root view: creating it starts a runtime instance for the bundle.
class RootView : public UIView {
 public:
  RootView(std::optional<std::string> bundleURL, std::string moduleName,
           std::optional<ns::Dictionary> initialProperties,
           std::optional<ns::Dictionary> launchOptions);
  ~RootView() override;
  std::shared_ptr<Instance> instance() const { return instance_; }
  std::string typeName() const override { return "RootView"; }

 private:
  std::shared_ptr<Instance> instance_;
};

}  // namespace rt
