// UIKit stand-in for the headless platform: the application and its
// delegate, the main loop, screens, windows, views and view controllers.
//
// Window and view work belongs to the main thread; the objects check it in
// debug builds. Objects are reference counted through std::shared_ptr.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

struct CGRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CGRect&) const = default;
};

class UIColor {
 public:
  static std::shared_ptr<UIColor> colorWithRed(double red, double green, double blue, double alpha);
  double red = 0, green = 0, blue = 0, alpha = 0;
};

class UIResponder {
 public:
  virtual ~UIResponder() = default;
};

class UIView : public UIResponder {
 public:
  UIView() = default;
  explicit UIView(CGRect frame) : frame_(frame) {}
  CGRect frame() const { return frame_; }
  void setFrame(CGRect f) { frame_ = f; }
  std::shared_ptr<UIColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::shared_ptr<UIColor> c) { backgroundColor_ = std::move(c); }
  // Name shown in the trace.
  virtual std::string typeName() const { return "UIView"; }

 private:
  CGRect frame_;
  std::shared_ptr<UIColor> backgroundColor_;
};

class UIViewController : public UIResponder, public std::enable_shared_from_this<UIViewController> {
 public:
  UIViewController() = default;
  std::shared_ptr<UIView> view() const { return view_; }
  void setView(std::shared_ptr<UIView> v) { view_ = std::move(v); }

  // Presents modally. A controller that is already presenting another one
  // does not present a second: the request is traced and dropped, and its
  // completion never runs. Otherwise the presentation completes on a later
  // turn of the main loop, runs the completion, then viewDidAppear.
  void presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                             std::function<void()> completion);
  // Dismisses this controller if it is presented, or the one it presents.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion);
  std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }

  // Name shown in the trace.
  virtual std::string typeName() const { return "UIViewController"; }

 protected:
  // Called on the main thread once the controller is on screen.
  virtual void viewDidAppear() {}

 private:
  std::shared_ptr<UIView> view_;
  std::shared_ptr<UIViewController> presented_;
  std::weak_ptr<UIViewController> presenting_;
};

class UIWindow : public UIView {
 public:
  explicit UIWindow(CGRect frame) : UIView(frame) {}
  std::shared_ptr<UIViewController> rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<UIViewController> c) { root_ = std::move(c); }
  void makeKeyAndVisible();
  bool isKeyWindow() const { return key_; }

 private:
  std::shared_ptr<UIViewController> root_;
  bool key_ = false;
};

class UIScreen {
 public:
  static UIScreen& mainScreen();
  // From the device profile's "screen" ({"width", "height"} in points).
  CGRect bounds() const;
};

class NSUUID {
 public:
  explicit NSUUID(std::string text) : text_(std::move(text)) {}
  const std::string& UUIDString() const { return text_; }

 private:
  std::string text_;
};

class UIDevice {
 public:
  static UIDevice& currentDevice();
  // From the device profile; none when the platform gives no identifier.
  std::optional<NSUUID> identifierForVendor() const;
};

enum class UIApplicationState { Active, Inactive, Background };
enum class UIBackgroundFetchResult { NewData, NoData, Failed };

std::string_view applicationStateName(UIApplicationState s);

// The notification types a user may grant, as a bit set.
enum UIUserNotificationType : std::uint32_t {
  UIUserNotificationTypeNone = 0,
  UIUserNotificationTypeBadge = 1u << 0,
  UIUserNotificationTypeSound = 1u << 1,
  UIUserNotificationTypeAlert = 1u << 2,
};

// Notification settings the user granted (an opaque platform value).
class UIUserNotificationSettings : public ns::Object {
 public:
  explicit UIUserNotificationSettings(std::uint32_t types) : types_(types) {}
  std::uint32_t types() const { return types_; }
  std::string description() const override;

 private:
  std::uint32_t types_;
};

class UILocalNotification : public ns::Object {
 public:
  UILocalNotification(std::string alertBody, ns::Dictionary userInfo)
      : alertBody_(std::move(alertBody)), userInfo_(std::move(userInfo)) {}
  const std::string& alertBody() const { return alertBody_; }
  const ns::Dictionary& userInfo() const { return userInfo_; }
  std::string description() const override;

 private:
  std::string alertBody_;
  ns::Dictionary userInfo_;
};

