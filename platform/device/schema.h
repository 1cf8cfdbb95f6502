// The device profile's schema: for every section, each key the platform
// reads, with its type, its default and its limits, written once. The check
// before launch (headless::checkProfile) walks these tables; the readers of
// the profile take their keys, defaults and limits from them (read() and
// find() below). docs/device-profile.md and its pages document the same
// tables: a key added here goes there too.
//
// A reader keeps its own handling of a value the table refuses: a profile
// changed in memory after launch (tests) has not been checked, and each
// reader leaves out and reports what it cannot use.
//
// Plain constant data: usable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace device::schema {

// What a value must be.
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

struct Field;

// A check of a whole value once its members have been checked: the fault,
// said after the value's place ("must have an op"), or nullptr.
using Also = const char* (*)(const nlohmann::json& value);

struct Spec {
  Kind kind = Kind::Any;
  std::int64_t min = 0, max = 0;       // Integer
  const Field* fields = nullptr;       // Object
  std::size_t fieldCount = 0;          //
  const Spec* element = nullptr;       // Map, List
  const char* const* words = nullptr;  // Word
  std::size_t wordCount = 0;           //
  Also also = nullptr;
};

// The settings a reader reads, each with what it is when the profile does
// not give it. Null reads as missing everywhere.
struct Boolean {
  const char* name;
  bool fallback;
};
struct Number {
  const char* name;
  double fallback;
};
struct Integer {
  const char* name;
  std::int64_t min, max;
  std::int64_t fallback;
};
struct Text {
  const char* name;
  const char* fallback = nullptr;  // nullptr: none
};
struct NonEmptyText {
  const char* name;
};
struct Hex {
  const char* name;
};
struct Word {
  template <std::size_t N>
  constexpr Word(const char* n, const char* const (&w)[N], const char* f = nullptr)
      : name(n), words(w), count(N), fallback(f) {}
  const char* name;
  const char* const* words;
  std::size_t count;
  const char* fallback;  // one of the words; nullptr: none
};
struct Any {
  const char* name;
};

// One key of an object and what its value must be. A setting above is a
// field of its kind.
struct Field {
  constexpr Field(const char* n, Spec s) : name(n), spec(s) {}
  constexpr Field(const Boolean& s) : name(s.name), spec{.kind = Kind::Boolean} {}
  constexpr Field(const Number& s) : name(s.name), spec{.kind = Kind::Number} {}
  constexpr Field(const Integer& s)
      : name(s.name), spec{.kind = Kind::Integer, .min = s.min, .max = s.max} {}
  constexpr Field(const Text& s) : name(s.name), spec{.kind = Kind::Text} {}
  constexpr Field(const NonEmptyText& s) : name(s.name), spec{.kind = Kind::NonEmptyText} {}
  constexpr Field(const Hex& s) : name(s.name), spec{.kind = Kind::Hex} {}
  constexpr Field(const Word& s)
      : name(s.name), spec{.kind = Kind::Word, .words = s.words, .wordCount = s.count} {}
  constexpr Field(const Any& s) : name(s.name), spec{.kind = Kind::Any} {}
  const char* name;
  Spec spec;
};

template <std::size_t N>
constexpr Spec objectOf(const Field (&fields)[N], Also also = nullptr) {
  return Spec{.kind = Kind::Object, .fields = fields, .fieldCount = N, .also = also};
}
constexpr Spec listOf(const Spec& element) {
  return Spec{.kind = Kind::List, .element = &element};
}
constexpr Spec mapOf(const Spec& element) {
  return Spec{.kind = Kind::Map, .element = &element};
}
constexpr Spec wholeNumber(std::int64_t min, std::int64_t max) {
  return Spec{.kind = Kind::Integer, .min = min, .max = max};
}
inline constexpr Spec kAnyValue{.kind = Kind::Any};
inline constexpr Spec kTextValue{.kind = Kind::Text};
inline constexpr Spec kNumberValue{.kind = Kind::Number};

