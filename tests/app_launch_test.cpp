// The app launched as users run it: the built binary on an app bundle and a
// device profile, read back from its trace.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

#include "tests/app_runner.h"
#include "tests/loopback_http.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_app::AppBundle;
using testing_app::kMinimalApp;
using testing_app::runApp;
using json = nlohmann::json;

namespace {

ns::Dictionary info(std::optional<std::string> env, std::optional<std::string> siteId = "site-7") {
  ns::Dictionary d{{"CFBundleIdentifier", ns::Value("com.example.test")},
                   {"CFBundleShortVersionString", ns::Value("1.2.3")}};
  if (env) d["ENV"] = ns::Value(*env);
  if (siteId) d["FORTER_SITE_ID"] = ns::Value(*siteId);
  return d;
}

// The runtime starts, loads the bundle and runs the application on its own
// thread, so its events may come anywhere among the launch's own.
bool isRuntimeStep(const std::string& step) {
  return step == "platform:runtimeStarted" || step == "platform:bundleLoaded" ||
         step == "platform:runApplication";
}

// The launch's own steps, up to its answer.
std::vector<std::string> launchSteps(const testing_app::AppRun& run) {
  std::vector<std::string> out;
  for (const auto& s : run.steps()) {
    if (isRuntimeStep(s)) continue;
    if (s == "platform:launch") out.clear();
    out.push_back(s);
    if (s == "platform:didFinishLaunching") break;
  }
  return out;
}

std::vector<std::string> runtimeSteps(const testing_app::AppRun& run) {
  std::vector<std::string> out;
  for (const auto& s : run.steps()) {
    if (isRuntimeStep(s)) out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(AppLaunch, SetsUpEveryClientInOrderBeforeTheRootViewAndShowsTheWindow) {
  AppBundle app("order");
  app.info(info("DEV")).bundle(kMinimalApp);
  json profile = {{"screen", {{"width", 320}, {"height", 568}}}};
  auto run = runApp(app, profile);
  ASSERT_EQ(run.status, 0) << run.stderrText;
  EXPECT_THAT(launchSteps(run),
              ElementsAre("platform:launch", "distribution.setup", "analytics.collectLifecycleData",
                          "reviews.configure", "appPlatform.configure", "fraud.setupWithSiteId",
                          "fraud.setDeviceUniqueIdentifier", "platform:windowKeyAndVisible",
                          "platform:didFinishLaunching"));
  EXPECT_THAT(runtimeSteps(run), ElementsAre("platform:runtimeStarted", "platform:bundleLoaded",
                                             "platform:runApplication"));
  EXPECT_EQ(run.first("reviews", "configure")["args"]["developmentFlag"], 1);
  EXPECT_EQ(run.first("fraud", "setupWithSiteId")["args"]["siteId"], "site-7");
  auto shown = run.of("platform");
  auto window = std::find_if(shown.begin(), shown.end(),
                             [](const json& e) { return e["event"] == "windowKeyAndVisible"; });
  ASSERT_NE(window, shown.end());
  EXPECT_EQ((*window)["frame"], json({0.0, 0.0, 320.0, 568.0}));
  EXPECT_EQ((*window)["rootViewBackground"], json({0.0, 0.0, 0.0, 1.0}));
  EXPECT_EQ((*window)["rootViewController"], "UIViewController");
  EXPECT_EQ((*window)["rootView"], "RootView");
  EXPECT_EQ(run.first("platform", "didFinishLaunching"), nullptr);  // not a client event
  EXPECT_THAT(run.consoleTexts(), ElementsAre("launchOptions null"));
  EXPECT_TRUE(run.of("error").empty());
}

TEST(AppLaunch, DevelopmentFlagComesFromTheLocalizedInformationDictionaryOnly) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> localized;
    int flag;
  } cases[] = {
      {"DEV", std::nullopt, 1},        {"dev", std::nullopt, 0}, {"DEV ", std::nullopt, 0},
      {std::nullopt, std::nullopt, 0}, {"PROD", "DEV", 1},       {"DEV", "PROD", 0},
  };
  for (const auto& c : cases) {
    AppBundle app("flag");
    app.info(info(c.stored)).bundle(kMinimalApp);
    if (c.localized) app.localized("en", {{"ENV", ns::Value(*c.localized)}});
    auto run = runApp(app, json::object());
    ASSERT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.first("reviews", "configure")["args"]["developmentFlag"], c.flag)
        << c.stored.value_or("(absent)") << " / " << c.localized.value_or("(absent)");
  }
}

