#include "platform/headless/events.h"

#include <atomic>
#include <limits>
#include <memory>
#include <set>

#include "platform/dispatch/queue.h"
#include "platform/foundation/json_value.h"
#include "platform/trace/trace.h"

namespace headless {

namespace {

using Type = PlatformEvent::Type;
using json = nlohmann::json;

// The longest wait a step may ask for: an hour.
constexpr std::int64_t kMaxDelayMs = 60LL * 60 * 1000;

struct TypeInfo {
  const char* name;
  Type type;
  std::set<std::string> fields;  // besides "type" and "delayMs"
};

const std::vector<TypeInfo>& typeTable() {
  static const std::vector<TypeInfo> table{
      {"resignActive", Type::ResignActive, {}},
      {"enterBackground", Type::EnterBackground, {}},
      {"becomeActive", Type::BecomeActive, {}},
      {"registerUserNotificationSettings", Type::RegisterUserNotificationSettings, {"types"}},
      {"deviceToken", Type::DeviceToken, {"hex"}},
      {"registrationFailed", Type::RegistrationFailed, {"message", "code", "domain"}},
      {"remoteNotification", Type::RemoteNotification, {"state", "content"}},
      {"localNotification", Type::LocalNotification, {"alertBody", "userInfo"}},
      {"openURL", Type::OpenURL, {"url", "sourceApplication", "annotation"}},
      {"continueUserActivity",
       Type::ContinueUserActivity,
       {"activityType", "webpageURL", "userInfo"}},
  };
  return table;
}

const char* typeName(Type t) {
  for (const auto& info : typeTable()) {
    if (info.type == t) return info.name;
  }
  return "?";
}

// Reads one step; false with `why` (naming the field) when it is malformed.
class StepReader {
 public:
  StepReader(const json& step, std::string* why) : step_(step), why_(why) {}

  bool fail(const std::string& field, const std::string& what) {
    *why_ = "\"" + field + "\" " + what;
    return false;
  }

  bool optionalText(const char* field, std::optional<std::string>* out) {
    auto it = step_.find(field);
    if (it == step_.end() || it->is_null()) return true;
    if (!it->is_string()) return fail(field, "must be text");
    *out = it->get<std::string>();
    return true;
  }

  bool text(const char* field, std::string* out, std::optional<std::string> fallback) {
    std::optional<std::string> v;
    if (!optionalText(field, &v)) return false;
    if (!v && !fallback) return fail(field, "is required");
    *out = v ? *v : *fallback;
    return true;
  }

  bool integer(const char* field, std::int64_t min, std::int64_t max, std::int64_t fallback,
               std::int64_t* out) {
    auto it = step_.find(field);
    if (it == step_.end()) {
      *out = fallback;
      return true;
    }
    if (!it->is_number_integer()) return fail(field, "must be an integer");
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(field, "is out of range");
    }
    std::int64_t v = it->get<std::int64_t>();
    if (v < min || v > max) {
      return fail(field, "must be between " + std::to_string(min) + " and " + std::to_string(max));
    }
    *out = v;
    return true;
  }

  // A JSON object read as a dictionary (tagged value forms allowed inside).
  bool dictionary(const char* field, ns::Dictionary* out) {
    auto it = step_.find(field);
    if (it == step_.end()) return true;
    if (!it->is_object()) return fail(field, "must be an object");
    ns::Value v = ns::valueFromJson(*it);
    if (v.isNil()) return fail(field, "is nested too deeply");
    if (!v.isDictionary()) return fail(field, "must be an object of values, not a tagged value");
    *out = *v.dictionary();
    return true;
  }

  bool value(const char* field, ns::Value* out) {
    auto it = step_.find(field);
    if (it == step_.end()) return true;
    *out = ns::valueFromJson(*it);
    return true;
  }

