/*
 * Implements the headless UIKit classes: colors, modal presentation between view controllers, the
 * key window's trace, screen and device values read from the device profile, and the application
 * singleton. All application state lives in one process-wide AppState guarded by a mutex, so
 * UIApplication's accessors may be called from any thread, while delegate callbacks are posted to
 * the main queue. reloadFromProfile seeds the notification fields from the profile's
 * "notifications" section. registerForRemoteNotifications reads that section's "registration"
 * answer and delivers it to the delegate on a later main-loop turn. A presenter holds its
 * presented controller strongly and is only weakly referenced back, so the back link does not keep
 * a presenter alive.
 */
#include "platform/uikit/uikit.h"

#include <cassert>
#include <mutex>

#include "platform/device/profile.h"
#include "platform/device/schema.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/format.h"
#include "platform/trace/trace.h"

std::shared_ptr<UIColor> UIColor::colorWithRed(double red, double green, double blue,
                                               double alpha) {
  auto c = std::make_shared<UIColor>();
  c->red = red;
  c->green = green;
  c->blue = blue;
  c->alpha = alpha;
  return c;
}

void UIViewController::presentViewController(std::shared_ptr<UIViewController> controller,
                                             bool animated, std::function<void()> completion) {
  assert(dispatch::isMainThread());
  // A null controller is ignored without a trace and its completion is dropped.
  if (!controller) return;
  // Each presenter holds at most one presented controller; a second request leaves the first
  // presentation untouched.
  if (presented_) {
    trace::platform("presentationRefused", {{"presenter", typeName()},
                                            {"controller", controller->typeName()},
                                            {"reason", "already presenting"}});
    return;
  }
  presented_ = controller;
  // weak_from_this is empty when the presenter is not owned by a shared_ptr; the presented
  // controller then cannot reach it to dismiss itself.
  controller->presenting_ = weak_from_this();
  trace::platform(
      "present",
      {{"presenter", typeName()}, {"controller", controller->typeName()}, {"animated", animated}});
  // The presentation completes on a later turn of the main loop, as an
  // animated transition would.
  std::weak_ptr<UIViewController> weakController = controller;
  // The weak capture means a controller that is dismissed and released before this turn still gets
  // its completion run but no viewDidAppear.
  dispatch::mainQueue()->async([weakController, completion = std::move(completion)] {
    if (completion) completion();
    if (auto c = weakController.lock()) c->viewDidAppear();
  });
}

void UIViewController::dismissViewControllerAnimated(bool animated,
                                                     std::function<void()> completion) {
  assert(dispatch::isMainThread());
  // A presented controller asks its presenter to dismiss it.
  std::shared_ptr<UIViewController> presenter = presenting_.lock();
  // A controller that presents something dismisses its own presented controller first, even if it
  // is itself presented; only otherwise does the request go to its presenter.
  UIViewController* owner = presented_ ? this : presenter.get();
  // Nothing to dismiss (not presented, presenting nothing, or presenter already gone) returns
  // without a trace or a completion.
  if (!owner || !owner->presented_) return;
  // gone keeps the dismissed controller alive until this method returns, so its typeName can still
  // be traced after both links are cleared.
  auto gone = std::move(owner->presented_);
  owner->presented_.reset();
  gone->presenting_.reset();
  trace::platform("dismiss", {{"controller", gone->typeName()}, {"animated", animated}});
  // The completion runs on a later main-loop turn, and only when given; unlike presentation,
  // dismissal calls no view callback.
  if (completion) dispatch::mainQueue()->async(std::move(completion));
}

void UIWindow::makeKeyAndVisible() {
  assert(dispatch::isMainThread());
  key_ = true;
  CGRect f = frame();
  trace::json fields{{"frame", {f.x, f.y, f.width, f.height}},
                     {"rootViewController", root_ ? root_->typeName() : std::string()}};
  if (auto view = root_ ? root_->view() : nullptr) {
    fields["rootView"] = view->typeName();
    // The background key appears only when there is a root controller, it has a view, and that
    // view has a color.
    if (auto c = view->backgroundColor()) {
      fields["rootViewBackground"] = {c->red, c->green, c->blue, c->alpha};
    }
  }
  trace::platform("windowKeyAndVisible", std::move(fields));
}

UIScreen& UIScreen::mainScreen() {
  // Function-local static: built on first call, shared by every caller after that.
  static UIScreen screen;
  return screen;
}

CGRect UIScreen::bounds() const {
  namespace key = device::schema::screen;
  // The profile is read on every call, so a profile changed at run time shows in the next bounds;
  // the origin is always 0,0.
  auto s = device::section("screen");
  return CGRect{0, 0, device::schema::read(s, key::width), device::schema::read(s, key::height)};
}

UIDevice& UIDevice::currentDevice() {
  static UIDevice d;
  return d;
}

std::optional<NSUUID> UIDevice::identifierForVendor() const {
  auto id =
      device::schema::find(device::section("device"), device::schema::device::identifierForVendor);
  // No identifier in the "device" section yields no UUID at all, rather than an empty one.
  if (!id) return std::nullopt;
  return NSUUID(std::move(*id));
}

std::string_view applicationStateName(UIApplicationState s) {
  switch (s) {
    case UIApplicationState::Active:
      return "active";
    case UIApplicationState::Inactive:
      return "inactive";
    case UIApplicationState::Background:
      return "background";
  }
  // Reached only for a value outside the three enumerators; such a value is named like Active.
  return "active";
}

