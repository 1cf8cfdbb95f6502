#include "platform/runtime/host_globals.h"

#include <chrono>
#include <climits>

#include "platform/runtime/conversion.h"
#include "platform/runtime/js_support.h"
#include "platform/trace/trace.h"

// Declared by no header Debian installs, though its JavaScriptCore exports
// it: calls `function(promise, reason)` for each promise rejected with no
// handler once the microtasks have run.
extern "C" void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx,
                                                             JSObjectRef function,
                                                             JSValueRef* exception);

namespace rt {

namespace {

// The part of the globals that is best said in JavaScript. It runs before
// the bundle, captures the built-ins it relies on, and keeps its hooks in
// non-writable, non-enumerable properties.
const char* kPrelude = R"JS(
(function (global) {
  'use strict';
  var nativeConsole = global.__zmConsole;
  var reportError = global.__zmReportError;
  var hide = function (name, value) { Object.defineProperty(global, name, { value: value }); };
  var slice = Function.prototype.call.bind(Array.prototype.slice);
  var isArray = Array.isArray;
  var keysOf = Object.keys;
  var stringify = JSON.stringify;
  var MapOf = Map;
  var objectTag = Function.prototype.call.bind(Object.prototype.toString);
  var now = Date.now;

  var apps = Object.create(null);
  global.AppRegistry = Object.freeze({
    registerApplication: function (name, run) {
      if (typeof run !== 'function') throw new TypeError('AppRegistry.registerApplication: run must be a function');
      apps[String(name)] = run;
    },
    getApplication: function (name) { return apps[String(name)]; }
  });
  hide('__zmApplication', function (name) {
    var registry = global.AppRegistry;
    if (registry === null || (typeof registry !== 'object' && typeof registry !== 'function') ||
        typeof registry.getApplication !== 'function') {
      throw new TypeError('AppRegistry has no getApplication function');
    }
    return registry.getApplication(name);
  });

  var listeners = Object.create(null);
  global.NativeEvents = Object.freeze({
    addListener: function (name, fn) {
      if (typeof fn !== 'function') throw new TypeError('NativeEvents.addListener: listener must be a function');
      (listeners[name] = listeners[name] || []).push(fn);
      return { remove: function () { global.NativeEvents.removeListener(name, fn); } };
    },
    removeListener: function (name, fn) {
      var l = listeners[name];
      if (!l) return;
      var i = l.indexOf(fn);
      if (i >= 0) l.splice(i, 1);
    },
    listenerCount: function (name) { return (listeners[name] || []).length; }
  });
  hide('__zmEmit', function (name, body) {
    var l = slice(listeners[name] || []);
    for (var i = 0; i < l.length; i++) {
      try { l[i](body); } catch (e) { reportError(e, 'exception in listener'); }
    }
    return l.length;
  });

  var modules = {};
  global.NativeModules = modules;
  hide('__zmDefineModule', function (name, names, methods, constants) {
    var m = {};
    for (var j = 0; j < names.length; j++) m[names[j]] = methods[j];
    if (constants) {
      keysOf(constants).forEach(function (k) {
        Object.defineProperty(m, k, { value: constants[k], enumerable: true, writable: false });
      });
    }
    modules[name] = Object.freeze(m);
  });

  var resolved = Promise.resolve();
  var then = Function.prototype.call.bind(Promise.prototype.then);
  global.queueMicrotask = function queueMicrotask(callback) {
    if (typeof callback !== 'function') throw new TypeError('queueMicrotask: callback must be a function');
    then(resolved, function () {
      try { callback(); } catch (e) { reportError(e, 'exception in microtask'); }
    });
  };

  // Console text: strings as they are, other values as the web's consoles
  // show them, objects as JSON. Nothing a value does makes console throw.
  function text(v) {
    try { return String(v); } catch (e) { return '[' + typeof v + ' that cannot be shown as text]'; }
  }
  function number(n) { return n === 0 && 1 / n < 0 ? '-0' : String(n); }
  function isError(v) {
    try { return objectTag(v) === '[object Error]'; } catch (e) { return false; }
  }
  // For what JSON cannot show: cycles, BigInts, throwing getters and traps.
  function walk(v, seen, depth) {
    try {
      if (v === null) return 'null';
      switch (typeof v) {
        case 'string': return stringify(v);
        case 'number': return number(v);
        case 'bigint': return String(v) + 'n';
        case 'object': break;
        case 'function': return '[Function' + (v.name ? ': ' + text(v.name) : '') + ']';
        default: return text(v);
      }
      if (seen.indexOf(v) >= 0) return '[Circular]';
      if (depth >= 16) return isArray(v) ? '[Array]' : '[Object]';
      seen.push(v);
      try {
        var parts = [];
        if (isArray(v)) {
          var n = v.length > 100 ? 100 : v.length;
          for (var i = 0; i < n; i++) parts.push(walk(v[i], seen, depth + 1));
          if (v.length > n) parts.push('... ' + (v.length - n) + ' more');
          return '[' + parts.join(',') + ']';
        }
        var keys = keysOf(v);
        for (var k = 0; k < keys.length && k < 100; k++) {
          parts.push(stringify(keys[k]) + ':' + walk(v[keys[k]], seen, depth + 1));
        }
        if (keys.length > 100) parts.push('... ' + (keys.length - 100) + ' more');
        return '{' + parts.join(',') + '}';
      } finally {
        seen.pop();
      }
    } catch (e) {
      return '[unreadable: ' + text(e) + ']';
    }
  }
  // JSON stops at the walk's bounds, so that a container claiming a
  // billion members (a Proxy can) is read no further than the walk reads it.
  function bounded() {
    var depths = new MapOf();
    return function (key, v) {
      if (v !== null && typeof v === 'object') {
        var depth = depths.has(this) ? depths.get(this) + 1 : 0;
        if (depth >= 16 || (isArray(v) ? v.length : keysOf(v).length) > 100) throw 0;
        depths.set(v, depth);
      }
      return v;
    };
  }
  function show(v) {
    switch (typeof v) {
      case 'string': return v;
      case 'number': return number(v);
      case 'bigint': return String(v) + 'n';
      case 'object': break;
      default: return text(v);
    }
    if (v === null) return 'null';
    if (isError(v)) return text(v);
    try { var s = stringify(v, bounded()); if (s !== undefined) return s; } catch (e) {}
    return walk(v, [], 0);
  }
  function format(args, from) {
    var parts = [];
    for (var i = from || 0; i < args.length; i++) parts.push(show(args[i]));
    return parts.join(' ');
  }
  var indent = '';
  function write(level, line) { nativeConsole(level, indent + line); }
  function label(args) { return args.length && args[0] !== undefined ? text(args[0]) : 'default'; }
  var console = {};
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    console[level] = function () { write(level, format(arguments)); };
  });
  console.dir = function (v) { write('log', show(v)); };
  console.table = function () { write('log', format(arguments)); };
  console.trace = function () {
    var stack = '';
    try { stack = String(new Error().stack || '').split('\n').slice(1).join('\n'); } catch (e) {}
    write('debug', 'Trace' + (arguments.length ? ': ' + format(arguments) : '') + (stack ? '\n' + stack : ''));
  };
  console.assert = function (condition) {
    if (condition) return;
    write('error', 'Assertion failed' + (arguments.length > 1 ? ': ' + format(arguments, 1) : ''));
  };
  var started = Object.create(null);
  console.time = function () {
    var l = label(arguments);
    if (l in started) write('warn', "Timer '" + l + "' already exists");
    else started[l] = now();
  };
  function elapsed(args, end) {
    var l = label(args);
    if (!(l in started)) { write('warn', "Timer '" + l + "' does not exist"); return; }
    write('log', l + ': ' + (now() - started[l]) + ' ms' + (args.length > 1 ? ' ' + format(args, 1) : ''));
    if (end) delete started[l];
  }
  console.timeEnd = function () { elapsed(arguments, true); };
  console.timeLog = function () { elapsed(arguments, false); };
  var counts = Object.create(null);
  console.count = function () {
    var l = label(arguments);
    counts[l] = (counts[l] || 0) + 1;
    write('log', l + ': ' + counts[l]);
  };
  console.countReset = function () { delete counts[label(arguments)]; };
  console.group = function () {
    if (arguments.length) write('log', format(arguments));
    indent += '  ';
  };
  console.groupCollapsed = console.group;
  console.groupEnd = function () { indent = indent.slice(2); };
  global.console = console;
})(this);
)JS";

