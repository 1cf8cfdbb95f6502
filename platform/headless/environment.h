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

// The launch options the device profile's "launch" section asks for (a launch
// by URL or by notification), or none for a plain launch.
std::optional<ns::Dictionary> launchOptions();

}  // namespace headless