std::string UIUserNotificationSettings::description() const {
  // The bit set prints as one decimal number, e.g. Badge|Alert is 1|4 = 5, giving "types=5".
  return ns::format("<UIUserNotificationSettings types=%lu>", {static_cast<unsigned long>(types_)});
}

std::string UILocalNotification::description() const {
  return ns::format("<UILocalNotification alertBody=%@ userInfo=%@>",
                    {ns::Value(alertBody_), ns::Value(userInfo_)});
}

std::string NSUserActivity::description() const {
  return ns::format("<NSUserActivity type=%@ webpageURL=%@>",
                    {ns::Value(activityType_), ns::Value(webpageURL_)});
}

namespace {

struct AppState {
  std::mutex mu;
  std::shared_ptr<UIApplicationDelegate> delegate;
  UIApplicationState state = UIApplicationState::Inactive;
  // Until reloadFromProfile runs, the application answers the registration query, is not
  // registered and has no enabled types.
  bool respondsToIsRegistered = true;
  bool registered = false;
  std::uint32_t enabledTypes = 0;
};

AppState& appState() {
  // The object is never deleted, so it stays usable from code that runs during static destruction.
  static AppState* s = new AppState;
  return *s;
}

}  // namespace

UIApplication& UIApplication::sharedApplication() {
  static UIApplication* app = new UIApplication;
  return *app;
}

std::shared_ptr<UIApplicationDelegate> UIApplication::delegate() const {
  std::lock_guard l(appState().mu);
  // Returns a shared_ptr copy, so a caller keeps the delegate alive even if setDelegate(nullptr)
  // runs while it is in use.
  return appState().delegate;
}

void UIApplication::setDelegate(std::shared_ptr<UIApplicationDelegate> d) {
  std::lock_guard l(appState().mu);
  appState().delegate = std::move(d);
}

UIApplicationState UIApplication::applicationState() const {
  std::lock_guard l(appState().mu);
  return appState().state;
}

void UIApplication::setApplicationState(UIApplicationState s) {
  std::lock_guard l(appState().mu);
  appState().state = s;
}

bool UIApplication::respondsToSelector(std::string_view selector) const {
  std::lock_guard l(appState().mu);
  // Only this one selector can be reported as missing; every other name answers true.
  if (selector == "isRegisteredForRemoteNotifications") return appState().respondsToIsRegistered;
  return true;
}

bool UIApplication::isRegisteredForRemoteNotifications() const {
  std::lock_guard l(appState().mu);
  return appState().registered;
}

std::uint32_t UIApplication::enabledRemoteNotificationTypes() const {
  std::lock_guard l(appState().mu);
  return appState().enabledTypes;
}

void UIApplication::reloadFromProfile() {
  namespace key = device::schema::notifications;
  using device::schema::read;
  // The profile is read before the lock is taken, so the lock covers only the three assignments.
  auto n = device::section("notifications");
  std::lock_guard l(appState().mu);
  appState().respondsToIsRegistered = read(n, key::hasRegistrationQuery);
  appState().registered = read(n, key::registered);
  appState().enabledTypes = static_cast<std::uint32_t>(read(n, key::enabledTypes));
}

void UIApplication::setRegisteredForRemoteNotifications(bool registered) {
  std::lock_guard l(appState().mu);
  appState().registered = registered;
}

void UIApplication::registerForRemoteNotifications() {
  trace::platform("registerForRemoteNotifications");
  // The platform answers on a later turn of the main loop, with the token or
  // the failure that the device profile names.
  namespace key = device::schema::notifications::registration;
  using device::schema::find;
  using device::schema::has;
  auto n = device::section("notifications");
  auto reg = n.find("registration");
  // Without a "registration" object the request is traced but no delegate callback ever follows.
  if (reg == n.end() || !reg->is_object()) return;
  // The load-time check refuses an answer that is neither; a profile set
  // afterwards gets the same refusal as an error event.
  const nlohmann::json& answer = *reg;
  std::optional<ns::Error> failure;
  std::optional<ns::Data> token;
  // The presence of the error key alone chooses the failure branch, even if a device token is also
  // given.
  if (has(answer, key::error.name)) {
    auto message = find(answer, key::error);
    auto code = find(answer, key::code);
    // The failure needs a message, plus a code that find can read or no code key at all; a present
    // but unreadable code leaves failure unset, so the answer is refused below.
    if (message && (code || !has(answer, key::code.name))) {
      failure = ns::Error{"NSCocoaErrorDomain", code.value_or(key::code.fallback), *message};
    }
  } else {
    token = find(answer, key::deviceToken);
  }
  // A refused answer ends the request after the error trace, with no delegate callback.
  if (!failure && !token) {
    trace::error("notification registration answer of the device profile refused",
                 {{"registration", answer}});
    return;
  }
  // failure and token are captured by value, so the answer no longer depends on the profile by the
  // time it is delivered.
  dispatch::mainQueue()->async([failure, token] {
    auto& app = UIApplication::sharedApplication();
    auto d = app.delegate();
    // With no delegate at delivery time the answer is dropped and the registered flag stays
    // unchanged.
    if (!d) return;
    if (failure) {
      d->applicationDidFailToRegisterForRemoteNotificationsWithError(app, *failure);
      return;
    }
    {
      // The flag is set before the token callback, so the delegate already reads
      // isRegisteredForRemoteNotifications as true; the lock is released first because the
      // delegate may call the accessors, which take the same non-recursive mutex.
      std::lock_guard l(appState().mu);
      appState().registered = true;
    }
    d->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app, *token);
  });
}

bool UIApplication::openURL(const std::string& url) {
  trace::platform("openURL", {{"url", url}});
  // Only traced; every URL counts as opened.
  return true;
}
