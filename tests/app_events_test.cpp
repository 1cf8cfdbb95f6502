// The whole app launched as a process on an app bundle and a device profile
// whose "events" script plays the platform's events after launch; what
// happened is read back from its trace file. Also the checks on the script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/headless/events.h"
#include "platform/trace/trace.h"
#include "tests/app_runner.h"

namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A 64-digit hex device token that must arrive unchanged both in the JavaScript registration event
// and in the push identifier write.
const std::string kToken = "c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc";

// Logs the launch options and every event the application is sent.
const char* kBundle = R"JS(
var names = ['notificationSettingsRegistered', 'remoteNotificationsRegistered',
             'remoteNotificationRegistrationError', 'remoteNotificationReceived',
             'localNotificationReceived', 'url', 'userActivity'];
AppRegistry.registerApplication('zelvan_mobile', function (params) {
  console.log('launchOptions ' + JSON.stringify(params.launchOptions));
  names.forEach(function (n) {
    NativeEvents.addListener(n, function (body) { console.log(n + ' ' + JSON.stringify(body)); });
  });
});
)JS";

using testing_app::AppRun;

// Each test launches the same bundle, with its Info entries and logging script, under its own
// device profile.
class AppLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // info() returns the bundle, which lets bundle() be chained onto it.
    app_.info({{"CFBundleIdentifier", ns::Value("com.example.zelvan")},
               {"CFBundleShortVersionString", ns::Value("1.0")},
               {"ENV", ns::Value("QA")},
               {"FORTER_SITE_ID", ns::Value("site-9")}})
        .bundle(kBundle);
  }

  // Runs the app as a separate process on this bundle and profile. The result holds the exit
  // status, the stderr text and the traced events, with helpers that filter them by kind.
  AppRun run(const json& profile) { return testing_app::runApp(app_, profile); }

  testing_app::AppBundle app_{"app-events"};
};

