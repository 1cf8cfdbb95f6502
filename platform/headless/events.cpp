/*
 * Reads the device profile's "events" array into PlatformEvent steps and plays them against the
 * application. A table of step types ties together each type's allowed fields, its reader, its
 * trace description and its player. parseEventScript checks each step in turn (its shape, its
 * "type", any unknown keys, "delayMs", then the type's own fields) and stops at the first fault.
 * installEventScript stores the parsed script under a mutex, and playInstalledEventScript later
 * picks it up. Playback chains main-queue tasks, each playing its step and only then scheduling
 * the next, so order holds and delays add up; remote notifications get a completion handler that
 * traces late, missing or repeated calls.
 */
#include "platform/headless/events.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/device/schema.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/json_value.h"
#include "platform/trace/trace.h"

namespace headless {

namespace {

using Type = PlatformEvent::Type;
using json = nlohmann::json;
namespace key = device::schema::events;

// The schema's default for "types" must equal badge, sound and alert together, so a change on
// either side fails the build instead of silently changing the default.
static_assert(key::types.fallback == (UIUserNotificationTypeBadge | UIUserNotificationTypeSound |
                                      UIUserNotificationTypeAlert));

// Reads one step's fields as the schema describes them; false with `why`
// (naming the field) when one is malformed.
class StepReader {
 public:
  // Keeps a reference to the step, so the reader must not outlive the JSON it reads; `why` must
  // point at a string the caller owns.
  StepReader(const json& step, std::string* why) : step_(step), why_(why) {}

  // Quotes the field name, then the fault: fail("url", "is required") writes "\"url\" is
  // required". It always returns false so readers can return its result directly.
  bool fail(const std::string& field, const std::string& what) {
    *why_ = "\"" + field + "\" " + what;
    return false;
  }

  // Text that may be left out (none then).
  bool optional(const device::schema::Text& setting, std::optional<std::string>* out) {
    auto it = step_.find(setting.name);
    // A missing key and a JSON null both count as left out, and `out` is then untouched.
    if (it == step_.end() || it->is_null()) return true;
    if (!it->is_string()) return fail(setting.name, "must be text");
    *out = it->get<std::string>();
    return true;
  }

  // Text the step must give.
  bool required(const device::schema::Text& setting, std::string* out) {
    std::optional<std::string> v;
    if (!optional(setting, &v)) return false;
    if (!v) return fail(setting.name, "is required");
    *out = std::move(*v);
    return true;
  }

  // Text, or the setting's default.
  bool text(const device::schema::Text& setting, std::string* out) {
    std::optional<std::string> v;
    if (!optional(setting, &v)) return false;
    *out = v ? std::move(*v) : std::string(setting.fallback);
    return true;
  }

  bool integer(const device::schema::Integer& setting, std::int64_t* out) {
    auto it = step_.find(setting.name);
    // Only a missing key takes the default here.
    if (it == step_.end()) {
      *out = setting.fallback;
      return true;
    }
    // An unsigned number above the int64 maximum (such as 9223372036854775808) would wrap on
    // get<int64_t>, so it is rejected before the conversion.
    if (!it->is_number_integer()) return fail(setting.name, "must be an integer");
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(setting.name, "is out of range");
    }
    std::int64_t v = it->get<std::int64_t>();
    // Both bounds are inclusive.
    if (v < setting.min || v > setting.max) {
      return fail(setting.name, "must be between " + std::to_string(setting.min) + " and " +
                                    std::to_string(setting.max));
    }
    *out = v;
    return true;
  }

  // Required hexadecimal digits.
  bool hex(const device::schema::Hex& setting, ns::Data* out) {
    std::string digits;
    // The Text is built from the name alone, so it has no default, and a missing value fails with
    // "is required".
    if (!required(device::schema::Text{setting.name}, &digits)) return false;
    // A null result from dataFromHex is what is reported as malformed digits.
    auto bytes = ns::dataFromHex(digits);
    if (!bytes) return fail(setting.name, "must be an even number of hexadecimal digits");
    *out = std::move(*bytes);
    return true;
  }

