// The outside-client stand-ins: what they record, how they behave before
// set-up, the device-data collector's lifecycle and outcomes, and calls from
// many threads at once.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_platform_client/app_platform.h"
#include "platform/device/profile.h"
#include "platform/device_data_collector/device_data_collector.h"
#include "platform/dispatch/queue.h"
#include "platform/distribution_client/distribution_client.h"
#include "platform/fingerprint_client/fingerprint.h"
#include "platform/fraud_client/fraud_client.h"
#include "platform/trace/trace.h"
#include "platform/uikit/uikit.h"

namespace {

using json = trace::json;

// Device facts installed as the profile's "device" section before every test. The collector's
// "plain" case expects its decoded text to carry these same values, and the fingerprint is
// expected to follow them.
const nlohmann::json kDevice = {
    {"model", "iPhone7,2"},
    {"systemName", "iOS"},
    {"systemVersion", "8.4"},
    {"locale", "en_US"},
    {"timeZone", "America/New_York"},
    {"screen", {{"width", 375}, {"height", 667}, {"scale", 2}}},
    {"identifierForVendor", "6F1C2A4E-0B7D-4C1E-9A53-2F8E51D0C3B7"},
};

// Gives the activation hook the application object it takes; every call in these tests passes the
// same shared one.
const UIApplication& someApplication() {
  return UIApplication::sharedApplication();
}

// Takes each event's "op", or "" for an event without one, so a whole sequence of events can be
// compared in a single assertion.
std::vector<std::string> ops(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.value("op", ""));
  return out;
}

// Turns the collector's payload back into text so cases can compare readable JSON. For example,
// "YQ==" gets a 3-byte buffer and the decoder reports 3 bytes, "a" plus two zeros. The two '='
// signs then trim it to "a". Empty text decodes to empty text.
std::string decodeBase64(const std::string& text) {
  // Three bytes for every four characters, the most the decoder can write; 8 characters give room
  // for 6 bytes.
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // A marker string lets the comparison fail visibly on text the decoder rejects, instead of
  // handing back a buffer of zeros.
  if (n < 0) return "<not base64>";
  // The count includes the bytes written for the padding, which are trimmed next.
  out.resize(static_cast<std::size_t>(n));
  // The decoder keeps the zero bytes that the padding stands for.
  out.resize(out.size() - static_cast<std::size_t>(std::count(text.begin(), text.end(), '=')));
  return out;
}

// Every test starts from the same device facts, with the fraud client not set up and no
// fingerprint worked out. Both singletons are reset again on the way out and the profile is
// emptied, so no test inherits another's state.
class ClientsTest : public ::testing::Test {
 protected:
  // The profile goes in before the resets, so anything worked out during a reset sees the test's
  // device facts.
  void SetUp() override {
    device::setProfile({{"device", kDevice}});
    FraudClient::resetForTests();
    Fingerprint::resetForTests();
  }
  void TearDown() override {
    FraudClient::resetForTests();
    Fingerprint::resetForTests();
    device::setProfile(nlohmann::json::object());
  }
  // Collects the trace events emitted during each test. Tests filter it by kind, and also by
  // client for "client" events. Some clear it between cases so the counts apply to one case only.
  trace::Capture capture;
};

// Every fraud operation with fixed arguments, named as the trace names it.
struct FraudCall {
  // The op name expected in the trace, both in the client event and in the refusal's error event.
  const char* op;
  // Calls the operation with its fixed arguments on the client it is given.
  std::function<void(FraudClient&)> call;
  // How the trace should show those arguments.
  json args;
};

