#include "platform/runtime/conversion.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace rt::js {

namespace {

// What a refused value holds, in the words of the TypeError that reports it.
namespace why {
constexpr const char* kTooManyElements =
    "holds more than 100000 elements, the most one argument may hold";
constexpr const char* kTooMuchText =
    "holds more than 16777216 bytes of text, the most one argument may hold";
constexpr const char* kTooDeep =
    "is nested too deeply: more than 64 levels, or it refers to itself";
constexpr const char* kFunction = "holds a function";
}  // namespace why

static_assert(kMaxArgumentElements == 100000 && kMaxArgumentBytes == 16777216 &&
                  kMaxArgumentDepth == 64,
              "the refusal texts name the limits");

// An ownKeys or getOwnPropertyDescriptor trap that throws inside
// JSObjectCopyPropertyNames leaves its exception pending in the VM, where
// the next evaluation would find it. The first call that takes an exception
// out-parameter collects it.
JSValueRef pendingException(JSContextRef ctx) {
  JSValueRef exc = nullptr;
  JSValueToNumber(ctx, JSValueMakeNumber(ctx, 0), &exc);
  return exc;
}

// The text of a string (or a property name) into `out`, within the budget.
bool takeText(Conversion& c, JSStringRef s, std::string& out) {
  const std::size_t room = kMaxArgumentBytes - c.bytes;
  // Each UTF-16 unit gives at least one byte: refuse before converting.
  if (JSStringGetLength(s) > room) return c.fail(why::kTooMuchText);
  out = utf8Of(s);
  if (out.size() > room) return c.fail(why::kTooMuchText);
  c.bytes += out.size();
  return true;
}

bool stringFromJS(Conversion& c, JSValueRef v, std::string& out) {
  String s = String::adopt(JSValueToStringCopy(c.ctx, v, nullptr));  // a string: cannot throw
  return takeText(c, s.get(), out);
}

bool reserveElements(Conversion& c, double declared) {
  if (!(declared >= 0 && declared <= static_cast<double>(kMaxArgumentElements - c.elements))) {
    return c.fail(why::kTooManyElements);
  }
  c.elements += static_cast<std::size_t>(declared);
  return true;
}

// The length of an array, checked against the budget before anything is
// allocated for it.
bool arrayLength(Conversion& c, JSObjectRef array, std::size_t& n) {
  JSValueRef exc = nullptr;
  JSValueRef len = JSObjectGetProperty(c.ctx, array, lengthName(), &exc);
  double d = exc ? 0 : JSValueToNumber(c.ctx, len, &exc);
  if (exc) {
    c.exception = exc;
    return false;
  }
  if (!(d >= 0)) d = 0;
  if (!reserveElements(c, d)) return false;
  n = static_cast<std::size_t>(d);
  return true;
}

bool valueFromJSTyped(Conversion& c, JSValueRef v, JSType type, ns::Value& out, int depth);

bool arrayFromJS(Conversion& c, JSObjectRef obj, ns::Array& out, int depth) {
  std::size_t n = 0;
  if (!arrayLength(c, obj, n)) return false;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    JSValueRef exc = nullptr;
    JSValueRef e = JSObjectGetPropertyAtIndex(c.ctx, obj, static_cast<unsigned>(i), &exc);
    if (exc) {
      c.exception = exc;
      return false;
    }
    ns::Value value;
    if (!valueFromJSTyped(c, e, JSValueGetType(c.ctx, e), value, depth + 1)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

bool dictionaryFromJS(Conversion& c, JSObjectRef obj, ns::Dictionary& out, int depth) {
  struct Names {
    JSPropertyNameArrayRef ref;
    ~Names() { JSPropertyNameArrayRelease(ref); }
  } names{JSObjectCopyPropertyNames(c.ctx, obj)};
  if (JSValueRef exc = pendingException(c.ctx)) {
    c.exception = exc;
    return false;
  }
  const std::size_t count = JSPropertyNameArrayGetCount(names.ref);
  if (!reserveElements(c, static_cast<double>(count))) return false;
  for (std::size_t i = 0; i < count; ++i) {
    JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names.ref, i);
    JSValueRef exc = nullptr;
    JSValueRef pv = JSObjectGetProperty(c.ctx, obj, name, &exc);
    if (exc) {
      c.exception = exc;
      return false;
    }
    const JSType type = JSValueGetType(c.ctx, pv);
    if (type == kJSTypeUndefined) continue;  // left out, as JSON leaves it
    std::string key;
    if (!takeText(c, name, key)) return false;
    ns::Value value;
    if (!valueFromJSTyped(c, pv, type, value, depth + 1)) return false;
    auto [at, inserted] = out.emplace(std::move(key), std::move(value));
    if (!inserted) {
      // Two keys that differ only in unpaired surrogates: keeping one would
      // lose the other's value without a word.
      return c.fail("has two keys that read the same once unpaired surrogates are replaced (\"" +
                    at->first + "\")");
    }
  }
  return true;
}

bool valueFromJSTyped(Conversion& c, JSValueRef v, JSType type, ns::Value& out, int depth) {
  switch (type) {
    case kJSTypeUndefined:
    case kJSTypeNull:
      out = ns::Value::null();
      return true;
    case kJSTypeBoolean:
      out = ns::Value::boolean(JSValueToBoolean(c.ctx, v));
      return true;
    case kJSTypeNumber:
      out = ns::Value(numberFromJS(JSValueToNumber(c.ctx, v, nullptr)));
      return true;
    case kJSTypeString: {
      std::string s;
      if (!stringFromJS(c, v, s)) return false;
      out = ns::Value(std::move(s));
      return true;
    }
    case kJSTypeObject:
      break;
    default:
      return c.fail(std::string("holds a ") + typeName(c.ctx, v));
  }
  if (depth > kMaxArgumentDepth) return c.fail(why::kTooDeep);
  JSObjectRef obj = asObject(v);
  if (JSValueIsArray(c.ctx, v)) {
    ns::Array a;
    if (!arrayFromJS(c, obj, a, depth)) return false;
    out = ns::Value(std::move(a));
    return true;
  }
  if (JSObjectIsFunction(c.ctx, obj)) return c.fail(why::kFunction);
  ns::Dictionary d;
  if (!dictionaryFromJS(c, obj, d, depth)) return false;
  out = ns::Value(std::move(d));
  return true;
}

// A refusal from inside a container, said of the whole argument.
bool containerFailed(Conversion& c, const char* expected) {
  if (!c.exception) c.problem = std::string("must be ") + expected + " (it " + c.problem + ")";
  return false;
}

template <class T>
bool convertInto(Conversion& c, JSValueRef v, Arg& out) {
  return Converter<T>::fromJS(c, v, out.emplace<T>());
}

}  // namespace

bool Conversion::mustBe(const char* expected, JSValueRef got) {
  return fail(std::string("must be ") + expected + ", got " + typeName(ctx, got));
}

bool Converter<Text>::fromJS(Conversion& c, JSValueRef v, Text& out) {
  switch (JSValueGetType(c.ctx, v)) {
    case kJSTypeUndefined:
    case kJSTypeNull:
      out.reset();
      return true;
    case kJSTypeString:
      if (!stringFromJS(c, v, out.emplace())) {
        return c.fail("must be text of at most 16777216 bytes");
      }
      return true;
    default:
      return c.mustBe("text", v);
  }
}

bool Converter<NumberArg>::fromJS(Conversion& c, JSValueRef v, NumberArg& out) {
  switch (JSValueGetType(c.ctx, v)) {
    case kJSTypeUndefined:
    case kJSTypeNull:
      out.reset();
      return true;
    case kJSTypeBoolean:
      out = ns::Number::boolean(JSValueToBoolean(c.ctx, v));
      return true;
    case kJSTypeNumber:
      out = numberFromJS(JSValueToNumber(c.ctx, v, nullptr));
      return true;
    default:
      return c.mustBe("a number", v);
  }
}

bool Converter<DictArg>::fromJS(Conversion& c, JSValueRef v, DictArg& out) {
  const JSType type = JSValueGetType(c.ctx, v);
  if (type == kJSTypeUndefined || type == kJSTypeNull) {
    out.reset();
    return true;
  }
  if (type != kJSTypeObject || JSValueIsArray(c.ctx, v) || JSObjectIsFunction(c.ctx, asObject(v))) {
    return c.mustBe("an object", v);
  }
  if (!dictionaryFromJS(c, asObject(v), out.emplace(), 0)) {
    return containerFailed(c, "an object of plain values");
  }
  return true;
}

bool Converter<ArrayArg>::fromJS(Conversion& c, JSValueRef v, ArrayArg& out) {
  const JSType type = JSValueGetType(c.ctx, v);
  if (type == kJSTypeUndefined || type == kJSTypeNull) {
    out.reset();
    return true;
  }
  if (type != kJSTypeObject || !JSValueIsArray(c.ctx, v)) return c.mustBe("an array", v);
  if (!arrayFromJS(c, asObject(v), out.emplace(), 0)) {
    return containerFailed(c, "an array of plain values");
  }
  return true;
}

bool Converter<TextArrayArg>::fromJS(Conversion& c, JSValueRef v, TextArrayArg& out) {
  const JSType type = JSValueGetType(c.ctx, v);
  if (type == kJSTypeUndefined || type == kJSTypeNull) {
    out.reset();
    return true;
  }
  if (type != kJSTypeObject || !JSValueIsArray(c.ctx, v)) return c.mustBe("an array of text", v);
  JSObjectRef array = asObject(v);
  std::size_t n = 0;
  if (!arrayLength(c, array, n)) return containerFailed(c, "an array of text");
  auto& texts = out.emplace();
  texts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    JSValueRef exc = nullptr;
    JSValueRef e = JSObjectGetPropertyAtIndex(c.ctx, array, static_cast<unsigned>(i), &exc);
    if (exc) {
      c.exception = exc;
      return false;
    }
    if (JSValueGetType(c.ctx, e) != kJSTypeString) {
      return c.fail(std::string("must be an array of text, got ") + typeName(c.ctx, e) +
                    " at element " + std::to_string(i + 1));
    }
    if (!stringFromJS(c, e, texts.emplace_back())) return containerFailed(c, "an array of text");
  }
  return true;
}

