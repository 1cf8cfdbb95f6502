// The native module contract on JavaScriptCore, driven from JavaScript.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "platform/runtime/module.h"
#include "tests/js_harness.h"
#include "tests/loopback_http.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_js::JsRun;

namespace {

// What the probe modules received, as text, in call order.
std::mutex gSeenMu;
std::vector<std::string> gSeen;

void seen(std::string s) {
  // Appends under the lock, because module methods record from their own queues, from the main
  // queue and from detached threads.
  std::lock_guard l(gSeenMu);
  gSeen.push_back(std::move(s));
}
// Swaps the log for an empty one under the lock and returns what was recorded. Tests call it once
// before running, to drop what earlier tests left, and once after, to check.
std::vector<std::string> takeSeen() {
  std::lock_guard l(gSeenMu);
  return std::exchange(gSeen, {});
}

// Quotes text that is present and shows "absent" for an empty optional. JavaScript null and
// undefined both arrive as absent.
std::string show(const rt::Text& t) {
  return t ? "\"" + *t + "\"" : "absent";
}
// Prefixes the number's kind to its description. 7 shows as "int 7", 2.5 as "real 2.5", and true
// as "bool 1".
std::string show(const rt::NumberArg& n) {
  if (!n) return "absent";
  return (n->isBoolean() ? "bool " : n->isInteger() ? "int " : "real ") + n->description();
}
// Dictionaries and arrays use the value's own description, whose nested layout appears in the
// expected strings below.
std::string show(const rt::DictArg& d) {
  return d ? ns::Value(*d).description() : "absent";
}
std::string show(const rt::ArrayArg& a) {
  return a ? ns::Value(*a).description() : "absent";
}
// Puts each element in brackets with no separator. An empty array gives "texts " with a trailing
// space, which differs from "texts absent".
std::string show(const rt::TextArrayArg& a) {
  if (!a) return "absent";
  std::string s;
  for (auto& t : *a) s += "[" + t + "]";
  return s;
}

// Each method either records what it received through seen() or answers through its error-first
// callback. The module's name is empty, and the tests reach it as NativeModules.ProbeInterface.
class ProbeInterface : public rt::Module {
 private:
  // Holds the callback given to keep() until release(). While it is held, the runtime's count of
  // held values includes it.
  rt::Callback kept_;

 public:
  static const char* moduleName() { return ""; }
  void text(rt::Text v) { seen("text " + show(v)); }
  void number(rt::NumberArg v) { seen("number " + show(v)); }
  void dictionary(rt::DictArg v) { seen("dictionary " + show(v)); }
  void array(rt::ArrayArg v) { seen("array " + show(v)); }
  void texts(rt::TextArrayArg v) { seen("texts " + show(v)); }
  // The float is widened to double and printed with %.17g, so its exact single-precision value
  // shows. For example, 38.9072 prints as 38.907199859619141.
  void scalars(float f, std::int32_t i, std::uint64_t u) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "scalars %.17g %d %llu", static_cast<double>(f), i,
                  static_cast<unsigned long long>(u));
    seen(buf);
  }
  // Its signature has a space between the kind and the name, and the method is still exported as
  // logIn.
  void logIn(rt::Text uUid) { seen("logIn " + show(uUid)); }
  // Keys and values exactly as they arrived, without the description's quoting.
  void entries(rt::DictArg v) {
    std::string s = "entries";
    // An absent argument iterates an empty dictionary, so it records just "entries".
    for (const auto& [k, e] : v.value_or(ns::Dictionary{})) {
      // Text values are shown raw and other values by their description, so keys and values can be
      // compared byte for byte.
      s += " [" + k + "]=[" + e.optionalString().value_or(e.description()) + "]";
    }
    seen(s);
  }
  void textEcho(rt::Text value, rt::Callback callback) {
    // Sends the text back as the result, with null as the error, for the round-trip checks.
    callback({ns::Value::null(), ns::Value(value)});
  }
  void echo(rt::DictArg value, rt::Callback callback) {
    // An absent dictionary is answered as null, which the test sees as result === null.
    callback({ns::Value::null(), value ? ns::Value(*value) : ns::Value::null()});
  }
  void answers(rt::Callback callback) {
    // "t" is the text "true", not a boolean, so JSON shows it as "true" in quotes.
    ns::Dictionary d{{"n", ns::Value::integer(3)}, {"t", ns::Value("true")}};
    // The error value arrives in JavaScript as an Error with message, domain and code. The array
    // covers text, a real number, a boolean, a nested dictionary and null.
    callback({ns::Value(ns::Error{"Domain", 7, "went wrong"}),
              ns::Value(ns::Array{ns::Value("s"), ns::Value::real(1.5), ns::Value::boolean(true),
                                  ns::Value(d), ns::Value::null()})});
  }
  // Answers later, from a thread of its own, after the method returned.
  void later(rt::Callback callback) {
    // The thread holds its own copy of this pointer, so the object lives until the thread ends,
    // after the callback.
    auto activity = std::make_shared<dispatch::Activity>();
    // The thread is detached, so later() returns and records "later returned" before the answer
    // comes about 20 ms afterwards.
    std::thread([callback, activity] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      callback({ns::Value::null(), ns::Value("from another thread")});
    }).detach();
    seen("later returned");
  }
  void where(rt::Callback callback) {
    // Reports whether the call ran on the main thread. This module keeps its own method queue, so
    // it answers false.
    callback({ns::Value::null(), ns::Value::boolean(dispatch::isMainThread())});
  }
  // Lets go of its callback without ever calling it.
  void drop(rt::Callback callback) { (void)callback; }
  // Keeps its callback until the next release() and calls it then.
  void keep(rt::Callback callback) { kept_ = std::move(callback); }
  void release() {
    // The callback is moved out and kept_ is reset before the call, so kept_ is empty during the
    // call and afterwards. A release() with nothing kept calls nothing.
    auto c = std::move(kept_);
    kept_ = rt::Callback();
    if (c) c({ns::Value::null(), ns::Value("released")});
  }
  // Long enough that no stall of a loaded machine lets it end before
  // another module's call that came at the same time.
  void slow(rt::Text tag) {
    // One second keeps this module's queue busy, so a MainProbe call made after it can finish
    // first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    seen("slow done " + show(tag));
  }
};

