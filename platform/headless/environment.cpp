#include "platform/headless/environment.h"

#include <fstream>

#include "platform/device/profile.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/classes.h"
#include "platform/foundation/json_value.h"
#include "platform/foundation/user_defaults.h"
#include "platform/headless/events.h"
#include "platform/passkit/pass_library.h"
#include "platform/security/keychain.h"
#include "platform/trace/trace.h"
#include "platform/uikit/uikit.h"

namespace headless {

bool loadEnvironment(const std::filesystem::path& appDir, const nlohmann::json& profile,
                     std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(appDir, ec)) {
    *error = "the app bundle " + appDir.string() + " is not a readable directory";
    return false;
  }
  if (!profile.is_object()) {
    *error = "the device profile must be a JSON object";
    return false;
  }
  // The platform's events after launch, checked before anything is loaded.
  std::vector<PlatformEvent> script;
  if (!parseEventScript(profile, &script, error)) return false;
  auto dir = std::filesystem::absolute(appDir, ec);
  if (!ns::NSBundle::loadMainBundle(dir, error)) return false;
  device::setProfile(profile);
  device::setAppDir(dir);

  // The device class and its identifier query exist unless the profile
  // describes an older system without them.
  auto d = device::section("device");
  if (d.value("hasDeviceClass", true)) {
    std::vector<std::string> selectors{"systemVersion", "model"};
    if (d.value("respondsToIdentifierForVendor", true)) selectors.push_back("identifierForVendor");
    ns::registerClass(ns::Class{"UIDevice", nullptr, std::move(selectors)});
  } else {
    ns::unregisterClass("UIDevice");
  }

  UIApplication::sharedApplication().reloadFromProfile();
  ns::NSUserDefaults::reloadFromProfile();
  security::reloadKeychainFromProfile();
  PKPassLibrary::reloadFromProfile();
  installEventScript(std::move(script));
  return true;
}

bool loadEnvironment(const std::filesystem::path& appDir,
                     const std::optional<std::string>& devicePath, std::string* error) {
  nlohmann::json profile = nlohmann::json::object();
  if (devicePath) {
    std::ifstream in(*devicePath);
    if (!in) {
      *error = "cannot read the device profile " + *devicePath;
      return false;
    }
    try {
      profile = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
      *error = "the device profile " + *devicePath + " is not valid JSON: " + e.what();
      return false;
    }
  }
  return loadEnvironment(appDir, profile, error);
}

std::optional<ns::Dictionary> launchOptions() {
  // The launch options exactly as the profile gives them, read with the
  // tagged JSON forms of the value model.
  auto launch = device::section("launch");
  auto it = launch.find("options");
  if (it == launch.end() || !it->is_object()) return std::nullopt;
  ns::Value v = ns::valueFromJson(*it);
  if (!v.isDictionary()) return std::nullopt;
  return *v.dictionary();
}

}  // namespace headless
