// The application delegate's platform callbacks after launch: activation,
// notifications and deep links, driven in-process against the recording
// clients, the runtime's notification and linking events
// (rt::NotificationEvents, rt::LinkingEvents), and a JavaScript application
// listening for the events they send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ios/zelvan_mobile/AppDelegate.h"
#include "platform/analytics_client/analytics.h"
#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/fingerprint_client/fingerprint.h"
#include "platform/foundation/json_value.h"
#include "platform/fraud_client/fraud_client.h"
#include "platform/headless/environment.h"
#include "platform/runtime/runtime.h"
#include "platform/trace/trace.h"
#include "platform/uikit/uikit.h"
#include "tests/js_harness.h"
#include "tests/support/plist_writer.h"

namespace {

namespace fs = std::filesystem;
using json = trace::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The device token used throughout. The token test expects the event body to carry this exact text
// back, so its digits and letter case must match how the module writes a token as hex.
const std::string kTokenHex = "c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc";

// Turns hex text into bytes, for sending tokens and for comparing push identifiers. Callers pass
// only well-formed hex literals, because the parsed optional is dereferenced directly.
ns::Data bytes(const std::string& hex) {
  return *ns::dataFromHex(hex);
}

// Every event of the capture as one tag: "client.op" for client calls,
// "event" or "event:name" for platform events (the name of a native event),
// "error" for errors. Console lines are left out.
std::vector<std::string> tags(const trace::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.events()) {
    // value() falls back to an empty string, so an event with no kind, like a console event,
    // matches no branch and adds no tag.
    const std::string kind = e.value("kind", "");
    if (kind == "client") {
      out.push_back(e.value("client", "") + "." + e.value("op", ""));
    } else if (kind == "platform") {
      std::string tag = e.value("event", "");
      // Only a string name is appended. A platform event with event nativeEventSent and name url
      // becomes "nativeEventSent:url", while remoteNotificationCompletion, which has no name,
      // stays bare.
      if (e.contains("name") && e["name"].is_string()) tag += ":" + e["name"].get<std::string>();
      out.push_back(tag);
    } else if (kind == "error") {
      out.push_back("error");
    }
  }
  return out;
}

// Collects platform events whose event field equals the given one, in capture order, so index 0 is
// the first sent. Callers read bodies and listener counts from the result.
std::vector<json> platformEvents(const trace::Capture& capture, const std::string& event) {
  std::vector<json> out;
  for (const auto& e : capture.of("platform")) {
    if (e.value("event", "") == event) out.push_back(e);
  }
  return out;
}

// Each test gets a fresh app directory holding an Info.plist with only a bundle identifier. It
// also gets the default empty profile, reset analytics, fingerprint and fraud singletons, and a
// new delegate on the shared application in the Active state. The capture is made after these
// calls. Tests that change the profile or push identifier clear it before acting, so tags list
// only the callback under test.
class HostCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appDir_ = testing_js::freshDir("host-callbacks");
    auto info = ns::plistFromValue(
        ns::Value(ns::Dictionary{{"CFBundleIdentifier", ns::Value("com.example.zelvan")}}),
        ns::PlistFormat::Xml);
    testing_js::writeFile(appDir_ / "Info.plist", *info);
    loadProfile(nlohmann::json::object());
    analytics::Analytics::reset();
    Fingerprint::resetForTests();
    FraudClient::resetForTests();
    delegate_ = std::make_shared<AppDelegate>();
    app().setDelegate(delegate_);
    app().setApplicationState(UIApplicationState::Active);
    capture_ = std::make_unique<trace::Capture>();
  }

  void TearDown() override {
    // Queued main-loop work runs first, while the delegate and capture still exist, so nothing a
    // test left pending runs after they are gone or inside the next test.
    dispatch::runMainLoop(true);
    capture_.reset();
    // Detaching the delegate and restoring the empty profile leave the shared application and
    // environment as the next SetUp expects.
    app().setDelegate(nullptr);
    analytics::Analytics::reset();
    Fingerprint::resetForTests();
    FraudClient::resetForTests();
    loadProfile(nlohmann::json::object());
    fs::remove_all(appDir_);
  }

  void loadProfile(const nlohmann::json& profile) {
    std::string error;
    // ASSERT inside this void helper ends only the helper, not the calling test. A failed load
    // still marks the test failed, but the caller keeps running.
    ASSERT_TRUE(headless::loadEnvironment(appDir_, profile, &error)) << error;
  }

  // This is the process-wide application, so state and delegate set on it persist between tests
  // unless SetUp and TearDown reset them.
  static UIApplication& app() { return UIApplication::sharedApplication(); }
  std::vector<std::string> tagsSoFar() const { return tags(*capture_); }

  fs::path appDir_;
  // The delegate is held here as well as by the application it is handed to through setDelegate.
  std::shared_ptr<AppDelegate> delegate_;
  std::unique_ptr<trace::Capture> capture_;
};

