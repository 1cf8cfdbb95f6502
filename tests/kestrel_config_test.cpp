/*
 * Checks that the generated configuration table matches the build's settings file entry for entry,
 * in order, and that lookups by key are exact. settingsFileEntries reads that JSON file on its
 * own, resolving each sameAs reference to an earlier entry's text. The first test compares the
 * result against both the raw kKeys and kValues arrays and the dictionary KestrelConfig::env
 * builds. The key list is pinned by name and count, two tests check the shape of the dev values
 * with regular expressions and skip in any other environment, and the last shows that each env()
 * call returns an independent table.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
// GCC 12 reports a false maybe-uninitialized inside <regex> in sanitizer
// builds; clang has no such warning (and would refuse the unknown name).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <string>
#include <utility>
#include <vector>

#include "config/KestrelConfig.h"
#include "kestrel_table.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The build's settings file read independently of the generator, with
// {"sameAs": KEY} resolved to KEY's text.
Entries settingsFileEntries() {
  // ZM_SOURCE_DIR and kEnvironmentName pick the file, so the test reads whichever environment the
  // build was configured for.
  const std::string path = std::string(ZM_SOURCE_DIR) + "/config/env/" +
                           std::string(kestrel::kEnvironmentName) + ".json";
  std::ifstream in(path);
  // A missing file is reported here, and the parse below then fails on the empty stream.
  EXPECT_TRUE(in) << path;
  const auto json = nlohmann::json::parse(in);
  Entries entries;
  // The file is a JSON array of objects with key and value, read in order, since the first test
  // compares entries by position.
  for (const auto& e : json) {
    const auto& v = e.at("value");
    std::string text;
    if (v.is_string()) {
      text = v.get<std::string>();
    } else {
      // The scan covers only entries already read, so a sameAs naming a later or unknown key
      // leaves text empty; if a key repeats earlier, the last match wins.
      const auto target = v.at("sameAs").get<std::string>();
      for (const auto& [k, t] : entries) {
        if (k == target) text = t;
      }
    }
    entries.emplace_back(e.at("key").get<std::string>(), text);
  }
  return entries;
}

// A marker string instead of an exception turns a missing key or a non-string value into an
// ordinary mismatch in the comparing EXPECT.
std::string text(const ns::Dictionary& table, const std::string& key) {
  const auto found = table.find(key);
  if (found == table.end() || !found->second.isString()) return "<missing or not text>";
  return *found->second.string();
}

// regex_match needs the whole string to match, so the patterns carry no anchors; the regex is
// compiled again on every call.
bool matches(const std::string& s, const char* pattern) {
  return std::regex_match(s, std::regex(pattern));
}

}  // namespace

TEST(KestrelConfig, EnvIsTheSettingsFileEntryForEntry) {
  const ns::Dictionary table = KestrelConfig::env();
  const Entries entries = settingsFileEntries();
  // ASSERT stops the test before the loop if the file's count differs from 56; the table's count
  // only needs EXPECT.
  ASSERT_EQ(entries.size(), 56u);
  EXPECT_EQ(table.size(), 56u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [key, value] = entries[i];
    // i + 1 reports the position counting from one.
    EXPECT_EQ(kestrel::kKeys[i], key) << "table order at entry " << i + 1;
    EXPECT_EQ(kestrel::kValues[i], value) << key;
    EXPECT_TRUE(table.count(key) == 1 && table.at(key).isString()) << key;
    EXPECT_EQ(text(table, key), value) << key;
    // [ -~] is the printable ASCII range from space to tilde, so a control character or any byte
    // above it fails the entry.
    EXPECT_TRUE(matches(value, "[ -~]*")) << key << " holds non-ASCII text";
  }
}

// The keys are the JavaScript application's names for its constants.
TEST(KestrelConfig, KeysInTableOrder) {
  const std::vector<std::string> keys = {"ENV",
                                         "BV_SHARED_KEY",
                                         "BASE_API_URL",
                                         "GEO_STORE_API",
                                         "DELIVERY_ELIGIBILITY_API",
                                         "DELIVERY_STORES_API",
                                         "ADDRESSES_API",
                                         "STORE_NUMBER_API",
                                         "SLOTS_API",
                                         "IP_STORE_API",
                                         "CONTENT_API",
                                         "SEARCH_STORE_API",
                                         "GROWLER_API",
                                         "ORDERS_LIST_API",
                                         "ORDER_DETAILS_API",
                                         "SESSION_API",
                                         "USER_API",
                                         "USER_FORGOT_PASSWORD",
                                         "USER_PREFS_API",
                                         "USER_ADDR_API",
                                         "TIER_DESCRIPTIONS_API",
                                         "ORVEX_INFO_API",
                                         "PAYMENT_API",
                                         "REWARDS_WALLET_API",
                                         "ORVEX_REWARDS_WALLET_API",
                                         "PRODUCT_API",
                                         "FIND_PRODUCT_IN_NEARBY_STORES_API",
                                         "RECOMMENDATIONS_API",
                                         "RICHRELEVANCE_UPDATE_CART_API",
                                         "RICHRELEVANCE_COMPLETE_PURCHASE_API",
                                         "PRODUCT_SEARCH_API",
                                         "PREDICTIVE_SEARCH_SUGGESTIONS_API",
                                         "CART_API",
                                         "EVENTS_API",
                                         "EVENT_API",
                                         "CATEGORIES_API",
                                         "QUALTRICS_SURVEY_URL_API",
                                         "ALERT_DISABLED_FEATURES",
                                         "TOKEN_API",
                                         "DEALS_API",
                                         "APP_ID",
                                         "EXTERNAL_PAYMENT_SERVICE_URL",
                                         "IMAGE_PROXY",
                                         "TERMS_AND_CONDITIONS",
                                         "HELP",
                                         "ORVEX_TC",
                                         "ORVEX_FAQ",
                                         "GOOGLE_AUTO_COMPLETE_BASE",
                                         "GOOGLE_PLACE_DETAILS_BASE",
                                         "GOOGLE_API_KEY",
                                         "TIME_SLOTS_API",
                                         "SHOPPING_LISTS_API",
                                         "APP_MINIMUM_VERSION",
                                         "FORTER_API",
                                         "PAYMENT_GATEWAY_ID",
                                         "REWARD_CERTIFICATE_BARCODE"};
  // Checking the size first keeps the loop below from reading past either vector.
  ASSERT_EQ(keys.size(), kestrel::kKeys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(kestrel::kKeys[i], keys[i]);
}

TEST(KestrelConfig, DevValues) {
  // These patterns describe only the dev table, so any other environment skips the test.
  if (kestrel::kEnvironmentName != "dev") {
    GTEST_SKIP() << "values of the dev table";
  }
  const ns::Dictionary t = KestrelConfig::env();
  struct Case {
    const char* key;
    const char* pattern;  // the whole value must match
  };
  // A pattern with no metacharacters, such as the ENV and path cases, is an exact-text check
  // because matches needs a full match.
  const Case cases[] = {
      {"ENV", "dev"},
      {"ALERT_DISABLED_FEATURES", "false"},
      {"PAYMENT_GATEWAY_ID", "005485"},
      {"REWARD_CERTIFICATE_BARCODE", "[0-9]{14}"},
      {"STORE_NUMBER_API", "/store/develop-storelocator/v1/store/"},
      {"SESSION_API", "/user/develop-account/v1/session"},
      {"TOKEN_API", "/push/develop-token/v1/"},
      {"SLOTS_API", "/delivery/develop-public-timeslots/v1/stores/"},
      {"BV_SHARED_KEY", "[A-Za-z0-9]{64}"},
      {"GOOGLE_API_KEY", "[A-Za-z0-9_-]{39}"},
      {"APP_ID", "[a-z][a-z0-9-]*(\\.[a-z][a-z0-9-]*)+"},
      {"BASE_API_URL", "https://[a-z0-9-]+(\\.[a-z0-9-]+)+"},
      {"IMAGE_PROXY", "https://[a-z0-9.-]+/"},
      {"EXTERNAL_PAYMENT_SERVICE_URL",
       "https://[a-z0-9.-]+/hosted-payments/service/payment/hpe/process"},
      {"TERMS_AND_CONDITIONS", "https://[a-z0-9.-]+/app-content/termsandconditions\\.html"},
      {"HELP", "https://[a-z0-9.-]+/app-content/help\\.html"},
      {"ORVEX_TC", "https://[a-z0-9.-]+/app-content/orvextermsandconditions\\.html"},
      {"ORVEX_FAQ", "https://[a-z0-9.-]+/app-content/orvexfaq\\.html"},
      {"GOOGLE_AUTO_COMPLETE_BASE", "https://[a-z0-9.-]+/maps/api/place/autocomplete/json\\?"},
      {"GOOGLE_PLACE_DETAILS_BASE", "https://[a-z0-9.-]+/maps/api/place/details/json\\?"},
  };
  // The marker text returns for a missing key matches none of these patterns, so a missing key
  // fails as well.
  for (const auto& c : cases) EXPECT_TRUE(matches(text(t, c.key), c.pattern)) << c.key;

  // TIME_SLOTS_API must carry exactly the same text as SLOTS_API.
  EXPECT_EQ(text(t, "TIME_SLOTS_API"), text(t, "SLOTS_API"));

  const auto host = [&](const char* key) {
    std::smatch m;
    const std::string v = text(t, key);
    return std::regex_search(v, m, std::regex("^https://([^/]+)")) ? m[1].str() : v;
  };
  // The content pages must all share one host; the last check ties the two lookup bases to each
  // other in the same way.
  EXPECT_EQ(host("HELP"), host("TERMS_AND_CONDITIONS"));
  EXPECT_EQ(host("ORVEX_TC"), host("TERMS_AND_CONDITIONS"));
  EXPECT_EQ(host("ORVEX_FAQ"), host("TERMS_AND_CONDITIONS"));
  EXPECT_EQ(host("GOOGLE_PLACE_DETAILS_BASE"), host("GOOGLE_AUTO_COMPLETE_BASE"));
}

// Every key ending in API, plus USER_FORGOT_PASSWORD and APP_MINIMUM_VERSION,
// is a path "/" area "/develop-" service "/v1/" resource.
TEST(KestrelConfig, DevApiPaths) {
  if (kestrel::kEnvironmentName != "dev") {
    GTEST_SKIP() << "values of the dev table";
  }
  // The group makes the leading slash and the area apply to every alternative; the tail after /v1/
  // may be empty, so a value ending at /v1/ passes.
  const char* form =
      "/(store|delivery|content|order|user|payments|promo|product|cart|qualtrics-survey|push|app|"
      "fraud)/develop-[A-Za-z0-9-]+/v1/[A-Za-z0-9/-]*";
  int paths = 0;
  // Order does not matter here, since only a count and a per-key match are checked.
  for (const auto& [key, value] : KestrelConfig::env()) {
    const bool isPath =
        key.ends_with("API") || key == "USER_FORGOT_PASSWORD" || key == "APP_MINIMUM_VERSION";
    if (!isPath) continue;
    ++paths;
    // This dereferences the value on the basis that every value is a string, which the first test
    // checks.
    EXPECT_TRUE(matches(*value.string(), form)) << key << " = " << *value.string();
  }
  // 40 is how many of the 56 keys the rule selects, so a key renamed into or out of the rule
  // changes this count.
  EXPECT_EQ(paths, 40);
}

TEST(KestrelConfig, EnvForLooksUpExactKeys) {
  struct Case {
    std::string_view key;
    std::optional<std::string> want;
  };
  // Index 8 is SLOTS_API, whose text TIME_SLOTS_API shares, and index 55 is the last key. The
  // misses show that lookup is case-sensitive, trims nothing and compares the full view length, so
  // the four-character view with its embedded NUL does not match ENV.
  const Case cases[] = {
      {"ENV", std::string(kestrel::kValues[0])},
      {"TIME_SLOTS_API", std::string(kestrel::kValues[8])},
      {"REWARD_CERTIFICATE_BARCODE", std::string(kestrel::kValues[55])},
      {"env", std::nullopt},
      {"Env", std::nullopt},
      {"", std::nullopt},
      {" ENV", std::nullopt},
      {"ENV ", std::nullopt},
      {std::string_view("ENV\0", 4), std::nullopt},
      {"STORE_NUMBER_API/", std::nullopt},
  };
  for (const auto& c : cases) {
    const ns::Value got = KestrelConfig::envFor(c.key);
    if (c.want) {
      EXPECT_EQ(got, ns::Value(*c.want)) << c.key;
    } else {
      // A miss gives a nil Value rather than an empty string; description() shows whatever came
      // back instead.
      EXPECT_TRUE(got.isNil()) << "[" << c.key << "] gave " << got.description();
    }
  }
  // Only in dev is the ENV value known as literal text.
  if (kestrel::kEnvironmentName == "dev") {
    EXPECT_EQ(KestrelConfig::envFor("ENV"), ns::Value("dev"));
  }
}

TEST(KestrelConfig, EveryCallBuildsAFreshTable) {
  ns::Dictionary first = KestrelConfig::env();
  // Two calls produce equal tables, compared as Values.
  EXPECT_EQ(ns::Value(first), ns::Value(KestrelConfig::env()));
  // Editing the first copy must leave later calls untouched: the next table still has all 56
  // entries, BASE_API_URL keeps its index-2 text, and ENV still resolves through envFor.
  first.erase("ENV");
  first["BASE_API_URL"] = ns::Value("changed");
  const ns::Dictionary second = KestrelConfig::env();
  EXPECT_EQ(second.size(), 56u);
  EXPECT_EQ(text(second, "BASE_API_URL"), std::string(kestrel::kValues[2]));
  EXPECT_FALSE(KestrelConfig::envFor("ENV").isNil());
}
