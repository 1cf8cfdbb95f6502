// What crosses between JavaScript and native code, and what a bundle can and
// cannot reach, driven from JavaScript in JavaScriptCore: native values
// arrive as own properties whatever the bundle did to the prototypes;
// JavaScript values are read as JSON reads them or refused, never emptied;
// the runtime's hooks are out of reach; console formats as the web's does;
// uncaught errors say where they happened.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/module.h"
#include "platform/trace/trace.h"
#include "tests/js_harness.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing_js::JsRun;

namespace {

// What the module received, as JSON text, in call order.
std::mutex gMu;
// Every access goes through got and takeGot while holding gMu.
std::vector<std::string> gGot;

// Records the value as the dumped text of its trace JSON, so a null value shows as {"null":true},
// as the expected strings below spell out.
void got(const ns::Value& v) {
  std::lock_guard l(gMu);
  gGot.push_back(trace::toJson(v).dump());
}
// Returns what was recorded and leaves the list empty. Tests call it before starting, to discard
// whatever earlier runs left behind.
std::vector<std::string> takeGot() {
  std::lock_guard l(gMu);
  return std::exchange(gGot, {});
}

// A native module whose methods only record what JavaScript passed or answer through the callback.
// Its module name is empty, yet scripts reach it as NativeModules.BoundaryProbe and errors name it
// BoundaryProbe, the className registered below.
class BoundaryProbe : public rt::Module {
 public:
  static const char* moduleName() { return ""; }
  // An absent argument is recorded as an empty ns::Value, not as an empty dictionary.
  void dictionary(rt::DictArg v) { got(v ? ns::Value(*v) : ns::Value()); }
  void array(rt::ArrayArg v) { got(v ? ns::Value(*v) : ns::Value()); }
  void texts(rt::TextArrayArg v) {
    ns::Array a;
    // value_or lets the loop run over nothing when the argument is absent. The result is then
    // recorded as an empty value, not an empty array.
    for (const auto& t : v.value_or(std::vector<std::string>{})) a.emplace_back(t);
    got(v ? ns::Value(a) : ns::Value());
  }
  void number(rt::NumberArg v) { got(v ? ns::Value(*v) : ns::Value()); }
  // Answers with a dictionary of every key the prototypes could meddle with.
  void answer(rt::Callback callback) {
    // The error comes first and the result second. The error's domain and code reach JavaScript as
    // error.domain and error.code, and its message becomes the Error's message.
    callback({ns::Value(ns::Error{"Domain", 3, "went wrong"}), ns::Value(hostileDictionary())});
  }
  // Answers with a text error and a null result.
  void fail(rt::Callback callback) { callback({ns::Value("failed"), ns::Value::null()}); }

