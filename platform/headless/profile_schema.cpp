#include "platform/headless/profile_schema.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/device/profile.h"
#include "platform/foundation/json_value.h"
#include "platform/reviews_client/service.h"

namespace headless {

namespace {

using json = nlohmann::json;

// What a value must be. The table below mirrors docs/device-profile.md and
// docs/device-profile/*.md; a key added to the platform goes into both.
struct Spec;
using SpecPtr = std::shared_ptr<const Spec>;

struct Field {
  const char* name;
  SpecPtr spec;
};

struct Spec {
  enum class Kind {
    Any,      // any JSON value (read as the user gives it)
    Object,   // the keys of `fields`, no other
    Map,      // an object of the user's own names, each value an `element`
    List,     // a list, each element an `element`
    Boolean,  // true or false
    Number,
    Integer,  // a whole number from `min` to `max`
    Text,
    NonEmptyText,
    Hex,         // an even number of hexadecimal digits
    Word,        // one of `words`
    Time,        // seconds since 1970, or ISO 8601 text
    TextOrData,  // text, or {"data": "<hex>"}
  };
  Kind kind = Kind::Any;
  std::int64_t min = 0, max = 0;
  std::vector<Field> fields;
  SpecPtr element;
  std::vector<const char*> words;
  // A check of the whole value once its members are checked: the fault
  // (put after the value's place), or none.
  std::function<std::optional<std::string>(const json&)> also;
};

SpecPtr leaf(Spec::Kind kind) {
  auto s = std::make_shared<Spec>();
  s->kind = kind;
  return s;
}
SpecPtr any() {
  return leaf(Spec::Kind::Any);
}
SpecPtr boolean() {
  return leaf(Spec::Kind::Boolean);
}
SpecPtr number() {
  return leaf(Spec::Kind::Number);
}
SpecPtr text() {
  return leaf(Spec::Kind::Text);
}
SpecPtr integer(std::int64_t min, std::int64_t max) {
  auto s = std::make_shared<Spec>();
  s->kind = Spec::Kind::Integer;
  s->min = min;
  s->max = max;
  return s;
}
SpecPtr words(std::vector<const char*> w) {
  auto s = std::make_shared<Spec>();
  s->kind = Spec::Kind::Word;
  s->words = std::move(w);
  return s;
}
SpecPtr objectOf(std::vector<Field> fields,
                 std::function<std::optional<std::string>(const json&)> also = {}) {
  auto s = std::make_shared<Spec>();
  s->kind = Spec::Kind::Object;
  s->fields = std::move(fields);
  s->also = std::move(also);
  return s;
}
SpecPtr mapOf(SpecPtr element) {
  auto s = std::make_shared<Spec>();
  s->kind = Spec::Kind::Map;
  s->element = std::move(element);
  return s;
}
SpecPtr listOf(SpecPtr element) {
  auto s = std::make_shared<Spec>();
  s->kind = Spec::Kind::List;
  s->element = std::move(element);
  return s;
}

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kMaxDelayMs = 60LL * 60 * 1000;

bool has(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && !it->is_null();
}

// The profile's sections, in the order messages list them.
const Spec& profileSpec() {
  static const SpecPtr spec = [] {
    const SpecPtr delay = integer(0, kMaxDelayMs);
    const SpecPtr review = objectOf({{"identifier", text()},
                                     {"rating", integer(std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max())},
                                     {"userNickname", text()},
                                     {"submissionTime", leaf(Spec::Kind::Time)},
                                     {"reviewText", text()},
                                     {"title", text()},
                                     {"totalPositiveFeedbackCount", number()}});
    const SpecPtr product = objectOf({{"brand", text()},
                                      {"distribution", objectOf({{"oneStarCount", number()},
                                                                 {"twoStarCount", number()},
                                                                 {"threeStarCount", number()},
                                                                 {"fourStarCount", number()},
                                                                 {"fiveStarCount", number()}})},
                                      {"noStatistics", boolean()},
                                      {"reviews", listOf(review)},
                                      {"latencyMs", delay}});
    const SpecPtr failure =
        objectOf({{"op", words({"productDisplay", "reviews", "feedback", "review"})},
                  {"productId", text()},
                  {"contentId", text()},
                  {"errors", listOf(text())},
                  {"times", integer(0, kInt64Max)}},
                 [](const json& v) -> std::optional<std::string> {
                   if (!has(v, "op")) return "must have an op";
                   return std::nullopt;
                 });
    const SpecPtr pass =
        objectOf({{"file", leaf(Spec::Kind::NonEmptyText)},
                  {"serialNumber", leaf(Spec::Kind::NonEmptyText)},
                  {"passTypeIdentifier", leaf(Spec::Kind::NonEmptyText)},
                  {"teamIdentifier", leaf(Spec::Kind::NonEmptyText)},
                  {"organizationName", text()},
                  {"description", text()}},
                 [](const json& v) -> std::optional<std::string> {
                   const bool identity = has(v, "serialNumber") || has(v, "passTypeIdentifier") ||
                                         has(v, "teamIdentifier") || has(v, "organizationName") ||
                                         has(v, "description");
                   if (has(v, "file")) {
                     if (identity) return "must be either a file or an identity, not both";
                     return std::nullopt;
                   }
                   if (!has(v, "serialNumber") || !has(v, "passTypeIdentifier") ||
                       !has(v, "teamIdentifier")) {
                     return "must have a file, or a serialNumber, a passTypeIdentifier and a "
                            "teamIdentifier";
                   }
                   return std::nullopt;
                 });
    return objectOf({
        {"screen", objectOf({{"width", number()}, {"height", number()}})},
        {"device", objectOf({{"model", any()},
                             {"systemName", text()},
                             {"systemVersion", text()},
                             {"locale", text()},
                             {"timeZone", text()},
                             {"screen", any()},
                             {"identifierForVendor", text()},
                             {"hasDeviceClass", boolean()},
                             {"respondsToIdentifierForVendor", boolean()}})},
        {"notifications",
         objectOf({{"hasRegistrationQuery", boolean()},
                   {"registered", boolean()},
                   {"enabledTypes", integer(0, kUInt32Max)},
                   {"registration", objectOf({{"deviceToken", leaf(Spec::Kind::Hex)},
                                              {"error", text()},
                                              {"code", integer(kInt64Min, kInt64Max)}},
                                             // A registration answer is a token or a failure;
                                             // an empty one would deliver a token the profile
                                             // never gave.
                                             [](const json& v) -> std::optional<std::string> {
                                               if (!has(v, "deviceToken") && !has(v, "error")) {
                                                 return "must have a deviceToken or an error";
                                               }
                                               return std::nullopt;
                                             })}})},
        {"launch", objectOf({{"options", any()}})},
        {"runtime", objectOf({{"developmentServer", text()}})},
        {"locale", objectOf({{"preferredLanguage", text()}})},
        {"userDefaults", mapOf(any())},
        {"keychain",
         listOf(objectOf({{"class", words({"genp"})},
                          {"account", text()},
                          {"service", text()},
                          {"accessible", words({"always", "alwaysThisDeviceOnly", "whenUnlocked",
                                                "whenUnlockedThisDeviceOnly", "afterFirstUnlock",
                                                "afterFirstUnlockThisDeviceOnly",
                                                "whenPasscodeSetThisDeviceOnly"})},
                          {"accessGroup", text()},
                          {"data", leaf(Spec::Kind::TextOrData)}}))},
        {"deviceData", objectOf({{"breakOff", boolean()},
                                 {"alsoGivesText", boolean()},
                                 {"errorDescription", text()},
                                 {"errorCode", integer(kInt64Min, kInt64Max)},
                                 {"emptyPayload", boolean()}})},
        {"reviews", objectOf({{"products", mapOf(product)},
                              {"dataSet", leaf(Spec::Kind::NonEmptyText)},
                              {"noProductFor", listOf(text())},
                              {"failures", listOf(failure)},
                              {"delaysMs", objectOf({{"productDisplay", delay},
                                                     {"reviews", delay},
                                                     {"feedback", delay},
                                                     {"review", delay}})}})},
        {"wallet", objectOf({{"available", boolean()},
                             {"canAddPasses", boolean()},
                             {"passes", listOf(pass)},
                             {"user", words({"add", "cancel", "never"})},
                             {"userDelayMs", delay}})},
        {"events", any()},  // parseEventScript
    });
  }();
  return *spec;
}

// A name from outside as a message shows it: as it stands when it is a
// plain name, else quoted with its control characters escaped, and cut
// short when long.
std::string nameText(const std::string& name, bool* plain = nullptr) {
  bool simple = !name.empty() && name.size() <= 64;
  for (unsigned char c : name) {
    simple = simple && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '$');
  }
  if (plain) *plain = simple;
  if (simple) return name;
  std::string shown = name.size() > 100 ? name.substr(0, 100) : name;
  std::string quoted = json(shown).dump(-1, ' ', true, json::error_handler_t::replace);
  if (name.size() > 100) quoted.insert(quoted.size() - 1, "...");
  return quoted;
}

std::string member(const std::string& path, const std::string& key) {
  bool plain = false;
  const std::string shown = nameText(key, &plain);
  if (path.empty()) return shown;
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
      return "text";
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    default:
      return v.type_name();
  }
}