 private:
  const json& step_;
  std::string* why_;
};

bool parseStep(const json& step, PlatformEvent* out, std::string* why) {
  if (!step.is_object()) {
    *why = "must be an object";
    return false;
  }
  auto typeIt = step.find("type");
  if (typeIt == step.end() || !typeIt->is_string()) {
    *why = "\"type\" must be text";
    return false;
  }
  const std::string typeText = typeIt->get<std::string>();
  const TypeInfo* info = nullptr;
  for (const auto& t : typeTable()) {
    if (typeText == t.name) info = &t;
  }
  if (!info) {
    *why = "\"type\" \"" + typeText + "\" is not a platform event";
    return false;
  }
  for (const auto& [key, v] : step.items()) {
    if (key != "type" && key != "delayMs" && !info->fields.count(key)) {
      *why = "\"" + key + "\" is not a field of " + typeText;
      return false;
    }
  }

  StepReader r(step, why);
  PlatformEvent e;
  e.type = info->type;
  std::int64_t delay = 0;
  if (!r.integer("delayMs", 0, kMaxDelayMs, 0, &delay)) return false;
  e.delay = std::chrono::milliseconds(delay);

  switch (e.type) {
    case Type::ResignActive:
    case Type::EnterBackground:
    case Type::BecomeActive:
      break;
    case Type::RegisterUserNotificationSettings: {
      std::int64_t types = 0;
      if (!r.integer("types", 0, std::numeric_limits<std::uint32_t>::max(),
                     UIUserNotificationTypeBadge | UIUserNotificationTypeSound |
                         UIUserNotificationTypeAlert,
                     &types)) {
        return false;
      }
      e.types = static_cast<std::uint32_t>(types);
      break;
    }
    case Type::DeviceToken: {
      std::string hex;
      if (!r.text("hex", &hex, std::nullopt)) return false;
      auto bytes = ns::dataFromHex(hex);
      if (!bytes) return r.fail("hex", "must be an even number of hexadecimal digits");
      e.deviceToken = std::move(*bytes);
      break;
    }
    case Type::RegistrationFailed: {
      std::int64_t code = 0;
      if (!r.text("message", &e.error.localizedDescription,
                  "no valid push environment for the application") ||
          !r.integer("code", std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(), 3000, &code) ||
          !r.text("domain", &e.error.domain, "NSCocoaErrorDomain")) {
        return false;
      }
      e.error.code = code;
      break;
    }
    case Type::RemoteNotification: {
      std::optional<std::string> state;
      if (!r.optionalText("state", &state)) return false;
      if (state) {
        if (*state == "active")
          e.state = UIApplicationState::Active;
        else if (*state == "inactive")
          e.state = UIApplicationState::Inactive;
        else if (*state == "background")
          e.state = UIApplicationState::Background;
        else
          return r.fail("state", "must be \"active\", \"inactive\" or \"background\"");
      }
      if (!r.dictionary("content", &e.content)) return false;
      break;
    }
    case Type::LocalNotification:
      if (!r.text("alertBody", &e.text, "") || !r.dictionary("userInfo", &e.content)) return false;
      break;
    case Type::OpenURL:
      if (!r.text("url", &e.text, std::nullopt) ||
          !r.optionalText("sourceApplication", &e.sourceApplication) ||
          !r.value("annotation", &e.annotation)) {
        return false;
      }
      break;
    case Type::ContinueUserActivity:
      if (!r.text("activityType", &e.text, std::nullopt) ||
          !r.optionalText("webpageURL", &e.webpageURL) || !r.dictionary("userInfo", &e.content)) {
        return false;
      }
      break;
  }
  *out = std::move(e);
  return true;
}

trace::json describe(const PlatformEvent& e, size_t index) {
  trace::json t{{"step", index}, {"type", typeName(e.type)}};
  if (e.delay.count() > 0) t["delayMs"] = e.delay.count();
  auto optText = [](const std::optional<std::string>& s) {
    return s ? trace::json(*s) : trace::json(nullptr);
  };
  switch (e.type) {
    case Type::ResignActive:
    case Type::EnterBackground:
    case Type::BecomeActive:
      break;
    case Type::RegisterUserNotificationSettings:
      t["types"] = e.types;
      break;
    case Type::DeviceToken:
      t["deviceToken"] = ns::hexFromData(e.deviceToken);
      break;
    case Type::RegistrationFailed:
      t["error"] = trace::toJson(ns::Value(e.error));
      break;
    case Type::RemoteNotification:
      t["state"] =
          e.state ? trace::json(std::string(applicationStateName(*e.state))) : trace::json(nullptr);
      t["content"] = trace::toJson(ns::Value(e.content));
      break;
    case Type::LocalNotification:
      t["alertBody"] = e.text;
      t["userInfo"] = trace::toJson(ns::Value(e.content));
      break;
    case Type::OpenURL:
      t["url"] = e.text;
      t["sourceApplication"] = optText(e.sourceApplication);
      t["annotation"] = trace::toJson(e.annotation);
      break;
    case Type::ContinueUserActivity:
      t["activityType"] = e.text;
      t["webpageURL"] = optText(e.webpageURL);
      t["userInfo"] = trace::toJson(ns::Value(e.content));
      break;
  }
  return t;
}

// Watches one remote notification's completion handler for the platform:
// it should be called exactly once, in time. A pending timeout keeps the
// app running while the platform waits.
struct CompletionWatch {
  size_t step = 0;
  std::atomic<int> calls{0};
  std::atomic<std::uint64_t> timeoutId{0};
};

// Goes with every copy of the handler; when the last copy goes uncalled, the
// platform stops waiting at once and says so.
struct CompletionOwner {
  std::shared_ptr<CompletionWatch> watch;
  ~CompletionOwner() {
    if (watch->calls.load() == 0 && dispatch::mainQueue()->cancel(watch->timeoutId.load())) {
      trace::error("remote notification completion handler dropped without being called",
                   {{"step", watch->step}});
    }
  }
};

// The wait, in milliseconds; 0: kRemoteNotificationCompletionTimeout.
std::atomic<std::int64_t> gCompletionTimeoutForTests{0};

std::function<void(UIBackgroundFetchResult)> makeCompletionHandler(size_t step) {
  auto watch = std::make_shared<CompletionWatch>();
  watch->step = step;
  std::chrono::milliseconds wait(gCompletionTimeoutForTests.load(std::memory_order_relaxed));
  if (wait.count() == 0) wait = kRemoteNotificationCompletionTimeout;
  // Whole seconds as a whole number, as the platform's own wait reads.
  const trace::json seconds = wait.count() % 1000 == 0
                                  ? trace::json(wait.count() / 1000)
                                  : trace::json(static_cast<double>(wait.count()) / 1000);
  watch->timeoutId = dispatch::mainQueue()->asyncAfter(wait, [watch, seconds] {
    if (watch->calls.load() == 0) {
      trace::error("remote notification completion handler not called in time",
                   {{"step", watch->step}, {"seconds", seconds}});
    }
  });
  auto owner = std::make_shared<CompletionOwner>();
  owner->watch = watch;
  return [owner](UIBackgroundFetchResult) {
    const auto& w = owner->watch;
    int n = ++w->calls;
    if (n == 1) {
      dispatch::mainQueue()->cancel(w->timeoutId.load());
    } else {
      trace::error("remote notification completion handler called more than once",
                   {{"step", w->step}, {"calls", n}});
    }
  };
}

void play(UIApplication& app, const PlatformEvent& e, size_t index) {
  trace::platform("scriptEvent", describe(e, index));
  auto delegate = app.delegate();
  switch (e.type) {
    case Type::ResignActive:
      // Only an active app resigns; otherwise nothing changes.
      if (app.applicationState() == UIApplicationState::Active) {
        moveApplicationTo(app, UIApplicationState::Inactive);
      }
      return;
    case Type::EnterBackground:
      moveApplicationTo(app, UIApplicationState::Background);
      return;
    case Type::BecomeActive:
      moveApplicationTo(app, UIApplicationState::Active);
      return;
    default:
      break;
  }
  if (!delegate) return;
  switch (e.type) {
    case Type::RegisterUserNotificationSettings:
      delegate->applicationDidRegisterUserNotificationSettings(app,
                                                               UIUserNotificationSettings(e.types));
      break;
    case Type::DeviceToken:
      // A token means the app is registered from now on.
      app.setRegisteredForRemoteNotifications(true);
      delegate->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app, e.deviceToken);
      break;
    case Type::RegistrationFailed:
      delegate->applicationDidFailToRegisterForRemoteNotificationsWithError(app, e.error);
      break;
    case Type::RemoteNotification:
      if (e.state) moveApplicationTo(app, *e.state);
      delegate->applicationDidReceiveRemoteNotificationFetchCompletionHandler(
          app, e.content, makeCompletionHandler(index));
      break;
    case Type::LocalNotification:
      delegate->applicationDidReceiveLocalNotification(app, UILocalNotification(e.text, e.content));
      break;
    case Type::OpenURL: {
      bool answer = delegate->applicationOpenURLSourceApplicationAnnotation(
          app, e.text, e.sourceApplication, e.annotation);
      trace::platform("delegateAnswered", {{"step", index}, {"answer", answer}});
      break;
    }
    case Type::ContinueUserActivity: {
      // The platform's restoration handler; the app may call it with the
      // objects to restore. Calls are traced.
      auto restorationHandler = [index](ns::Array objects) {
        trace::platform("restorationHandlerCalled",
                        {{"step", index}, {"objects", trace::toJson(ns::Value(objects))}});
      };
      bool answer = delegate->applicationContinueUserActivityRestorationHandler(
          app, NSUserActivity(e.text, e.webpageURL, e.content), restorationHandler);
      trace::platform("delegateAnswered", {{"step", index}, {"answer", answer}});
      break;
    }
    default:
      break;
  }
}