  // Every key here is one that plain assignment in JavaScript treats specially. Setting __proto__
  // would replace the prototype and expose isAdmin through inheritance, while toString,
  // constructor, valueOf and 0 meet inherited members. The own-property check expects each one to
  // arrive as an own data property instead.
  static ns::Dictionary hostileDictionary() {
    ns::Dictionary inner{{"isAdmin", ns::Value::boolean(true)}};
    return ns::Dictionary{{"__proto__", ns::Value(inner)},
                          {"url", ns::Value("zelvan://cart")},
                          {"toString", ns::Value("t")},
                          {"constructor", ns::Value("c")},
                          {"valueOf", ns::Value::integer(1)},
                          {"0", ns::Value("zero")},
                          {"list", ns::Value(ns::Array{ns::Value("a"), ns::Value("b")})}};
  }
};

// The text in each signature gives the argument type the bridge checks. Each method takes one
// argument, which becomes its length in JavaScript.
const rt::ExportedMethod kBoundaryMethods[] = {
    RT_EXPORT_METHOD(BoundaryProbe, dictionary, "dictionary:(dictionary)value"),
    RT_EXPORT_METHOD(BoundaryProbe, array, "array:(array)value"),
    RT_EXPORT_METHOD(BoundaryProbe, texts, "texts:(array<text>)value"),
    RT_EXPORT_METHOD(BoundaryProbe, number, "number:(number)value"),
    RT_EXPORT_METHOD(BoundaryProbe, answer, "answer:(callback)callback"),
    RT_EXPORT_METHOD(BoundaryProbe, fail, "fail:(callback)callback"),
};
const rt::ModuleClass kBoundaryProbeClass{.className = "BoundaryProbe",
                                          .moduleName = &BoundaryProbe::moduleName,
                                          .methods = kBoundaryMethods,
                                          .create = &rt::createModule<BoundaryProbe>};
RT_REGISTER_MODULE(kBoundaryProbeClass)

std::string app(const std::string& body) {
  return "AppRegistry.registerApplication('test', function (params) {\n" + body + "\n});\n";
}

// Console events as "level text".
std::vector<std::string> consoleLines(const JsRun& js) {
  std::vector<std::string> out;
  for (const auto& e : js.capture.of("console")) {
    // Each entry is the level, a space and the text, so "log a=5" means level log with text a=5.
    out.push_back(e["level"].get<std::string>() + " " + e["text"].get<std::string>());
  }
  return out;
}

// A check, in JavaScript, that every key of a native dictionary is an own,
// enumerable, writable data property holding what was sent, and that the
// object's prototype is Object.prototype all the same.
constexpr const char* kOwnCheck = R"JS(
  function own(o) {
    var want = {__proto__: 'object', url: 'zelvan://cart', toString: 't', constructor: 'c', valueOf: 1, 0: 'zero', list: 'object'};
    var names = Object.getOwnPropertyNames(o).sort().join(',');
    var bad = [];
    Object.getOwnPropertyNames(want).forEach(function (k) {
      var d = Object.getOwnPropertyDescriptor(o, k);
      if (!d || !('value' in d) || !d.writable || !d.enumerable || !d.configurable) { bad.push(k + ' not own data'); return; }
      if (want[k] === 'object' ? typeof d.value !== 'object' : d.value !== want[k]) bad.push(k + ' = ' + String(d.value));
    });
    if (Object.getPrototypeOf(o) !== Object.prototype) bad.push('prototype');
    if (o.isAdmin !== undefined) bad.push('isAdmin');
    if (Object.getOwnPropertyDescriptor(o.list, 0).value !== 'a') bad.push('list');
    return names + (bad.length ? ' BAD ' + bad.join('; ') : '');
  }
)JS";

}  // namespace

