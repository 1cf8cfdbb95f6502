// The build configuration module: the build configuration table (environment,
// service base address, API paths, content pages, a feature switch, keys and
// identifiers) that the JavaScript application reads as constants.
//
// The table is compiled in from the settings file of the build's environment
// (config/env/<name>.json). It holds 56 entries; every key is upper snake case
// ASCII text and every value is ASCII text, never a number or a boolean
// ("false", "005485"). No native code reads the table: its "ENV" entry is not
// the information dictionary's "ENV".
#pragma once

#include <string_view>

#include "platform/foundation/value.h"
#include "platform/runtime/module.h"

class KestrelConfig : public rt::Module {
 public:
  // Exported under the class name; set up on the main thread, where the
  // runtime takes the table as the module's constants. No exported methods.
  static const char* moduleName() { return ""; }
  static bool requiresMainQueueSetup() { return true; }
  // The exported constants: a fresh table, equal to what env() gives.
  std::optional<ns::Dictionary> constantsToExport() override { return env(); }

  // The whole table as a new dictionary of text values, built from the
  // build's constant texts on every call: nothing is cached, and each caller
  // owns its own copy. Safe on any thread.
  static ns::Dictionary env();

  // The value stored under `key` (exact, case-sensitive match), or nil when
  // the table holds no such key. Builds the whole table through env().
  static ns::Value envFor(std::string_view key);
};
