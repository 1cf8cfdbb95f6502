#include "platform/runtime/host_globals.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>

#include "platform/runtime/conversion.h"
#include "platform/runtime/js_support.h"
#include "platform/runtime/runtime.h"
#include "platform/trace/trace.h"

// Declared by no header Debian installs, though its JavaScriptCore exports
// it: calls `function(promise, reason)` for each promise rejected with no
// handler once the microtasks have run.
extern "C" void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx,
                                                             JSObjectRef function,
                                                             JSValueRef* exception);

namespace rt {

namespace {

// The part of the globals that is best said in JavaScript: a function the
// runtime calls once, before the bundle, with the global object and its two
// native hooks (console output, error reports). It sets up the globals and
// returns what the runtime calls later, so that neither its hooks nor the
// runtime's are reachable from the bundle: nothing of them is left on the
// global object. It captures every built-in it relies on before the bundle
// can replace one, keeps its own lists and tables without prototypes, and
// never sets a property of an object whose prototype chain the bundle can
// reach, so that no setter or frozen prototype changes what it does.
const char* kPrelude = R"JS((function (global, nativeConsole, reportError) {
  'use strict';
  var FunctionCall = Function.prototype.call;
  var uncurry = Function.prototype.bind.bind(FunctionCall);
  var call = uncurry(FunctionCall);
  var ObjectProto = Object.prototype, ArrayProto = Array.prototype;
  var create = Object.create, defineProperty = Object.defineProperty, freeze = Object.freeze;
  var keysOf = Object.keys, namesOf = Object.getOwnPropertyNames;
  var setPrototypeOf = Object.setPrototypeOf;
  var hasOwn = uncurry(ObjectProto.hasOwnProperty);
  var objectTag = uncurry(ObjectProto.toString);
  var isArray = Array.isArray;
  var arrayPush = uncurry(ArrayProto.push), arraySlice = uncurry(ArrayProto.slice);
  var arrayIndexOf = uncurry(ArrayProto.indexOf), arraySplice = uncurry(ArrayProto.splice);
  var arrayJoin = uncurry(ArrayProto.join);
  var StringOf = String, parseIntOf = parseInt, parseFloatOf = parseFloat;
  var strSlice = uncurry(String.prototype.slice), strIndexOf = uncurry(String.prototype.indexOf);
  var strSplit = uncurry(String.prototype.split), charAt = uncurry(String.prototype.charAt);
  var numberValueOf = uncurry(Number.prototype.valueOf);
  var stringValueOf = uncurry(String.prototype.valueOf);
  var booleanValueOf = uncurry(Boolean.prototype.valueOf);
  var stringify = JSON.stringify;
  var MapOf = Map, mapGet = uncurry(Map.prototype.get), mapSet = uncurry(Map.prototype.set);
  var mapHas = uncurry(Map.prototype.has);
  var ErrorOf = Error, TypeErrorOf = TypeError;
  var now = Date.now;
  var then = uncurry(Promise.prototype.then);
  // A settled promise whose reactions run as microtasks; its own undefined
  // `constructor` makes then() use the engine's Promise whatever the bundle
  // does to Promise.prototype.constructor or Symbol.species.
  var resolved = Promise.resolve();
  defineProperty(resolved, 'constructor', { value: undefined });

  // A list that no element of a prototype shows through and no setter of
  // one intercepts.
  function list() { var a = []; setPrototypeOf(a, null); return a; }
  function table() { return create(null); }
  function define(object, name, value, enumerable) {
    defineProperty(object, name, { value: value, enumerable: enumerable, writable: true, configurable: true });
  }

  var apps = table();
  var registry = freeze({
    registerApplication: function registerApplication(name, run) {
      if (typeof run !== 'function') throw new TypeErrorOf('AppRegistry.registerApplication: run must be a function');
      apps[StringOf(name)] = run;
    },
    getApplication: function getApplication(name) { return apps[StringOf(name)]; }
  });
  define(global, 'AppRegistry', registry, true);

