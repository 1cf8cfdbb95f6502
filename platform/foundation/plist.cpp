#include "platform/foundation/plist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>

namespace ns {

namespace {

constexpr std::uintmax_t kMaxPlistFileSize = 64u << 20;
// Deeper nesting than any real property list; keeps the recursion below off
// the end of the stack when a file is hostile.
constexpr int kMaxDepth = 256;
// Seconds from 1970-01-01 to 2001-01-01, the epoch of property-list dates.
constexpr double kPlistEpochOffset = 978307200.0;

struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct CFree {
  void operator()(void* p) const { std::free(p); }
};

// Integers are kept as 64 bits; whether the bits are signed is known only to
// the library's writer. Values above INT64_MAX are therefore told apart by
// writing the node back out and looking for a minus sign. This is rare: only
// negative numbers and unsigned numbers above INT64_MAX get here.
Value integerValue(plist_t node) {
  std::uint64_t u = 0;
  plist_get_uint_val(node, &u);
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Value::integer(static_cast<std::int64_t>(u));
  }
  PlistPtr copy(plist_copy(node));
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(static_cast<plist_t>(copy.get()), &xml, &length);
  std::unique_ptr<char, CFree> owned(xml);
  bool negative = xml && std::string_view(xml, length).find("<integer>-") != std::string_view::npos;
  if (negative) return Value::integer(static_cast<std::int64_t>(u));
  return Value(Number::unsignedInteger(u));
}

std::optional<Value> convert(plist_t node, int depth, std::string* error) {
  if (depth > kMaxDepth) {
    if (error) *error = "nested too deeply";
    return std::nullopt;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value::boolean(b != 0);
    }
    case PLIST_UINT:
      return integerValue(node);
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value::real(d);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return Value(std::string(s ? s : "", s ? length : 0));
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
      return Value(p ? Data(bytes, bytes + length) : Data{});
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return Value::real(kPlistEpochOffset + sec + usec / 1e6);
    }
    case PLIST_UID: {
      std::uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return Value(Number::unsignedInteger(u));
    }
    case PLIST_ARRAY: {
      Array a;
      std::uint32_t n = plist_array_get_size(node);
      a.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        auto v = convert(plist_array_get_item(node, i), depth + 1, error);
        if (!v) return std::nullopt;
        a.push_back(std::move(*v));
      }
      return Value(std::move(a));
    }
    case PLIST_DICT: {
      Dictionary d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      std::unique_ptr<void, CFree> ownedIter(it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        std::unique_ptr<char, CFree> ownedKey(key);
        if (!item) break;
        auto v = convert(item, depth + 1, error);
        if (!v) return std::nullopt;
        d.insert_or_assign(std::string(key ? key : ""), std::move(*v));
      }
      return Value(std::move(d));
    }
    case PLIST_KEY:
    case PLIST_NONE:
      break;
  }
  if (error) *error = "unsupported value type";
  return std::nullopt;
}

plist_t toPlist(const Value& v, int depth) {
  if (depth > kMaxDepth) return nullptr;
  using T = Value::Type;
  switch (v.type()) {
    case T::String:
      return plist_new_string(v.string()->c_str());
    case T::Number: {
      const Number& n = *v.number();
      switch (n.kind()) {
        case Number::Kind::Boolean:
          return plist_new_bool(n.boolValue() ? 1 : 0);
        case Number::Kind::Integer:
          return plist_new_uint(static_cast<std::uint64_t>(n.int64Value()));
        case Number::Kind::Unsigned:
          if (n.uint64Value() >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return nullptr;
          }
          return plist_new_uint(n.uint64Value());
        case Number::Kind::Double:
          return plist_new_real(n.doubleValue());
      }
      return nullptr;
    }
    case T::Data: {
      const Data& d = *v.data();
      return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case T::Array: {
      PlistPtr a(plist_new_array());
      for (const auto& e : *v.array()) {
        plist_t item = toPlist(e, depth + 1);
        if (!item) return nullptr;
        plist_array_append_item(static_cast<plist_t>(a.get()), item);
      }
      return static_cast<plist_t>(a.release());
    }
    case T::Dictionary: {
      PlistPtr d(plist_new_dict());
      for (const auto& [k, e] : *v.dictionary()) {
        plist_t item = toPlist(e, depth + 1);
        if (!item) return nullptr;
        plist_dict_set_item(static_cast<plist_t>(d.get()), k.c_str(), item);
      }
      return static_cast<plist_t>(d.release());
    }
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<Value> valueFromPlist(std::string_view bytes, std::string* error) {
  if (bytes.size() > kMaxPlistFileSize) {
    if (error) *error = "too large";
    return std::nullopt;
  }
  plist_t root = nullptr;
  if (!bytes.empty()) {
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  }
  PlistPtr owned(root);
  if (!root) {
    if (error) *error = "not a property list (XML or binary)";
    return std::nullopt;
  }
  return convert(root, 0, error);
}

std::optional<Value> readPlistFile(const std::filesystem::path& file, std::string* error) {
  auto fail = [&](std::string_view why) -> std::optional<Value> {
    if (error) *error = file.string() + ": " + std::string(why);
    return std::nullopt;
  };
  std::error_code ec;
  auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) return fail("missing");
  if (!std::filesystem::is_regular_file(status)) return fail("not a regular file");
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return fail("cannot be read");
  if (size > kMaxPlistFileSize) return fail("too large");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot be read");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return fail("cannot be read");
  std::string why;
  auto v = valueFromPlist(bytes, &why);
  if (!v) return fail(why);
  return v;
}

std::optional<std::string> plistFromValue(const Value& v, PlistFormat format) {
  PlistPtr root(toPlist(v, 0));
  if (!root) return std::nullopt;
  char* out = nullptr;
  std::uint32_t length = 0;
  if (format == PlistFormat::Xml) {
    plist_to_xml(static_cast<plist_t>(root.get()), &out, &length);
  } else {
    plist_to_bin(static_cast<plist_t>(root.get()), &out, &length);
  }
  std::unique_ptr<char, CFree> owned(out);
  if (!out) return std::nullopt;
  return std::string(out, length);
}

}  // namespace ns
