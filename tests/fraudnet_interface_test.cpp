// FraudNetInterface: the device-data payload on request, one collector per
// request kept in the process-wide slot, and exactly one answer per call.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/runtime/module.h"
#include "tests/js_harness.h"

using testing::ElementsAre;
using testing_js::JsRun;
using json = trace::json;

namespace {

const nlohmann::json kDevice = {
    {"model", "iPhone7,2"},
    {"systemName", "iOS"},
    {"systemVersion", "8.4"},
    {"identifierForVendor", "6F1C2A4E-0B7D-4C1E-9A53-2F8E51D0C3B7"},
};

// Each answer is logged as one console line: the error side, then the result.
std::string app(const std::string& body) {
  return R"(
function answer(tag) {
  return function (error, result) {
    var e = error === null ? 'null'
        : (error instanceof Error ? 'Error(' + error.message + '|' + error.domain + '|' +
                                    error.code + ')' : typeof error);
    var r = result === null ? 'null' : typeof result + ':' + result;
    console.log(tag + ' ' + e + ' ' + r);
  };
}
AppRegistry.registerApplication('test', function (params) {
  var N = NativeModules.FraudNetInterface;
)" + body +
         "\n});\n";
}

std::vector<json> collectorEvents(const JsRun& js) {
  return js.capture.of("client", "deviceData");
}

std::string opOf(const json& e) {
  return e["op"].get<std::string>() + " " + std::to_string(e["args"]["collector"].get<int>());
}

const rt::ModuleClass* fraudNetClass() {
  for (const rt::ModuleClass* c : rt::registeredModules()) {
    if (std::string(c->className) == "FraudNetInterface") return c;
  }
  return nullptr;
}

class FraudNetInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { device::setProfile({{"device", kDevice}}); }
  void TearDown() override { device::setProfile(nlohmann::json::object()); }
};

TEST_F(FraudNetInterfaceTest, EachRequestReplacesTheCollectorBeforeTheNewOneCollects) {
  JsRun js(app("N.getFraudNetPayload(answer('first')); N.getFraudNetPayload(answer('second'));"));
  EXPECT_THAT(js.errors(), ElementsAre());
  auto events = collectorEvents(js);
  ASSERT_GE(events.size(), 7u);
  const int a = events[0]["args"]["collector"];
  const int b = a + 1;
  // An earlier test may have left a collector in the slot: it goes when the
  // first collector of this run is stored.
  std::vector<std::string> ops;
  for (const auto& e : events) ops.push_back(opOf(e));
  std::vector<std::string> expected{"create " + std::to_string(a), "setUp " + std::to_string(a)};
  if (ops.size() == 8) {
    EXPECT_EQ(events[2]["op"], "release");
    EXPECT_LT(events[2]["args"]["collector"].get<int>(), a);
    expected.push_back(ops[2]);
  }
  for (std::string s :
       {"collect " + std::to_string(a), "create " + std::to_string(b), "setUp " + std::to_string(b),
        "release " + std::to_string(a), "collect " + std::to_string(b)})
    expected.push_back(s);
  // The second collector stays in the slot after its answer.
  EXPECT_EQ(ops, expected);

  // Everything ran on the main thread, the collector's web view included.
  for (const auto& e : events) EXPECT_EQ(e["args"]["thread"], "main") << e.dump();

  // Each answer is [null, that collector's payload text].
  std::vector<std::string> payloads;
  for (const auto& e : events) {
    if (e["op"] == "collect") payloads.push_back(e["args"]["text"]);
  }
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_FALSE(payloads[0].empty());
  EXPECT_THAT(js.logs(),
              ElementsAre("first null string:" + payloads[0], "second null string:" + payloads[1]));

  // A later request in another runtime instance still finds the slot full.
  JsRun again(app("N.getFraudNetPayload(answer('third'));"));
  auto later = collectorEvents(again);
  ASSERT_EQ(later.size(), 4u);
  EXPECT_EQ(opOf(later[2]), "release " + std::to_string(b));
  EXPECT_EQ(opOf(later[3]), "collect " + std::to_string(b + 1));
}

TEST_F(FraudNetInterfaceTest, ErrorDecidesTheAnswerAndTheTextIsDropped) {
  struct Row {
    const char* name;
    nlohmann::json deviceData;
    const char* answer;
  };
  const Row rows[] = {
      {"error without text",
       {{"breakOff", true}},
       "r Error(Device data collection broke off|DeviceDataCollectorErrorDomain|1) null"},
      {"error with text",
       {{"breakOff", true},
        {"alsoGivesText", true},
        {"errorDescription", "Timed out"},
        {"errorCode", -1001}},
       "r Error(Timed out|DeviceDataCollectorErrorDomain|-1001) null"},
      {"error with empty text",
       {{"breakOff", true}, {"alsoGivesText", true}, {"emptyPayload", true}},
       "r Error(Device data collection broke off|DeviceDataCollectorErrorDomain|1) null"},
      // Empty text is an answer of its own, not the null value.
      {"empty payload", {{"emptyPayload", true}}, "r null string:"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    device::setProfile({{"device", kDevice}, {"deviceData", r.deviceData}});
    JsRun js(app("N.getFraudNetPayload(answer('r'));"));
    EXPECT_THAT(js.errors(), ElementsAre());
    EXPECT_THAT(js.logs(), ElementsAre(r.answer));
    // The collector that failed stays in the slot all the same.
    auto events = collectorEvents(js);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["op"], "collect");
  }
}

TEST_F(FraudNetInterfaceTest, AnswersOnceBeforeTheMethodReturns) {
  const rt::ModuleClass* cls = fraudNetClass();
  ASSERT_NE(cls, nullptr);
  ASSERT_EQ(cls->methods.size(), 1u);
  auto module = cls->create();

  // Called as the runtime calls it, on the main thread (this test's thread).
  trace::Capture capture;
  std::vector<ns::Array> answers;
  for (bool breakOff : {false, true}) {
    device::setProfile({{"device", kDevice}, {"deviceData", {{"breakOff", breakOff}}}});
    std::vector<rt::Arg> args{
        rt::Callback::fromFunction([&answers](ns::Array a) { answers.push_back(std::move(a)); })};
    cls->methods[0].invoke(*module, args);
    ASSERT_EQ(answers.size(), breakOff ? 2u : 1u);
  }
  // Any late answer would be queued for the main loop: run it dry.
  dispatch::runMainLoop(true);
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_EQ(answers[0].size(), 2u);
  EXPECT_TRUE(answers[0][0].isNull());
  EXPECT_TRUE(answers[0][1].isString());
  ASSERT_EQ(answers[1].size(), 2u);
  ASSERT_TRUE(answers[1][0].isError());
  EXPECT_EQ(answers[1][0].error()->domain, "DeviceDataCollectorErrorDomain");
  EXPECT_TRUE(answers[1][1].isNull());
}

TEST_F(FraudNetInterfaceTest, ManyCallsGetOneAnswerEach) {
  JsRun js(app(R"(
    for (var i = 0; i < 5; i++) N.getFraudNetPayload(answer('call' + i));
  )"));
  EXPECT_THAT(js.errors(), ElementsAre());
  // The runtime waited for everything in flight: a second answer would show.
  auto logs = js.logs();
  ASSERT_EQ(logs.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(logs[i].rfind("call" + std::to_string(i) + " null string:", 0), 0u);
  size_t collects = 0;
  for (const auto& e : collectorEvents(js)) collects += e["op"] == "collect";
  EXPECT_EQ(collects, 5u);
}

}  // namespace