  var listeners = table();
  function removeListener(name, fn) {
    var l = listeners[name];
    if (!l) return;
    var i = arrayIndexOf(l, fn);
    if (i >= 0) arraySplice(l, i, 1);
  }
  define(global, 'NativeEvents', freeze({
    addListener: function addListener(name, fn) {
      if (typeof fn !== 'function') throw new TypeErrorOf('NativeEvents.addListener: listener must be a function');
      var l = listeners[name];
      if (!l) { l = list(); listeners[name] = l; }
      arrayPush(l, fn);
      return freeze({ remove: function remove() { removeListener(name, fn); } });
    },
    removeListener: removeListener,
    listenerCount: function listenerCount(name) { var l = listeners[name]; return l ? l.length : 0; }
  }), true);

  var modules = {};
  define(global, 'NativeModules', modules, true);

  define(global, 'queueMicrotask', function queueMicrotask(callback) {
    if (typeof callback !== 'function') throw new TypeErrorOf('queueMicrotask: callback must be a function');
    then(resolved, function () {
      try { callback(); } catch (e) { reportError(e, 'exception in microtask'); }
    });
  }, true);

  // ---- Console ----
  // Strings as they are, other values as the web's consoles show them,
  // objects as JSON. Nothing a value does makes console throw.
  function text(v) {
    try { return StringOf(v); } catch (e) { return '[' + typeof v + ' that cannot be shown as text]'; }
  }
  function number(n) { return n === 0 && 1 / n < 0 ? '-0' : StringOf(n); }
  function isError(v) {
    try { return objectTag(v) === '[object Error]'; } catch (e) { return false; }
  }
  // Each member on its own: one that cannot be read shows as such, and the
  // others still show. For what JSON cannot show: cycles, BigInts, errors,
  // throwing getters and traps.
  function member(v, key, seen, depth) {
    var m;
    try { m = v[key]; } catch (e) { return '[unreadable: ' + text(e) + ']'; }
    return walk(m, seen, depth + 1);
  }
  function walk(v, seen, depth) {
    try {
      if (v === null) return 'null';
      switch (typeof v) {
        case 'string': return stringify(v);
        case 'number': return number(v);
        case 'bigint': return StringOf(v) + 'n';
        case 'object': break;
        case 'function': return '[Function' + (v.name ? ': ' + text(v.name) : '') + ']';
        default: return text(v);
      }
      if (isError(v)) return text(v);
      if (arrayIndexOf(seen, v) >= 0) return '[Circular]';
      if (depth >= 16) return isArray(v) ? '[Array]' : '[Object]';
      arrayPush(seen, v);
      try {
        var out = '', i;
        if (isArray(v)) {
          var length = v.length, n = length > 100 ? 100 : length;
          for (i = 0; i < n; i++) out += (i ? ',' : '') + member(v, i, seen, depth);
          if (length > n) out += ',... ' + (length - n) + ' more';
          return '[' + out + ']';
        }
        var keys = keysOf(v);
        for (i = 0; i < keys.length && i < 100; i++) {
          out += (i ? ',' : '') + stringify(keys[i]) + ':' + member(v, keys[i], seen, depth);
        }
        if (keys.length > 100) out += ',... ' + (keys.length - 100) + ' more';
        return '{' + out + '}';
      } finally {
        seen.length = seen.length - 1;
      }
    } catch (e) {
      return '[unreadable: ' + text(e) + ']';
    }
  }
  // JSON stops at the walk's bounds, so that a container claiming a
  // billion members (a Proxy can) is read no further than the walk reads
  // it, and leaves to the walk what it would drop or write as null:
  // errors, functions, symbols, undefined.
  var bail = {};
  function bounded() {
    var depths = new MapOf();
    return function (key, v) {
      switch (typeof v) {
        case 'function': case 'symbol': case 'undefined': throw bail;
      }
      if (v !== null && typeof v === 'object') {
        if (isError(v)) throw bail;
        var depth = mapHas(depths, this) ? mapGet(depths, this) + 1 : 0;
        if (depth >= 16 || (isArray(v) ? v.length : keysOf(v).length) > 100) throw bail;
        mapSet(depths, v, depth);
      }
      return v;
    };
  }
  function inspect(v) {
    if (v !== null && typeof v === 'object' && !isError(v)) {
      try { var s = stringify(v, bounded()); if (s !== undefined) return s; } catch (e) {}
    }
    return walk(v, list(), 0);
  }
  function show(v) {
    switch (typeof v) {
      case 'string': return v;
      case 'number': return number(v);
      case 'bigint': return StringOf(v) + 'n';
      case 'object': return v === null ? 'null' : inspect(v);
      default: return text(v);
    }
  }
  function integer(v) {
    if (typeof v === 'symbol') return 'NaN';
    try { return number(parseIntOf(v, 10)); } catch (e) { return 'NaN'; }
  }
  function real(v) {
    if (typeof v === 'symbol') return 'NaN';
    try { return number(parseFloatOf(v)); } catch (e) { return 'NaN'; }
  }
  // The arguments from `from` on, as the web's console formatter writes
  // them: when the first is text and others follow, its %s, %d, %i, %f, %o,
  // %O and %c take the next argument each (%c's CSS is dropped) and %%
  // writes %; the arguments left over follow, joined by blanks.
  function format(args, from) {
    var i = from || 0, n = args.length;
    if (i >= n) return '';
    var first = args[i++], out;
    if (typeof first !== 'string' || i >= n) {
      out = show(first);
    } else {
      out = '';
      var at = 0, pos;
      while ((pos = strIndexOf(first, '%', at)) >= 0 && pos + 1 < first.length) {
        var c = charAt(first, pos + 1);
        out += strSlice(first, at, pos);
        at = pos + 2;
        if (c === '%') { out += '%'; continue; }
        if (i >= n) { out += '%' + c; continue; }
        switch (c) {
          case 's': out += typeof args[i] === 'string' ? args[i] : text(args[i]); i++; break;
          case 'd': case 'i': out += integer(args[i++]); break;
          case 'f': out += real(args[i++]); break;
          case 'o': case 'O': out += inspect(args[i++]); break;
          case 'c': i++; break;
          default: out += '%' + c;
        }
      }
      out += strSlice(first, at);
    }
    for (; i < n; i++) out += ' ' + show(args[i]);
    return out;
  }
  var indent = '';
  // Every line of the text, inside a group, indented.
  function write(level, line) {
    nativeConsole(level, indent === '' ? line : indent + arrayJoin(strSplit(line, '\n'), '\n' + indent));
  }
  function label(args) { return args.length && args[0] !== undefined ? text(args[0]) : 'default'; }
  var console = {};
  function method(name, fn) { define(console, name, fn, true); }
  method('log', function log() { write('log', format(arguments)); });
  method('info', function info() { write('info', format(arguments)); });
  method('warn', function warn() { write('warn', format(arguments)); });
  method('error', function error() { write('error', format(arguments)); });
  method('debug', function debug() { write('debug', format(arguments)); });
  method('dirxml', function dirxml() { write('log', format(arguments)); });
  method('dir', function dir(v) { write('log', show(v)); });
  method('table', function table() { write('log', format(arguments)); });
  method('trace', function trace() {
    var stack = '';
    try { stack = arrayJoin(arraySlice(strSplit(StringOf(new ErrorOf().stack || ''), '\n'), 1), '\n'); } catch (e) {}
    write('debug', 'Trace' + (arguments.length ? ': ' + format(arguments) : '') + (stack ? '\n' + stack : ''));
  });
  method('assert', function assert(condition) {
    if (condition) return;
    write('error', 'Assertion failed' + (arguments.length > 1 ? ': ' + format(arguments, 1) : ''));
  });
  var started = table();
  method('time', function time() {
    var l = label(arguments);
    if (l in started) write('warn', "Timer '" + l + "' already exists");
    else started[l] = now();
  });
  function elapsed(args, end) {
    var l = label(args);
    if (!(l in started)) { write('warn', "Timer '" + l + "' does not exist"); return; }
    write('log', l + ': ' + (now() - started[l]) + ' ms' + (args.length > 1 ? ' ' + format(args, 1) : ''));
    if (end) delete started[l];
  }
  method('timeEnd', function timeEnd() { elapsed(arguments, true); });
  method('timeLog', function timeLog() { elapsed(arguments, false); });
  var counts = table();
  method('count', function count() {
    var l = label(arguments);
    counts[l] = (counts[l] || 0) + 1;
    write('log', l + ': ' + counts[l]);
  });
  method('countReset', function countReset() {
    var l = label(arguments);
    if (l in counts) delete counts[l];
    else write('warn', "Count for '" + l + "' does not exist");
  });
  method('group', function group() {
    if (arguments.length) write('log', format(arguments));
    indent += '  ';
  });
  method('groupCollapsed', console.group);
  method('groupEnd', function groupEnd() { indent = strSlice(indent, 2); });
  // Nothing to wipe in a trace; the groups end.
  method('clear', function clear() { indent = ''; });
  define(global, 'console', console, true);

