// PassInterface through JavaScript: the availability query, the installed-pass
// search, showing an installed pass, and getting a pass offered on the
// add-passes screen, with pass packages made here and served from files or
// from a loopback HTTP server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/url_loading.h"
#include "platform/passkit/add_passes_view_controller.h"
#include "platform/passkit/pass.h"
#include "platform/passkit/pass_library.h"
#include "platform/trace/trace.h"
#include "platform/uikit/uikit.h"
#include "tests/app_runner.h"
#include "tests/js_harness.h"
#include "tests/loopback_http.h"
#include "tests/pkpass_fixture.h"

namespace fx = pkpass_fixture;
using nlohmann::json;
using testing_http::LoopbackServer;
using testing_js::JsRun;

namespace {

const char* kSource = "ios/zelvan_mobile/PassInterface";
const std::string kTeam = "ZLV7Q2K9XA";
const std::string kRewards = "pass.com.zelvan.rewards";

// The bundle: `answer(label)` makes a callback that logs "label [error,result]"
// and must be answered exactly once: a second answer logs "answered twice:
// label", and `unanswered()` lists the labels of those still waiting.
const char* kBundle = R"JS(
var P = NativeModules.PassInterface;
var answerCounts = [];
function answer(label) {
  var slot = answerCounts.push({label: label, count: 0}) - 1;
  return function (error, result) {
    if (++answerCounts[slot].count > 1) console.log('answered twice: ' + label);
    else console.log(label + ' ' + JSON.stringify([error, result]));
  };
}
function unanswered() {
  return answerCounts.filter(function (a) { return a.count === 0; })
      .map(function (a) { return a.label; });
}
AppRegistry.registerApplication('test', function () {});
)JS";

// Stands in for the app's delegate: one window whose root view controller is
// a plain view controller.
class WindowDelegate : public UIApplicationDelegate {
 public:
  WindowDelegate() {
    window_ = std::make_shared<UIWindow>(CGRect{0, 0, 390, 844});
    window_->setRootViewController(std::make_shared<UIViewController>());
  }
  std::shared_ptr<UIWindow> window() const override { return window_; }
  void setWindow(std::shared_ptr<UIWindow> w) override { window_ = std::move(w); }
  bool applicationDidFinishLaunchingWithOptions(UIApplication&,
                                                const std::optional<ns::Dictionary>&) override {
    return true;
  }

 private:
  std::shared_ptr<UIWindow> window_;
};

using Lines = std::vector<std::string>;

json identity(const std::string& serial, const std::string& type = kRewards,
              const std::string& team = kTeam) {
  return {{"serialNumber", serial}, {"passTypeIdentifier", type}, {"teamIdentifier", team}};
}

class PassInterfaceTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_js::freshDir("pass-interface");
    testing_js::writeFile(dir_ / "entitlements.json",
                          json{{"passTypeIdentifiers", {kTeam + ".*"}}}.dump());
    delegate_ = std::make_shared<WindowDelegate>();
    UIApplication::sharedApplication().setDelegate(delegate_);
  }

  void TearDown() override {
    // Whatever a test did, no callback may still be waiting once it is done.
    if (js_) {
      EXPECT_EQ(unanswered(), Lines{});
    }
    js_.reset();
    UIApplication::sharedApplication().setDelegate(nullptr);
    device::setProfile(json::object());
    PKPassLibrary::reloadFromProfile();  // leave no pass behind for other tests
    std::filesystem::remove_all(dir_);
  }

  // Sets the device's wallet and the app's entitlements (read from our app
  // directory), then starts the bundle unless it runs already.
  void wallet(const json& section) {
    device::setProfile({{"wallet", section}});
    device::setAppDir(dir_);
    PKPassLibrary::reloadFromProfile();
    if (!js_) js_ = std::make_unique<JsRun>(kBundle);
  }

  // Runs JavaScript until the app is idle; returns the answers it logged.
  // Failed downloads are traced by the download and read with readFailures;
  // no other error may come.
  std::vector<std::string> run(const std::string& source) {
    js_->capture.clear();
    js_->eval(source);
    std::vector<std::string> errors;
    for (const auto& e : js_->capture.of("error")) errors.push_back(e.dump());
    EXPECT_EQ(errors, std::vector<std::string>{});
    return js_->logs();
  }

  // The download failures traced since the last run, without their kind and
  // message.
  std::vector<json> readFailures() const {
    std::vector<json> out;
    for (auto e : js_->capture.of("platform")) {
      if (e.value("event", "") != "urlReadFailed") continue;
      e.erase("kind");
      e.erase("event");
      out.push_back(json::parse(e.dump()));
    }
    return out;
  }

  // A pass package written to the app directory; its file URL.
  std::string passFile(const std::string& name, const ns::Data& bytes) {
    fx::writeFile(dir_ / name, bytes);
    return "file://" + (dir_ / name).string();
  }
  std::string passFile(const std::string& name, const std::string& serial) {
    return passFile(name, fx::makePass(fx::identity(serial)));
  }

  // What the module and the platform did, in trace order: the module's log
  // lines as "<line> <text>" and the platform's events by name. The
  // JavaScript answers arrive on their own thread and are checked apart.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& e : js_->capture.events()) {
      const std::string kind = e.value("kind", "");
      if (kind == "log" && e.value("file", "") == kSource) {
        EXPECT_EQ(e.value("level", 0), 1);
        out.push_back(std::to_string(e.value("line", 0)) + " " + e.value("text", ""));
      } else if (kind == "platform") {
        const std::string event = e.value("event", "");
        if (event == "present" || event == "presentationRefused" || event == "dismiss" ||
            event == "openURL" || event == "walletPassAdded" || event.starts_with("addPasses"))
          out.push_back(event);
      }
    }
    return out;
  }

  // The labels of the callbacks not answered yet, once the app is idle. A
  // second answer shows up among the logs as "answered twice: <label>".
  std::vector<std::string> unanswered() {
    const auto logs = run("console.log(JSON.stringify(unanswered()))");
    if (logs.size() != 1) return {"<no report>"};
    return json::parse(logs[0]).get<std::vector<std::string>>();
  }

  json firstPlatform(const std::string& event) const {
    for (const auto& e : js_->capture.of("platform"))
      if (e.value("event", "") == event) return e;
    return nullptr;
  }

  std::shared_ptr<UIViewController> root() const {
    return delegate_->window()->rootViewController();
  }
  std::shared_ptr<PKAddPassesViewController> onScreen() const {
    return std::dynamic_pointer_cast<PKAddPassesViewController>(root()->presentedViewController());
  }

  std::filesystem::path dir_;
  std::shared_ptr<WindowDelegate> delegate_;
  std::unique_ptr<JsRun> js_;
};

TEST_F(PassInterfaceTest, AvailabilityNeedsTheLibraryAndThenFollowsCanAddPasses) {
  struct Case {
    bool available, canAdd;
    std::string expected;
  };
  const Case cases[] = {
      {false, true, "[null,false]"},
      {false, false, "[null,false]"},
      {true, true, "[null,true]"},
      {true, false, "[null,false]"},
  };
  for (const auto& c : cases) {
    wallet({{"available", c.available}, {"canAddPasses", c.canAdd}});
    EXPECT_EQ(run("P.isPassKitAvailable(answer('a'))"), Lines{"a " + c.expected})
        << c.available << c.canAdd;
    EXPECT_EQ(steps(), Lines{}) << "nothing is logged";
  }
}

