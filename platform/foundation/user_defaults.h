// Foundation stand-in: the standard user defaults.
//
// The values come from the device profile's "userDefaults" section, a JSON
// object whose members are read with valueFromJson (so {"data": "<hex>"} is
// data and {"null": true} the null object). They are read on first use and
// again on every reloadFromProfile(); setObject changes only the copy in
// memory, nothing is written back. Safe to use from any thread.
#pragma once

#include <mutex>
#include <string_view>

#include "platform/foundation/value.h"

namespace ns {

class NSUserDefaults {
 public:
  static NSUserDefaults& standardUserDefaults();

  // The value for the key exactly as stored, nil when there is none.
  Value objectForKey(std::string_view key) const;

  // Stores the value; nil removes the key.
  void setObject(Value value, std::string_view key);
  void removeObjectForKey(std::string_view key);

  // Replaces every value of the standard user defaults with the device
  // profile's "userDefaults" section. A section that is not a JSON object
  // gives no values and an error event in the trace.
  static void reloadFromProfile();

 private:
  NSUserDefaults();
  void load();

  mutable std::mutex mu_;
  Dictionary values_;
};

}  // namespace ns
