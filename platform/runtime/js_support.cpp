#include "platform/runtime/js_support.h"

#include <array>
#include <cmath>
#include <vector>

#include "platform/foundation/text.h"

namespace rt::js {

namespace {

// Text of ASCII without NUL goes through JavaScriptCore's own C-string
// reader, which keeps it as 8-bit characters; everything else as UTF-16.
bool isPlainASCII(std::string_view s) {
  for (char c : s) {
    if (c <= 0) return false;  // NUL, or a byte of 0x80 and above
  }
  return true;
}

JSStringRef createString(std::string_view utf8) {
  constexpr std::size_t kStack = 256;
  if (isPlainASCII(utf8)) {
    if (utf8.size() < kStack) {
      std::array<char, kStack> buf;
      utf8.copy(buf.data(), utf8.size());
      buf[utf8.size()] = '\0';
      return JSStringCreateWithUTF8CString(buf.data());
    }
    return JSStringCreateWithUTF8CString(std::string(utf8).c_str());
  }
  if (utf8.size() <= kStack) {
    std::array<char16_t, kStack> buf;
    std::size_t n = ns::utf16FromUTF8(utf8, buf.data());
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(buf.data()), n);
  }
  std::u16string units = ns::utf16FromUTF8(utf8);
  return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
}

}  // namespace

String::String(std::string_view utf8) : s_(createString(utf8)) {}

namespace {

// Text up to this many UTF-16 units may leave JavaScriptCore as UTF-8
// directly (see utf8Of); its UTF-8 takes at most three bytes a unit.
constexpr std::size_t kDirectUnits = 256;

// Whether UTF-8 that JavaScriptCore wrote for a string of `units` UTF-16
// units is exactly what the conversion through UTF-16 gives: well formed (no
// surrogate written as if it were a character) and every unit accounted for
// (an unpaired surrogate as one U+FFFD).
bool isFaithfulUTF8(std::string_view utf8, std::size_t units) {
  char16_t decoded[kDirectUnits * 3];  // no byte gives more than one unit
  if (utf8.size() > std::size(decoded)) return false;
  ns::UTF8Faults faults;
  return ns::utf16FromUTF8(utf8, decoded, &faults) == units && faults.count == 0;
}

}  // namespace

std::string utf8Of(JSStringRef s) {
  if (!s) return {};
  const std::size_t units = JSStringGetLength(s);
  // Short text, most of what crosses the bridge: JavaScriptCore writes the
  // UTF-8 from its own storage, which for Latin-1 text spares widening it to
  // UTF-16 first. Taken only where the result is the one the general path
  // gives, whatever JavaScriptCore does with unpaired surrogates.
  if (units <= kDirectUnits) {
    char buf[kDirectUnits * 3 + 1];
    const std::size_t written = JSStringGetUTF8CString(s, buf, sizeof buf);
    if (written > 0) {
      std::string_view utf8(buf, written - 1);  // less its terminating NUL
      if (isFaithfulUTF8(utf8, units)) return std::string(utf8);
    }
  }
  const JSChar* chars = JSStringGetCharactersPtr(s);
  return ns::utf8FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(chars), units));
}

std::string String::utf8() const {
  return utf8Of(s_);
}

std::optional<std::string> toText(JSContextRef ctx, JSValueRef v, JSValueRef* exception) {
  JSValueRef exc = nullptr;
  String s = String::adopt(JSValueToStringCopy(ctx, v, &exc));
  if (exc || !s.get()) {
    if (exception) *exception = exc;
    return std::nullopt;
  }
  return s.utf8();
}

JSStringRef lengthName() {
  static JSStringRef name = JSStringCreateWithUTF8CString("length");
  return name;
}

JSValueRef getProperty(JSContextRef ctx, JSObjectRef obj, const char* name, JSValueRef* exception) {
  String n(name);
  return JSObjectGetProperty(ctx, obj, n.get(), exception);
}

void setProperty(JSContextRef ctx, JSObjectRef obj, std::string_view name, JSValueRef v,
                 JSPropertyAttributes attrs) {
  String n(name);
  JSObjectSetProperty(ctx, obj, n.get(), v, attrs, nullptr);
}

const char* typeName(JSContextRef ctx, JSValueRef v) {
  switch (JSValueGetType(ctx, v)) {
    case kJSTypeUndefined:
      return "undefined";
    case kJSTypeNull:
      return "null";
    case kJSTypeBoolean:
      return "boolean";
    case kJSTypeNumber:
      return "number";
    case kJSTypeString:
      return "string";
    case kJSTypeSymbol:
      return "symbol";
    case kJSTypeBigInt:
      return "bigint";
    case kJSTypeObject:
      if (JSValueIsArray(ctx, v)) return "array";
      return JSObjectIsFunction(ctx, asObject(v)) ? "function" : "object";
  }
  return "value of an unknown type";
}

JSValueRef makeTypeError(JSContextRef ctx, std::string_view message) {
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSValueRef ctor = getProperty(ctx, global, "TypeError");
  JSValueRef arg = makeString(ctx, message);
  if (ctor && JSValueIsObject(ctx, ctor)) {
    JSObjectRef c = asObject(ctor);
    if (JSObjectIsConstructor(ctx, c)) {
      JSValueRef exc = nullptr;
      JSObjectRef e = JSObjectCallAsConstructor(ctx, c, 1, &arg, &exc);
      if (e && !exc) return e;
    }
  }
  return JSObjectMakeError(ctx, 1, &arg, nullptr);
}

std::string describeException(JSContextRef ctx, JSValueRef exc) {
  if (!exc) return "(no exception value)";
  const JSType type = JSValueGetType(ctx, exc);
  if (type == kJSTypeSymbol) {
    // ToString refuses a Symbol; its description is readable all the same.
    JSObjectRef wrapper = JSValueToObject(ctx, exc, nullptr);
    JSValueRef ignored = nullptr;
    JSValueRef d = wrapper ? getProperty(ctx, wrapper, "description", &ignored) : nullptr;
    std::string text = d && JSValueIsString(ctx, d) ? *toText(ctx, d, nullptr) : std::string();
    return "Symbol(" + text + ") (a Symbol was thrown)";
  }
  JSValueRef inner = nullptr;
  std::optional<std::string> text = toText(ctx, exc, &inner);
  if (!text) {
    // Its toString threw: say so, with what the second exception reads as
    // (one level only, so that a chain of such values ends).
    std::string why;
    if (inner && JSValueGetType(ctx, inner) != kJSTypeSymbol) {
      why = toText(ctx, inner, nullptr).value_or("");
    }
    text = std::string("an ") + typeName(ctx, exc) + " that cannot be turned into text" +
           (why.empty() ? std::string() : " (converting it threw " + why + ")");
  }
  if (type == kJSTypeObject) {
    JSObjectRef o = asObject(exc);
    JSValueRef ignored = nullptr;
    JSValueRef line = getProperty(ctx, o, "line", &ignored);
    ignored = nullptr;
    JSValueRef url = getProperty(ctx, o, "sourceURL", &ignored);
    if (line && JSValueIsNumber(ctx, line)) {
      double l = JSValueToNumber(ctx, line, nullptr);
      std::string where = url && JSValueIsString(ctx, url) ? *toText(ctx, url, nullptr) : "?";
      if (std::isfinite(l) && l >= 0 && l < 1e15) {
        *text += " (" + where + ":" + std::to_string(static_cast<long long>(l)) + ")";
      }
    }
  }
  return *text;
}

}  // namespace rt::js