TEST_F(PassInterfaceTest, InstalledPassSearchComparesSerialThenTypeExactly) {
  wallet({{"passes",
           {identity("SN-1"), identity("SN-2", "pass.com.zelvan.gift"), identity("caf\u00e9"),
            identity("SN-3", "pass.com.other", "OTHERTEAM1")}}});
  struct Case {
    std::string serial, type;  // JavaScript expressions
    bool found;
  };
  const Case cases[] = {
      {"'SN-1'", "'pass.com.zelvan.rewards'", true},
      {"'SN-2'", "'pass.com.zelvan.gift'", true},
      {"'SN-1'", "'pass.com.zelvan.gift'", false},  // serial of one pass, type of another
      {"'SN-9'", "'pass.com.zelvan.rewards'", false},
      {"'sn-1'", "'pass.com.zelvan.rewards'", false},
      {"'SN-1'", "'PASS.COM.ZELVAN.REWARDS'", false},
      {"'SN-1 '", "'pass.com.zelvan.rewards'", false},
      {"'cafe\\u0301'", "'pass.com.zelvan.rewards'", false},  // no Unicode normalization
      {"'caf\\u00e9'", "'pass.com.zelvan.rewards'", true},
      {"null", "'pass.com.zelvan.rewards'", false},
      {"'SN-1'", "null", false},
      {"'SN-3'", "'pass.com.other'", false},  // installed, but not the app's to see
  };
  for (const auto& c : cases) {
    const std::string args = c.serial + ", " + c.type;
    EXPECT_EQ(run("P.passAlreadyLoaded(" + args + ", answer('l'))"),
              Lines{c.found ? "l [null,true]" : "l [null,false]"})
        << args;
    run("P.displayPass(" + args + ")");
    if (c.found) {
      EXPECT_EQ(steps(), (Lines{"openURL", "46 Showing pass"})) << args;
    } else {
      EXPECT_EQ(steps(), Lines{}) << args;
    }
  }
  run("P.displayPass('SN-2', 'pass.com.zelvan.gift')");
  EXPECT_EQ(firstPlatform("openURL")["url"], "wallet://pass/pass.com.zelvan.gift/SN-2");
}

TEST_F(PassInterfaceTest, AnEmptyOrUnavailableLibraryHoldsNothing) {
  for (const json& section : {json{{"passes", json::array()}},
                              json{{"available", false}, {"passes", {identity("SN-1")}}}}) {
    wallet(section);
    EXPECT_EQ(run("P.passAlreadyLoaded('SN-1', 'pass.com.zelvan.rewards', answer('l'));"
                  "P.displayPass('SN-1', 'pass.com.zelvan.rewards')"),
              Lines{"l [null,false]"})
        << section;
    EXPECT_EQ(steps(), Lines{}) << section;
  }
}

TEST_F(PassInterfaceTest, AnOfferedPassIsAnsweredWithWhetherTheWalletHoldsItOnceTheUserIsDone) {
  struct Case {
    const char* name;
    json wallet;
    bool answer;
    Lines userSteps;  // between the presentation and the finish
  };
  const json pre = json::array({identity("SN-7")});
  const Case cases[] = {
      {"added", {{"user", "add"}, {"userDelayMs", 30}}, true, {"addPassesUser", "walletPassAdded"}},
      {"cancelled", {{"user", "cancel"}}, false, {"addPassesUser"}},
      {"cancelled, installed before",
       {{"user", "cancel"}, {"passes", pre}},
       true,
       {"addPassesUser"}},
      {"added again", {{"passes", pre}}, true, {"addPassesUser", "walletPassAdded"}},
      {"device cannot add", {{"canAddPasses", false}}, false, {"addPassesUser"}},
  };
  for (const auto& c : cases) {
    wallet(c.wallet);
    const std::string url = passFile("offered.pkpass", "SN-7");
    // The answer has come by the time the app is idle: the user's pause
    // keeps the app busy.
    EXPECT_EQ(run("P.getPass('" + url + "', answer('g'))"),
              Lines{c.answer ? "g [null,true]" : "g [null,false]"})
        << c.name;
    Lines expected{"56 Getting pass for url: " + url, "present", "70 Showing pass"};
    expected.insert(expected.end(), c.userSteps.begin(), c.userSteps.end());
    expected.insert(expected.end(), {"addPassesFinished",
                                     "104 addPassesViewControllerDidFinish dismissed", "dismiss"});
    EXPECT_EQ(steps(), expected) << c.name;
    EXPECT_EQ(firstPlatform("present")["controller"], "PKAddPassesViewController");
    EXPECT_EQ(firstPlatform("present")["animated"], true);
    EXPECT_EQ(firstPlatform("dismiss")["animated"], true);
    EXPECT_EQ(onScreen(), nullptr) << c.name;
    // The wallet now holds exactly what the answer said.
    EXPECT_EQ(run("P.passAlreadyLoaded('SN-7', 'pass.com.zelvan.rewards', answer('l'))"),
              Lines{c.answer ? "l [null,true]" : "l [null,false]"})
        << c.name;
  }
}

