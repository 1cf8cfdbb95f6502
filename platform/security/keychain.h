// Security stand-in: the keychain of generic-password items, read-only.
//
// The items come from the device profile's "keychain" section (see
// docs/device-profile/foundation.md); they are read on first use and again on
// every reloadKeychainFromProfile(). The app reaches only the items of the
// access groups it is entitled to: the "keychainAccessGroups" list of the app
// bundle's entitlements.json (in device::appDir(), read once per app
// directory: device::entitlements()), or else the bundle's
// CFBundleIdentifier alone.
// An item stored without an access group belongs to the app's first group.
// Safe to use from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace security {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecItemNotFound = -25300;
// A query named an access group the app is not entitled to.
inline constexpr OSStatus errSecMissingEntitlement = -34018;

// Query and attribute keys.
inline constexpr const char* kSecClass = "class";
inline constexpr const char* kSecAttrAccessible = "accessible";
inline constexpr const char* kSecAttrAccount = "account";
inline constexpr const char* kSecAttrService = "service";
inline constexpr const char* kSecAttrAccessGroup = "accessGroup";
inline constexpr const char* kSecReturnData = "returnData";
inline constexpr const char* kSecReturnAttributes = "returnAttributes";
inline constexpr const char* kSecValueData = "data";
inline constexpr const char* kSecMatchLimit = "matchLimit";

// Item classes: only generic passwords are kept.
inline constexpr const char* kSecClassGenericPassword = "genp";

// Accessibility values; the same words name them in the device profile.
inline constexpr const char* kSecAttrAccessibleAlways = "always";
inline constexpr const char* kSecAttrAccessibleAlwaysThisDeviceOnly = "alwaysThisDeviceOnly";
inline constexpr const char* kSecAttrAccessibleWhenUnlocked = "whenUnlocked";
inline constexpr const char* kSecAttrAccessibleWhenUnlockedThisDeviceOnly =
    "whenUnlockedThisDeviceOnly";
inline constexpr const char* kSecAttrAccessibleAfterFirstUnlock = "afterFirstUnlock";
inline constexpr const char* kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly =
    "afterFirstUnlockThisDeviceOnly";
inline constexpr const char* kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly =
    "whenPasscodeSetThisDeviceOnly";

// Match limits. A number (1 or more) is also accepted as a limit.
inline constexpr const char* kSecMatchLimitOne = "matchLimitOne";
inline constexpr const char* kSecMatchLimitAll = "matchLimitAll";

inline const ns::Value kCFBooleanTrue = ns::Value::boolean(true);
inline const ns::Value kCFBooleanFalse = ns::Value::boolean(false);

// Looks items up.
//
// The query must name the class kSecClassGenericPassword; kSecAttrAccount,
// kSecAttrService, kSecAttrAccessible and kSecAttrAccessGroup, when present,
// must be text and must equal the item's. Without kSecAttrAccessGroup every
// group the app is entitled to is searched. kSecReturnData and
// kSecReturnAttributes are numbers taken as true or false. Without
// kSecMatchLimit, or with kSecMatchLimitOne, the first matching item is the
// answer; with kSecMatchLimitAll or a number n the answer is an array of the
// matching items' answers (at most n).
//
// The answer for one item: with data and attributes, a dictionary of the
// attributes (class, account, service, accessible, access group) holding the
// data under kSecValueData; with data alone, the data; with attributes alone,
// the dictionary without data; with neither, nil.
//
// Status: errSecSuccess; errSecItemNotFound when nothing matches;
// errSecMissingEntitlement for an access group the app is not entitled to;
// errSecParam for a malformed query (no or another class, a key it does not
// know, a value of the wrong type or an unknown accessibility or limit).
// *result (when result is given) is set only on success.
OSStatus SecItemCopyMatching(const ns::Dictionary& query, ns::Value* result);

// Replaces the items with those of the device profile's "keychain" section.
// An item that cannot be read is left out with an error event in the trace.
void reloadKeychainFromProfile();

// The access groups the app is entitled to, in the order given.
std::vector<std::string> keychainAccessGroups();

}  // namespace security
