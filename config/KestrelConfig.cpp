/*
 * Builds the build configuration table from the generated header's parallel key and value arrays
 * and registers the module with the runtime. Compile-time checks hold the arrays to 56 entries of
 * equal length with distinct keys, so env() can pair kKeys[i] with kValues[i]. envFor builds the
 * whole table again on each call and looks up one key.
 */
#include "config/KestrelConfig.h"

#include <cstddef>
#include <string>

#include "kestrel_table.h"

namespace {

// The generator refuses settings files that break these rules; checking them
// again here keeps a hand-edited or stale header from building.
constexpr bool keysAreDistinct() {
  for (std::size_t i = 0; i < kestrel::kKeys.size(); ++i) {
    // Starting at i + 1 compares each pair once; the loop runs at compile time only.
    for (std::size_t j = i + 1; j < kestrel::kKeys.size(); ++j) {
      if (kestrel::kKeys[i] == kestrel::kKeys[j]) return false;
    }
  }
  return true;
}
static_assert(kestrel::kKeys.size() == 56 && kestrel::kValues.size() == kestrel::kKeys.size(),
              "the build configuration table has 56 entries");
static_assert(keysAreDistinct(), "the build configuration table's keys are distinct");

}  // namespace

ns::Dictionary KestrelConfig::env() {
  ns::Dictionary table;
  for (std::size_t i = 0; i < kestrel::kKeys.size(); ++i) {
    table.emplace(std::string(kestrel::kKeys[i]), ns::Value(kestrel::kValues[i]));
  }
  return table;
}

ns::Value KestrelConfig::envFor(std::string_view key) {
  // Every lookup pays for building all 56 entries.
  const ns::Dictionary table = env();
  const auto found = table.find(key);
  // An unknown key gives a default-constructed value.
  if (found == table.end()) return ns::Value{};
  return found->second;
}

namespace {
// hasConstants true with an empty methods list: the module only offers constantsToExport().
const rt::ModuleClass kKestrelConfig{
    .className = "KestrelConfig",
    .moduleName = &KestrelConfig::moduleName,
    .methods = {},
    .requiresMainQueueSetup = &KestrelConfig::requiresMainQueueSetup,
    .hasConstants = true,
    .create = &rt::createModule<KestrelConfig>};
}  // namespace

RT_REGISTER_MODULE(kKestrelConfig)