TEST_F(PassInterfaceTest, ADoubleTapAnswersTheSecondAtOnceAndTheFirstWhenItsScreenFinishes) {
  wallet({{"user", "never"}, {"passes", {identity("SN-A"), identity("SN-B")}}});
  const std::string a = passFile("a.pkpass", "SN-A");
  const std::string b = passFile("b.pkpass", "SN-B");

  // The app goes idle with the screen up and the first caller waiting.
  EXPECT_EQ(run("P.getPass('" + a + "', answer('first'))"), Lines{});
  EXPECT_EQ(steps(), (Lines{"56 Getting pass for url: " + a, "present", "70 Showing pass",
                            "addPassesUser"}));
  auto first = onScreen();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pass()->serialNumber(), "SN-A");
  EXPECT_EQ(unanswered(), Lines{"first"});

  // The second tap: the root refuses a second screen, so no finish could
  // ever answer it; it is answered at once, as a finish would answer it,
  // with whether the wallet holds its own pass (installed before, so
  // true), and the first offer keeps its screen.
  EXPECT_EQ(run("P.getPass('" + b + "', answer('second'))"), Lines{"second [null,true]"});
  EXPECT_EQ(steps(), (Lines{"56 Getting pass for url: " + b, "presentationRefused"}));
  EXPECT_EQ(onScreen(), first);

  // The user cancels the first screen: its own caller hears about its own
  // pass (installed before, so true).
  js_->capture.clear();
  first->userCancels();
  js_->runUntilIdle();
  EXPECT_EQ(js_->logs(), Lines{"first [null,true]"});
  EXPECT_EQ(steps(), (Lines{"addPassesUser", "addPassesFinished",
                            "104 addPassesViewControllerDidFinish dismissed", "dismiss"}));
  EXPECT_EQ(onScreen(), nullptr);

  // A second finish of the same screen answers nobody.
  js_->capture.clear();
  first->delegate().lock()->addPassesViewControllerDidFinish(*first);
  js_->runUntilIdle();
  EXPECT_EQ(js_->logs(), Lines{});
  EXPECT_EQ(steps(), Lines{"104 addPassesViewControllerDidFinish dismissed"});
}

TEST_F(PassInterfaceTest, ACallThatBuildsNoPassAnswersOnlyItselfAndLeavesThePendingOfferAlone) {
  wallet({{"user", "never"}});
  const std::string a = passFile("a.pkpass", "SN-A");
  EXPECT_EQ(run("P.getPass('" + a + "', answer('offer'))"), Lines{});
  auto screen = onScreen();
  ASSERT_TRUE(screen);

  EXPECT_EQ(run("P.getPass('no url', answer('broken'))"), Lines{"broken [null,false]"});
  EXPECT_EQ(steps(), (Lines{"56 Getting pass for url: no url",
                            "63 Error getting pass The pass cannot be read because it isn't "
                            "valid: the data is empty."}));
  EXPECT_EQ(onScreen(), screen);
  EXPECT_EQ(unanswered(), Lines{"offer"});

  // The offer still holds its pass: the user's add reaches its caller.
  js_->capture.clear();
  screen->userAdds();
  js_->runUntilIdle();
  EXPECT_EQ(js_->logs(), Lines{"offer [null,true]"});
}

