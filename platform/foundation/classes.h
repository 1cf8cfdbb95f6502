// Foundation stand-in: classes looked up by name, as the platform's
// NSClassFromString does it. Platform and app classes register themselves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ns {

struct Class {
  std::string name;
  // Creates an instance (for classes the platform instantiates by name).
  std::function<std::shared_ptr<void>()> create;
  // The selectors the class's instances answer to.
  std::vector<std::string> instanceSelectors;

  bool instancesRespondToSelector(std::string_view selector) const;
};

// Registers a class under its name, replacing one registered before.
void registerClass(Class cls);
// Removes a class (the platform uses it to model systems without a class).
void unregisterClass(std::string_view name);

}  // namespace ns

// nullptr when no class of that name exists.
const ns::Class* NSClassFromString(std::string_view name);
std::string NSStringFromClass(const ns::Class* cls);
