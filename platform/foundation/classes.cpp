/*
 * Keeps a process-wide registry of classes by name behind one mutex. Registering replaces an
 * entry, and unregistering removes one. In both cases the old entry moves to the retired list
 * rather than being freed, so raw pointers from NSClassFromString remain valid after the lock is
 * released.
 */
#include "platform/foundation/classes.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace ns {

namespace {
struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const Class>, std::less<>> classes;
  // Replaced and removed classes stay alive so that pointers handed out by
  // NSClassFromString never dangle.
  std::vector<std::shared_ptr<const Class>> retired;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}
}  // namespace

bool Class::instancesRespondToSelector(std::string_view selector) const {
  return std::find(instanceSelectors.begin(), instanceSelectors.end(), selector) !=
         instanceSelectors.end();
}

void registerClass(Class cls) {
  auto& r = registry();
  std::lock_guard l(r.mu);
  std::string name = cls.name;
  // For a new name, operator[] inserts an empty slot, and the null test separates that case from a
  // replacement.
  auto& slot = r.classes[name];
  if (slot) r.retired.push_back(slot);
  slot = std::make_shared<const Class>(std::move(cls));
}

void unregisterClass(std::string_view name) {
  auto& r = registry();
  std::lock_guard l(r.mu);
  auto it = r.classes.find(name);
  if (it != r.classes.end()) {
    r.retired.push_back(it->second);
    r.classes.erase(it);
  }
}

}  // namespace ns

const ns::Class* NSClassFromString(std::string_view name) {
  auto& r = ns::registry();
  std::lock_guard l(r.mu);
  auto it = r.classes.find(name);
  // The pointer outlives the lock; the registry or the retired list keeps its object alive.
  return it == r.classes.end() ? nullptr : it->second.get();
}

// A null class gives the empty string.
std::string NSStringFromClass(const ns::Class* cls) {
  return cls ? cls->name : std::string();
}
