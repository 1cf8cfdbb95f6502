// The device profile as users hand it to the shell: values of the wrong type
// in every section, files that are no regular files, nesting past the limit.
// Each is refused before launch with a message naming the file and what is
// wrong, or reported in the trace where the section's reader leaves it out;
// nothing aborts or hangs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/device/profile.h"
#include "platform/headless/environment.h"
#include "platform/passkit/pass_library.h"
#include "platform/security/keychain.h"
#include "platform/trace/trace.h"
#include "platform/uikit/uikit.h"
#include "tests/app_runner.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::HasSubstr;
using testing_app::AppBundle;
using testing_app::AppRun;
using testing_app::quote;

// The sample app's directory; its device.json is the valid profile that each case starts from and
// alters.
const fs::path kSampleApp = fs::path(ZM_BINARY_DIR) / "sample_app";

// Parsed afresh on every call, so every case changes its own copy. A sample that cannot be parsed
// throws and fails the test.
json sampleProfile() {
  std::ifstream in(kSampleApp / "device.json");
  return json::parse(in);
}

// Runs the sample app on the profile file at `device`.
AppRun runSampleOn(const AppBundle& scratch, const fs::path& device) {
  // The resulting AppRun holds the exit status, standard error and the traced events of the run.
  return testing_app::runBinary(kSampleApp, scratch.dir(), "--device " + quote(device.string()));
}

AppRun runSampleWith(const AppBundle& scratch, const std::string& profileText) {
  const fs::path device = scratch.dir() / "device.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the app reads it. Each call overwrites the previous case's file.
  std::ofstream(device) << profileText;
  return runSampleOn(scratch, device);
}