void scheduleFrom(UIApplication& app, std::shared_ptr<const std::vector<PlatformEvent>> script,
                  size_t index) {
  if (index >= script->size()) return;
  auto task = [&app, script, index] {
    play(app, (*script)[index], index);
    scheduleFrom(app, script, index + 1);
  };
  const auto delay = (*script)[index].delay;
  if (delay.count() > 0) {
    dispatch::mainQueue()->asyncAfter(delay, std::move(task));
  } else {
    dispatch::mainQueue()->async(std::move(task));
  }
}

}  // namespace

bool parseEventScript(const nlohmann::json& profile, std::vector<PlatformEvent>* script,
                      std::string* error) {
  script->clear();
  if (!profile.is_object()) return true;
  auto it = profile.find("events");
  if (it == profile.end() || it->is_null()) return true;
  if (!it->is_array()) {
    *error = "\"events\" must be an array";
    return false;
  }
  std::vector<PlatformEvent> out;
  for (size_t i = 0; i < it->size(); ++i) {
    PlatformEvent e;
    std::string why;
    if (!parseStep((*it)[i], &e, &why)) {
      *error = "events[" + std::to_string(i) + "]: " + why;
      return false;
    }
    out.push_back(std::move(e));
  }
  *script = std::move(out);
  return true;
}

