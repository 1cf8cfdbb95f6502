// UIApplicationMain: the application's life from its delegate's creation to
// idle. What lies around it (the process, the command line, the device and
// its events, the exit status) is the host's (UIApplicationHost).

#include "platform/dispatch/queue.h"
#include "platform/foundation/classes.h"
#include "platform/trace/trace.h"
#include "platform/uikit/uikit.h"

int UIApplicationMain(int argc, char* argv[], const char* principalClassName,
                      const std::string& delegateClassName) {
  (void)principalClassName;  // the platform's default application class
  UIApplicationHost& host = UIApplicationHost::current();
  if (std::optional<int> status = host.start(argc, argv)) return *status;

  const ns::Class* cls = NSClassFromString(delegateClassName);
  if (!cls || !cls->create) {
    return host.refuse("no application delegate class named " + delegateClassName);
  }

  dispatch::markMainThread();
  UIApplication& app = UIApplication::sharedApplication();
  app.reloadFromProfile();
  // The class's instances are made as their principal protocol.
  auto delegate = std::static_pointer_cast<UIApplicationDelegate>(cls->create());
  app.setDelegate(delegate);
  delegate.reset();

  std::optional<ns::Dictionary> launchOptions = host.launchOptions();
  dispatch::mainQueue()->async([&app, &host, launchOptions] {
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
    host.launched(app);
  });

  // The app runs to idle as on the phone, whatever became of its JavaScript
  // application; the host says afterwards what the run came to.
  dispatch::runMainLoop(/*exitWhenIdle=*/true);

  trace::platform("idle");
  // The platform ends the process: the delegate goes, and with it the window,
  // the root view and the runtime.
  app.setDelegate(nullptr);
  return host.finish();
}
