#include "platform/runtime/notification_events.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/dispatch/queue.h"
#include "platform/foundation/json_value.h"
#include "platform/runtime/native_events.h"
#include "platform/trace/trace.h"

namespace rt {

namespace {

const char* resultName(UIBackgroundFetchResult r) {
  switch (r) {
    case UIBackgroundFetchResult::NewData:
      return "newData";
    case UIBackgroundFetchResult::NoData:
      return "noData";
    case UIBackgroundFetchResult::Failed:
      return "failed";
  }
  return "newData";
}

// A remote notification's completion handler, held until the JavaScript
// listeners have seen the notification. It is called once, on the main
// thread. Should the runtime drop the event without answering (it stopped
// while the event was queued), the handler is still called when this
// object goes, so the platform never waits in vain.
class PendingCompletion {
 public:
  explicit PendingCompletion(std::function<void(UIBackgroundFetchResult)> handler)
      : handler_(std::move(handler)) {}

  ~PendingCompletion() {
    if (called_.exchange(true) || !handler_) return;
    dispatch::mainQueue()->async([handler = std::move(handler_)] { finish(handler, -1); });
  }

  PendingCompletion(const PendingCompletion&) = delete;
  PendingCompletion& operator=(const PendingCompletion&) = delete;

  // Main thread only.
  void complete(int listeners) {
    if (called_.exchange(true)) return;
    auto handler = std::move(handler_);
    handler_ = nullptr;
    finish(handler, listeners);
  }

 private:
  static void finish(const std::function<void(UIBackgroundFetchResult)>& handler, int listeners) {
    const UIBackgroundFetchResult result = UIBackgroundFetchResult::NewData;
    trace::platform("remoteNotificationCompletion",
                    {{"result", resultName(result)}, {"listeners", std::max(listeners, 0)}});
    if (handler) handler(result);
  }

  std::function<void(UIBackgroundFetchResult)> handler_;
  std::atomic<bool> called_{false};
};

}  // namespace

void NotificationEvents::didRegisterUserNotificationSettings(
    const UIUserNotificationSettings& settings) {
  const std::uint32_t types = settings.types();
  sendNativeEvent("notificationSettingsRegistered",
                  {{"types", ns::Value::integer(types)},
                   {"alert", ns::Value::boolean(types & UIUserNotificationTypeAlert)},
                   {"badge", ns::Value::boolean(types & UIUserNotificationTypeBadge)},
                   {"sound", ns::Value::boolean(types & UIUserNotificationTypeSound)}});
  // With the user's settings known, the app asks for a device token; the
  // answer comes back as the delegate's token or failure callback.
  UIApplication::sharedApplication().registerForRemoteNotifications();
}

void NotificationEvents::didRegisterForRemoteNotificationsWithDeviceToken(
    const ns::Data& deviceToken) {
  sendNativeEvent("remoteNotificationsRegistered",
                  {{"deviceToken", ns::Value(ns::hexFromData(deviceToken))}});
}

void NotificationEvents::didFailToRegisterForRemoteNotificationsWithError(const ns::Error& error) {
  sendNativeEvent("remoteNotificationRegistrationError",
                  {{"message", ns::Value(error.localizedDescription)},
                   {"code", ns::Value::integer(error.code)},
                   {"domain", ns::Value(error.domain)}});
}

void NotificationEvents::didReceiveRemoteNotificationFetchCompletionHandler(
    const ns::Dictionary& content, std::function<void(UIBackgroundFetchResult)> completionHandler) {
  auto pending = std::make_shared<PendingCompletion>(std::move(completionHandler));
  sendNativeEvent(
      "remoteNotificationReceived", {{"content", ns::Value(content)}}, [pending](int listeners) {
        if (listeners < 0) {
          // No runtime: answered at once, on the caller's (main) thread.
          pending->complete(listeners);
          return;
        }
        dispatch::mainQueue()->async([pending, listeners] { pending->complete(listeners); });
      });
}

void NotificationEvents::didReceiveLocalNotification(const UILocalNotification& notification) {
  sendNativeEvent("localNotificationReceived", {{"alertBody", ns::Value(notification.alertBody())},
                                                {"userInfo", ns::Value(notification.userInfo())}});
}

}  // namespace rt