// `depth` objects nested inside each other, innermost holding 1.
std::string nested(int depth) {
  std::string s;
  // Each level opens one object and one key; the closing braces are appended all at once
  // afterwards.
  for (int i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  return s + std::string(static_cast<std::size_t>(depth), '}');
}

// Each case puts one wrong value into an otherwise valid profile. A case either expects the app to
// refuse it at start-up, or to launch with nothing reported when the value lies where any content
// is allowed.
TEST(DeviceProfile, UnknownKeysAndWrongValuesInEverySectionAreRefusedBeforeLaunch) {
  struct Case {
    const char* pointer;  // where the sample profile gets the wrong value
    json value;
    // Status 2 expects the refusal before launch; in this table every other case has status 0,
    // which expects a launch with no error events.
    int status;        // 2: refused before launch; 4: reported in the trace
    // An empty text goes with the cases that expect no error at all.
    const char* text;  // in the message on standard error, or an error event's
  } cases[] = {
      {"/screen/width", "wide", 2, "screen.width must be a number (it is text)"},
      {"/screen", 5, 2, "screen must be an object (it is 5)"},
      {"/device/hasDeviceClass", "no", 2, "device.hasDeviceClass must be true or false"},
      {"/device/respondsToIdentifierForVendor", 1, 2,
       "device.respondsToIdentifierForVendor must be true or false (it is 1)"},
      {"/notifications/registered", "yes", 2, "notifications.registered must be true or false"},
      {"/notifications/hasRegistrationQuery", json::array(), 2,
       "notifications.hasRegistrationQuery must be true or false (it is a list)"},
      {"/notifications/enabledTypes", 4294967296LL, 2,
       "notifications.enabledTypes must be a whole number from 0 to 4294967295"},
      {"/notifications/enabledTypes", -1, 2, "notifications.enabledTypes must be a whole number"},
      {"/notifications/registration", "token", 2, "notifications.registration must be an object"},
      {"/notifications/registration",
       {{"deviceToken", 5}},
       2,
       "notifications.registration.deviceToken must be an even number of hexadecimal digits"},
      {"/notifications/registration",
       {{"deviceToken", "abc"}},
       2,
       "notifications.registration.deviceToken must be an even number of hexadecimal digits"},
      {"/notifications/registration",
       {{"deviceToken", "zz"}},
       2,
       "notifications.registration.deviceToken must be an even number of hexadecimal digits"},
      {"/notifications/registration",
       {{"error", "x"}, {"code", "c"}},
       2,
       "notifications.registration.code must be a whole number"},
      {"/notifications/registration",
       {{"error", 3}},
       2,
       "notifications.registration.error must be text"},
      {"/notifications/registration", json::object(), 2,
       "notifications.registration must have a deviceToken or an error"},
      {"/launch", json::array(), 2, "launch must be an object (it is a list)"},
      {"/runtime/developmentServer", 8081, 2, "runtime.developmentServer must be text"},
      {"/locale/preferredLanguage", json::array({"en"}), 2,
       "locale.preferredLanguage must be text"},
      {"/events/0/types", "7", 2, "events[0]: \"types\" must be an integer"},
      {"/userDefaults", json::array(), 2, "userDefaults must be an object (it is a list)"},
      {"/keychain", {{"account", "a"}}, 2, "keychain must be a list (it is an object)"},
      {"/keychain/0/account", 5, 2, "keychain[0].account must be text (it is 5)"},
      {"/keychain/0/accessible", "sometimes", 2,
       "keychain[0].accessible must be one of \"always\", \"alwaysThisDeviceOnly\", "
       "\"whenUnlocked\", \"whenUnlockedThisDeviceOnly\", \"afterFirstUnlock\", "
       "\"afterFirstUnlockThisDeviceOnly\" or \"whenPasscodeSetThisDeviceOnly\" (it is "
       "\"sometimes\")"},
      {"/keychain/0/data",
       {{"data", "xyz"}},
       2,
       "keychain[0].data must be text or {\"data\": \"<hex>\"} (it is an object)"},
      {"/device", "phone", 2, "device must be an object (it is text)"},
      {"/device/systemVersion", 16.4, 2, "device.systemVersion must be text (it is 16.4)"},
      {"/deviceData",
       {{"breakOff", "yes"}},
       2,
       "deviceData.breakOff must be true or false (it is text)"},
      {"/reviews/products/sku-1001/latencyMs", "slow", 2,
       "reviews.products.sku-1001.latencyMs must be a whole number from 0 to 3600000 (it is "
       "text)"},
      {"/reviews/products/sku-1001/reviews/1/submissionTime", "yesterday", 2,
       "reviews.products.sku-1001.reviews[1].submissionTime must be a number of seconds since "
       "1970 or an ISO 8601 time"},
      {"/reviews/failures", json::array({{{"productId", "p"}}}), 2,
       "reviews.failures[0] must have an op"},
      {"/reviews", json::array(), 2, "reviews must be an object (it is a list)"},
      {"/wallet/available", "yes", 2, "wallet.available must be true or false (it is text)"},
      {"/wallet/passes", 5, 2, "wallet.passes must be a list (it is 5)"},
      {"/wallet/passes/0",
       {{"file", "passes/sample.pkpass"}, {"serialNumber", "s"}},
       2,
       "wallet.passes[0] must be either a file or an identity, not both"},
      {"/wallet/passes/0",
       {{"serialNumber", "s"}},
       2,
       "wallet.passes[0] must have a file, or a serialNumber, a passTypeIdentifier and a "
       "teamIdentifier"},
      {"/wallet/user", "adds", 2,
       "wallet.user must be one of \"add\", \"cancel\" or \"never\" (it is \"adds\")"},
      {"/wallet/userDelayMs", -1, 2,
       "wallet.userDelayMs must be a whole number from 0 to 3600000 (it is -1)"},
      // Misspelt keys, everywhere the platform names the keys.
      {"/sceen", json::object(), 2,
       "sceen is not a section of the device profile (they are: screen, device, notifications, "
       "launch, runtime, locale, userDefaults, keychain, deviceData, reviews, wallet, events)"},
      {"/screen/widht", 390, 2, "screen.widht is not a key of screen (it has: width, height)"},
      {"/wallet/avaliable", true, 2, "wallet.avaliable is not a key of wallet"},
      {"/keychain/0/acount", "a", 2, "keychain[0].acount is not a key of keychain[0]"},
      {"/reviews/products/sku-1001/reviews/0/ratng", 5, 2,
       "reviews.products.sku-1001.reviews[0].ratng is not a key of "
       "reviews.products.sku-1001.reviews[0]"},
      {"/reviews/products/a b\x07", json::object({{"brnd", "x"}}), 2,
       "reviews.products[\"a b\\u0007\"].brnd is not a key of reviews.products[\"a "
       "b\\u0007\"]"},
      {"/reviews/delaysMs", {{"reviwes", 5}}, 2, "reviews.delaysMs.reviwes is not a key"},
      {"/notifications/registration",
       {{"deviceToken", "00"}, {"eror", "x"}},
       2,
       "notifications.registration.eror is not a key"},
      {"/launch/option", json::object(), 2, "launch.option is not a key of launch"},
      {"/events/0/delay", 5, 2, "events[0]: \"delay\" is not a field of"},
      // What the user names is not checked: user defaults, launch options,
      // product ids, the device facts that take any value.
      {"/userDefaults/anyName", {{"nested", {{"as", "wished"}}}}, 0, ""},
      {"/launch/options/anyKey", {{"x", 1}}, 0, ""},
      {"/device/screen", {{"scale", 3}, {"anything", true}}, 0, ""},
      {"/reviews/products/any id", json::object(), 0, ""},
  };
  // One scratch bundle serves all cases. The profile path is the same every time, so every message
  // is expected to start with it.
  AppBundle scratch("wrong-types");
  const std::string file = (scratch.dir() / "device.json").string();
  for (const auto& c : cases) {
    json profile = sampleProfile();
    // Assigning through the pointer replaces the value there, or adds the key where the sample
    // lacks it. So a misspelt key like /sceen sits beside the correct sections.
    profile[json::json_pointer(c.pointer)] = c.value;
    AppRun run = runSampleWith(scratch, profile.dump());
    // Names the pointer and the value in any failure from this case.
    SCOPED_TRACE(std::string(c.pointer) + " = " + c.value.dump());
    ASSERT_EQ(run.status, c.status) << run.stderrText;
    if (c.status == 2) {
      EXPECT_THAT(run.stderrText, HasSubstr("the device profile " + file + ": " + c.text));
      // A refusal before launch leaves no trace events at all.
      EXPECT_TRUE(run.events.empty()) << "nothing launched";
    } else {
      // Holds the table's cases whose values lie where the platform accepts any content; all of
      // them carry empty text.
      if (*c.text) {
        EXPECT_THAT(run.texts("error", "message"), testing::Contains(HasSubstr(c.text)));
      } else {
        EXPECT_EQ(run.texts("error", "message"), std::vector<std::string>{});
      }
      // The app must have launched despite the value.
      EXPECT_FALSE(run.platform("didFinishLaunching").empty());
    }
  }
}

TEST(DeviceProfile, FilesThatAreNoRegularFileOrNestTooDeeplyAreRefusedNamingTheFile) {
  AppBundle scratch("faults");
  const fs::path fifo = scratch.dir() / "fifo.json";
  // Opening a FIFO for reading waits for a writer, so the app must turn it away by its file type
  // rather than open it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path dir = scratch.dir() / "dir.json";
  fs::create_directories(dir);
  // Writes a profile into the scratch directory and returns its path for the case table.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(scratch.dir() / name) << text;
    return scratch.dir() / name;
  };
  // 20,000 levels, a 40 KB file, in each place a reader recurses into.
  const std::string deep = nested(20000);
  struct Case {
    const char* name;
    fs::path device;
    const char* text;
  } cases[] = {
      {"a directory", dir, ": is a directory"},
      {"a FIFO", fifo, ": not a regular file (a FIFO)"},
      {"launch options", write("launch.json", R"({"launch": {"options": {"k": )" + deep + "}}}"),
       " is nested deeper than 256 levels of arrays and objects"},
      {"a user default", write("defaults.json", R"({"userDefaults": {"k": )" + deep + "}}"),
       " is nested deeper than 256 levels of arrays and objects"},
      {"an event's userInfo",
       write("event.json",
             R"({"events": [{"type": "localNotification", "userInfo": {"k": )" + deep + "}}]}"),
       " is nested deeper than 256 levels of arrays and objects"},
      {"a number out of range", write("huge.json", R"({"screen": {"width": 1e999}})"),
       " is not valid JSON: number overflow parsing '1e999'"},
      {"text cut short", write("cut.json", "{\"screen\":"),
       " is not valid JSON: parse error at line 1, column 11: syntax error while parsing value - "
       "unexpected end of input"},
      // Brackets inside text do not count towards the depth.
      {"brackets in text", write("text.json", R"({"s": ")" + std::string(300, '[') + R"(", "x": )"),
       " is not valid JSON: parse error"},
      {"an array in an array", write("arrays.json", std::string(300, '[') + std::string(300, ']')),
       " is nested deeper than 256 levels of arrays and objects"},
  };
  // Every case must exit with status 2 and name its own path before the reason.
  for (const auto& c : cases) {
    AppRun run = runSampleOn(scratch, c.device);
    EXPECT_EQ(run.status, 2) << c.name << ": " << run.stderrText;
    // The file path is joined straight to the reason: ": is a directory", or " is nested deeper…".
    EXPECT_THAT(run.stderrText, HasSubstr(c.device.string() + c.text)) << c.name;
    // The parser's tag ([json.exception.parse_error.101]) means nothing to
    // the person who wrote the file.
    EXPECT_THAT(run.stderrText, testing::Not(HasSubstr("json.exception"))) << c.name;
  }

  // At the limit the profile is read as it stands: the document, "launch",
  // "options" and 253 levels inside.
  json profile = sampleProfile();
  // 1 document + launch + options + 253 = 256 levels, exactly the limit.
  profile["launch"]["options"]["deep"] = json::parse(nested(253));
  AppRun atLimit = runSampleOn(scratch, write("limit.json", profile.dump()));
  EXPECT_EQ(atLimit.status, 0) << atLimit.stderrText;
  ASSERT_FALSE(atLimit.platform("launch").empty());
  // The deep key must reach the app's launch options unchanged.
  EXPECT_TRUE(atLimit.platform("launch")[0]["launchOptions"].contains("deep"));
}

