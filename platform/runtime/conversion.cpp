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

JSStringRef toJSONName() {
  static JSStringRef name = JSStringCreateWithUTF8CString("toJSON");
  return name;
}

// The key a value stands under, as toJSON receives it: a property name, an
// array index, or "" for the argument itself. Made into a value only when a
// toJSON is called.
struct Key {
  JSStringRef name = nullptr;
  std::size_t index = 0;
  bool isIndex = false;

  JSValueRef value(JSContextRef ctx) const {
    if (name) return JSValueMakeString(ctx, name);
    return makeString(ctx, isIndex ? std::to_string(index) : std::string());
  }
};

// How an object reads, as JSON reads it.
struct Shape {
  enum Kind { Object, Array, Function, Replaced, Refused } kind = Object;
  // An object whose prototype is Object.prototype itself: neither it nor
  // its chain is a Proxy, so listing its keys runs no JavaScript.
  bool ordinary = false;
  JSValueRef replacement = nullptr;  // Replaced: its toJSON's answer, or its primitive
  std::string refused;               // Refused: what it is ("Map")
};

bool threw(Conversion& c, JSValueRef exc) {
  if (!exc) return false;
  c.exception = exc;
  return true;
}

// `replaced`: the object is what a toJSON gave, whose own toJSON JSON does
// not call.
bool shapeOf(Conversion& c, JSObjectRef obj, const Key& key, bool replaced, Shape& out) {
  const Intrinsics* in = c.intrinsics;
  if (!in || !in->classify) {
    // No prelude (it failed to set up): the engine's own checks alone.
    out.kind = JSValueIsArray(c.ctx, obj)       ? Shape::Array
               : JSObjectIsFunction(c.ctx, obj) ? Shape::Function
                                                : Shape::Object;
    return true;
  }
  // Ordinary arrays and objects, most of what crosses, are told apart by
  // their prototype (read as the engine holds it: no trap runs) with no call
  // into JavaScript; everything else (class instances, objects without a
  // prototype, Proxies, the engine's own kinds) is for the prelude to say.
  JSValueRef proto = JSObjectGetPrototype(c.ctx, obj);
  if (proto == in->arrayPrototype && JSValueIsArray(c.ctx, obj)) {
    out.kind = Shape::Array;
    return true;
  }
  if (proto == in->objectPrototype) {
    out.kind = Shape::Object;
    out.ordinary = true;
    if (replaced) return true;
    JSValueRef exc = nullptr;
    JSValueRef toJSON = JSObjectGetProperty(c.ctx, obj, toJSONName(), &exc);
    if (threw(c, exc)) return false;
    if (JSValueGetType(c.ctx, toJSON) == kJSTypeObject &&
        JSObjectIsFunction(c.ctx, asObject(toJSON))) {
      JSValueRef k = key.value(c.ctx);
      out.replacement = JSObjectCallAsFunction(c.ctx, asObject(toJSON), obj, 1, &k, &exc);
      if (threw(c, exc)) return false;
      out.kind = Shape::Replaced;
      out.ordinary = false;
    }
    return true;
  }
  JSValueRef args[3] = {obj, key.value(c.ctx), JSValueMakeBoolean(c.ctx, replaced)};
  JSValueRef exc = nullptr;
  JSValueRef r = JSObjectCallAsFunction(c.ctx, in->classify, nullptr, 3, args, &exc);
  if (threw(c, exc)) return false;
  switch (JSValueGetType(c.ctx, r)) {
    case kJSTypeNumber: {
      const double d = JSValueToNumber(c.ctx, r, nullptr);
      out.kind = d == 1 ? Shape::Array : d == 2 ? Shape::Function : Shape::Object;
      return true;
    }
    case kJSTypeString:
      out.kind = Shape::Refused;
      stringFromJS(c, r, out.refused);
      return true;
    case kJSTypeObject:
      out.kind = Shape::Replaced;
      out.replacement = JSObjectGetPropertyAtIndex(c.ctx, asObject(r), 0, nullptr);
      return true;
    default:
      out.kind = Shape::Object;
      return true;
  }
}