  // ---- Reading values for native code ----
  // Kinds that JSON cannot write as what they hold, by their tag.
  var noPlainForm = table();
  var kinds = ['Date', 'RegExp', 'Error', 'Map', 'Set', 'WeakMap', 'WeakSet', 'WeakRef',
    'FinalizationRegistry', 'Promise', 'ArrayBuffer', 'SharedArrayBuffer', 'DataView',
    'Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array',
    'Uint32Array', 'Float16Array', 'Float32Array', 'Float64Array', 'BigInt64Array',
    'BigUint64Array', 'BigInt', 'Symbol', 'Generator', 'AsyncGenerator', 'Map Iterator',
    'Set Iterator', 'Array Iterator', 'String Iterator', 'RegExp String Iterator'];
  for (var k = 0; k < kinds.length; k++) noPlainForm[kinds[k]] = true;
  function unboxed(valueOf, v) {
    try { return [valueOf(v)]; } catch (e) { return 0; }  // only its tag said so
  }

  return freeze({
    objectPrototype: ObjectProto,
    arrayPrototype: ArrayProto,
    application: function (name) {
      var r = global.AppRegistry;
      if (r === null || (typeof r !== 'object' && typeof r !== 'function') ||
          typeof r.getApplication !== 'function') {
        throw new TypeErrorOf('AppRegistry has no getApplication function');
      }
      return r.getApplication(name);
    },
    registered: function () { return keysOf(apps); },
    emit: function (name, body) {
      var l = listeners[name];
      if (!l) return 0;
      l = arraySlice(l);
      for (var i = 0; i < l.length; i++) {
        var fn = l[i];
        try { fn(body); } catch (e) { reportError(e, 'exception in listener', name); }
      }
      return l.length;
    },
    defineModule: function (name, names, methods, constants) {
      var m = {};
      for (var j = 0; j < names.length; j++) define(m, names[j], methods[j], true);
      if (constants) {
        var keys = keysOf(constants);
        for (var c = 0; c < keys.length; c++) {
          defineProperty(m, keys[c], { value: constants[keys[c]], enumerable: true, writable: false });
        }
      }
      define(modules, name, freeze(m), true);
    },
    // How native code reads an object, as JSON reads it: 0 by its own keys,
    // 1 as an array, 2 a function; [value] what its toJSON gave (unless it
    // is itself what a toJSON gave) or its boxed primitive; a kind's name
    // when it has no plain form.
    classify: function (v, key, replaced) {
      if (isArray(v)) return 1;
      if (typeof v === 'function') return 2;
      if (!replaced) {
        var toJSON = v.toJSON;
        if (typeof toJSON === 'function') return [call(toJSON, v, key)];
      }
      var tag = objectTag(v);
      switch (tag) {
        case '[object Number]': return unboxed(numberValueOf, v);
        case '[object String]': return unboxed(stringValueOf, v);
        case '[object Boolean]': return unboxed(booleanValueOf, v);
      }
      var kind = strSlice(tag, 8, -1);
      return noPlainForm[kind] === true ? kind : 0;
    },
    elementsInherited: function () {
      if (ArrayProto.length !== 0) return true;
      var names = namesOf(ObjectProto);
      for (var i = 0; i < names.length; i++) {
        if (StringOf(names[i] >>> 0) === names[i] && names[i] !== '4294967295') return true;
      }
      return false;
    },
    hasOwn: hasOwn,
    // ToNumber, as the web's timers convert: a BigInt or Symbol throws.
    toNumber: function (v) { return +v; }
  });
}))JS";