// A screen that cannot be shown gets no finish, so its call is answered at
// once with what a finish would have said: whether the wallet holds the
// call's pass at that moment.
TEST_F(PassInterfaceTest, ARefusedScreenIsAnsweredAtOnceWithWhetherItsPassIsInstalled) {
  struct Case {
    const char* name;
    bool installed;  // the offered pass, before the call
    bool window;     // false: no window; true: a root busy with another screen
  };
  const Case cases[] = {
      {"busy root, not installed", false, true},
      {"busy root, installed", true, true},
      {"no window, not installed", false, false},
      {"no window, installed", true, false},
  };
  for (const auto& c : cases) {
    wallet({{"passes", c.installed ? json::array({identity("SN-1")}) : json::array()}});
    UIApplication::sharedApplication().setDelegate(c.window ? delegate_ : nullptr);
    auto other = std::make_shared<UIViewController>();
    if (c.window) {
      root()->presentViewController(other, false, nullptr);
      js_->runUntilIdle();
    }
    const std::string url = passFile("p.pkpass", "SN-1");

    EXPECT_EQ(run("P.getPass('" + url + "', answer('refused'))"),
              Lines{c.installed ? "refused [null,true]" : "refused [null,false]"})
        << c.name;
    if (c.window) {
      EXPECT_EQ(steps(), (Lines{"56 Getting pass for url: " + url, "presentationRefused"}))
          << c.name;
      EXPECT_EQ(firstPlatform("presentationRefused")["presenter"], "UIViewController");
      EXPECT_EQ(root()->presentedViewController(), other);
      other->dismissViewControllerAnimated(false, nullptr);
    } else {
      EXPECT_EQ(steps(), Lines{"56 Getting pass for url: " + url}) << c.name;
    }
    // The wallet is as it was: nothing was offered.
    EXPECT_EQ(run("P.passAlreadyLoaded('SN-1', 'pass.com.zelvan.rewards', answer('l'))"),
              Lines{c.installed ? "l [null,true]" : "l [null,false]"})
        << c.name;
  }

  // Once the root is free, the next offer is shown and answered by its own
  // finish; nothing of the refused ones is left to answer or overwrite.
  UIApplication::sharedApplication().setDelegate(delegate_);
  EXPECT_EQ(run("P.getPass('" + passFile("p.pkpass", "SN-1") + "', answer('shown'))"),
            Lines{"shown [null,true]"});
}

TEST_F(PassInterfaceTest, AnOfferWhoseScreenLeftTheRootIsAnsweredWhenALaterOfferReplacesIt) {
  wallet({{"user", "never"}, {"passes", {identity("SN-A")}}});
  const std::string a = passFile("a.pkpass", "SN-A");
  const std::string b = passFile("b.pkpass", "SN-B");
  EXPECT_EQ(run("P.getPass('" + a + "', answer('replaced'))"), Lines{});
  auto stale = onScreen();
  ASSERT_TRUE(stale);

  // The window gets a new root; the old one still holds the first screen.
  delegate_->window()->setRootViewController(std::make_shared<UIViewController>());
  EXPECT_EQ(run("P.getPass('" + b + "', answer('current'))"), Lines{"replaced [null,true]"});
  auto current = onScreen();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->pass()->serialNumber(), "SN-B");

  // The old screen's finish belongs to an offer already answered.
  js_->capture.clear();
  stale->userAdds();
  js_->runUntilIdle();
  EXPECT_EQ(js_->logs(), Lines{});
  EXPECT_EQ(unanswered(), Lines{"current"});

  js_->capture.clear();
  current->userCancels();
  js_->runUntilIdle();
  EXPECT_EQ(js_->logs(), Lines{"current [null,false]"});
}

