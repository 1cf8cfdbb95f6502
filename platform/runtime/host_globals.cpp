/*
 * Installs the host globals in a JavaScriptCore context and serves them from native code.
 * install() defines the timer functions on the global object, registers the unhandled-rejection
 * callback, then runs the prelude as a function and keeps protected references to the hooks in the
 * object it returns. defineModule, runApplication, emit and the timer id conversion later call
 * those hooks. Timers live in timers_ by id, each holding its protected function and arguments
 * until it fires once, is cleared, or teardown() runs. The static callbacks find the instance
 * through a thread-local pointer that install() sets, so they do nothing on any other thread.
 */
#include "platform/runtime/host_globals.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>

#include "platform/runtime/conversion.h"
#include "platform/runtime/js_support.h"
#include "platform/runtime/prelude.h"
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

// JavaScriptCore callbacks carry no instance, so the static callbacks find it here; while it is
// null (before install, after teardown, or on another thread) they return undefined.
thread_local HostGlobals* tlsHost = nullptr;

// The largest timer id (setLargestTimerIdForTests).
std::atomic<std::int32_t> gLargestTimerId{INT32_MAX};

// One string serves as both the function's name and the property's name; with no attributes the
// bundle may overwrite or delete the global, and any exception from setting it is dropped.
void defineFunction(JSContextRef ctx, JSObjectRef global, const char* name,
                    JSObjectCallAsFunctionCallback cb) {
  js::String n(name);
  JSObjectRef f = JSObjectMakeFunctionWithCallback(ctx, n.get(), cb);
  JSObjectSetProperty(ctx, global, n.get(), f, kJSPropertyAttributeNone, nullptr);
}

// JSObjectIsFunction takes an object, so the type is checked first; any callable object passes.
bool isFunction(JSContextRef ctx, JSValueRef v) {
  return JSValueGetType(ctx, v) == kJSTypeObject && JSObjectIsFunction(ctx, js::asObject(v));
}

// A property of a thrown object that is a number or text, read without
// letting a getter's exception out.
JSValueRef thrownProperty(JSContextRef ctx, JSObjectRef o, const char* name) {
  // A getter's exception is caught here and the value discarded, so a throwing getter reads as an
  // absent field instead of raising a second exception while the first is being reported.
  JSValueRef ignored = nullptr;
  JSValueRef v = js::getProperty(ctx, o, name, &ignored);
  return ignored ? nullptr : v;
}

}  // namespace

trace::json exceptionFields(JSContextRef ctx, JSValueRef exc) {
  trace::json fields = {{"exception", js::describeException(ctx, exc)}};
  // A thrown primitive, such as a string or number, has no properties to read, so only its
  // description is reported.
  if (!exc || JSValueGetType(ctx, exc) != kJSTypeObject) return fields;
  JSObjectRef o = js::asObject(exc);
  JSValueRef url = thrownProperty(ctx, o, "sourceURL");
  if (url && JSValueIsString(ctx, url)) fields["file"] = *js::toText(ctx, url, nullptr);
  for (const char* name : {"line", "column"}) {
    JSValueRef n = thrownProperty(ctx, o, name);
    if (!n || !JSValueIsNumber(ctx, n)) continue;
    const double d = JSValueToNumber(ctx, n, nullptr);
    // Only finite, non-negative whole numbers below 1e15 are kept, so the cast is defined: 42
    // gives 42, while 12.5, -1 and NaN are left out.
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
  // Set before the prelude runs, so the console and error hooks it calls during setup already find
  // this instance.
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
  // Failure here is traced but does not stop installation; rejections would then go unreported.
  if (exc) reportException(exc, "unhandled promise rejections cannot be reported");

  // The prelude (prelude.js) is a function, given its hooks as arguments;
  // what it returns holds the runtime's. Neither is ever a property of the
  // global object.
  js::String src(preludeSource()), url(kPreludeURL);
  exc = nullptr;
  // The prelude's source must evaluate to a function; anything else leaves hooks null and install
  // fails below.
  JSValueRef prelude = JSEvaluateScript(ctx, src.get(), nullptr, url.get(), 1, &exc);
  JSValueRef hooks = nullptr;
  if (!exc && isFunction(ctx, prelude)) {
    JSValueRef args[3] = {
        global, JSObjectMakeFunctionWithCallback(ctx, nullptr, &HostGlobals::jsConsole),
        JSObjectMakeFunctionWithCallback(ctx, nullptr, &HostGlobals::jsReportError)};
    // Arguments, in order: the global object, the console hook and the error-report hook.
    hooks = JSObjectCallAsFunction(ctx, js::asObject(prelude), nullptr, 3, args, &exc);
  }
  if (exc || !hooks || !JSValueIsObject(ctx, hooks)) {
    reportException(exc, "the runtime's globals could not be set up");
    return false;
  }
  // Each hook found is protected and kept in held_ until teardown; a missing or non-object
  // property gives null. defineModule then returns at once, runApplication returns false and emit
  // returns 0.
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
  // Returns when not installed or already torn down, so a second call does nothing.
  if (!ctx_) return;
  for (auto& [id, t] : timers_) {
    // Cancelling the queued dispatch first means no timer task reaches a released function.
    jsQueue_->cancel(t.dispatchId);
    release(t);
  }
  timers_.clear();
  for (JSValueRef v : held_) JSValueUnprotect(ctx_, v);
  held_.clear();
  intrinsics_ = js::Intrinsics{};
  application_ = registered_ = emit_ = defineModule_ = toNumber_ = nullptr;
  ctx_ = nullptr;
  // Cleared only when it points here, so tearing down one instance leaves another on this thread
  // reachable.
  if (tlsHost == this) tlsHost = nullptr;
}

std::size_t HostGlobals::heldValues() const {
  std::size_t n = 0;
  // Each timer counts its function plus its extra arguments: setTimeout(f, 10, a, b) counts 3. The
  // prelude's hooks are not counted.
  for (const auto& [id, t] : timers_) n += 1 + t.args.size();
  return n;
}

void HostGlobals::defineModule(const std::string& name, const std::vector<std::string>& names,
                               const js::ValueList& methods,
                               const std::optional<ns::Dictionary>& constants) {
  if (!defineModule_) return;
  // The names are gathered in a ValueList so that the strings already made stay alive while the
  // next ones are created.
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
  // A throwing hook or a result that is not an array gives an empty list; entries that are not
  // text are skipped. This list only feeds the error trace.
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
  // The hook maps a name to the registered runner; undefined or null means nothing was registered
  // under it.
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
  // exc is still null here, because an exception from the lookup returned earlier.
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
  // NaN fails both comparisons, so a non-numeric result, a negative count or one above INT_MAX
  // gives 0; a result of 3 gives 3.
  return n >= 0 && n <= INT_MAX ? static_cast<int>(n) : 0;
}

void HostGlobals::reportException(JSValueRef exc, std::string_view what, trace::json about) {
  // Anything but an object is replaced by an empty one; update() lets the exception's fields
  // override same-named keys from about.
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
    // ToInt32 then a floor of 0: 2**31 wraps to -2147483648 and becomes 0, 2**32 wraps to 0, -5
    // gives 0, and 1.7 truncates to 1.
    ms = std::max<std::int32_t>(0, js::toInt32(*d));
  }
  Timer t;
  t.fn = js::asObject(argv[0]);
  t.repeat = repeat;
  t.ms = ms;
  // The function and each extra argument stay protected until release(), so the collector keeps
  // them while the timer waits.
  JSValueProtect(ctx_, t.fn);
  for (size_t i = 2; i < argc; ++i) {
    JSValueProtect(ctx_, argv[i]);
    t.args.push_back(argv[i]);
  }
  // Ids are positive 32-bit numbers, as clearTimeout converts them; after
  // the last one they start again at 1, past the ids still in use.
  const std::int32_t largest = gLargestTimerId.load(std::memory_order_relaxed);
  // With a largest id of 3, ids run 1, 2, 3 and then start again at 1, skipping any id still in
  // timers_.
  do {
    lastTimerId_ = lastTimerId_ >= largest ? 1 : lastTimerId_ + 1;
  } while (timers_.count(lastTimerId_));
  const std::int32_t id = lastTimerId_;
  timers_.emplace(id, std::move(t));
  // Armed after emplace because armTimer looks the timer up by id.
  armTimer(id);
  return JSValueMakeNumber(ctx_, id);
}

