#include "platform/runtime/runtime.h"

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/url_loading.h"
#include "platform/trace/trace.h"

namespace rt {

namespace {

// ---- JavaScriptCore helpers ----------------------------------------------

class JSStr {
 public:
  explicit JSStr(const char* s) : s_(JSStringCreateWithUTF8CString(s)) {}
  explicit JSStr(const std::string& s) : JSStr(s.c_str()) {}
  explicit JSStr(JSStringRef adopt) : s_(adopt) {}
  ~JSStr() {
    if (s_) JSStringRelease(s_);
  }
  JSStr(const JSStr&) = delete;
  JSStr& operator=(const JSStr&) = delete;
  JSStringRef get() const { return s_; }
  std::string utf8() const {
    if (!s_) return {};
    size_t max = JSStringGetMaximumUTF8CStringSize(s_);
    std::string out(max, '\0');
    size_t n = JSStringGetUTF8CString(s_, out.data(), max);
    out.resize(n ? n - 1 : 0);
    return out;
  }

 private:
  JSStringRef s_;
};

std::string toText(JSContextRef ctx, JSValueRef v) {
  if (!v) return {};
  JSStr s(JSValueToStringCopy(ctx, v, nullptr));
  return s.utf8();
}

JSValueRef getProperty(JSContextRef ctx, JSObjectRef obj, const char* name) {
  JSStr n(name);
  return JSObjectGetProperty(ctx, obj, n.get(), nullptr);
}

void setProperty(JSContextRef ctx, JSObjectRef obj, const char* name, JSValueRef v,
                 JSPropertyAttributes attrs = kJSPropertyAttributeNone) {
  JSStr n(name);
  JSObjectSetProperty(ctx, obj, n.get(), v, attrs, nullptr);
}

std::string describeException(JSContextRef ctx, JSValueRef exc) {
  std::string text = toText(ctx, exc);
  if (JSValueIsObject(ctx, exc)) {
    JSObjectRef o = JSValueToObject(ctx, exc, nullptr);
    JSValueRef line = getProperty(ctx, o, "line");
    JSValueRef url = getProperty(ctx, o, "sourceURL");
    if (line && JSValueIsNumber(ctx, line)) {
      text += " (" + (JSValueIsString(ctx, url) ? toText(ctx, url) : std::string("?")) + ":" +
              std::to_string(static_cast<long>(JSValueToNumber(ctx, line, nullptr))) + ")";
    }
  }
  return text;
}

JSValueRef makeTypeError(JSContextRef ctx, const std::string& message) {
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSValueRef ctor = getProperty(ctx, global, "TypeError");
  JSStr m(message);
  JSValueRef arg = JSValueMakeString(ctx, m.get());
  if (ctor && JSValueIsObject(ctx, ctor)) {
    JSObjectRef c = JSValueToObject(ctx, ctor, nullptr);
    if (JSObjectIsConstructor(ctx, c)) return JSObjectCallAsConstructor(ctx, c, 1, &arg, nullptr);
  }
  return JSObjectMakeError(ctx, 1, &arg, nullptr);
}

// ---- Value conversion ----------------------------------------------------

constexpr int kMaxDepth = 64;

ns::Number numberFromJS(double d) {
  // Integral numbers within the exact range stay integers, as the platform's
  // number objects made from JSON do.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0) {
    return ns::Number::integer(static_cast<std::int64_t>(d));
  }
  return ns::Number::real(d);
}

// JavaScript value to a plain value; false (with `why`) for what has no
// plain form: functions, symbols, cycles and very deep nesting.
bool valueFromJS(JSContextRef ctx, JSValueRef v, ns::Value& out, std::string& why, int depth) {
  if (depth > kMaxDepth) {
    why = "is nested too deeply (or refers to itself)";
    return false;
  }
  switch (JSValueGetType(ctx, v)) {
    case kJSTypeUndefined:
    case kJSTypeNull:
      out = ns::Value::null();
      return true;
    case kJSTypeBoolean:
      out = ns::Value::boolean(JSValueToBoolean(ctx, v));
      return true;
    case kJSTypeNumber:
      out = ns::Value(numberFromJS(JSValueToNumber(ctx, v, nullptr)));
      return true;
    case kJSTypeString:
      out = ns::Value(toText(ctx, v));
      return true;
    case kJSTypeObject:
      break;
    default:
      why = "holds a value with no native form";
      return false;
  }
  JSObjectRef obj = JSValueToObject(ctx, v, nullptr);
  if (JSObjectIsFunction(ctx, obj)) {
    why = "holds a function";
    return false;
  }
  if (JSValueIsArray(ctx, v)) {
    JSValueRef lenV = getProperty(ctx, obj, "length");
    auto len = static_cast<unsigned>(JSValueToNumber(ctx, lenV, nullptr));
    ns::Array arr;
    arr.reserve(len);
    for (unsigned i = 0; i < len; ++i) {
      ns::Value e;
      if (!valueFromJS(ctx, JSObjectGetPropertyAtIndex(ctx, obj, i, nullptr), e, why, depth + 1)) {
        return false;
      }
      arr.push_back(std::move(e));
    }
    out = ns::Value(std::move(arr));
    return true;
  }
  ns::Dictionary dict;
  JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, obj);
  size_t count = JSPropertyNameArrayGetCount(names);
  bool ok = true;
  for (size_t i = 0; i < count && ok; ++i) {
    JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
    JSValueRef pv = JSObjectGetProperty(ctx, obj, name, nullptr);
    if (JSValueIsUndefined(ctx, pv)) continue;  // left out, as JSON leaves it
    ns::Value e;
    if (!valueFromJS(ctx, pv, e, why, depth + 1)) {
      ok = false;
      break;
    }
    JSStringRetain(name);
    JSStr key(name);
    dict.emplace(key.utf8(), std::move(e));
  }
  JSPropertyNameArrayRelease(names);
  if (!ok) return false;
  out = ns::Value(std::move(dict));
  return true;
}