thread_local HostGlobals* tlsHost = nullptr;

// The largest timer id (setLargestTimerIdForTests).
std::atomic<std::int32_t> gLargestTimerId{INT32_MAX};

void defineFunction(JSContextRef ctx, JSObjectRef global, const char* name,
                    JSObjectCallAsFunctionCallback cb) {
  js::String n(name);
  JSObjectRef f = JSObjectMakeFunctionWithCallback(ctx, n.get(), cb);
  JSObjectSetProperty(ctx, global, n.get(), f, kJSPropertyAttributeNone, nullptr);
}

bool isFunction(JSContextRef ctx, JSValueRef v) {
  return JSValueGetType(ctx, v) == kJSTypeObject && JSObjectIsFunction(ctx, js::asObject(v));
}

// A property of a thrown object that is a number or text, read without
// letting a getter's exception out.
JSValueRef thrownProperty(JSContextRef ctx, JSObjectRef o, const char* name) {
  JSValueRef ignored = nullptr;
  JSValueRef v = js::getProperty(ctx, o, name, &ignored);
  return ignored ? nullptr : v;
}

}  // namespace

trace::json exceptionFields(JSContextRef ctx, JSValueRef exc) {
  trace::json fields = {{"exception", js::describeException(ctx, exc)}};
  if (!exc || JSValueGetType(ctx, exc) != kJSTypeObject) return fields;
  JSObjectRef o = js::asObject(exc);
  JSValueRef url = thrownProperty(ctx, o, "sourceURL");
  if (url && JSValueIsString(ctx, url)) fields["file"] = *js::toText(ctx, url, nullptr);
  for (const char* name : {"line", "column"}) {
    JSValueRef n = thrownProperty(ctx, o, name);
    if (!n || !JSValueIsNumber(ctx, n)) continue;
    const double d = JSValueToNumber(ctx, n, nullptr);
    if (std::isfinite(d) && d >= 0 && d < 1e15 && d == std::trunc(d)) {
      fields[name] = static_cast<long long>(d);
    }
  }
  JSValueRef stack = thrownProperty(ctx, o, "stack");
  if (stack && JSValueIsString(ctx, stack)) fields["stack"] = *js::toText(ctx, stack, nullptr);
  return fields;
}

