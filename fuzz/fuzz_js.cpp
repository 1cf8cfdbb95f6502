// JavaScript values crossing to native code. The fuzzer's bytes become a
// short program of hostile statements, run in one runtime instance as the
// app's bundle runs: calls of every native module method with odd arguments
// (huge and sparse arrays, throwing getters, proxies, symbols, BigInt, deep
// nesting, lone surrogates, cycles), callbacks that throw when answered,
// uncaught exceptions of odd kinds, console output, timer ids and event
// listeners of the wrong types; the program's own value is converted too.
// A TypeError is the expected answer; a crash, a sanitizer report or a hang
// is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/url_loading.h"
#include "platform/runtime/runtime.h"

namespace {

// The bundle: the hostile values (H), wrappers that bury a value in
// containers (W) and the call of module method m, f of the sorted lists (C).
constexpr const char* kPrelude = R"JS(
var deep = function (n, asObject) {
  var v = 0;
  for (var i = 0; i < n; i++) v = asObject ? { k: v } : [v];
  return v;
};
var cyclic = function () { var o = { a: 1 }; o.self = o; return o; };
var H = [
  function () { return undefined; },
  function () { return null; },
  function () { return 0; },
  function () { return -0; },
  function () { return NaN; },
  function () { return Infinity; },
  function () { return -1; },
  function () { return 1e30; },
  function () { return 2 ** 53 + 1; },
  function () { return 4294967296; },
  function () { return 0.1; },
  function () { return ""; },
  function () { return "abc"; },
  function () { return "\uD800"; },
  function () { return "x\uDC00\uD800y"; },
  function () { return "a\u0000b"; },
  function () { return "\u00e9".repeat(1000); },
  function () { return "cafe00ff"; },
  function () { return "http://127.0.0.1:1/p.pkpass"; },
  function () { return true; },
  function () { return Symbol("s"); },
  function () { return 10n; },
  function () { return []; },
  function () { return [1, "a", null, undefined, true]; },
  function () { return {}; },
  function () { return Object.create(null); },
  function () { return { a: 1, b: "x", c: [null] }; },
  function () { var o = {}; Object.defineProperty(o, "x", { enumerable: true, get: function () { throw new Error("getter"); } }); return o; },
  function () { return { get y() { throw Symbol("getter"); } }; },
  function () { return new Proxy({}, { ownKeys: function () { throw 1; } }); },
  function () { return new Proxy({ a: 1 }, { get: function () { throw 2; }, getOwnPropertyDescriptor: function () { throw 3; } }); },
  function () { return new Proxy([], { get: function (t, k) { if (k === "length") return 3; throw 4; } }); },
  function () { return new Proxy(function () {}, {}); },
  function () { var a = [1, 2]; Object.defineProperty(a, 0, { get: function () { throw 5; } }); return a; },
  function () { var a = [1]; a[10] = 2; return a; },
  function () { return deep(200, false); },
  function () { return deep(200, true); },
  function () { return cyclic(); },
  function () { var a = []; a.push(a); return a; },
  function () { return function () {}; },
  function () { return function () { throw new Error("callback"); }; },
  function () { return function () { throw Symbol("callback"); }; },
  function () { return function (e, r) { console.log(e, r); }; },
  function () { return new Date(NaN); },
  function () { return /re/g; },
  function () { return new Uint8Array(4); },
  function () { return new Map([[1, 2]]); },
  function () { return Object.freeze([1, 2]); },
  function () { return { toString: function () { throw 6; }, valueOf: function () { throw 7; } }; },
  function () { return { [Symbol.toPrimitive]: function () { throw 8; } }; },
  function () { return { a: 10n }; },
  function () { return { a: Symbol() }; },
  function () { return [Symbol(), 1n]; },
  function () { return { "\uD800": 1, "": 2 }; },
  function () { return new Error("e"); },
  function () { return { toJSON: function () { throw 9; } }; },
  function () { var p = Promise.reject(new Error("p")); p.catch(function () {}); return p; }
];
// Deeper than the conversion takes (64), and deep enough to overflow a
// recursive walk without a limit; costly to build, so chosen less often (DV).
var DEEP = [
  function () { return deep(65, false); },
  function () { return deep(65, true); },
  function () { return deep(5000, false); },
  function () { return deep(5000, true); }
];
var HUGE = [
  function () { return new Proxy([], { get: function (t, k) { return k === "length" ? 1e9 : 1; } }); },
  function () { return new Array(4294967295); },
  function () { var a = []; a.length = 4294967295; a[0] = 1; return a; }
];
var V = function (i) { return H[i % H.length](); };
var HV = function (i) { return HUGE[i % HUGE.length](); };
var DV = function (i) { return DEEP[i % DEEP.length](); };
var W = function (w, v) {
  switch (w % 5) {
    case 0: return v;
    case 1: return [v];
    case 2: return { k: v };
    case 3: return [1, { a: [v, v] }];
    default: return { a: { b: [v] }, c: v };
  }
};
var MODS = Object.keys(NativeModules).sort();
var C = function (m, f, args) {
  var mod = NativeModules[MODS[m % MODS.length]];
  var fns = Object.keys(mod).filter(function (k) { return typeof mod[k] === "function"; }).sort();
  if (fns.length === 0) return;
  mod[fns[f % fns.length]].apply(mod, args);
};
AppRegistry.registerApplication("fuzz", function () {});
)JS";