inline constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();

// The longest wait the profile may ask for, in milliseconds: an hour. Long
// enough for any scripted pause, short enough that a typo cannot keep the
// app busy for days.
inline constexpr std::int64_t kMaxDelayMs = 60LL * 60 * 1000;

// The sections, in the order of kSections (and of docs/device-profile.md).

namespace screen {
inline constexpr Number width{"width", 390};
inline constexpr Number height{"height", 844};
inline constexpr Field fields[] = {width, height};
}  // namespace screen

namespace device {
inline constexpr Any model{"model"};
inline constexpr Text systemName{"systemName"};
inline constexpr Text systemVersion{"systemVersion"};
inline constexpr Text locale{"locale"};
inline constexpr Text timeZone{"timeZone"};
inline constexpr Any screen{"screen"};
inline constexpr Text identifierForVendor{"identifierForVendor"};  // none: no identifier
inline constexpr Boolean hasDeviceClass{"hasDeviceClass", true};
inline constexpr Boolean respondsToIdentifierForVendor{"respondsToIdentifierForVendor", true};
inline constexpr Field fields[] = {model,
                                   systemName,
                                   systemVersion,
                                   locale,
                                   timeZone,
                                   screen,
                                   identifierForVendor,
                                   hasDeviceClass,
                                   respondsToIdentifierForVendor};
}  // namespace device

namespace notifications {
inline constexpr Boolean hasRegistrationQuery{"hasRegistrationQuery", true};
inline constexpr Boolean registered{"registered", false};
inline constexpr Integer enabledTypes{"enabledTypes", 0, kUInt32Max, 0};
// The platform's answer to a registration request: a token or a failure.
namespace registration {
inline constexpr Hex deviceToken{"deviceToken"};
inline constexpr Text error{"error"};
inline constexpr Integer code{"code", kInt64Min, kInt64Max, 3000};
inline constexpr Field fields[] = {deviceToken, error, code};
const char* tokenOrFailure(const nlohmann::json& answer);
}  // namespace registration
inline constexpr Field fields[] = {
    hasRegistrationQuery,
    registered,
    enabledTypes,
    {"registration", objectOf(registration::fields, &registration::tokenOrFailure)}};
}  // namespace notifications

namespace launch {
inline constexpr Any options{"options"};
inline constexpr Field fields[] = {options};
}  // namespace launch

namespace runtime {
inline constexpr Text developmentServer{"developmentServer"};  // none or "": the packaged bundle
inline constexpr Field fields[] = {developmentServer};
}  // namespace runtime

namespace locale {
inline constexpr Text preferredLanguage{"preferredLanguage", "en"};  // "" reads as the default
inline constexpr Field fields[] = {preferredLanguage};
}  // namespace locale

namespace keychain {
inline constexpr const char* kClasses[] = {"genp"};
inline constexpr const char* kAccessibilities[] = {
    "always",
    "alwaysThisDeviceOnly",
    "whenUnlocked",
    "whenUnlockedThisDeviceOnly",
    "afterFirstUnlock",
    "afterFirstUnlockThisDeviceOnly",
    "whenPasscodeSetThisDeviceOnly",
};
// One item of the list.
inline constexpr Word itemClass{"class", kClasses, "genp"};
inline constexpr Text account{"account", ""};
inline constexpr Text service{"service", ""};
inline constexpr Word accessible{"accessible", kAccessibilities, "whenUnlocked"};
inline constexpr Text accessGroup{"accessGroup"};  // none: the app's first group
inline constexpr Field fields[] = {
    itemClass, account, service, accessible, accessGroup, {"data", Spec{.kind = Kind::TextOrData}}};
inline constexpr Spec item = objectOf(fields);
}  // namespace keychain

