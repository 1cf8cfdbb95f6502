// Foundation stand-in: the app's main bundle.
//
// The bundle is a directory holding Info.plist (XML or binary), optional
// localized information strings in <language>.lproj/InfoPlist.strings (strings
// files: text, XML or binary, see strings_file.h) and the app's resources.
//
// loadMainBundle reads the whole bundle description at once and swaps it in
// as one snapshot; readers never see a half-loaded bundle. Loading is meant to
// happen at start, before other threads run; reading is safe from any thread
// at any time. References handed out by infoDictionary() stay valid for the
// life of the process, also across a reload (each snapshot is kept).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace ns {

class NSBundle {
 public:
  // What the localized tables a load reads may take together.
  static constexpr std::size_t kMaxLocalizedBytes = 64u << 20;

  static NSBundle& mainBundle();

  // Loads dir as the main bundle for a device whose first preferred
  // language is `preferredLanguage` (without it: the device profile's, see
  // device::preferredLanguage). On failure (no such directory; Info.plist
  // missing, not a regular file, no property list or past the limits of
  // plist.h; its root not a dictionary) returns false, sets *error (when
  // given) to a message naming the file and the reason, and leaves the
  // bundle loaded before in place.
  //
  // Of the localized InfoPlist.strings tables only those the language
  // fallback reaches (see objectForInfoDictionaryKey) are read, in its
  // order, and together at most kMaxLocalizedBytes. A table that cannot be
  // read, or that the bytes left do not cover, is left out with an error
  // event in the trace; it does not fail the load.
  static bool loadMainBundle(const std::filesystem::path& dir, std::string* error);
  static bool loadMainBundle(const std::filesystem::path& dir, std::string* error,
                             const std::string& preferredLanguage);

  // The information dictionary as stored in Info.plist, not localized; empty
  // before a bundle is loaded.
  const Dictionary& infoDictionary() const;

  // The localized value of an information-dictionary key: the value from the
  // InfoPlist.strings of the preferred language when it holds the key, else
  // the stored value, else nil. The preferred language is the one the bundle
  // was loaded for. Tables are tried for the language tag itself
  // ("zh-Hans-CN"), the tag with subtags dropped from the right one at a
  // time ("zh-Hans", "zh"; "-" and "_" both separate), the stored
  // CFBundleDevelopmentRegion, then "Base"; the first table that holds the
  // key gives the value.
  Value objectForInfoDictionaryKey(std::string_view key) const;

  // The absolute path of the bundle directory; empty before a bundle is loaded.
  std::filesystem::path bundlePath() const;

  // The path of the file "name.type" (or "name" when type is empty) at the
  // top of the bundle, or nullopt when there is none. Names or types holding
  // "/", ".." or NUL are refused, so no path leaves the bundle.
  std::optional<std::filesystem::path> pathForResource(std::string_view name,
                                                       std::string_view type) const;

  // The languages that have an InfoPlist.strings table, sorted (whether or
  // not the preferred language reaches them).
  std::vector<std::string> localizations() const;

  struct Contents;

 private:
  NSBundle() = default;
  std::shared_ptr<const Contents> contents() const;
};

}  // namespace ns