TEST(AppLaunch, AbsentSiteIdIsStillHandedToTheFraudClientBeforeTheIdentifier) {
  AppBundle app("site");
  app.info(info("DEV", std::nullopt)).bundle(kMinimalApp);
  // The localized table's site id is not used: the site id is read as stored.
  app.localized("en", {{"FORTER_SITE_ID", ns::Value("localized-site")}});
  auto run = runApp(app, json::object());
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(run.first("fraud", "setupWithSiteId")["args"]["siteId"].is_null());
  EXPECT_THAT(launchSteps(run), testing::Contains("fraud.setDeviceUniqueIdentifier"));
  EXPECT_TRUE(run.of("error").empty());
}

TEST(AppLaunch, DeviceIdentifierFallsThroughKeychainUserDefaultsAndVendorIdentifier) {
  const json item = {{"account", "deviceUID"},
                     {"service", "deviceUID"},
                     {"accessible", "always"},
                     {"data", "kc-123"}};
  auto withItem = [&](json changes) {
    json i = item;
    if (changes.is_object()) i.update(changes);
    return json::array({i});
  };
  const json ifv = {{"identifierForVendor", "IFV-UUID"}};
  struct Case {
    const char* name;
    json profile;
    json expected;
  } cases[] = {
      {"keychain item",
       {{"keychain", withItem({})}, {"userDefaults", {{"deviceUID", "ud"}}}, {"device", ifv}},
       "kc-123"},
      {"other accessibility",
       {{"keychain", withItem({{"accessible", "whenUnlocked"}})},
        {"userDefaults", {{"deviceUID", "ud"}}}},
       "ud"},
      {"empty data ends the search",
       {{"keychain", withItem({{"data", ""}})}, {"userDefaults", {{"deviceUID", "ud"}}}},
       ""},
      {"data not UTF-8",
       {{"keychain", withItem({{"data", {{"data", "c328"}}}})},
        {"userDefaults", {{"deviceUID", "ud"}}}},
       "ud"},
      {"user defaults as stored", {{"userDefaults", {{"deviceUID", 42}}}, {"device", ifv}}, 42},
      {"identifier for vendor", {{"device", ifv}}, "IFV-UUID"},
      {"no identifier for vendor", json::object(), nullptr},
      {"no device class",
       {{"device", {{"identifierForVendor", "IFV-UUID"}, {"hasDeviceClass", false}}}},
       nullptr},
      {"no vendor query",
       {{"device",
         {{"identifierForVendor", "IFV-UUID"}, {"respondsToIdentifierForVendor", false}}}},
       nullptr},
  };
  for (const auto& c : cases) {
    AppBundle app("uid");
    app.info(info("DEV")).bundle(kMinimalApp);
    auto run = runApp(app, c.profile);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.stderrText;
    auto call = run.first("fraud", "setDeviceUniqueIdentifier");
    ASSERT_FALSE(call.is_null()) << c.name;
    EXPECT_EQ(call["args"]["deviceUniqueIdentifier"], c.expected) << c.name;
  }
}

TEST(AppLaunch, WithoutABundleLocationTheWindowIsStillShown) {
  AppBundle app("nobundle");
  app.info(info("DEV"));
  auto run = runApp(app, json::object());
  ASSERT_EQ(run.status, 3);  // the JavaScript application never started
  EXPECT_THAT(launchSteps(run).back(), "platform:didFinishLaunching");
  EXPECT_THAT(run.steps(), testing::Contains("platform:windowKeyAndVisible"));
  ASSERT_EQ(run.of("error").size(), 1u);
  EXPECT_EQ(run.of("error")[0]["message"], "no JavaScript bundle location");
  EXPECT_EQ(run.first("platform", "didFinishLaunching"), nullptr);
}