std::shared_ptr<rt::Instance>& instance() {
  static std::shared_ptr<rt::Instance> i;
  return i;
}

class Program {
 public:
  Program(const std::uint8_t* b, std::size_t n) : b_(b), n_(n) {}

  std::string build() {
    std::string src = "(function () {\n";
    for (int statements = 0; statements < 8 && more(); ++statements) src += statement();
    // The program's own value: evaluated, and left alone by the runtime,
    // since nobody asks for it.
    src += "})();\n" + value() + ";\n";
    return src;
  }

 private:
  bool more() const { return at_ < n_; }
  unsigned byte() { return at_ < n_ ? b_[at_++] : 0; }
  std::string num() { return std::to_string(byte()); }

  // Huge values are left out where the engine itself turns a value into a
  // number or text: ToNumber of an array of length 2^32-1 joins it into
  // gigabytes of commas before our code sees a number, and the engine's API
  // makes the text of every exception that leaves a script or a call (for
  // its inspector), so a thrown one does the same.
  std::string value(bool huge = true) {
    const unsigned pick = byte();
    if (huge && pick >= 254) return "HV(" + num() + ")";
    if (pick >= 250) return "DV(" + num() + ")";
    return "W(" + std::to_string(pick % 5) + ", V(" + num() + "))";
  }
  std::string args() {
    std::string out = "[";
    const unsigned count = byte() % 9;
    for (unsigned i = 0; i < count; ++i) out += (i ? ", " : "") + value();
    return out + "]";
  }
  std::string statement() {
    switch (byte() % 8) {
      case 0:
        return "  throw " + value(false) + ";\n";  // uncaught, of any kind
      case 1:
        return "  try { console.log(" + value() + ", " + value() + "); } catch (e) {}\n";
      case 2:
        return "  try { clearTimeout(" + value(false) + "); clearInterval(" + value(false) +
               "); } catch (e) {}\n";
      case 3:
        // Removed again at once, so that listeners do not pile up run after run.
        return "  try { NativeEvents.addListener(" + value(false) + ", " + value() +
               ").remove(); } catch (e) {}\n";
      default:
        return "  try { C(" + num() + ", " + num() + ", " + args() + "); } catch (e) {}\n";
    }
  }

  const std::uint8_t* b_;
  std::size_t n_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceTrace();
  device::setProfile(nlohmann::json::object());
  const auto dir = fuzz::scratchDir("js");
  fuzz::writeFile(dir / "main.jsbundle", kPrelude);
  device::setAppDir(dir);
  instance() = rt::Instance::start(rt::Instance::Options{
      "file://" + (dir / "main.jsbundle").string(), "fuzz", std::nullopt, std::nullopt});
  dispatch::runMainLoop(true);
  // The runtime is shut down at exit, and exit-time handlers run last in,
  // first out. libcurl initialises OpenSSL at the first network read (a
  // pass from an http URL), and OpenSSL then registers a cleanup of its own
  // that, registered after ours, would run before the shutdown: the module
  // threads that end in the shutdown would then find OpenSSL's per-thread
  // cleanup gone and leave their error state behind, which LeakSanitizer
  // reports at the end of a long run. One refused read now registers
  // OpenSSL's cleanup before ours, so that it runs after the shutdown.
  ns::Error refused;
  (void)ns::dataWithContentsOfURL("http://127.0.0.1:1/", &refused);
  std::atexit([] {
    if (instance()) instance()->shutdown();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // To see the program of a crashing input: ZM_FUZZ_PRINT=1 fuzz_js crash-...
  // With ZM_FUZZ_PROGRAMS=1, an input that starts with "//" is a program
  // already (saved findings, programs written by hand), run as it is after
  // the bundle's helpers. Only on request: while fuzzing, byte mutations of
  // such a program write any JavaScript at all, an endless loop included,
  // which is a finding about the fuzzer, not the shell.
  static const bool programsAsTheyAre = std::getenv("ZM_FUZZ_PROGRAMS") != nullptr;
  const bool isProgram = programsAsTheyAre && size >= 2 && bytes[0] == '/' && bytes[1] == '/';
  const std::string source = isProgram ? std::string(reinterpret_cast<const char*>(bytes), size)
                                       : Program(bytes, size).build();
  if (std::getenv("ZM_FUZZ_PRINT")) {
    std::printf("%s", source.c_str());
    std::fflush(stdout);
  }
  instance()->evaluate(source, "fuzz://program");
  dispatch::runMainLoop(true);
  return 0;
}