JSValueRef valueToJS(JSContextRef ctx, const ns::Value& v) {
  using T = ns::Value::Type;
  switch (v.type()) {
    case T::Nil:
      return JSValueMakeUndefined(ctx);
    case T::Null:
      return JSValueMakeNull(ctx);
    case T::String: {
      JSStr s(*v.string());
      return JSValueMakeString(ctx, s.get());
    }
    case T::Number: {
      const ns::Number& n = *v.number();
      if (n.isBoolean()) return JSValueMakeBoolean(ctx, n.boolValue());
      return JSValueMakeNumber(ctx, n.doubleValue());
    }
    case T::Data: {
      std::vector<JSValueRef> bytes;
      for (auto b : *v.data()) bytes.push_back(JSValueMakeNumber(ctx, b));
      return JSObjectMakeArray(ctx, bytes.size(), bytes.data(), nullptr);
    }
    case T::Array: {
      std::vector<JSValueRef> items;
      for (const auto& e : *v.array()) items.push_back(valueToJS(ctx, e));
      return JSObjectMakeArray(ctx, items.size(), items.data(), nullptr);
    }
    case T::Dictionary: {
      JSObjectRef o = JSObjectMake(ctx, nullptr, nullptr);
      for (const auto& [k, e] : *v.dictionary()) setProperty(ctx, o, k.c_str(), valueToJS(ctx, e));
      return o;
    }
    case T::Error: {
      const ns::Error& e = *v.error();
      JSStr m(e.localizedDescription);
      JSValueRef arg = JSValueMakeString(ctx, m.get());
      JSObjectRef err = JSObjectMakeError(ctx, 1, &arg, nullptr);
      JSStr d(e.domain);
      setProperty(ctx, err, "domain", JSValueMakeString(ctx, d.get()));
      setProperty(ctx, err, "code", JSValueMakeNumber(ctx, static_cast<double>(e.code)));
      return err;
    }
    case T::Object: {
      JSStr s(v.object()->description());
      return JSValueMakeString(ctx, s.get());
    }
  }
  return JSValueMakeUndefined(ctx);
}

// JavaScript's ToInt32: wraps modulo 2^32, NaN and infinities give 0.
std::int32_t toInt32(double d) {
  if (!std::isfinite(d)) return 0;
  double t = std::fmod(std::trunc(d), 4294967296.0);
  if (t < 0) t += 4294967296.0;
  auto u = static_cast<std::uint32_t>(t);
  return static_cast<std::int32_t>(u);
}

// A number as an unsigned 64-bit integer, as the platform's number objects
// give it: truncated; negative numbers wrap as two's complement; values past
// the range saturate; NaN gives 0.
std::uint64_t toUInt64(double d) {
  if (std::isnan(d)) return 0;
  return ns::Number::real(d).uint64Value();
}

// ---- The runtime instance ------------------------------------------------

const char* kPrelude = R"JS(
(function (global) {
  'use strict';
  var apps = Object.create(null);
  global.AppRegistry = Object.freeze({
    registerApplication: function (name, run) {
      if (typeof run !== 'function') throw new TypeError('AppRegistry.registerApplication: run must be a function');
      apps[String(name)] = run;
    },
    getApplication: function (name) { return apps[String(name)]; }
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
  Object.defineProperty(global, '__zmEmit', { value: function (name, body) {
    var l = (listeners[name] || []).slice();
    for (var i = 0; i < l.length; i++) {
      try { l[i](body); } catch (e) { __zmReportError(e); }
    }
    return l.length;
  }});
  var modules = {};
  global.NativeModules = modules;
  Object.defineProperty(global, '__zmDefineModule', { value: function (name, index, methods, constants) {
    var m = {};
    methods.forEach(function (jsName, j) {
      m[jsName] = function () { return __zmNativeCall(index, j, Array.prototype.slice.call(arguments)); };
    });
    if (constants) {
      Object.keys(constants).forEach(function (k) {
        Object.defineProperty(m, k, { value: constants[k], enumerable: true, writable: false });
      });
    }
    modules[name] = Object.freeze(m);
  }});
  function fmt(args) {
    return Array.prototype.map.call(args, function (a) {
      if (typeof a === 'string') return a;
      if (a instanceof Error) return String(a);
      try { var s = JSON.stringify(a); return s === undefined ? String(a) : s; } catch (e) { return String(a); }
    }).join(' ');
  }
  global.console = {};
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    global.console[level] = function () { __zmConsole(level, fmt(arguments)); };
  });
})(this);
)JS";