void HostGlobals::armTimer(std::int32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // weak_from_this is empty unless a shared_ptr owns this object, in which case the timer never
  // fires. Otherwise the queued task does nothing once the instance is gone.
  std::weak_ptr<HostGlobals> weak = weak_from_this();
  it->second.dispatchId =
      jsQueue_->asyncAfter(std::chrono::milliseconds(it->second.ms), [weak, id] {
        if (auto self = weak.lock()) self->fireTimer(id);
      });
}

void HostGlobals::fireTimer(std::int32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end() || !ctx_) return;
  // The timer is copied because the callback may add or clear timers and so invalidate the
  // iterator. A one-shot timer is erased before the call, so clearTimeout with its own id inside
  // the callback finds nothing and does not release it twice; the copy releases it afterwards.
  Timer t = it->second;
  if (!t.repeat) timers_.erase(it);
  JSValueRef exc = nullptr;
  // The callback runs with the global object as `this`, and with the extra arguments given to
  // setTimeout.
  JSObjectCallAsFunction(ctx_, t.fn, JSContextGetGlobalObject(ctx_), t.args.size(), t.args.data(),
                         &exc);
  if (exc) reportException(exc, "exception in timer");
  // The callback may have led to teardown, which nulls ctx_; stopping here avoids rearming or
  // unprotecting values in a context that is gone.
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
  // The dispatch is cancelled before the values are unprotected, so a pending firing cannot call a
  // released function.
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
  // Without the hook, the C interface's own conversion is used instead; an exception from either
  // is returned through *exception.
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
  // Each entry point just forwards to the instance with its repeat flag; only the argument
  // handling in setTimer differs.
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
    // An exception from ToNumber is left in *exception for the caller. Otherwise "7" clears timer
    // 7, 2**32+5 wraps to 5, and 0, negative numbers and NaN clear nothing, since ids start at 1.
    if (std::int32_t id = js::toInt32(*d); id > 0) tlsHost->clearTimer(id);
  }
  return JSValueMakeUndefined(ctx);
}

// ---- Console and errors ------------------------------------------------------

JSValueRef HostGlobals::jsConsole(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                  const JSValueRef argv[], JSValueRef*) {
  // Expects (level, message), both text, from the prelude; any other call is dropped without
  // error.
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
    // The rejection callback passes (promise, reason); only the reason is reported, and undefined
    // when it is missing.
    tlsHost->reportException(argc >= 2 ? argv[1] : JSValueMakeUndefined(ctx),
                             "unhandled promise rejection");
  }
  return JSValueMakeUndefined(ctx);
}

void setLargestTimerIdForTests(std::int32_t largest) {
  // A value of zero or less restores INT32_MAX. The setting is process-wide and is read by every
  // instance's next setTimer.
  gLargestTimerId.store(largest > 0 ? largest : INT32_MAX, std::memory_order_relaxed);
}

}  // namespace rt