  // One of the words, or none when left out.
  bool word(const device::schema::Word& setting, std::optional<std::string_view>* out) {
    std::optional<std::string> v;
    if (!optional(device::schema::Text{setting.name}, &v)) return false;
    if (!v) return true;
    // The match is exact and case-sensitive. `out` is given the schema's own word, not `v`,
    // because the string_view must outlive this local string.
    for (std::size_t i = 0; i < setting.count; ++i) {
      if (*v == setting.words[i]) {
        *out = setting.words[i];
        return true;
      }
    }
    // Builds the list of accepted words for the message. For three words a, b, c the loop adds
    // nothing before a, ", " before b and " or " before c, giving "\"a\", \"b\" or \"c\"".
    std::string words;
    for (std::size_t i = 0; i < setting.count; ++i) {
      if (i > 0) words += i + 1 == setting.count ? " or " : ", ";
      words += std::string("\"") + setting.words[i] + "\"";
    }
    return fail(setting.name, "must be " + words);
  }

  // A JSON object read as a dictionary (tagged value forms allowed inside).
  bool dictionary(const device::schema::Any& setting, ns::Dictionary* out) {
    auto it = step_.find(setting.name);
    // A missing key leaves the caller's dictionary as it was; a null is not an object and fails.
    if (it == step_.end()) return true;
    if (!it->is_object()) return fail(setting.name, "must be an object");
    // A nil result is read as too much nesting. An object in a tagged value form converts to a
    // value that is not a dictionary.
    ns::Value v = ns::valueFromJson(*it);
    if (v.isNil()) return fail(setting.name, "is nested too deeply");
    if (!v.isDictionary()) {
      return fail(setting.name, "must be an object of values, not a tagged value");
    }
    *out = *v.dictionary();
    return true;
  }

  // Any JSON is accepted here; a missing key leaves `out` as it was.
  bool value(const device::schema::Any& setting, ns::Value* out) {
    auto it = step_.find(setting.name);
    if (it == step_.end()) return true;
    *out = ns::valueFromJson(*it);
    return true;
  }