// Pairs each method with its signature text. The first part of each signature names the JavaScript
// function. The where entry starts with spaces and a newline and is still exported as where.
const rt::ExportedMethod kProbeMethods[] = {
    RT_EXPORT_METHOD(ProbeInterface, text, "text:(text)value"),
    RT_EXPORT_METHOD(ProbeInterface, number, "number:(nonnull number)value"),
    RT_EXPORT_METHOD(ProbeInterface, dictionary, "dictionary:(dictionary)value"),
    RT_EXPORT_METHOD(ProbeInterface, array, "array:(array)value"),
    RT_EXPORT_METHOD(ProbeInterface, texts, "texts:(array<text>)value"),
    RT_EXPORT_METHOD(ProbeInterface, scalars, "scalars:(float)f int:(int32)i uint:(uint64)u"),
    RT_EXPORT_METHOD(ProbeInterface, logIn, "logIn:(text) uUid"),
    RT_EXPORT_METHOD(ProbeInterface, entries, "entries:(dictionary)value"),
    RT_EXPORT_METHOD(ProbeInterface, textEcho, "textEcho:(text)value callback:(callback)callback"),
    RT_EXPORT_METHOD(ProbeInterface, echo, "echo:(dictionary)value callback:(callback)callback"),
    RT_EXPORT_METHOD(ProbeInterface, answers, "answers:(callback)callback"),
    RT_EXPORT_METHOD(ProbeInterface, later, "later:(callback)callback"),
    RT_EXPORT_METHOD(ProbeInterface, where, "  \n where:(callback)callback"),
    RT_EXPORT_METHOD(ProbeInterface, slow, "slow:(text)tag"),
    RT_EXPORT_METHOD(ProbeInterface, drop, "drop:(callback)callback"),
    RT_EXPORT_METHOD(ProbeInterface, keep, "keep:(callback)callback"),
    RT_EXPORT_METHOD(ProbeInterface, release, "release"),
};
// Ties the class name, name function, method table and factory together. RT_REGISTER_MODULE makes
// the class known to the runtimes the tests start.
const rt::ModuleClass kProbeClass{.className = "ProbeInterface",
                                  .moduleName = &ProbeInterface::moduleName,
                                  .methods = kProbeMethods,
                                  .create = &rt::createModule<ProbeInterface>};
RT_REGISTER_MODULE(kProbeClass)

// Names the main queue as its method queue.
class MainProbeInterface : public rt::Module {
 public:
  // JavaScript sees this module as NativeModules.MainProbe, and NativeModules.MainProbeInterface
  // stays undefined.
  static const char* moduleName() { return "MainProbe"; }
  // Returning the main queue makes every method of this module run on the main thread, so where()
  // answers true.
  std::shared_ptr<dispatch::Queue> methodQueue() override { return dispatch::mainQueue(); }
  void where(rt::Callback callback) {
    callback({ns::Value::null(), ns::Value::boolean(dispatch::isMainThread())});
  }
  // Records at once. It shows that calls on the main queue are not held behind ProbeInterface's
  // slow().
  void fast(rt::Text tag) { seen("fast " + show(tag)); }
};
const rt::ExportedMethod kMainProbeMethods[] = {
    RT_EXPORT_METHOD(MainProbeInterface, where, "where:(callback)callback"),
    RT_EXPORT_METHOD(MainProbeInterface, fast, "fast:(text)tag"),
};
// Registered like ProbeInterface, with no constants.
const rt::ModuleClass kMainProbeClass{.className = "MainProbeInterface",
                                      .moduleName = &MainProbeInterface::moduleName,
                                      .methods = kMainProbeMethods,
                                      .create = &rt::createModule<MainProbeInterface>};
RT_REGISTER_MODULE(kMainProbeClass)

// Set up on the main thread, with constants.
std::atomic<bool> gConstantsOnMain{false};
// The flag is atomic because constantsToExport() writes it on whatever thread sets the module up,
// and the test reads it afterwards.
class ConstantsProbe : public rt::Module {
 public:
  static const char* moduleName() { return ""; }
  // Asks for setup on the main queue, and the test checks this through gConstantsOnMain.
  static bool requiresMainQueueSetup() { return true; }
  // Both values are text. JavaScript reads "42" and a string "false", and assigning to ANSWER
  // leaves it at 42.
  std::optional<ns::Dictionary> constantsToExport() override {
    gConstantsOnMain = dispatch::isMainThread();
    return ns::Dictionary{{"ANSWER", ns::Value("42")}, {"FLAG", ns::Value("false")}};
  }
};
// An empty method table with hasConstants set exports the module only for its constants.
const rt::ModuleClass kConstantsProbeClass{
    .className = "ConstantsProbe",
    .moduleName = &ConstantsProbe::moduleName,
    .methods = {},
    .requiresMainQueueSetup = &ConstantsProbe::requiresMainQueueSetup,
    .hasConstants = true,
    .create = &rt::createModule<ConstantsProbe>};
RT_REGISTER_MODULE(kConstantsProbeClass)

std::string app(const std::string& body) {
  // Wraps a body in an application registered as 'test', the name the tests start. params holds
  // initialProps and launchOptions.
  return "AppRegistry.registerApplication('test', function (params) {\n" + body + "\n});\n";
}

}  // namespace

