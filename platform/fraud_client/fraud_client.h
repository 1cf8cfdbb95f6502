// Fraud-prevention client stand-in.
//
// The app sets the client up once at launch with its site id, then reports
// through the one shared instance: the device's unique identifier, the
// account identifier at log-in, the location, actions and navigation. The
// client keeps what it was told (site id, device and account identifiers) and
// records every call as a "fraud" client event in the trace; it gives nothing
// back.
//
// Contract:
//   - sharedInstance() always answers the same object. Until
//     setupWithSiteId() has run, that object is not set up: every operation
//     on it records the error "fraud client used before set-up" (with the
//     operation and its arguments) and does nothing else.
//   - Every operation may be called from any thread; calls are applied and
//     recorded one at a time, in the order they take the client's lock.
//   - Floating-point arguments are recorded at full precision (the shortest
//     text that reads back as the same double).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

// The platform's application object (UIKit stand-in). The activation hook
// only passes it through, so a declaration is all this client needs.
class UIApplication;

class FraudClient {
 public:
  // Sets the client up with the app's site id as the app stored it: usually
  // text, possibly a number or none (recorded as null). Calling it again
  // keeps the shared instance and takes the new site id. Answers the shared
  // instance, which callers may drop.
  static FraudClient& setupWithSiteId(const ns::Value& siteId);

  // The one shared instance; see the contract above for use before set-up.
  static FraudClient& sharedInstance();

  // Whatever the host resolved, handed on as it came: usually text, none
  // when no source had an identifier, or a stored value of another kind.
  void setDeviceUniqueIdentifier(const ns::Value& identifier);
  void setAccountIdentifier(const std::optional<std::string>& identifier,
                            std::uint64_t accountType);
  void sendLocation(double latitude, double longitude, double altitude);
  void trackAction(std::uint64_t actionType, const std::optional<ns::Dictionary>& data);
  // The page name as the app gave it: usually text, possibly a value of
  // another kind, or none.
  void trackNavigation(const ns::Value& pageName, std::uint64_t navigationType);
  void trackNavigationProduct(const std::optional<std::string>& pageName,
                              std::uint64_t navigationType,
                              const std::optional<std::string>& pageId,
                              const std::optional<std::string>& pageCategory,
                              const std::optional<std::string>& otherInfo);

  // What the client holds, for tests and diagnostics.
  bool isSetUp() const;
  ns::Value siteId() const;
  ns::Value deviceUniqueIdentifier() const;
  std::optional<std::string> accountIdentifier() const;
  std::uint64_t accountType() const;

  // Back to the state of a fresh process: not set up, nothing held, and the
  // activation hook's count at zero.
  static void resetForTests();

  FraudClient(const FraudClient&) = delete;
  FraudClient& operator=(const FraudClient&) = delete;

 private:
  FraudClient() = default;

  mutable std::mutex mu_;
  bool setUp_ = false;
  ns::Value siteId_;
  ns::Value deviceUniqueIdentifier_;
  std::optional<std::string> accountIdentifier_;
  std::uint64_t accountType_ = 0;
};

// The client's activation hook, called by the app each time it becomes
// active. Safe from any thread.
class FraudHooks {
 public:
  static FraudHooks& sharedHooks();

  // Records the activation. The application is not looked into.
  void applicationDidBecomeActive(const UIApplication& application);

  // Activations seen since process start (or the last resetForTests).
  std::uint64_t activationCount() const;

  FraudHooks(const FraudHooks&) = delete;
  FraudHooks& operator=(const FraudHooks&) = delete;

 private:
  friend class FraudClient;
  FraudHooks() = default;

  mutable std::mutex mu_;
  std::uint64_t activations_ = 0;
};
