/*
 * Implements the schema's whole-value checks and its typed reads of one setting. find() delegates
 * to the checked member reads of device/profile, then narrows the result: hex text becomes bytes,
 * and a word must be one of the setting's list. read() turns a missing or refused value into the
 * setting's default. has() treats null as missing, as the readers do, so the whole-value checks
 * count a null member as absent. A compile-time check confirms that the listed word settings'
 * defaults are among their words.
 */
#include "platform/device/schema.h"

#include "platform/device/profile.h"
#include "platform/foundation/json_value.h"

namespace device::schema {

namespace {

// Compares characters, not pointers, so equal text held in different arrays matches during
// constant evaluation.
constexpr bool same(const char* a, const char* b) {
  return std::string_view(a) == std::string_view(b);
}

// A word setting's default is one of its words.
constexpr bool fallbackIsAWord(const Word& w) {
  // A setting without a default passes, as events::state does.
  if (!w.fallback) return true;
  for (std::size_t i = 0; i < w.count; ++i) {
    if (same(w.words[i], w.fallback)) return true;
  }
  return false;
}
// Fails the build if one of these tables is edited so that its default is no longer one of its
// words, for example accessible's "whenUnlocked".
static_assert(fallbackIsAWord(keychain::itemClass) && fallbackIsAWord(keychain::accessible) &&
              fallbackIsAWord(wallet::user) && fallbackIsAWord(events::state));

}  // namespace

namespace notifications::registration {
// An empty answer would deliver a token the profile never gave.
const char* tokenOrFailure(const nlohmann::json& answer) {
  // An answer holding only a code, or {}, is refused; members set to null count as absent.
  if (!has(answer, deviceToken.name) && !has(answer, error.name)) {
    return "must have a deviceToken or an error";
  }
  return nullptr;
}
}  // namespace notifications::registration

namespace reviews::failure {
const char* hasOp(const nlohmann::json& failure) {
  return has(failure, op.name) ? nullptr : "must have an op";
}
}  // namespace reviews::failure

namespace wallet::pass {
const char* fileOrIdentity(const nlohmann::json& pass) {
  // Any identity field counts here, the optional organizationName and description included.
  const bool identity = has(pass, serialNumber.name) || has(pass, passTypeIdentifier.name) ||
                        has(pass, teamIdentifier.name) || has(pass, organizationName.name) ||
                        has(pass, description.name);
  // A file together with any identity field is refused, for example {file, description}.
  if (has(pass, file.name)) {
    return identity ? "must be either a file or an identity, not both" : nullptr;
  }
  // Without a file, all three identifiers are required, while organizationName and description
  // stay optional.
  if (!has(pass, serialNumber.name) || !has(pass, passTypeIdentifier.name) ||
      !has(pass, teamIdentifier.name)) {
    return "must have a file, or a serialNumber, a passTypeIdentifier and a teamIdentifier";
  }
  return nullptr;
}
}  // namespace wallet::pass

std::optional<bool> find(const nlohmann::json& section, const Boolean& setting) {
  return ::device::boolean(section, setting.name);
}

std::optional<double> find(const nlohmann::json& section, const Number& setting) {
  return ::device::number(section, setting.name);
}

std::optional<std::int64_t> find(const nlohmann::json& section, const Integer& setting) {
  return ::device::integer(section, setting.name, setting.min, setting.max);
}

std::optional<std::string> find(const nlohmann::json& section, const Text& setting) {
  return ::device::text(section, setting.name);
}

std::optional<ns::Data> find(const nlohmann::json& section, const Hex& setting) {
  const auto text = ::device::text(section, setting.name);
  if (!text) return std::nullopt;
  return ns::dataFromHex(*text);
}

// The view returned points into the table's own static string rather than the local copy, so it
// outlives this call.
std::optional<std::string_view> find(const nlohmann::json& section, const Word& setting) {
  const auto text = ::device::text(section, setting.name);
  if (!text) return std::nullopt;
  for (std::size_t i = 0; i < setting.count; ++i) {
    if (*text == setting.words[i]) return setting.words[i];
  }
  return std::nullopt;
}

bool read(const nlohmann::json& section, const Boolean& setting) {
  // A value that is present but of the wrong type or out of range also reads as the default:
  // enabledTypes 5000000000 exceeds kUInt32Max (4294967295) and reads as 0.
  return find(section, setting).value_or(setting.fallback);
}

double read(const nlohmann::json& section, const Number& setting) {
  return find(section, setting).value_or(setting.fallback);
}

std::int64_t read(const nlohmann::json& section, const Integer& setting) {
  return find(section, setting).value_or(setting.fallback);
}

std::string read(const nlohmann::json& section, const Text& setting) {
  if (auto v = find(section, setting)) return std::move(*v);
  // A Text setting without a default yields "" rather than building a string from nullptr.
  return setting.fallback ? setting.fallback : "";
}

std::string_view read(const nlohmann::json& section, const Word& setting) {
  if (auto v = find(section, setting)) return *v;
  return setting.fallback ? setting.fallback : "";
}

// Only a missing or null member is absent, whatever its type, so {"op": 3} has an op even though
// find() refuses it.
bool has(const nlohmann::json& section, const char* key) {
  if (!section.is_object()) return false;
  auto it = section.find(key);
  return it != section.end() && !it->is_null();
}

// The comparison is exact and case-sensitive, against every word of the table.
bool isWord(const Word& setting, std::string_view word) {
  for (std::size_t i = 0; i < setting.count; ++i) {
    if (word == setting.words[i]) return true;
  }
  return false;
}

}  // namespace device::schema
