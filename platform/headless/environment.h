// Sets the headless platform up for one run: the app bundle, the device
// profile, and every stand-in's state read from them.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace headless {

// Reads the app bundle at appDir (its Info.plist must be readable) and the
// device profile (a built-in plain device when none is given), loads every
// stand-in from them and installs the profile's "events" script as the
// platform's events after launch (platform/headless/events.h). False, with a
// message, when anything cannot be read or the script is malformed; nothing
// is half-loaded then.
bool loadEnvironment(const std::filesystem::path& appDir,
                     const std::optional<std::string>& devicePath, std::string* error);

// Loads the stand-ins from a profile given in memory (tests).
bool loadEnvironment(const std::filesystem::path& appDir, const nlohmann::json& profile,
                     std::string* error);

// When `trace`, a path given for the trace, names a file the run reads
// (the device profile, or the app bundle's Info.plist, main.jsbundle,
// entitlements.json or a file of a .lproj folder), which file that is;
// nullopt otherwise. Files are compared as the system identifies them, so
// another name for one (a link, "..") is found too; a path that does not
// exist yet names an input when creating it would make one.
std::optional<std::string> inputNamedBy(const std::filesystem::path& trace,
                                        const std::filesystem::path& appDir,
                                        const std::optional<std::string>& devicePath);

// The launch options the device profile's "launch" section asks for (a launch
// by URL or by notification), or none for a plain launch.
std::optional<ns::Dictionary> launchOptions();

}  // namespace headless
