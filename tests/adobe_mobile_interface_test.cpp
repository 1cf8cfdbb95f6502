// AdobeMobileInterface, driven from JavaScript in JavaScriptCore: what it logs
// and what reaches the analytics client.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ios/zelvan_mobile/AdobeMobileInterface.h"
#include "platform/analytics_client/analytics.h"
#include "platform/trace/trace.h"
#include "tests/js_harness.h"

using analytics::Analytics;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_js::JsRun;
using Json = nlohmann::json;  // key order does not count when comparing

namespace {

// Log events are kept only when their file field equals this path; log lines from other sources
// are ignored.
constexpr const char* kSource = "ios/zelvan_mobile/AdobeMobileInterface";

// Two lower-case digits per byte, high nibble first, e.g. byte 0xf1 gives "f1"; empty data gives
// an empty string.
std::string hex(const ns::Data& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The expected byte text is compared in lower case because kHex64 mixes cases and hex() always
// writes lower case.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A JavaScript string literal for any UTF-8 text.
std::string jsString(const std::string& s) {
  // JSON string quoting escapes quotes, backslashes and control characters, so the result can be
  // pasted into the JavaScript as a literal.
  return Json(s).dump();
}

// Re-parsing into the plain json type lets tests compare hits with == regardless of key order.
Json plain(const trace::json& j) {
  return Json::parse(j.dump());
}

// One module log line: the line field of the log event and its text.
struct LogLine {
  int line;
  std::string text;
  bool operator==(const LogLine&) const = default;
};
// gmock prints mismatching LogLines this way, with the text quoted so newlines stay visible.
void PrintTo(const LogLine& l, std::ostream* os) {
  *os << l.line << ": " << Json(l.text).dump();
}

// What a run of JavaScript made the module do.
struct Calls {
  std::vector<LogLine> logs;         // the module's native log lines
  std::vector<Json> hits;            // analytics client events, in order
  std::vector<std::string> ops;      // their ops
  // Used to check that each log line comes before its client call, which logs and hits alone
  // cannot show.
  std::vector<std::string> order;    // "log" and "client:<op>" in trace order
  std::vector<std::string> console;  // console.log lines of the JavaScript
  std::vector<std::string> jsErrors;

  // The args of the one hit; fails the test when there is not exactly one.
  Json only() const {
    EXPECT_EQ(hits.size(), 1u);
    // On no hits this returns null JSON, so callers may still index it after the EXPECT has
    // already failed the test.
    return hits.empty() ? Json() : hits[0]["args"];
  }
};

class AdobeMobileInterfaceTest : public testing::Test {
 protected:
  // The analytics client keeps state across runs (push identifier, timed actions), so each test
  // starts and ends with it cleared.
  void SetUp() override { Analytics::reset(); }
  void TearDown() override { Analytics::reset(); }

  // Runs `calls` with `A` bound to the module; JsRun returns once the app is
  // idle, and the analytics client writes each hit before its call returns.
  static Calls run(const std::string& calls) {
    // Wraps the calls in an application registration so they run when the app is launched.
    JsRun js(
        "AppRegistry.registerApplication('test', function () {\n"
        "  var A = NativeModules.AdobeMobileInterface;\n" +
        calls + "\n});\n");
    Calls r;
    r.jsErrors = js.errors();
    r.console = js.logs();
    // Events arrive in trace order, so the order vector interleaves logs and client calls exactly
    // as they happened.
    for (const auto& e : js.capture.events()) {
      if (e["kind"] == "log" && e["file"] == kSource) {
        // Every module log line is expected at level 1.
        EXPECT_EQ(e["level"], 1);
        r.logs.push_back({e["line"].get<int>(), e["text"].get<std::string>()});
        r.order.push_back("log");
      } else if (e["kind"] == "client" && e["client"] == "analytics") {
        r.hits.push_back(plain(e));
        r.ops.push_back(e["op"].get<std::string>());
        r.order.push_back("client:" + r.ops.back());
      }
    }
    // A JavaScript error fails the test, with the calls in the message, but the partial result is
    // still returned.
    EXPECT_THAT(r.jsErrors, testing::IsEmpty()) << calls;
    return r;
  }
};

// The context data as the log shows it.
std::string described(const ns::Dictionary& d) {
  // Formatted by the same description code the module uses, so expected log text follows its
  // layout without spelling it out.
  return ns::Value(d).description();
}

// 64 hex digits in mixed case, i.e. 32 bytes, whose first byte is 0x01.
const std::string kHex64 =
    "0123456789abcdefFEDCBA9876543210"
    "0123456789ABCDEFfedcba9876543210";

struct HexCase {
  const char* what;
  std::string text;
  std::string bytes;  // lower-case hex
};

// Each pair of characters becomes one byte, parsed as a signed number with leading blanks skipped
// and stopping at the first non-digit: "-f" is -15, whose low byte is f1; " 7" is 07; "7z" is 07;
// "zz" is 00. An odd last character is dropped, so "7" gives no bytes. Characters count as UTF-16
// units, so an emoji is one pair.
std::vector<HexCase> hexCases() {
  return {
      {"empty", "", ""},
      {"one character", "7", ""},
      {"63 characters: 31 bytes", kHex64.substr(0, 63), lower(kHex64.substr(0, 62))},
      {"64 characters: 32 bytes", kHex64, lower(kHex64)},
      {"65 characters: last one ignored", kHex64 + "f", lower(kHex64)},
      {"upper case", "ABCDEF", "abcdef"},
      {"lower case", "abcdef", "abcdef"},
      {"mixed case", "aBcDEf", "abcdef"},
      {"minus one", "-1", "ff"},
      {"minus f", "-f", "f1"},
      {"minus zero", "-0", "00"},
      {"plus", "+f", "0f"},
      {"leading blank", " 7", "07"},
      {"leading tab", "\t7", "07"},
      {"second not a digit", "7z", "07"},
      {"zero x", "0x", "00"},
      {"neither digit", "zz", "00"},
      {"per pair", "zz7zff-1", "0007ffff"},
      {"beyond 8 bits counts its low byte (U+0141 as A)", "\u01417", "a7"},
      {"U+0100 counts as a zero byte, ending the pair", "\u010057\u0100", "0007"},
      {"Latin-1 letter is no digit", "\u00e91", "00"},
      {"surrogate pair is two characters", "\U0001F600", "00"},
      {"odd count after a surrogate pair", "1\U0001F600", "01"},
  };
}

}  // namespace

TEST_F(AdobeMobileInterfaceTest, HexTextToBytes) {
  for (const auto& c : hexCases()) {
    // The case name is printed on failure, since all cases run inside one test.
    EXPECT_EQ(hex(AdobeMobileInterface::dataFromHexString(c.text)), c.bytes) << c.what;
  }
  // Malformed UTF-8 (which no JavaScript string gives) counts one U+FFFD per
  // bad byte: two characters, one byte.
  EXPECT_EQ(hex(AdobeMobileInterface::dataFromHexString("\xFF\xFE")), "00");
  EXPECT_EQ(hex(AdobeMobileInterface::dataFromHexString("\xE2\x82")), "00");
  // Three characters give one pair: "1" and the first replacement character, which parses as 1.
  EXPECT_EQ(hex(AdobeMobileInterface::dataFromHexString("1\xC0\xAF")), "01");
}

TEST_F(AdobeMobileInterfaceTest, HexTextFromJavaScriptReachesTheClientAsTheSameBytes) {
  std::string calls;
  std::vector<HexCase> cases;
  for (const auto& c : hexCases()) {
    // Empty text clears the identifier and sends nothing to compare as received bytes.
    if (c.text.empty()) continue;  // empty text clears instead (below)
    cases.push_back(c);
    // All cases run in one JavaScript run; the hits come back in the same order as the cases.
    calls += "A.setPushIdentifier(" + jsString(c.text) + ");\n";
  }
  Calls r = run(calls);
  EXPECT_TRUE(r.logs.empty()) << "setPushIdentifier writes no log line";
  // Every non-empty text reaches the client, including ones that give no bytes at all.
  ASSERT_EQ(r.hits.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json& args = r.hits[i]["args"];
    EXPECT_EQ(r.hits[i]["op"], "setPushIdentifier");
    EXPECT_EQ(args["received"], cases[i].bytes) << cases[i].what;
  }
}

TEST_F(AdobeMobileInterfaceTest, PushIdentifierIsSetByThirtyTwoBytesAndClearedByEmptyText) {
  const std::string id = lower(kHex64);
  Calls r = run("A.setPushIdentifier(" + jsString(kHex64) + ");\n" +  // set
                "A.setPushIdentifier('');\n" +                        // clear
                "A.setPushIdentifier(" + jsString(kHex64) + ");\n" +
                "A.setPushIdentifier(null);\n" +  // clear
                "A.setPushIdentifier(" + jsString(kHex64) + ");\n" +
                "A.setPushIdentifier(undefined);\n" +  // clear
                "A.setPushIdentifier(" + jsString(kHex64 + "9") + ");\n" + "A.setPushIdentifier(" +
                jsString(kHex64.substr(0, 63)) + ");\n" +  // 31 bytes
                "A.setPushIdentifier(" + jsString(kHex64) + ");\n" +
                "A.setPushIdentifier('f');\n");  // no bytes at all
  // Each hit pairs the bytes the client received with the identifier it kept; null stands for
  // none.
  std::vector<std::pair<Json, Json>> seen;
  for (const auto& h : r.hits) seen.emplace_back(h["args"]["received"], h["args"]["identifier"]);
  const Json none;
  // Only exactly 32 bytes set the identifier: 65 characters still give 32 bytes and set it, 63
  // give 31 bytes that are received but clear it, and 'f' gives zero bytes and clears it.
  EXPECT_THAT(seen,
              ElementsAre(std::pair(Json(id), Json(id)), std::pair(none, none),
                          std::pair(Json(id), Json(id)), std::pair(none, none),
                          std::pair(Json(id), Json(id)), std::pair(none, none),
                          std::pair(Json(id), Json(id)), std::pair(Json(id.substr(0, 62)), none),
                          std::pair(Json(id), Json(id)), std::pair(Json(""), none)));
  // The last call in that run ('f') cleared the identifier, so none remains.
  EXPECT_FALSE(Analytics::pushIdentifier().has_value());

  // A fresh run without a reset in between, so this set is what the client keeps after the run
  // ends.
  run("A.setPushIdentifier(" + jsString(kHex64) + ");");
  ASSERT_TRUE(Analytics::pushIdentifier().has_value());
  EXPECT_EQ(hex(*Analytics::pushIdentifier()), id);
  // The kept bytes start with 0x01, the first two digits of kHex64.
  EXPECT_EQ(Analytics::pushIdentifier()->front(), 0x01);
}

TEST_F(AdobeMobileInterfaceTest, PlainTrackingLogsThenPassesNameAndDataThrough) {
  Calls r = run(R"(
    A.trackAction('addToCart', {sku: '1001', qty: 2, '&&events': 'event5'});
    A.trackAction('tap', null);
    A.trackAction(null, undefined);
    A.trackState('home', {section: 'top'});
    A.trackTimedActionStart('checkout', {step: 1});
    A.trackTimedActionEnd('checkout');
  )");
  EXPECT_THAT(
      r.logs,
      ElementsAre(LogLine{44, "Logging Action addToCart and data " +
                                  described({{"&&events", ns::Value("event5")},
                                             {"qty", ns::Value::integer(2)},
                                             {"sku", ns::Value("1001")}})},
                  LogLine{44, "Logging Action tap and data (null)"},
                  LogLine{44, "Logging Action (null) and data (null)"},
                  LogLine{51, "Logging State home and data {\n    section = top;\n}"},
                  LogLine{191, "Logging Start Timed Action checkout and data {\n    step = 1;\n}"},
                  LogLine{197, "Logging End Timed Action checkout"}));
  ASSERT_THAT(r.ops, ElementsAre("trackAction", "trackAction", "trackAction", "trackState",
                                 "trackTimedActionStart", "trackTimedActionEnd"));
  // The '&&events' key leaves the context data and becomes the "events" variable without its
  // prefix; the other keys stay as context data.
  EXPECT_EQ(r.hits[0]["args"], Json::parse(R"({"name":"addToCart","variables":{"events":"event5"},
      "contextData":{"sku":"1001","qty":2}})"));
  // Absent data is sent as empty context data; an absent name as absent.
  EXPECT_EQ(r.hits[1]["args"], Json::parse(R"({"name":"tap","variables":{},"contextData":{}})"));
  EXPECT_EQ(r.hits[2]["args"], Json::parse(R"({"name":null,"variables":{},"contextData":{}})"));
  EXPECT_EQ(r.hits[3]["args"]["contextData"], Json::parse(R"({"section":"top"})"));
  EXPECT_EQ(r.hits[4]["args"]["contextData"], Json::parse(R"({"step":1})"));
  EXPECT_EQ(r.hits[5]["args"]["name"], "checkout");
  // The end hit carries the context data given at the start of the same timed action.
  EXPECT_EQ(r.hits[5]["args"]["contextData"], Json::parse(R"({"step":1})"));
}

TEST_F(AdobeMobileInterfaceTest, EachLogLineIsWrittenBeforeItsClientCall) {
  Calls r = run(R"(
    A.trackAction('a', {});
    A.trackState('s', {});
    A.trackLocation(1, 2, {});
    A.trackRR('c', 'p', '1', null, null, null, null, null, null);
    A.trackPDP('c', 'p', '1', null, null, null, null);
    A.trackCart('add', null, null, null, []);
    A.trackPurchase('o', null, null, null, null, null, null, 1, 2, 3, 4, [], null, null);
    A.trackTimedActionStart('t', {});
    A.trackTimedActionEnd('t');
  )");
  ASSERT_EQ(r.logs.size(), 9u);
  ASSERT_EQ(r.hits.size(), 9u);
  // The k-th client event comes after the k-th log line.
  int logs = 0, hits = 0;
  for (const auto& o : r.order) {
    if (o == "log") {
      ++logs;
    } else {
      ++hits;
      EXPECT_LE(hits, logs) << o << " reached the client before its log line";
    }
  }
  std::vector<int> lines;
  for (const auto& l : r.logs) lines.push_back(l.line);
  // Each method logs from its own line, so the line numbers show which method wrote each log.
  EXPECT_THAT(lines, ElementsAre(44, 51, 57, 83, 103, 139, 185, 191, 197));
}

TEST_F(AdobeMobileInterfaceTest, TimedActionEndWithoutStartSendsNothing) {
  Calls r = run(R"(
    A.trackTimedActionEnd('never');
    A.trackTimedActionStart('pay', null);
    A.trackTimedActionEnd('pay');
    A.trackTimedActionEnd('pay');
    A.trackTimedActionEnd(null);
  )");
  // Three calls log but send nothing: an end with no start, a second end after the action already
  // ended, and an end with a null name.
  EXPECT_EQ(r.logs.size(), 5u) << "every call logs, sent or not";
  EXPECT_EQ(r.logs.back().text, "Logging End Timed Action (null)");
  EXPECT_THAT(r.ops, ElementsAre("trackTimedActionStart", "trackTimedActionEnd"));
}

TEST_F(AdobeMobileInterfaceTest, LocationKeepsThirtyTwoBitPrecision) {
  Calls r = run(R"(
    A.trackLocation(38.9072, -77.0369, {source: 'storeLocator'});
    A.trackLocation(null, null, null);
  )");
  EXPECT_THAT(r.logs,
              ElementsAre(LogLine{57,
                                  "Logging Location latitude:38.907200 longitude:-77.036903 "
                                  "and data {\n    source = storeLocator;\n}"},
                          LogLine{57,
                                  "Logging Location latitude:0.000000 longitude:0.000000 "
                                  "and data (null)"}));
  ASSERT_EQ(r.hits.size(), 2u);
  const Json& a = r.hits[0]["args"];
  // 38.9072 goes through a 32-bit float, which is 38.90719985961914; the log's six decimals still
  // show 38.907200.
  EXPECT_EQ(a["latitude"].get<double>(), 38.90719985961914);
  // The longitude becomes the float nearest -77.0369, which the log prints as -77.036903.
  EXPECT_EQ(a["longitude"].get<double>(), static_cast<double>(-77.0369f));
  EXPECT_FALSE(a.contains("horizontalAccuracy")) << "a bare coordinate has no accuracy";
  EXPECT_EQ(a["contextData"], Json::parse(R"({"source":"storeLocator"})"));
  // Null coordinates are sent as 0 and null data as an empty object.
  EXPECT_EQ(r.hits[1]["args"]["latitude"], 0.0);
  EXPECT_EQ(r.hits[1]["args"]["contextData"], Json::object());
}

TEST_F(AdobeMobileInterfaceTest, RecommendationAndProductViewEvents) {
  Calls r = run(R"(
    A.trackRR('Garden', '1001', '4.99', 'c1', 'pdp', 'Hose', 'u1', 's1', 's2');
    A.trackPDP(null, '1001', '4.99', 'c1', 'u1', 's1', 's2');
    A.trackRR(null, null, null, null, null, null, null, null, null);
    A.trackPDP('Tools', '7', '12.99', null, null, null, null);
  )");
  // Recommendation calls are sent as actions and product views as states.
  ASSERT_THAT(r.ops, ElementsAre("trackAction", "trackState", "trackAction", "trackState"));
  // The products variable is category;product;1;price, with the quantity always 1; the events
  // variable names the call.
  EXPECT_EQ(r.hits[0]["args"], Json::parse(R"({"name":"richRelevance",
      "variables":{"products":"Garden;1001;1;4.99","events":"trackRR"},
      "contextData":{"cartId":"c1","currentScene":"pdp","title":"Hose","userId":"u1",
                     "store":"s1","myStore":"s2"}})"));
  EXPECT_EQ(r.hits[1]["args"], Json::parse(R"({"name":"prodView",
      "variables":{"products":";1001;1;4.99","events":"trackPDP"},
      "contextData":{"cartId":"c1","userId":"u1","store":"s1","myStore":"s2"}})"));
  // Absent arguments leave their keys out; absent product and price are
  // written as empty fields.
  EXPECT_EQ(r.hits[2]["args"], Json::parse(R"({"name":"richRelevance",
      "variables":{"products":";;1;","events":"trackRR"},"contextData":{}})"));
  EXPECT_EQ(r.hits[3]["args"]["variables"]["products"], "Tools;7;1;12.99");
  EXPECT_EQ(r.hits[3]["args"]["contextData"], Json::object());

  // The log shows the variables still in their '&&' form next to the context data, as one
  // dictionary.
  ns::Dictionary rr{
      {"&&events", ns::Value("trackRR")}, {"&&products", ns::Value("Garden;1001;1;4.99")},
      {"cartId", ns::Value("c1")},        {"currentScene", ns::Value("pdp")},
      {"myStore", ns::Value("s2")},       {"store", ns::Value("s1")},
      {"title", ns::Value("Hose")},       {"userId", ns::Value("u1")}};
  ASSERT_EQ(r.logs.size(), 4u);
  // The recommendation log line ends with a trailing space after the dictionary.
  EXPECT_EQ(r.logs[0], (LogLine{83, "Logging richRelevance " + described(rr) + " "}));
  EXPECT_EQ(r.logs[1].line, 103);
  EXPECT_THAT(r.logs[1].text, testing::StartsWith("Logging prodView {\n"));
  EXPECT_THAT(r.logs[1].text, testing::EndsWith("}"));
}

TEST_F(AdobeMobileInterfaceTest, CartEventKeys) {
  struct Case {
    const char* what;
    const char* call;  // arguments of trackCart
    const char* op;
    const char* args;  // JSON
  };
  const Case cases[] = {
      {"scView is a state; an empty list sends no products", "'scView', 'c1', 'u1', 'L1', []",
       "trackState",
       R"({"name":"scView","variables":{"events":"scView"},
           "contextData":{"cartId":"c1","userId":"u1","loyaltyCardNumber":"L1"}})"},
      {"any other name is an action, capitals included", "'SCVIEW', 'c1', 'u1', null, null",
       "trackAction",
       R"({"name":"SCVIEW","variables":{"events":"SCVIEW"},
           "contextData":{"cartId":"c1","userId":"u1"}})"},
      {"products", "'addToCart', 'c1', 'u1', '', [{product: '1001', quantity: 2, price: 4.99}]",
       "trackAction",
       R"({"name":"addToCart","variables":{"events":"addToCart","products":";1001;2;4.99"},
           "contextData":{"cartId":"c1","userId":"u1"}})"},
      {"loyalty card 0 is kept", "'remove', 'c1', 'u1', '0', null", "trackAction",
       R"({"name":"remove","variables":{"events":"remove"},
           "contextData":{"cartId":"c1","userId":"u1","loyaltyCardNumber":"0"}})"},
      {"absent values leave their keys out", "'remove', null, null, undefined, null", "trackAction",
       R"({"name":"remove","variables":{"events":"remove"},"contextData":{}})"},
      {"absent action is an action without events", "null, 'c1', null, null, null", "trackAction",
       R"({"name":null,"variables":{},"contextData":{"cartId":"c1"}})"},
      {"a list of no dictionaries still sets products, empty", "'add', null, null, null, [5, 'x']",
       "trackAction", R"({"name":"add","variables":{"events":"add","products":""},
           "contextData":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Calls r = run(std::string("A.trackCart(") + c.call + ");");
    ASSERT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(r.hits[0]["op"], c.op);
    EXPECT_EQ(r.hits[0]["args"], Json::parse(c.args));
    ASSERT_EQ(r.logs.size(), 1u);
    EXPECT_EQ(r.logs[0].line, 139);
    // Cleared per case because the fixture resets only around the whole test.
    Analytics::reset();
  }
  // An empty loyalty card text, a null user and an empty product list all leave their keys out of
  // the logged dictionary.
  Calls r = run("A.trackCart('scView', 'c1', null, '', []);");
  EXPECT_EQ(r.logs[0].text,
            "Logging trackCart action scView, " +
                described({{"&&events", ns::Value("scView")}, {"cartId", ns::Value("c1")}}));
}

