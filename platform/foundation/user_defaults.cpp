/*
 * Keeps the process-wide defaults table. The constructor loads it from the device profile's
 * "userDefaults" section, and reloadFromProfile replaces it whole. Reads and writes share one
 * mutex-guarded dictionary that is never written back to the profile.
 */
#include "platform/foundation/user_defaults.h"

#include "platform/device/profile.h"
#include "platform/foundation/json_value.h"
#include "platform/trace/trace.h"

namespace ns {

NSUserDefaults::NSUserDefaults() {
  load();
}

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
  // Never deleted, so callers late in shutdown still find the object; the constructor's load runs
  // on the first call.
  static NSUserDefaults* defaults = new NSUserDefaults;  // lives for the process
  return *defaults;
}

void NSUserDefaults::load() {
  auto section = device::section("userDefaults");
  Dictionary values;
  if (section.is_object()) {
    // Member by member: the section itself is the table of defaults even
    // when it happens to look like a tagged form ({"data": "00"}).
    for (auto it = section.begin(); it != section.end(); ++it) {
      // A member that converts to nil is left out; only one whose JSON was not null gets an error
      // event.
      Value member = valueFromJson(it.value());
      if (!member.isNil()) {
        values.insert_or_assign(it.key(), std::move(member));
      } else if (!it.value().is_null()) {
        trace::error("user default ignored: nested too deeply", {{"key", it.key()}});
      }
    }
  } else {
    trace::error("user defaults ignored: the userDefaults section is not an object");
  }
  // The table is built unlocked and swapped in whole, so readers see the old or the new defaults,
  // never a mix.
  std::lock_guard l(mu_);
  values_ = std::move(values);
}

void NSUserDefaults::reloadFromProfile() {
  standardUserDefaults().load();
}

Value NSUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard l(mu_);
  auto it = values_.find(key);
  return it == values_.end() ? Value{} : it->second;
}

void NSUserDefaults::setObject(Value value, std::string_view key) {
  std::lock_guard l(mu_);
  if (value.isNil()) {
    if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
    return;
  }
  values_.insert_or_assign(std::string(key), std::move(value));
}

void NSUserDefaults::removeObjectForKey(std::string_view key) {
  setObject(Value{}, key);
}

}  // namespace ns