class InstanceImpl;

thread_local InstanceImpl* tlsInstance = nullptr;

struct ModuleState {
  const ModuleClass* cls = nullptr;
  std::string name;
  struct Method {
    std::string jsName;
    const ExportedMethod* exported = nullptr;
    std::vector<ParsedArg> args;
    std::string signature;  // keeps the parsed names' storage alive
  };
  std::vector<Method> methods;
  std::mutex mu;
  std::shared_ptr<Module> instance;
  bool stopped = false;
  std::shared_ptr<dispatch::Queue> queue;
  std::optional<ns::Dictionary> constants;

  // The instance, created on first need; none once the runtime has stopped.
  std::shared_ptr<Module> ensureInstance() {
    std::lock_guard l(mu);
    if (stopped) return nullptr;
    if (!instance) instance = cls->create();
    return instance;
  }
};

std::mutex gCurrentMu;
std::weak_ptr<Instance> gCurrent;

class InstanceImpl : public Instance, public std::enable_shared_from_this<InstanceImpl> {
 public:
  explicit InstanceImpl(Options o) : options_(std::move(o)) {}

  ~InstanceImpl() override { shutdown(); }

  void begin() {
    jsQueue_ = dispatch::createSerialQueue("javascript");
    // Module classes, names and records are read now, once.
    for (const ModuleClass* cls : registeredModules()) {
      std::string problem = validateModuleClass(*cls);
      if (!problem.empty()) {
        trace::error("native module rejected", {{"module", cls->className}, {"reason", problem}});
        std::fprintf(stderr, "fatal: native module %s: %s\n", cls->className, problem.c_str());
        std::abort();
      }
      auto state = std::make_shared<ModuleState>();
      state->cls = cls;
      const char* own = cls->moduleName ? cls->moduleName() : "";
      state->name = (own && *own) ? own : cls->className;
      for (const ExportedMethod& m : cls->methods) {
        const MethodRecord* r = m.record();
        ModuleState::Method md;
        md.signature = r->signature;
        md.jsName = std::string(jsNameOf(*r));
        md.exported = &m;
        std::array<ParsedArg, 32> parsed{};
        int n = parseSignature(md.signature, parsed);
        md.args.assign(parsed.begin(), parsed.begin() + n);
        state->methods.push_back(std::move(md));
      }
      bool mainSetup = cls->requiresMainQueueSetup && cls->requiresMainQueueSetup();
      if (mainSetup) {
        // Created on the main thread now, with its constants asked there.
        auto m = state->ensureInstance();
        if (cls->hasConstants) state->constants = m->constantsToExport().value_or(ns::Dictionary{});
      }
      modules_.push_back(std::move(state));
    }
    auto self = shared_from_this();
    jsQueue_->async([self] { self->runOnJSThread(); });
  }

  void shutdown() override {
    std::shared_ptr<dispatch::Queue> js;
    {
      std::lock_guard l(mu_);
      if (stopped_) return;
      stopped_ = true;
      js = jsQueue_;
    }
    if (js) {
      if (js->isCurrent()) {
        teardownJS();
      } else {
        std::promise<void> done;
        js->async([this, &done] {
          teardownJS();
          done.set_value();
        });
        done.get_future().wait();
      }
    }
    // Module queues end after their current task; their instances go with
    // the last task that holds them.
    // The modules go here, on the thread that stops the runtime (the main
    // thread when the root view goes), unless a call still running holds one.
    for (auto& m : modules_) {
      std::shared_ptr<dispatch::Queue> q;
      std::shared_ptr<Module> instance;
      {
        std::lock_guard l(m->mu);
        m->stopped = true;
        q = std::move(m->queue);
        instance = std::move(m->instance);
      }
      q.reset();  // joins the queue's thread outside the lock its tasks take
      instance.reset();
    }
    std::lock_guard l(mu_);
    jsQueue_.reset();
  }

  void sendEvent(std::string name, ns::Value body, std::function<void(int)> done) override {
    // The done callback is shared so that it still runs, with 0, when the
    // runtime has stopped and the event cannot be queued.
    auto shared = std::make_shared<std::function<void(int)>>(std::move(done));
    bool queued =
        post([self = shared_from_this(), name = std::move(name), body = std::move(body), shared] {
          int count = 0;
          if (self->ctx_) count = self->emit(name, body);
          if (*shared) (*shared)(count);
        });
    if (!queued && *shared) (*shared)(0);
  }

