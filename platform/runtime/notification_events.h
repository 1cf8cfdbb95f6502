// Notification events: the application delegate hands the runtime the
// platform's notification callbacks, and each is passed on to the JavaScript
// application as a NativeEvents event (names and bodies in docs/events.md):
//
//   settings registered         -> "notificationSettingsRegistered", and a
//                                  request to register for remote
//                                  notifications
//   token registered            -> "remoteNotificationsRegistered"
//   registration failed         -> "remoteNotificationRegistrationError"
//   remote notification         -> "remoteNotificationReceived"
//   local notification          -> "localNotificationReceived"
//
// An event source, not a native module: JavaScript reaches it only through
// its NativeEvents listeners.
//
// Every operation is class-level and meant for the main thread, where the
// platform calls the delegate. Events sent before the JavaScript bundle has
// run wait for it, in order (rt::Instance::sendEvent); with no runtime
// running they are dropped, traced.
//
// It takes over a remote notification's completion handler and calls it
// exactly once, with UIBackgroundFetchResult::NewData, on the main thread,
// after the JavaScript listeners have run, or at once when no runtime is
// running, so the platform is never left waiting. The call is traced
// ("remoteNotificationCompletion").
#pragma once

#include <functional>

#include "platform/foundation/value.h"
#include "platform/uikit/uikit.h"

namespace rt {

class NotificationEvents {
 public:
  NotificationEvents() = delete;

  static void didRegisterUserNotificationSettings(const UIUserNotificationSettings& settings);
  static void didRegisterForRemoteNotificationsWithDeviceToken(const ns::Data& deviceToken);
  static void didFailToRegisterForRemoteNotificationsWithError(const ns::Error& error);
  static void didReceiveRemoteNotificationFetchCompletionHandler(
      const ns::Dictionary& content,
      std::function<void(UIBackgroundFetchResult)> completionHandler);
  static void didReceiveLocalNotification(const UILocalNotification& notification);
};

}  // namespace rt
