/*
 * Walks a parsed device profile alongside the schema's Spec tables and reports the first fault as
 * one sentence naming its place. checkProfile bounds the depth first, then check recurses. fits
 * tests a value against its Spec, and on a mismatch expected and found word the two sides. Object
 * specs look up each key in the field table, Map and List specs recurse into their elements, and a
 * Spec's also hook runs last. member and nameText build paths such as screen.width or keychain[0].
 */
#include "platform/headless/profile_schema.h"

#include <cstdint>
#include <string>

#include "platform/device/profile.h"
#include "platform/device/schema.h"
#include "platform/foundation/json_value.h"
#include "platform/reviews_client/service.h"

namespace headless {

namespace {

using json = nlohmann::json;
using device::schema::Field;
using device::schema::kInt64Max;
using device::schema::Spec;

// A name from outside as a message shows it: as it stands when it is a
// plain name, else quoted with its control characters escaped, and cut
// short when long.
std::string nameText(const std::string& name, bool* plain = nullptr) {
  // Plain means 1 to 64 characters, each an ASCII letter, digit, '_', '-' or '$'; such a name is
  // shown bare and may follow a dot in a path.
  bool simple = !name.empty() && name.size() <= 64;
  for (unsigned char c : name) {
    simple = simple && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '$');
  }
  if (plain) *plain = simple;
  if (simple) return name;
  std::string shown = name.size() > 100 ? name.substr(0, 100) : name;
  // With ensure_ascii, dump escapes control and non-ASCII characters. The replace handler turns
  // invalid UTF-8 into U+FFFD instead of throwing, including a sequence split by the 100-byte cut.
  std::string quoted = json(shown).dump(-1, ' ', true, json::error_handler_t::replace);
  // The ellipsis goes inside the closing quote, so a 150-character name shows as its first 100
  // characters, then ..., then the quote.
  if (name.size() > 100) quoted.insert(quoted.size() - 1, "...");
  return quoted;
}

std::string member(const std::string& path, const std::string& key) {
  bool plain = false;
  const std::string shown = nameText(key, &plain);
  if (path.empty()) return shown;
  // An empty path gives the bare key. Under "screen", width gives screen.width and a key with a
  // space gives screen["a b"].
  return plain ? path + "." + shown : path + "[" + shown + "]";
}

std::string found(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return v.dump();
    case json::value_t::string:
      // Only the kind of text is named here; check shows the string itself only when a Word was
      // expected.
      return "text";
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    default:
      return v.type_name();
  }
}

std::string wordList(const Spec& s) {
  std::string out;
  for (std::size_t i = 0; i < s.wordCount; ++i) {
    if (i > 0) out += i + 1 == s.wordCount ? " or " : ", ";
    out += std::string("\"") + s.words[i] + "\"";
  }
  // Three words give one of "add", "cancel" or "never"; a single word is shown quoted, with no
  // "one of".
  return s.wordCount > 1 ? "one of " + out : out;
}

std::string expected(const Spec& s) {
  using K = device::schema::Kind;
  switch (s.kind) {
    case K::Any:
      return "any value";
    case K::Object:
    case K::Map:
      return "an object";
    case K::List:
      return "a list";
    case K::Boolean:
      return "true or false";
    case K::Number:
      return "a number";
    case K::Integer:
      return "a whole number from " + std::to_string(s.min) + " to " + std::to_string(s.max);
    case K::Text:
      return "text";
    case K::NonEmptyText:
      return "non-empty text";
    case K::Hex:
      return "an even number of hexadecimal digits";
    case K::Word:
      return wordList(s);
    case K::Time:
      return "a number of seconds since 1970 or an ISO 8601 time (\"2021-03-04T05:06:07Z\")";
    case K::TextOrData:
      return "text or {\"data\": \"<hex>\"}";
  }
  return "?";
}

