// Analytics client stand-in.
//
// Every operation is class-level, may be called from any thread, returns
// without waiting on the network and never fails. Operations are applied one
// at a time, serially, in the order in which they reach the client (a lock
// taken in the caller's thread), and each hit the client would send is
// written to the trace there and then, as a "client" event of client
// "analytics" (docs/trace/analytics.md).
//
// Context data (trackAction, trackState, trackLocation, timed actions): an
// absent dictionary counts as empty. A key that begins with "&&" and has at
// least one more character is no context data but a variable of the hit
// itself, named by the rest of the key ("&&products" -> "products",
// "&&events" -> "events", "&&&x" -> "&x"); every other key, "&&" alone
// included, travels as context data under its own name.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/corelocation/location.h"
#include "platform/foundation/value.h"

namespace analytics {

class Analytics {
 public:
  Analytics() = delete;

  // Decides, when a timed action ends, whether its end is sent. Called in
  // trackTimedActionEnd's thread, while no other operation runs, with the
  // durations the client measured (seconds) and the action's context data,
  // which it may change; the end is sent, with the data as the callback left
  // it, when it returns true. The action is forgotten either way. It may
  // call pushIdentifier(); other operations wait until it returns.
  using EndDecision =
      std::function<bool(double inAppSeconds, double totalSeconds, ns::Dictionary& data)>;

  // Starts lifecycle collection (launches, sessions). Traced on each call.
  static void collectLifecycleData();

  // Sends an action or a state hit. An absent name is sent as absent.
  static void trackAction(const std::optional<std::string>& action,
                          const std::optional<ns::Dictionary>& contextData);
  static void trackState(const std::optional<std::string>& state,
                         const std::optional<ns::Dictionary>& contextData);

  // Sends a location hit: the coordinate, and the horizontal accuracy only
  // when it is above 0 (0, a negative "not valid" or NaN is not read).
  static void trackLocation(const CLLocation& location,
                            const std::optional<ns::Dictionary>& contextData);

  // Timed actions, keyed by name; an empty or absent name is ignored.
  // Start records the time of the call and a copy of the context data. A
  // start for a name that is already running restarts it: the earlier start
  // time and data are dropped and nothing is sent for them.
  static void trackTimedActionStart(const std::optional<std::string>& action,
                                    const std::optional<ns::Dictionary>& contextData);
  // End, for a running name, measures the time from its start to this call
  // and forgets the action. Without an end decision the end is always sent,
  // with the start's context data; with one, as the decision says. Nothing
  // is sent for a name that was never started or has already ended. The
  // stand-in has no background time, so in-app time equals total time.
  static void trackTimedActionEnd(const std::optional<std::string>& action,
                                  EndDecision endDecision = nullptr);

  // Sets the push identifier to the bytes, or clears it. Only exactly 32
  // bytes are kept; any other length, none included, leaves no identifier.
  // Writes are applied one at a time in the order the calls reach the
  // client, from whichever thread: the last write wins.
  static void setPushIdentifier(const std::optional<ns::Data>& bytes);

  // Reports that the user opened the app from a push notification.
  static void trackPushMessageClickThrough(const ns::Dictionary& userInfo);

  // --- Inspection and tests ---

  // The push identifier as the writes so far have left it.
  static std::optional<ns::Data> pushIdentifier();

  // Forgets every timed action, the push identifier and the lifecycle
  // state, as at process start.
  static void reset();
};

}  // namespace analytics
