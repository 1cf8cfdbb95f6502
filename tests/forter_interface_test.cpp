// ForterInterface driven from JavaScript: the word tables, what reaches the
// fraud-prevention client, and the native log and console lines written
// before each client call.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fraud_client/fraud_client.h"
#include "platform/runtime/module.h"
#include "tests/js_harness.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_js::JsRun;
using json = trace::json;

namespace {

std::string app(const std::string& body) {
  return "AppRegistry.registerApplication('test', function (params) {\n"
         "var F = NativeModules.ForterInterface;\n" +
         body + "\n});\n";
}

class ForterInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trace::Capture quiet;  // the set-up is the host's part, not under test
    FraudClient::resetForTests();
    FraudClient::setupWithSiteId("site-7");
  }
  void TearDown() override { FraudClient::resetForTests(); }

  // The fraud client's events of one operation, in order.
  static std::vector<json> calls(const JsRun& js, const std::string& op) {
    std::vector<json> out;
    for (const auto& e : js.capture.of("client", "fraud")) {
      if (e["op"] == op) out.push_back(e["args"]);
    }
    return out;
  }

  static void expectClean(const JsRun& js) { EXPECT_THAT(js.errors(), ElementsAre()); }
};

// Every word goes to both tables: each maps only its own words, exactly
// (letter case and white space count), and anything else to its default,
// twenty for actions and five for navigation.
TEST_F(ForterInterfaceTest, WordsMapExactlyToTheirTablesTypeWithDefaultsTwentyAndFive) {
  struct Row {
    const char* word;  // as JavaScript writes it
    int actionType;
    int navigationType;
  };
  const Row rows[] = {
      // Action words.
      {"'other'", 20, 5},
      {"'tap'", 0, 5},
      {"'search_query'", 17, 5},
      {"'remove_from_cart'", 4, 5},
      // Navigation words.
      {"'account'", 20, 1},
      {"'product'", 20, 0},
      {"'search'", 20, 2},
      // A word of both tables, with a different type in each.
      {"'add_to_cart'", 3, 4},
      // Letter case and white space count.
      {"'Tap'", 20, 5},
      {"'ADD_TO_CART'", 20, 5},
      {"' tap'", 20, 5},
      {"'tap '", 20, 5},
      {"'search_query\\n'", 20, 5},
      {"'Account'", 20, 5},
      {"'PRODUCT'", 20, 5},
      {"' search'", 20, 5},
      {"'search\\t'", 20, 5},
      {"''", 20, 5},
      {"null", 20, 5},
  };
  std::string body;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    body += "F.trackAction(" + std::string(rows[i].word) + ", {row: " + std::to_string(i) +
            ", nested: {list: [1, 'two']}});\n";
    body += "F.trackNavigationBasic(" + std::string(rows[i].word) + ", {componentName: 'Page" +
            std::to_string(i) + "', other: 'ignored'});\n";
  }
  JsRun js(app(body));
  expectClean(js);
  auto actions = calls(js, "trackAction");
  auto navigations = calls(js, "trackNavigation");
  ASSERT_EQ(actions.size(), std::size(rows));
  ASSERT_EQ(navigations.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].word);
    EXPECT_EQ(actions[i]["actionType"], rows[i].actionType);
    // The dictionary goes on as JavaScript gave it; the word does not.
    EXPECT_EQ(actions[i]["data"], json({{"nested", {{"list", {1, "two"}}}}, {"row", i}}));
    EXPECT_EQ(navigations[i], json({{"pageName", "Page" + std::to_string(i)},
                                    {"navigationType", rows[i].navigationType}}));
  }
}

TEST_F(ForterInterfaceTest, PageNameIsTheComponentNameAsPassedOrAbsent) {
  struct Row {
    const char* data;
    json pageName;
  };
  const Row rows[] = {
      {"{componentName: 'Checkout'}", "Checkout"},
      // Passed unchanged: no trimming, any text.
      {"{componentName: ' Café\\n'}", " Café\n"},
      {"{componentName: ''}", ""},
      {"null", nullptr},
      {"undefined", nullptr},
      {"{}", nullptr},
      {"{name: 'Checkout'}", nullptr},
      {"{componentName: undefined}", nullptr},
      // Not text: handed on as it is, not dropped and not made into text.
      {"{componentName: null}", {{"null", true}}},
      {"{componentName: 42}", 42},
      {"{componentName: 4.5}", 4.5},
      {"{componentName: true}", true},
      {"{componentName: {name: 'Checkout'}}", {{"name", "Checkout"}}},
      {"{componentName: ['a', 1]}", {"a", 1}},
  };
  std::string body;
  for (const Row& r : rows)
    body += "F.trackNavigationBasic('search', " + std::string(r.data) + ");\n";
  JsRun js(app(body));
  expectClean(js);
  auto got = calls(js, "trackNavigation");
  ASSERT_EQ(got.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].data);
    EXPECT_EQ(got[i], json({{"pageName", rows[i].pageName}, {"navigationType", 2}}));
  }
}