bool HostGlobals::install(JSGlobalContextRef ctx) {
  ctx_ = ctx;
  tlsHost = this;
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  js::setProperty(ctx, global, "global", global);
  defineFunction(ctx, global, "setTimeout", &HostGlobals::jsSetTimeout);
  defineFunction(ctx, global, "setInterval", &HostGlobals::jsSetInterval);
  defineFunction(ctx, global, "clearTimeout", &HostGlobals::jsClearTimer);
  defineFunction(ctx, global, "clearInterval", &HostGlobals::jsClearTimer);

  JSObjectRef rejection =
      JSObjectMakeFunctionWithCallback(ctx, nullptr, &HostGlobals::jsUnhandledRejection);
  JSValueRef exc = nullptr;
  JSGlobalContextSetUnhandledRejectionCallback(ctx, rejection, &exc);
  if (exc) reportException(exc, "unhandled promise rejections cannot be reported");

  // The prelude is a function, given its hooks as arguments; what it
  // returns holds the runtime's. Neither is ever a property of the global
  // object.
  js::String src(kPrelude), url("runtime://prelude");
  exc = nullptr;
  JSValueRef prelude = JSEvaluateScript(ctx, src.get(), nullptr, url.get(), 1, &exc);
  JSValueRef hooks = nullptr;
  if (!exc && isFunction(ctx, prelude)) {
    JSValueRef args[3] = {
        global, JSObjectMakeFunctionWithCallback(ctx, nullptr, &HostGlobals::jsConsole),
        JSObjectMakeFunctionWithCallback(ctx, nullptr, &HostGlobals::jsReportError)};
    hooks = JSObjectCallAsFunction(ctx, js::asObject(prelude), nullptr, 3, args, &exc);
  }
  if (exc || !hooks || !JSValueIsObject(ctx, hooks)) {
    reportException(exc, "the runtime's globals could not be set up");
    return false;
  }
  auto hook = [&](const char* name) -> JSObjectRef {
    JSValueRef v = js::getProperty(ctx, js::asObject(hooks), name);
    if (!v || !JSValueIsObject(ctx, v)) return nullptr;
    JSValueProtect(ctx, v);
    held_.push_back(v);
    return js::asObject(v);
  };
  application_ = hook("application");
  registered_ = hook("registered");
  emit_ = hook("emit");
  defineModule_ = hook("defineModule");
  toNumber_ = hook("toNumber");
  intrinsics_.objectPrototype = hook("objectPrototype");
  intrinsics_.arrayPrototype = hook("arrayPrototype");
  intrinsics_.classify = hook("classify");
  intrinsics_.elementsInherited = hook("elementsInherited");
  intrinsics_.hasOwn = hook("hasOwn");
  return true;
}