// "a Map", "an Error", "a Uint8Array".
std::string withArticle(const std::string& kind) {
  const bool vowel = !kind.empty() && std::string_view("AEIO").find(kind[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + kind;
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

// Element `i` of an array; a hole is undefined even where a prototype holds
// an element of that index.
bool elementOf(Conversion& c, JSObjectRef array, std::size_t i, JSValueRef& out) {
  JSValueRef exc = nullptr;
  out = JSObjectGetPropertyAtIndex(c.ctx, array, static_cast<unsigned>(i), &exc);
  if (threw(c, exc)) return false;
  const Intrinsics* in = c.intrinsics;
  if (!in || !in->elementsInherited || JSValueIsUndefined(c.ctx, out)) return true;
  if (c.elementsInherited < 0) {
    JSValueRef r = JSObjectCallAsFunction(c.ctx, in->elementsInherited, nullptr, 0, nullptr, &exc);
    if (threw(c, exc)) return false;
    c.elementsInherited = JSValueToBoolean(c.ctx, r) ? 1 : 0;
  }
  if (c.elementsInherited == 0) return true;
  JSValueRef args[2] = {array, JSValueMakeNumber(c.ctx, static_cast<double>(i))};
  JSValueRef own = JSObjectCallAsFunction(c.ctx, in->hasOwn, nullptr, 2, args, &exc);
  if (threw(c, exc)) return false;
  if (!JSValueToBoolean(c.ctx, own)) out = JSValueMakeUndefined(c.ctx);
  return true;
}

// Set when a value is to be left out of the dictionary that holds it: its
// toJSON gave undefined.
struct Slot {
  bool leftOut = false;
};

bool valueFromJSTyped(Conversion& c, JSValueRef v, JSType type, ns::Value& out, int depth,
                      const Key& key, bool replaced = false, Slot* slot = nullptr);

bool arrayFromJS(Conversion& c, JSObjectRef obj, ns::Array& out, int depth) {
  std::size_t n = 0;
  if (!arrayLength(c, obj, n)) return false;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    JSValueRef e = nullptr;
    if (!elementOf(c, obj, i, e)) return false;
    ns::Value value;
    Key key{nullptr, i, true};
    if (!valueFromJSTyped(c, e, JSValueGetType(c.ctx, e), value, depth + 1, key)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

bool dictionaryFromJS(Conversion& c, JSObjectRef obj, ns::Dictionary& out, int depth,
                      bool ordinary) {
  struct Names {
    JSPropertyNameArrayRef ref;
    ~Names() { JSPropertyNameArrayRelease(ref); }
  } names{JSObjectCopyPropertyNames(c.ctx, obj)};
  if (!ordinary) {
    if (JSValueRef exc = pendingException(c.ctx)) {
      c.exception = exc;
      return false;
    }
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
    Slot slot;
    if (!valueFromJSTyped(c, pv, type, value, depth + 1, Key{name}, false, &slot)) return false;
    if (slot.leftOut) continue;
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

// A number as it crosses: integral numbers within the exact range stay
// integers, -0 keeps its sign.
bool valueFromJSTyped(Conversion& c, JSValueRef v, JSType type, ns::Value& out, int depth,
                      const Key& key, bool replaced, Slot* slot) {
  switch (type) {
    case kJSTypeUndefined:
      if (replaced && slot) slot->leftOut = true;  // a toJSON gave undefined
      out = ns::Value::null();
      return true;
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
  if (depth >= kMaxArgumentDepth) return c.fail(why::kTooDeep);
  JSObjectRef obj = asObject(v);
  Shape shape;
  if (!shapeOf(c, obj, key, replaced, shape)) return false;
  switch (shape.kind) {
    case Shape::Array: {
      ns::Array a;
      if (!arrayFromJS(c, obj, a, depth)) return false;
      out = ns::Value(std::move(a));
      return true;
    }
    case Shape::Function:
      return c.fail(why::kFunction);
    case Shape::Refused:
      return c.fail("holds " + withArticle(shape.refused) + ", which has no plain form");
    case Shape::Replaced: {
      JSValueRef r = shape.replacement ? shape.replacement : JSValueMakeUndefined(c.ctx);
      return valueFromJSTyped(c, r, JSValueGetType(c.ctx, r), out, depth, key, true, slot);
    }
    case Shape::Object:
      break;
  }
  ns::Dictionary d;
  if (!dictionaryFromJS(c, obj, d, depth, shape.ordinary)) return false;
  out = ns::Value(std::move(d));
  return true;
}

// A refusal from inside a container, said of the whole argument.
bool containerFailed(Conversion& c, const char* expected) {
  if (!c.exception) c.problem = std::string("must be ") + expected + " (it " + c.problem + ")";
  return false;
}

// An object argument of a container kind, as JSON reads it: the object
// itself, or what its toJSON gave (or its boxed primitive). `type` and `v`
// become what stands for the argument, `shape` how that object reads.
// False when reading it threw.
bool resolveArgument(Conversion& c, JSValueRef& v, JSType& type, Shape& shape, bool& replaced) {
  replaced = false;
  if (type != kJSTypeObject) return true;
  if (!shapeOf(c, asObject(v), Key{}, false, shape)) return false;
  if (shape.kind != Shape::Replaced) return true;
  replaced = true;
  v = shape.replacement ? shape.replacement : JSValueMakeUndefined(c.ctx);
  type = JSValueGetType(c.ctx, v);
  shape = Shape{};
  if (type == kJSTypeObject && !shapeOf(c, asObject(v), Key{}, true, shape)) return false;
  return true;
}

// "must be an object, got Map": what an argument of a container kind got.
bool refuseArgument(Conversion& c, const char* expected, JSValueRef v, JSType type,
                    const Shape& shape, bool replaced) {
  std::string got;
  if (type == kJSTypeObject) {
    got = shape.kind == Shape::Array      ? "array"
          : shape.kind == Shape::Function ? "function"
          : shape.kind == Shape::Refused  ? shape.refused
                                          : "object";
  } else {
    got = typeName(c.ctx, v);
  }
  return c.fail(std::string("must be ") + expected + ", got " + got +
                (replaced ? " from its toJSON" : ""));
}

// Sets own data properties of an object while it has no prototype, then
// gives it back its prototype: a property set this way is an own,
// enumerable, writable data property whatever the chain holds, `__proto__`
// included, and no setter or frozen property up the chain sees it.
class OwnProperties {
 public:
  OwnProperties(JSContextRef ctx, JSObjectRef o)
      : ctx_(ctx), o_(o), proto_(JSObjectGetPrototype(ctx, o)) {
    JSObjectSetPrototype(ctx, o, JSValueMakeNull(ctx));
  }
  ~OwnProperties() { JSObjectSetPrototype(ctx_, o_, proto_); }
  OwnProperties(const OwnProperties&) = delete;
  OwnProperties& operator=(const OwnProperties&) = delete;

  void set(std::string_view name, JSValueRef v) { setProperty(ctx_, o_, name, v); }

 private:
  JSContextRef ctx_;
  JSObjectRef o_;
  JSValueRef proto_;
};

}  // namespace

bool Conversion::mustBe(const char* expected, JSValueRef got) {
  return fail(std::string("must be ") + expected + ", got " + typeName(ctx, got));
}

template <>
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

template <>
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

template <>
bool Converter<DictArg>::fromJS(Conversion& c, JSValueRef v, DictArg& out) {
  JSType type = JSValueGetType(c.ctx, v);
  Shape shape;
  bool replaced = false;
  if (!resolveArgument(c, v, type, shape, replaced)) return false;
  if (type == kJSTypeUndefined || type == kJSTypeNull) {
    out.reset();
    return true;
  }
  if (type != kJSTypeObject || shape.kind != Shape::Object) {
    return refuseArgument(c, "an object", v, type, shape, replaced);
  }
  if (!dictionaryFromJS(c, asObject(v), out.emplace(), 0, shape.ordinary)) {
    return containerFailed(c, "an object of plain values");
  }
  return true;
}

template <>
bool Converter<ArrayArg>::fromJS(Conversion& c, JSValueRef v, ArrayArg& out) {
  JSType type = JSValueGetType(c.ctx, v);
  Shape shape;
  bool replaced = false;
  if (!resolveArgument(c, v, type, shape, replaced)) return false;
  if (type == kJSTypeUndefined || type == kJSTypeNull) {
    out.reset();
    return true;
  }
  if (type != kJSTypeObject || shape.kind != Shape::Array) {
    return refuseArgument(c, "an array", v, type, shape, replaced);
  }
  if (!arrayFromJS(c, asObject(v), out.emplace(), 0)) {
    return containerFailed(c, "an array of plain values");
  }
  return true;
}

template <>
bool Converter<TextArrayArg>::fromJS(Conversion& c, JSValueRef v, TextArrayArg& out) {
  JSType type = JSValueGetType(c.ctx, v);
  Shape shape;
  bool replaced = false;
  if (!resolveArgument(c, v, type, shape, replaced)) return false;
  if (type == kJSTypeUndefined || type == kJSTypeNull) {
    out.reset();
    return true;
  }
  if (type != kJSTypeObject || shape.kind != Shape::Array) {
    return refuseArgument(c, "an array of text", v, type, shape, replaced);
  }
  JSObjectRef array = asObject(v);
  std::size_t n = 0;
  if (!arrayLength(c, array, n)) return containerFailed(c, "an array of text");
  auto& texts = out.emplace();
  texts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    JSValueRef e = nullptr;
    if (!elementOf(c, array, i, e)) return false;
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

template <>
bool Converter<float>::fromJS(Conversion& c, JSValueRef v, float& out) {
  double d = 0;
  if (!scalarFromJS(c, v, d)) return false;
  out = toFloat32(d);
  return true;
}

template <>
bool Converter<std::int32_t>::fromJS(Conversion& c, JSValueRef v, std::int32_t& out) {
  double d = 0;
  if (!scalarFromJS(c, v, d)) return false;
  out = toInt32(d);
  return true;
}

template <>
bool Converter<std::uint64_t>::fromJS(Conversion& c, JSValueRef v, std::uint64_t& out) {
  double d = 0;
  if (!scalarFromJS(c, v, d)) return false;
  out = toUInt64(d);
  return true;
}

template <>
bool Converter<Callback>::fromJS(Conversion& c, JSValueRef v, Callback& out) {
  if (JSValueGetType(c.ctx, v) != kJSTypeObject || !JSObjectIsFunction(c.ctx, asObject(v)) ||
      !c.callbacks) {
    return c.mustBe("a function", v);
  }
  out = c.callbacks->makeCallback(asObject(v), c.call);
  return true;
}

bool Converter<ns::Value>::fromJS(Conversion& c, JSValueRef v, ns::Value& out, int depth) {
  return valueFromJSTyped(c, v, JSValueGetType(c.ctx, v), out, depth, Key{});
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
      // Numbers are not cells: nothing here for the collector to keep.
      std::vector<JSValueRef> bytes;
      bytes.reserve(v.data()->size());
      for (auto b : *v.data()) bytes.push_back(JSValueMakeNumber(ctx, b));
      return JSObjectMakeArray(ctx, bytes.size(), bytes.data(), nullptr);
    }
    case T::Array: {
      const ns::Array& a = *v.array();
      // Short arrays, most of what crosses, gather on the stack, where the
      // collector sees them; longer ones in a protected list.
      constexpr std::size_t kOnStack = 16;
      if (a.size() <= kOnStack) {
        JSValueRef items[kOnStack];
        for (std::size_t i = 0; i < a.size(); ++i) items[i] = toJS(ctx, a[i]);
        return JSObjectMakeArray(ctx, a.size(), items, nullptr);
      }
      ValueList items(ctx);
      items.reserve(a.size());
      for (const auto& e : a) items.push_back(toJS(ctx, e));
      return JSObjectMakeArray(ctx, items.size(), items.data(), nullptr);
    }
    case T::Dictionary: {
      JSObjectRef o = JSObjectMake(ctx, nullptr, nullptr);
      OwnProperties own(ctx, o);
      for (const auto& [k, e] : *v.dictionary()) own.set(k, toJS(ctx, e));
      return o;
    }
    case T::Error: {
      const ns::Error& e = *v.error();
      JSValueRef arg = makeString(ctx, e.localizedDescription);
      JSObjectRef err = JSObjectMakeError(ctx, 1, &arg, nullptr);
      OwnProperties own(ctx, err);
      own.set("domain", makeString(ctx, e.domain));
      own.set("code", JSValueMakeNumber(ctx, static_cast<double>(e.code)));
      return err;
    }
    case T::Object:
      return makeString(ctx, v.object()->description());
  }
  return JSValueMakeUndefined(ctx);
}

bool argumentFromJS(Conversion& c, ArgKind kind, JSValueRef v, Arg& out) {
  switch (kind) {
#define RT_KIND_CASE(Kind, name, Type) \
  case ArgKind::Kind:                  \
    return Converter<Type>::fromJS(c, v, out.emplace<Type>());
    RT_ARGUMENT_KINDS(RT_KIND_CASE)
#undef RT_KIND_CASE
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
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0 &&
      !(d == 0 && std::signbit(d))) {
    return ns::Number::integer(static_cast<std::int64_t>(d));
  }
  return ns::Number::real(d);
}

}  // namespace rt::js