TEST_F(ForterInterfaceTest, ProductNavigationAlwaysTypeZeroWithOtherInfoDescribed) {
  JsRun js(app(R"(
    F.trackNavigationProduct('PDP', 'p-1', 'Shoes', {size: 9, colors: ['red', 'blue'], sale: true});
    F.trackNavigationProduct('account', 'p-2', 'search', {});
    F.trackNavigationProduct(null, null, null, null);
  )"));
  expectClean(js);
  auto got = calls(js, "trackNavigationProduct");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], json({{"pageName", "PDP"},
                          {"navigationType", 0},
                          {"pageId", "p-1"},
                          {"pageCategory", "Shoes"},
                          {"otherInfo",
                           "{\n    colors = (\n        red,\n        blue\n    );\n"
                           "    sale = 1;\n    size = 9;\n}"}}));
  // Words that map elsewhere do not change the type.
  EXPECT_EQ(got[1], json({{"pageName", "account"},
                          {"navigationType", 0},
                          {"pageId", "p-2"},
                          {"pageCategory", "search"},
                          {"otherInfo", "{\n}"}}));
  // Absent values stay absent; the other-information text is still made.
  EXPECT_EQ(got[2], json({{"pageName", nullptr},
                          {"navigationType", 0},
                          {"pageId", nullptr},
                          {"pageCategory", nullptr},
                          {"otherInfo", "(null)"}}));
}

TEST_F(ForterInterfaceTest, LocationKeepsThirtyTwoBitPrecisionAndZeroAltitude) {
  JsRun js(app(R"(
    F.trackLocation(38.9072, -77.0369);
    F.trackLocation(null, 0.1);
  )"));
  expectClean(js);
  auto got = calls(js, "sendLocation");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], json({{"latitude", 38.90719985961914},
                          {"longitude", -77.03690338134766},
                          {"altitude", 0.0}}));
  EXPECT_EQ(got[1],
            json({{"latitude", 0.0}, {"longitude", 0.10000000149011612}, {"altitude", 0.0}}));
  auto logs = js.capture.of("log");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["text"],
            "Logging Forter trackLocation and data Latitude=38.907200 Longitude=-77.036903");
  EXPECT_EQ(logs[1]["text"],
            "Logging Forter trackLocation and data Latitude=0.000000 Longitude=0.100000");
}

// Every method writes its one log line (and logIn its console line) before it
// calls the client.
TEST_F(ForterInterfaceTest, LogLinesComeFirstWithFixedSourceLines) {
  struct Row {
    const char* call;
    int line;
    const char* text;
    const char* op;
  };
  const Row rows[] = {
      {"F.logIn('u-42')", 19, "Logging Forter logIn and data u-42", "setAccountIdentifier"},
      {"F.trackLocation(1.5, 2)", 28,
       "Logging Forter trackLocation and data Latitude=1.500000 Longitude=2.000000",
       "sendLocation"},
      {"F.trackAction('tap', {sku: '123', qty: 2})", 36,
       "Logging Forter Action tap and data {\n    qty = 2;\n    sku = 123;\n}", "trackAction"},
      {"F.trackAction(null, null)", 36, "Logging Forter Action (null) and data (null)",
       "trackAction"},
      {"F.trackNavigationBasic('search', {componentName: 'Results'})", 43,
       "Logging Forter Navigation search and data {\n    componentName = Results;\n}",
       "trackNavigation"},
      {"F.trackNavigationProduct('PDP', 'p-1', 'Shoes', {a: 'b'})", 51,
       "Logging Forter Navigation Product => componentName: PDP, productId: p-1, "
       "productCategory: Shoes, otherInfo: {\n    a = b;\n}",
       "trackNavigationProduct"},
      {"F.trackNavigationProduct(null, null, null, null)", 51,
       "Logging Forter Navigation Product => componentName: (null), productId: (null), "
       "productCategory: (null), otherInfo: (null)",
       "trackNavigationProduct"},
  };
  std::string body;
  for (const Row& r : rows) body += std::string(r.call) + ";\n";
  testing::internal::CaptureStderr();
  JsRun js(app(body));
  const std::string err = testing::internal::GetCapturedStderr();
  expectClean(js);

  std::vector<json> seen;
  for (const auto& e : js.capture.events()) {
    if (e["kind"] == "log" || (e["kind"] == "client" && e["client"] == "fraud") ||
        (e["kind"] == "console" && e["level"] == "system"))
      seen.push_back(e);
  }
  // One log line per call, one console line for the log-in, one client call each.
  ASSERT_EQ(seen.size(), 2 * std::size(rows) + 1);
  std::size_t at = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.call);
    EXPECT_EQ(seen[at], json({{"kind", "log"},
                              {"level", 1},
                              {"file", "ios/ForterInterface"},
                              {"line", r.line},
                              {"text", r.text}}));
    ++at;
    if (r.line == 19) {
      EXPECT_EQ(seen[at], json({{"kind", "console"}, {"level", "system"}, {"text", r.text}}));
      ++at;
    }
    EXPECT_EQ(seen[at]["kind"], "client");
    EXPECT_EQ(seen[at]["op"], r.op);
    ++at;
  }
  EXPECT_THAT(err, HasSubstr("Logging Forter logIn and data u-42\n"));
}

TEST_F(ForterInterfaceTest, LogInWithoutIdentifierStillLogsAndCallsTheClient) {
  testing::internal::CaptureStderr();
  JsRun js(app("F.logIn('first'); F.logIn(null);"));
  const std::string err = testing::internal::GetCapturedStderr();
  expectClean(js);
  auto logs = js.capture.of("log");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1]["text"], "Logging Forter logIn and data (null)");
  EXPECT_EQ(logs[1]["line"], 19);
  EXPECT_THAT(err, HasSubstr("Logging Forter logIn and data (null)\n"));
  auto got = calls(js, "setAccountIdentifier");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], json({{"accountIdentifier", "first"}, {"accountType", 0}}));
  EXPECT_EQ(got[1], json({{"accountIdentifier", nullptr}, {"accountType", 0}}));
  // The client holds the last one given, absent included.
  EXPECT_EQ(FraudClient::sharedInstance().accountIdentifier(), std::nullopt);
}

}  // namespace
