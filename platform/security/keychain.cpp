/*
 * Answers read-only generic-password lookups from the items in the device profile's "keychain"
 * section. readItems parses that section through readItem and leaves out malformed entries with a
 * trace error. currentItems caches the parsed list once in a process-wide State, and
 * reloadKeychainFromProfile replaces it. SecItemCopyMatching checks the query with parseQuery,
 * resolves the app's access groups through keychainAccessGroups on every call, walks the cached
 * items in profile order and builds each answer with answerFor. Each lookup holds its own
 * shared_ptr to the list, so a reload during a lookup leaves that lookup's list intact.
 */
#include "platform/security/keychain.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/device/profile.h"
#include "platform/device/schema.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/json_value.h"
#include "platform/trace/trace.h"

namespace security {

namespace {

namespace key = device::schema::keychain;

// An item as the profile gives it, with the table's defaults.
struct Item {
  std::string itemClass = key::itemClass.fallback;
  std::string account = key::account.fallback;
  std::string service = key::service.fallback;
  std::string accessible = key::accessible.fallback;
  // The group is resolved at each lookup from keychainAccessGroups(), so it follows the
  // entitlements in force at that moment.
  std::optional<std::string> accessGroup;  // none: the app's first group
  ns::Data data;
};

// The words a query's kSecAttrAccessible may take. The static_assert below ties them, in the same
// order, to the profile schema's list.
constexpr std::array<std::string_view, 7> kAccessibilities = {
    kSecAttrAccessibleAlways,
    kSecAttrAccessibleAlwaysThisDeviceOnly,
    kSecAttrAccessibleWhenUnlocked,
    kSecAttrAccessibleWhenUnlockedThisDeviceOnly,
    kSecAttrAccessibleAfterFirstUnlock,
    kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
    kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly,
};

bool knownAccessibility(std::string_view word) {
  return std::find(kAccessibilities.begin(), kAccessibilities.end(), word) !=
         kAccessibilities.end();
}

// The profile's items take the same words as queries, in the same order.
constexpr bool sameAccessibilities() {
  if (std::size(key::kAccessibilities) != kAccessibilities.size()) return false;
  for (std::size_t i = 0; i < kAccessibilities.size(); ++i) {
    if (kAccessibilities[i] != key::kAccessibilities[i]) return false;
  }
  return true;
}
static_assert(sameAccessibilities());
// parseQuery accepts only this class, so an item whose profile entry leaves out "class" must
// default to it or it could never match.
static_assert(std::string_view(key::itemClass.fallback) == kSecClassGenericPassword);

// Reads one item of the profile; nullopt with the reason when it is malformed.
std::optional<Item> readItem(const nlohmann::json& j, std::string* why) {
  // Every failure sets *why before returning nullopt, and readItems traces that reason with the
  // item's index.
  if (!j.is_object()) {
    *why = "not an object";
    return std::nullopt;
  }
  Item item;
  // An absent key keeps the Item default and counts as success. A present key that is not a string
  // fails.
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_string()) {
      *why = std::string("\"") + key + "\" is not text";
      return false;
    }
    out = it->get<std::string>();
    return true;
  };
  // The || chain stops at the first bad field, so only that field's reason is reported.
  if (!text(key::itemClass.name, item.itemClass) || !text(key::account.name, item.account) ||
      !text(key::service.name, item.service) || !text(key::accessible.name, item.accessible)) {
    return std::nullopt;
  }
  if (!device::schema::isWord(key::itemClass, item.itemClass)) {
    *why = "class \"" + item.itemClass + "\" is not kept; only \"genp\" is";
    return std::nullopt;
  }
  if (!device::schema::isWord(key::accessible, item.accessible)) {
    *why = "unknown accessibility \"" + item.accessible + "\"";
    return std::nullopt;
  }
  if (auto it = j.find(key::accessGroup.name); it != j.end()) {
    if (!it->is_string()) {
      *why = "\"accessGroup\" is not text";
      return std::nullopt;
    }
    item.accessGroup = it->get<std::string>();
  }
  // Data may be a plain string, stored byte for byte, or an object whose only member is "data"
  // holding hex. Four hex digits give two bytes.
  if (auto it = j.find("data"); it != j.end()) {
    if (it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      item.data.assign(s.begin(), s.end());
    } else if (it->is_object() && it->size() == 1 && it->contains("data") &&
               (*it)["data"].is_string()) {
      auto bytes = ns::dataFromHex((*it)["data"].get_ref<const std::string&>());
      if (!bytes) {
        *why = "\"data\" is not hexadecimal";
        return std::nullopt;
      }
      item.data = std::move(*bytes);
    } else {
      *why = "\"data\" is neither text nor {\"data\": \"<hex>\"}";
      return std::nullopt;
    }
  }
  return item;
}

