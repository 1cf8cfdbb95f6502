// The runtime's own helpers on JavaScriptCore's C interface: owned strings,
// text in both directions, property access, errors and their descriptions.
// Only the runtime includes this header; nothing outside platform/runtime
// sees JavaScriptCore.
//
// Text crosses as whole UTF-16 strings with their lengths, never as
// NUL-terminated C strings: a NUL stays text, and an unpaired surrogate
// becomes U+FFFD on its way to UTF-8 (platform/foundation/text.h).
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rt::js {

// An owned JSStringRef.
class String {
 public:
  String() = default;
  // The whole of `utf8`, NULs included; invalid bytes become U+FFFD.
  explicit String(std::string_view utf8);
  static String adopt(JSStringRef s) {
    String r;
    r.s_ = s;
    return r;
  }
  ~String() {
    if (s_) JSStringRelease(s_);
  }
  String(String&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  String& operator=(String&& o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  String(const String&) = delete;
  String& operator=(const String&) = delete;

  JSStringRef get() const { return s_; }
  std::size_t length() const { return s_ ? JSStringGetLength(s_) : 0; }
  std::string utf8() const;

 private:
  JSStringRef s_ = nullptr;
};

// JavaScript values gathered in a list before they are handed over. The
// collector finds values on the stack but not in the heap, where a vector
// keeps them, so each is protected while the list holds it.
class ValueList {
 public:
  explicit ValueList(JSContextRef ctx) : ctx_(ctx) {}
  ~ValueList() {
    for (JSValueRef v : values_) JSValueUnprotect(ctx_, v);
  }
  ValueList(const ValueList&) = delete;
  ValueList& operator=(const ValueList&) = delete;

  void reserve(std::size_t n) { values_.reserve(n); }
  void push_back(JSValueRef v) {
    JSValueProtect(ctx_, v);
    values_.push_back(v);
  }
  const JSValueRef* data() const { return values_.data(); }
  std::size_t size() const { return values_.size(); }

 private:
  JSContextRef ctx_;
  std::vector<JSValueRef> values_;
};

// The text of a JSStringRef, as UTF-8.
std::string utf8Of(JSStringRef s);

inline JSValueRef makeString(JSContextRef ctx, std::string_view utf8) {
  String s(utf8);
  return JSValueMakeString(ctx, s.get());
}

// A value known to be of type object is its own object reference.
inline JSObjectRef asObject(JSValueRef v) {
  return const_cast<JSObjectRef>(v);
}

// ToString of any value; nullopt, with *exception set, when it throws.
std::optional<std::string> toText(JSContextRef ctx, JSValueRef v, JSValueRef* exception);

// The name "length", made once for the process (JavaScriptCore's strings
// may be shared between threads).
JSStringRef lengthName();

JSValueRef getProperty(JSContextRef ctx, JSObjectRef obj, const char* name,
                       JSValueRef* exception = nullptr);
void setProperty(JSContextRef ctx, JSObjectRef obj, std::string_view name, JSValueRef v,
                 JSPropertyAttributes attrs = kJSPropertyAttributeNone);

// The value's type as a reader names it: "undefined", "null", "boolean",
// "number", "string", "symbol", "bigint", "array", "function" or "object".
const char* typeName(JSContextRef ctx, JSValueRef v);

JSValueRef makeTypeError(JSContextRef ctx, std::string_view message);

// A readable text for a thrown value, with its source place when it has one.
// Never throws: a Symbol, or a value whose toString throws, is described by
// what can be read of it.
std::string describeException(JSContextRef ctx, JSValueRef exc);

}  // namespace rt::js