 private:
  const json& step_;
  std::string* why_;
};

// Watches one remote notification's completion handler for the platform:
// it should be called exactly once, in time. A pending timeout keeps the
// app running while the platform waits.
struct CompletionWatch {
  // The script index of the step, reported in every trace line about this handler.
  size_t step = 0;
  // Counts how many times the handler was called, from any thread.
  std::atomic<int> calls{0};
  // Set after the watch is made, once the timeout has been queued.
  std::atomic<std::uint64_t> timeoutId{0};
};

// Goes with every copy of the handler; when the last copy goes uncalled, the
// platform stops waiting at once and says so.
struct CompletionOwner {
  std::shared_ptr<CompletionWatch> watch;
  ~CompletionOwner() {
    // The error is traced only when cancel returns true, so a handler whose timeout has already
    // fired is not reported a second time.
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
  // A relaxed load is enough because only the stored value matters, not ordering against other
  // data.
  std::chrono::milliseconds wait(gCompletionTimeoutForTests.load(std::memory_order_relaxed));
  if (wait.count() == 0) wait = kRemoteNotificationCompletionTimeout;
  // Whole seconds as a whole number, as the platform's own wait reads.
  const trace::json seconds = wait.count() % 1000 == 0
                                  ? trace::json(wait.count() / 1000)
                                  : trace::json(static_cast<double>(wait.count()) / 1000);
  // The timeout captures the watch, not the owner, so a pending timeout does not keep the handler
  // alive, and dropping the handler can still run the owner's destructor.
  watch->timeoutId = dispatch::mainQueue()->asyncAfter(wait, [watch, seconds] {
    if (watch->calls.load() == 0) {
      trace::error("remote notification completion handler not called in time",
                   {{"step", watch->step}, {"seconds", seconds}});
    }
  });
  // Every copy of the returned function shares this owner, so its destructor runs only when the
  // last copy is gone.
  auto owner = std::make_shared<CompletionOwner>();
  owner->watch = watch;
  return [owner](UIBackgroundFetchResult) {
    const auto& w = owner->watch;
    // The increment is atomic, so only the first caller cancels the timeout. Later calls are
    // traced with their count: a second call reports calls 2.
    int n = ++w->calls;
    if (n == 1) {
      dispatch::mainQueue()->cancel(w->timeoutId.load());
    } else {
      trace::error("remote notification completion handler called more than once",
                   {{"step", w->step}, {"calls", n}});
    }
  };
}

trace::json optionalText(const std::optional<std::string>& s) {
  return s ? trace::json(*s) : trace::json(nullptr);
}

// One of the words of key::state.
UIApplicationState stateNamed(std::string_view name) {
  for (auto s : {UIApplicationState::Inactive, UIApplicationState::Background}) {
    if (applicationStateName(s) == name) return s;
  }
  return UIApplicationState::Active;
}

// One step type: its name, its fields besides "type" and "delayMs", how
// they are read (in this order, the first fault reported), how the
// scriptEvent trace line shows them, and what the platform does with the
// step. A step whose `toDelegate` is set is dropped when the app has no
// delegate.
struct StepType {
  const char* name;
  Type type;
  // The keys the step may carry; parseStep rejects any other key except "type" and "delayMs".
  std::vector<std::string_view> fields;
  bool (*parse)(StepReader& r, PlatformEvent& e);
  void (*describe)(const PlatformEvent& e, trace::json& t);
  bool toDelegate;
  void (*play)(UIApplication& app, UIApplicationDelegate* delegate, const PlatformEvent& e,
               size_t index);
};

// Reader for step types that take no fields.
bool noFields(StepReader&, PlatformEvent&) {
  return true;
}
void nothingToDescribe(const PlatformEvent&, trace::json&) {}

const std::vector<StepType>& stepTypes() {
  // Built once, on first use; C++ makes this static initialization thread-safe.
  static const std::vector<StepType> table{
      {.name = "resignActive",
       .type = Type::ResignActive,
       .fields = {},
       .parse = noFields,
       .describe = nothingToDescribe,
       .toDelegate = false,
       .play =
           [](UIApplication& app, UIApplicationDelegate*, const PlatformEvent&, size_t) {
             // Only an active app resigns; otherwise nothing changes.
             if (app.applicationState() == UIApplicationState::Active) {
               // From active this is a single move to inactive.
               moveApplicationTo(app, UIApplicationState::Inactive);
             }
           }},
      {.name = "enterBackground",
       .type = Type::EnterBackground,
       .fields = {},
       .parse = noFields,
       .describe = nothingToDescribe,
       .toDelegate = false,
       .play = [](UIApplication& app, UIApplicationDelegate*, const PlatformEvent&,
                  size_t) { moveApplicationTo(app, UIApplicationState::Background); }},
      {.name = "becomeActive",
       .type = Type::BecomeActive,
       .fields = {},
       .parse = noFields,
       .describe = nothingToDescribe,
       .toDelegate = false,
       .play = [](UIApplication& app, UIApplicationDelegate*, const PlatformEvent&,
                  size_t) { moveApplicationTo(app, UIApplicationState::Active); }},
      {.name = "registerUserNotificationSettings",
       .type = Type::RegisterUserNotificationSettings,
       .fields = {key::types.name},
       .parse =
           [](StepReader& r, PlatformEvent& e) {
             // The schema's min and max have already bounded the value before it is narrowed to 32
             // bits.
             std::int64_t types = 0;
             if (!r.integer(key::types, &types)) return false;
             e.types = static_cast<std::uint32_t>(types);
             return true;
           },
       .describe = [](const PlatformEvent& e, trace::json& t) { t["types"] = e.types; },
       .toDelegate = true,
       .play =
           [](UIApplication& app, UIApplicationDelegate* d, const PlatformEvent& e, size_t) {
             d->applicationDidRegisterUserNotificationSettings(app,
                                                               UIUserNotificationSettings(e.types));
           }},
      {.name = "deviceToken",
       .type = Type::DeviceToken,
       .fields = {key::hex.name},
       .parse = [](StepReader& r, PlatformEvent& e) { return r.hex(key::hex, &e.deviceToken); },
       .describe = [](const PlatformEvent& e,
                      trace::json& t) { t["deviceToken"] = ns::hexFromData(e.deviceToken); },
       .toDelegate = true,
       .play =
           [](UIApplication& app, UIApplicationDelegate* d, const PlatformEvent& e, size_t) {
             // A token means the app is registered from now on.
             app.setRegisteredForRemoteNotifications(true);
             // The flag is set before the delegate is told, so the delegate already sees the app
             // as registered.
             d->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app, e.deviceToken);
           }},
      {.name = "registrationFailed",
       .type = Type::RegistrationFailed,
       .fields = {key::message.name, key::code.name, key::domain.name},
       .parse =
           [](StepReader& r, PlatformEvent& e) {
             // The && stops at the first fault, so faults are reported in the same order as the
             // fields.
             return r.text(key::message, &e.error.localizedDescription) &&
                    r.integer(key::code, &e.error.code) && r.text(key::domain, &e.error.domain);
           },
       .describe = [](const PlatformEvent& e,
                      trace::json& t) { t["error"] = trace::toJson(ns::Value(e.error)); },
       .toDelegate = true,
       .play =
           [](UIApplication& app, UIApplicationDelegate* d, const PlatformEvent& e, size_t) {
             d->applicationDidFailToRegisterForRemoteNotificationsWithError(app, e.error);
           }},
      {.name = "remoteNotification",
       .type = Type::RemoteNotification,
       .fields = {key::state.name, key::content.name},
       .parse =
           [](StepReader& r, PlatformEvent& e) {
             std::optional<std::string_view> state;
             if (!r.word(key::state, &state)) return false;
             // When "state" is left out, e.state stays empty and play does not move the app.
             if (state) e.state = stateNamed(*state);
             return r.dictionary(key::content, &e.content);
           },
       .describe =
           [](const PlatformEvent& e, trace::json& t) {
             t["state"] = e.state ? trace::json(std::string(applicationStateName(*e.state)))
                                  : trace::json(nullptr);
             t["content"] = trace::toJson(ns::Value(e.content));
           },
       .toDelegate = true,
       .play =
           [](UIApplication& app, UIApplicationDelegate* d, const PlatformEvent& e, size_t index) {
             // The app is moved first, so the delegate observes the state the step asked for.
             if (e.state) moveApplicationTo(app, *e.state);
             d->applicationDidReceiveRemoteNotificationFetchCompletionHandler(
                 app, e.content, makeCompletionHandler(index));
           }},
      {.name = "localNotification",
       .type = Type::LocalNotification,
       .fields = {key::alertBody.name, key::userInfo.name},
       .parse =
           [](StepReader& r, PlatformEvent& e) {
             return r.text(key::alertBody, &e.text) && r.dictionary(key::userInfo, &e.content);
           },
       .describe =
           [](const PlatformEvent& e, trace::json& t) {
             t["alertBody"] = e.text;
             t["userInfo"] = trace::toJson(ns::Value(e.content));
           },
       .toDelegate = true,
       .play =
           [](UIApplication& app, UIApplicationDelegate* d, const PlatformEvent& e, size_t) {
             d->applicationDidReceiveLocalNotification(app, UILocalNotification(e.text, e.content));
           }},
      {.name = "openURL",
       .type = Type::OpenURL,
       .fields = {key::url.name, key::sourceApplication.name, key::annotation.name},
       .parse =
           [](StepReader& r, PlatformEvent& e) {
             // "url" is required. A missing "annotation" leaves a nil value, which the description
             // traces as well.
             return r.required(key::url, &e.text) &&
                    r.optional(key::sourceApplication, &e.sourceApplication) &&
                    r.value(key::annotation, &e.annotation);
           },
       .describe =
           [](const PlatformEvent& e, trace::json& t) {
             t["url"] = e.text;
             t["sourceApplication"] = optionalText(e.sourceApplication);
             t["annotation"] = trace::toJson(e.annotation);
           },
       .toDelegate = true,
       .play =
           [](UIApplication& app, UIApplicationDelegate* d, const PlatformEvent& e, size_t index) {
             // The delegate's boolean answer is traced against the step index.
             bool answer = d->applicationOpenURLSourceApplicationAnnotation(
                 app, e.text, e.sourceApplication, e.annotation);
             trace::platform("delegateAnswered", {{"step", index}, {"answer", answer}});
           }},
      {.name = "continueUserActivity",
       .type = Type::ContinueUserActivity,
       .fields = {key::activityType.name, key::webpageURL.name, key::userInfo.name},
       .parse =
           [](StepReader& r, PlatformEvent& e) {
             return r.required(key::activityType, &e.text) &&
                    r.optional(key::webpageURL, &e.webpageURL) &&
                    r.dictionary(key::userInfo, &e.content);
           },
       .describe =
           [](const PlatformEvent& e, trace::json& t) {
             t["activityType"] = e.text;
             t["webpageURL"] = optionalText(e.webpageURL);
             t["userInfo"] = trace::toJson(ns::Value(e.content));
           },
       .toDelegate = true,
       .play =
           [](UIApplication& app, UIApplicationDelegate* d, const PlatformEvent& e, size_t index) {
             // The platform's restoration handler; the app may call it with
             // the objects to restore. Calls are traced.
             auto restorationHandler = [index](ns::Array objects) {
               // The index is captured by value, so the app may call the handler after this step
               // has finished playing.
               trace::platform("restorationHandlerCalled",
                               {{"step", index}, {"objects", trace::toJson(ns::Value(objects))}});
             };
             bool answer = d->applicationContinueUserActivityRestorationHandler(
                 app, NSUserActivity(e.text, e.webpageURL, e.content), restorationHandler);
             trace::platform("delegateAnswered", {{"step", index}, {"answer", answer}});
           }},
  };
  return table;
}

const StepType& stepType(Type t) {
  // This is a linear search over the step table.
  for (const auto& info : stepTypes()) {
    if (info.type == t) return info;
  }
  return stepTypes().front();  // every Type has its entry
}

bool parseStep(const json& step, PlatformEvent* out, std::string* why) {
  // The checks run in this order: the step is an object, "type" is text, the type is known, no key
  // is unknown, then "delayMs", then the type's own fields.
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
  const StepType* info = nullptr;
  // There is no break, so if two entries shared a name, the last one would win.
  for (const auto& t : stepTypes()) {
    if (typeText == t.name) info = &t;
  }
  if (!info) {
    *why = "\"type\" \"" + typeText + "\" is not a platform event";
    return false;
  }
  // Unknown keys are rejected before any value is read, and the first one is found in the object's
  // key order.
  for (const auto& [field, v] : step.items()) {
    if (field != "type" && field != key::delayMs.name &&
        std::find(info->fields.begin(), info->fields.end(), field) == info->fields.end()) {
      *why = "\"" + field + "\" is not a field of " + typeText;
      return false;
    }
  }

  StepReader r(step, why);
  PlatformEvent e;
  e.type = info->type;
  std::int64_t delay = 0;
  // "delayMs" is read like any integer field, so a missing value takes the schema default and the
  // value must fall within its bounds.
  if (!r.integer(key::delayMs, &delay)) return false;
  e.delay = std::chrono::milliseconds(delay);
  if (!info->parse(r, e)) return false;
  *out = std::move(e);
  return true;
}

trace::json describe(const StepType& type, const PlatformEvent& e, size_t index) {
  trace::json t{{"step", index}, {"type", type.name}};
  // "delayMs" appears in the trace only when it is positive; the type's own fields follow it.
  if (e.delay.count() > 0) t["delayMs"] = e.delay.count();
  type.describe(e, t);
  return t;
}

void play(UIApplication& app, const PlatformEvent& e, size_t index) {
  const StepType& type = stepType(e.type);
  // The step is traced before the delegate check, so a dropped step still shows up in the trace.
  trace::platform("scriptEvent", describe(type, e, index));
  auto delegate = app.delegate();
  // The delegate pointer passed to play stays valid for the whole call because `delegate` holds it
  // here.
  if (type.toDelegate && !delegate) return;
  type.play(app, delegate.get(), e, index);
}

// The script loadEnvironment installed, for the host to play after launch.
struct Installed {
  // Guards `script`, which installEventScript writes and playInstalledEventScript reads.
  std::mutex mu;
  // The whole vector is replaced, never edited, so a script already playing keeps its own copy
  // after a later install.
  std::shared_ptr<const std::vector<PlatformEvent>> script;
};
Installed& installed() {
  static Installed* i = new Installed;  // lives for the process
  return *i;
}

void scheduleFrom(UIApplication& app, std::shared_ptr<const std::vector<PlatformEvent>> script,
                  size_t index) {
  // An index past the end ends the chain; an empty script schedules nothing at all.
  if (index >= script->size()) return;
  // `app` is captured by reference, so it must outlive the whole script. The shared pointer keeps
  // the steps alive between tasks.
  auto task = [&app, script, index] {
    play(app, (*script)[index], index);
    scheduleFrom(app, script, index + 1);
  };
  // Each delay counts from when the previous step played. Delays of 100, 0 and 200 play step 0
  // after about 100 ms, step 1 right after it, and step 2 about 200 ms after that.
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
  // The output is cleared first, so on any failure the caller is left with no steps.
  script->clear();
  // A profile that is not an object, or whose "events" is missing or null, means no events and
  // success.
  if (!profile.is_object()) return true;
  auto it = profile.find("events");
  if (it == profile.end() || it->is_null()) return true;
  if (!it->is_array()) {
    *error = "\"events\" must be an array";
    return false;
  }
  // Steps are collected in a local vector and moved out only after every step has parsed.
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
  // The shared vector is built before locking, so the lock covers only the pointer swap.
  auto shared = std::make_shared<const std::vector<PlatformEvent>>(std::move(script));
  std::lock_guard l(installed().mu);
  installed().script = std::move(shared);
}

void playInstalledEventScript(UIApplication& app) {
  std::shared_ptr<const std::vector<PlatformEvent>> script;
  {
    std::lock_guard l(installed().mu);
    // The pointer is copied under the lock and scheduled outside it, so playback never holds the
    // mutex.
    script = installed().script;
  }
  // If nothing was installed, nothing plays.
  if (script) scheduleFrom(app, std::move(script), 0);
}

void playEventScript(UIApplication& app, std::vector<PlatformEvent> script) {
  scheduleFrom(app, std::make_shared<const std::vector<PlatformEvent>>(std::move(script)), 0);
}

void moveApplicationTo(UIApplication& app, UIApplicationState target) {
  using S = UIApplicationState;
  auto stateField = [](S s) {
    return trace::json{{"state", std::string(applicationStateName(s))}};
  };
  // Each pass moves the app one state toward the target. From background to active it goes through
  // inactive (traced as enterForeground), then becomes active. From active to background it passes
  // through inactive first.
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
      // Only becoming active is reported to the delegate; the other moves are only traced.
      if (auto delegate = app.delegate()) delegate->applicationDidBecomeActive(app);
    }
  }
}

void setRemoteNotificationCompletionTimeoutForTests(std::chrono::milliseconds wait) {
  // Zero or a negative value is stored as 0, which makeCompletionHandler reads as
  // kRemoteNotificationCompletionTimeout.
  gCompletionTimeoutForTests.store(wait.count() > 0 ? wait.count() : 0, std::memory_order_relaxed);
}

}  // namespace headless
