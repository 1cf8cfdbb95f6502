// The globals a bundle runs among, besides NativeModules' methods: console,
// timers, queueMicrotask, AppRegistry and NativeEvents (docs/javascript-
// runtime.md), and the reporting of JavaScript errors nobody caught:
// exceptions in timers, listeners and microtasks, and unhandled promise
// rejections, each an `error` trace event.
//
// Everything here runs on the JavaScript thread, the only one that touches
// the context.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/foundation/value.h"
#include "platform/runtime/conversion.h"
#include "platform/trace/trace.h"

namespace rt {

// The fields of an `error` event for a thrown value: `exception` (its text,
// with its place) and, when it has them, `file`, `line`, `column` and
// `stack`.
trace::json exceptionFields(JSContextRef ctx, JSValueRef exc);

class HostGlobals : public std::enable_shared_from_this<HostGlobals> {
 public:
  explicit HostGlobals(std::shared_ptr<dispatch::Queue> jsQueue) : jsQueue_(std::move(jsQueue)) {}
  HostGlobals(const HostGlobals&) = delete;
  HostGlobals& operator=(const HostGlobals&) = delete;

  // Installs the globals in the context. The hooks between the globals and
  // the runtime stay out of the bundle's reach: nothing but the globals
  // listed in docs/javascript-runtime.md is added to the global object.
  // False, with an `error` event traced, when the globals could not be set up.
  bool install(JSGlobalContextRef ctx);
  // Cancels the timers and lets go of what they hold; call before the
  // context is released.
  void teardown();

  // The JavaScript values the timers keep alive: functions and arguments.
  std::size_t heldValues() const;

  // What argument conversions compare against and call, captured before the
  // bundle ran; empty before install() and after teardown().
  const js::Intrinsics* intrinsics() const { return &intrinsics_; }

  // NativeModules.<name>: `methods[i]` under `names[i]`, and its constants
  // (none: null).
  void defineModule(const std::string& name, const std::vector<std::string>& names,
                    const js::ValueList& methods, const std::optional<ns::Dictionary>& constants);

  // Calls the application the bundle registered under `name` with
  // { initialProps, launchOptions }; what stands in the way is traced.
  // True when the application was called and returned without throwing.
  bool runApplication(const std::string& name, const std::optional<ns::Dictionary>& initialProps,
                      const std::optional<ns::Dictionary>& launchOptions);

  // Hands an event to the NativeEvents listeners; returns how many ran.
  int emit(const std::string& name, const ns::Value& body);

  // An `error` trace event for a JavaScript exception nobody caught, with
  // the fields of `about` (what it happened in) and exceptionFields().
  void reportException(JSValueRef exc, std::string_view what,
                       trace::json about = trace::json::object());

 private:
  struct Timer {
    JSObjectRef fn = nullptr;
    std::vector<JSValueRef> args;
    std::uint64_t dispatchId = 0;
    bool repeat = false;
    std::int32_t ms = 0;
  };

  static JSValueRef jsSetTimeout(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                 JSValueRef*);
  static JSValueRef jsSetInterval(JSContextRef, JSObjectRef, JSObjectRef, size_t,
                                  const JSValueRef[], JSValueRef*);
  static JSValueRef jsClearTimer(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                 JSValueRef*);
  static JSValueRef jsConsole(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                              JSValueRef*);
  static JSValueRef jsReportError(JSContextRef, JSObjectRef, JSObjectRef, size_t,
                                  const JSValueRef[], JSValueRef*);
  static JSValueRef jsUnhandledRejection(JSContextRef, JSObjectRef, JSObjectRef, size_t,
                                         const JSValueRef[], JSValueRef*);

  JSValueRef setTimer(size_t argc, const JSValueRef argv[], JSValueRef* exception, bool repeat);
  void armTimer(std::int32_t id);
  void fireTimer(std::int32_t id);
  void clearTimer(std::int32_t id);
  void release(const Timer& t);
  // ToNumber of a delay or an id; nullopt, with *exception set, when it throws.
  std::optional<double> toNumber(JSValueRef v, JSValueRef* exception);
  // The names the bundle registered applications under.
  trace::json registeredNames();

  std::shared_ptr<dispatch::Queue> jsQueue_;
  JSGlobalContextRef ctx_ = nullptr;
  // The prelude's hooks, protected while the context lives.
  std::vector<JSValueRef> held_;
  JSObjectRef application_ = nullptr;
  JSObjectRef registered_ = nullptr;
  JSObjectRef emit_ = nullptr;
  JSObjectRef defineModule_ = nullptr;
  JSObjectRef toNumber_ = nullptr;
  js::Intrinsics intrinsics_;
  std::map<std::int32_t, Timer> timers_;
  std::int32_t lastTimerId_ = 0;
};

}  // namespace rt