TEST(AppLaunch, BadInputGivesAClearMessageAndNoCrash) {
  AppBundle good("good");
  good.info(info("DEV")).bundle(kMinimalApp);
  AppBundle noPlist("noplist");
  AppBundle badPlist("badplist");
  badPlist.write("Info.plist", "<plist><dict><key>oops");
  {
    auto run = runApp(noPlist, json::object());
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.stderrText, HasSubstr("Info.plist"));
  }
  {
    auto run = runApp(badPlist, json::object());
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.stderrText, HasSubstr("Info.plist"));
  }
  {
    good.write("bad.json", "{ not json");
    auto run =
        runApp(good, nullptr, "--device " + testing_app::quote((good.dir() / "bad.json").string()));
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.stderrText, HasSubstr("not valid JSON"));
  }
  {
    auto run = runApp(good, nullptr, "--device /nonexistent/device.json");
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.stderrText, HasSubstr("cannot read the device profile"));
  }
  {
    auto run = runApp(good, json::array({1, 2}));
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.stderrText, HasSubstr("must be a JSON object"));
  }
}

// Module calls answered on the module's queue and console lines on the
// JavaScript thread, as fast as the timers go, for ever.
const char* kBurstApp =
    "AppRegistry.registerApplication('zelvan_mobile', function () {"
    "  var n = 0;"
    "  setInterval(function () {"
    "    for (var i = 0; i < 20; i++) {"
    "      NativeModules.AdobeMobileInterface.trackState('burst', { n: n++ });"
    "      console.log('burst ' + n);"
    "    }"
    "  }, 1);"
    "});";

size_t lineCount(const std::filesystem::path& p) {
  std::ifstream in(p);
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

TEST(AppLaunch, ASignalAtAnyMomentEndsTheTraceWithTerminatedAndNothingElse) {
  AppBundle app("signal");
  app.info(info("DEV")).bundle(kBurstApp);
  const auto trace = app.dir() / "trace.jsonl";
  struct Case {
    const char* moment;
    int signal;
    std::function<bool(testing_app::RunningApp&)> ready;
  } cases[] = {
      // The first moment the process takes the signal itself: in the
      // launcher before the shell's libraries load, or in the shell before
      // its trace is open or any of its threads exists.
      {"at start", SIGTERM, [](auto& p) { return p.blocks(SIGTERM); }},
      {"during the launch", SIGTERM, [&](auto&) { return lineCount(trace) >= 1; }},
      {"during a burst of calls", SIGTERM, [&](auto&) { return lineCount(trace) >= 3000; }},
      {"during a burst of calls", SIGINT, [&](auto&) { return lineCount(trace) >= 3000; }},
  };
  // Other threads' lines racing the last one are the fault looked for: the
  // runs are repeated to give the race its chances.
  for (int round = 0; round < 5; ++round)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.moment) + (c.signal == SIGINT ? " (SIGINT)" : " (SIGTERM)"));
      std::filesystem::remove(trace);
      testing_app::RunningApp proc(app.dir(), app.dir(), {"--trace", trace.string()});
      ASSERT_TRUE(proc.started());
      ASSERT_TRUE(proc.waitUntil([&] { return c.ready(proc); }));
      proc.signal(c.signal);
      auto run = proc.finish(trace);
      ASSERT_FALSE(proc.hung());
      EXPECT_EQ(run.status, 128 + c.signal) << run.stderrText;
      EXPECT_EQ(proc.stdoutText(), "");
      ASSERT_FALSE(run.events.empty());
      EXPECT_EQ(run.events.back(), json({{"kind", "platform"},
                                         {"event", "terminated"},
                                         {"signal", c.signal == SIGINT ? "SIGINT" : "SIGTERM"}}));
      EXPECT_EQ(run.platform("terminated").size(), 1u);
      EXPECT_TRUE(run.platform("exit").empty());
    }
}