  void countHeldValues(std::function<void(std::size_t)> done) override {
    post([self = shared_from_this(), done = std::move(done)] { done(self->protected_.size()); });
  }

  void evaluate(std::string source, std::string sourceURL,
                std::function<void(ns::Value)> done) override {
    post([self = shared_from_this(), source = std::move(source), sourceURL = std::move(sourceURL),
          done = std::move(done)] {
      ns::Value result;
      if (self->ctx_) {
        JSStr src(source), url(sourceURL);
        JSValueRef exc = nullptr;
        JSValueRef r = JSEvaluateScript(self->ctx_, src.get(), nullptr, url.get(), 1, &exc);
        if (exc) {
          result = ns::Value(ns::Error{"JavaScript", 1, describeException(self->ctx_, exc)});
          self->reportException(exc, "uncaught exception");
        } else {
          std::string why;
          if (!valueFromJS(self->ctx_, r, result, why, 0)) result = toText(self->ctx_, r);
        }
      }
      if (done) done(result);
    });
  }

  // ---- Called from callbacks' targets (any thread) ----

  // Queues work on the JavaScript thread; false when the runtime has stopped.
  bool post(dispatch::Task t) {
    std::shared_ptr<dispatch::Queue> q;
    {
      std::lock_guard l(mu_);
      if (stopped_) return false;
      q = jsQueue_;
    }
    if (!q) return false;
    q->async(std::move(t));
    return true;
  }

  void callProtected(std::uint64_t id, ns::Array args) {
    if (!ctx_) return;
    auto it = protected_.find(id);
    if (it == protected_.end()) return;
    JSObjectRef fn = JSValueToObject(ctx_, it->second, nullptr);
    std::vector<JSValueRef> jsArgs;
    for (const auto& a : args) jsArgs.push_back(valueToJS(ctx_, a));
    JSValueRef exc = nullptr;
    JSObjectCallAsFunction(ctx_, fn, nullptr, jsArgs.size(), jsArgs.data(), &exc);
    if (exc) reportException(exc, "exception in callback");
  }

  void unprotect(std::uint64_t id) {
    if (!ctx_) return;
    auto it = protected_.find(id);
    if (it == protected_.end()) return;
    JSValueUnprotect(ctx_, it->second);
    protected_.erase(it);
  }

  std::uint64_t protect(JSValueRef v) {
    JSValueProtect(ctx_, v);
    std::uint64_t id = ++nextProtectedId_;
    protected_[id] = v;
    return id;
  }

  // ---- JavaScript thread ----

  static JSValueRef jsNativeCall(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                 const JSValueRef argv[], JSValueRef* exception) {
    InstanceImpl* self = tlsInstance;
    if (!self || argc < 3) return JSValueMakeUndefined(ctx);
    auto mi = static_cast<size_t>(JSValueToNumber(ctx, argv[0], nullptr));
    auto ji = static_cast<size_t>(JSValueToNumber(ctx, argv[1], nullptr));
    if (mi >= self->modules_.size() || ji >= self->modules_[mi]->methods.size()) {
      *exception = makeTypeError(ctx, "no such native method");
      return JSValueMakeUndefined(ctx);
    }
    JSObjectRef argsArray = JSValueToObject(ctx, argv[2], nullptr);
    auto count =
        static_cast<size_t>(JSValueToNumber(ctx, getProperty(ctx, argsArray, "length"), nullptr));
    std::vector<JSValueRef> args;
    for (size_t i = 0; i < count; ++i) {
      args.push_back(JSObjectGetPropertyAtIndex(ctx, argsArray, static_cast<unsigned>(i), nullptr));
    }
    std::string error;
    if (!self->callNative(mi, ji, args, error)) {
      *exception = makeTypeError(ctx, error);
    }
    return JSValueMakeUndefined(ctx);
  }

  static JSValueRef jsConsole(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                              const JSValueRef argv[], JSValueRef*) {
    if (argc >= 2) trace::console(toText(ctx, argv[0]), toText(ctx, argv[1]));
    return JSValueMakeUndefined(ctx);
  }

  static JSValueRef jsReportError(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                  const JSValueRef argv[], JSValueRef*) {
    if (tlsInstance && argc >= 1) tlsInstance->reportException(argv[0], "exception in listener");
    return JSValueMakeUndefined(ctx);
  }