// Methods behave as ordinary functions when detached, applied, called or bound. Arguments beyond
// the declared ones are ignored, so 'u-4' arrives without 'extra'.
TEST(Runtime, ModulesAreFoundByExportedNameAndMethodsBySignature) {
  takeSeen();
  JsRun js(app(R"(
    console.log(typeof NativeModules.ProbeInterface.logIn);
    console.log(typeof NativeModules.MainProbe.where);
    console.log(typeof NativeModules.MainProbeInterface);
    console.log(typeof NativeModules.ProbeInterface.where);
    NativeModules.ProbeInterface.logIn('u-1');
    // Methods are functions as any other: detached, applied, bound.
    var logIn = NativeModules.ProbeInterface.logIn;
    logIn('u-2');
    logIn.apply(null, ['u-3']);
    logIn.call(null, 'u-4', 'extra');
    logIn.bind(null, 'u-5')();
    console.log(logIn instanceof Function);
  )"));
  // The third entry is undefined because that module is exported only as MainProbe.
  EXPECT_THAT(js.logs(), ElementsAre("function", "function", "undefined", "function", "true"));
  EXPECT_THAT(takeSeen(), ElementsAre("logIn \"u-1\"", "logIn \"u-2\"", "logIn \"u-3\"",
                                      "logIn \"u-4\"", "logIn \"u-5\""));
  EXPECT_TRUE(js.errors().empty());
}

// null and undefined are absent for text, and undefined members drop out of dictionaries.
// Conversions traced here: 42.9 becomes int32 42, 4294967297 becomes int32 1 because it wraps
// modulo 2^32, and -1 becomes uint64 18446744073709551615.
TEST(Runtime, ArgumentsAreConvertedByDeclaredKind) {
  takeSeen();
  JsRun js(app(R"(
    var P = NativeModules.ProbeInterface;
    P.text('hé'); P.text(null); P.text(undefined);
    P.number(7); P.number(2.5); P.number(true); P.number(null);
    P.dictionary({a: 1, b: 'x', c: null, d: undefined, e: [1, {f: false}]}); P.dictionary(null);
    P.array([1, 'two', null]); P.array(null);
    P.texts(['a', 'b']); P.texts([]); P.texts(null);
    P.scalars(38.9072, 42.9, 5); P.scalars(null, null, null);
    P.scalars(1, 4294967297, -1);
  )"));
  // Dictionary member d was undefined and is missing, while c was null and shows as "<null>".
  EXPECT_THAT(takeSeen(),
              ElementsAre("text \"hé\"", "text absent", "text absent", "number int 7",
                          "number real 2.5", "number bool 1", "number absent",
                          "dictionary {\n    a = 1;\n    b = x;\n    c = \"<null>\";\n    e = (\n"
                          "        1,\n        {\n            f = 0;\n        }\n    );\n}",
                          "dictionary absent", "array (\n    1,\n    two,\n    \"<null>\"\n)",
                          "array absent", "texts [a][b]", "texts ", "texts absent",
                          "scalars 38.907199859619141 42 5", "scalars 0 0 0",
                          "scalars 1 1 18446744073709551615"));
  EXPECT_TRUE(js.errors().empty());
}

// Every callback runs after the evaluated code has finished, which is why "returned" is logged
// first. The answer from later's own thread comes last.
TEST(Runtime, CallbacksDeliverErrorFirstWithConvertedValues) {
  JsRun js(app(R"(
    var P = NativeModules.ProbeInterface;
    P.answers(function (error, result) {
      console.log(error instanceof Error, error.message, error.domain, error.code);
      console.log(JSON.stringify(result));
    });
    P.echo(null, function (error, result) { console.log(error === null, result === null); });
    P.later(function (error, result) { console.log('later: ' + result); });
    console.log('returned');
  )"));
  // The answers() error arrives as an Error whose message, domain and code come from the native
  // error.
  EXPECT_THAT(js.logs(), ElementsAre("returned", "true went wrong Domain 7",
                                     R"(["s",1.5,true,{"n":3,"t":"true"},null])", "true true",
                                     "later: from another thread"));
}

// A module on the main queue runs there, and one with its own queue does not.
TEST(Runtime, MethodQueues) {
  takeSeen();
  JsRun js(app(R"(
    NativeModules.MainProbe.where(function (e, onMain) { console.log('main module on main: ' + onMain); });
    NativeModules.ProbeInterface.where(function (e, onMain) { console.log('probe on main: ' + onMain); });
    NativeModules.ProbeInterface.slow('a');
    NativeModules.ProbeInterface.text('after slow');
    NativeModules.MainProbe.fast('b');
  )"));
  auto logs = js.logs();
  // The two modules answer from different queues, so their order is not fixed.
  EXPECT_THAT(logs,
              testing::UnorderedElementsAre("main module on main: true", "probe on main: false"));
  // A slow call holds back only the later calls of its own module.
  EXPECT_THAT(takeSeen(), ElementsAre("fast \"b\"", "slow done \"a\"", "text \"after slow\""));
}

// Forty interleaved calls to each module, plus one more from a callback in a later turn. Only the
// order within each module is checked.
TEST(Runtime, CallsKeepTheirOrderPerModuleWithinAndAcrossTurns) {
  takeSeen();
  JsRun js(app(R"(
    var P = NativeModules.ProbeInterface, M = NativeModules.MainProbe;
    for (var i = 0; i < 40; i++) { P.text('p' + i); M.fast('m' + i); }
    P.textEcho('x', function () { P.text('p40'); M.fast('m40'); });
  )"));
  std::vector<std::string> probe, main;
  // Entries starting with "fast" came from MainProbe and all others from ProbeInterface.
  for (auto& s : takeSeen()) (s.starts_with("fast") ? main : probe).push_back(s);
  std::vector<std::string> wantProbe, wantMain;
  for (int i = 0; i <= 40; ++i) {
    wantProbe.push_back("text \"p" + std::to_string(i) + "\"");
    wantMain.push_back("fast \"m" + std::to_string(i) + "\"");
  }
  EXPECT_EQ(probe, wantProbe);
  EXPECT_EQ(main, wantMain);
}

TEST(Runtime, MainQueueSetUpModulesExportConstants) {
  // Reset so that a value left from an earlier run cannot pass the check.
  gConstantsOnMain = false;
  JsRun js(app(R"(
    var C = NativeModules.ConstantsProbe;
    console.log(C.ANSWER, typeof C.FLAG, Object.keys(C).join(','));
    C.ANSWER = 'changed';
    console.log(C.ANSWER);
  )"));
  EXPECT_TRUE(gConstantsOnMain);
  EXPECT_THAT(js.logs(), ElementsAre("42 string ANSWER,FLAG", "42"));
}

TEST(Runtime, LaunchParametersReachTheApplication) {
  ns::Dictionary launch{{"url", ns::Value("zelvan://product/1")}};
  // The dictionary reaches params as launchOptions. initialProps is null because none were given.
  JsRun js(app("console.log(JSON.stringify(params));"), "test", launch);
  EXPECT_THAT(js.logs(),
              ElementsAre(R"({"initialProps":null,"launchOptions":{"url":"zelvan://product/1"}})"));
}

// Each kind of failure is reported as exactly one error, and JsRun still returns so the next case
// can run.
TEST(Runtime, BundleFailuresAreReportedAndTheHostGoesOn) {
  struct Case {
    std::string source, appName, error;
  } cases[] = {
      {"this is not javascript (", "test", "JavaScript bundle does not parse"},
      {"throw new Error('boom');", "test", "JavaScript bundle threw while loading"},
      {app("console.log('hi');"), "other", "no application registered under the name"},
      {app("throw new Error('bad start');"), "test", "application threw while starting"},
  };
  for (const auto& c : cases) {
    // The second argument is the application name to start. "other" names no registered
    // application.
    JsRun js(c.source, c.appName);
    ASSERT_EQ(js.errors().size(), 1u) << c.source;
    EXPECT_THAT(js.errors()[0], HasSubstr(c.error));
  }
}

TEST(Runtime, EventsReachListeners) {
  JsRun js(app(R"(
    NativeEvents.addListener('ping', function (body) { console.log('got ' + JSON.stringify(body)); });
  )"));
  // Stays -1 unless the completion runs, which reports how many listeners got the event.
  int listeners = -1;
  js.instance_->sendEvent("ping", ns::Value(ns::Dictionary{{"a", ns::Value::integer(1)}}),
                          [&](int n) { listeners = n; });
  // An event with no listener is sent without a completion and logs nothing.
  js.instance_->sendEvent("nobody", ns::Value::null());
  // Delivers both events before the checks.
  js.runUntilIdle();
  EXPECT_EQ(listeners, 1);
  EXPECT_THAT(js.logs(), ElementsAre(R"(got {"a":1})"));
}

namespace {
// Its only method takes text, so hand-made records can disagree with it.
class Mismatched : public rt::Module {
 public:
  void go(rt::Text) {}
};
}  // namespace

TEST(Runtime, RecordsThatDoNotMatchTheirMethodAreRejected) {
  // The macro refuses these at compile time; hand-made records are checked
  // when the runtime starts.
  static constexpr rt::MethodRecord wrongKind{"", "go:(number)value", false};
  // The signature declares two arguments where the method takes one.
  static constexpr rt::MethodRecord tooMany{"", "go:(text)a b:(text)b", false};
  // The signature text ends before its closing parenthesis.
  static constexpr rt::MethodRecord broken{"", "go:(text", false};
  struct Case {
    const rt::MethodRecord* record;
    const char* want;
  } cases[] = {{&wrongKind, "argument 1 is declared number, the method takes text"},
               {&tooMany, "declares 2 arguments, the method takes 1"},
               {&broken, "does not parse"}};
  for (const auto& c : cases) {
    // The lambda captures nothing, so it reads the current case's record through this static, set
    // before each validation.
    static const rt::MethodRecord* current;
    current = c.record;
    const rt::ExportedMethod m{[]() { return current; }, &rt::Invoker<&Mismatched::go>::invoke,
                               &rt::Invoker<&Mismatched::go>::parameterKinds};
    rt::ModuleClass cls{.className = "Mismatched",
                        .moduleName = nullptr,
                        .methods = std::span(&m, 1),
                        .create = &rt::createModule<Mismatched>};
    // validateModuleClass returns a message naming the mismatch, which is matched by a substring.
    EXPECT_THAT(rt::validateModuleClass(cls), HasSubstr(c.want));
  }
  // signatureMatches can run at compile time. A number against text fails, and extra spaces before
  // an argument's name still match.
  static_assert(!rt::signatureMatches("go:(number)value", rt::Invoker<&Mismatched::go>::kinds));
  static_assert(rt::signatureMatches("go:(text)   value", rt::Invoker<&Mismatched::go>::kinds));
}

// Calls still queued for a module when the runtime stops never reach it,
// and their callbacks are never called. The main queue's module shows it
// for certain: its calls wait for this thread, which stops the runtime
// before it turns the main loop again.
TEST(Runtime, ShutdownLeavesCallsStillQueuedUnrun) {
  // The empty application starts and returns at once, leaving the runtime idle before the calls
  // below.
  JsRun js(app(""));
  takeSeen();
  // Set once the calls below have been handed over. This thread blocks on it without turning the
  // main loop.
  std::promise<void> handedOver;
  // The completion starts a second evaluation. That evaluation's completion can only run after the
  // first one's calls have been passed on.
  js.instance_->evaluate(
      R"(
        var M = NativeModules.MainProbe;
        M.fast('queued 1');
        M.where(function () { console.log('never called back'); });
        M.fast('queued 2');
      )",
      "test://queued", [&](ns::Value) {
        // Behind the hand-over of the calls just made.
        js.instance_->evaluate("0", "test://after", [&](ns::Value) { handedOver.set_value(); });
      });
  // While this thread waits, the main queue does not run, so MainProbe's three calls stay queued.
  handedOver.get_future().wait();
  EXPECT_GT(dispatch::pendingWork(), 0);  // the batch, on the main queue
  // Stops the runtime while the batch is still waiting on the main queue.
  js.instance_->shutdown();
  // Turns the main loop so any work still queued would run now, and none of it reaches the module.
  js.runUntilIdle();
  EXPECT_TRUE(takeSeen().empty());
  EXPECT_TRUE(js.logs().empty());
  EXPECT_TRUE(js.errors().empty());
}

// drop's callback is released when the method returns, and keep's callback is held until
// release(). The 50 echo callbacks are called and released on the module's queue, and later's
// callback on its own thread.
TEST(Runtime, CallbacksAreHeldOnlyWhileTheNativeSideKeepsThem) {
  JsRun js(app(R"(
    NativeModules.ProbeInterface.drop(function () { console.log('never'); });
    NativeModules.ProbeInterface.keep(function (e, r) { console.log('kept: ' + r); });
    // Called and dropped on the module's queue, and on a thread of its own.
    var answered = 0;
    for (var i = 0; i < 50; i++) {
      NativeModules.ProbeInterface.echo({i: i}, function (e, r) { answered += r.i; });
    }
    NativeModules.ProbeInterface.later(function () { console.log('later, answered ' + answered); });
  )"));
  // n starts at 99 so that a count which never arrives fails the check. The count is answered
  // through the runtime, so the loop must run until idle.
  auto held = [&] {
    std::size_t n = 99;
    js.instance_->countHeldValues([&](std::size_t c) { n = c; });
    js.runUntilIdle();
    return n;
  };
  // Only keep's callback is still held at this point.
  EXPECT_EQ(held(), 1u);  // the kept one; the dropped one is released
  js.eval("NativeModules.ProbeInterface.release();");
  EXPECT_EQ(held(), 0u);
  // The answers sum to 0 + 1 + ... + 49 = 1225, all arrived before later's delayed answer. "kept:
  // released" comes after, from release().
  EXPECT_THAT(js.logs(), ElementsAre("later, answered 1225", "kept: released"));
}

namespace {
// Console events as "level text".
std::vector<std::string> consoleLines(const JsRun& js) {
  // Reads the captured "console" events and joins each event's level and text with a space.
  std::vector<std::string> out;
  for (const auto& e : js.capture.of("console")) {
    out.push_back(e["level"].get<std::string>() + " " + e["text"].get<std::string>());
  }
  return out;
}
}  // namespace

// Each case goes out as a method argument and as a dictionary key, comes back through a callback
// and an event, and is compared with the expected JavaScript text.
TEST(RuntimeBoundary, TextCrossesWholeBothWays) {
  // The JavaScript text, what the module receives, and what JavaScript gets
  // back: unpaired surrogates become U+FFFD, nothing after them is lost, a
  // NUL is a character, astral characters stay whole.
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "\xC3\xA9";
  struct Case {
    const char* js;
    std::string native;
    const char* back;
  } cases[] = {
      {"'a\\uD800b'",
       "a\xEF\xBF\xBD"
       "b",
       "'a\\uFFFDb'"},
      {"'a\\uDC00b'",
       "a\xEF\xBF\xBD"
       "b",
       "'a\\uFFFDb'"},
      {"'before\\u0000after'", std::string("before\0after", 12), "'before\\u0000after'"},
      {"'x\\uD83D\\uDC5F\\uD835\\uDC00y'", "x\xF0\x9F\x91\x9F\xF0\x9D\x90\x80y",
       "'x\\uD83D\\uDC5F\\uD835\\uDC00y'"},
      {"'Love them \\uD83D\\uDC5F'.slice(0, 11) + ' would buy again'",
       "Love them \xEF\xBF\xBD would buy again", "'Love them \\uFFFD would buy again'"},
      // Longer text takes another way out of the engine; the same rules hold.
      {"'\\u00e9'.repeat(300) + '\\uD800\\uD83D\\uDC5F'", longText + "\xEF\xBF\xBD\xF0\x9F\x91\x9F",
       "'\\u00e9'.repeat(300) + '\\uFFFD\\uD83D\\uDC5F'"},
      {"'\\u00e9'.repeat(300) + '\\u0000!'", longText + std::string("\0!", 2),
       "'\\u00e9'.repeat(300) + '\\u0000!'"},
  };
  for (const auto& c : cases) {
    // Names the failing case in the test output.
    SCOPED_TRACE(c.js);
    takeSeen();
    // s is sent as text and as both key and value. Its echo and the event body are compared with
    // back, the text JavaScript should get once unpaired surrogates are replaced.
    JsRun js(app(std::string(R"(
      var s = )") +
                 c.js + R"(, back = )" + c.back + R"(;
      var P = NativeModules.ProbeInterface;
      P.text(s);
      var d = {}; d[s] = s; P.entries(d);
      P.textEcho(s, function (e, r) { console.log('answer ' + (r === back)); });
      NativeEvents.addListener('text', function (body) {
        console.log('event ' + (body.value === back && Object.keys(body).indexOf(back) >= 0));
      });
      console.log(s);
    )"));
    // The native text is sent as a key and as the "value" member, so both directions of text
    // conversion are covered.
    js.instance_->sendEvent(
        "text", ns::Value(ns::Dictionary{{c.native, ns::Value()}, {"value", ns::Value(c.native)}}));
    js.runUntilIdle();
    // Shows the bytes the module got, for example "Love them " plus U+FFFD, because slice(0, 11)
    // keeps only the high half of the pair after those 10 characters.
    EXPECT_THAT(takeSeen(), ElementsAre("text \"" + c.native + "\"",
                                        "entries [" + c.native + "]=[" + c.native + "]"));
    EXPECT_THAT(js.logs(), ElementsAre(c.native, "answer true", "event true"));
    EXPECT_TRUE(js.errors().empty());
  }
}

// Every call whose arguments do not convert to the declared kinds throws in
// JavaScript (its getters' and traps' own exceptions as they are) and never
// reaches the module; the calls around it go on. The last rows convert: an
// array-like argument list, and numbers beyond a scalar's range.
TEST(RuntimeBoundary, ArgumentsThatCannotBeConvertedAreRefusedBeforeTheCall) {
  // Refusals are thrown as TypeErrors whose messages start with the module name.
  const std::string P = "TypeError: ProbeInterface.";
  struct Row {
    const char* call;
    testing::Matcher<const std::string&> thrown;  // "no error" when the call went through
    const char* reached = nullptr;                // what the module then received
  };
  // Rows run in order in one script. Each row's refusal is matched, and the converting rows must
  // reach the module.
  const Row rows[] = {
      // Values of another kind.
      {"P.text(5)", P + "text: argument 1 (value) must be text, got number"},
      {"P.number('5')", P + "number: argument 1 (value) must be a number, got string"},
      {"P.dictionary([1])", P + "dictionary: argument 1 (value) must be an object, got array"},
      {"P.dictionary({f: function () {}})",
       HasSubstr("must be an object of plain values (it holds a function)")},
      {"P.array({})", P + "array: argument 1 (value) must be an array, got object"},
      {"P.texts(['a', 1])",
       P + "texts: argument 1 (value) must be an array of text, got number at element 2"},
      {"P.scalars('1', 2, 3)", P + "scalars: argument 1 (f) must be a number, got string"},
      {"P.text(10n)", P + "text: argument 1 (value) must be text, got bigint"},
      {"P.echo({}, null)", P + "echo: argument 2 (callback) must be a function, got null"},
      // Too few arguments, however they are passed.
      {"P.echo({})", P + "echo: expects 2 arguments, got 1"},
      {"P.echo.apply(null, [{}])", P + "echo: expects 2 arguments, got 1"},
      {"P.text.apply(null, 5)", testing::StartsWith("TypeError: ")},
      // Beyond the limits of one argument.
      {"P.dictionary(cyclic)", HasSubstr("nested too deeply")},
      {"P.array(huge)",
       P + "array: argument 1 (value) must be an array of plain values (it holds more "
           "than 100000 elements, the most one argument may hold)"},
      {"P.texts(huge)", P + "texts: argument 1 (value) must be an array of text (it holds more "
                            "than 100000 elements, the most one argument may hold)"},
      {"P.dictionary({list: sparse})",
       HasSubstr("dictionary: argument 1 (value) must be an object of plain values (it "
                 "holds more than 100000 elements")},
      {"P.text('x'.repeat(16 * 1024 * 1024 + 1))",
       P + "text: argument 1 (value) must be text of at most 16777216 bytes"},
      {"P.dictionary({'k\\uD800': 1, 'k\\uD801': 2})",
       HasSubstr("has two keys that read the same once unpaired surrogates are replaced")},
      // What JavaScript throws while the arguments are read.
      {"P.dictionary({get boom() { throw new Error('getter'); }})", "Error: getter"},
      {"P.array(element)", "Error: element"},
      {"P.dictionary(new Proxy({a: 1}, {get: function () { throw new Error('get trap'); }}))",
       "Error: get trap"},
      {"P.dictionary(new Proxy({}, {ownKeys: function () { throw new Error('ownKeys trap'); }}))",
       "Error: ownKeys trap"},
      // Converted: floats beyond their range are infinite, as IEEE rounding
      // makes them.
      {"Reflect.apply(P.text, undefined, {length: 1, 0: 'array-like'})", "no error",
       "text \"array-like\""},
      {"P.scalars(1e300, 1e30, -1e300)", "no error", "scalars inf 0 9223372036854775808"},
      {"P.scalars(-1e300, NaN, 1e300)", "no error", "scalars -inf 0 18446744073709551615"},
      {"P.scalars(3.4028235e38, 2 ** 31, 2 ** 64)", "no error",
       "scalars 3.4028234663852886e+38 -2147483648 18446744073709551615"},
  };
  // attempt logs "no error" or the thrown error's name and message. huge and sparse have lengths
  // past the element limit, and element's only item throws when read.
  std::string body = R"(
    function attempt(f) {
      try { f(); console.log('no error'); } catch (e) { console.log(e.name + ': ' + e.message); }
    }
    var P = NativeModules.ProbeInterface;
    var cyclic = {}; cyclic.self = cyclic;
    var huge = []; huge.length = 4294967295;
    var sparse = []; sparse.length = 1e7;
    var element = [1]; Object.defineProperty(element, 0, {get: function () { throw new Error('element'); }});
  )";
  std::vector<testing::Matcher<const std::string&>> thrown;
  std::vector<std::string> reached;
  // Builds one attempt per row and collects the matchers in the same order. Only the rows that
  // convert add an expected module entry.
  for (const Row& r : rows) {
    body += "attempt(function () { " + std::string(r.call) + "; });\n";
    thrown.push_back(r.thrown);
    if (r.reached) reached.emplace_back(r.reached);
  }
  // A final line shows that the script kept running after every refusal.
  body += "console.log('still running');\n";
  thrown.push_back("still running");
  takeSeen();
  JsRun js(app(body));
  EXPECT_THAT(js.logs(), testing::ElementsAreArray(thrown));
  // Refused calls never reach the module, so only the three converting rows plus the array-like
  // call appear.
  EXPECT_EQ(takeSeen(), reached);
  EXPECT_TRUE(js.errors().empty());
}

// A getter that calls the module while its own call's arguments are being read gets its call in
// first. A call refused after its getter ran leaves only the getter's call.
TEST(RuntimeBoundary, ACallMadeWhileAnotherCallsArgumentsAreReadComesFirst) {
  // A getter runs while its call's arguments are read, before that call is
  // queued: what it calls reaches the module first, and a call refused
  // afterwards takes nothing with it.
  takeSeen();
  JsRun js(app(R"(
    var P = NativeModules.ProbeInterface;
    P.text('first');
    P.dictionary({get inner() { P.text('from a getter'); return 1; }});
    try {
      P.dictionary({get refused() { P.text('before the throw'); throw new Error('no'); }});
    } catch (e) {
      console.log(e.message);
    }
    P.text('last');
  )"));
  // The getter's text arrives before the dictionary that holds the getter, and the refused
  // dictionary never arrives.
  EXPECT_THAT(takeSeen(), ElementsAre("text \"first\"", "text \"from a getter\"",
                                      "dictionary {\n    inner = 1;\n}",
                                      "text \"before the throw\"", "text \"last\""));
  EXPECT_THAT(js.logs(), ElementsAre("no"));
}

// Each row runs in an application of its own: what its code wrote as it
// ran (whether it threw), then what its timers wrote, in any order. Every
// timer that ran or was cleared let go of its function and arguments.
TEST(RuntimeBoundary, TimersAsTheWebHasThem) {
  // One row is one application: the code to run, what it logs, and what its timers log later.
  struct Row {
    const char* code;
    std::vector<std::string> ran;    // what the code wrote, then "returned" or "threw ..."
    std::vector<std::string> later;  // what the timers wrote
    // 0 keeps the platform's own largest timer id.
    std::int32_t largestId = 0;      // the largest timer id; 0: the platform's
  };
  // In the last row the largest id is 4. After ids 1 to 4, with 1 and 3 cleared, new ids wrap to
  // 1, then skip 2 because it is in use and take 3, so the log reads "1 2 3 4 1 3".
  const Row rows[] = {
      // Arguments, and intervals until they clear themselves.
      {"setTimeout(function (a, b) { log('args ' + a + ' ' + b + ' ' + arguments.length); }, 0, "
       "'x', 2);",
       {"returned"},
       {"args x 2 2"}},
      {"var n = 0; var iv = setInterval(function (tag) {"
       "  if (++n === 3) { clearInterval(iv); log('interval ' + n + ' ' + tag); } }, 0, 'tag');",
       {"returned"},
       {"interval 3 tag"}},
      {"var n = 0; var id = setInterval(function () { if (++n === 3) { clearInterval(id);"
       "  log('interval x3'); setTimeout(function () { log('timeout'); }, 5); } }, 1);",
       {"returned"},
       {"interval x3", "timeout"}},
      // Delays: ToNumber, then ToInt32, nothing below 0.
      {"setTimeout(function () { log('ran'); }, 2 ** 31);", {"returned"}, {"ran"}},
      {"setTimeout(function () { log('ran'); }, 2 ** 32);", {"returned"}, {"ran"}},
      {"setTimeout(function () { log('ran'); }, -5);", {"returned"}, {"ran"}},
      {"setTimeout(function () { log('ran'); }, NaN);", {"returned"}, {"ran"}},
      {"setTimeout(function () { log('ran'); }, '1');", {"returned"}, {"ran"}},
      {"setTimeout(function () { log('never'); }, {valueOf: function () { throw new "
       "Error('valueOf'); }});",
       {"threw valueOf"},
       {}},
      // A BigInt or a Symbol is refused as the web refuses it; so is code
      // as text.
      {"setTimeout(function () { log('never'); }, 10n);", {"threw TypeError"}, {}},
      {"setInterval(function () { log('never'); }, 1n);", {"threw TypeError"}, {}},
      {"setTimeout(function () { log('never'); }, {valueOf: function () { return 10n; }});",
       {"threw TypeError"},
       {}},
      {"setTimeout(function () { log('never'); }, Symbol('s'));", {"threw TypeError"}, {}},
      {"setTimeout('log(1)', 0);", {"threw TypeError"}, {}},
      // Clearing: by the id as text, either kind by either function; ids
      // that name no timer clear nothing.
      {"var t = setTimeout(function () { log('never'); }, 1); clearTimeout(t);", {"returned"}, {}},
      {"clearTimeout(String(setTimeout(function () { log('never'); }, 0)));", {"returned"}, {}},
      {"clearInterval(setTimeout(function () { log('never'); }, 0));", {"returned"}, {}},
      {"setTimeout(function () { log('ran'); }, 0);"
       "clearTimeout(-1); clearInterval(NaN); clearTimeout(1e30); clearTimeout();"
       "clearTimeout({}); clearTimeout(Symbol.iterator.description);",
       {"returned"},
       {"ran"}},
      {"clearTimeout(1n);", {"threw TypeError"}, {}},
      {"clearTimeout({valueOf: function () { throw new Error('id valueOf'); }});",
       {"threw id valueOf"},
       {}},
      // After the largest id, ids start again at 1, past the ids in use.
      {"function never() { log('never'); }"
       "var ids = [setTimeout(never, 1e9), setTimeout(never, 1e9), setTimeout(never, 1e9),"
       "  setTimeout(never, 1e9)];"
       "clearTimeout(ids[0]); clearTimeout(ids[2]);"
       "ids.push(setTimeout(never, 1e9));"
       "ids.push(setTimeout(function () { log('ran ' + ids[5]); }, 0));"
       "log(ids.join(' '));"
       "clearTimeout(ids[1]); clearTimeout(ids[3]); clearTimeout(ids[4]);",
       {"1 2 3 4 1 3", "returned"},
       {"ran 3"},
       4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    // Set before the application starts so its timers use this limit.
    rt::setLargestTimerIdForTests(r.largestId);
    JsRun js(app(std::string(R"(
      function log(text) { console.log(text); }
      try {
        (function () { )") +
                 r.code + R"( })();
        log('returned');
      } catch (e) {
        log('threw ' + (e instanceof TypeError ? 'TypeError' : e.message));
      }
      log('--');
    )"));
    // Put back at once so later rows and tests get the platform's limit.
    rt::setLargestTimerIdForTests(0);
    auto logs = js.logs();
    // "--" separates what the code wrote while it ran from what the timers wrote afterwards.
    auto mark = std::find(logs.begin(), logs.end(), "--");
    ASSERT_NE(mark, logs.end()) << testing::PrintToString(logs);
    std::vector<std::string> ran(logs.begin(), mark), later(mark + 1, logs.end());
    EXPECT_EQ(ran, r.ran);
    // Timers with equal delays may fire in any order, so only their set is compared.
    EXPECT_THAT(later, testing::UnorderedElementsAreArray(r.later));
    // Starts at 99 so a missing count fails. The count must be 0 because every timer either ran or
    // was cleared.
    std::size_t held = 99;
    js.instance_->countHeldValues([&](std::size_t n) { held = n; });
    js.runUntilIdle();
    EXPECT_EQ(held, 0u);
    EXPECT_TRUE(js.errors().empty()) << testing::PrintToString(js.errors());
  }
}

// Every value kind, including cyclic objects, null-prototype objects and throwing proxies, is
// shown, and no console call throws.
TEST(RuntimeBoundary, ConsoleShowsEveryValueAndNeverThrows) {
  JsRun js(app(R"(
    console.log(NaN, Infinity, -Infinity, -0, 10n, Symbol('s'), undefined, null);
    var bare = Object.create(null); bare.a = 1; console.log(bare);
    var cyclic = {name: 'c'}; cyclic.self = cyclic; console.log(cyclic);
    var bareCyclic = Object.create(null); bareCyclic.me = [bareCyclic]; console.log('x', bareCyclic);
    console.log({big: 1n}, [1, 'two']);
    console.log(new Proxy({}, {ownKeys: function () { throw new Error('trap'); }}));
    console.assert(true, 'not shown');
    console.assert(false, 'bad', 1);
    console.group('G'); console.info('inside'); console.groupEnd(); console.log('out');
    console.table([1, 2]); console.dir({a: 1});
    console.count(); console.count();
    console.time('t'); console.timeEnd('t'); console.timeEnd('none');
    console.trace('here');
  )"));
  // console.assert(true) writes nothing, which leaves 17 lines.
  auto lines = consoleLines(js);
  ASSERT_EQ(lines.size(), 17u) << testing::PrintToString(lines);
  EXPECT_THAT(
      std::vector<std::string>(lines.begin(), lines.begin() + 15),
      ElementsAre("log NaN Infinity -Infinity -0 10n Symbol(s) undefined null", R"(log {"a":1})",
                  R"(log {"name":"c","self":[Circular]})", R"(log x {"me":[[Circular]]})",
                  R"(log {"big":1n} [1,"two"])", "log [unreadable: Error: trap]",
                  "error Assertion failed: bad 1", "log G", "info   inside", "log out", "log [1,2]",
                  R"(log {"a":1})", "log default: 1", "log default: 2",
                  testing::MatchesRegex("log t: [0-9]+ ms")));
  // timeEnd on a label that was never started gives a warning.
  EXPECT_EQ(lines[15], "warn Timer 'none' does not exist");
  // Only the first line of the trace is fixed; the lines after it vary.
  EXPECT_THAT(lines[16], testing::StartsWith("debug Trace: here\n"));
  EXPECT_TRUE(js.errors().empty());
}

// queueMicrotask with text throws a TypeError at once, so it is logged before "sync". The working
// microtask logs after the script returns.
TEST(RuntimeBoundary, UncaughtErrorsAreTraced) {
  JsRun js(app(R"(
    Promise.reject(new Error('nobody'));
    Promise.resolve().then(function () { throw new Error('in then'); });
    (async function () { throw new Error('in async'); })();
    Promise.reject(new Error('handled')).catch(function () {});
    queueMicrotask(function () { console.log('microtask'); });
    queueMicrotask(function () { throw new Error('in microtask'); });
    try { queueMicrotask('code'); } catch (e) { console.log(e.name); }
    setTimeout(function () { throw Symbol('why'); }, 0);
    setTimeout(function () { throw {toString: function () { throw new Error('inner'); }}; }, 0);
    console.log('sync');
  )"));
  EXPECT_THAT(js.logs(), ElementsAre("TypeError", "sync", "microtask"));
  std::vector<std::string> errors;
  // Each captured error is shown as its message and its exception text.
  for (const auto& e : js.capture.of("error")) {
    errors.push_back(e["message"].get<std::string>() + ": " + e["exception"].get<std::string>());
  }
  // The handled rejection is not reported. A thrown object whose toString throws is reported by
  // saying so and quoting the inner error.
  EXPECT_THAT(errors, testing::UnorderedElementsAre(
                          HasSubstr("unhandled promise rejection: Error: nobody"),
                          HasSubstr("unhandled promise rejection: Error: in then"),
                          HasSubstr("unhandled promise rejection: Error: in async"),
                          HasSubstr("exception in microtask: Error: in microtask"),
                          HasSubstr("exception in timer: Symbol(why)"),
                          AllOf(HasSubstr("exception in timer: an object that cannot be turned "
                                          "into text"),
                                HasSubstr("inner"))));
}

// The bundle's bytes are checked as a whole before it runs: encoding, embedded NULs, pages that
// are not JavaScript, and a replaced AppRegistry.
TEST(RuntimeBoundary, BundlesAreReadWhole) {
  struct Case {
    std::string source;
    std::vector<std::string> logs;
    std::string error;  // empty: none
  } cases[] = {
      {"// caf\xE9 au lait\n" + app("console.log('ran', 'caf\xE9');"),
       {"ran caf\xEF\xBF\xBD"},
       "JavaScript bundle is not valid UTF-8"},
      {std::string("// a NUL \0 in a comment\n", 24) +
           app(std::string("console.log('a\0b'.length, 'after');", 35)),
       {"3 after"},
       ""},
      {"<!DOCTYPE html>\n<html><body>Not found</body></html>\n",
       {},
       "JavaScript bundle is not JavaScript: it looks like an HTML or XML page"},
      {app("") + "AppRegistry = {getApplication: function () { return 42; }};",
       {},
       "the application registered under the name is not a function"},
      {app("") + "AppRegistry = {};", {}, "AppRegistry has no getApplication function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // The default application name is used, so the last two cases fail only because AppRegistry
    // was replaced.
    JsRun js(c.source);
    EXPECT_EQ(js.logs(), c.logs);
    auto errors = js.errors();
    // An empty expected error means the bundle must run with no error at all.
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
    } else {
      ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
      EXPECT_THAT(errors[0], HasSubstr(c.error));
    }
  }
}

TEST(RuntimeBoundary, ADevelopmentServerPageIsNotTakenForABundle) {
  // Answers every request with a small HTML page, whatever the path.
  testing_http::LoopbackServer server([](const std::string&) {
    return testing_http::LoopbackServer::ok("<!doctype html><title>Sign in</title>");
  });
  // Collects the runtime's trace events while the instance runs.
  trace::Capture capture;
  // Starts the runtime from the server's URL under the application name "test", with no further
  // options.
  auto instance = rt::Instance::start(
      rt::Instance::Options{server.url("/index.bundle"), "test", std::nullopt, std::nullopt});
  // Turns the main loop until the loading attempt has run its course.
  dispatch::runMainLoop(true);
  // Stopped before the captured errors are read.
  instance->shutdown();
  auto errors = capture.of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["message"],
            "JavaScript bundle is not JavaScript: it looks like an HTML or XML page");
  // The error names the URL the bundle was fetched from.
  EXPECT_EQ(errors[0]["url"], server.url("/index.bundle"));
}