// The order and the count of these entries matter: the after-set-up test matches them to events by
// index. An absent optional or a nil value is traced as null. The text "(null)" stays text. An
// integer altitude of 0 is traced as 0.0.
std::vector<FraudCall> fraudCalls() {
  return {
      {"setDeviceUniqueIdentifier",
       [](FraudClient& c) { c.setDeviceUniqueIdentifier(ns::Value("dev-1")); },
       {{"deviceUniqueIdentifier", "dev-1"}}},
      {"setAccountIdentifier",
       [](FraudClient& c) { c.setAccountIdentifier(std::nullopt, 0); },
       {{"accountIdentifier", nullptr}, {"accountType", 0}}},
      {"sendLocation",
       [](FraudClient& c) { c.sendLocation(1.5, -2.25, 0); },
       {{"latitude", 1.5}, {"longitude", -2.25}, {"altitude", 0.0}}},
      {"trackAction",
       [](FraudClient& c) {
         // A null inside the dictionary is expected as {"null": true}, which keeps it apart from
         // the absent dictionary of the next entry, traced as plain null.
         c.trackAction(3, ns::Dictionary{{"sku", ns::Value("1001")},
                                         {"price", ns::Value::real(4.99)},
                                         {"none", ns::Value::null()}});
       },
       {{"actionType", 3},
        {"data", {{"none", {{"null", true}}}, {"price", 4.99}, {"sku", "1001"}}}}},
      {"trackAction",
       [](FraudClient& c) { c.trackAction(20, std::nullopt); },
       {{"actionType", 20}, {"data", nullptr}}},
      {"trackNavigation",
       [](FraudClient& c) { c.trackNavigation(ns::Value(), 5); },
       {{"pageName", nullptr}, {"navigationType", 5}}},
      {"trackNavigationProduct",
       [](FraudClient& c) { c.trackNavigationProduct("pdp", 0, "1001", std::nullopt, "(null)"); },
       {{"pageName", "pdp"},
        {"navigationType", 0},
        {"pageId", "1001"},
        {"pageCategory", nullptr},
        {"otherInfo", "(null)"}}},
  };
}

// Before set-up, each operation must leave exactly one error event that echoes its op and
// arguments, and no fraud event at all.
TEST_F(ClientsTest, FraudOperationsBeforeSetUpAreRefusedWithATracedError) {
  for (const auto& c : fraudCalls()) {
    SCOPED_TRACE(c.op);
    // Cleared for each call, so the count of one error belongs to that call alone.
    capture.clear();
    c.call(FraudClient::sharedInstance());
    EXPECT_TRUE(capture.of("client", "fraud").empty());
    auto errors = capture.of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["message"], "fraud client used before set-up");
    EXPECT_EQ(errors[0]["op"], c.op);
    EXPECT_EQ(errors[0]["args"], c.args);
  }
  // Nothing was taken in.
  EXPECT_FALSE(FraudClient::sharedInstance().isSetUp());
  // The refused setDeviceUniqueIdentifier left no value behind.
  EXPECT_TRUE(FraudClient::sharedInstance().deviceUniqueIdentifier().isNil());
}

TEST_F(ClientsTest, FraudOperationsAfterSetUpAreRecordedWithTheirArguments) {
  // A nil site id is accepted and traced as null. The returned reference must be the shared
  // instance, not a separate client.
  FraudClient& shared = FraudClient::setupWithSiteId(ns::Value{});
  EXPECT_EQ(&shared, &FraudClient::sharedInstance());
  for (const auto& c : fraudCalls()) c.call(FraudClient::sharedInstance());
  // A second set-up is recorded with alreadySetUp true, and the site id it carries replaces the
  // first, as checked below.
  FraudClient::setupWithSiteId("site-2");

  EXPECT_TRUE(capture.of("error").empty());
  auto events = capture.of("client", "fraud");
  auto calls = fraudCalls();
  // The two set-ups come on top of the operations, so there are 9 events for the 7 calls.
  ASSERT_EQ(events.size(), calls.size() + 2);
  EXPECT_EQ(events.front()["op"], "setupWithSiteId");
  EXPECT_EQ(events.front()["args"], json({{"siteId", nullptr}, {"alreadySetUp", false}}));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The offset of one skips the first set-up event.
    EXPECT_EQ(events[i + 1]["op"], calls[i].op);
    EXPECT_EQ(events[i + 1]["args"], calls[i].args) << calls[i].op;
  }
  EXPECT_EQ(events.back()["args"], json({{"siteId", "site-2"}, {"alreadySetUp", true}}));

  FraudClient& c = FraudClient::sharedInstance();
  EXPECT_EQ(c.siteId(), ns::Value("site-2"));
  // Of the recorded calls, these show what the client keeps. The identifier comes from the first
  // entry, and the account values come from the later call with nullopt and 0.
  EXPECT_EQ(c.deviceUniqueIdentifier(), ns::Value("dev-1"));
  EXPECT_EQ(c.accountIdentifier(), std::nullopt);
  EXPECT_EQ(c.accountType(), 0u);
}