TEST_F(AdobeMobileInterfaceTest, PurchaseKeys) {
  const std::string full =
      "'o-1', 'u1', 'L1', 'SAVE10', 's9', '20001', 'VISA', 42.5, 3.4, 5, 40.9, "
      "[{category: 'Garden', product: '1001', quantity: 2, price: 4.99}], 'pickup', '5.00'";
  Calls r = run("A.trackPurchase(" + full + ");");
  ASSERT_THAT(r.ops, ElementsAre("trackAction"));
  EXPECT_EQ(r.hits[0]["args"], Json::parse(R"({"name":"purchase",
      "variables":{"products":"Garden;1001;2;4.99","events":"purchase"},
      "contextData":{"myapp.purchaseid":"o-1","storeId":"s9","zipCode":"20001","cardType":"VISA",
        "subtotal":42.5,"total":40.9,"salesTax":3.4,"savings":5,"userId":"u1",
        "shoppingMethod":"pickup","loyaltyCardNumber":"L1","promoCodes":"SAVE10",
        "deliveryFee":"5.00"}})"));
  EXPECT_TRUE(r.hits[0]["args"]["contextData"]["subtotal"].is_number_float())
      << "amounts stay numbers";
  ASSERT_EQ(r.logs.size(), 1u);
  EXPECT_EQ(r.logs[0].line, 185);
  EXPECT_THAT(r.logs[0].text, testing::StartsWith("Logging purchase {\n"));
  EXPECT_THAT(r.logs[0].text, HasSubstr("    subtotal = 42.5;\n"));

  // Each conditional key depends on its own value alone.
  struct Case {
    const char* what;
    const char* loyalty;
    const char* promo;
    const char* fee;
    std::vector<std::string> present;  // of the three conditional keys
  };
  const Case cases[] = {
      {"all empty", "''", "''", "''", {}},
      {"all absent", "null", "undefined", "null", {}},
      {"promo empty, fee given", "''", "''", "'5.00'", {"deliveryFee"}},
      {"promo given, fee empty", "''", "'SAVE10'", "''", {"promoCodes"}},
      {"loyalty 0", "'0'", "null", "''", {"loyaltyCardNumber"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Analytics::reset();
    Calls one = run(std::string("A.trackPurchase('o', 'u', ") + c.loyalty + ", " + c.promo +
                    ", 's', 'z', 'c', 1, 2, 3, 4, [], 'ship', " + c.fee + ");");
    // only() fails the test unless exactly one hit was sent.
    const Json data = one.only()["contextData"];
    std::vector<std::string> present;
    for (const char* key : {"deliveryFee", "loyaltyCardNumber", "promoCodes"}) {
      if (data.contains(key)) present.push_back(key);
    }
    EXPECT_EQ(present, c.present);
    // Purchase id, store, zip code, card type, subtotal, total, tax, savings, user and shopping
    // method are present in every case here; only the three conditional keys vary.
    EXPECT_EQ(data.size(), 10u + c.present.size()) << "ten keys always there";
  }

  // Absent amounts, texts and products: only the two variables, products empty.
  Analytics::reset();
  Calls bare =
      run("A.trackPurchase(null, null, null, null, null, null, null, null, null, null, null, null, "
          "null, null);");
  // With everything null, the products variable is still set, as empty text.
  EXPECT_EQ(bare.only(), Json::parse(R"({"name":"purchase",
      "variables":{"products":"","events":"purchase"},"contextData":{}})"));
}

TEST_F(AdobeMobileInterfaceTest, ProductsString) {
  struct Case {
    const char* what;
    const char* products;  // JavaScript
    const char* text;
  };
  const Case cases[] = {
      {"two entries, absent category, price as text",
       "[{category: 'Garden', product: '1001', quantity: 2, price: 4.99},"
       " {product: '2002', quantity: 1, price: '10'}]",
       "Garden;1001;2;4.99,;2002;1;10"},
      {"empty list", "[]", ""},
      {"absent list", "null", ""},
      {"absent fields are empty", "[{}]", ";;;"},
      {"null fields are empty", "[{category: null, product: null, quantity: null, price: null}]",
       ";;;"},
      {"non-dictionary elements add no entry",
       "[1, 'x', null, [2], {product: 'p', quantity: 1}, true]", ";p;1;"},
      {"separators are not escaped", "[{category: 'a;b', product: 'c,d', quantity: 1.5}]",
       "a;b;c,d;1.5;"},
      {"other keys are ignored", "[{product: 'p', price: 12.99, sku: 'x', name: 'N'}]",
       ";p;;12.99"},
      {"a boolean is written as its number", "[{product: 'p', quantity: true}]", ";p;1;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Analytics::reset();
    // Every field around the products is fixed, so only the products text changes between cases.
    Calls r = run(std::string("A.trackPurchase('o', null, null, null, null, null, null, 1, 2, 3, "
                              "4, ") +
                  c.products + ", null, null);");
    EXPECT_EQ(r.only()["variables"]["products"], c.text);
    ASSERT_EQ(r.logs.size(), 1u);
    // Absent fields are written as empty text, never as the word null.
    EXPECT_THAT(r.logs[0].text, Not(HasSubstr("null")));
  }
  EXPECT_EQ(AdobeMobileInterface::getProducts(std::nullopt), "");
  // Called directly: the null element adds no entry and the null product is written as empty,
  // giving "G;;;".
  EXPECT_EQ(AdobeMobileInterface::getProducts(ns::Array{
                ns::Value::null(), ns::Value(ns::Dictionary{{"product", ns::Value::null()},
                                                            {"category", ns::Value("G")}})}),
            "G;;;");
}