std::string wordList(const std::vector<const char*>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += std::string("\"") + words[i] + "\"";
  }
  return words.size() > 1 ? "one of " + out : out;
}

std::string expected(const Spec& s) {
  using K = Spec::Kind;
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
      return wordList(s.words);
    case K::Time:
      return "a number of seconds since 1970 or an ISO 8601 time (\"2021-03-04T05:06:07Z\")";
    case K::TextOrData:
      return "text or {\"data\": \"<hex>\"}";
  }
  return "?";
}

bool fits(const Spec& s, const json& v) {
  using K = Spec::Kind;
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
      for (const char* w : s.words) {
        if (v.get_ref<const std::string&>() == w) return true;
      }
      return false;
    case K::Time:
      return v.is_number() ||
             (v.is_string() && reviews::detail::parseTime(v.get_ref<const std::string&>()));
    case K::TextOrData:
      return v.is_string() ||
             (v.is_object() && v.size() == 1 && v.contains("data") && v["data"].is_string() &&
              ns::dataFromHex(v["data"].get_ref<const std::string&>()));
  }
  return false;
}

std::string keyList(const Spec& s) {
  std::string out;
  for (const auto& f : s.fields) out += (out.empty() ? "" : ", ") + std::string(f.name);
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
    if (s.kind == Spec::Kind::Word && v.is_string()) shown = nameText(v.get<std::string>());
    if (s.kind == Spec::Kind::Word && v.is_string() && shown.front() != '"') {
      shown = "\"" + shown + "\"";
    }
    return fail(path + " must be " + expected(s) + " (it is " + shown + ")");
  }
  switch (s.kind) {
    case Spec::Kind::Object:
      for (const auto& [key, value] : v.items()) {
        const Field* f = nullptr;
        for (const auto& candidate : s.fields) {
          if (key == candidate.name) f = &candidate;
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
        if (!value.is_null() && !check(value, *f->spec, member(path, key), why)) return false;
      }
      break;
    case Spec::Kind::Map:
      if (s.element->kind == Spec::Kind::Any) break;
      for (const auto& [key, value] : v.items()) {
        if (!check(value, *s.element, member(path, key), why)) return false;
      }
      break;
    case Spec::Kind::List:
      if (s.element->kind == Spec::Kind::Any) break;
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (!check(v[i], *s.element, path + "[" + std::to_string(i) + "]", why)) return false;
      }
      break;
    default:
      break;
  }
  if (s.also) {
    if (auto fault = s.also(v)) return fail(path + " " + *fault);
  }
  return true;
}

}  // namespace

bool checkProfile(const json& profile, std::string* why) {
  if (!device::checkProfileDepth(profile, why)) return false;
  return check(profile, profileSpec(), "", why);
}

}  // namespace headless