void HostGlobals::teardown() {
  if (!ctx_) return;
  for (auto& [id, t] : timers_) {
    jsQueue_->cancel(t.dispatchId);
    release(t);
  }
  timers_.clear();
  for (JSValueRef v : held_) JSValueUnprotect(ctx_, v);
  held_.clear();
  intrinsics_ = js::Intrinsics{};
  application_ = registered_ = emit_ = defineModule_ = toNumber_ = nullptr;
  ctx_ = nullptr;
  if (tlsHost == this) tlsHost = nullptr;
}

std::size_t HostGlobals::heldValues() const {
  std::size_t n = 0;
  for (const auto& [id, t] : timers_) n += 1 + t.args.size();
  return n;
}

void HostGlobals::defineModule(const std::string& name, const std::vector<std::string>& names,
                               const js::ValueList& methods,
                               const std::optional<ns::Dictionary>& constants) {
  if (!defineModule_) return;
  js::ValueList nameValues(ctx_);
  nameValues.reserve(names.size());
  for (const auto& m : names) nameValues.push_back(js::makeString(ctx_, m));
  JSValueRef args[4] = {js::makeString(ctx_, name),
                        JSObjectMakeArray(ctx_, nameValues.size(), nameValues.data(), nullptr),
                        JSObjectMakeArray(ctx_, methods.size(), methods.data(), nullptr),
                        constants ? js::Converter<ns::Value>::toJS(ctx_, ns::Value(*constants))
                                  : JSValueMakeNull(ctx_)};
  JSValueRef exc = nullptr;
  JSObjectCallAsFunction(ctx_, defineModule_, nullptr, 4, args, &exc);
  if (exc) reportException(exc, "native module could not be defined");
}

trace::json HostGlobals::registeredNames() {
  auto names = trace::json::array();
  if (!registered_) return names;
  JSValueRef exc = nullptr;
  JSValueRef r = JSObjectCallAsFunction(ctx_, registered_, nullptr, 0, nullptr, &exc);
  js::Conversion c(ctx_, &intrinsics_);
  ns::Value list;
  if (exc || !js::Converter<ns::Value>::fromJS(c, r, list) || !list.array()) return names;
  for (const auto& e : *list.array()) {
    if (auto s = e.optionalString()) names.push_back(*s);
  }
  return names;
}

bool HostGlobals::runApplication(const std::string& name,
                                 const std::optional<ns::Dictionary>& initialProps,
                                 const std::optional<ns::Dictionary>& launchOptions) {
  if (!application_) return false;
  JSValueRef nameV = js::makeString(ctx_, name);
  JSValueRef exc = nullptr;
  JSValueRef run = JSObjectCallAsFunction(ctx_, application_, nullptr, 1, &nameV, &exc);
  if (exc) {
    reportException(exc, "the registered application could not be looked up");
    return false;
  }
  const JSType type = JSValueGetType(ctx_, run);
  if (type == kJSTypeUndefined || type == kJSTypeNull) {
    trace::error("no application registered under the name",
                 {{"name", name}, {"registered", registeredNames()}});
    return false;
  }
  if (!isFunction(ctx_, run)) {
    trace::error("the application registered under the name is not a function",
                 {{"name", name}, {"got", js::typeName(ctx_, run)}});
    return false;
  }
  auto dictionary = [](const std::optional<ns::Dictionary>& d) {
    return d ? ns::Value(*d) : ns::Value::null();
  };
  JSValueRef arg = js::Converter<ns::Value>::toJS(
      ctx_, ns::Value(ns::Dictionary{{"initialProps", dictionary(initialProps)},
                                     {"launchOptions", dictionary(launchOptions)}}));
  trace::platform("runApplication", {{"name", name}});
  JSObjectCallAsFunction(ctx_, js::asObject(run), nullptr, 1, &arg, &exc);
  if (exc) reportException(exc, "application threw while starting");
  return !exc;
}

