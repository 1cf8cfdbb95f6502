#include "platform/analytics_client/analytics.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/foundation/json_value.h"
#include "platform/trace/trace.h"

namespace analytics {

namespace {

constexpr const char* kClient = "analytics";
constexpr std::size_t kPushIdentifierLength = 32;

using Clock = std::chrono::steady_clock;

struct TimedAction {
  Clock::time_point start;
  ns::Dictionary contextData;
};

// Everything the client keeps. Operations are applied one at a time, in the
// order in which they reach the client, each under the client's lock in the
// caller's thread (apply()), so every hit is written to the trace at the
// point in the app's run where it was made.
struct State {
  std::optional<ns::Data> pushIdentifier;
  std::map<std::string, TimedAction, std::less<>> timedActions;
  long lifecycleCalls = 0;
};

struct Client {
  // Recursive: an end decision runs while trackTimedActionEnd holds it, and
  // may ask for the push identifier.
  std::recursive_mutex mu;
  State state;
};

// Lives for the whole process, so calls made while statics are torn down at
// exit still find it.
Client& client() {
  static Client* c = new Client;
  return *c;
}

// Applies one operation to the state, in the caller's thread, while no
// other operation runs, and gives back what it returns.
template <typename Operation>
auto apply(Operation operation) {
  std::lock_guard l(client().mu);
  return operation(client().state);
}

trace::json hex(const std::optional<ns::Data>& bytes) {
  if (!bytes) return nullptr;
  return ns::hexFromData(*bytes);
}

trace::json name(const std::optional<std::string>& n) {
  if (!n) return nullptr;
  return *n;
}

// Absent context data counts as empty.
const ns::Dictionary& orEmpty(const std::optional<ns::Dictionary>& data) {
  static const ns::Dictionary* none = new ns::Dictionary;
  return data ? *data : *none;
}

// Splits context data into the hit's own variables ("&&name" keys) and the
// context data proper, and writes both into the event's args.
void addContextData(trace::json& args, const ns::Dictionary& data) {
  trace::json variables = trace::json::object();
  trace::json context = trace::json::object();
  for (const auto& [key, value] : data) {
    if (key.size() > 2 && key.starts_with("&&")) {
      variables[key.substr(2)] = trace::toJson(value);
    } else {
      context[key] = trace::toJson(value);
    }
  }
  args["variables"] = std::move(variables);
  args["contextData"] = std::move(context);
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

bool ignoredName(const std::optional<std::string>& action) {
  return !action || action->empty();
}

}  // namespace

void Analytics::collectLifecycleData() {
  apply([](State& s) {
    ++s.lifecycleCalls;
    trace::client(kClient, "collectLifecycleData", {{"first", s.lifecycleCalls == 1}});
  });
}

void Analytics::trackAction(const std::optional<std::string>& action,
                            const std::optional<ns::Dictionary>& contextData) {
  apply([&](State&) {
    trace::json args{{"name", name(action)}};
    addContextData(args, orEmpty(contextData));
    trace::client(kClient, "trackAction", std::move(args));
  });
}

void Analytics::trackState(const std::optional<std::string>& state,
                           const std::optional<ns::Dictionary>& contextData) {
  apply([&](State&) {
    trace::json args{{"name", name(state)}};
    addContextData(args, orEmpty(contextData));
    trace::client(kClient, "trackState", std::move(args));
  });
}

void Analytics::trackLocation(const CLLocation& location,
                              const std::optional<ns::Dictionary>& contextData) {
  CLLocationCoordinate2D coordinate = location.coordinate();
  std::optional<double> accuracy;
  if (double a = location.horizontalAccuracy(); a > 0) accuracy = a;
  apply([&](State&) {
    trace::json args{{"latitude", coordinate.latitude}, {"longitude", coordinate.longitude}};
    if (accuracy) args["horizontalAccuracy"] = *accuracy;
    addContextData(args, orEmpty(contextData));
    trace::client(kClient, "trackLocation", std::move(args));
  });
}

void Analytics::trackTimedActionStart(const std::optional<std::string>& action,
                                      const std::optional<ns::Dictionary>& contextData) {
  if (ignoredName(action)) return;
  Clock::time_point now = Clock::now();
  apply([&](State& s) {
    auto [it, inserted] =
        s.timedActions.insert_or_assign(*action, TimedAction{now, orEmpty(contextData)});
    trace::json args{{"name", *action}, {"restarted", !inserted}};
    addContextData(args, it->second.contextData);
    trace::client(kClient, "trackTimedActionStart", std::move(args));
  });
}

void Analytics::trackTimedActionEnd(const std::optional<std::string>& action,
                                    EndDecision endDecision) {
  if (ignoredName(action)) return;
  Clock::time_point now = Clock::now();
  apply([&](State& s) {
    auto it = s.timedActions.find(*action);
    if (it == s.timedActions.end()) return;  // never started, or already ended
    TimedAction started = std::move(it->second);
    s.timedActions.erase(it);
    // A start and its end may be called from different threads; a start
    // whose clock reading came after the end's counts as no time at all.
    double total = now > started.start ? seconds(now - started.start) : 0.0;
    double inApp = total;
    if (endDecision && !endDecision(inApp, total, started.contextData)) return;
    trace::json args{{"name", *action}, {"inAppSeconds", inApp}, {"totalSeconds", total}};
    addContextData(args, started.contextData);
    trace::client(kClient, "trackTimedActionEnd", std::move(args));
  });
}

void Analytics::setPushIdentifier(const std::optional<ns::Data>& bytes) {
  apply([&](State& s) {
    if (bytes && bytes->size() == kPushIdentifierLength) {
      s.pushIdentifier = bytes;
    } else {
      s.pushIdentifier.reset();
    }
    trace::client(kClient, "setPushIdentifier",
                  {{"received", hex(bytes)}, {"identifier", hex(s.pushIdentifier)}});
  });
}

void Analytics::trackPushMessageClickThrough(const ns::Dictionary& userInfo) {
  apply([&](State&) {
    trace::client(kClient, "trackPushMessageClickThrough",
                  {{"userInfo", trace::toJson(ns::Value(userInfo))}});
  });
}

std::optional<ns::Data> Analytics::pushIdentifier() {
  return apply([](State& s) { return s.pushIdentifier; });
}

void Analytics::reset() {
  apply([](State& s) { s = State{}; });
}

}  // namespace analytics