// A float widened to double carries more digits than its literal; 38.9072f becomes
// 38.90719985961914. The trace must keep that exact double, not round it back to the float's
// shorter form.
TEST_F(ClientsTest, FraudLocationKeepsEveryBitOfTheDoubles) {
  FraudClient::setupWithSiteId("site");
  const double latitude = static_cast<double>(38.9072f);
  const double longitude = static_cast<double>(-77.0369f);
  FraudClient::sharedInstance().sendLocation(latitude, longitude, 0);
  const double inf = std::numeric_limits<double>::infinity();
  FraudClient::sharedInstance().sendLocation(std::nan(""), inf, -inf);

  auto events = capture.of("client", "fraud");
  // One set-up and two locations.
  ASSERT_EQ(events.size(), 3u);
  const json& args = events[1]["args"];
  EXPECT_EQ(args["latitude"].get<double>(), latitude);
  EXPECT_EQ(args["longitude"].get<double>(), longitude);
  std::string line = events[1].dump();
  // The trailing comma in the searched text ensures no further digits follow.
  EXPECT_NE(line.find("\"latitude\":38.90719985961914,"), std::string::npos) << line;
  EXPECT_NE(line.find("\"longitude\":-77.03690338134766,"), std::string::npos) << line;
  // Values JSON cannot hold stay recognisable instead of turning into null.
  EXPECT_EQ(events[2]["args"], json({{"latitude", {{"number", "NaN"}}},
                                     {"longitude", {{"number", "Infinity"}}},
                                     {"altitude", {{"number", "-Infinity"}}}}));
}

// The hook is recorded, and its activation counted, even before set-up, and it produces no error.
// The clientSetUp flag shows which side of the set-up each activation fell on.
TEST_F(ClientsTest, FraudActivationHookIsRecordedWhetherOrNotTheClientIsSetUp) {
  FraudHooks::sharedHooks().applicationDidBecomeActive(someApplication());
  FraudClient::setupWithSiteId("site");
  FraudHooks::sharedHooks().applicationDidBecomeActive(someApplication());

  EXPECT_EQ(FraudHooks::sharedHooks().activationCount(), 2u);
  auto events = capture.of("client", "fraud");
  ASSERT_EQ(ops(events), (std::vector<std::string>{"applicationDidBecomeActive", "setupWithSiteId",
                                                   "applicationDidBecomeActive"}));
  EXPECT_EQ(events[0]["args"], json({{"activation", 1}, {"clientSetUp", false}}));
  EXPECT_EQ(events[2]["args"], json({{"activation", 2}, {"clientSetUp", true}}));
  EXPECT_TRUE(capture.of("error").empty());
}

// Set-up racing with reports from other threads: each report is either
// refused before the set-up or recorded after it, never half of each.
TEST_F(ClientsTest, FraudSetUpRacingWithReportsSplitsThemCleanly) {
  // 6 threads of 300 reports each, plus the set-up thread: 1801 events in all, as checked at the
  // end.
  constexpr int kThreads = 6, kCalls = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kCalls; ++i) {
        FraudClient& c = FraudClient::sharedInstance();
        c.trackNavigation("page-" + std::to_string(t), static_cast<std::uint64_t>(i));
        (void)c.isSetUp();
        (void)c.accountIdentifier();
      }
    });
  }
  threads.emplace_back([] { FraudClient::setupWithSiteId("site"); });
  for (auto& th : threads) th.join();

  // Nothing was cleared, so this is every event in the order it was traced.
  auto events = capture.events();
  auto setUpAt = std::find_if(events.begin(), events.end(),
                              [](const json& e) { return e.value("op", "") == "setupWithSiteId"; });
  ASSERT_NE(setUpAt, events.end());
  for (auto it = events.begin(); it != events.end(); ++it) {
    if (it == setUpAt) continue;
    // Iterators into the vector compare by position: errors must all come before the set-up event,
    // and client events all after it.
    EXPECT_EQ((*it)["kind"], it < setUpAt ? "error" : "client");
    EXPECT_EQ((*it)["op"], "trackNavigation");
  }
  EXPECT_EQ(events.size(), static_cast<std::size_t>(kThreads * kCalls + 1));
}

