// The device profile: what the simulated device holds and how its platform
// behaves (keychain items, user defaults, screen, notification state, the
// scripted platform events, the clients' data sets ...). It is a JSON
// document given on the command line; docs/device-profile.md describes every
// section. Each part of the platform layer reads its own section.
//
// The profile comes from outside: every reader takes a member only when it is
// of the documented type (the checked reads below and those of
// platform/device/schema.h never throw), and headless::checkProfile
// refuses, before launch, every key the platform does not know and every
// value of the wrong type or out of range. Each section's keys, defaults and
// limits are the tables of platform/device/schema.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace device {

// How deeply the profile and the JSON files it names may nest arrays and
// objects (the document's outermost value is level 1). Deeper text is refused
// while it is parsed, before any reader recurses into it.
inline constexpr int kMaxJsonDepth = 256;

// The largest JSON file read: the profile, the data sets it names, the app
// bundle's entitlements.json.
inline constexpr std::size_t kMaxJsonFileBytes = 16u * 1024 * 1024;

// Parses JSON text, refusing nesting deeper than kMaxJsonDepth. nullopt with
// `why` ("not valid JSON: ..." or "nested deeper than 256 levels of arrays
// and objects") otherwise.
std::optional<nlohmann::json> parseJson(std::string_view text, std::string* why);

// Reads and parses a JSON file: a regular file of at most maxBytes
// (ns::readRegularFile), then parseJson. `why` starts with the path.
std::optional<nlohmann::json> readJsonFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string* why);

// Checks the depth of a profile not read by parseJson (kMaxJsonDepth),
// without recursing. False with `why` ("nested deeper than 256 levels of
// arrays and objects"). The keys and values are checked by
// headless::checkProfile (platform/headless/profile_schema.h).
bool checkProfileDepth(const nlohmann::json& profile, std::string* why);

// Replaces the whole profile. Call before launch (or between tests).
void setProfile(nlohmann::json profile);

// A copy of one top-level section; an empty object when it is missing.
nlohmann::json section(std::string_view name);

// A number that changes whenever setProfile or setAppDir is called: what a
// reader builds from the profile or the app directory's files may be kept
// for as long as it stays the same.
std::uint64_t generation();

// Checked reads of one member of a section (any JSON value: a section that is
// not an object has no members). Missing, null or of another type: nullopt.
std::optional<bool> boolean(const nlohmann::json& section, const char* key);
std::optional<double> number(const nlohmann::json& section, const char* key);
std::optional<std::string> text(const nlohmann::json& section, const char* key);
// A whole number from min to max.
std::optional<std::int64_t> integer(const nlohmann::json& section, const char* key,
                                    std::int64_t min, std::int64_t max);

// The device's first preferred language, from the "locale" section:
// preferredLanguage when it is non-empty text, else "en".
std::string preferredLanguage(const nlohmann::json& locale);

// The app bundle directory the platform runs (Info.plist, main.jsbundle ...).
void setAppDir(std::filesystem::path dir);
std::filesystem::path appDir();

// A JSON file of the app directory (appDir() / relative), read with
// readJsonFile (kMaxJsonFileBytes) once after each setAppDir, whoever asks
// for it: the app bundle's entitlements.json (the keychain and the wallet
// share it), the reviews data set (read once, not on every request).
struct AppJsonFile {
  // Whether there is anything of that name (a symbolic link to nothing
  // counts: it is reported, not taken for no file).
  bool present = false;
  // The parsed file; none when it is absent or cannot be read.
  std::optional<nlohmann::json> document;
  // Why it cannot be read ("<path>: not a regular file (a FIFO)" ...).
  std::string why;
};
std::shared_ptr<const AppJsonFile> appJsonFile(const std::filesystem::path& relative);
inline std::shared_ptr<const AppJsonFile> entitlements() {
  return appJsonFile("entitlements.json");
}

}  // namespace device
