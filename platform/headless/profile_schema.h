// The device profile checked whole before launch, against the schema's
// tables (platform/device/schema.h), which docs/device-profile.md and its
// pages document.
//
// Every section, and every object inside one whose keys are names the
// platform reads (not the user's own names, like user defaults, product ids
// or launch options), is checked for keys it does not know: a misspelt
// "widht" stops the app instead of passing unnoticed. Every known setting
// is checked for its documented type and range, so that a bad value
// ("user": "adds") stops the app before launch rather than being reported
// when its reader meets it. The events script is checked by
// parseEventScript (platform/headless/events.h).
//
// The readers keep their own checks: a profile changed in memory after
// launch (tests) is read as before, each reader leaving out and reporting
// what it cannot use.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace headless {

// False with `why` naming the place and the fault:
//   "screen.widht is not a key of screen (it has: width, height)"
//   "sceen is not a section of the device profile (they are: screen, ...)"
//   "wallet.user must be \"add\", \"cancel\" or \"never\" (it is \"adds\")"
//   "keychain[0].accessible must be one of ... (it is \"sometimes\")"
// The profile's depth is checked first (device::checkProfileDepth), so no
// walk of it goes deeper than device::kMaxJsonDepth.
bool checkProfile(const nlohmann::json& profile, std::string* why);

}  // namespace headless