// ---- Activation --------------------------------------------------------

TEST_F(HostCallbacksTest, ActivationClearsThePushIdentifierOnlyWhenNotRegisteredEveryTime) {
  // Per activation the expected tags are fingerprint.start, then analytics.setPushIdentifier only
  // when the case clears, then fraud.applicationDidBecomeActive. With the registration query, the
  // registered flag decides. Without it, only enabledTypes decides: registered false with types 7
  // keeps the identifier, and registered true with types 0 clears it.
  struct Case {
    const char* what;
    nlohmann::json notifications;
    bool clears;
  } cases[] = {
      {"registered", {{"registered", true}}, false},
      {"not registered", {{"registered", false}, {"enabledTypes", 7}}, true},
      // Systems without the registration query go by the enabled types alone.
      {"no query, types enabled",
       {{"hasRegistrationQuery", false}, {"registered", false}, {"enabledTypes", 7}},
       false},
      {"no query, no types",
       {{"hasRegistrationQuery", false}, {"registered", true}, {"enabledTypes", 0}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    loadProfile({{"notifications", c.notifications}});
    // The identifier is set again for each case, so a clearing shows as a change to nullopt. The
    // two resets make startCount and activationCount count only this case's two activations.
    analytics::Analytics::setPushIdentifier(bytes(kTokenHex));
    Fingerprint::resetForTests();
    FraudClient::resetForTests();
    capture_->clear();

    // Two activations in a row show the check runs on every activation, not just the first. A
    // clearing case therefore yields six tags, with the identifier cleared twice.
    delegate_->applicationDidBecomeActive(app());
    delegate_->applicationDidBecomeActive(app());

    std::vector<std::string> once{"fingerprint.start"};
    if (c.clears) once.push_back("analytics.setPushIdentifier");
    once.push_back("fraud.applicationDidBecomeActive");
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_THAT(tagsSoFar(), ElementsAreArray(twice));
    EXPECT_EQ(Fingerprint::startCount(), 2u);
    EXPECT_EQ(FraudHooks::sharedHooks().activationCount(), 2u);
    if (c.clears) {
      EXPECT_EQ(analytics::Analytics::pushIdentifier(), std::nullopt);
      // Every recorded analytics call in a clearing case passes a null received argument, so the
      // identifier was set to nothing rather than to another value.
      for (const auto& e : capture_->of("client", "analytics")) {
        EXPECT_TRUE(e["args"]["received"].is_null()) << e.dump();
      }
    } else {
      EXPECT_EQ(analytics::Analytics::pushIdentifier(), bytes(kTokenHex));
    }
  }
}

// ---- Notifications -----------------------------------------------------

TEST_F(HostCallbacksTest, TokenSetsThePushIdentifierBeforeTheModuleSeesIt) {
  // No JavaScript instance runs in this fixture, so each event sent is recorded as dropped right
  // after. The push identifier is set before the event leaves.
  delegate_->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app(), bytes(kTokenHex));

  EXPECT_THAT(tagsSoFar(), ElementsAre("analytics.setPushIdentifier",
                                       "nativeEventSent:remoteNotificationsRegistered",
                                       "nativeEventDropped:remoteNotificationsRegistered"));
  EXPECT_EQ(analytics::Analytics::pushIdentifier(), bytes(kTokenHex));
  auto sent = platformEvents(*capture_, "nativeEventSent");
  ASSERT_EQ(sent.size(), 1u);
  // The body carries the token as hex text, the same text bytes() was given.
  EXPECT_EQ(sent[0]["body"], json({{"deviceToken", kTokenHex}}));
}

// The order is the reverse of the token case: the module hears about the failure first, and only
// then is the identifier cleared.
TEST_F(HostCallbacksTest, FailureReachesTheModuleBeforeThePushIdentifierIsCleared) {
  analytics::Analytics::setPushIdentifier(bytes(kTokenHex));
  capture_->clear();

  delegate_->applicationDidFailToRegisterForRemoteNotificationsWithError(
      app(), ns::Error{"NSCocoaErrorDomain", 3010, "remote notifications are not supported"});

  EXPECT_THAT(tagsSoFar(), ElementsAre("nativeEventSent:remoteNotificationRegistrationError",
                                       "nativeEventDropped:remoteNotificationRegistrationError",
                                       "analytics.setPushIdentifier"));
  EXPECT_EQ(analytics::Analytics::pushIdentifier(), std::nullopt);
  // The body copies the error's domain, code and message field for field.
  EXPECT_EQ(platformEvents(*capture_, "nativeEventSent")[0]["body"],
            json({{"code", 3010},
                  {"domain", "NSCocoaErrorDomain"},
                  {"message", "remote notifications are not supported"}}));
}

// In every state the completion is called exactly once, with NewData. A click-through is tracked,
// after the completion, only in the Inactive and Background states, and it receives the whole
// notification content as userInfo.
TEST_F(HostCallbacksTest, RemoteNotificationIsAClickThroughOnlyWhenTheAppIsNotActive) {
  const ns::Dictionary content{{"aps", ns::Value(ns::Dictionary{{"alert", ns::Value("Sale")}})},
                               {"deepLink", ns::Value("zelvan://sale")}};
  struct Case {
    UIApplicationState state;
    bool clickThrough;
  } cases[] = {{UIApplicationState::Active, false},
               {UIApplicationState::Inactive, true},
               {UIApplicationState::Background, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(applicationStateName(c.state)));
    app().setApplicationState(c.state);
    capture_->clear();
    int calls = 0;
    // Starting from Failed means a NewData result can only have come from the handler.
    UIBackgroundFetchResult result = UIBackgroundFetchResult::Failed;

    delegate_->applicationDidReceiveRemoteNotificationFetchCompletionHandler(
        app(), content, [&](UIBackgroundFetchResult r) {
          ++calls;
          result = r;
        });
    // The main loop is drained so that anything the delegate queued has run before the tags and
    // counts are read.
    dispatch::runMainLoop(true);

    // With no runtime to tell, the module answers the platform at once.
    std::vector<std::string> expected{"nativeEventSent:remoteNotificationReceived",
                                      "nativeEventDropped:remoteNotificationReceived",
                                      "remoteNotificationCompletion"};
    if (c.clickThrough) expected.push_back("analytics.trackPushMessageClickThrough");
    EXPECT_THAT(tagsSoFar(), ElementsAreArray(expected));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, UIBackgroundFetchResult::NewData);
    if (c.clickThrough) {
      EXPECT_EQ(capture_->of("client", "analytics")[0]["args"]["userInfo"],
                trace::toJson(ns::Value(content)));
    }
  }
}