thread_local HostGlobals* tlsHost = nullptr;

void defineFunction(JSContextRef ctx, JSObjectRef global, const char* name,
                    JSObjectCallAsFunctionCallback cb, bool hidden) {
  js::String n(name);
  JSObjectRef f = JSObjectMakeFunctionWithCallback(ctx, n.get(), cb);
  JSObjectSetProperty(ctx, global, n.get(), f,
                      hidden ? (kJSPropertyAttributeDontEnum | kJSPropertyAttributeReadOnly |
                                kJSPropertyAttributeDontDelete)
                             : kJSPropertyAttributeNone,
                      nullptr);
}

bool isFunction(JSContextRef ctx, JSValueRef v) {
  return JSValueGetType(ctx, v) == kJSTypeObject && JSObjectIsFunction(ctx, js::asObject(v));
}

}  // namespace

bool HostGlobals::install(JSGlobalContextRef ctx, JSObjectCallAsFunctionCallback nativeCall) {
  ctx_ = ctx;
  tlsHost = this;
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  js::setProperty(ctx, global, "global", global);
  defineFunction(ctx, global, "__zmNativeCall", nativeCall, true);
  defineFunction(ctx, global, "__zmConsole", &HostGlobals::jsConsole, true);
  defineFunction(ctx, global, "__zmReportError", &HostGlobals::jsReportError, true);
  defineFunction(ctx, global, "setTimeout", &HostGlobals::jsSetTimeout, false);
  defineFunction(ctx, global, "setInterval", &HostGlobals::jsSetInterval, false);
  defineFunction(ctx, global, "clearTimeout", &HostGlobals::jsClearTimer, false);
  defineFunction(ctx, global, "clearInterval", &HostGlobals::jsClearTimer, false);

  js::String onRejection("__zmUnhandledRejection");
  JSObjectRef rejection =
      JSObjectMakeFunctionWithCallback(ctx, onRejection.get(), &HostGlobals::jsUnhandledRejection);
  JSValueRef exc = nullptr;
  JSGlobalContextSetUnhandledRejectionCallback(ctx, rejection, &exc);
  if (exc) reportException(exc, "unhandled promise rejections cannot be reported");

  js::String src(kPrelude), url("runtime://prelude");
  exc = nullptr;
  JSEvaluateScript(ctx, src.get(), nullptr, url.get(), 1, &exc);
  if (exc) {
    reportException(exc, "the runtime's globals could not be set up");
    return false;
  }
  return true;
}

