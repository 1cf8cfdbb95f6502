// The device profile: what the simulated device holds and how its platform
// behaves (keychain items, user defaults, screen, notification state, the
// scripted platform events, the clients' data sets ...). It is a JSON
// document given on the command line; docs/device-profile.md describes every
// section. Each part of the platform layer reads its own section.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

namespace device {

// Replaces the whole profile. Call before launch (or between tests).
void setProfile(nlohmann::json profile);

// A copy of one top-level section; an empty object when it is missing.
nlohmann::json section(std::string_view name);

// The app bundle directory the platform runs (Info.plist, main.jsbundle ...).
void setAppDir(std::filesystem::path dir);
std::filesystem::path appDir();

}  // namespace device