// Files the profile and the bundle name are read only when they are regular
// files: a FIFO or a directory is reported and left out, never waited on.
TEST(DeviceProfile, NamedFilesThatAreNoRegularFileAreReportedAndLeftOut) {
  AppBundle app("named-files");
  app.info(ns::Dictionary{{"CFBundleIdentifier", ns::Value("com.example.files")}});
  // The same FIFO file is read by two readers, for pass types and for keychain access groups, and
  // each reports it separately.
  ASSERT_EQ(::mkfifo((app.dir() / "entitlements.json").c_str(), 0600), 0);
  fs::create_directories(app.dir() / "passes" / "dir.pkpass");
  ASSERT_EQ(::mkfifo((app.dir() / "passes" / "fifo.pkpass").c_str(), 0600), 0);
  const json profile = {{"wallet",
                         {{"passes", json::array({{{"file", "passes/dir.pkpass"}},
                                                  {{"file", "passes/fifo.pkpass"}}})}}}};

  trace::Capture capture;
  std::string error;
  ASSERT_TRUE(headless::loadEnvironment(app.dir(), profile, &error)) << error;
  EXPECT_TRUE(PKPassLibrary::installedPasses().empty());
  EXPECT_TRUE(security::keychainAccessGroups().empty());

  std::vector<std::string> reported;
  // Message and reason are joined, so one string per report can be matched.
  for (const auto& e : capture.of("error")) {
    reported.push_back(e["message"].get<std::string>() + " / " + e.value("reason", ""));
  }
  // Four reports in all: the two pass files, plus the entitlements file once from each reader. The
  // order is not fixed.
  EXPECT_THAT(
      reported,
      testing::UnorderedElementsAre(
          "wallet pass of the device profile skipped / the file cannot be read: " +
              (app.dir() / "passes" / "dir.pkpass").string() + ": is a directory",
          "wallet pass of the device profile skipped / the file cannot be read: " +
              (app.dir() / "passes" / "fifo.pkpass").string() + ": not a regular file (a FIFO)",
          "entitlements.json cannot be read; no pass types granted / " +
              (app.dir() / "entitlements.json").string() + ": not a regular file (a FIFO)",
          "entitlements.json unreadable: no access groups / " +
              (app.dir() / "entitlements.json").string() + ": not a regular file (a FIFO)"));
  // Empties the process-wide device profile so later tests do not start from this one.
  device::setProfile(json::object());
}

// A profile changed after launch gets the same refusal from the reader: an
// odd-length token is reported, not delivered as an empty one.
TEST(DeviceProfile, ARegistrationAnswerThatCannotBeReadIsReportedNotDelivered) {
  // The same answers that are refused at start-up when they are in the file: an odd-length token,
  // a token that is not text, a code that is not a number, and an answer with neither a token nor
  // an error.
  const json answers[] = {
      {{"deviceToken", "abc"}},
      {{"deviceToken", 5}},
      {{"error", "x"}, {"code", "c"}},
      json::object(),
  };
  for (const auto& answer : answers) {
    device::setProfile({{"notifications", {{"registration", answer}}}});
    // A capture per answer, so each one must produce exactly one error.
    trace::Capture capture;
    UIApplication::sharedApplication().registerForRemoteNotifications();
    auto errors = capture.of("error");
    ASSERT_EQ(errors.size(), 1u) << answer.dump();
    EXPECT_EQ(errors[0]["message"],
              "notification registration answer of the device profile refused");
    // The error carries the answer as it stood in the profile.
    EXPECT_EQ(errors[0]["registration"], trace::json(answer));
  }
  // Empties the process-wide profile the loop left behind.
  device::setProfile(json::object());
}

}  // namespace
