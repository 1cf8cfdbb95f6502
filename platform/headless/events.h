// The platform's events after launch, played from the device profile's
// "events" script (docs/device-profile/events.md): the app moving between
// the active, inactive and background states, notification settings, device
// tokens and registration failures, remote and local notifications, URLs and
// user activities, each handed to the application delegate the way the
// platform hands them, on the main thread, in script order.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/uikit/uikit.h"

namespace headless {

// One step of the script, read and checked.
struct PlatformEvent {
  enum class Type {
    ResignActive,
    EnterBackground,
    BecomeActive,
    RegisterUserNotificationSettings,
    DeviceToken,
    RegistrationFailed,
    RemoteNotification,
    LocalNotification,
    OpenURL,
    ContinueUserActivity,
  };
  Type type = Type::BecomeActive;
  std::chrono::milliseconds delay{0};            // waited before the step
  std::uint32_t types = 0;                       // registerUserNotificationSettings
  ns::Data deviceToken;                          // deviceToken
  ns::Error error;                               // registrationFailed
  std::optional<UIApplicationState> state;       // remoteNotification
  ns::Dictionary content;                        // remote content / userInfo
  std::string text;                              // alertBody / url / activityType
  std::optional<std::string> sourceApplication;  // openURL
  std::optional<std::string> webpageURL;         // continueUserActivity
  ns::Value annotation;                          // openURL
};

// Reads the "events" member of a device profile (absent: no events). False,
// with a message naming the step and the field ("events[3]: \"hex\" must be
// ..."), when it is malformed.
bool parseEventScript(const nlohmann::json& profile, std::vector<PlatformEvent>* script,
                      std::string* error);

// Makes the script what the platform plays after launch and the first
// activation (playInstalledEventScript). An empty script plays nothing.
void installEventScript(std::vector<PlatformEvent> script);

// Plays the installed script (see playEventScript). The host calls it once
// the app has launched and become active.
void playInstalledEventScript(UIApplication& app);

// Plays the script on the main queue, each step after its delay and after
// the step before it. Call on the main thread; the steps run as the main
// loop turns.
void playEventScript(UIApplication& app, std::vector<PlatformEvent> script);

// Moves the app to a state the way the platform does, one state at a time
// (active <-> inactive <-> background), tracing each move and telling the
// delegate when the app becomes active. Main thread.
void moveApplicationTo(UIApplication& app, UIApplicationState state);

// How long the platform waits for a remote notification's completion
// handler before it reports the app as late.
inline constexpr std::chrono::seconds kRemoteNotificationCompletionTimeout{30};
// For tests only: the platform waits `wait` instead (zero or less restores
// kRemoteNotificationCompletionTimeout). Read as each handler is made.
void setRemoteNotificationCompletionTimeoutForTests(std::chrono::milliseconds wait);

}  // namespace headless