int HostGlobals::emit(const std::string& name, const ns::Value& body) {
  if (!emit_) return 0;
  JSValueRef args[2] = {js::makeString(ctx_, name), js::Converter<ns::Value>::toJS(ctx_, body)};
  JSValueRef exc = nullptr;
  JSValueRef r = JSObjectCallAsFunction(ctx_, emit_, nullptr, 2, args, &exc);
  if (exc) {
    reportException(exc, "exception in event listener", {{"event", name}});
    return 0;
  }
  double n = JSValueToNumber(ctx_, r, nullptr);
  return n >= 0 && n <= INT_MAX ? static_cast<int>(n) : 0;
}

void HostGlobals::reportException(JSValueRef exc, std::string_view what, trace::json about) {
  trace::json fields = about.is_object() ? std::move(about) : trace::json::object();
  fields.update(exceptionFields(ctx_, exc));
  trace::error(what, std::move(fields));
}

// ---- Timers, as the web has them -------------------------------------------

JSValueRef HostGlobals::setTimer(size_t argc, const JSValueRef argv[], JSValueRef* exception,
                                 bool repeat) {
  const char* fnName = repeat ? "setInterval" : "setTimeout";
  if (argc < 1 || !isFunction(ctx_, argv[0])) {
    // A string handler would be code made from text: refused.
    *exception = js::makeTypeError(ctx_, std::string(fnName) + ": callback must be a function");
    return JSValueMakeUndefined(ctx_);
  }
  // The delay: ToNumber (whose exceptions reach the caller), ToInt32, and
  // nothing below 0, so that 2**31 and 2**32 run at once as on the web.
  std::int32_t ms = 0;
  if (argc >= 2) {
    std::optional<double> d = toNumber(argv[1], exception);
    if (!d) return JSValueMakeUndefined(ctx_);
    ms = std::max<std::int32_t>(0, js::toInt32(*d));
  }
  Timer t;
  t.fn = js::asObject(argv[0]);
  t.repeat = repeat;
  t.ms = ms;
  JSValueProtect(ctx_, t.fn);
  for (size_t i = 2; i < argc; ++i) {
    JSValueProtect(ctx_, argv[i]);
    t.args.push_back(argv[i]);
  }
  // Ids are positive 32-bit numbers, as clearTimeout converts them; after
  // the last one they start again at 1, past the ids still in use.
  const std::int32_t largest = gLargestTimerId.load(std::memory_order_relaxed);
  do {
    lastTimerId_ = lastTimerId_ >= largest ? 1 : lastTimerId_ + 1;
  } while (timers_.count(lastTimerId_));
  const std::int32_t id = lastTimerId_;
  timers_.emplace(id, std::move(t));
  armTimer(id);
  return JSValueMakeNumber(ctx_, id);
}

void HostGlobals::armTimer(std::int32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  std::weak_ptr<HostGlobals> weak = weak_from_this();
  it->second.dispatchId =
      jsQueue_->asyncAfter(std::chrono::milliseconds(it->second.ms), [weak, id] {
        if (auto self = weak.lock()) self->fireTimer(id);
      });
}

void HostGlobals::fireTimer(std::int32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end() || !ctx_) return;
  Timer t = it->second;
  if (!t.repeat) timers_.erase(it);
  JSValueRef exc = nullptr;
  JSObjectCallAsFunction(ctx_, t.fn, JSContextGetGlobalObject(ctx_), t.args.size(), t.args.data(),
                         &exc);
  if (exc) reportException(exc, "exception in timer");
  if (!ctx_) return;
  if (t.repeat) {
    armTimer(id);  // unless the callback cleared it
  } else {
    release(t);
  }
}

