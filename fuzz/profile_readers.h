// What the platform's readers do with a loaded device profile during a run,
// short of playing the event script (its delays are real time). Shared by
// fuzz_profile and the regular tests' replay of its findings.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/profile.h"
#include "platform/device_data_collector/device_data_collector.h"
#include "platform/fingerprint_client/fingerprint.h"
#include "platform/foundation/user_defaults.h"
#include "platform/headless/environment.h"
#include "platform/passkit/pass_library.h"
#include "platform/reviews_client/service.h"
#include "platform/runtime/runtime.h"
#include "platform/security/keychain.h"
#include "platform/uikit/uikit.h"

namespace fuzz {

inline void readEverything(const nlohmann::json& profile) {
  (void)headless::launchOptions();
  (void)UIScreen::mainScreen().bounds();
  auto& app = UIApplication::sharedApplication();
  (void)app.isRegisteredForRemoteNotifications();

  auto& defaults = ns::NSUserDefaults::standardUserDefaults();
  if (auto it = profile.find("userDefaults"); it != profile.end() && it->is_object()) {
    for (const auto& member : it->items()) (void)defaults.objectForKey(member.key()).description();
  }

  ns::Value found;
  (void)security::SecItemCopyMatching({{security::kSecClass, ns::Value("genp")},
                                       {security::kSecReturnData, security::kCFBooleanTrue},
                                       {security::kSecReturnAttributes, security::kCFBooleanTrue},
                                       {security::kSecMatchLimit, ns::Value("matchLimitAll")}},
                                      &found);

  PKPassLibrary library;
  for (const auto& pass : library.passes()) (void)pass->passURL();
  (void)PKPassLibrary::canAddPassesSetting();

  std::optional<ns::Error> collectError;
  (void)DeviceDataCollector::create()->collect(&collectError);
  Fingerprint::resetForTests();
  (void)Fingerprint::fingerprint();

  (void)rt::BundleURLProvider::sharedSettings().jsBundleURLForBundleRoot("index", "main");

  std::vector<std::string> ids{"P100", ""};
  if (auto r = profile.find("reviews"); r != profile.end() && r->is_object()) {
    if (auto p = r->find("products"); p != r->end() && p->is_object()) {
      for (const auto& member : p->items()) ids.push_back(member.key());
    }
  }
  for (const auto& id : ids) {
    auto display = reviews::ProductDisplayRequest::make(id);
    display->includeStatistics(reviews::code::kStatisticsReviews)
        .includeContent(reviews::code::kContentReviews, 5);
    (void)reviews::detail::productDisplay(*display);
    auto page = reviews::ReviewsRequest::make(id, 10, 0);
    page->addSort(reviews::code::kSortSubmissionTime, reviews::code::kOrderDescending)
        .addSort(reviews::code::kSortRating, reviews::code::kOrderAscending)
        .addFilter(reviews::code::kFilterRating, reviews::code::kFilterEqualTo, {"5", "1"});
    (void)reviews::detail::reviews(*page);
  }
  reviews::detail::resetService();
}

// A profile the host refused before launch, set in memory as tests set one
// after launch: the readers leave out and report what they cannot use, and
// go on. Only for a profile within the depth limit (setProfile's contract).
inline void readInMemory(const nlohmann::json& profile) {
  std::string why;
  if (!profile.is_object() || !device::checkProfileDepth(profile, &why)) return;
  device::setProfile(profile);
  UIApplication::sharedApplication().reloadFromProfile();
  ns::NSUserDefaults::reloadFromProfile();
  security::reloadKeychainFromProfile();
  PKPassLibrary::reloadFromProfile();
  readEverything(profile);
}

}  // namespace fuzz
