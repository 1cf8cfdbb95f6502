// Conversion between JavaScript values and the native values of the module
// contract: one converter per argument kind (platform/runtime/module.h), and
// plain values both ways.
//
// JavaScript to native never trusts what the value says of itself: nothing
// is allocated from a length JavaScript declares before it is checked
// against the limits below, a getter or Proxy trap that throws stops the
// conversion with its exception, and numbers reach the native types through
// defined conversions only. The limits apply to each argument, all its
// levels together. Objects are read as JSON reads them: an array (a Proxy
// of one included) as an array, a value with a toJSON method as what that
// returns, a boxed primitive as its primitive; a value with no plain form
// (a Map, a RegExp, an Error, a typed array...) is refused, never read as an
// empty object.
//
// Native to JavaScript makes every dictionary key an own, enumerable,
// writable data property, whatever the prototype chain holds: no key
// (`__proto__` included) reaches a setter or changes a prototype.
#pragma once

#include <cstddef>
#include <string>

#include "platform/foundation/value.h"
#include "platform/runtime/js_support.h"
#include "platform/runtime/module.h"

namespace rt::js {

// Array elements and dictionary entries, counted over all levels.
inline constexpr std::size_t kMaxArgumentElements = 100000;
// Levels of containers, the argument's own included; deeper values (and
// cycles) are refused.
inline constexpr int kMaxArgumentDepth = 64;
// UTF-8 bytes of all the text in the argument, dictionary keys included.
inline constexpr std::size_t kMaxArgumentBytes = 16u * 1024 * 1024;

// Makes a bridge callback for a JavaScript function (the runtime instance,
// which keeps the function alive while the callback lives).
class CallbackMaker {
 public:
  virtual ~CallbackMaker() = default;
  virtual Callback makeCallback(JSObjectRef function, const void* call) = 0;
};

// What conversions compare values against and call, taken from the context
// before any bundle code ran (and kept alive by whoever made them), so that
// nothing the bundle replaces changes how a value is read.
struct Intrinsics {
  JSObjectRef objectPrototype = nullptr;
  JSObjectRef arrayPrototype = nullptr;
  // classify(object, key): 0 an object read by its own keys, 1 an array, 2
  // a function; [value] what its toJSON gave, or its primitive when boxed;
  // a text naming a kind with no plain form ("Map").
  JSObjectRef classify = nullptr;
  // elementsInherited(): whether Array.prototype or Object.prototype holds
  // an element that an array's hole would read.
  JSObjectRef elementsInherited = nullptr;
  // hasOwn(object, key).
  JSObjectRef hasOwn = nullptr;
};

// One argument's conversion: its budget and, when it fails, why.
class Conversion {
 public:
  explicit Conversion(JSContextRef ctx, const Intrinsics* intrinsics = nullptr,
                      CallbackMaker* callbacks = nullptr, const void* call = nullptr)
      : ctx(ctx), intrinsics(intrinsics), callbacks(callbacks), call(call) {}

  JSContextRef ctx;
  const Intrinsics* intrinsics;
  CallbackMaker* callbacks;
  // What the callbacks this conversion makes answer for (the runtime's
  // method), handed to makeCallback.
  const void* call;
  // Whether a hole of an ordinary array would read an inherited element:
  // unknown (-1) until the first array.
  int elementsInherited = -1;
  std::size_t elements = 0;
  std::size_t bytes = 0;
  // Set when the conversion failed: either the exception JavaScript threw
  // while being read, which goes to the caller as it is, or what the value
  // must be ("must be text, got number").
  JSValueRef exception = nullptr;
  std::string problem;

  bool fail(std::string why) {
    problem = std::move(why);
    return false;
  }
  bool mustBe(const char* expected, JSValueRef got);
};

// One converter per argument kind (RT_ARGUMENT_KINDS, module.h), each
// defined in conversion.cpp: fromJS converts the value into `out` or says
// why it cannot.
template <class T>
struct Converter {
  static bool fromJS(Conversion& c, JSValueRef v, T& out);
};
#define RT_KIND_CONVERTER(kind, name, Type) \
  template <>                               \
  bool Converter<Type>::fromJS(Conversion& c, JSValueRef v, Type& out);
RT_ARGUMENT_KINDS(RT_KIND_CONVERTER)
#undef RT_KIND_CONVERTER

// Plain values, both ways: what answers, events and constants carry.
template <>
struct Converter<ns::Value> {
  // False for what has no plain form: functions, symbols, cycles, values
  // beyond the limits; or when reading the value threw.
  static bool fromJS(Conversion& c, JSValueRef v, ns::Value& out, int depth = 0);
  static JSValueRef toJS(JSContextRef ctx, const ns::Value& v);
};

// Converts `v` to the argument kind `kind` into `out`.
bool argumentFromJS(Conversion& c, ArgKind kind, JSValueRef v, Arg& out);

// Number conversions as JavaScript and the platform define them, with no
// undefined cast: ToInt32 (wraps modulo 2^32, NaN and infinities give 0); a
// 32-bit float as IEEE rounding gives it (±infinity beyond its range); an
// unsigned 64-bit integer as the platform's number objects give it.
std::int32_t toInt32(double d);
float toFloat32(double d);
std::uint64_t toUInt64(double d);

// Integral numbers within the exact range stay integers, as the platform's
// number objects made from JSON do.
ns::Number numberFromJS(double d);

}  // namespace rt::js