namespace deviceData {
inline constexpr Boolean breakOff{"breakOff", false};
inline constexpr Boolean alsoGivesText{"alsoGivesText", false};
inline constexpr Text errorDescription{"errorDescription", "Device data collection broke off"};
inline constexpr Integer errorCode{"errorCode", kInt64Min, kInt64Max, 1};
inline constexpr Boolean emptyPayload{"emptyPayload", false};
inline constexpr Field fields[] = {breakOff, alsoGivesText, errorDescription, errorCode,
                                   emptyPayload};
}  // namespace deviceData

namespace reviews {
// The data set's own fields are read by the reviews service, which says
// what it leaves out and what it uses instead.
inline constexpr const char* kOps[] = {"productDisplay", "reviews", "feedback", "review"};
namespace review {
inline constexpr Field fields[] = {Text{"identifier"},
                                   {"rating", wholeNumber(kInt32Min, kInt32Max)},
                                   Text{"userNickname"},
                                   {"submissionTime", Spec{.kind = Kind::Time}},
                                   Text{"reviewText"},
                                   Text{"title"},
                                   {"totalPositiveFeedbackCount", kNumberValue}};
inline constexpr Spec spec = objectOf(fields);
}  // namespace review
namespace product {
inline constexpr Field distribution[] = {{"oneStarCount", kNumberValue},
                                         {"twoStarCount", kNumberValue},
                                         {"threeStarCount", kNumberValue},
                                         {"fourStarCount", kNumberValue},
                                         {"fiveStarCount", kNumberValue}};
inline constexpr Integer latencyMs{"latencyMs", 0, kMaxDelayMs, 0};
inline constexpr Field fields[] = {Text{"brand"},
                                   {"distribution", objectOf(distribution)},
                                   Boolean{"noStatistics", false},
                                   {"reviews", listOf(review::spec)},
                                   latencyMs};
inline constexpr Spec spec = objectOf(fields);
}  // namespace product
namespace failure {
inline constexpr Word op{"op", kOps};
inline constexpr Field fields[] = {op,
                                   Text{"productId"},
                                   Text{"contentId"},
                                   {"errors", listOf(kTextValue)},
                                   {"times", wholeNumber(0, kInt64Max)}};  // none: every call
const char* hasOp(const nlohmann::json& failure);
inline constexpr Spec spec = objectOf(fields, &hasOp);
}  // namespace failure
// The delay of each operation (delaysMs.<op>).
inline constexpr Integer productDisplayDelayMs{"productDisplay", 0, kMaxDelayMs, 0};
inline constexpr Integer reviewsDelayMs{"reviews", 0, kMaxDelayMs, 0};
inline constexpr Integer feedbackDelayMs{"feedback", 0, kMaxDelayMs, 0};
inline constexpr Integer reviewDelayMs{"review", 0, kMaxDelayMs, 0};
inline constexpr Field delaysMs[] = {productDisplayDelayMs, reviewsDelayMs, feedbackDelayMs,
                                     reviewDelayMs};
inline constexpr Field fields[] = {{"products", mapOf(product::spec)},
                                   NonEmptyText{"dataSet"},
                                   {"noProductFor", listOf(kTextValue)},
                                   {"failures", listOf(failure::spec)},
                                   {"delaysMs", objectOf(delaysMs)}};
}  // namespace reviews

namespace wallet {
inline constexpr const char* kUsers[] = {"add", "cancel", "never"};
inline constexpr Boolean available{"available", true};
inline constexpr Boolean canAddPasses{"canAddPasses", true};
// What the user does with the add-passes screen, after userDelayMs.
inline constexpr Word user{"user", kUsers, "add"};
inline constexpr Integer userDelayMs{"userDelayMs", 0, kMaxDelayMs, 0};
// One installed pass: a package file, or an identity.
namespace pass {
inline constexpr NonEmptyText file{"file"};
inline constexpr NonEmptyText serialNumber{"serialNumber"};
inline constexpr NonEmptyText passTypeIdentifier{"passTypeIdentifier"};
inline constexpr NonEmptyText teamIdentifier{"teamIdentifier"};
inline constexpr Text organizationName{"organizationName", ""};
inline constexpr Text description{"description", ""};
inline constexpr Field fields[] = {file,           serialNumber,     passTypeIdentifier,
                                   teamIdentifier, organizationName, description};
const char* fileOrIdentity(const nlohmann::json& pass);
inline constexpr Spec spec = objectOf(fields, &fileOrIdentity);
}  // namespace pass
inline constexpr Field fields[] = {
    available, canAddPasses, {"passes", listOf(pass::spec)}, user, userDelayMs};
}  // namespace wallet