void installEventScript(std::vector<PlatformEvent> script) {
  if (script.empty()) {
    UIApplicationSetPostLaunchHook(nullptr);
    return;
  }
  auto shared = std::make_shared<const std::vector<PlatformEvent>>(std::move(script));
  UIApplicationSetPostLaunchHook([shared](UIApplication& app) { playEventScript(app, *shared); });
}

void playEventScript(UIApplication& app, std::vector<PlatformEvent> script) {
  scheduleFrom(app, std::make_shared<const std::vector<PlatformEvent>>(std::move(script)), 0);
}

void moveApplicationTo(UIApplication& app, UIApplicationState target) {
  using S = UIApplicationState;
  auto stateField = [](S s) {
    return trace::json{{"state", std::string(applicationStateName(s))}};
  };
  while (app.applicationState() != target) {
    const S now = app.applicationState();
    if (now == S::Active) {
      app.setApplicationState(S::Inactive);
      trace::platform("resignActive", stateField(S::Inactive));
    } else if (now == S::Background) {
      app.setApplicationState(S::Inactive);
      trace::platform("enterForeground", stateField(S::Inactive));
    } else if (target == S::Background) {
      app.setApplicationState(S::Background);
      trace::platform("enterBackground", stateField(S::Background));
    } else {
      // The platform reports every activation to the delegate.
      app.setApplicationState(S::Active);
      trace::platform("becameActive");
      if (auto delegate = app.delegate()) delegate->applicationDidBecomeActive(app);
    }
  }
}

void setRemoteNotificationCompletionTimeoutForTests(std::chrono::milliseconds wait) {
  gCompletionTimeoutForTests.store(wait.count() > 0 ? wait.count() : 0, std::memory_order_relaxed);
}

}  // namespace headless