// Every client called from several threads at once, the collectors among
// them, while the test's thread runs the main loop as the app would.
TEST_F(ClientsTest, AllClientsAcceptCallsFromAnyThread) {
  // Set up before the threads start, so none of their fraud calls is refused.
  FraudClient::setupWithSiteId("site");
  constexpr int kThreads = 4, kRounds = 25;
  // The last thread to finish stops the main loop. With exitWhenIdle false, the loop keeps running
  // while threads are still working, even when it has nothing queued.
  std::atomic<int> running{kThreads};
  std::vector<std::string> fingerprints(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        FraudClient& c = FraudClient::sharedInstance();
        c.setAccountIdentifier("user-" + std::to_string(t), 0);
        c.sendLocation(t, i, 0);
        c.trackAction(0, ns::Dictionary{{"round", ns::Value::integer(i)}});
        FraudHooks::sharedHooks().applicationDidBecomeActive(someApplication());
        Fingerprint::start();
        // Each thread keeps its own slot, so there is no shared write; all slots must end up
        // equal.
        fingerprints[static_cast<std::size_t>(t)] = Fingerprint::fingerprint();
        DistributionClient::setup();
        AppPlatform::configure();
      }
      auto collector = DeviceDataCollector::create();
      std::optional<ns::Error> error;
      EXPECT_TRUE(collector->collect(&error).has_value());
      EXPECT_FALSE(error.has_value());
      // Dropped before the counter is decremented, so its release comes before the loop is
      // stopped.
      collector.reset();
      if (--running == 0) dispatch::stopMainLoop();
    });
  }
  // The collectors made on these threads finish their work on the main thread, so this loop has to
  // run for collect to return.
  dispatch::runMainLoop(/*exitWhenIdle=*/false);
  for (auto& th : threads) th.join();

  const std::size_t n = kThreads * kRounds;
  // Per round each thread makes three fraud calls and one activation, all traced by the fraud
  // client. The single set-up adds one, giving 401.
  EXPECT_EQ(capture.of("client", "fraud").size(), 1 + 4 * n);
  // start and fingerprint give two events per round.
  EXPECT_EQ(capture.of("client", "fingerprint").size(), 2 * n);
  EXPECT_EQ(capture.of("client", "distribution").size(), n);
  EXPECT_EQ(capture.of("client", "appPlatform").size(), n);
  // Each thread's collector records create, setUp, collect and release.
  EXPECT_EQ(capture.of("client", "deviceData").size(), 4u * kThreads);
  EXPECT_EQ(FraudHooks::sharedHooks().activationCount(), n);
  EXPECT_EQ(Fingerprint::startCount(), n);
  for (const auto& f : fingerprints) EXPECT_EQ(f, fingerprints[0]);
  EXPECT_TRUE(capture.of("error").empty());
}