// Each run meddles with the prototypes first, then checks three ways a native dictionary arrives:
// as launch options, as an event body and as a callback result. Setters on the prototypes would
// fire on plain assignment, and frozen prototypes would make plain assignment fail silently. An
// empty hits line together with the full own keys shows the values were defined as own properties.
TEST(JsBoundary, NativeDictionariesArriveAsOwnPropertiesWhateverThePrototypesHold) {
  // What the bundle does to the prototypes before native values arrive.
  const char* meddling[] = {
      "",
      // Setters that would record what passes through them.
      ("Object.defineProperty(Object.prototype, 'url', {configurable: true,"
       "  set: function (v) { hits += 'url ' + v; }, get: function () { return 'setter'; }});"
       "Object.defineProperty(Array.prototype, '0', {configurable: true,"
       "  set: function (v) { hits += 'element ' + v; }, get: function () { return 'inherited'; "
       "}});"
       "Object.defineProperty(Error.prototype, 'domain', {configurable: true,"
       "  set: function (v) { hits += 'domain ' + v; }});"),
      ("Object.freeze(Object.prototype); Object.freeze(Array.prototype); "
       "Object.freeze(Error.prototype);"),
  };
  // These are the sorted own names of hostileDictionary; 0 comes first because it sorts before the
  // underscore and the lowercase letters.
  const std::string expected = "0,__proto__,constructor,list,toString,url,valueOf";
  for (const char* setup : meddling) {
    SCOPED_TRACE(setup);
    ns::Dictionary launch = BoundaryProbe::hostileDictionary();
    // launch is passed as the launch options that the application reads from params.
    JsRun js(std::string(kOwnCheck) + "var hits = '';\n" + setup + "\n" + app(R"(
      console.log('launch ' + own(params.launchOptions));
      var p = Object.getOwnPropertyDescriptor(params, 'launchOptions');
      console.log('params ' + (p && p.enumerable && p.writable));
      NativeEvents.addListener('push', function (body) { console.log('event ' + own(body)); });
      NativeModules.BoundaryProbe.answer(function (error, result) {
        console.log('answer ' + own(result));
        console.log('error ' + Object.getOwnPropertyNames(error).sort().join(',') + ' ' + error.domain + ' ' + error.code);
        console.log('hits ' + hits);
      });
    )"),
             "test", launch);
    js.instance_->sendEvent("push", ns::Value(BoundaryProbe::hostileDictionary()));
    js.runUntilIdle();
    // Only the set of lines is compared, not their order. The error line is matched by its leading
    // own names, code and domain.
    EXPECT_THAT(js.logs(), testing::UnorderedElementsAre("launch " + expected, "params true",
                                                         "event " + expected, "answer " + expected,
                                                         HasSubstr("error code,domain,"), "hits "))
        << testing::PrintToString(js.errors());
    // The error line ends with the domain and code the probe sent.
    EXPECT_THAT(js.logs(), testing::Contains(HasSubstr(" Domain 3")));
  }
}

