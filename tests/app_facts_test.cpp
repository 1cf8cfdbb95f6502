// The app-facts modules as the JavaScript application sees them: the version
// and the build configuration table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/KestrelConfig.h"
#include "platform/foundation/bundle.h"
#include "tests/js_harness.h"
#include "tests/support/plist_writer.h"

using testing::ElementsAre;
using testing_js::JsRun;

namespace {

std::string app(const std::string& body) {
  return "AppRegistry.registerApplication('test', function () {\n" + body + "\n});\n";
}

// Loads an app bundle whose version is stored as 2.0.0, optionally with an
// English InfoPlist.strings giving another.
void loadBundle(std::optional<std::string> localizedVersion) {
  auto dir = testing_js::freshDir("facts");
  ns::Dictionary infoPlist{{"CFBundleIdentifier", ns::Value("com.example.facts")},
                           {"CFBundleShortVersionString", ns::Value("2.0.0")}};
  testing_js::writeFile(dir / "Info.plist",
                        *ns::plistFromValue(ns::Value(infoPlist), ns::PlistFormat::Xml));
  if (localizedVersion) {
    testing_js::writeFile(
        dir / "en.lproj/InfoPlist.strings",
        *ns::plistFromValue(
            ns::Value(ns::Dictionary{{"CFBundleShortVersionString", ns::Value(*localizedVersion)}}),
            ns::PlistFormat::Binary));
  }
  std::string error;
  ASSERT_TRUE(ns::NSBundle::loadMainBundle(dir, &error)) << error;
}

}  // namespace

TEST(GetAppVersionInterface, AnswersTheVersionOncePerCallPreferringTheLocalizedText) {
  struct Case {
    std::optional<std::string> localized;
    const char* expected;
  } cases[] = {{std::nullopt, "2.0.0"}, {"2.0.0-en", "2.0.0-en"}};
  for (const auto& c : cases) {
    loadBundle(c.localized);
    JsRun js(app(R"(
      var answers = 0;
      function answer(error, version) { console.log(++answers + ' ' + error + ' ' + version); }
      NativeModules.GetAppVersionInterface.getAppVersion(answer);
      NativeModules.GetAppVersionInterface.getAppVersion(answer);
    )"));
    EXPECT_THAT(js.logs(), ElementsAre(std::string("1 null ") + c.expected,
                                       std::string("2 null ") + c.expected));
  }
}

TEST(KestrelConfig, JavaScriptReadsTheTableAsConstantsAndFindsNoMethods) {
  JsRun js(app(R"(
    var C = NativeModules.KestrelConfig;
    var keys = Object.keys(C);
    console.log(keys.length);
    console.log(keys.every(function (k) { return typeof C[k] === 'string'; }));
    console.log(Object.keys(C).filter(function (k) { return typeof C[k] === 'function'; }).length);
    console.log(C.ENV, C.ALERT_DISABLED_FEATURES === 'false', C.PAYMENT_GATEWAY_ID);
    console.log(C.SLOTS_API === C.TIME_SLOTS_API, C.STORE_NUMBER_API.slice(-1), C.SESSION_API.slice(-1));
  )"));
  EXPECT_THAT(js.logs(), ElementsAre("56", "true", "0", "dev true 005485", "true / n"));
  // What JavaScript sees is the table itself, entry for entry.
  ns::Dictionary table = KestrelConfig::env();
  EXPECT_EQ(table.size(), 56u);
  js.eval("console.log(JSON.stringify(NativeModules.KestrelConfig));");
  auto seen = nlohmann::json::parse(js.logs().back());
  for (const auto& [k, v] : table) EXPECT_EQ(seen[k], *v.string()) << k;
}

TEST(KestrelConfig, TheTableHasNoSayInTheLaunchAndTheLaunchNoneInTheTable) {
  loadBundle(std::nullopt);  // the information dictionary has no "ENV"
  EXPECT_EQ(KestrelConfig::envFor("ENV"), ns::Value("dev"));
  EXPECT_TRUE(ns::NSBundle::mainBundle().objectForInfoDictionaryKey("ENV").isNil());
}