  static JSValueRef jsSetTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                               const JSValueRef argv[], JSValueRef* exception, bool repeat) {
    InstanceImpl* self = tlsInstance;
    if (!self) return JSValueMakeUndefined(ctx);
    if (argc < 1 || !JSValueIsObject(ctx, argv[0]) ||
        !JSObjectIsFunction(ctx, JSValueToObject(ctx, argv[0], nullptr))) {
      *exception = makeTypeError(ctx, repeat ? "setInterval: callback must be a function"
                                             : "setTimeout: callback must be a function");
      return JSValueMakeUndefined(ctx);
    }
    double ms = argc >= 2 ? JSValueToNumber(ctx, argv[1], nullptr) : 0;
    if (!std::isfinite(ms) || ms < 0) ms = 0;
    if (ms > 2147483647.0) ms = 2147483647.0;
    std::uint64_t fn = self->protect(argv[0]);
    std::uint64_t timerId = ++self->nextTimerId_;
    self->timers_[timerId] = Timer{fn, 0, repeat, static_cast<long>(ms)};
    self->armTimer(timerId);
    return JSValueMakeNumber(ctx, static_cast<double>(timerId));
  }

  static JSValueRef jsSetTimeout(JSContextRef ctx, JSObjectRef f, JSObjectRef t, size_t argc,
                                 const JSValueRef argv[], JSValueRef* exception) {
    return jsSetTimer(ctx, f, t, argc, argv, exception, false);
  }
  static JSValueRef jsSetInterval(JSContextRef ctx, JSObjectRef f, JSObjectRef t, size_t argc,
                                  const JSValueRef argv[], JSValueRef* exception) {
    return jsSetTimer(ctx, f, t, argc, argv, exception, true);
  }
  static JSValueRef jsClearTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                 const JSValueRef argv[], JSValueRef*) {
    InstanceImpl* self = tlsInstance;
    if (self && argc >= 1 && JSValueIsNumber(ctx, argv[0])) {
      self->clearTimer(static_cast<std::uint64_t>(JSValueToNumber(ctx, argv[0], nullptr)));
    }
    return JSValueMakeUndefined(ctx);
  }

 private:
  struct Timer {
    std::uint64_t fn;
    std::uint64_t dispatchId;
    bool repeat;
    long ms;
  };

  void armTimer(std::uint64_t timerId) {
    auto it = timers_.find(timerId);
    if (it == timers_.end()) return;
    std::weak_ptr<InstanceImpl> weak = shared_from_this();
    it->second.dispatchId =
        jsQueue_->asyncAfter(std::chrono::milliseconds(it->second.ms), [weak, timerId] {
          if (auto self = weak.lock()) self->fireTimer(timerId);
        });
  }

  void fireTimer(std::uint64_t timerId) {
    auto it = timers_.find(timerId);
    if (it == timers_.end() || !ctx_) return;
    Timer t = it->second;
    if (!t.repeat) timers_.erase(it);
    callProtected(t.fn, {});
    if (t.repeat) {
      if (timers_.count(timerId)) armTimer(timerId);
    } else {
      unprotect(t.fn);
    }
  }

  void clearTimer(std::uint64_t timerId) {
    auto it = timers_.find(timerId);
    if (it == timers_.end()) return;
    jsQueue_->cancel(it->second.dispatchId);
    unprotect(it->second.fn);
    timers_.erase(it);
  }

  // A bridge callback for one JavaScript function: the function stays
  // protected while any copy of the callback lives, and is released on the
  // JavaScript thread whichever thread drops the last copy.
  class JSCallbackTarget : public Callback::Target {
   public:
    JSCallbackTarget(std::weak_ptr<InstanceImpl> inst, std::uint64_t id)
        : inst_(std::move(inst)), id_(id) {}
    ~JSCallbackTarget() override {
      if (auto inst = inst_.lock()) {
        std::uint64_t id = id_;
        std::weak_ptr<InstanceImpl> weak = inst_;
        inst->post([weak, id] {
          if (auto i = weak.lock()) i->unprotect(id);
        });
      }
    }
    void invoke(ns::Array args) override {
      if (auto inst = inst_.lock()) {
        std::uint64_t id = id_;
        std::weak_ptr<InstanceImpl> weak = inst_;
        inst->post([weak, id, args = std::move(args)]() mutable {
          if (auto i = weak.lock()) i->callProtected(id, std::move(args));
        });
      }
    }

   private:
    std::weak_ptr<InstanceImpl> inst_;
    std::uint64_t id_;
  };

  bool convertArg(const ModuleState& mod, const ModuleState::Method& method, size_t index,
                  JSValueRef v, Arg& out, std::string& error) {
    JSContextRef ctx = ctx_;
    const ParsedArg& p = method.args[index];
    const bool isNull = JSValueIsNull(ctx, v) || JSValueIsUndefined(ctx, v);
    auto fail = [&](const std::string& expected) {
      const char* got = "object";
      switch (JSValueGetType(ctx, v)) {
        case kJSTypeUndefined:
          got = "undefined";
          break;
        case kJSTypeNull:
          got = "null";
          break;
        case kJSTypeBoolean:
          got = "boolean";
          break;
        case kJSTypeNumber:
          got = "number";
          break;
        case kJSTypeString:
          got = "string";
          break;
        case kJSTypeObject:
          got = JSValueIsArray(ctx, v)                                      ? "array"
                : JSObjectIsFunction(ctx, JSValueToObject(ctx, v, nullptr)) ? "function"
                                                                            : "object";
          break;
        default:
          got = "symbol";
      }
      error = mod.name + "." + method.jsName + ": argument " + std::to_string(index + 1) + " (" +
              std::string(p.name) + ") must be " + expected + ", got " + got;
      return false;
    };
    switch (p.kind) {
      case ArgKind::Text:
        if (isNull) {
          out = Text{};
          return true;
        }
        if (!JSValueIsString(ctx, v)) return fail("text");
        out = Text{toText(ctx, v)};
        return true;
      case ArgKind::Number:
        if (isNull) {
          out = NumberArg{};
          return true;
        }
        if (JSValueIsBoolean(ctx, v)) {
          out = NumberArg{ns::Number::boolean(JSValueToBoolean(ctx, v))};
          return true;
        }
        if (!JSValueIsNumber(ctx, v)) return fail("a number");
        out = NumberArg{numberFromJS(JSValueToNumber(ctx, v, nullptr))};
        return true;
      case ArgKind::Dictionary: {
        if (isNull) {
          out = DictArg{};
          return true;
        }
        if (!JSValueIsObject(ctx, v) || JSValueIsArray(ctx, v) ||
            JSObjectIsFunction(ctx, JSValueToObject(ctx, v, nullptr))) {
          return fail("an object");
        }
        ns::Value val;
        std::string why;
        if (!valueFromJS(ctx, v, val, why, 0))
          return fail("an object of plain values (it " + why + ")");
        out = DictArg{*val.dictionary()};
        return true;
      }
      case ArgKind::Array:
      case ArgKind::TextArray: {
        if (isNull) {
          if (p.kind == ArgKind::Array)
            out = ArrayArg{};
          else
            out = TextArrayArg{};
          return true;
        }
        if (!JSValueIsArray(ctx, v))
          return fail(p.kind == ArgKind::Array ? "an array" : "an array of text");
        ns::Value val;
        std::string why;
        if (!valueFromJS(ctx, v, val, why, 0))
          return fail("an array of plain values (it " + why + ")");
        if (p.kind == ArgKind::Array) {
          out = ArrayArg{*val.array()};
          return true;
        }
        std::vector<std::string> texts;
        for (const auto& e : *val.array()) {
          if (!e.isString()) return fail("an array of text");
          texts.push_back(*e.string());
        }
        out = TextArrayArg{std::move(texts)};
        return true;
      }
      case ArgKind::Float:
      case ArgKind::Int32:
      case ArgKind::UInt64: {
        double d = 0;
        if (!isNull) {
          if (!JSValueIsNumber(ctx, v)) return fail("a number");
          d = JSValueToNumber(ctx, v, nullptr);
        }
        if (p.kind == ArgKind::Float)
          out = static_cast<float>(d);
        else if (p.kind == ArgKind::Int32)
          out = toInt32(d);
        else
          out = toUInt64(d);
        return true;
      }
      case ArgKind::Callback: {
        if (!JSValueIsObject(ctx, v) ||
            !JSObjectIsFunction(ctx, JSValueToObject(ctx, v, nullptr))) {
          return fail("a function");
        }
        std::uint64_t id = protect(v);
        out = Callback(std::make_shared<JSCallbackTarget>(weak_from_this(), id));
        return true;
      }
    }
    return false;
  }

  bool callNative(size_t mi, size_t ji, const std::vector<JSValueRef>& jsArgs, std::string& error) {
    auto mod = modules_[mi];
    const auto& method = mod->methods[ji];
    if (jsArgs.size() < method.args.size()) {
      error = mod->name + "." + method.jsName + ": expects " + std::to_string(method.args.size()) +
              " arguments, got " + std::to_string(jsArgs.size());
      return false;
    }
    std::vector<Arg> args(method.args.size());
    for (size_t i = 0; i < method.args.size(); ++i) {
      if (!convertArg(*mod, method, i, jsArgs[i], args[i], error)) return false;
    }
    std::shared_ptr<dispatch::Queue> queue = queueFor(*mod);
    if (!queue) return true;  // stopping
    const ExportedMethod* exported = method.exported;
    queue->async([mod, exported, args = std::move(args)]() mutable {
      if (auto module = mod->ensureInstance()) exported->invoke(*module, args);
    });
    return true;
  }

  std::shared_ptr<dispatch::Queue> queueFor(ModuleState& mod) {
    auto m = mod.ensureInstance();
    if (!m) return nullptr;
    std::lock_guard l(mod.mu);
    if (!mod.queue) {
      mod.queue = m->methodQueue();
      if (!mod.queue) mod.queue = dispatch::createSerialQueue(mod.name);
    }
    return mod.queue;
  }

  void defineFunction(JSObjectRef global, const char* name, JSObjectCallAsFunctionCallback cb,
                      bool hidden) {
    JSStr n(name);
    JSObjectRef f = JSObjectMakeFunctionWithCallback(ctx_, n.get(), cb);
    JSObjectSetProperty(ctx_, global, n.get(), f,
                        hidden ? (kJSPropertyAttributeDontEnum | kJSPropertyAttributeReadOnly)
                               : kJSPropertyAttributeNone,
                        nullptr);
  }

  void runOnJSThread() {
    tlsInstance = this;
    ctx_ = JSGlobalContextCreate(nullptr);
    JSObjectRef global = JSContextGetGlobalObject(ctx_);
    setProperty(ctx_, global, "global", global);
    defineFunction(global, "__zmNativeCall", &InstanceImpl::jsNativeCall, true);
    defineFunction(global, "__zmConsole", &InstanceImpl::jsConsole, true);
    defineFunction(global, "__zmReportError", &InstanceImpl::jsReportError, true);
    defineFunction(global, "setTimeout", &InstanceImpl::jsSetTimeout, false);
    defineFunction(global, "setInterval", &InstanceImpl::jsSetInterval, false);
    defineFunction(global, "clearTimeout", &InstanceImpl::jsClearTimer, false);
    defineFunction(global, "clearInterval", &InstanceImpl::jsClearTimer, false);
    if (!evaluateSource(kPrelude, "runtime://prelude")) return;

    // NativeModules: one object per module with its methods and constants.
    JSObjectRef define =
        JSValueToObject(ctx_, getProperty(ctx_, global, "__zmDefineModule"), nullptr);
    for (size_t i = 0; i < modules_.size(); ++i) {
      const auto& m = *modules_[i];
      std::vector<JSValueRef> names;
      for (const auto& md : m.methods) {
        JSStr s(md.jsName);
        names.push_back(JSValueMakeString(ctx_, s.get()));
      }
      JSStr name(m.name);
      JSValueRef args[4] = {
          JSValueMakeString(ctx_, name.get()), JSValueMakeNumber(ctx_, static_cast<double>(i)),
          JSObjectMakeArray(ctx_, names.size(), names.data(), nullptr),
          m.cls->hasConstants ? valueToJS(ctx_, ns::Value(m.constants.value_or(ns::Dictionary{})))
                              : JSValueMakeNull(ctx_)};
      JSObjectCallAsFunction(ctx_, define, nullptr, 4, args, nullptr);
    }
    trace::platform("runtimeStarted", {{"modules", moduleNames()}});
    loadBundle();
  }

  nlohmann::ordered_json moduleNames() const {
    auto a = nlohmann::ordered_json::array();
    for (const auto& m : modules_) a.push_back(m->name);
    return a;
  }

  bool evaluateSource(const std::string& source, const std::string& url) {
    JSStr src(source), u(url);
    JSValueRef exc = nullptr;
    if (!JSCheckScriptSyntax(ctx_, src.get(), u.get(), 1, &exc)) {
      trace::error("JavaScript bundle does not parse",
                   {{"url", url}, {"exception", describeException(ctx_, exc)}});
      return false;
    }
    exc = nullptr;
    JSEvaluateScript(ctx_, src.get(), nullptr, u.get(), 1, &exc);
    if (exc) {
      trace::error("JavaScript bundle threw while loading",
                   {{"url", url}, {"exception", describeException(ctx_, exc)}});
      return false;
    }
    return true;
  }

  void loadBundle() {
    if (!options_.bundleURL) {
      trace::error("no JavaScript bundle location", {{"module", options_.moduleName}});
      return;
    }
    const std::string& url = *options_.bundleURL;
    // A packaged bundle is a file URL; a development server's is http(s).
    ns::Error error;
    std::optional<ns::Data> data = ns::dataWithContentsOfURL(url, &error);
    if (!data) {
      trace::error("JavaScript bundle could not be loaded",
                   {{"url", url}, {"reason", error.localizedDescription}});
      return;
    }
    std::string source(data->begin(), data->end());
    trace::platform("bundleLoaded", {{"url", url}, {"bytes", source.size()}});
    if (!evaluateSource(source, url)) return;
    runApplication();
  }

  void runApplication() {
    JSObjectRef global = JSContextGetGlobalObject(ctx_);
    JSObjectRef registry = JSValueToObject(ctx_, getProperty(ctx_, global, "AppRegistry"), nullptr);
    JSObjectRef get = JSValueToObject(ctx_, getProperty(ctx_, registry, "getApplication"), nullptr);
    JSStr name(options_.moduleName);
    JSValueRef nameV = JSValueMakeString(ctx_, name.get());
    JSValueRef run = JSObjectCallAsFunction(ctx_, get, registry, 1, &nameV, nullptr);
    if (!run || !JSValueIsObject(ctx_, run)) {
      trace::error("no application registered under the name", {{"name", options_.moduleName}});
      return;
    }
    JSObjectRef params = JSObjectMake(ctx_, nullptr, nullptr);
    setProperty(ctx_, params, "initialProps",
                options_.initialProperties ? valueToJS(ctx_, ns::Value(*options_.initialProperties))
                                           : JSValueMakeNull(ctx_));
    setProperty(ctx_, params, "launchOptions",
                options_.launchOptions ? valueToJS(ctx_, ns::Value(*options_.launchOptions))
                                       : JSValueMakeNull(ctx_));
    JSValueRef arg = params;
    JSValueRef exc = nullptr;
    trace::platform("runApplication", {{"name", options_.moduleName}});
    JSObjectCallAsFunction(ctx_, JSValueToObject(ctx_, run, nullptr), nullptr, 1, &arg, &exc);
    if (exc) reportException(exc, "application threw while starting");
  }

  int emit(const std::string& name, const ns::Value& body) {
    JSObjectRef global = JSContextGetGlobalObject(ctx_);
    JSObjectRef fn = JSValueToObject(ctx_, getProperty(ctx_, global, "__zmEmit"), nullptr);
    JSStr n(name);
    JSValueRef args[2] = {JSValueMakeString(ctx_, n.get()), valueToJS(ctx_, body)};
    JSValueRef exc = nullptr;
    JSValueRef r = JSObjectCallAsFunction(ctx_, fn, nullptr, 2, args, &exc);
    if (exc) {
      reportException(exc, "exception in event listener");
      return 0;
    }
    return static_cast<int>(JSValueToNumber(ctx_, r, nullptr));
  }

  void reportException(JSValueRef exc, const char* what) {
    trace::error(what, {{"exception", describeException(ctx_, exc)}});
  }

  void teardownJS() {
    if (!ctx_) return;
    for (auto& [id, v] : protected_) JSValueUnprotect(ctx_, v);
    protected_.clear();
    for (auto& [id, t] : timers_) jsQueue_->cancel(t.dispatchId);
    timers_.clear();
    JSGlobalContextRelease(ctx_);
    ctx_ = nullptr;
    tlsInstance = nullptr;
  }

  Options options_;
  std::mutex mu_;
  bool stopped_ = false;
  std::shared_ptr<dispatch::Queue> jsQueue_;
  std::vector<std::shared_ptr<ModuleState>> modules_;  // fixed once begin() returns

  // JavaScript thread only.
  JSGlobalContextRef ctx_ = nullptr;
  std::map<std::uint64_t, JSValueRef> protected_;
  std::uint64_t nextProtectedId_ = 0;
  std::map<std::uint64_t, Timer> timers_;
  std::uint64_t nextTimerId_ = 0;
};

}  // namespace

