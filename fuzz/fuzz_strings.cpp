// A localized InfoPlist.strings table and an Info.plist, as files in an app
// bundle: the bytes become en.lproj/InfoPlist.strings of a bundle with a
// fixed Info.plist, then the bundle is loaded and its localized information
// looked up; the same bytes are then read as an Info.plist file. This goes
// through the bundle's own choice of reader, so every strings form the
// bundle learns to read (XML, binary, the text "key" = "value"; form) is
// fuzzed here without a change.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "platform/device/profile.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/plist.h"

namespace {

constexpr std::string_view kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.fuzz</string>
<key>CFBundleName</key><string>Fuzz</string>
<key>CFBundleDisplayName</key><string>Fuzz</string>
</dict></plist>
)";

const std::filesystem::path& bundleDir() {
  static const std::filesystem::path dir = [] {
    auto d = fuzz::scratchDir("strings") / "App";
    fuzz::writeFile(d / "Info.plist", kInfoPlist);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceTrace();
  device::setProfile(nlohmann::json{{"locale", {{"preferredLanguage", "en-GB"}}}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const auto strings = bundleDir() / "en.lproj" / "InfoPlist.strings";
  fuzz::writeFile(strings, input);

  // A table that cannot be read is left out: the load itself never fails
  // on its account.
  std::string error;
  if (!ns::NSBundle::loadMainBundle(bundleDir(), &error)) {
    fuzz::fail("a bad strings table fails the bundle load", error);
  }
  const auto& bundle = ns::NSBundle::mainBundle();
  for (std::string_view key : {"CFBundleName", "CFBundleDisplayName", "", "NSMissingKey"}) {
    (void)bundle.objectForInfoDictionaryKey(key).description();
  }
  (void)bundle.localizations();

  // The same bytes as an Info.plist file.
  auto info = ns::readPlistFile(strings, &error);
  if (!info && error.empty()) fuzz::fail("a refused Info.plist comes with a reason");
  return 0;
}