std::vector<Item> readItems() {
  auto section = device::section("keychain");
  std::vector<Item> items;
  // A missing section reads as an empty object: no items.
  if (section.is_object() && section.empty()) return items;
  // Any other non-array section, including an object with members, drops every item rather than
  // guessing.
  if (!section.is_array()) {
    trace::error("keychain ignored: the keychain section is not an array");
    return items;
  }
  // Bad items are skipped one by one; the good ones keep their relative order, which decides
  // lookup order.
  for (std::size_t i = 0; i < section.size(); ++i) {
    std::string why;
    if (auto item = readItem(section[i], &why)) {
      items.push_back(std::move(*item));
    } else {
      trace::error("keychain item ignored", {{"index", i}, {"reason", why}});
    }
  }
  return items;
}

// loaded stays false until the first read or reload. items points to a const vector, so a reader's
// snapshot is never changed under it.
struct State {
  std::mutex mu;
  bool loaded = false;
  std::shared_ptr<const std::vector<Item>> items = std::make_shared<std::vector<Item>>();
};

State& state() {
  static State* s = new State;  // lives for the process
  return *s;
}

// The profile is parsed outside the lock so a slow read does not block other lookups.
std::shared_ptr<const std::vector<Item>> currentItems() {
  State& s = state();
  {
    std::lock_guard l(s.mu);
    if (s.loaded) return s.items;
  }
  auto items = std::make_shared<const std::vector<Item>>(readItems());
  std::lock_guard l(s.mu);
  // If another thread stored a list first, whether by a racing first read or by
  // reloadKeychainFromProfile, that list wins and this parse is discarded.
  if (!s.loaded) {
    s.items = std::move(items);
    s.loaded = true;
  }
  return s.items;
}

struct Query {
  std::optional<std::string> account, service, accessible, accessGroup;
  bool returnData = false;
  bool returnAttributes = false;
  bool many = false;  // an array of answers
  // many, not limit, decides whether the answer is an array: "matchLimitOne" leaves many false and
  // limit 1.
  std::size_t limit = 1;
};

// Checks the query and reads it; errSecParam when it is malformed.
OSStatus parseQuery(const ns::Dictionary& query, Query* q) {
  bool hasClass = false;
  for (const auto& member : query) {
    // Named, not a structured binding: the lambdas below capture them.
    const std::string& key = member.first;
    const ns::Value& value = member.second;
    auto text = [&](std::optional<std::string>& out) {
      if (!value.isString()) return false;
      out = *value.string();
      return true;
    };
    auto flag = [&](bool& out) {
      if (!value.isNumber()) return false;
      out = value.number()->boolValue();
      return true;
    };
    bool ok = false;
    // A class other than "genp", or a non-string class, leaves ok false and the query fails with
    // errSecParam.
    if (key == kSecClass) {
      ok = hasClass = value.isString() && *value.string() == kSecClassGenericPassword;
    } else if (key == kSecAttrAccount) {
      ok = text(q->account);
    } else if (key == kSecAttrService) {
      ok = text(q->service);
    } else if (key == kSecAttrAccessible) {
      // The accessibility must be one of the seven known words; an unknown one is errSecParam.
      ok = text(q->accessible) && knownAccessibility(*q->accessible);
    } else if (key == kSecAttrAccessGroup) {
      ok = text(q->accessGroup);
    } else if (key == kSecReturnData) {
      ok = flag(q->returnData);
    } else if (key == kSecReturnAttributes) {
      ok = flag(q->returnAttributes);
    } else if (key == kSecMatchLimit) {
      if (value.isString() && *value.string() == kSecMatchLimitOne) {
        ok = true;
      } else if (value.isString() && *value.string() == kSecMatchLimitAll) {
        q->many = ok = true;
        q->limit = SIZE_MAX;
      } else if (value.isNumber() && value.number()->isInteger() && !value.number()->isBoolean() &&
                 value.number()->int64Value() >= 1) {
        q->many = ok = true;
        q->limit = static_cast<std::size_t>(value.number()->uint64Value());
      }
    }
    // Any key not handled above also leaves ok false, so an unknown key fails the whole query.
    if (!ok) return errSecParam;
  }
  return hasClass ? errSecSuccess : errSecParam;
}

