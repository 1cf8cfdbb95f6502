/*
 * Builds a dictionary body for each URL or user activity that opens the app and passes it to
 * sendNativeEvent as "url" or "userActivity"; both handlers return true whatever they receive.
 */
#include "platform/runtime/linking_events.h"

#include "platform/runtime/native_events.h"

namespace rt {

bool LinkingEvents::applicationOpenURLSourceApplicationAnnotation(
    UIApplication& /*application*/, const std::string& url,
    const std::optional<std::string>& sourceApplication, const ns::Value& annotation) {
  // Absent values are left out of the body rather than sent as null.
  ns::Dictionary body{{"url", ns::Value(url)}};
  if (sourceApplication) body["sourceApplication"] = ns::Value(*sourceApplication);
  if (!annotation.isNil()) body["annotation"] = annotation;
  sendNativeEvent("url", std::move(body));
  return true;
}

bool LinkingEvents::applicationContinueUserActivityRestorationHandler(
    UIApplication& /*application*/, const NSUserActivity& userActivity,
    std::function<void(ns::Array)> /*restorationHandler*/) {
  // activityType and userInfo are always in the body, but webpageURL is added only when the
  // activity has one, so JavaScript listeners must check for that key.
  ns::Dictionary body{{"activityType", ns::Value(userActivity.activityType())},
                      {"userInfo", ns::Value(userActivity.userInfo())}};
  if (userActivity.webpageURL()) body["webpageURL"] = ns::Value(*userActivity.webpageURL());
  sendNativeEvent("userActivity", std::move(body));
  return true;
}

}  // namespace rt
