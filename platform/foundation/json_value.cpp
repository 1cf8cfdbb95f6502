/*
 * Converts between nlohmann JSON trees and Value trees. fromJson walks the JSON recursively and
 * first tries taggedValue on each object to recognise the null, data, NaN/infinity and error
 * encodings. It raises a shared flag once nesting passes kMaxJsonValueDepth, which turns the whole
 * result to nil. jsonFromValue walks the other way and writes the same encodings, using
 * jsonFromNumber and hexFromData, whose output dataFromHex reads back.
 */
#include "platform/foundation/json_value.h"

#include <cmath>
#include <limits>

namespace ns {

namespace {

// -1 marks a non-hex character, which makes dataFromHex reject the whole text.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tagged forms of the trace, tried before a JSON object is taken as a
// dictionary. Returns nil when the object is no tagged form.
template <typename Json>
Value taggedValue(const Json& j) {
  // The one-key forms need exactly one member. {"null": true, "x": 1} is not the null form: it
  // goes on to the error check, finds no error key and stays a dictionary.
  if (j.size() == 1) {
    auto null = j.find("null");
    if (null != j.end() && null->is_boolean() && null->template get<bool>()) return Value::null();
    auto data = j.find("data");
    if (data != j.end() && data->is_string()) {
      if (auto bytes = dataFromHex(data->template get_ref<const std::string&>())) {
        return Value(std::move(*bytes));
      }
    }
    auto number = j.find("number");
    if (number != j.end() && number->is_string()) {
      const auto& text = number->template get_ref<const std::string&>();
      if (text == "NaN") return Value::real(std::numeric_limits<double>::quiet_NaN());
      if (text == "Infinity") return Value::real(std::numeric_limits<double>::infinity());
      if (text == "-Infinity") return Value::real(-std::numeric_limits<double>::infinity());
    }
  }
  auto message = j.find("error");
  if (message == j.end() || !message->is_string()) return {};
  Error e;
  e.localizedDescription = message->template get<std::string>();
  // known counts the recognised members, so any other member leaves it short of the size.
  // {"error": "x", "extra": 1} gives 1 against 2, and the object stays a dictionary.
  std::size_t known = 1;
  if (auto domain = j.find("domain"); domain != j.end()) {
    if (!domain->is_string()) return {};
    e.domain = domain->template get<std::string>();
    ++known;
  }
  if (auto code = j.find("code"); code != j.end()) {
    if (!code->is_number_integer()) return {};
    // An unsigned code above INT64_MAX, such as 9223372036854775808, refuses the tagged form
    // instead of wrapping to a negative code.
    if (code->is_number_unsigned() &&
        code->template get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return {};
    }
    e.code = code->template get<std::int64_t>();
    ++known;
  }
  if (known != j.size()) return {};
  return Value(std::move(e));
}

// `depth` counts the arrays and objects around j; past the limit the walk
// stops and the whole value is refused (see valueFromJson).
template <typename Json>
Value fromJson(const Json& j, int depth, bool* tooDeep) {
  // Checked before descending. Depth 0 is the outermost container, so a container at depth 256 is
  // the 257th level and sets the flag.
  if ((j.is_array() || j.is_object()) && depth >= kMaxJsonValueDepth) {
    *tooDeep = true;
    return {};
  }
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return {};
    case Json::value_t::boolean:
      return Value::boolean(j.template get<bool>());
    case Json::value_t::number_integer:
      return Value::integer(j.template get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = j.template get<std::uint64_t>();
      // A non-negative literal parsed as unsigned still becomes an ordinary integer when it fits,
      // as 5 does. Only 9223372036854775808 and above stay unsigned.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Value::integer(static_cast<std::int64_t>(u));
      }
      return Value(Number::unsignedInteger(u));
    }
    case Json::value_t::number_float:
      return Value::real(j.template get<double>());
    case Json::value_t::string:
      return Value(j.template get<std::string>());
    case Json::value_t::binary: {
      const auto& b = j.get_binary();
      return Value(Data(b.begin(), b.end()));
    }
    case Json::value_t::array: {
      Array a;
      a.reserve(j.size());
      for (const auto& e : j) {
        a.push_back(fromJson(e, depth + 1, tooDeep));
        // Once the flag is set, each level returns nil at once, so no deeper container is visited.
        if (*tooDeep) return {};
      }
      return Value(std::move(a));
    }
    case Json::value_t::object: {
      if (Value tagged = taggedValue(j)) return tagged;
      Dictionary d;
      for (auto it = j.begin(); it != j.end(); ++it) {
        Value v = fromJson(it.value(), depth + 1, tooDeep);
        if (*tooDeep) return {};
        // Members that convert to nil are dropped, so {"a": null} becomes an empty dictionary.
        if (!v.isNil()) d.insert_or_assign(it.key(), std::move(v));
      }
      return Value(std::move(d));
    }
  }
  return {};
}