void HostGlobals::teardown() {
  if (!ctx_) return;
  for (auto& [id, t] : timers_) {
    jsQueue_->cancel(t.dispatchId);
    release(t);
  }
  timers_.clear();
  ctx_ = nullptr;
  if (tlsHost == this) tlsHost = nullptr;
}

std::size_t HostGlobals::heldValues() const {
  std::size_t n = 0;
  for (const auto& [id, t] : timers_) n += 1 + t.args.size();
  return n;
}

JSObjectRef HostGlobals::hidden(const char* name) {
  // Set up by the prelude, read-only; missing only when the prelude failed.
  JSValueRef v = js::getProperty(ctx_, JSContextGetGlobalObject(ctx_), name);
  return v && isFunction(ctx_, v) ? js::asObject(v) : nullptr;
}

void HostGlobals::defineModule(const std::string& name, const std::vector<std::string>& names,
                               const std::vector<JSObjectRef>& methods,
                               const std::optional<ns::Dictionary>& constants) {
  std::vector<JSValueRef> nameValues;
  nameValues.reserve(names.size());
  for (const auto& m : names) nameValues.push_back(js::makeString(ctx_, m));
  std::vector<JSValueRef> methodValues(methods.begin(), methods.end());
  JSValueRef args[4] = {js::makeString(ctx_, name),
                        JSObjectMakeArray(ctx_, nameValues.size(), nameValues.data(), nullptr),
                        JSObjectMakeArray(ctx_, methodValues.size(), methodValues.data(), nullptr),
                        constants ? js::Converter<ns::Value>::toJS(ctx_, ns::Value(*constants))
                                  : JSValueMakeNull(ctx_)};
  JSObjectRef define = hidden("__zmDefineModule");
  if (!define) return;
  JSValueRef exc = nullptr;
  JSObjectCallAsFunction(ctx_, define, nullptr, 4, args, &exc);
  if (exc) reportException(exc, "native module could not be defined");
}

