// The app launched on bundles as real and hostile apps ship them: what the
// information dictionary holds reaches the launch as stored, and a bundle
// file that cannot be read is refused with a message, never a crash.

#include <gtest/gtest.h>

#include "tests/app_runner.h"
#include "tests/plist_fixture.h"

using testing_app::AppBundle;
using testing_app::runApp;
using json = nlohmann::json;

namespace {

// These two keys are the least every launch here writes; each test adds its own keys on top.
ns::Dictionary baseInfo() {
  return {{"CFBundleIdentifier", ns::Value("com.example.test")},
          {"CFBundleShortVersionString", ns::Value("1.2.3")}};
}

// Builds depth nested empty arrays inside a plist root. At 200000 this is far past the 256-level
// limit the loader reports, and no recursion can be allowed to follow it.
std::string nestedXml(int depth) {
  std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < depth; ++i) s += "<array>";
  for (int i = 0; i < depth; ++i) s += "</array>";
  return s + "</plist>";
}

}  // namespace

// The site id is passed to the client exactly as stored in the information dictionary. An integer
// stays an integer, text stays text and a boolean stays a boolean; none is converted to another
// kind.
TEST(BundleLaunch, SiteIdReachesTheFraudClientAsStored) {
  struct Case {
    ns::Value stored;
    json traced;
  } cases[] = {
      {ns::Value::integer(40417), 40417},
      {ns::Value("40417"), "40417"},
      {ns::Value::boolean(true), true},
  };
  for (const auto& c : cases) {
    AppBundle app("siteid");
    auto info = baseInfo();
    info["FORTER_SITE_ID"] = c.stored;
    app.info(info).bundle(testing_app::kMinimalApp);
    auto run = runApp(app, json::object());
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.first("fraud", "setupWithSiteId")["args"]["siteId"], c.traced) << c.traced;
  }
}

// The stored ENV is PROD, but zh-Hans-CN drops its region to reach the zh-Hans table, which sets
// ENV to DEV. The launch then configures with developmentFlag 1.
TEST(BundleLaunch, TextFormStringsAndAScriptSubtagLocalizeTheLaunch) {
  AppBundle app("strings");
  auto info = baseInfo();
  info["ENV"] = ns::Value("PROD");
  app.info(info).bundle(testing_app::kMinimalApp);
  // UTF-16 with a byte-order mark, as an editor saves it.
  std::string text = "\xFF\xFE";
  // Each ASCII byte followed by a zero byte, after the FF FE mark, is UTF-16 little-endian. The
  // table also carries a block comment, a line comment and CRLF line ends that the reader must
  // skip.
  for (char c : std::string("/* Simplified Chinese */\r\n\"ENV\" = \"DEV\"; // for testers\r\n")) {
    text += c;
    text += '\0';
  }
  app.write("zh-Hans.lproj/InfoPlist.strings", text);
  auto run = runApp(app, {{"locale", {{"preferredLanguage", "zh-Hans-CN"}}}});
  ASSERT_EQ(run.status, 0) << run.stderrText;
  EXPECT_EQ(run.first("reviews", "configure")["args"]["developmentFlag"], 1);
  EXPECT_TRUE(run.of("error").empty());
}

// Each unreadable Info.plist must end the launch with status 2. stderr must name the file's path
// and the reason; a crash or a silent default would fail the test.
TEST(BundleLaunch, UnreadableInfoPlistEndsTheLaunchWithAMessage) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"key holding U+0000", plist_fixture::kNulKeyPlist,
       "a dictionary key holds the character U+0000"},
      {"XML 200,000 deep", nestedXml(200000),
       "arrays and dictionaries nested more than 256 levels deep"},
      {"binary 100,000 deep", plist_fixture::nestedArrays(100000),
       "arrays and dictionaries nested more than 256 levels deep"},
  };
  // Each case gets its own bundle, so one bad file cannot affect the next case.
  for (const auto& c : cases) {
    AppBundle app("badinfo");
    app.write("Info.plist", c.bytes).bundle(testing_app::kMinimalApp);
    auto run = runApp(app, json::object());
    EXPECT_EQ(run.status, 2) << c.name;
    EXPECT_NE(run.stderrText.find((app.dir() / "Info.plist").string() + ": " + c.message),
              std::string::npos)
        << c.name << ": " << run.stderrText;
  }
}

// A broken localized table is not fatal. The launch continues on the stored ENV of DEV, and status
// 4 with one error event records what was dropped and why.
TEST(BundleLaunch, UnreadableStringsFileIsLeftOutAndTheLaunchGoesOn) {
  AppBundle app("badstrings");
  auto info = baseInfo();
  info["ENV"] = ns::Value("DEV");
  app.info(info).bundle(testing_app::kMinimalApp);
  app.write("en.lproj/InfoPlist.strings", plist_fixture::kNulKeyPlist);
  auto run = runApp(app, json::object());
  ASSERT_EQ(run.status, 4) << run.stderrText;  // ran, with an error event
  EXPECT_EQ(run.first("reviews", "configure")["args"]["developmentFlag"], 1);
  auto errors = run.of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["message"], "localized information strings ignored");
  // The reason names the offending table's path and the same message the Info.plist case reports
  // for a U+0000 key, so the user learns which file to repair.
  EXPECT_NE(errors[0]["reason"].get<std::string>().find(
                "en.lproj/InfoPlist.strings: a dictionary key holds the character U+0000"),
            std::string::npos)
      << errors[0];
}