// The platform's events after launch. The section is read and checked by
// headless::parseEventScript, step by step, with these fields.
namespace events {
inline constexpr const char* kStates[] = {"active", "inactive", "background"};
inline constexpr Integer delayMs{"delayMs", 0, kMaxDelayMs, 0};  // every step
// Badge, sound and alert.
inline constexpr Integer types{"types", 0, kUInt32Max, 7};
inline constexpr Hex hex{"hex"};  // required
inline constexpr Text message{"message", "no valid push environment for the application"};
inline constexpr Integer code{"code", kInt64Min, kInt64Max, 3000};
inline constexpr Text domain{"domain", "NSCocoaErrorDomain"};
inline constexpr Word state{"state", kStates};  // none: the app's current state
inline constexpr Any content{"content"};        // an object of values
inline constexpr Text alertBody{"alertBody", ""};
inline constexpr Any userInfo{"userInfo"};  // an object of values
inline constexpr Text url{"url"};           // required
inline constexpr Text sourceApplication{"sourceApplication"};
inline constexpr Any annotation{"annotation"};
inline constexpr Text activityType{"activityType"};  // required
inline constexpr Text webpageURL{"webpageURL"};
}  // namespace events

// The profile's sections, in the order messages list them.
inline constexpr Field kSections[] = {
    {"screen", objectOf(screen::fields)},
    {"device", objectOf(device::fields)},
    {"notifications", objectOf(notifications::fields)},
    {"launch", objectOf(launch::fields)},
    {"runtime", objectOf(runtime::fields)},
    {"locale", objectOf(locale::fields)},
    {"userDefaults", mapOf(kAnyValue)},
    {"keychain", listOf(keychain::item)},
    {"deviceData", objectOf(deviceData::fields)},
    {"reviews", objectOf(reviews::fields)},
    {"wallet", objectOf(wallet::fields)},
    {"events", kAnyValue},  // headless::parseEventScript
};
inline constexpr Spec kProfile = objectOf(kSections);

// Reads of one setting of a section (any JSON value: a section that is not
// an object has no members). find(): the member when it is of the
// setting's type and within its limits, else nullopt. read(): that, or the
// setting's default.
std::optional<bool> find(const nlohmann::json& section, const Boolean& setting);
std::optional<double> find(const nlohmann::json& section, const Number& setting);
std::optional<std::int64_t> find(const nlohmann::json& section, const Integer& setting);
std::optional<std::string> find(const nlohmann::json& section, const Text& setting);
// The bytes the hexadecimal digits give.
std::optional<ns::Data> find(const nlohmann::json& section, const Hex& setting);
// The word as the table holds it.
std::optional<std::string_view> find(const nlohmann::json& section, const Word& setting);
bool read(const nlohmann::json& section, const Boolean& setting);
double read(const nlohmann::json& section, const Number& setting);
std::int64_t read(const nlohmann::json& section, const Integer& setting);
// Only for a setting with a default.
std::string read(const nlohmann::json& section, const Text& setting);
std::string_view read(const nlohmann::json& section, const Word& setting);

// Whether the section has the member at all, of whatever type (null counts
// as missing).
bool has(const nlohmann::json& section, const char* key);
// Whether `word` is one of the setting's words.
bool isWord(const Word& setting, std::string_view word);

}  // namespace device::schema