// No global whose name starts with two underscores may be visible, and none of the listed hooks
// may be defined. Reading caller on the strict listener throws a TypeError instead of handing back
// whatever called it.
TEST(JsBoundary, TheRuntimesHooksAreOutOfTheBundlesReach) {
  JsRun js(app(R"(
    var names = Object.getOwnPropertyNames(globalThis).filter(function (n) { return /^__/.test(n); });
    console.log('hooks: ' + names.join(','));
    ['__zmConsole', '__zmReportError', '__zmEmit', '__zmNativeCall', '__zmApplication',
     '__zmDefineModule', '__zmUnhandledRejection'].forEach(function (n) {
      if (typeof globalThis[n] !== 'undefined') console.log('reachable: ' + n);
    });
    // Nothing a listener can reach leads back to the emitter.
    NativeEvents.addListener('probe', function probe() {
      'use strict';
      console.log('caller ' + (function () { try { return typeof probe.caller; } catch (e) { return e.name; } })());
    });
  )"));
  js.instance_->sendEvent("probe", ns::Value(ns::Dictionary{}));
  js.runUntilIdle();
  EXPECT_THAT(js.logs(), ElementsAre("hooks: ", "caller TypeError"));
}

// The bundle's trailing code replaces built-ins the runtime might call into. The expected lines
// are those the untouched built-ins give. The object prints as {"a":[1,2]} even though
// JSON.stringify now returns stringified, the group indents by two spaces, the removed listener
// stays silent, and the remaining one logs event v once.
TEST(JsBoundary, ABundleThatReplacesBuiltInsDoesNotBreakTheRuntime) {
  // Registered first; then the bundle replaces what the runtime used to look
  // up while it ran.
  JsRun js(app(R"(
    console.log('started', {a: [1, 2]}, [new Error('e')]);
    console.group('G'); console.log('in\ngroup'); console.groupEnd();
    queueMicrotask(function () { console.log('microtask'); });
    NativeEvents.addListener('x', function (b) { console.log('event ' + b.k); }).remove();
    NativeEvents.addListener('x', function (b) { console.log('event ' + b.k); });
  )") + R"(
    String = function () { return 'other'; };
    Array.prototype.join = function () { return 'joined'; };
    Array.prototype.push = function () { throw new Error('push'); };
    Array.prototype.slice = function () { throw new Error('slice'); };
    Array.prototype.indexOf = function () { return -1; };
    String.prototype.split = function () { throw new Error('split'); };
    Object.keys = function () { throw new Error('keys'); };
    JSON.stringify = function () { return 'stringified'; };
    Map.prototype.get = function () { throw new Error('get'); };
    Promise.prototype.constructor = function () { throw new Error('constructor'); };
    Promise.prototype.then = function () { throw new Error('then'); };
    Object.defineProperty(Array.prototype, '0', {set: function () { throw new Error('set 0'); }});
    Function.prototype.call = function () { throw new Error('call'); };
    Function.prototype.apply = function () { throw new Error('apply'); };
  )");
  js.instance_->sendEvent("x", ns::Value(ns::Dictionary{{"k", ns::Value("v")}}));
  js.runUntilIdle();
  EXPECT_THAT(js.logs(), ElementsAre(R"(started {"a":[1,2]} [Error: e])", "G", "  in\n  group",
                                     "microtask", "event v"));
  // An empty error list means none of the throwing replacements was reached.
  EXPECT_TRUE(js.errors().empty()) << testing::PrintToString(js.errors());
}

// Each case runs in a fresh instance. When the script logged nothing, the module must have
// received exactly want. When it logged, the call threw a TypeError containing want and the module
// received nothing. For example, a toJSON returning undefined drops the key gone and keeps kept:
// 1.
TEST(JsBoundary, ValuesAreReadAsJsonReadsThemOrRefused) {
  struct Case {
    const char* call;  // a call of NativeModules.BoundaryProbe
    const char* want;  // what the module got, or the TypeError
  } cases[] = {
      // Values with a toJSON cross as what it returns; undefined leaves the
      // key out of a dictionary and is null in an array.
      {"dictionary({at: new Date(0)})", R"({"at":"1970-01-01T00:00:00.000Z"})"},
      {"dictionary({bad: new Date(NaN)})", R"({"bad":{"null":true}})"},
      {"dictionary({a: {toJSON: function (key) { return key + '!'; }}})", R"({"a":"a!"})"},
      {"array([{toJSON: function (key) { return key; }}])", R"(["0"])"},
      {"dictionary({gone: {toJSON: function () {}}, kept: 1})", R"({"kept":1})"},
      {"array([{toJSON: function () {}}])", R"([{"null":true}])"},
      {"dictionary({toJSON: function () { return {replaced: true}; }})", R"({"replaced":true})"},
      {"dictionary(new Date(0))",
       "BoundaryProbe.dictionary: argument 1 (value) must be an object, got string from its "
       "toJSON"},
      // Boxed primitives are their primitives; class instances and objects
      // without a prototype are read by their own keys.
      {"dictionary({n: new Number(5), s: new String('s'), b: new Boolean(false)})",
       R"({"b":false,"n":5,"s":"s"})"},
      {"dictionary(new (class { constructor() { this.x = 1; } })())", R"({"x":1})"},
      {"dictionary(Object.assign(Object.create(null), {y: 2}))", R"({"y":2})"},
      // Kinds with no plain form are refused, at the top and inside.
      {"dictionary({m: new Map([[1, 2]])})",
       "BoundaryProbe.dictionary: argument 1 (value) must be an object of plain values (it "
       "holds a Map, which has no plain form)"},
      {"dictionary({s: new Set([1])})", "holds a Set, which"},
      {"dictionary({r: /x/g})", "holds a RegExp, which"},
      {"array([new Error('e')])", "holds an Error, which"},
      {"array([1, [new Uint8Array(2)]])", "holds a Uint8Array, which"},
      {"dictionary({b: new ArrayBuffer(8)})", "holds an ArrayBuffer, which"},
      {"dictionary({w: new WeakMap()})", "holds a WeakMap, which"},
      {"dictionary(new Map())",
       "BoundaryProbe.dictionary: argument 1 (value) must be an object, got Map"},
      {"array(new Set())", "BoundaryProbe.array: argument 1 (value) must be an array, got Set"},
      // A Proxy of an array is an array.
      {"array(new Proxy([1, 'two'], {}))", R"([1,"two"])"},
      {"texts(new Proxy(['a', 'b'], {}))", R"(["a","b"])"},
      {"dictionary({list: new Proxy([3], {})})", R"({"list":[3]})"},
      {"dictionary(new Proxy([3], {}))",
       "BoundaryProbe.dictionary: argument 1 (value) must be an object, got array"},
      // -0 keeps its sign.
      {"number(-0)", "-0.0"},
      {"dictionary({z: -0, i: 0})", R"({"i":0,"z":-0.0})"},
      {"array([-0])", "[-0.0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // Drops anything recorded before this case's instance runs.
    takeGot();
    JsRun js(app(std::string("try { NativeModules.BoundaryProbe.") + c.call +
                 "; } catch (e) { console.log(e.name + ': ' + e.message); }"));
    // Values that read as null, such as an invalid Date through its toJSON, are recorded as
    // {"null":true}.
    auto received = takeGot();
    // No log means the call returned normally, since the catch block is the only thing that logs.
    if (js.logs().empty()) {
      EXPECT_THAT(received, ElementsAre(c.want));
    } else {
      EXPECT_TRUE(received.empty());
      EXPECT_THAT(js.logs(), ElementsAre(testing::AllOf(testing::StartsWith("TypeError: "),
                                                        HasSubstr(c.want))));
    }
    EXPECT_TRUE(js.errors().empty());
  }
}

TEST(JsBoundary, HolesAreNullWhateverThePrototypesHold) {
  takeGot();
  JsRun js(app(R"(
    var P = NativeModules.BoundaryProbe;
    var holes = [1, , 3, , undefined]; holes.length = 6;
    P.array(holes);
    Array.prototype[1] = 'inherited';
    Object.prototype[3] = 'from Object.prototype';
    P.array(holes);
    P.dictionary(Object.assign(Object.create(null), {list: holes}));
    P.array(new Proxy(holes, {}));
    delete Array.prototype[1]; delete Object.prototype[3];
  )"));
  const std::string nulls = R"([1,{"null":true},3,{"null":true},{"null":true},{"null":true}])";
  // There are four recordings, one per call, and the third is wrapped in the list key.
  EXPECT_THAT(takeGot(), ElementsAre(nulls, nulls, R"({"list":)" + nulls + "}", nulls));
}

TEST(JsBoundary, NestingIsLimitedToExactly64Levels) {
  takeGot();
  // deep(n) wraps 0 in n containers, so deep(64) is exactly 64 levels deep. It is accepted, while
  // 65 is refused, for objects and arrays alike. Only the two accepted calls reach the module.
  JsRun js(app(R"(
    function deep(n, asObject) {
      var v = 0;
      for (var i = 0; i < n; i++) v = asObject ? {k: v} : [v];
      return v;
    }
    var P = NativeModules.BoundaryProbe;
    [[64, true], [65, true], [64, false], [65, false]].forEach(function (c) {
      try {
        if (c[1]) P.dictionary(deep(c[0], true)); else P.array(deep(c[0], false));
        console.log(c[0] + ' accepted');
      } catch (e) {
        console.log(c[0] + ' ' + e.message);
      }
    });
  )"));
  EXPECT_THAT(js.logs(), ElementsAre("64 accepted",
                                     HasSubstr("65 BoundaryProbe.dictionary: argument 1 "
                                               "(value) must be an object of plain values (it "
                                               "is nested too deeply: more than 64 levels"),
                                     "64 accepted", HasSubstr("65 BoundaryProbe.array")));
  EXPECT_EQ(takeGot().size(), 2u);
}

TEST(JsBoundary, NativeMethodsCarryTheirNameAndArgumentCount) {
  // Like ordinary JavaScript functions, each native method has a name that is neither writable nor
  // enumerable but is configurable. Each is also an instance of Function and has length 1, for its
  // single argument. getAppVersion shows the same holds for a module other than the probe.
  JsRun js(app(R"(
    var P = NativeModules.BoundaryProbe;
    [P.dictionary, P.answer, NativeModules.GetAppVersionInterface.getAppVersion].forEach(function (f) {
      var d = Object.getOwnPropertyDescriptor(f, 'name');
      console.log(f.name + '/' + f.length + ' ' + d.writable + d.enumerable + d.configurable + ' ' + (f instanceof Function));
    });
  )"));
  EXPECT_THAT(js.logs(),
              ElementsAre("dictionary/1 falsefalsetrue true", "answer/1 falsefalsetrue true",
                          "getAppVersion/1 falsefalsetrue true"));
}

// Each call runs in its own instance and must produce exactly one console line. %i and %d take the
// integer part, so 42px gives 42, -0.5 gives -0 and a Symbol gives NaN, while %f of 3.5e1x gives
// 35. Extra arguments follow with spaces, and a specifier without an argument stays as written. A
// lone format string prints unchanged, %% included, and a first argument that is not text formats
// nothing.
TEST(JsBoundary, ConsoleFormatsAsTheWebsConsoleDoes) {
  struct Case {
    const char* call;
    const char* line;  // "level text"
  } cases[] = {
      {R"(console.log("%s=%d", "a", 5.7))", "log a=5"},
      {R"(console.info("%i|%d|%d|%f", "42px", -0.5, Symbol("s"), "3.5e1x"))", "info 42|-0|NaN|35"},
      {R"(console.log("%o and %O", {a: [1]}, "x"))", R"(log {"a":[1]} and "x")"},
      {R"(console.log("%cstyled%c", "color: red", "font-weight: bold"))", "log styled"},
      {R"(console.log("100%% %s", "sure", "and more", 1))", "log 100% sure and more 1"},
      {R"(console.log("%s and %s", "one"))", "log one and %s"},
      {R"(console.log("%d%%"))", "log %d%%"},
      {R"(console.log("%x %s", {}))", "log %x [object Object]"},
      {R"(console.log(5, "%s", "x"))", "log 5 %s x"},
      {R"(console.warn("%s", {toString: function () { throw 1; }}))",
       "warn [object that cannot be shown as text]"},
      {R"(console.assert(false, "%s failed", "check"))", "error Assertion failed: check failed"},
      {R"(console.dirxml("%s!", "dirxml"))", "log dirxml!"},
      // One member that cannot be read, the others still shown.
      {R"(console.log({a: 1, get b() { throw new Error('g'); }, c: 3}))",
       R"(log {"a":1,"b":[unreadable: Error: g],"c":3})"},
      {R"(console.log([1, {get x() { throw new Error('h'); }}]))",
       R"(log [1,{"x":[unreadable: Error: h]}])"},
      // Errors as Name: message at any depth.
      {R"(console.log([new Error('x'), new TypeError('y')]))", "log [Error: x,TypeError: y]"},
      {R"(console.log({e: new RangeError('r')}, new Error('top')))",
       R"(log {"e":RangeError: r} Error: top)"},
      {R"(console.countReset('nope'))", "warn Count for 'nope' does not exist"},
      // What JSON would drop or write as null.
      {R"(console.log(function f() { return 1; }, [function g() {}, undefined], {s: Symbol('s')}))",
       R"(log function f() { return 1; } [[Function: g],undefined] {"s":Symbol(s)})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    JsRun js(app(c.call));
    EXPECT_THAT(consoleLines(js), ElementsAre(c.line));
    EXPECT_TRUE(js.errors().empty());
  }
}

TEST(JsBoundary, ConsoleGroupsIndentEveryLineAndClearEndsThem) {
  // Seven lines are expected in all, because console.group() without a label and console.clear add
  // none. Two groups indent every line by four spaces, trace lines included. clear ends the
  // groups, and countReset restarts the count, so c: 1 appears twice. The callback's line comes
  // last, after the synchronous code, showing the native error as Error: went wrong.
  JsRun js(app(R"(
    NativeModules.BoundaryProbe.answer(function (error) {
      console.log([error]);
    });
    console.group('outer');
    console.group();
    console.log('a\nb');
    console.trace('t');
    console.clear();
    console.log('after clear');
    console.count('c'); console.countReset('c'); console.count('c');
  )"));
  auto lines = consoleLines(js);
  ASSERT_EQ(lines.size(), 7u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "log outer");
  EXPECT_EQ(lines[1], "log     a\n    b");
  EXPECT_THAT(lines[2], testing::StartsWith("debug     Trace: t\n    "));
  // No line break in the trace may be followed by anything but a space, so every stack line
  // carries the indent.
  EXPECT_THAT(lines[2], testing::Not(testing::ContainsRegex("\n[^ ]")));
  EXPECT_EQ(lines[3], "log after clear");
  EXPECT_EQ(lines[4], "log c: 1");
  EXPECT_EQ(lines[5], "log c: 1");
  EXPECT_EQ(lines[6], "log [Error: went wrong]");
}

// Four errors are expected, keyed by message and exception: the listener's TypeError, the
// callback's Error, the timer's TypeError from null.x and the thrown string. Only the string lacks
// a place. The others name the bundle file, a line, a column and a stack, and listener and
// callback errors also name the event or the module and method.
TEST(JsBoundary, UncaughtErrorsSayWhereTheyHappened) {
  JsRun js(app(R"(
    NativeEvents.addListener('boom', function () { throw new TypeError('in listener'); });
    NativeModules.BoundaryProbe.fail(function () { throw new Error('in callback'); });
    setTimeout(function () {
      null.x;
    }, 0);
    setTimeout(function () { throw 'text'; }, 0);
  )"));
  js.instance_->sendEvent("boom", ns::Value(ns::Dictionary{}));
  js.runUntilIdle();
  std::map<std::string, trace::json> byMessage;
  for (const auto& e : js.capture.of("error")) {
    byMessage[e["message"].get<std::string>() + "/" + e["exception"].get<std::string>()] = e;
  }
  ASSERT_EQ(byMessage.size(), 4u) << testing::PrintToString(js.errors());
  for (const auto& [key, e] : byMessage) {
    SCOPED_TRACE(key);
    if (key.find("text") != std::string::npos) {
      EXPECT_FALSE(e.contains("line"));  // a thrown string has no place
      continue;
    }
    EXPECT_THAT(e["file"].get<std::string>(), HasSubstr("main.jsbundle"));
    EXPECT_GT(e["line"].get<int>(), 1);
    EXPECT_GT(e["column"].get<int>(), 0);
    EXPECT_TRUE(e["stack"].is_string());
    if (key.starts_with("exception in listener")) {
      EXPECT_EQ(e["event"], "boom");
    }
    if (key.starts_with("exception in callback")) {
      EXPECT_EQ(e["module"], "BoundaryProbe");
      EXPECT_EQ(e["method"], "fail");
    }
    if (key.starts_with("exception in timer/TypeError")) {
      EXPECT_EQ(e["line"], 6);
    }
  }
}

// The bundle registers storefront and checkout, but the instance is started under zelvan_mobile.
// The single error lists the registered names in registration order.
TEST(JsBoundary, AMissingApplicationNamesWhatWasRegistered) {
  JsRun js(
      "AppRegistry.registerApplication('storefront', function () {});"
      "AppRegistry.registerApplication('checkout', function () {});",
      "zelvan_mobile");
  auto errors = js.capture.of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["message"], "no application registered under the name");
  EXPECT_EQ(errors[0]["name"], "zelvan_mobile");
  EXPECT_EQ(errors[0]["registered"], trace::json::parse(R"(["storefront","checkout"])"));
}
