/*
 * Implements the number and value model. Number converts between its four kinds and clamps
 * out-of-range doubles. Value wraps one variant alternative and hands out typed pointers that are
 * null for other types. describe renders any value recursively in the old property list style,
 * quoting text only inside containers. Equality compares type first, then content, except platform
 * objects, which compare by identity.
 */
#include "platform/foundation/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/foundation/text.h"

namespace ns {

double Number::doubleValue() const {
  switch (kind_) {
    case Kind::Double:
      return d_;
    case Kind::Unsigned:
      return static_cast<double>(u_);
    default:
      return static_cast<double>(i_);
  }
}

std::int64_t Number::int64Value() const {
  switch (kind_) {
    case Kind::Double:
      // NaN gives 0 and doubles at or past the int64 range clamp to its ends, so the cast below
      // only sees values it can hold; fractions truncate toward zero, so 2.9 gives 2.
      if (std::isnan(d_)) return 0;
      if (d_ >= 9.2233720368547758e18) return INT64_MAX;
      if (d_ <= -9.2233720368547758e18) return INT64_MIN;
      return static_cast<std::int64_t>(d_);
    case Kind::Unsigned:
      return static_cast<std::int64_t>(u_);
    default:
      return i_;
  }
}

std::uint64_t Number::uint64Value() const {
  switch (kind_) {
    case Kind::Double:
      // Negative doubles take the signed route, so -5.0 gives the same bits as an integer -5;
      // doubles between -1 and 0 fall through and truncate to 0.
      if (std::isnan(d_) || d_ <= -1.0) return static_cast<std::uint64_t>(int64Value());
      if (d_ >= 1.8446744073709552e19) return UINT64_MAX;
      return static_cast<std::uint64_t>(d_);
    case Kind::Unsigned:
      return u_;
    default:
      return static_cast<std::uint64_t>(i_);
  }
}

bool Number::boolValue() const {
  switch (kind_) {
    case Kind::Double:
      return d_ != 0.0;
    case Kind::Unsigned:
      return u_ != 0;
    default:
      return i_ != 0;
  }
}

std::string Number::description() const {
  switch (kind_) {
    case Kind::Integer:
    case Kind::Boolean:
      return std::to_string(i_);
    case Kind::Unsigned:
      return std::to_string(u_);
    case Kind::Double: {
      if (std::isnan(d_)) return "nan";
      if (std::isinf(d_)) return d_ > 0 ? "inf" : "-inf";
      // Whole doubles below 1e15 in magnitude print without a fraction, so 3.0 gives "3"; others
      // take to_chars' shortest round-trip form, so 12.99 gives "12.99".
      if (d_ == std::trunc(d_) && std::fabs(d_) < 1e15) {
        return std::to_string(static_cast<std::int64_t>(d_));
      }
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, d_);
      return std::string(buf, r.ptr);
    }
  }
  return {};
}

bool Number::operator==(const Number& o) const {
  // A boolean never equals a number of another kind, even true against integer 1; two booleans
  // compare their stored 0 or 1 at the end.
  if (isBoolean() != o.isBoolean()) return false;
  if (kind_ == Kind::Double || o.kind_ == Kind::Double) return doubleValue() == o.doubleValue();
  // Mixed signed and unsigned compare as unsigned value plus sign, so integer 5 equals unsigned 5.
  if (kind_ == Kind::Unsigned || o.kind_ == Kind::Unsigned) {
    return uint64Value() == o.uint64Value() && (int64Value() >= 0) == (o.int64Value() >= 0);
  }
  return i_ == o.i_;
}

Value Value::null() {
  Value v;
  v.v_ = NullTag{};
  return v;
}

// Each accessor checks the variant's alternative, so a value of another type yields nullptr rather
// than throwing.
const Data* Value::data() const {
  auto* p = std::get_if<std::shared_ptr<const Data>>(&v_);
  return p ? p->get() : nullptr;
}
const Array* Value::array() const {
  auto* p = std::get_if<std::shared_ptr<const Array>>(&v_);
  return p ? p->get() : nullptr;
}
const Dictionary* Value::dictionary() const {
  auto* p = std::get_if<std::shared_ptr<const Dictionary>>(&v_);
  return p ? p->get() : nullptr;
}
const Error* Value::error() const {
  auto* p = std::get_if<std::shared_ptr<const Error>>(&v_);
  return p ? p->get() : nullptr;
}
std::shared_ptr<const Object> Value::object() const {
  auto* p = std::get_if<std::shared_ptr<const Object>>(&v_);
  return p ? *p : nullptr;
}