ns::Value answerFor(const Item& item, const std::string& group, const Query& q) {
  // With neither flag the answer is a nil Value, which SecItemCopyMatching replaces anyway.
  if (!q.returnAttributes) return q.returnData ? ns::Value(item.data) : ns::Value{};
  ns::Dictionary d{
      {kSecClass, ns::Value(item.itemClass)},     {kSecAttrAccount, ns::Value(item.account)},
      {kSecAttrService, ns::Value(item.service)}, {kSecAttrAccessible, ns::Value(item.accessible)},
      {kSecAttrAccessGroup, ns::Value(group)},
  };
  if (q.returnData) d.emplace(kSecValueData, ns::Value(item.data));
  return ns::Value(std::move(d));
}

}  // namespace

std::vector<std::string> keychainAccessGroups() {
  const auto e = device::entitlements();
  // Once entitlements.json is present, an unreadable file or a malformed list yields no groups.
  // Only a file without "keychainAccessGroups" falls back to the bundle identifier.
  if (e->present) {
    const auto file = device::appDir() / "entitlements.json";
    if (!e->document || !e->document->is_object()) {
      trace::error(
          "entitlements.json unreadable: no access groups",
          {{"file", file.string()}, {"reason", e->document ? "not a JSON object" : e->why}});
      return {};
    }
    const nlohmann::json& j = *e->document;
    if (auto it = j.find("keychainAccessGroups"); it != j.end()) {
      std::vector<std::string> groups;
      bool ok = it->is_array();
      // When the value is not an array, the loop runs over an empty array and ok is already false.
      // One non-string element rejects the whole list.
      for (const auto& g : ok ? *it : nlohmann::json::array()) {
        if (!g.is_string()) ok = false;
        if (ok) groups.push_back(g.get<std::string>());
      }
      if (!ok) {
        trace::error("entitlements.json: keychainAccessGroups is not a list of text",
                     {{"file", file.string()}});
        return {};
      }
      return groups;
    }
  }
  const ns::Dictionary& info = ns::NSBundle::mainBundle().infoDictionary();
  auto id = info.find("CFBundleIdentifier");
  // A missing, non-string or empty identifier leaves the app with no groups.
  if (id != info.end() && id->second.isString() && !id->second.string()->empty()) {
    return {*id->second.string()};
  }
  return {};
}

OSStatus SecItemCopyMatching(const ns::Dictionary& query, ns::Value* result) {
  Query q;
  if (OSStatus status = parseQuery(query, &q); status != errSecSuccess) return status;
  auto groups = keychainAccessGroups();
  auto entitled = [&](const std::string& g) {
    return std::find(groups.begin(), groups.end(), g) != groups.end();
  };
  // Naming a group the app is not entitled to fails before any item is examined.
  if (q.accessGroup && !entitled(*q.accessGroup)) return errSecMissingEntitlement;

  auto items = currentItems();
  ns::Array answers;
  for (const Item& item : *items) {
    // Checked before matching, so the walk stops as soon as limit answers exist.
    if (answers.size() >= q.limit) break;
    if (q.account && item.account != *q.account) continue;
    if (q.service && item.service != *q.service) continue;
    if (q.accessible && item.accessible != *q.accessible) continue;
    if (!item.accessGroup && groups.empty()) continue;
    const std::string& group = item.accessGroup ? *item.accessGroup : groups.front();
    // For example, with groups ["a","b"], an item without a group counts as "a". A query naming
    // "b" skips it, while a query naming no group accepts it.
    if (q.accessGroup ? group != *q.accessGroup : !entitled(group)) continue;
    answers.push_back(answerFor(item, group, q));
  }
  // Not-found is reported even when result is null.
  if (answers.empty()) return errSecItemNotFound;
  if (!result) return errSecSuccess;
  if (!q.returnData && !q.returnAttributes) {
    *result = ns::Value{};
  } else {
    *result = q.many ? ns::Value(std::move(answers)) : std::move(answers.front());
  }
  return errSecSuccess;
}

void reloadKeychainFromProfile() {
  // Parsed outside the lock. Setting loaded means a first read racing with this reload will not
  // overwrite its list.
  auto items = std::make_shared<const std::vector<Item>>(readItems());
  State& s = state();
  std::lock_guard l(s.mu);
  s.items = std::move(items);
  s.loaded = true;
}

}  // namespace security
