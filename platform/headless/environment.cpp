/*
 * Prepares the device environment for a launch. The profile is checked in full and the app bundle
 * loaded; only then are the profile and app directory published, each platform singleton reloaded
 * from them, and the event script installed. loadEnvironment reads and parses an optional profile
 * file first. inputNamedBy tells whether a trace path lands on a run input, and launchOptions
 * converts the profile's launch options.
 */
#include "platform/headless/environment.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "platform/device/profile.h"
#include "platform/device/schema.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/classes.h"
#include "platform/foundation/file.h"
#include "platform/foundation/json_value.h"
#include "platform/foundation/user_defaults.h"
#include "platform/headless/events.h"
#include "platform/headless/profile_schema.h"
#include "platform/passkit/pass_library.h"
#include "platform/security/keychain.h"
#include "platform/trace/trace.h"
#include "platform/uikit/uikit.h"

namespace headless {

namespace {

// `origin` names the profile in messages: "the device profile" or
// "the device profile <file>".
bool load(const std::filesystem::path& appDir, const nlohmann::json& profile,
          const std::string& origin, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(appDir, ec)) {
    *error = "the app bundle " + appDir.string() + " is not a readable directory";
    return false;
  }
  if (!profile.is_object()) {
    *error = origin + " must be a JSON object";
    return false;
  }
  // Everything the profile holds for the launch, and the platform's events
  // after it, checked before anything is loaded.
  std::string why;
  std::vector<PlatformEvent> script;
  // The check's reason carries no origin, so the profile's name is prefixed here; nothing global
  // has changed yet.
  if (!checkProfile(profile, &why) || !parseEventScript(profile, &script, &why)) {
    *error = origin + ": " + why;
    return false;
  }
  auto dir = std::filesystem::absolute(appDir, ec);
  const auto locale = profile.find("locale");
  const std::string language =
      device::preferredLanguage(locale == profile.end() ? nlohmann::json() : *locale);
  // A bundle that fails to load returns before setProfile runs.
  if (!ns::NSBundle::loadMainBundle(dir, error, language)) return false;
  // Published before the reloads below, since each of them reads its section from the current
  // profile.
  device::setProfile(profile);
  device::setAppDir(dir);

  // The device class and its identifier query exist unless the profile
  // describes an older system without them.
  namespace key = device::schema::device;
  auto d = device::section("device");
  if (device::schema::read(d, key::hasDeviceClass)) {
    std::vector<std::string> selectors{"systemVersion", "model"};
    if (device::schema::read(d, key::respondsToIdentifierForVendor)) {
      selectors.push_back("identifierForVendor");
    }
    ns::registerClass(ns::Class{"UIDevice", nullptr, std::move(selectors)});
  } else {
    // A profile without the device class removes it, so a class registered by an earlier load does
    // not linger.
    ns::unregisterClass("UIDevice");
  }

  UIApplication::sharedApplication().reloadFromProfile();
  ns::NSUserDefaults::reloadFromProfile();
  security::reloadKeychainFromProfile();
  PKPassLibrary::reloadFromProfile();
  installEventScript(std::move(script));
  return true;
}

}  // namespace

bool loadEnvironment(const std::filesystem::path& appDir, const nlohmann::json& profile,
                     std::string* error) {
  return load(appDir, profile, "the device profile", error);
}

bool loadEnvironment(const std::filesystem::path& appDir,
                     const std::optional<std::string>& devicePath, std::string* error) {
  // Without a file the profile is an empty object, which still goes through every check.
  if (!devicePath) return load(appDir, nlohmann::json::object(), "the device profile", error);
  std::string why;
  // The read is bounded by device::kMaxJsonFileBytes, and its failure reason is appended to the
  // message.
  auto bytes = ns::readRegularFile(*devicePath, device::kMaxJsonFileBytes, &why);
  if (!bytes) {
    *error = "cannot read the device profile " + why;
    return false;
  }
  auto profile = device::parseJson(*bytes, &why);
  if (!profile) {
    *error = "the device profile " + *devicePath + " is " + why;
    return false;
  }
  return load(appDir, *profile, "the device profile " + *devicePath, error);
}

namespace {

// Device and inode identify a file whatever path spells it, so links and relative paths to one
// file compare equal.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> fileId(const std::filesystem::path& p) {
  struct stat st {};
  // A path with no directory part has an empty parent, which stands for the current directory.
  if (::stat(p.empty() ? "." : p.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace

std::optional<std::string> inputNamedBy(const std::filesystem::path& trace,
                                        const std::filesystem::path& appDir,
                                        const std::optional<std::string>& devicePath) {
  std::vector<std::pair<std::filesystem::path, std::string>> inputs;
  if (devicePath) inputs.emplace_back(*devicePath, "the device profile " + *devicePath);
  for (const char* name : {"Info.plist", "main.jsbundle", "entitlements.json"}) {
    inputs.emplace_back(appDir / name, "the app bundle's " + std::string(name));
  }
  std::error_code ec;
  // Every file in each .lproj directory is an input; a directory that cannot be listed adds none.
  for (const auto& dir : std::filesystem::directory_iterator(appDir, ec)) {
    if (dir.path().extension() != ".lproj" || !dir.is_directory(ec)) continue;
    for (const auto& file : std::filesystem::directory_iterator(dir.path(), ec)) {
      inputs.emplace_back(file.path(), "the app bundle's " + dir.path().filename().string() + "/" +
                                           file.path().filename().string());
    }
  }
  // An existing trace file matches an input by identity. One not yet created matches an input of
  // the same name in the same directory, so a trace named APP_DIR/entitlements.json is caught even
  // when the bundle lacks that file.
  if (auto id = fileId(trace)) {
    for (const auto& [path, what] : inputs) {
      if (fileId(path) == id) return what;
    }
    return std::nullopt;
  }
  auto dir = fileId(trace.parent_path());
  if (!dir) return std::nullopt;
  for (const auto& [path, what] : inputs) {
    if (path.filename() == trace.filename() && fileId(path.parent_path()) == dir) return what;
  }
  return std::nullopt;
}

std::optional<ns::Dictionary> launchOptions() {
  // The launch options exactly as the profile gives them, read with the
  // tagged JSON forms of the value model.
  auto launch = device::section("launch");
  auto it = launch.find(device::schema::launch::options.name);
  // Absent options, options that are not a JSON object, and a conversion that yields no dictionary
  // all give nullopt.
  if (it == launch.end() || !it->is_object()) return std::nullopt;
  ns::Value v = ns::valueFromJson(*it);
  if (!v.isDictionary()) return std::nullopt;
  return *v.dictionary();
}

}  // namespace headless