bool fits(const Spec& s, const json& v) {
  using K = device::schema::Kind;
  switch (s.kind) {
    case K::Any:
      return true;
    case K::Object:
    case K::Map:
      return v.is_object();
    case K::List:
      return v.is_array();
    case K::Boolean:
      return v.is_boolean();
    case K::Number:
      return v.is_number();
    case K::Integer: {
      if (!v.is_number_integer()) return false;
      // Every range here lies within int64.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(kInt64Max))
        return false;
      // Unsigned values above the int64 maximum were turned away just before, because get<int64_t>
      // would wrap them (2^64-1 becomes -1) and they could land inside a range.
      const auto i = v.get<std::int64_t>();
      return i >= s.min && i <= s.max;
    }
    case K::Text:
      return v.is_string();
    case K::NonEmptyText:
      return v.is_string() && !v.get_ref<const std::string&>().empty();
    case K::Hex:
      return v.is_string() && ns::dataFromHex(v.get_ref<const std::string&>()).has_value();
    case K::Word:
      if (!v.is_string()) return false;
      for (std::size_t i = 0; i < s.wordCount; ++i) {
        if (v.get_ref<const std::string&>() == s.words[i]) return true;
      }
      return false;
    case K::Time:
      return v.is_number() ||
             (v.is_string() && reviews::detail::parseTime(v.get_ref<const std::string&>()));
    case K::TextOrData:
      // The object form must hold exactly one key, data, whose string decodes as hex;
      // {"data":"0g"} or an extra key fails.
      return v.is_string() ||
             (v.is_object() && v.size() == 1 && v.contains("data") && v["data"].is_string() &&
              ns::dataFromHex(v["data"].get_ref<const std::string&>()));
  }
  return false;
}

std::string keyList(const Spec& s) {
  std::string out;
  for (std::size_t i = 0; i < s.fieldCount; ++i) {
    out += (out.empty() ? "" : ", ") + std::string(s.fields[i].name);
  }
  return out;
}

// Checks `v` at `path` ("" for the profile itself). The walk goes as deep
// as the table, not as the value: Any, Map and List elements of Any are
// not entered.
bool check(const json& v, const Spec& s, const std::string& path, std::string* why) {
  auto fail = [&](const std::string& what) {
    if (why) *why = what;
    return false;
  };
  if (!fits(s, v)) {
    std::string shown = found(v);
    if (s.kind == device::schema::Kind::Word && v.is_string())
      shown = nameText(v.get<std::string>());
    // A plain word comes back from nameText without quotes, so it is quoted here: adds is shown as
    // "adds", like the already quoted form of other names.
    if (s.kind == device::schema::Kind::Word && v.is_string() && shown.front() != '"') {
      shown = "\"" + shown + "\"";
    }
    return fail(path + " must be " + expected(s) + " (it is " + shown + ")");
  }
  switch (s.kind) {
    case device::schema::Kind::Object:
      for (const auto& [key, value] : v.items()) {
        const Field* f = nullptr;
        for (std::size_t i = 0; i < s.fieldCount; ++i) {
          // The search is linear over the field table. An unknown key stops the walk, so the first
          // one met in the object's iteration order is the one reported.
          if (key == s.fields[i].name) f = &s.fields[i];
        }
        if (!f) {
          if (path.empty()) {
            return fail(nameText(key) +
                        " is not a section of the device profile (they are: " + keyList(s) + ")");
          }
          return fail(member(path, key) + " is not a key of " + path + " (it has: " + keyList(s) +
                      ")");
        }
        // null reads as missing everywhere.
        if (!value.is_null() && !check(value, f->spec, member(path, key), why)) return false;
      }
      break;
    case device::schema::Kind::Map:
      // Elements of kind Any are not walked, since any value fits them; the same holds for List
      // below.
      if (s.element->kind == device::schema::Kind::Any) break;
      for (const auto& [key, value] : v.items()) {
        if (!check(value, *s.element, member(path, key), why)) return false;
      }
      break;
    case device::schema::Kind::List:
      if (s.element->kind == device::schema::Kind::Any) break;
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (!check(v[i], *s.element, path + "[" + std::to_string(i) + "]", why)) return false;
      }
      break;
    default:
      break;
  }
  // The also hook runs only after the value and all its walked children fit, and its text follows
  // the path after a space.
  if (s.also) {
    if (const char* fault = s.also(v)) return fail(path + " " + fault);
  }
  return true;
}

}  // namespace

bool checkProfile(const json& profile, std::string* why) {
  // Depth is checked first so that the recursion in check stays within the depth limit.
  if (!device::checkProfileDepth(profile, why)) return false;
  return check(profile, device::schema::kProfile, "", why);
}

}  // namespace headless