// The way the app keeps its collector: one slot, replaced on every request.
TEST_F(ClientsTest, CollectorReplacedInItsSlotIsReleasedBeforeTheNextCollects) {
  std::shared_ptr<DeviceDataCollector> slot;
  std::vector<std::uint64_t> ids;
  // Assigning to the slot drops the previous collector only after create has returned. So the
  // second collector's create and setUp come before the first one's release.
  for (int request = 0; request < 2; ++request) {
    slot = DeviceDataCollector::create();
    ids.push_back(slot->id());
    std::optional<ns::Error> error;
    EXPECT_TRUE(slot->collect(&error).has_value());
  }
  ASSERT_NE(ids[0], ids[1]);
  auto events = capture.of("client", "deviceData");
  // Creation, set-up and collection all on the main thread when asked there.
  for (const auto& e : events) {
    // Release is left out of the thread check.
    if (e["op"] != "release") {
      EXPECT_EQ(e["args"]["thread"], "main") << e.dump();
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const auto& e : events) {
    seen.emplace_back(e["op"].get<std::string>(), e["args"]["collector"].get<std::uint64_t>());
  }
  using P = std::pair<std::string, std::uint64_t>;
  // Collector ids tie each event to its collector.
  EXPECT_EQ(seen, (std::vector<P>{{"create", ids[0]},
                                  {"setUp", ids[0]},
                                  {"collect", ids[0]},
                                  {"create", ids[1]},
                                  {"setUp", ids[1]},
                                  {"release", ids[0]},
                                  {"collect", ids[1]}}));
  // The last collector stays until its holder lets it go.
  slot.reset();
  auto last = capture.of("client", "deviceData").back();
  EXPECT_EQ(last["op"], "release");
  EXPECT_EQ(last["args"]["collector"], ids[1]);
  // The release reports how many collections that collector made.
  EXPECT_EQ(last["args"]["collections"], 1);
}

TEST_F(ClientsTest, CollectorMadeOffTheMainThreadFinishesItsWorkOnTheMainThread) {
  std::optional<std::string> text;
  // The worker stops the main loop once it is done, which lets runMainLoop return and the join
  // follow.
  std::thread worker([&] {
    auto collector = DeviceDataCollector::create();
    std::optional<ns::Error> error;
    text = collector->collect(&error);
    collector.reset();
    dispatch::stopMainLoop();
  });
  dispatch::runMainLoop(/*exitWhenIdle=*/false);
  worker.join();

  EXPECT_TRUE(text.has_value());
  auto events = capture.of("client", "deviceData");
  ASSERT_EQ(ops(events), (std::vector<std::string>{"create", "setUp", "collect", "release"}));
  EXPECT_EQ(events[0]["args"]["thread"], "other");  // the web view: where it was asked for
  // Set-up and collection hop to the main thread even though the collector was asked for
  // elsewhere.
  EXPECT_EQ(events[1]["args"]["thread"], "main");
  EXPECT_EQ(events[2]["args"]["thread"], "main");
  EXPECT_EQ(events[2]["args"]["webViewLoaded"], true);
}

TEST_F(ClientsTest, CollectionOutcomesFollowTheProfile) {
  // The payload the "plain" case must decode to. It is kDevice compacted, with its top-level keys
  // in the order written here and screen's keys sorted.
  const std::string facts =
      R"({"model":"iPhone7,2","systemName":"iOS","systemVersion":"8.4","locale":"en_US",)"
      R"("timeZone":"America/New_York","screen":{"height":667,"scale":2,"width":375},)"
      R"("identifierForVendor":"6F1C2A4E-0B7D-4C1E-9A53-2F8E51D0C3B7"})";
  const ns::Error defaultError{DeviceDataCollector::kErrorDomain, 1,
                               "Device data collection broke off"};
  struct Case {
    const char* name;
    nlohmann::json deviceData;
    // Keeps "no text" apart from an empty text; both appear among the cases.
    std::optional<std::string> decodedText;  // nullopt: no text given
    std::optional<ns::Error> error;
  };
  // Each case sets deviceData flags in the profile. Without breakOff the error stays empty. With
  // it, the error is defaultError unless errorDescription and errorCode supply their own. Text is
  // given unless breakOff is set without alsoGivesText, and emptyPayload makes the text empty.
  const Case cases[] = {
      {"plain", nlohmann::json::object(), facts, std::nullopt},
      {"empty payload", {{"emptyPayload", true}}, "", std::nullopt},
      {"break-off without text", {{"breakOff", true}}, std::nullopt, defaultError},
      {"break-off with text", {{"breakOff", true}, {"alsoGivesText", true}}, facts, defaultError},
      {"break-off with its own error",
       {{"breakOff", true}, {"errorDescription", "Timed out"}, {"errorCode", -1001}},
       std::nullopt,
       ns::Error{DeviceDataCollector::kErrorDomain, -1001, "Timed out"}},
      {"break-off with empty text",
       {{"breakOff", true}, {"alsoGivesText", true}, {"emptyPayload", true}},
       "",
       defaultError},
  };
  // One collector serves every case, so each collect must read the profile as it stands at that
  // call.
  auto collector = DeviceDataCollector::create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device::setProfile({{"device", kDevice}, {"deviceData", c.deviceData}});
    // Cleared per case so exactly one event, the collect, is left to check.
    capture.clear();
    // Starts out holding an error, so a success must clear it.
    std::optional<ns::Error> error = ns::Error{"stale", 9, "stale"};
    std::optional<std::string> text = collector->collect(&error);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(text.has_value(), c.decodedText.has_value());
    if (text) {
      EXPECT_EQ(decodeBase64(*text), *c.decodedText);
    }
    auto events = capture.of("client", "deviceData");
    ASSERT_EQ(events.size(), 1u);
    // The traced outcome follows the error alone; the "break-off with text" case has both text and
    // an error and is traced as an error.
    EXPECT_EQ(events[0]["args"]["outcome"], c.error ? "error" : "payload");
    // An absent text is traced as the traced form of an empty optional.
    EXPECT_EQ(events[0]["args"]["text"], trace::toJson(ns::Value(text)));
    EXPECT_TRUE(capture.of("error").empty());
  }
  // Without an out-parameter a break-off still answers as the profile says.
  device::setProfile({{"device", kDevice}, {"deviceData", {{"breakOff", true}}}});
  EXPECT_EQ(collector->collect(nullptr), std::nullopt);
}