TEST_F(PassInterfaceTest, ABurstOfMixedCallsAnswersEveryCallbackExactlyOnce) {
  LoopbackServer server([](const std::string& path) {
    return path == "/garbage" ? LoopbackServer::Response{"hello\r\n\r\n", ""}
                              : LoopbackServer::status(404, "Not Found");
  });
  const std::string good = passFile("good.pkpass", "SN-G");
  const std::string junk = passFile("junk.pkpass", ns::Data{'n', 'o'});
  // Ten rounds of four calls with a callback, plus a displayPass each.
  std::string burst;
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    burst += "P.getPass('" + good + "', answer('good" + n + "'));";
    burst += "P.isPassKitAvailable(answer('available" + n + "'));";
    burst += "P.getPass(" +
             std::string(i % 2 ? "'" + junk + "'" : "'" + server.url("/garbage") + "'") +
             ", answer('bad" + n + "'));";
    burst += "P.displayPass('SN-G', 'pass.com.zelvan.rewards');";
    burst += "P.passAlreadyLoaded('SN-G', 'pass.com.zelvan.rewards', answer('loaded" + n + "'));";
  }
  // Whether a screen is still up when the next offer comes depends on how
  // the threads run; what holds either way is one answer per callback, one
  // screen at a time, and one finish per screen shown.
  for (const json& user : {json{{"user", "add"}}, json{{"user", "cancel"}, {"userDelayMs", 1}},
                           json{{"user", "never"}}}) {
    wallet(user);
    const Lines logs = run(burst);
    for (const auto& line : logs) EXPECT_FALSE(line.starts_with("answered twice")) << line;
    int presented = 0, refused = 0, finished = 0;
    for (const auto& step : steps()) {
      presented += step == "present";
      refused += step == "presentationRefused";
      finished += step == "104 addPassesViewControllerDidFinish dismissed";
    }
    EXPECT_EQ(presented + refused, 10) << user;
    if (user["user"] == "never") {
      // The first offer's screen stays up and every later one is refused.
      EXPECT_EQ(presented, 1);
      EXPECT_EQ(unanswered(), Lines{"good0"});
      js_->capture.clear();
      onScreen()->userCancels();
      js_->runUntilIdle();
      EXPECT_EQ(js_->logs(), Lines{"good0 [null,false]"});
    } else {
      EXPECT_EQ(finished, presented) << user;
      EXPECT_EQ(logs.size(), 40u) << user;
    }
    EXPECT_EQ(unanswered(), Lines{}) << user;
    EXPECT_EQ(onScreen(), nullptr) << user;
  }
}