// The profile has registered false and a registration token. Registering settings then makes the
// delegate ask for remote notifications, and the profile's token comes back through the token
// callback. That callback sets the push identifier and sends remoteNotificationsRegistered.
TEST_F(HostCallbacksTest, SettingsAskForATokenWhoseAnswerComesBackThroughTheDelegate) {
  loadProfile(
      {{"notifications", {{"registered", false}, {"registration", {{"deviceToken", kTokenHex}}}}}});
  capture_->clear();

  delegate_->applicationDidRegisterUserNotificationSettings(
      app(), UIUserNotificationSettings(UIUserNotificationTypeAlert | UIUserNotificationTypeSound));
  dispatch::runMainLoop(true);

  EXPECT_THAT(tagsSoFar(),
              ElementsAre("nativeEventSent:notificationSettingsRegistered",
                          "nativeEventDropped:notificationSettingsRegistered",
                          "registerForRemoteNotifications", "analytics.setPushIdentifier",
                          "nativeEventSent:remoteNotificationsRegistered",
                          "nativeEventDropped:remoteNotificationsRegistered"));
  // The body reports the combined alert and sound flags as types 6 and splits them back into three
  // booleans, with badge false.
  EXPECT_EQ(platformEvents(*capture_, "nativeEventSent")[0]["body"],
            json({{"alert", true}, {"badge", false}, {"sound", true}, {"types", 6}}));
  EXPECT_EQ(analytics::Analytics::pushIdentifier(), bytes(kTokenHex));
}

