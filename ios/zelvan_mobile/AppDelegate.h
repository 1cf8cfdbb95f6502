// The application delegate: the launch sequence, the device identifier, and
// the platform's activation, notification and deep-link callbacks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/classes.h"
#include "platform/foundation/value.h"
#include "platform/uikit/uikit.h"

class AppDelegate : public UIResponder, public UIApplicationDelegate {
 public:
  // The class as the platform knows it (registered under "AppDelegate").
  static const ns::Class* classObject();

  std::shared_ptr<UIWindow> window() const override { return window_; }
  void setWindow(std::shared_ptr<UIWindow> window) override { window_ = std::move(window); }

  bool applicationDidFinishLaunchingWithOptions(
      UIApplication& application, const std::optional<ns::Dictionary>& launchOptions) override;

  // Activation: starts the device-fingerprint client, clears the push
  // identifier when the app is not registered for remote notifications, then
  // calls the fraud-prevention client's activation hook.
  void applicationDidBecomeActive(UIApplication& application) override;

  // Notifications go to the runtime's notification events
  // (rt::NotificationEvents); the push identifier and the push click-through
  // follow them. The runtime takes over a remote notification's completion
  // handler: the host never calls it.
  void applicationDidRegisterUserNotificationSettings(
      UIApplication& application, const UIUserNotificationSettings& notificationSettings) override;
  void applicationDidRegisterForRemoteNotificationsWithDeviceToken(
      UIApplication& application, const ns::Data& deviceToken) override;
  void applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication& application,
                                                                   const ns::Error& error) override;
  void applicationDidReceiveRemoteNotificationFetchCompletionHandler(
      UIApplication& application, const ns::Dictionary& notification,
      std::function<void(UIBackgroundFetchResult)> completionHandler) override;
  void applicationDidReceiveLocalNotification(UIApplication& application,
                                              const UILocalNotification& notification) override;

  // Deep links go to the runtime's linking events (rt::LinkingEvents), whose
  // answer is returned as it is. The restoration handler is the runtime's to
  // call, never the host's.
  bool applicationOpenURLSourceApplicationAnnotation(
      UIApplication& application, const std::string& url,
      const std::optional<std::string>& sourceApplication, const ns::Value& annotation) override;
  bool applicationContinueUserActivityRestorationHandler(
      UIApplication& application, const NSUserActivity& userActivity,
      std::function<void(ns::Array)> restorationHandler) override;

  // Device identifier sources, in the order the launch consults them.
  static std::optional<std::string> valueForKeychainKey(const std::string& key,
                                                        const std::string& service);
  static ns::Dictionary keychainItemForKey(const std::string& key, const std::string& service);
  static ns::Value valueForUserDefaultsKey(const std::string& key);
  static std::optional<std::string> appleIFV();

 private:
  std::shared_ptr<UIWindow> window_;
};
