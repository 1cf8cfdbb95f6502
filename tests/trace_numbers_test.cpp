// Numbers JSON has no form for (NaN and the infinities), sent by JavaScript
// through the modules to the clients: every line of the trace stays JSON,
// and each such number keeps what it was, apart from text and from null.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/json_value.h"
#include "platform/trace/trace.h"
#include "tests/app_runner.h"

using testing_app::AppBundle;
using testing_app::runApp;
using json = nlohmann::json;

namespace {

// The tagged form every check below compares against: an object whose one key, "number", holds
// "NaN", "Infinity" or "-Infinity", so a tagged number never equals the string "NaN" or null.
const json kNaN = {{"number", "NaN"}};
const json kInf = {{"number", "Infinity"}};
const json kNegInf = {{"number", "-Infinity"}};

}  // namespace

// NaN and the infinities go out as plain arguments, dictionary values, list items and a nested
// value, through three modules; the string 'NaN' and the finite 1e308 show that text stays text
// and a large finite number stays a plain number.
TEST(TraceNumbers, NonFiniteNumbersFromJavaScriptAreWrittenTheSameWayByEveryClient) {
  AppBundle app("numbers");
  app.info({{"CFBundleIdentifier", ns::Value("com.example.numbers")},
            {"FORTER_SITE_ID", ns::Value("site")}});
  app.bundle(R"(
    AppRegistry.registerApplication('zelvan_mobile', function () {
      var M = NativeModules;
      M.AdobeMobileInterface.trackLocation(NaN, Infinity,
          {nan: NaN, inf: Infinity, ninf: -Infinity, list: [NaN, 1.5], text: 'NaN', big: 1e308});
      M.AdobeMobileInterface.trackPurchase('o-1', 'u', '', '', 's', 'z', 'c',
          NaN, Infinity, -Infinity, 2.5, [], 'pickup', '');
      M.ForterInterface.trackLocation(-Infinity, NaN);
      M.ForterInterface.trackAction('tap', {nan: NaN, deep: {inf: Infinity}});
      M.BazaarVoiceInterface.submitReview('p', 'u', 'e@example.com', 5, NaN, 't', 'x', 'n',
          function () {});
    });)");
  auto run = runApp(app, json::object());  // every line is parsed as strict JSON
  ASSERT_EQ(run.status, 0) << run.stderrText;

  auto location = run.first("analytics", "trackLocation");
  ASSERT_TRUE(location.is_object());
  EXPECT_EQ(location["args"]["latitude"], kNaN);
  EXPECT_EQ(location["args"]["longitude"], kInf);
  // The whole dictionary is compared, so an extra or missing key fails too; nlohmann's objects
  // keep keys sorted, so the order written here need not match the order sent.
  EXPECT_EQ(location["args"]["contextData"], json({{"big", 1e308},
                                                   {"inf", kInf},
                                                   {"list", {kNaN, 1.5}},
                                                   {"nan", kNaN},
                                                   {"ninf", kNegInf},
                                                   {"text", "NaN"}}));

  // trackPurchase is found among analytics trackAction lines by the name "purchase"; if several
  // match, the last one is kept.
  json purchase;
  for (const auto& e : run.client("analytics", "trackAction")) {
    if (e["args"]["name"] == "purchase") purchase = e["args"]["contextData"];
  }
  ASSERT_TRUE(purchase.is_object()) << "no purchase hit";
  EXPECT_EQ(purchase["subtotal"], kNaN);
  EXPECT_EQ(purchase["salesTax"], kInf);
  EXPECT_EQ(purchase["savings"], kNegInf);
  EXPECT_EQ(purchase["total"], 2.5);

  auto sent = run.first("fraud", "sendLocation");
  ASSERT_TRUE(sent.is_object());
  // The fraud module's trackLocation(-Infinity, NaN) arrives as sendLocation with an altitude of
  // 0.0 the script never passed, which comparing the whole args object also checks.
  EXPECT_EQ(sent["args"], json({{"latitude", kNegInf}, {"longitude", kNaN}, {"altitude", 0.0}}));
  EXPECT_EQ(run.first("fraud", "trackAction")["args"]["data"],
            json({{"deep", {{"inf", kInf}}}, {"nan", kNaN}}));

  EXPECT_EQ(run.first("reviews", "submitReview")["args"]["recommended"], kNaN);
}

// The trace writer and jsonFromValue must give the same JSON for each value, and valueFromJson
// must read it back as a number; 0.1 shows that finite values stay plain numbers.
TEST(TraceNumbers, TheTaggedFormReadsBackAsTheSameNumber) {
  struct Case {
    double value;
    json written;
  } cases[] = {
      {std::nan(""), kNaN},
      {HUGE_VAL, kInf},
      {-HUGE_VAL, kNegInf},
      {0.1, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written.dump());
    const ns::Value v = ns::Value::real(c.value);
    EXPECT_EQ(trace::json(trace::toJson(v)).dump(), c.written.dump());
    EXPECT_EQ(ns::jsonFromValue(v), c.written);
    const ns::Value back = ns::valueFromJson(c.written);
    ASSERT_TRUE(back.number());
    const double got = back.number()->doubleValue();
    // NaN never equals itself, so only its kind is checked.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, c.value);
    }
  }
  // Anything else with the key is an ordinary dictionary.
  EXPECT_TRUE(ns::valueFromJson(json({{"number", "nan"}})).isDictionary());
  EXPECT_TRUE(ns::valueFromJson(json({{"number", 1}})).isDictionary());
}