// Thirteen script steps in one launch. The profile starts unregistered with a token waiting, so
// registering settings is followed by the token event even though the script has no deviceToken
// step. Three remote notifications arrive active, inactive and background, followed by a local
// notification, a registration failure, a URL and a user activity.
TEST_F(AppLaunchTest, ScriptedPlatformEventsReachTheClientsAndTheJavaScriptApplication) {
  const json launchOptions = {
      {"UIApplicationLaunchOptionsURLKey", "zelvan://product/42"},
      {"UIApplicationLaunchOptionsSourceApplicationKey", "com.example.mail"}};
  AppRun r = run({
      {"notifications", {{"registered", false}, {"registration", {{"deviceToken", kToken}}}}},
      {"launch", {{"options", launchOptions}}},
      {"events",
       json::array({
           {{"type", "registerUserNotificationSettings"}, {"types", 7}},
           {{"type", "remoteNotification"}, {"state", "active"}, {"content", {{"id", 1}}}},
           {{"type", "remoteNotification"}, {"state", "inactive"}, {"content", {{"id", 2}}}},
           {{"type", "becomeActive"}},
           {{"type", "enterBackground"}, {"delayMs", 10}},
           {{"type", "remoteNotification"}, {"state", "background"}, {"content", {{"id", 3}}}},
           {{"type", "localNotification"},
            {"alertBody", "Your order is ready"},
            {"userInfo", {{"order", "A17"}}}},
           {{"type", "becomeActive"}},
           {{"type", "registrationFailed"}, {"message", "no push"}, {"code", 3010}},
           {{"type", "resignActive"}},
           {{"type", "becomeActive"}},
           {{"type", "openURL"},
            {"url", "zelvan://cart"},
            {"sourceApplication", "com.example.mail"},
            {"annotation", {{"campaign", "spring"}}}},
           {{"type", "continueUserActivity"},
            {"activityType", "NSUserActivityTypeBrowsingWeb"},
            {"webpageURL", "https://shop.example.com/p/42"}},
       })},
  });
  // Streaming stderrText explains a failed launch.
  ASSERT_EQ(r.status, 0) << r.stderrText;
  EXPECT_THAT(r.texts("error", "message"), ElementsAre());

  // JavaScript sees the launch options unchanged, then every event in order.
  std::vector<std::string> logs = r.texts("console", "text");
  ASSERT_FALSE(logs.empty());
  ASSERT_THAT(logs[0], ::testing::StartsWith("launchOptions "));
  // substr(14) cuts off the 14-character "launchOptions " prefix that the bundle's console.log
  // writes.
  EXPECT_EQ(json::parse(logs[0].substr(14)), launchOptions);
  EXPECT_THAT(
      std::vector<std::string>(logs.begin() + 1, logs.end()),
      ElementsAre(
          R"(notificationSettingsRegistered {"alert":true,"badge":true,"sound":true,"types":7})",
          "remoteNotificationsRegistered {\"deviceToken\":\"" + kToken + "\"}",
          R"(remoteNotificationReceived {"content":{"id":1}})",
          R"(remoteNotificationReceived {"content":{"id":2}})",
          R"(remoteNotificationReceived {"content":{"id":3}})",
          R"(localNotificationReceived {"alertBody":"Your order is ready","userInfo":{"order":"A17"}})",
          R"(remoteNotificationRegistrationError {"code":3010,"domain":"NSCocoaErrorDomain","message":"no push"})",
          R"(url {"annotation":{"campaign":"spring"},"sourceApplication":"com.example.mail","url":"zelvan://cart"})",
          R"(userActivity {"activityType":"NSUserActivityTypeBrowsingWeb","userInfo":{},"webpageURL":"https://shop.example.com/p/42"})"));

  // The platform moves through the states and reports every activation.
  std::vector<std::string> moves;
  for (const auto& e : r.events) {
    // Events without an "event" field read as "" and are skipped.
    std::string ev = e.value("event", "");
    if (ev == "becameActive" || ev == "resignActive" || ev == "enterBackground" ||
        ev == "enterForeground") {
      moves.push_back(ev);
    }
  }
  // Matched against the script: the launch activates, the inactive notification resigns, and the
  // first becomeActive activates again. Entering the background resigns first, and the next
  // becomeActive comes back through the foreground. The explicit resign and the last activation
  // make nine moves.
  EXPECT_THAT(moves, ElementsAre("becameActive", "resignActive", "becameActive", "resignActive",
                                 "enterBackground", "enterForeground", "becameActive",
                                 "resignActive", "becameActive"));
  // One fingerprint start and one fraud activation call for each of the four becameActive moves.
  EXPECT_EQ(r.client("fingerprint", "start").size(), 4u);
  EXPECT_EQ(r.client("fraud", "applicationDidBecomeActive").size(), 4u);

  // Push identifier: cleared at the first activation (not registered yet),
  // set from the token, cleared by the failure; later activations find the
  // app registered and leave it alone.
  std::vector<json> received;
  for (const auto& e : r.client("analytics", "setPushIdentifier")) {
    received.push_back(e["args"]["received"]);
  }
  EXPECT_THAT(received, ElementsAre(json(nullptr), json(kToken), json(nullptr)));

  // Click-throughs for the inactive and background notifications only; each
  // completion handler answered once, by the module.
  std::vector<json> clicked;
  for (const auto& e : r.client("analytics", "trackPushMessageClickThrough")) {
    clicked.push_back(e["args"]["userInfo"]["id"]);
  }
  EXPECT_THAT(clicked, ElementsAre(2, 3));
  auto completions = r.platform("remoteNotificationCompletion");
  // One completion for each remote notification step, including the active one that gets no
  // click-through.
  ASSERT_EQ(completions.size(), 3u);
  for (const auto& c : completions) {
    EXPECT_EQ(c["result"], "newData");
    EXPECT_EQ(c["listeners"], 1);
  }

  // Links are answered yes; no restoration handler is called.
  auto answers = r.platform("delegateAnswered");
  // One answer each for openURL and continueUserActivity.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["answer"], true);
  EXPECT_EQ(answers[1]["answer"], true);
  EXPECT_TRUE(r.platform("restorationHandlerCalled").empty());
  // One scriptEvent for each of the thirteen steps.
  EXPECT_EQ(r.platform("scriptEvent").size(), 13u);
}

// A plain launch gives JavaScript null options. Options from a notification arrive in JavaScript
// and in the platform's launch trace exactly as the profile gave them, nesting and floats
// included.
TEST_F(AppLaunchTest, LaunchOptionsReachJavaScriptUnchanged) {
  const json byNotification = {
      {"UIApplicationLaunchOptionsRemoteNotificationKey",
       {{"aps", {{"alert", "Back in stock"}, {"badge", 1}}}, {"sku", "ZX-1"}, {"price", 19.5}}}};
  struct Case {
    const char* what;
    json profile;
    json expected;
  } cases[] = {
      {"plain launch", json::object(), nullptr},
      {"by notification", {{"launch", {{"options", byNotification}}}}, byNotification},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppRun r = run(c.profile);
    ASSERT_EQ(r.status, 0) << r.stderrText;
    std::vector<std::string> logs = r.texts("console", "text");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(json::parse(logs[0].substr(std::string("launchOptions ").size())), c.expected);
    EXPECT_EQ(r.platform("launch").at(0)["launchOptions"], c.expected);
  }
}

// A bad step rejects the whole script before anything plays. The launch exits with status 2 and a
// message naming the step index and type, and no events are traced, not even for the valid first
// step.
TEST_F(AppLaunchTest, MalformedEventScriptStopsTheLaunchWithAClearMessage) {
  AppRun r = run({{"events", json::array({{{"type", "becomeActive"}}, {{"type", "shake"}}})}});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.stderrText, HasSubstr("events[1]: \"type\" \"shake\" is not a platform event"));
  EXPECT_TRUE(r.events.empty());
}

// Uses the sample app's own event script rather than a profile built here. The run must finish
// cleanly, ask for the missing pass file, open the cart link and complete at least one remote
// notification.
TEST_F(AppLaunchTest, SampleAppPlaysItsScriptWithoutErrors) {
  AppRun r = testing_app::runSampleApp(app_);
  ASSERT_EQ(r.status, 0) << r.stderrText;
  EXPECT_THAT(r.texts("error", "message"), ElementsAre());
  // The wallet demo's pass from a missing file: a failed read, answered
  // false, no error.
  EXPECT_THAT(r.texts("platform", "url"), ::testing::Contains("file:///nonexistent/zelvan/sample.pkpass"));
  EXPECT_THAT(r.texts("console", "text"),
              ::testing::Contains(HasSubstr("open link zelvan://cart")));
  EXPECT_FALSE(r.platform("remoteNotificationCompletion").empty());
}

// Each case is one malformed script; parseEventScript must return false with a message containing
// the quoted text, which names the step and the field. Integers are checked for kind and range
// separately: -1 and a too-large "types" fall outside the allowed range, 1.5 is refused as not an
// integer, and a number too large to hold is out of range.
TEST(PlatformEventScript, MalformedStepsAreRefusedNamingStepAndField) {
  struct Case {
    json events;
    const char* error;
  } cases[] = {
      {json::object(), "\"events\" must be an array"},
      {json::array({42}), "events[0]: must be an object"},
      {json::array({{{"delayMs", 5}}}), "events[0]: \"type\" must be text"},
      {json::array({{{"type", "becomeActive"}}, {{"type", "becomeActive"}, {"delay", 5}}}),
       "events[1]: \"delay\" is not a field of becomeActive"},
      {json::array({{{"type", "becomeActive"}, {"delayMs", -1}}}), "\"delayMs\" must be between"},
      {json::array({{{"type", "becomeActive"}, {"delayMs", 1.5}}}),
       "\"delayMs\" must be an integer"},
      {json::array({{{"type", "becomeActive"}, {"delayMs", 18446744073709551615ull}}}),
       "\"delayMs\" is out of range"},
      {json::array({{{"type", "registerUserNotificationSettings"}, {"types", 4294967296LL}}}),
       "\"types\" must be between"},
      {json::array({{{"type", "deviceToken"}}}), "\"hex\" is required"},
      {json::array({{{"type", "deviceToken"}, {"hex", "abc"}}}), "\"hex\" must be an even number"},
      {json::array({{{"type", "registrationFailed"}, {"code", "x"}}}),
       "\"code\" must be an integer"},
      {json::array({{{"type", "remoteNotification"}, {"state", "foreground"}}}),
       "\"state\" must be \"active\", \"inactive\" or \"background\""},
      {json::array({{{"type", "remoteNotification"}, {"content", json::array({1})}}}),
       "\"content\" must be an object"},
      {json::array({{{"type", "remoteNotification"}, {"content", {{"data", "00ff"}}}}}),
       "\"content\" must be an object of values"},
      {json::array({{{"type", "localNotification"}, {"alertBody", 3}}}),
       "\"alertBody\" must be text"},
      {json::array({{{"type", "openURL"}}}), "\"url\" is required"},
      {json::array({{{"type", "continueUserActivity"}, {"activityType", "t"}, {"userInfo", 1}}}),
       "\"userInfo\" must be an object"},
  };
  for (const auto& c : cases) {
    std::vector<headless::PlatformEvent> script;
    std::string error;
    // Streaming the script's dump identifies the case that failed.
    EXPECT_FALSE(headless::parseEventScript({{"events", c.events}}, &script, &error))
        << c.events.dump();
    EXPECT_THAT(error, HasSubstr(c.error)) << c.events.dump();
  }
}

// Fields a step leaves out take defaults: "types" becomes 7, the error gets its default domain and
// code, the state is left unset, and the content is empty. An empty hex gives an empty token. A
// document without "events" parses to an empty script, replacing what the vector held before.
TEST(PlatformEventScript, DefaultsFillWhatAStepLeavesOut) {
  std::vector<headless::PlatformEvent> script;
  std::string error;
  ASSERT_TRUE(headless::parseEventScript(
      {{"events", json::array({{{"type", "registerUserNotificationSettings"}},
                               {{"type", "registrationFailed"}, {"delayMs", 250}},
                               {{"type", "remoteNotification"}},
                               {{"type", "deviceToken"}, {"hex", ""}}})}},
      &script, &error))
      << error;
  ASSERT_EQ(script.size(), 4u);
  EXPECT_EQ(script[0].types, 7u);  // alert, badge and sound
  EXPECT_EQ(script[1].delay.count(), 250);
  EXPECT_EQ(script[1].error.domain, "NSCocoaErrorDomain");
  EXPECT_EQ(script[1].error.code, 3000);
  EXPECT_FALSE(script[2].state.has_value());  // arrives in whatever state the app is in
  EXPECT_TRUE(script[2].content.empty());
  EXPECT_TRUE(script[3].deviceToken.empty());

  ASSERT_TRUE(headless::parseEventScript(json::object(), &script, &error));
  EXPECT_TRUE(script.empty());
}

// The platform watches each remote notification's completion handler: it
// must be called once, in time. Played in this process to a delegate that
// does with the handler what the row says; the wait is made short so that
// the late row comes within the test (a handler called after the wait is
// late once, and not also dropped).
class HandlerDelegate : public UIApplicationDelegate {
 public:
  // Each value is one way a delegate may treat the completion handler.
  enum class Does { CallOnce, CallTwice, Drop, KeepThenCall };
  explicit HandlerDelegate(Does does) : does_(does) {}
  std::shared_ptr<UIWindow> window() const override { return nullptr; }
  void setWindow(std::shared_ptr<UIWindow>) override {}
  bool applicationDidFinishLaunchingWithOptions(UIApplication&,
                                                const std::optional<ns::Dictionary>&) override {
    return true;
  }
  // Calls the handler once, calls it twice with different results, lets it go uncalled, or stores
  // it in kept for the test to call later.
  void applicationDidReceiveRemoteNotificationFetchCompletionHandler(
      UIApplication&, const ns::Dictionary&,
      std::function<void(UIBackgroundFetchResult)> handler) override {
    switch (does_) {
      case Does::CallOnce:
        handler(UIBackgroundFetchResult::NewData);
        break;
      case Does::CallTwice:
        handler(UIBackgroundFetchResult::NewData);
        handler(UIBackgroundFetchResult::NoData);
        break;
      case Does::Drop:
        break;
      case Does::KeepThenCall:
        kept = std::move(handler);
        break;
    }
  }
  // Set only by KeepThenCall; the test calls it after the platform's wait has passed and then
  // clears it.
  std::function<void(UIBackgroundFetchResult)> kept;

 private:
  Does does_;
};

// Each row plays becomeActive and then one remote notification, step 1, to a fresh delegate. The
// error events, without "kind", are then compared to the row: none for one call, a "calls" count
// for two, a drop message when the handler goes uncalled, and a late message carrying the wait in
// seconds.
TEST(PlatformEventScript, TheCompletionHandlerIsWatchedForOneCallInTime) {
  using Does = HandlerDelegate::Does;
  struct Row {
    const char* what;
    Does does;
    json errors;  // the error events, without "kind"
  } rows[] = {
      {"called once", Does::CallOnce, json::array()},
      {"called twice", Does::CallTwice,
       json::array({{{"message", "remote notification completion handler called more than once"},
                     {"step", 1},
                     {"calls", 2}}})},
      {"dropped", Does::Drop,
       json::array(
           {{{"message", "remote notification completion handler dropped without being called"},
             {"step", 1}}})},
      {"late", Does::KeepThenCall,
       json::array({{{"message", "remote notification completion handler not called in time"},
                     {"step", 1},
                     {"seconds", 0.05}}})},
  };
  std::vector<headless::PlatformEvent> script;
  std::string error;
  ASSERT_TRUE(headless::parseEventScript(
      {{"events", json::array({{{"type", "becomeActive"}},
                               {{"type", "remoteNotification"}, {"content", {{"id", 1}}}}})}},
      &script, &error))
      << error;
  // The 50 ms wait appears as "seconds": 0.05 in the late row; it is set back to zero after the
  // rows.
  headless::setRemoteNotificationCompletionTimeoutForTests(std::chrono::milliseconds(50));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new delegate for each row, so a handler kept in one row never reaches the next.
    auto delegate = std::make_shared<HandlerDelegate>(r.does);
    UIApplication& app = UIApplication::sharedApplication();
    app.setDelegate(delegate);
    // A new capture for each row, so each row sees only its own errors.
    trace::Capture capture;
    headless::playEventScript(app, script);
    // Until the app is idle: the watch's wait is pending until the handler
    // is called or goes, so the late row returns only once it has passed.
    dispatch::runMainLoop(true);
    if (delegate->kept) {
      // Runs only after the main loop went idle, which is past the 50 ms wait. Clearing the stored
      // handler then destroys it before the loop runs again.
      delegate->kept(UIBackgroundFetchResult::NewData);
      delegate->kept = nullptr;
      dispatch::runMainLoop(true);
    }
    json errors = json::array();
    for (json e : capture.of("error")) {
      e.erase("kind");
      errors.push_back(e);
    }
    EXPECT_EQ(errors, r.errors);
    // Clears the shared application's delegate so that no row's delegate outlives its row.
    app.setDelegate(nullptr);
  }
  headless::setRemoteNotificationCompletionTimeoutForTests(std::chrono::milliseconds(0));
}

}  // namespace