// A failed download ends at the pass construction, whose error the log
// reports as for any data that holds no pass; why the download failed is
// the download's own trace event.
TEST_F(PassInterfaceTest, AFailedGetPassLogsWhyAndAnswersFalseAtOnce) {
  LoopbackServer server([](const std::string& path) {
    if (path == "/junk") return LoopbackServer::ok("not a pass package");
    if (path == "/garbage") return LoopbackServer::Response{"hello\r\n\r\n", ""};
    return LoopbackServer::status(404, "Not Found");
  });
  wallet(json::object());
  const std::string junk = passFile("junk.pkpass", ns::Data{'n', 'o', 'p', 'e'});
  // Opening a FIFO waits for a writer that never comes; the calls after it
  // in the table show that the module's queue was not held up.
  const auto fifo = dir_ / "fifo.pkpass";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string arg;    // JavaScript expression
    std::string shown;  // as line 56 shows it
    std::string why;    // line 63's reason
    json readFailure;   // the download's event, null when the read did not fail
  };
  // What the pass construction says of no data at all.
  std::optional<ns::Error> noData;
  EXPECT_EQ(PKPass::initWithData(ns::Data(), &noData), nullptr);
  ASSERT_TRUE(noData);
  const std::string empty = noData->localizedDescription;
  EXPECT_EQ(empty, "The pass cannot be read because it isn't valid: the data is empty.");
  const std::string notZip =
      "The pass cannot be read because it isn't valid: the data is not a zip archive.";
  auto failed = [](const std::string& url, const std::string& reason, std::int64_t code,
                   int status = 0) {
    json e = {{"url", url}, {"reason", reason}, {"code", code}};
    if (status) e["status"] = status;
    return e;
  };
  const std::string fifoURL = "file://" + fifo.string();
  const std::string dirURL = "file://" + dir_.string();
  const std::string missing = server.url("/missing.pkpass");
  // Credentials are masked in the log and in the event alike.
  const std::string withUser =
      "http://shopper:pw@127.0.0.1:" + std::to_string(server.port()) + "/missing.pkpass";
  const std::string withUserShown =
      "http://***@127.0.0.1:" + std::to_string(server.port()) + "/missing.pkpass";
  const Case cases[] = {
      {"'" + fifoURL + "'", fifoURL, empty,
       failed(fifoURL,
              "The URL names a FIFO, socket or device, not a regular file; only regular files "
              "are read.",
              ns::URLErrorCannotOpenFile)},
      {"'" + dirURL + "'", dirURL, empty,
       failed(dirURL, "The URL names a directory, not a file.", ns::URLErrorFileIsDirectory)},
      {"'" + server.url("/garbage") + "'", server.url("/garbage"), empty,
       failed(server.url("/garbage"), "The server's reply is not an HTTP response.",
              ns::URLErrorBadServerResponse)},
      {"'no url at all'", "no url at all", empty,
       failed("no url at all", "The text is not a valid URL.", ns::URLErrorBadURL)},
      // No text, no URL, nothing to read.
      {"null", "(null)", empty, nullptr},
      {"'ftp://127.0.0.1/p.pkpass'", "ftp://127.0.0.1/p.pkpass", empty,
       failed("ftp://127.0.0.1/p.pkpass", "The URL scheme \"ftp\" is not supported.",
              ns::URLErrorUnsupportedURL)},
      {"'" + missing + "'", missing, empty,
       failed(missing, "The server answered with HTTP status 404.", ns::URLErrorBadServerResponse,
              404)},
      {"'" + withUser + "'", withUserShown, empty,
       failed(withUserShown,
              "The server answered with HTTP status 404.", ns::URLErrorBadServerResponse, 404)},
      {"'file:///nonexistent/zm/p.pkpass'", "file:///nonexistent/zm/p.pkpass", empty,
       failed("file:///nonexistent/zm/p.pkpass", "The file does not exist or cannot be read.",
              ns::URLErrorFileDoesNotExist)},
      {"'" + junk + "'", junk, notZip, nullptr},
      {"'" + server.url("/junk") + "'", server.url("/junk"), notZip, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("P.getPass(" + c.arg + ", answer('g'))"), Lines{"g [null,false]"}) << c.arg;
    EXPECT_EQ(steps(),
              (Lines{"56 Getting pass for url: " + c.shown, "63 Error getting pass " + c.why}))
        << c.arg;
    EXPECT_EQ(readFailures(),
              c.readFailure.is_null() ? std::vector<json>{} : std::vector<json>{c.readFailure})
        << c.arg;
  }
  EXPECT_EQ(onScreen(), nullptr);
}

TEST_F(PassInterfaceTest, GetPassLogsItsURLBeforeTheDownloadStarts) {
  std::atomic<int> loggedBeforeRequest{-1};
  wallet(json::object());
  const ns::Data bytes = fx::makePass(fx::identity("SN-H"));
  LoopbackServer server([&](const std::string&) {
    int n = 0;
    for (const auto& e : js_->capture.of("log"))
      if (e.value("line", 0) == 56) ++n;
    loggedBeforeRequest = n;
    return LoopbackServer::ok(std::string(bytes.begin(), bytes.end()));
  });
  const std::string url = server.url("/passes/h.pkpass");
  EXPECT_EQ(run("P.getPass('" + url + "', answer('g'))"), Lines{"g [null,true]"});
  EXPECT_EQ(loggedBeforeRequest.load(), 1);
  EXPECT_EQ(server.paths(), Lines{"/passes/h.pkpass"});
}