std::string validateModuleClass(const ModuleClass& cls) {
  for (const ExportedMethod& m : cls.methods) {
    const MethodRecord* r = m.record ? m.record() : nullptr;
    if (!r || !r->signature) return "a method has no record";
    std::array<ParsedArg, 32> parsed{};
    int n = parseSignature(r->signature, parsed);
    if (n < 0) return std::string("signature does not parse: ") + r->signature;
    auto kinds = m.parameterKinds();
    if (static_cast<size_t>(n) != kinds.size()) {
      return std::string("signature ") + r->signature + " declares " + std::to_string(n) +
             " arguments, the method takes " + std::to_string(kinds.size());
    }
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (parsed[i].kind != kinds[i]) {
        return std::string("signature ") + r->signature + ": argument " + std::to_string(i + 1) +
               " is declared " + kindName(parsed[i].kind) + ", the method takes " +
               kindName(kinds[i]);
      }
    }
    if (r->isSync) return std::string("synchronous methods are not supported: ") + r->signature;
    if (jsNameOf(*r).empty()) return std::string("no JavaScript name: ") + r->signature;
  }
  return {};
}

std::shared_ptr<Instance> Instance::start(Options options) {
  auto inst = std::make_shared<InstanceImpl>(std::move(options));
  inst->begin();
  std::lock_guard l(gCurrentMu);
  gCurrent = inst;
  return inst;
}