bool HostGlobals::runApplication(const std::string& name,
                                 const std::optional<ns::Dictionary>& initialProps,
                                 const std::optional<ns::Dictionary>& launchOptions) {
  JSValueRef nameV = js::makeString(ctx_, name);
  JSValueRef exc = nullptr;
  JSValueRef run =
      JSObjectCallAsFunction(ctx_, hidden("__zmApplication"), nullptr, 1, &nameV, &exc);
  if (exc) {
    reportException(exc, "the registered application could not be looked up");
    return false;
  }
  const JSType type = JSValueGetType(ctx_, run);
  if (type == kJSTypeUndefined || type == kJSTypeNull) {
    trace::error("no application registered under the name", {{"name", name}});
    return false;
  }
  if (!isFunction(ctx_, run)) {
    trace::error("the application registered under the name is not a function",
                 {{"name", name}, {"got", js::typeName(ctx_, run)}});
    return false;
  }
  auto dictionary = [&](const std::optional<ns::Dictionary>& d) {
    return d ? js::Converter<ns::Value>::toJS(ctx_, ns::Value(*d)) : JSValueMakeNull(ctx_);
  };
  JSObjectRef params = JSObjectMake(ctx_, nullptr, nullptr);
  js::setProperty(ctx_, params, "initialProps", dictionary(initialProps));
  js::setProperty(ctx_, params, "launchOptions", dictionary(launchOptions));
  JSValueRef arg = params;
  trace::platform("runApplication", {{"name", name}});
  JSObjectCallAsFunction(ctx_, js::asObject(run), nullptr, 1, &arg, &exc);
  if (exc) reportException(exc, "application threw while starting");
  return !exc;
}

int HostGlobals::emit(const std::string& name, const ns::Value& body) {
  JSObjectRef emitter = hidden("__zmEmit");
  if (!emitter) return 0;
  JSValueRef args[2] = {js::makeString(ctx_, name), js::Converter<ns::Value>::toJS(ctx_, body)};
  JSValueRef exc = nullptr;
  JSValueRef r = JSObjectCallAsFunction(ctx_, emitter, nullptr, 2, args, &exc);
  if (exc) {
    reportException(exc, "exception in event listener");
    return 0;
  }
  double n = JSValueToNumber(ctx_, r, nullptr);
  return n >= 0 && n <= INT_MAX ? static_cast<int>(n) : 0;
}

void HostGlobals::reportException(JSValueRef exc, std::string_view what) {
  trace::error(what, {{"exception", js::describeException(ctx_, exc)}});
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
    JSValueRef exc = nullptr;
    double d = JSValueToNumber(ctx_, argv[1], &exc);
    if (exc) {
      *exception = exc;
      return JSValueMakeUndefined(ctx_);
    }
    ms = std::max<std::int32_t>(0, js::toInt32(d));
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
  do {
    lastTimerId_ = lastTimerId_ == INT32_MAX ? 1 : lastTimerId_ + 1;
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
  JSValueRef exc = nullptr;
  double d = JSValueToNumber(ctx, argv[0], &exc);
  if (exc) {
    *exception = exc;
  } else if (std::int32_t id = js::toInt32(d); id > 0) {
    tlsHost->clearTimer(id);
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
  if (tlsHost && argc >= 1) {
    std::string what = argc >= 2 && JSValueIsString(ctx, argv[1])
                           ? *js::toText(ctx, argv[1], nullptr)
                           : std::string("exception in listener");
    tlsHost->reportException(argv[0], what);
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

}  // namespace rt
