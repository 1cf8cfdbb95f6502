// The app's seven native modules as their class records declare them and as
// JavaScript finds them: exported under the class name (the module-name
// accessor answers empty text), every method asynchronous and named by its
// signature, where the calls run, and whether there are constants.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/KestrelConfig.h"
#include "platform/runtime/module.h"
#include "tests/js_harness.h"

using testing::ElementsAreArray;
using testing_js::JsRun;

namespace {

struct Row {
  const char* className;
  std::vector<std::string> methods;  // in the order the class declares them
  bool onMainQueue = false;          // else a queue of its own
  bool mainQueueSetup = false;       // set up on the main thread at start
  bool hasConstants = false;
  const char* firstSignature = nullptr;  // when the row pins it
};

const Row kRows[] = {
    {"ForterInterface",
     {"logIn", "trackLocation", "trackAction", "trackNavigationBasic", "trackNavigationProduct"},
     false,
     false,
     false,
     "logIn:(text) uUid"},
    {"FraudNetInterface", {"getFraudNetPayload"}, true},
    {"AdobeMobileInterface",
     {"setPushIdentifier", "trackAction", "trackState", "trackLocation", "trackRR", "trackPDP",
      "trackCart", "trackPurchase", "trackTimedActionStart", "trackTimedActionEnd"}},
    {"BazaarVoiceInterface",
     {"retrieveProductStats", "retrieveProductReviews", "submitFeedback", "submitReview",
      "cgcInteractionEvent", "pageViewEvent", "inViewEvent", "viewedCgcEvent",
      "reviewImpressionEvent"}},
    {"GetAppVersionInterface", {"getAppVersion"}},
    {"PassInterface", {"isPassKitAvailable", "passAlreadyLoaded", "displayPass", "getPass"}},
    {"KestrelConfig", {}, false, true, true},
};

const rt::ModuleClass* classNamed(const std::string& name) {
  for (const rt::ModuleClass* c : rt::registeredModules()) {
    if (c->className == name) return c;
  }
  return nullptr;
}

}  // namespace

TEST(NativeModules, RecordsDeclareTheExportedNameMethodsQueueAndConstants) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.className);
    const rt::ModuleClass* cls = classNamed(r.className);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(rt::validateModuleClass(*cls), "");
    ASSERT_NE(cls->moduleName, nullptr);
    EXPECT_STREQ(cls->moduleName(), "");
    std::vector<std::string> names;
    for (const auto& m : cls->methods) {
      EXPECT_STREQ(m.record()->jsName, "");
      EXPECT_FALSE(m.record()->isSync);
      names.emplace_back(rt::jsNameOf(*m.record()));
    }
    EXPECT_THAT(names, ElementsAreArray(r.methods));
    if (r.firstSignature) {
      ASSERT_FALSE(cls->methods.empty());
      EXPECT_STREQ(cls->methods[0].record()->signature, r.firstSignature);
    }
    if (r.mainQueueSetup) {
      ASSERT_NE(cls->requiresMainQueueSetup, nullptr);
      EXPECT_TRUE(cls->requiresMainQueueSetup());
    } else {
      EXPECT_EQ(cls->requiresMainQueueSetup, nullptr);
    }
    EXPECT_EQ(cls->hasConstants, r.hasConstants);
    auto module = cls->create();
    EXPECT_EQ(module->methodQueue(), r.onMainQueue ? dispatch::mainQueue() : nullptr);
  }
}

TEST(NativeModules, JavaScriptFindsEachUnderItsClassNameWithItsMethods) {
  std::string body;
  for (const Row& r : kRows) {
    body += "show('" + std::string(r.className) + "');\n";
  }
  JsRun js(R"(
    function show(name) {
      var m = NativeModules[name], keys = Object.keys(m);
      var methods = keys.filter(function (k) { return typeof m[k] === 'function'; });
      console.log(name + ': ' + methods.sort().join(',') + ' + ' +
                  (keys.length - methods.length) + ' constants');
    }
    AppRegistry.registerApplication('test', function () {
  )" + body + "});\n");
  std::vector<std::string> want;
  for (const Row& r : kRows) {
    std::vector<std::string> sorted = r.methods;
    std::sort(sorted.begin(), sorted.end());
    std::string line = std::string(r.className) + ": ";
    for (std::size_t i = 0; i < sorted.size(); ++i) line += (i ? "," : "") + sorted[i];
    // The one module with constants has the build configuration's table.
    line += " + " + std::to_string(r.hasConstants ? KestrelConfig::env().size() : 0) + " constants";
    want.push_back(line);
  }
  EXPECT_THAT(js.logs(), ElementsAreArray(want));
  EXPECT_TRUE(js.errors().empty()) << testing::PrintToString(js.errors());
  // Finding the modules calls nothing.
  EXPECT_TRUE(js.capture.of("client").empty());
  EXPECT_TRUE(js.capture.of("log").empty());
}