namespace {
// The number of a float, int32 or uint64 argument; null and undefined are 0.
bool scalarFromJS(Conversion& c, JSValueRef v, double& out) {
  switch (JSValueGetType(c.ctx, v)) {
    case kJSTypeUndefined:
    case kJSTypeNull:
      out = 0;
      return true;
    case kJSTypeNumber:
      out = JSValueToNumber(c.ctx, v, nullptr);
      return true;
    default:
      return c.mustBe("a number", v);
  }
}
}  // namespace

bool Converter<float>::fromJS(Conversion& c, JSValueRef v, float& out) {
  double d = 0;
  if (!scalarFromJS(c, v, d)) return false;
  out = toFloat32(d);
  return true;
}

bool Converter<std::int32_t>::fromJS(Conversion& c, JSValueRef v, std::int32_t& out) {
  double d = 0;
  if (!scalarFromJS(c, v, d)) return false;
  out = toInt32(d);
  return true;
}

bool Converter<std::uint64_t>::fromJS(Conversion& c, JSValueRef v, std::uint64_t& out) {
  double d = 0;
  if (!scalarFromJS(c, v, d)) return false;
  out = toUInt64(d);
  return true;
}

bool Converter<Callback>::fromJS(Conversion& c, JSValueRef v, Callback& out) {
  if (JSValueGetType(c.ctx, v) != kJSTypeObject || !JSObjectIsFunction(c.ctx, asObject(v)) ||
      !c.callbacks) {
    return c.mustBe("a function", v);
  }
  out = c.callbacks->makeCallback(asObject(v));
  return true;
}

