// Linking events: the application delegate hands the runtime the URLs and
// user activities that open the app, and each is passed on to the
// JavaScript application as a NativeEvents event ("url" and "userActivity";
// bodies in docs/events.md). An event source, not a native module:
// JavaScript reaches it only through its NativeEvents listeners.
//
// It answers yes to every URL, whatever its scheme, and to every user
// activity, whatever its type: the JavaScript application decides what a
// link means. A user activity's restoration handler is never called (the
// app has no objects of its own to restore). Class-level; meant for the
// main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/uikit/uikit.h"

namespace rt {

class LinkingEvents {
 public:
  LinkingEvents() = delete;

  static bool applicationOpenURLSourceApplicationAnnotation(
      UIApplication& application, const std::string& url,
      const std::optional<std::string>& sourceApplication, const ns::Value& annotation);

  static bool applicationContinueUserActivityRestorationHandler(
      UIApplication& application, const NSUserActivity& userActivity,
      std::function<void(ns::Array)> restorationHandler);
};

}  // namespace rt