Value Value::operator[](std::string_view key) const {
  if (auto* d = dictionary()) {
    auto it = d->find(key);
    if (it != d->end()) return it->second;
  }
  return {};
}

bool isValidUTF8(std::string_view bytes) {
  return firstInvalidUTF8(bytes) == std::string_view::npos;
}

// An absent dictionary and a missing key both give nil.
Value lookup(const std::optional<Dictionary>& d, std::string_view key) {
  if (!d) return {};
  auto it = d->find(key);
  return it == d->end() ? Value{} : it->second;
}

namespace {

// Old-style property list quoting: bare when every character is a letter,
// a digit or one of "_$:./", quoted (with escapes) otherwise.
std::string quoted(const std::string& s) {
  // An empty string is never bare, so it always prints as a pair of quotes.
  bool bare = !s.empty();
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '_' || c == '$' || c == ':' || c == '.' || c == '/')) {
      bare = false;
      break;
    }
  }
  if (bare) return s;
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

void describe(const Value& v, int indent, bool nested, std::string& out) {
  // Four spaces per nesting level; children are written one level deeper, and the closing bracket
  // lines up with the parent's pad.
  const std::string pad(static_cast<size_t>(indent) * 4, ' ');
  switch (v.type()) {
    case Value::Type::Nil:
      out += "(null)";
      return;
    case Value::Type::Null:
      // Inside a container, the null object and text are quoted; at top level they print raw, so
      // text a b prints as a b alone but in quotes within an array.
      out += nested ? "\"<null>\"" : "<null>";
      return;
    case Value::Type::String:
      out += nested ? quoted(*v.string()) : *v.string();
      return;
    case Value::Type::Number:
      out += v.number()->description();
      return;
    case Value::Type::Data: {
      static const char* hex = "0123456789abcdef";
      out += '<';
      const Data& d = *v.data();
      for (size_t i = 0; i < d.size(); ++i) {
        // Bytes print as lowercase hex in groups of four, so 01 02 03 04 05 gives <01020304 05>.
        if (i && i % 4 == 0) out += ' ';
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
      }
      out += '>';
      return;
    }
    case Value::Type::Array: {
      out += "(\n";
      const Array& a = *v.array();
      for (size_t i = 0; i < a.size(); ++i) {
        out += pad + "    ";
        describe(a[i], indent + 1, true, out);
        // Elements are separated by commas with none after the last, so an array of x and 1 at top
        // level gives an open parenthesis, x, and 1 on their own indented lines, then a close
        // parenthesis.
        if (i + 1 < a.size()) out += ',';
        out += '\n';
      }
      out += pad + ")";
      return;
    }
    case Value::Type::Dictionary: {
      out += "{\n";
      // Keys come out in the map's sorted order, and every entry, the last included, ends with a
      // semicolon.
      for (const auto& [k, e] : *v.dictionary()) {
        out += pad + "    " + quoted(k) + " = ";
        describe(e, indent + 1, true, out);
        out += ";\n";
      }
      out += pad + "}";
      return;
    }
    case Value::Type::Error: {
      const Error& e = *v.error();
      // An error with domain D, code 3 and description oops gives Error Domain=D Code=3 followed
      // by oops in quotes.
      std::string s = "Error Domain=" + e.domain + " Code=" + std::to_string(e.code) + " \"" +
                      e.localizedDescription + "\"";
      out += s;
      return;
    }
    case Value::Type::Object:
      out += v.object()->description();
      return;
  }
}

}  // namespace

std::string Value::description() const {
  std::string out;
  describe(*this, 0, false, out);
  return out;
}

bool Value::operator==(const Value& o) const {
  if (type() != o.type()) return false;
  switch (type()) {
    case Type::Nil:
    case Type::Null:
      return true;
    case Type::String:
      return *string() == *o.string();
    case Type::Number:
      return *number() == *o.number();
    case Type::Data:
      return *data() == *o.data();
    case Type::Array:
      // Containers compare element by element, which recurses into this operator for nested
      // values.
      return *array() == *o.array();
    case Type::Dictionary:
      return *dictionary() == *o.dictionary();
    case Type::Error:
      return *error() == *o.error();
    case Type::Object:
      // Platform objects are equal only when they are the same shared instance, not when their
      // descriptions match.
      return object() == o.object();
  }
  return false;
}

}  // namespace ns