// ---- Deep links --------------------------------------------------------

TEST_F(HostCallbacksTest, EveryURLAndEveryUserActivityIsAnsweredYes) {
  // There are five bare URLs, including an empty one and one that is not a URL at all. Then comes
  // one URL with a source application and annotation, then three activity types, one of them
  // empty. Each is answered true, the restoration handler never runs, and each sends one event,
  // nine in all.
  int restorations = 0;
  const char* urls[] = {"zelvan://product/123", "https://shop.example.com/p?id=1",
                        "mailto:help@example.com", "", "not a url at all"};
  for (const char* url : urls) {
    EXPECT_TRUE(delegate_->applicationOpenURLSourceApplicationAnnotation(app(), url, std::nullopt,
                                                                         ns::Value()))
        << url;
  }
  EXPECT_TRUE(delegate_->applicationOpenURLSourceApplicationAnnotation(
      app(), "zelvan://cart", std::string("com.example.mail"),
      ns::Value(ns::Dictionary{{"campaign", ns::Value("spring")}})));
  const char* types[] = {"NSUserActivityTypeBrowsingWeb", "com.example.zelvan.viewProduct", ""};
  for (const char* type : types) {
    EXPECT_TRUE(delegate_->applicationContinueUserActivityRestorationHandler(
        app(), NSUserActivity(type, std::nullopt, {}), [&](ns::Array) { ++restorations; }))
        << type;
  }
  dispatch::runMainLoop(true);

  EXPECT_EQ(restorations, 0);
  auto sent = platformEvents(*capture_, "nativeEventSent");
  // Index std::size(urls), that is 5, is the sixth event: the URL sent with a source application
  // and an annotation.
  ASSERT_EQ(sent.size(), std::size(urls) + 1 + std::size(types));
  EXPECT_EQ(sent[0]["body"], json({{"url", "zelvan://product/123"}}));
  // Absent values are left out; given ones pass unchanged.
  EXPECT_EQ(sent[std::size(urls)]["body"], json({{"annotation", {{"campaign", "spring"}}},
                                                 {"sourceApplication", "com.example.mail"},
                                                 {"url", "zelvan://cart"}}));
  // The empty activity type still sends an event. With no web page URL given, that key is absent
  // and userInfo is an empty object.
  EXPECT_EQ(sent.back()["body"], json({{"activityType", ""}, {"userInfo", json::object()}}));
}