template <typename Json>
Value valueFromJsonWithin(const Json& j) {
  bool tooDeep = false;
  Value v = fromJson(j, 0, &tooDeep);
  // A partial tree built before the flag was raised is discarded.
  return tooDeep ? Value{} : v;
}

}  // namespace

Value valueFromJson(const nlohmann::json& j) {
  return valueFromJsonWithin(j);
}
Value valueFromJson(const nlohmann::ordered_json& j) {
  return valueFromJsonWithin(j);
}

template <class Json>
Json jsonFromNumber(double d) {
  if (std::isnan(d)) return Json{{"number", "NaN"}};
  if (std::isinf(d)) return Json{{"number", d > 0 ? "Infinity" : "-Infinity"}};
  // Finite values convert implicitly to a JSON number.
  return d;
}

template <class Json>
Json jsonFromValue(const Value& v) {
  using T = Value::Type;
  switch (v.type()) {
    case T::Nil:
      // JSON null reads back as nil, and valueFromJson then drops a nil dictionary member.
      return nullptr;
    case T::Null:
      return Json{{"null", true}};
    case T::String:
      return *v.string();
    case T::Number: {
      const Number& n = *v.number();
      switch (n.kind()) {
        case Number::Kind::Boolean:
          return n.boolValue();
        case Number::Kind::Integer:
          return n.int64Value();
        case Number::Kind::Unsigned:
          return n.uint64Value();
        case Number::Kind::Double:
          return jsonFromNumber<Json>(n.doubleValue());
      }
      return nullptr;
    }
    case T::Data:
      return Json{{"data", hexFromData(*v.data())}};
    case T::Array: {
      Json a = Json::array();
      auto& elements = a.template get_ref<typename Json::array_t&>();
      elements.reserve(v.array()->size());
      for (const auto& e : *v.array()) elements.push_back(jsonFromValue<Json>(e));
      return a;
    }
    case T::Dictionary: {
      // The keys are distinct and in order: each member is appended, not
      // looked up first (an ordered_json object finds a key by walking its
      // members, which made 100,000 launch options take seconds).
      const Dictionary& d = *v.dictionary();
      Json o = Json::object();
      auto& members = o.template get_ref<typename Json::object_t&>();
      // Only ordered_json's object type exposes its vector base as Container, and appending there
      // skips the linear key search. For nlohmann::json the map is hinted at its end, which is
      // cheap when keys arrive in ascending order.
      if constexpr (requires { typename Json::object_t::Container; }) {
        auto& list = static_cast<typename Json::object_t::Container&>(members);
        list.reserve(d.size());
        for (const auto& [k, e] : d) list.emplace_back(k, jsonFromValue<Json>(e));
      } else {
        for (const auto& [k, e] : d) members.emplace_hint(members.end(), k, jsonFromValue<Json>(e));
      }
      return o;
    }
    case T::Error: {
      const Error& e = *v.error();
      // All three members are always written, so the form reads back with domain and code set.
      return Json{{"error", e.localizedDescription}, {"domain", e.domain}, {"code", e.code}};
    }
    case T::Object:
      return Json{{"object", v.object()->description()}};
  }
  return nullptr;
}

// Explicit instantiations for the two JSON types. The templates are defined only here, so other
// Json types would not link.
template nlohmann::json jsonFromNumber<nlohmann::json>(double);
template nlohmann::ordered_json jsonFromNumber<nlohmann::ordered_json>(double);
template nlohmann::json jsonFromValue<nlohmann::json>(const Value&);
template nlohmann::ordered_json jsonFromValue<nlohmann::ordered_json>(const Value&);

std::optional<Data> dataFromHex(std::string_view hex) {
  // Odd length fails. Empty text skips the loop and gives empty data.
  if (hex.size() % 2 != 0) return std::nullopt;
  Data out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]);
    int lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "7F" gives hi 7 and lo 15, so the byte is 0x7f.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string hexFromData(const Data& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(data.size() * 2);
  for (auto b : data) {
    // High nibble first, in lowercase: byte 0xAB gives "ab", which dataFromHex reads back.
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

}  // namespace ns