TEST_F(PassInterfaceTest, AScreenOutlivingTheModuleClosesItselfWhenTheUserFinishes) {
  wallet({{"user", "never"}});
  EXPECT_EQ(run("P.getPass('" + passFile("p.pkpass", "SN-1") + "', answer('g'))"), Lines{});
  auto screen = onScreen();
  ASSERT_TRUE(screen);
  js_.reset();  // the runtime and its modules go; the screen stays up

  trace::Capture capture;
  screen->userAdds();
  dispatch::runMainLoop(true);
  Lines events;
  for (const auto& e : capture.of("platform")) events.push_back(e.value("event", ""));
  EXPECT_EQ(events, (Lines{"addPassesUser", "walletPassAdded", "addPassesFinished", "dismiss"}));
  EXPECT_EQ(capture.of("platform")[2]["delegate"], false);
  EXPECT_EQ(capture.of("log"), std::vector<trace::json>{});
  EXPECT_EQ(onScreen(), nullptr);

  // A screen that is gone takes no input.
  capture.clear();
  screen->userCancels();
  EXPECT_EQ(capture.events(), std::vector<trace::json>{});
  EXPECT_EQ(PKAddPassesViewController::initWithPass(nullptr), nullptr);
}

TEST_F(PassInterfaceTest, AMalformedUserScriptFallsBackToAnImmediateAdd) {
  wallet({{"user", "maybe"}, {"userDelayMs", -5}});
  js_->capture.clear();
  js_->eval("P.getPass('" + passFile("p.pkpass", "SN-1") + "', answer('g'))");
  EXPECT_EQ(js_->logs(), Lines{"g [null,true]"});
  Lines errors;
  for (const auto& e : js_->capture.of("error")) errors.push_back(e.value("message", ""));
  EXPECT_EQ(errors, (Lines{"wallet user is not \"add\", \"cancel\" or \"never\"; \"add\" used",
                           "wallet userDelayMs is not a whole number of milliseconds from 0 to "
                           "3600000; 0 used"}));
}

// The sample app's wallet demo on the sample device.
TEST(PassInterfaceSample, SampleAppShowsItsInstalledPassAndAFailedDownload) {
  testing_app::AppBundle scratch("pass-sample");
  const auto run = testing_app::runSampleApp(scratch);
  ASSERT_EQ(run.status, 0) << run.stderrText;
  Lines wallet, logs;
  for (const auto& text : run.consoleTexts()) {
    if (text.starts_with("wallet")) wallet.push_back(text);
  }
  for (const auto& e : run.of("log")) {
    if (e.value("file", "") == kSource) logs.push_back(std::to_string(e.value("line", 0)));
  }
  EXPECT_EQ(wallet, (Lines{"wallet available: {\"error\":null,\"result\":true}",
                           "wallet sample pass installed: {\"error\":null,\"result\":true}",
                           "wallet pass from a missing file: {\"error\":null,\"result\":false}"}));
  // "Showing pass" comes from the main thread, the other two from the
  // module's queue: their order is not fixed.
  std::sort(logs.begin(), logs.end());
  EXPECT_EQ(logs, (Lines{"46", "56", "63"}));
}

// Writes sample_app/passes/sample.pkpass. Run once by hand when the sample
// pass has to change:
//   zm_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteSamplePass'
TEST(PassInterfaceSample, DISABLED_WriteSamplePass) {
  fx::PassOptions o =
      fx::identity("ZM-SAMPLE-0001", "pass.com.example.zelvan.rewards", "EXAMPLETM1");
  o.organizationName = "Zelvan Sample";
  o.description = "Sample rewards card";
  fx::writeFile(std::filesystem::path(ZM_SOURCE_DIR) / "sample_app/passes/sample.pkpass",
                fx::makePass(o));
}

}  // namespace