void HostGlobals::clearTimer(std::int32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  jsQueue_->cancel(it->second.dispatchId);
  release(it->second);
  timers_.erase(it);
}

std::optional<double> HostGlobals::toNumber(JSValueRef v, JSValueRef* exception) {
  // A number as it is; anything else through JavaScript's own ToNumber,
  // which refuses a BigInt and a Symbol as the web's timers do (the C
  // interface's conversion would turn 10n into 10).
  if (JSValueGetType(ctx_, v) == kJSTypeNumber) return JSValueToNumber(ctx_, v, nullptr);
  JSValueRef exc = nullptr;
  JSValueRef n = toNumber_ ? JSObjectCallAsFunction(ctx_, toNumber_, nullptr, 1, &v, &exc)
                           : JSValueMakeNumber(ctx_, JSValueToNumber(ctx_, v, &exc));
  if (exc) {
    *exception = exc;
    return std::nullopt;
  }
  return JSValueToNumber(ctx_, n, nullptr);
}

void HostGlobals::release(const Timer& t) {
  JSValueUnprotect(ctx_, t.fn);
  for (JSValueRef a : t.args) JSValueUnprotect(ctx_, a);
}

JSValueRef HostGlobals::jsSetTimeout(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                     const JSValueRef argv[], JSValueRef* exception) {
  if (!tlsHost) return JSValueMakeUndefined(ctx);
  return tlsHost->setTimer(argc, argv, exception, false);
}

JSValueRef HostGlobals::jsSetInterval(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                      const JSValueRef argv[], JSValueRef* exception) {
  if (!tlsHost) return JSValueMakeUndefined(ctx);
  return tlsHost->setTimer(argc, argv, exception, true);
}

JSValueRef HostGlobals::jsClearTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                     const JSValueRef argv[], JSValueRef* exception) {
  if (!tlsHost || argc < 1) return JSValueMakeUndefined(ctx);
  // The id converts as the web converts it (ToNumber, then ToInt32), so
  // that the id as text clears the timer too.
  std::optional<double> d = tlsHost->toNumber(argv[0], exception);
  if (d) {
    if (std::int32_t id = js::toInt32(*d); id > 0) tlsHost->clearTimer(id);
  }
  return JSValueMakeUndefined(ctx);
}

// ---- Console and errors ------------------------------------------------------

JSValueRef HostGlobals::jsConsole(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                  const JSValueRef argv[], JSValueRef*) {
  if (argc >= 2 && JSValueIsString(ctx, argv[0]) && JSValueIsString(ctx, argv[1])) {
    trace::console(*js::toText(ctx, argv[0], nullptr), *js::toText(ctx, argv[1], nullptr));
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef HostGlobals::jsReportError(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                      const JSValueRef argv[], JSValueRef*) {
  // Called by the prelude only: (exception, what, the event's name).
  if (tlsHost && argc >= 2 && JSValueIsString(ctx, argv[1])) {
    trace::json about = trace::json::object();
    if (argc >= 3 && JSValueIsString(ctx, argv[2])) {
      about["event"] = *js::toText(ctx, argv[2], nullptr);
    }
    tlsHost->reportException(argv[0], *js::toText(ctx, argv[1], nullptr), std::move(about));
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef HostGlobals::jsUnhandledRejection(JSContextRef ctx, JSObjectRef, JSObjectRef,
                                             size_t argc, const JSValueRef argv[], JSValueRef*) {
  if (tlsHost) {
    tlsHost->reportException(argc >= 2 ? argv[1] : JSValueMakeUndefined(ctx),
                             "unhandled promise rejection");
  }
  return JSValueMakeUndefined(ctx);
}

void setLargestTimerIdForTests(std::int32_t largest) {
  gLargestTimerId.store(largest > 0 ? largest : INT32_MAX, std::memory_order_relaxed);
}

}  // namespace rt