// Each malformed section is reported once, in the order read, and then treated as empty or unset.
// No device facts gives the payload "{}", and a breakOff that is not a boolean counts as no
// break-off, so no error.
TEST_F(ClientsTest, CollectorReportsAMalformedProfileAndCollectsAnyway) {
  auto collector = DeviceDataCollector::create();
  device::setProfile({{"device", "not an object"}, {"deviceData", {{"breakOff", "yes"}}}});
  std::optional<ns::Error> error;
  auto text = collector->collect(&error);
  EXPECT_FALSE(error.has_value());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(decodeBase64(*text), "{}");
  auto errors = capture.of("error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]["message"], "device profile section is not an object");
  EXPECT_EQ(errors[1]["message"], "device profile value is not a boolean");
  EXPECT_EQ(errors[1]["key"], "breakOff");
}

TEST_F(ClientsTest, FingerprintIsStableForTheProcessAndDerivedFromTheDevice) {
  Fingerprint::start();
  Fingerprint::start();
  const std::string first = Fingerprint::fingerprint();
  // 64 lowercase hexadecimal digits.
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Kept once worked out, even when the device changes under it.
  nlohmann::json other = kDevice;
  other["identifierForVendor"] = "00000000-0000-0000-0000-000000000000";
  device::setProfile({{"device", other}});
  // Worked out at the first call, then kept, although the device facts have changed since.
  EXPECT_EQ(Fingerprint::fingerprint(), first);
  // Each start is counted even though the second adds nothing.
  EXPECT_EQ(Fingerprint::startCount(), 2u);

  auto events = capture.of("client", "fingerprint");
  ASSERT_EQ(ops(events),
            (std::vector<std::string>{"start", "start", "fingerprint", "fingerprint"}));
  // The second start's event carries the running count.
  EXPECT_EQ(events[1]["args"]["start"], 2);
  // started records whether start had been called when the text was given.
  EXPECT_EQ(events[2]["args"], json({{"text", first}, {"started", true}}));

  // A new process on another device gets another text; on the same device
  // the same one.
  Fingerprint::resetForTests();
  const std::string onOther = Fingerprint::fingerprint();
  EXPECT_NE(onOther, first);
  EXPECT_EQ(capture.of("client", "fingerprint").back()["args"]["started"], false);
  Fingerprint::resetForTests();
  device::setProfile({{"device", kDevice}});
  // The same facts give back the same text after a reset, so the text depends on the facts and not
  // on the process.
  EXPECT_EQ(Fingerprint::fingerprint(), first);
}

// Each client emits one event with empty arguments. Comparing the whole event list also proves
// that nothing else, no error included, was traced.
TEST_F(ClientsTest, LaunchOnlyClientsRecordTheirOneCall) {
  DistributionClient::setup();
  AppPlatform::configure();
  auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json({{"kind", "client"},
                             {"client", "distribution"},
                             {"op", "setup"},
                             {"args", json::object()}}));
  EXPECT_EQ(events[1], json({{"kind", "client"},
                             {"client", "appPlatform"},
                             {"op", "configure"},
                             {"args", json::object()}}));
}

}  // namespace