class NSUserActivity : public ns::Object {
 public:
  NSUserActivity(std::string activityType, std::optional<std::string> webpageURL,
                 ns::Dictionary userInfo)
      : activityType_(std::move(activityType)),
        webpageURL_(std::move(webpageURL)),
        userInfo_(std::move(userInfo)) {}
  const std::string& activityType() const { return activityType_; }
  const std::optional<std::string>& webpageURL() const { return webpageURL_; }
  const ns::Dictionary& userInfo() const { return userInfo_; }
  std::string description() const override;

 private:
  std::string activityType_;
  std::optional<std::string> webpageURL_;
  ns::Dictionary userInfo_;
};

class UIApplication;

// The application delegate protocol. Every callback but the window is
// optional; the defaults do nothing.
class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;

  virtual std::shared_ptr<UIWindow> window() const = 0;
  virtual void setWindow(std::shared_ptr<UIWindow> window) = 0;

  virtual bool applicationDidFinishLaunchingWithOptions(
      UIApplication& application, const std::optional<ns::Dictionary>& launchOptions) = 0;
  virtual void applicationDidBecomeActive(UIApplication&) {}
  virtual void applicationDidRegisterUserNotificationSettings(UIApplication&,
                                                              const UIUserNotificationSettings&) {}
  virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                           const ns::Data&) {}
  virtual void applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication&,
                                                                           const ns::Error&) {}
  virtual void applicationDidReceiveRemoteNotificationFetchCompletionHandler(
      UIApplication&, const ns::Dictionary&, std::function<void(UIBackgroundFetchResult)>) {}
  virtual void applicationDidReceiveLocalNotification(UIApplication&, const UILocalNotification&) {}
  virtual bool applicationOpenURLSourceApplicationAnnotation(
      UIApplication&, const std::string& /*url*/,
      const std::optional<std::string>& /*sourceApplication*/, const ns::Value& /*annotation*/) {
    return false;
  }
  virtual bool applicationContinueUserActivityRestorationHandler(UIApplication&,
                                                                 const NSUserActivity&,
                                                                 std::function<void(ns::Array)>) {
    return false;
  }
};

class UIApplication : public UIResponder {
 public:
  static UIApplication& sharedApplication();

  std::shared_ptr<UIApplicationDelegate> delegate() const;
  void setDelegate(std::shared_ptr<UIApplicationDelegate> d);

  UIApplicationState applicationState() const;
  void setApplicationState(UIApplicationState s);

  // Whether the application answers to a selector; systems before the
  // registration query do not answer "isRegisteredForRemoteNotifications".
  bool respondsToSelector(std::string_view selector) const;
  bool isRegisteredForRemoteNotifications() const;
  std::uint32_t enabledRemoteNotificationTypes() const;
  // Asks the platform for a device token; the answer arrives later as the
  // delegate's token or failure callback (from the device profile).
  void registerForRemoteNotifications();
  // Records the outcome of a registration (the headless platform's event
  // player marks the app registered when it hands over a device token).
  void setRegisteredForRemoteNotifications(bool registered);

  // Opens a URL through the platform (traced). Answers whether it opened.
  bool openURL(const std::string& url);

  // Re-reads the "notifications" section of the device profile.
  void reloadFromProfile();

 private:
  UIApplication() = default;
};

// What UIApplicationMain needs of the system it runs in: the process and
// its command line, the device the app is launched on, the events the
// device delivers after launch, and the exit status. The window system
// calls it and knows nothing more of it; each platform build provides its
// own (the headless platform's is platform/headless/host.h).
class UIApplicationHost {
 public:
  // The host this program is built with.
  static UIApplicationHost& current();

  virtual ~UIApplicationHost() = default;

  // First of all, before any thread exists: readies the process, reads the
  // command line and loads the device. nullopt to go on to the launch;
  // otherwise the exit status the run ends with now.
  virtual std::optional<int> start(int argc, char* argv[]) = 0;
  // The launch cannot go ahead; `why` says why, for the user. Answers the
  // exit status.
  virtual int refuse(const std::string& why) = 0;
  // The options the device launches the app with; none for a plain launch.
  virtual std::optional<ns::Dictionary> launchOptions() = 0;
  // On the main thread, right after the launch and the first activation.
  virtual void launched(UIApplication& app) = 0;
  // The main loop has run to idle and the delegate is gone. Answers the
  // exit status.
  virtual int finish() = 0;
};

// Runs the app: lets the host start (UIApplicationHost::start), makes the
// delegate from its class name, launches with the host's launch options,
// reports the first activation, hands over to the host (launched), and
// runs the main loop until the app is idle (or the host ends the process).
// Returns the process exit status the host gives.
int UIApplicationMain(int argc, char* argv[], const char* principalClassName,
                      const std::string& delegateClassName);
