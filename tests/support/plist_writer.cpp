/*
 * Turns a Value tree into a libplist node tree and writes it out as XML or binary bytes. toPlist
 * walks the value recursively and returns nullptr for a part with no property-list form, text that
 * is not NUL-free UTF-8, an unsigned number above the int64 maximum, or a container at kMaxDepth
 * or deeper. A single nullptr anywhere in the tree makes plistFromValue return nullopt. While a
 * container is being built, a PlistPtr holds it, so an early return frees it.
 */
#include "tests/support/plist_writer.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/foundation/plist.h"

namespace ns {

namespace {

struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct CFree {
  void operator()(void* p) const { std::free(p); }
};

// Deeper lists are refused by the reader.
constexpr int kMaxDepth = kMaxPlistDepth;

// Text the library stores as a C string and the reader gets back unchanged:
// valid UTF-8 (the binary writer recodes it as UTF-16) without NUL.
bool writableText(const std::string& s) {
  return s.find('\0') == std::string::npos && isValidUTF8(s);
}

plist_t toPlist(const Value& v, int depth) {
  if (depth > kMaxDepth) return nullptr;
  using T = Value::Type;
  // Scalars may sit at depth kMaxDepth, but a container there is refused, because its children
  // would lie past the limit.
  if ((v.isArray() || v.isDictionary()) && depth >= kMaxDepth) return nullptr;
  switch (v.type()) {
    case T::String:
      if (!writableText(*v.string())) return nullptr;
      return plist_new_string(v.string()->c_str());
    case T::Number: {
      const Number& n = *v.number();
      switch (n.kind()) {
        case Number::Kind::Boolean:
          return plist_new_bool(n.boolValue() ? 1 : 0);
        case Number::Kind::Integer:
          // A negative integer is passed as its two's-complement bits, so -1 becomes
          // 0xFFFFFFFFFFFFFFFF.
          return plist_new_uint(static_cast<std::uint64_t>(n.int64Value()));
        case Number::Kind::Unsigned:
          // Unsigned values must fit the int64 range: 2^63 - 1 passes and 2^63 is refused.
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
        // Returning drops a, which frees the array and the items already appended to it.
        if (!item) return nullptr;
        plist_array_append_item(static_cast<plist_t>(a.get()), item);
      }
      return static_cast<plist_t>(a.release());
    }
    case T::Dictionary: {
      PlistPtr d(plist_new_dict());
      for (const auto& [k, e] : *v.dictionary()) {
        // The key is checked before its value is built, so a bad key fails before any recursion
        // into the value.
        if (!writableText(k)) return nullptr;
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
  // owned frees the library's output buffer with std::free on both return paths, after its bytes
  // are copied into the string.
  std::unique_ptr<char, CFree> owned(out);
  if (!out) return std::nullopt;
  return std::string(out, length);
}

}  // namespace ns