TEST(AppLaunch, ATraceThatCannotBeWrittenIsSaidOnceAndTheExitIsNotZero) {
  AppBundle app("fulldisk");
  // Entitled to its (no) pass types: the trace then starts with "launch".
  app.info(info("DEV"))
      .bundle(kMinimalApp)
      .write("entitlements.json", R"({"passTypeIdentifiers": []})");
  const auto file = app.dir() / "trace.jsonl";
  struct Case {
    const char* what;
    std::filesystem::path trace;
    rlim_t fileSizeLimit;
  } cases[] = {
      {"a device that is always full", "/dev/full", 0},
      {"a file that may not grow past 1 KiB", file, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_app::RunningApp proc(app.dir(), app.dir(), {"--trace", c.trace.string()},
                                 {.fileSizeLimit = c.fileSizeLimit});
    ASSERT_TRUE(proc.started());
    auto run = proc.finish(file);
    ASSERT_FALSE(proc.hung());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(proc.stdoutText(), "");
    const std::string said = "cannot write the trace to " + c.trace.string();
    EXPECT_THAT(run.stderrText, HasSubstr(said));
    EXPECT_EQ(run.stderrText.find(said), run.stderrText.rfind(said));
  }
  // The line the limit cut is taken back: what is there is whole lines
  // (readRun parses each), in order, from the start.
  std::string kept = testing_app::readText(file);
  ASSERT_FALSE(kept.empty());
  EXPECT_LE(kept.size(), 1024u);
  EXPECT_EQ(kept.back(), '\n');
  EXPECT_EQ(json::parse(kept.substr(0, kept.find('\n')))["event"], "launch");
}

TEST(AppLaunch, ADevelopmentServerServesTheBundleInPlaceOfThePackagedOne) {
  testing_http::LoopbackServer server([](const std::string& path) {
    testing_http::LoopbackServer::Response r;
    if (path.rfind("/index.bundle", 0) != 0) {
      r.head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      return r;
    }
    r.body =
        "AppRegistry.registerApplication('zelvan_mobile', function () {"
        " console.log('served by the development server'); });";
    r.head = "HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\nContent-Length: " +
             std::to_string(r.body.size()) + "\r\n\r\n";
    return r;
  });
  AppBundle app("devserver");
  app.info(info("DEV")).bundle(kMinimalApp);
  auto run = runApp(app, {{"runtime", {{"developmentServer", server.url("")}}}});
  ASSERT_EQ(run.status, 0) << run.stderrText;
  EXPECT_THAT(run.consoleTexts(), ElementsAre("served by the development server"));
  ASSERT_EQ(server.paths().size(), 1u);
  EXPECT_EQ(server.paths()[0], "/index.bundle?platform=ios&dev=true");

  // A server that is not there: an error in the trace, and the app goes on
  // to idle without its JavaScript application. A password in the server's
  // URL is not written out.
  AppBundle app2("devserver-gone");
  app2.info(info("DEV")).bundle(kMinimalApp);
  auto unreachable =
      runApp(app2, {{"runtime", {{"developmentServer", "http://dev:s3cret@127.0.0.1:1"}}}});
  ASSERT_EQ(unreachable.status, 3);
  EXPECT_THAT(unreachable.texts("error", "message"),
              ElementsAre("JavaScript bundle could not be loaded"));
  EXPECT_THAT(unreachable.texts("error", "url"),
              ElementsAre("http://***@127.0.0.1:1/index.bundle?platform=ios&dev=true"));
  for (const auto& e : unreachable.events) EXPECT_EQ(e.dump().find("s3cret"), std::string::npos);
  EXPECT_THAT(launchSteps(unreachable).back(), "platform:didFinishLaunching");
}