// ---- Through JavaScript --------------------------------------------------

const char* kListeningApp = R"JS(
var names = ['notificationSettingsRegistered', 'remoteNotificationsRegistered',
             'remoteNotificationRegistrationError', 'remoteNotificationReceived',
             'localNotificationReceived', 'url', 'userActivity'];
function listen() {
  names.forEach(function (n) {
    NativeEvents.addListener(n, function (body) { console.log(n + ' ' + JSON.stringify(body)); });
  });
}
)JS";

// Every callback is made before the instance runs; runUntilIdle then delivers them to the
// listeners in call order. Settings of 7 read as all three flags true. An annotation of
// ns::Value::null() arrives as null, unlike an absent annotation, which the deep-link test shows
// is left out.
TEST_F(HostCallbacksTest, TheJavaScriptApplicationReceivesEveryCallbackAsAnEvent) {
  testing_js::JsRun js(std::string(kListeningApp) +
                       "AppRegistry.registerApplication('test', function () { listen(); });");
  int completions = 0;

  delegate_->applicationDidRegisterUserNotificationSettings(app(), UIUserNotificationSettings(7));
  delegate_->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app(), bytes("0a0b"));
  delegate_->applicationDidFailToRegisterForRemoteNotificationsWithError(
      app(), ns::Error{"NSCocoaErrorDomain", 3000, "no push"});
  app().setApplicationState(UIApplicationState::Inactive);
  delegate_->applicationDidReceiveRemoteNotificationFetchCompletionHandler(
      app(), {{"aps", ns::Value(ns::Dictionary{{"alert", ns::Value("Hi")}})}},
      [&](UIBackgroundFetchResult) { ++completions; });
  // The module, not the host, answers the platform: not before JavaScript ran.
  EXPECT_EQ(completions, 0);
  delegate_->applicationDidReceiveLocalNotification(
      app(), UILocalNotification("Pick up your order", {{"order", ns::Value("A17")}}));
  delegate_->applicationOpenURLSourceApplicationAnnotation(
      app(), "zelvan://p/9", std::string("com.example.mail"), ns::Value::null());
  delegate_->applicationContinueUserActivityRestorationHandler(
      app(),
      NSUserActivity("NSUserActivityTypeBrowsingWeb", std::string("https://shop.example.com/p/9"),
                     {{"from", ns::Value("search")}}),
      [](ns::Array) {});
  js.runUntilIdle();

  EXPECT_THAT(
      js.logs(),
      ElementsAre(
          R"(notificationSettingsRegistered {"alert":true,"badge":true,"sound":true,"types":7})",
          R"(remoteNotificationsRegistered {"deviceToken":"0a0b"})",
          R"(remoteNotificationRegistrationError {"code":3000,"domain":"NSCocoaErrorDomain","message":"no push"})",
          R"(remoteNotificationReceived {"content":{"aps":{"alert":"Hi"}}})",
          R"(localNotificationReceived {"alertBody":"Pick up your order","userInfo":{"order":"A17"}})",
          R"(url {"annotation":null,"sourceApplication":"com.example.mail","url":"zelvan://p/9"})",
          R"(userActivity {"activityType":"NSUserActivityTypeBrowsingWeb","userInfo":{"from":"search"},"webpageURL":"https://shop.example.com/p/9"})"));
  // The remote notification's completion runs exactly once, and only after JavaScript has run.
  EXPECT_EQ(completions, 1);
  // The streamed errors()[0] is evaluated only when the expectation fails, that is, only when the
  // list is not empty.
  EXPECT_TRUE(js.errors().empty()) << js.errors()[0];
  // The completion follows the listeners.
  auto t = tags(js.capture);
  // If the delivery tag were missing, delivered would be end. The comparison below would then
  // fail, because completion is asserted not to be end.
  auto delivered = std::find(t.begin(), t.end(), "nativeEventDelivered:remoteNotificationReceived");
  auto completion = std::find(t.begin(), t.end(), "remoteNotificationCompletion");
  ASSERT_NE(completion, t.end());
  EXPECT_LT(delivered, completion);
  // The completion records how many listeners received the event: the single one listen() added.
  EXPECT_EQ(platformEvents(js.capture, "remoteNotificationCompletion")[0]["listeners"], 1);
}

// The bundle busy-waits for 150 ms before registering its listeners, and three callbacks are sent
// during that time. All three still reach the listeners afterwards in the order they were sent,
// and the completion runs once.
TEST_F(HostCallbacksTest, EventsSentBeforeTheBundleHasRunWaitForItInOrder) {
  // A bundle that takes a while before its listeners exist.
  fs::path bundle = appDir_ / "main.jsbundle";
  testing_js::writeFile(bundle, std::string(kListeningApp) + R"JS(
var until = Date.now() + 150;
while (Date.now() < until) {}
AppRegistry.registerApplication('test', function () { listen(); });
)JS");
  // A capture of its own, made before the instance starts, collects the console lines read below.
  trace::Capture capture;
  auto instance =
      rt::Instance::start({"file://" + bundle.string(), "test", std::nullopt, std::nullopt});
  int completions = 0;
  delegate_->applicationOpenURLSourceApplicationAnnotation(app(), "zelvan://first", std::nullopt,
                                                           ns::Value());
  delegate_->applicationDidReceiveRemoteNotificationFetchCompletionHandler(
      app(), {{"n", ns::Value::integer(2)}}, [&](UIBackgroundFetchResult) { ++completions; });
  delegate_->applicationOpenURLSourceApplicationAnnotation(app(), "zelvan://third", std::nullopt,
                                                           ns::Value());
  dispatch::runMainLoop(true);

  std::vector<std::string> logs;
  for (const auto& e : capture.of("console")) logs.push_back(e["text"]);
  EXPECT_THAT(logs, ElementsAre(R"(url {"url":"zelvan://first"})",
                                R"(remoteNotificationReceived {"content":{"n":2}})",
                                R"(url {"url":"zelvan://third"})"));
  EXPECT_EQ(completions, 1);
  instance->shutdown();
}

// A listener that throws does not keep the platform waiting: the completion runs once and the
// thrown error is recorded.
TEST_F(HostCallbacksTest, CompletionIsCalledOnceEvenWhenListenersThrowOrTheRuntimeHasStopped) {
  testing_js::JsRun js(R"JS(
AppRegistry.registerApplication('test', function () {
  NativeEvents.addListener('remoteNotificationReceived', function () { throw new Error('bad'); });
});
)JS");
  int throwing = 0;
  delegate_->applicationDidReceiveRemoteNotificationFetchCompletionHandler(
      app(), {}, [&](UIBackgroundFetchResult) { ++throwing; });
  js.runUntilIdle();
  EXPECT_EQ(throwing, 1);
  EXPECT_THAT(js.errors(), ElementsAre(HasSubstr("bad")));

  // A runtime that has stopped but is still the current one takes no more
  // events; the platform is answered all the same.
  js.instance_->shutdown();
  ASSERT_NE(rt::Instance::current(), nullptr);
  int listeners = -1;
  js.instance_->sendEvent("late", ns::Value(), [&](int n) { listeners = n; });
  EXPECT_EQ(listeners, 0);  // answered at once, not left pending
  int stopped = 0;
  delegate_->applicationDidReceiveRemoteNotificationFetchCompletionHandler(
      app(), {}, [&](UIBackgroundFetchResult) { ++stopped; });
  js.runUntilIdle();
  EXPECT_EQ(stopped, 1);
  // The last recorded completion reports zero listeners, since the stopped runtime delivered
  // nothing.
  EXPECT_EQ(platformEvents(js.capture, "remoteNotificationCompletion").back()["listeners"], 0);
}

}  // namespace
