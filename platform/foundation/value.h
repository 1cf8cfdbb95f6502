// Foundation stand-in: the value model for everything that crosses the shell.
//
// A Value is immutable once built and safe to share between threads (copies
// share storage through reference counts). It keeps "absent" (nil) apart from
// the one shared null object (NSNull):
//   Value{}            -> nil, nothing there
//   Value::null()      -> the null object, a thing that stands for "no value"
// Text is UTF-8. Dictionaries have text keys and describe themselves with
// their keys sorted, so every description is deterministic.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ns {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;
using Data = std::vector<std::uint8_t>;

// A number object: integer, floating point or boolean, as NSNumber keeps them.
class Number {
 public:
  enum class Kind { Integer, Unsigned, Double, Boolean };

  static Number integer(std::int64_t v) { return Number(Kind::Integer, v, 0, 0.0); }
  static Number unsignedInteger(std::uint64_t v) { return Number(Kind::Unsigned, 0, v, 0.0); }
  static Number real(double v) { return Number(Kind::Double, 0, 0, v); }
  static Number boolean(bool v) { return Number(Kind::Boolean, v ? 1 : 0, 0, 0.0); }

  Kind kind() const { return kind_; }
  bool isBoolean() const { return kind_ == Kind::Boolean; }
  bool isInteger() const {
    return kind_ == Kind::Integer || kind_ == Kind::Unsigned || kind_ == Kind::Boolean;
  }
  double doubleValue() const;
  std::int64_t int64Value() const;
  std::uint64_t uint64Value() const;
  bool boolValue() const;
  // The decimal text NSNumber's description gives: 2, 12.99, 1 for true.
  std::string description() const;

  bool operator==(const Number& o) const;

 private:
  Number(Kind k, std::int64_t i, std::uint64_t u, double d) : kind_(k), i_(i), u_(u), d_(d) {}
  Kind kind_;
  std::int64_t i_;
  std::uint64_t u_;
  double d_;
};

// An error object: domain, code and the localized description shown to people.
struct Error {
  std::string domain;
  std::int64_t code = 0;
  std::string localizedDescription;

  bool operator==(const Error&) const = default;
};

// Any platform object that is none of the value kinds (a location, a pass,
// notification settings). It is carried through untouched and described by
// its own text.
class Object {
 public:
  virtual ~Object() = default;
  virtual std::string description() const = 0;
};

class Value {
 public:
  enum class Type { Nil, Null, String, Number, Data, Array, Dictionary, Error, Object };

  Value() = default;  // nil
  static Value null();
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Number n) : v_(n) {}
  Value(Data d) : v_(std::make_shared<const Data>(std::move(d))) {}
  Value(Array a) : v_(std::make_shared<const Array>(std::move(a))) {}
  Value(Dictionary d) : v_(std::make_shared<const Dictionary>(std::move(d))) {}
  Value(Error e) : v_(std::make_shared<const Error>(std::move(e))) {}
  Value(std::shared_ptr<const Object> o) : v_(std::move(o)) {}
  // Optional text: nullopt is nil.
  Value(const std::optional<std::string>& s) {
    if (s) v_ = *s;
  }

  static Value integer(std::int64_t v) { return Value(Number::integer(v)); }
  static Value real(double v) { return Value(Number::real(v)); }
  static Value boolean(bool v) { return Value(Number::boolean(v)); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNil() const { return type() == Type::Nil; }
  bool isNull() const { return type() == Type::Null; }
  bool isString() const { return type() == Type::String; }
  bool isNumber() const { return type() == Type::Number; }
  bool isData() const { return type() == Type::Data; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }
  bool isError() const { return type() == Type::Error; }
  bool isObject() const { return type() == Type::Object; }
  explicit operator bool() const { return !isNil(); }

  // Accessors return nullptr when the value is of another type.
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const Number* number() const { return std::get_if<Number>(&v_); }
  const Data* data() const;
  const Array* array() const;
  const Dictionary* dictionary() const;
  const Error* error() const;
  std::shared_ptr<const Object> object() const;

  std::optional<std::string> optionalString() const {
    if (auto* s = string()) return *s;
    return std::nullopt;
  }

  // Dictionary lookup; nil when this is no dictionary or the key is missing.
  Value operator[](std::string_view key) const;

  // The text that "%@" makes of this value: "(null)" for nil, "<null>" for
  // the null object, text unchanged, numbers in decimal, and the property
  // list style for containers (keys sorted).
  std::string description() const;

  bool operator==(const Value& o) const;

 private:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  std::variant<std::monostate, NullTag, std::string, Number, std::shared_ptr<const Data>,
               std::shared_ptr<const Array>, std::shared_ptr<const Dictionary>,
               std::shared_ptr<const Error>, std::shared_ptr<const Object>>
      v_;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF), as the platform's text decoding demands.
bool isValidUTF8(std::string_view bytes);

// Looks a key up in a possibly absent dictionary.
Value lookup(const std::optional<Dictionary>& d, std::string_view key);

}  // namespace ns