bool Converter<ns::Value>::fromJS(Conversion& c, JSValueRef v, ns::Value& out, int depth) {
  return valueFromJSTyped(c, v, JSValueGetType(c.ctx, v), out, depth);
}

JSValueRef Converter<ns::Value>::toJS(JSContextRef ctx, const ns::Value& v) {
  using T = ns::Value::Type;
  switch (v.type()) {
    case T::Nil:
      return JSValueMakeUndefined(ctx);
    case T::Null:
      return JSValueMakeNull(ctx);
    case T::String:
      return makeString(ctx, *v.string());
    case T::Number: {
      const ns::Number& n = *v.number();
      if (n.isBoolean()) return JSValueMakeBoolean(ctx, n.boolValue());
      return JSValueMakeNumber(ctx, n.doubleValue());
    }
    case T::Data: {
      std::vector<JSValueRef> bytes;
      bytes.reserve(v.data()->size());
      for (auto b : *v.data()) bytes.push_back(JSValueMakeNumber(ctx, b));
      return JSObjectMakeArray(ctx, bytes.size(), bytes.data(), nullptr);
    }
    case T::Array: {
      std::vector<JSValueRef> items;
      items.reserve(v.array()->size());
      for (const auto& e : *v.array()) items.push_back(toJS(ctx, e));
      return JSObjectMakeArray(ctx, items.size(), items.data(), nullptr);
    }
    case T::Dictionary: {
      JSObjectRef o = JSObjectMake(ctx, nullptr, nullptr);
      for (const auto& [k, e] : *v.dictionary()) setProperty(ctx, o, k, toJS(ctx, e));
      return o;
    }
    case T::Error: {
      const ns::Error& e = *v.error();
      JSValueRef arg = makeString(ctx, e.localizedDescription);
      JSObjectRef err = JSObjectMakeError(ctx, 1, &arg, nullptr);
      setProperty(ctx, err, "domain", makeString(ctx, e.domain));
      setProperty(ctx, err, "code", JSValueMakeNumber(ctx, static_cast<double>(e.code)));
      return err;
    }
    case T::Object:
      return makeString(ctx, v.object()->description());
  }
  return JSValueMakeUndefined(ctx);
}

