// The application delegate: the launch sequence, the device identifier, and
// the platform's activation, notification and deep-link callbacks.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/classes.h"
#include "platform/foundation/value.h"
#include "platform/uikit/uikit.h"

class AppDelegate : public UIResponder, public UIApplicationDelegate {
 public:
  // The class as the platform knows it (registered under "AppDelegate").
  static const ns::Class* classObject();

  std::shared_ptr<UIWindow> window() const override { return window_; }
  void setWindow(std::shared_ptr<UIWindow> window) override { window_ = std::move(window); }

  bool applicationDidFinishLaunchingWithOptions(
      UIApplication& application, const std::optional<ns::Dictionary>& launchOptions) override;

  // Device identifier sources, in the order the launch consults them.
  static std::optional<std::string> valueForKeychainKey(const std::string& key,
                                                        const std::string& service);
  static ns::Dictionary keychainItemForKey(const std::string& key, const std::string& service);
  static ns::Value valueForUserDefaultsKey(const std::string& key);
  static std::optional<std::string> appleIFV();

 private:
  std::shared_ptr<UIWindow> window_;
};
