#include "platform/headless/environment.h"

#include <fstream>

#include "platform/device/profile.h"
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
  device::setProfile(profile);
  device::setAppDir(std::filesystem::absolute(appDir, ec));
  UIApplication::sharedApplication().reloadFromProfile();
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

std::optional<ns::Dictionary> launchOptions() { return std::nullopt; }

}  // namespace headless
