/*
 * Checks the static Analytics client by calling its tracking and push-identifier methods and
 * reading back the JSON events each call writes into a trace capture. The fixture resets the
 * client's shared state before and after every test, so pending timed actions and the stored push
 * identifier do not carry from one test into the next. The tests cover how "&&" keys are split
 * from context data, how absent names and data are sent, when location accuracy is sent, how
 * timed-action starts pair with ends, and the 32-byte rule for the push identifier. They also
 * check that writes from two threads are applied in the order each thread made them. Events are
 * compared in the order the calls were made.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "platform/analytics_client/analytics.h"
#include "platform/corelocation/location.h"
#include "platform/trace/trace.h"

using analytics::Analytics;
using ns::Value;
using trace::json;

namespace {

// Analytics is used only through static calls and keeps pending timed actions and the push
// identifier between them, so reset() runs on both sides of each test.
class AnalyticsClient : public testing::Test {
 protected:
  void SetUp() override { Analytics::reset(); }
  void TearDown() override { Analytics::reset(); }

  // The analytics events written so far: each call writes its own before
  // it returns.
  std::vector<json> hits() { return capture_.of("client", "analytics"); }
  // Keeps only the events whose "op" matches, in the order they were written, so tests can index
  // them by call order.
  std::vector<json> hits(std::string_view op) {
    std::vector<json> out;
    for (auto& e : hits())
      if (e["op"] == op) out.push_back(e);
    return out;
  }

  // One capture per test; both hits() overloads read from it.
  trace::Capture capture_;
};

// Fills n bytes counting up from first, with the uint8_t cast wrapping past 0xff; e.g. bytes(3) is
// a0 a1 a2, and bytes(32, 1) starts 01 02 03, which the hex check in
// PushIdentifierKeepsExactly32Bytes relies on.
ns::Data bytes(std::size_t n, std::uint8_t first = 0xa0) {
  ns::Data d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(first + i);
  return d;
}

}  // namespace

// A key moves into "variables" only when it starts with "&&" and has more after it, with one "&&"
// cut off, so "&&&x" becomes "&x". A bare "&&" and a key with "&&" further in stay as context
// data. The same dictionary is sent through trackAction and trackState, and both must split it
// alike.
TEST_F(AnalyticsClient, DoubleAmpersandKeysBecomeVariablesOfTheHit) {
  struct Case {
    const char* key;
    Value value;
    const char* variable;  // nullptr: stays context data under its own key
  };
  const Case cases[] = {
      {"&&products", Value("Garden;1001;1;4.99"), "products"},
      {"&&events", Value("trackRR"), "events"},
      {"&&", Value("alone"), nullptr},
      {"&&&x", Value::integer(3), "&x"},
      {"a&&b", Value::real(42.5), nullptr},
      {"cartId", Value("c1"), nullptr},
  };
  ns::Dictionary data;
  // All six cases go into one dictionary, so the size checks at the end prove that no key is both
  // copied and moved.
  for (const auto& c : cases) data[c.key] = c.value;
  Analytics::trackAction("richRelevance", data);
  Analytics::trackState("prodView", data);

  auto events = hits();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["op"], "trackAction");
  EXPECT_EQ(events[1]["op"], "trackState");
  EXPECT_EQ(events[0]["args"]["name"], "richRelevance");
  EXPECT_EQ(events[1]["args"]["name"], "prodView");
  for (const auto& e : events) {
    const json& args = e["args"];
    std::size_t variables = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.key);
      if (c.variable) {
        ++variables;
        EXPECT_EQ(args["variables"][c.variable], trace::toJson(c.value));
        // A promoted key must leave context data, not be copied into both places.
        EXPECT_FALSE(args["contextData"].contains(c.key));
      } else {
        EXPECT_EQ(args["contextData"][c.key], trace::toJson(c.value));
      }
    }
    // Three of the six cases are promoted, so each part must hold exactly three keys.
    EXPECT_EQ(args["variables"].size(), variables);
    EXPECT_EQ(args["contextData"].size(), std::size(cases) - variables);
    // Numbers stay numbers.
    EXPECT_TRUE(args["contextData"]["a&&b"].is_number_float());
    EXPECT_TRUE(args["variables"]["&x"].is_number_integer());
  }
}

// An absent name is sent as JSON null, while an empty name stays "". Absent context data becomes
// an empty object, and "variables" is empty as well because there are no "&&" keys to promote.
TEST_F(AnalyticsClient, AbsentNameAndAbsentContextDataAreSentEmpty) {
  Analytics::trackAction(std::nullopt, std::nullopt);
  Analytics::trackState("", std::nullopt);
  auto events = hits();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(
      events[0]["args"],
      (json{{"name", nullptr}, {"variables", json::object()}, {"contextData", json::object()}}));
  EXPECT_EQ(events[1]["args"]["name"], "");
  EXPECT_EQ(events[1]["args"]["contextData"], json::object());
}

// Accuracy is sent only when it is greater than zero. 0 and -1 fail that test, and NaN fails every
// comparison, so it is dropped too.
TEST_F(AnalyticsClient, LocationSendsAccuracyOnlyWhenAboveZero) {
  struct Case {
    double accuracy;
    bool sent;
  };
  const Case cases[] = {{0, false},
                        {-1, false},
                        {std::numeric_limits<double>::quiet_NaN(), false},
                        {0.5, true},
                        {65, true}};
  // The float literals are widened to double, so the expected values carry the float's rounding.
  // The dump check at the end looks for that rounded text.
  const double latitude = static_cast<double>(38.9072f);
  const double longitude = static_cast<double>(-77.0369f);
  for (const auto& c : cases) {
    // The arguments are the coordinate, altitude 0, the case's horizontal accuracy, vertical
    // accuracy -1 and the current time. The order is confirmed by the description checked in
    // LocationFromCoordinatesAlone.
    CLLocation where({latitude, longitude}, 0, c.accuracy, -1, std::chrono::system_clock::now());
    Analytics::trackLocation(where, ns::Dictionary{{"&&events", Value("loc")}});
  }
  auto events = hits("trackLocation");
  ASSERT_EQ(events.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].accuracy);
    const json& args = events[i]["args"];
    EXPECT_EQ(args["latitude"].get<double>(), latitude);  // widened float, every digit kept
    EXPECT_EQ(args["longitude"].get<double>(), longitude);
    EXPECT_EQ(args.contains("horizontalAccuracy"), cases[i].sent);
    if (cases[i].sent) {
      EXPECT_EQ(args["horizontalAccuracy"].get<double>(), cases[i].accuracy);
    }
    EXPECT_EQ(args["variables"]["events"], "loc");
  }
  // The full precision survives the text form of the trace line.
  EXPECT_NE(events[0].dump().find("38.90719985961914"), std::string::npos);
}

// The two-argument constructor leaves accuracy and altitude at zero and stamps the current time.
// Zero accuracy then means no "horizontalAccuracy" field is sent.
TEST_F(AnalyticsClient, LocationFromCoordinatesAlone) {
  CLLocation where(38.9072, -77.0369);
  EXPECT_EQ(where.coordinate(), (CLLocationCoordinate2D{38.9072, -77.0369}));
  EXPECT_EQ(where.horizontalAccuracy(), 0);
  EXPECT_EQ(where.altitude(), 0);
  EXPECT_LE(where.timestamp(), std::chrono::system_clock::now());
  Analytics::trackLocation(where, std::nullopt);
  auto events = hits("trackLocation");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0]["args"].contains("horizontalAccuracy"));

  // Altitude 12.5, horizontal accuracy 5 and vertical accuracy 3. The description prints each
  // coordinate signed with eight decimals, the accuracies and altitude in metres with two
  // decimals, then the time in UTC.
  CLLocation fixed({38.9072, -77.0369}, 12.5, 5, 3,
                   std::chrono::system_clock::time_point(std::chrono::seconds(1709305200)));
  EXPECT_EQ(fixed.description(),
            "<+38.90720000,-77.03690000> +/- 5.00m (altitude 12.50m +/- 3.00m) @ 2024-03-01 "
            "15:00:00 +0000");
  // Huge coordinates and a default time point still give a description, and the default time point
  // prints as the clock's epoch.
  CLLocation far({1e300, -1e300}, 0, 0, -1, {});
  EXPECT_NE(far.description().find(" @ 1970-01-01 00:00:00 +0000"), std::string::npos);
  // A location wrapped in a Value describes itself with the same leading coordinate text;
  // rfind(..., 0) tests for a prefix.
  EXPECT_EQ(Value(std::make_shared<const CLLocation>(38.9072, -77.0369))
                .description()
                .rfind("<+38.90720000,-77.03690000>", 0),
            0u);
}

// An end is sent only for a name that was started and not yet ended, and the first end uses up the
// start. The end carries the start's data, split the same way as other events. Its totalSeconds
// must cover at least the 20 ms sleep, and in this test it equals inAppSeconds.
TEST_F(AnalyticsClient, TimedActionEndIsSentOnceForAStartedName) {
  Analytics::trackTimedActionEnd("never");  // never started: nothing
  Analytics::trackTimedActionStart(
      "checkout", ns::Dictionary{{"step", Value::integer(1)}, {"&&events", Value("e1")}});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Analytics::trackTimedActionEnd("checkout");
  Analytics::trackTimedActionEnd("checkout");  // already ended: nothing

  auto starts = hits("trackTimedActionStart");
  auto ends = hits("trackTimedActionEnd");
  ASSERT_EQ(starts.size(), 1u);
  // "restarted" is false because no start for "checkout" was pending.
  EXPECT_EQ(starts[0]["args"]["restarted"], false);
  ASSERT_EQ(ends.size(), 1u);
  const json& args = ends[0]["args"];
  EXPECT_EQ(args["name"], "checkout");
  EXPECT_EQ(args["contextData"], (json{{"step", 1}}));
  EXPECT_EQ(args["variables"], (json{{"events", "e1"}}));
  EXPECT_GE(args["totalSeconds"].get<double>(), 0.02);
  EXPECT_LT(args["totalSeconds"].get<double>(), 60);
  EXPECT_EQ(args["inAppSeconds"], args["totalSeconds"]);
}

// A second start for a name that is still pending replaces the first. It is traced again with
// "restarted" true, and the end carries only the second start's data.
TEST_F(AnalyticsClient, TimedActionRestartKeepsOnlyTheLatestStart) {
  Analytics::trackTimedActionStart("search", ns::Dictionary{{"a", Value("first")}});
  Analytics::trackTimedActionStart("search", ns::Dictionary{{"b", Value("second")}});
  Analytics::trackTimedActionEnd("search");
  auto starts = hits("trackTimedActionStart");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1]["args"]["restarted"], true);
  auto ends = hits("trackTimedActionEnd");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["args"]["contextData"], (json{{"b", "second"}}));
}

// Empty and absent names write no event at all, neither for starts nor for ends.
TEST_F(AnalyticsClient, TimedActionWithEmptyOrAbsentNameIsIgnored) {
  Analytics::trackTimedActionStart("", std::nullopt);
  Analytics::trackTimedActionStart(std::nullopt, std::nullopt);
  Analytics::trackTimedActionEnd("");
  Analytics::trackTimedActionEnd(std::nullopt);
  EXPECT_TRUE(hits().empty());
}

// The end callback receives in-app and total seconds and the start's data, which it may change.
// Returning true sends the end with what it added; returning false sends nothing but still removes
// the pending start, so a later plain end finds nothing.
TEST_F(AnalyticsClient, EndDecisionChoosesWhetherAndWhatIsSent) {
  Analytics::setPushIdentifier(bytes(32));
  Analytics::trackTimedActionStart("kept", ns::Dictionary{{"a", Value("1")}});
  Analytics::trackTimedActionStart("dropped", std::nullopt);
  std::optional<ns::Data> seenInside;
  Analytics::trackTimedActionEnd("kept", [&](double inApp, double total, ns::Dictionary& data) {
    EXPECT_LE(inApp, total);
    data["added"] = Value::integer(7);
    seenInside = Analytics::pushIdentifier();  // on the client's own queue: no wait
    return true;
  });
  Analytics::trackTimedActionEnd("dropped", [](double, double, ns::Dictionary&) { return false; });
  Analytics::trackTimedActionEnd("dropped");  // the declined end still ended it

  auto ends = hits("trackTimedActionEnd");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["args"]["name"], "kept");
  EXPECT_EQ(ends[0]["args"]["contextData"], (json{{"a", "1"}, {"added", 7}}));
  // The read made inside the callback saw the identifier set at the top of the test.
  EXPECT_EQ(seenInside, bytes(32));
}

// The identifier is kept only when it is exactly 32 bytes; empty data, 31 or 33 bytes, or nullopt
// leave none. Each case first stores a valid identifier, so the clearing can be seen. Every write
// is traced with "received", the argument as hex or null, and "identifier", what was kept as hex
// or null.
TEST_F(AnalyticsClient, PushIdentifierKeepsExactly32Bytes) {
  struct Case {
    std::optional<ns::Data> write;
    bool kept;
  };
  const Case cases[] = {{bytes(32, 1), true},
                        {ns::Data{}, false},
                        {bytes(31), false},
                        {bytes(33), false},
                        {std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write ? static_cast<int>(c.write->size()) : -1);
    Analytics::setPushIdentifier(bytes(32, 0x10));  // something to replace
    Analytics::setPushIdentifier(c.write);
    // Read right after the write.
    EXPECT_EQ(Analytics::pushIdentifier(), c.kept ? c.write : std::nullopt);
  }
  // Two writes per case, so the case writes sit at odd indexes: 1 is the 32-byte case, 3 empty, 5
  // the 31 bytes and 9 nullopt.
  auto writes = hits("setPushIdentifier");
  ASSERT_EQ(writes.size(), 2 * std::size(cases));
  EXPECT_EQ(writes[1]["args"]["received"], writes[1]["args"]["identifier"]);
  // bytes(32, 1) starts 01 02 03, so the hex begins "010203".
  EXPECT_EQ(writes[1]["args"]["identifier"].get<std::string>().substr(0, 6), "010203");
  EXPECT_EQ(writes[3]["args"], (json{{"received", ""}, {"identifier", nullptr}}));
  EXPECT_EQ(writes[5]["args"]["identifier"], nullptr);
  // 31 bytes give 62 hex digits, which are traced even though they are not kept.
  EXPECT_EQ(writes[5]["args"]["received"].get<std::string>().size(), 62u);
  EXPECT_EQ(writes[9]["args"], (json{{"received", nullptr}, {"identifier", nullptr}}));
}

// Two threads make 200 writes each, for 400 traced writes. Each thread's sequence numbers must
// never go backwards in the trace, and the final identifier must match the last traced write.
TEST_F(AnalyticsClient, PushIdentifierWritesFromTwoThreadsApplyInArrivalOrder) {
  constexpr int kWrites = 200;
  auto writer = [](std::uint8_t thread) {
    for (int i = 0; i < kWrites; ++i) {
      ns::Data d = bytes(32);
      // The first byte tags the writer and the second byte holds the sequence number; i stays
      // below 200, so it fits in one byte.
      d[0] = thread;
      d[1] = static_cast<std::uint8_t>(i);
      // Every tenth write clears, so clearing races with setting too.
      Analytics::setPushIdentifier(i % 10 == 9 ? std::optional<ns::Data>() : d);
    }
  };
  std::thread a(writer, 0xaa), b(writer, 0xbb);
  a.join();
  b.join();

  auto writes = hits("setPushIdentifier");
  ASSERT_EQ(writes.size(), 2u * kWrites);
  // Each thread's writes were applied in the order it made them.
  int next[2] = {0, 0};
  for (const auto& w : writes) {
    const json& received = w["args"]["received"];
    // Clears carry no tag to read, so they are skipped.
    if (received.is_null()) continue;
    std::string hex = received.get<std::string>();
    // Hex digits 0 and 1 are the thread byte, and digits 2 and 3 are the sequence byte.
    int thread = hex.substr(0, 2) == "aa" ? 0 : 1;
    int seq = std::stoi(hex.substr(2, 2), nullptr, 16);
    EXPECT_GE(seq, next[thread]);
    next[thread] = seq + 1;
  }
  // The identifier is what the last applied write left.
  json now = nullptr;
  // Puts the current identifier into the same hex form the trace uses, taken from the "data" field
  // of the Value's JSON.
  if (auto id = Analytics::pushIdentifier()) now = trace::toJson(Value(*id))["data"];
  EXPECT_EQ(now, writes.back()["args"]["identifier"]);

  // A write made after both threads have finished wins.
  Analytics::setPushIdentifier(bytes(32, 0x42));
  EXPECT_EQ(Analytics::pushIdentifier(), bytes(32, 0x42));
}

// Only the first collectLifecycleData call is traced with "first" true. The click-through records
// its userInfo as JSON, nested dictionaries included.
TEST_F(AnalyticsClient, LifecycleAndClickThroughAreTraced) {
  Analytics::collectLifecycleData();
  Analytics::collectLifecycleData();
  Analytics::trackPushMessageClickThrough(
      ns::Dictionary{{"aps", Value(ns::Dictionary{{"alert", Value("Sale")}})}});
  auto events = hits();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["args"]["first"], true);
  EXPECT_EQ(events[1]["args"]["first"], false);
  EXPECT_EQ(events[2]["op"], "trackPushMessageClickThrough");
  EXPECT_EQ(events[2]["args"]["userInfo"], (json{{"aps", {{"alert", "Sale"}}}}));
}