bool argumentFromJS(Conversion& c, ArgKind kind, JSValueRef v, Arg& out) {
  switch (kind) {
    case ArgKind::Text:
      return convertInto<Text>(c, v, out);
    case ArgKind::Number:
      return convertInto<NumberArg>(c, v, out);
    case ArgKind::Dictionary:
      return convertInto<DictArg>(c, v, out);
    case ArgKind::Array:
      return convertInto<ArrayArg>(c, v, out);
    case ArgKind::TextArray:
      return convertInto<TextArrayArg>(c, v, out);
    case ArgKind::Float:
      return convertInto<float>(c, v, out);
    case ArgKind::Int32:
      return convertInto<std::int32_t>(c, v, out);
    case ArgKind::UInt64:
      return convertInto<std::uint64_t>(c, v, out);
    case ArgKind::Callback:
      return convertInto<Callback>(c, v, out);
  }
  return c.fail("has a kind the runtime does not know");
}

std::int32_t toInt32(double d) {
  if (!std::isfinite(d)) return 0;
  double t = std::fmod(std::trunc(d), 4294967296.0);
  if (t < 0) t += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(t));
}

float toFloat32(double d) {
  // From the largest float plus half a unit in its last place on, IEEE
  // rounding gives infinity; below that, the largest float.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

std::uint64_t toUInt64(double d) {
  if (std::isnan(d)) return 0;
  return ns::Number::real(d).uint64Value();
}

ns::Number numberFromJS(double d) {
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0) {
    return ns::Number::integer(static_cast<std::int64_t>(d));
  }
  return ns::Number::real(d);
}

}  // namespace rt::js