std::shared_ptr<Instance> Instance::current() {
  std::lock_guard l(gCurrentMu);
  return gCurrent.lock();
}

BundleURLProvider& BundleURLProvider::sharedSettings() {
  static BundleURLProvider p;
  return p;
}

std::optional<std::string> BundleURLProvider::jsBundleURLForBundleRoot(
    std::string_view bundleRoot, const std::optional<std::string>& fallbackResource) {
  auto settings = device::section("runtime");
  auto server = settings.find("developmentServer");
  if (server != settings.end() && server->is_string() && !server->get<std::string>().empty()) {
    std::string base = server->get<std::string>();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + std::string(bundleRoot) + ".bundle?platform=ios&dev=true";
  }
  std::string resource = fallbackResource.value_or("main");
  std::filesystem::path p = device::appDir() / (resource + ".jsbundle");
  std::error_code ec;
  if (std::filesystem::is_regular_file(p, ec))
    return "file://" + std::filesystem::absolute(p).string();
  return std::nullopt;
}

RootView::RootView(std::optional<std::string> bundleURL, std::string moduleName,
                   std::optional<ns::Dictionary> initialProperties,
                   std::optional<ns::Dictionary> launchOptions) {
  instance_ =
      Instance::start(Instance::Options{std::move(bundleURL), std::move(moduleName),
                                        std::move(initialProperties), std::move(launchOptions)});
}

RootView::~RootView() {
  if (instance_) instance_->shutdown();
}

}  // namespace rt
