/*
 * Tests SecItemCopyMatching against a keychain filled from the device profile's "keychain" list.
 * Each test loads items with items(), which sets the profile and reloads the keychain, then sends
 * queries and checks both the status and the result Value. The fixture builds a throwaway app
 * directory whose Info.plist names com.example.shop as the bundle identifier. Where a test needs
 * it, an entitlements.json there lists keychainAccessGroups, which decide the access groups the
 * app may see. TearDown empties the profile, restores the earlier app directory and reloads, so no
 * item or entitlement carries into later tests.
 */
#include "platform/security/keychain.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/device/profile.h"
#include "platform/foundation/bundle.h"
#include "platform/trace/trace.h"
#include "tests/overlap.h"
#include "tests/support/plist_writer.h"
#include "tests/value_expect.h"

namespace fs = std::filesystem;
using namespace security;
using ns::Value;
using json = nlohmann::json;

namespace {

// Wraps the raw bytes of s as a data Value, the form found items carry under kSecValueData, so
// expectations compare bytes rather than text.
Value bytes(std::string_view s) {
  return Value(ns::Data(s.begin(), s.end()));
}

// The query the app makes for its device identifier.
ns::Dictionary deviceUidQuery() {
  // Both return flags are set and there is no match limit, so the tests expect one attributes
  // dictionary that also holds the data, not an array.
  return {
      {kSecClass, Value(kSecClassGenericPassword)},
      {kSecAttrAccessible, Value(kSecAttrAccessibleAlways)},
      {kSecAttrAccount, Value("deviceUID")},
      {kSecAttrService, Value("deviceUID")},
      {kSecReturnData, kCFBooleanTrue},
      {kSecReturnAttributes, kCFBooleanTrue},
  };
}

class KeychainTest : public testing::Test {
 protected:
  void SetUp() override {
    // The app directory is process-wide device state; saving it here lets TearDown restore it for
    // the tests that run afterwards.
    savedAppDir_ = device::appDir();
    std::string tmpl = (fs::temp_directory_path() / "zm_keychain_XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX inside tmpl's own buffer, so on success tmpl holds the
    // created directory's path; a null return stops the test before anything is written.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    app_ = tmpl;
    auto info =
        ns::plistFromValue(Value(ns::Dictionary{{"CFBundleIdentifier", Value("com.example.shop")}}),
                           ns::PlistFormat::Xml);
    // The bundle identifier written here is the app's default keychain access group, the group the
    // tests expect on every found item that names none.
    std::ofstream(app_ / "Info.plist") << *info;
    loadBundle();
  }
  void TearDown() override {
    device::setProfile(json::object());
    device::setAppDir(savedAppDir_);
    // Reloading after the profile was emptied drops the items this test loaded.
    reloadKeychainFromProfile();
    std::error_code ec;
    fs::remove_all(app_, ec);
  }
  void loadBundle() {
    std::string error;
    // loadMainBundle reports failure through error, which the assertion message prints.
    ASSERT_TRUE(ns::NSBundle::loadMainBundle(app_, &error)) << error;
    device::setAppDir(app_);  // entitlements.json is read afresh
  }
  // Replaces any earlier entitlements.json and reloads the bundle, so the next query sees the new
  // groups.
  void entitle(const std::string& text) {
    std::ofstream(app_ / "entitlements.json") << text;
    loadBundle();
  }
  // Replaces the whole keychain with list; queries see the profile's items only after the reload.
  static void items(json list) {
    device::setProfile({{"keychain", std::move(list)}});
    reloadKeychainFromProfile();
  }

  fs::path app_;
  fs::path savedAppDir_;
};

TEST_F(KeychainTest, DeviceIdentifierQueryMatchesAsTheAppNeeds) {
  // Matches the device identifier query in account, service and accessibility; with() copies it
  // and json update overwrites or adds the patched keys.
  const json item = {{"account", "deviceUID"}, {"service", "deviceUID"}, {"accessible", "always"}};
  auto with = [&](json patch) {
    json i = item;
    i.update(patch);
    return i;
  };
  // On success data is what kSecValueData must hold; on any other status only the status is
  // checked and the result must stay as it was.
  struct Case {
    std::string name;
    json items;
    OSStatus status;
    Value data;  // under kSecValueData when found
  } cases[] = {
      {"text data", json::array({with({{"data", "A1B2-C3"}})}), errSecSuccess, bytes("A1B2-C3")},
      {"no data", json::array({item}), errSecSuccess, Value(ns::Data{})},
      {"empty text", json::array({with({{"data", ""}})}), errSecSuccess, Value(ns::Data{})},
      {"not UTF-8, kept as bytes", json::array({with({{"data", {{"data", "ff00FE"}}}})}),
       errSecSuccess, Value(ns::Data{0xff, 0x00, 0xfe})},
      {"other accessibility",
       json::array({with({{"accessible", "afterFirstUnlock"}, {"data", "x"}})}), errSecItemNotFound,
       Value{}},
      {"accessibility left out means whenUnlocked",
       json::array({{{"account", "deviceUID"}, {"service", "deviceUID"}, {"data", "x"}}}),
       errSecItemNotFound, Value{}},
      {"other account", json::array({with({{"account", "deviceUid"}})}), errSecItemNotFound,
       Value{}},
      {"other service", json::array({with({{"service", "other"}})}), errSecItemNotFound, Value{}},
      {"group of another app",
       json::array({with({{"accessGroup", "com.other.app"}, {"data", "x"}})}), errSecItemNotFound,
       Value{}},
      {"own group named",
       json::array({with({{"accessGroup", "com.example.shop"}, {"data", "own"}})}), errSecSuccess,
       bytes("own")},
      {"first match wins",
       json::array({with({{"accessGroup", "com.other.app"}, {"data", "theirs"}}),
                    with({{"accessible", "whenUnlocked"}, {"data", "locked"}}),
                    with({{"data", "mine"}}), with({{"data", "second"}})}),
       errSecSuccess, bytes("mine")},
      {"empty keychain", json::array(), errSecItemNotFound, Value{}},
  };
  // In "first match wins", the first item is in an unentitled group and the second is whenUnlocked
  // rather than always. The third, "mine", matches, and so does the fourth, but without a match
  // limit only the first match comes back.
  for (const auto& c : cases) {
    items(c.items);
    // The sentinel lets the failing cases prove that SecItemCopyMatching leaves the out-parameter
    // untouched.
    Value result = Value("untouched");
    EXPECT_EQ(SecItemCopyMatching(deviceUidQuery(), &result), c.status) << c.name;
    if (c.status != errSecSuccess) {
      EXPECT_VALUE(result, Value("untouched"));
      continue;
    }
    // Found items report the class as "genp" and the accessibility by its short name. The access
    // group is the app's identifier even when the profile item named none.
    ns::Dictionary want{
        {kSecClass, Value("genp")},
        {kSecAttrAccount, Value("deviceUID")},
        {kSecAttrService, Value("deviceUID")},
        {kSecAttrAccessible, Value("always")},
        {kSecAttrAccessGroup, Value("com.example.shop")},
        {kSecValueData, c.data},
    };
    EXPECT_VALUE(result, Value(want)) << c.name;
  }
}

TEST_F(KeychainTest, ReturnFlagsAndLimitShapeTheAnswer) {
  // Both items share service s, so a query naming only the service matches both, in this order.
  items(json::array({{{"account", "a"}, {"service", "s"}, {"data", "one"}},
                     {{"account", "b"}, {"service", "s"}, {"data", "two"}}}));
  ns::Dictionary base{{kSecClass, Value(kSecClassGenericPassword)}, {kSecAttrService, Value("s")}};
  // std::map merge skips keys that q already has, so extra can only add keys; none of the extras
  // used here repeat class or service.
  auto query = [&](ns::Dictionary extra) {
    ns::Dictionary q = base;
    q.merge(extra);
    Value result;
    EXPECT_EQ(SecItemCopyMatching(q, &result), errSecSuccess);
    return result;
  };
  EXPECT_VALUE(query({{kSecReturnData, kCFBooleanTrue}}), bytes("one"));
  EXPECT_VALUE(query({{kSecReturnData, kCFBooleanTrue}, {kSecAttrAccount, Value("b")}}),
               bytes("two"));
  // A false return flag counts as not asked, so only data is requested and the answer is the bare
  // bytes.
  EXPECT_VALUE(query({{kSecReturnData, kCFBooleanTrue}, {kSecReturnAttributes, kCFBooleanFalse}}),
               bytes("one"));
  // Attributes alone give a dictionary without kSecValueData. The item named no accessibility, so
  // it reads back as whenUnlocked.
  Value attributes = query({{kSecReturnAttributes, kCFBooleanTrue}});
  EXPECT_VALUE(attributes[kSecAttrAccount], Value("a"));
  EXPECT_VALUE(attributes[kSecAttrAccessible], Value("whenUnlocked"));
  EXPECT_TRUE(attributes[kSecValueData].isNil());
  EXPECT_TRUE(query({}).isNil());  // found, nothing asked for
  // kSecMatchLimitAll and the integer limit 1 both give an array, in keychain order, while
  // kSecMatchLimitOne gives the bare value.
  EXPECT_VALUE(
      query({{kSecReturnData, kCFBooleanTrue}, {kSecMatchLimit, Value(kSecMatchLimitAll)}}),
      Value(ns::Array{bytes("one"), bytes("two")}));
  EXPECT_VALUE(query({{kSecReturnData, kCFBooleanTrue}, {kSecMatchLimit, Value::integer(1)}}),
               Value(ns::Array{bytes("one")}));
  EXPECT_VALUE(
      query({{kSecReturnData, kCFBooleanTrue}, {kSecMatchLimit, Value(kSecMatchLimitOne)}}),
      bytes("one"));
  // No result slot: only the status.
  EXPECT_EQ(SecItemCopyMatching(base, nullptr), errSecSuccess);
}

TEST_F(KeychainTest, MalformedQueriesAreParameterErrors) {
  items(json::array({{{"account", "a"}, {"service", "s"}, {"data", "one"}}}));
  ns::Dictionary good{{kSecClass, Value(kSecClassGenericPassword)},
                      {kSecReturnData, kCFBooleanTrue}};
  // insert_or_assign replaces the key if good already has it, so each case differs from good in
  // exactly one entry.
  auto with = [&](const char* key, Value v) {
    ns::Dictionary q = good;
    q.insert_or_assign(key, std::move(v));
    return q;
  };
  ns::Dictionary noClass = good;
  noClass.erase(kSecClass);
  struct Case {
    std::string name;
    ns::Dictionary query;
  } cases[] = {
      {"no class", noClass},
      {"internet password", with(kSecClass, Value("inet"))},
      {"class not text", with(kSecClass, Value::integer(1))},
      {"account not text", with(kSecAttrAccount, Value::integer(7))},
      {"service is null", with(kSecAttrService, Value::null())},
      {"unknown accessibility", with(kSecAttrAccessible, Value("sometimes"))},
      {"return flag as text", with(kSecReturnData, Value("yes"))},
      {"unknown limit", with(kSecMatchLimit, Value("many"))},
      {"zero limit", with(kSecMatchLimit, Value::integer(0))},
      {"unknown key narrows nothing silently", with("label", Value("x"))},
  };
  // The same item would match good itself, so each errSecParam comes from the one bad entry. That
  // includes the unknown "label" key, which is rejected rather than ignored.
  for (const auto& c : cases) {
    Value result;
    EXPECT_EQ(SecItemCopyMatching(c.query, &result), errSecParam) << c.name;
    EXPECT_TRUE(result.isNil()) << c.name;
  }
}

TEST_F(KeychainTest, AccessGroupsComeFromTheEntitlements) {
  // Four items: a in no group, b and d in team groups, c in the app's own group.
  items(json::array({{{"account", "a"}, {"data", "default group"}},
                     {{"account", "b"}, {"accessGroup", "TEAM.shared"}, {"data", "shared"}},
                     {{"account", "c"}, {"accessGroup", "com.example.shop"}, {"data", "app id"}},
                     {{"account", "d"}, {"accessGroup", "TEAM.other"}, {"data", "other"}}}));
  // Returns the status and the found item's access group, or "-" when nothing came back, since
  // failed queries leave result nil.
  auto find = [](std::string account, std::optional<std::string> group = std::nullopt) {
    ns::Dictionary q{{kSecClass, Value(kSecClassGenericPassword)},
                     {kSecAttrAccount, Value(account)},
                     {kSecReturnAttributes, kCFBooleanTrue}};
    if (group) q.emplace(kSecAttrAccessGroup, Value(*group));
    Value result;
    OSStatus status = SecItemCopyMatching(q, &result);
    return std::pair(status, result[kSecAttrAccessGroup].optionalString().value_or("-"));
  };
  using R = std::pair<OSStatus, std::string>;

  // No entitlements file: the app's own identifier only.
  EXPECT_EQ(keychainAccessGroups(), std::vector<std::string>{"com.example.shop"});
  // With only com.example.shop allowed, b in TEAM.shared is simply not found. Naming that group
  // explicitly gives errSecMissingEntitlement instead.
  EXPECT_EQ(find("a"), R(errSecSuccess, "com.example.shop"));
  EXPECT_EQ(find("b"), R(errSecItemNotFound, "-"));
  EXPECT_EQ(find("c"), R(errSecSuccess, "com.example.shop"));
  EXPECT_EQ(find("b", "TEAM.shared"), R(errSecMissingEntitlement, "-"));

  entitle(R"({"keychainAccessGroups": ["TEAM.shared", "com.example.shop"]})");
  // Once groups are listed, an item that named no group reports the first listed group rather than
  // the app identifier.
  EXPECT_EQ(find("a"), R(errSecSuccess, "TEAM.shared"));  // stored in the first group
  EXPECT_EQ(find("b"), R(errSecSuccess, "TEAM.shared"));
  EXPECT_EQ(find("c"), R(errSecSuccess, "com.example.shop"));
  EXPECT_EQ(find("d"), R(errSecItemNotFound, "-"));
  // Naming a group narrows the search: b lives in TEAM.shared, so asking for it under
  // com.example.shop finds nothing.
  EXPECT_EQ(find("b", "com.example.shop"), R(errSecItemNotFound, "-"));
  EXPECT_EQ(find("c", "com.example.shop"), R(errSecSuccess, "com.example.shop"));
  EXPECT_EQ(find("d", "TEAM.other"), R(errSecMissingEntitlement, "-"));

  // An entitlements file that says nothing about groups keeps the default.
  entitle(R"({"aps-environment": "development"})");
  EXPECT_EQ(keychainAccessGroups(), std::vector<std::string>{"com.example.shop"});

  // A broken one entitles the app to nothing, and says so.
  for (const char* broken : {"{not json", R"({"keychainAccessGroups": "TEAM.shared"})",
                             R"({"keychainAccessGroups": ["ok", 3]})", "[]"}) {
    // Each broken file (not JSON, a string instead of a list, a non-string entry, a top-level
    // array) leaves no allowed group, so even a and c vanish. The capture starts after entitle, so
    // the errors it checks are the ones traced while the queries run.
    entitle(broken);
    trace::Capture capture;
    EXPECT_EQ(find("a"), R(errSecItemNotFound, "-")) << broken;
    EXPECT_EQ(find("c"), R(errSecItemNotFound, "-")) << broken;
    EXPECT_FALSE(capture.of("error").empty()) << broken;
  }
}

TEST_F(KeychainTest, MalformedProfileItemsAreLeftOutWithAnError) {
  trace::Capture capture;
  // Nine entries: the first eight each break one rule (not an object, hex of odd length, non-hex
  // digits, numeric data, unknown accessibility, internet class, numeric account, boolean group),
  // and only the last is valid.
  items(json::array({
      "not an object",
      {{"account", "x"}, {"data", {{"data", "abc"}}}},  // odd hex
      {{"account", "x"}, {"data", {{"data", "zz"}}}},
      {{"account", "x"}, {"data", 12}},
      {{"account", "x"}, {"accessible", "sometimes"}},
      {{"account", "x"}, {"class", "inet"}},
      {{"account", 5}},
      {{"account", "x"}, {"accessGroup", false}},
      {{"account", "x"}, {"class", "genp"}, {"data", "kept"}},
  }));
  // One error per malformed entry, traced during the reload.
  EXPECT_EQ(capture.of("error").size(), 8u);
  ns::Dictionary q{{kSecClass, Value(kSecClassGenericPassword)},
                   {kSecAttrAccount, Value("x")},
                   {kSecReturnData, kCFBooleanTrue},
                   {kSecMatchLimit, Value(kSecMatchLimitAll)}};
  Value result;
  ASSERT_EQ(SecItemCopyMatching(q, &result), errSecSuccess);
  EXPECT_VALUE(result, Value(ns::Array{bytes("kept")}));

  capture.clear();
  // A keychain given as an object rather than a list is a single error and loads no items, so the
  // same query now finds nothing.
  device::setProfile({{"keychain", json{{"account", "x"}}}});  // an object, not a list
  reloadKeychainFromProfile();
  EXPECT_EQ(capture.of("error").size(), 1u);
  EXPECT_EQ(SecItemCopyMatching(q, &result), errSecItemNotFound);
}

// Queries on other threads find the item whole while the keychain is
// reloaded, and enough of them overlap a reload to show it.
TEST_F(KeychainTest, QueriesAreSafeWhileReloading) {
  json list = json::array({{{"account", "deviceUID"},
                            {"service", "deviceUID"},
                            {"accessible", "always"},
                            {"data", "id"}}});
  items(list);
  // Four reader threads repeat the device identifier query while this thread reloads the identical
  // list. Every read must still find the item with data "id", and at least 100 reads must overlap
  // a reload.
  auto counts = testing_overlap::readWhileReloading(
      4,
      [] {
        Value result;
        return SecItemCopyMatching(deviceUidQuery(), &result) == errSecSuccess &&
               result[kSecValueData] == bytes("id");
      },
      [&] {
        device::setProfile({{"keychain", list}});
        reloadKeychainFromProfile();
        return true;
      });
  EXPECT_EQ(counts.wrongReads, 0);
  EXPECT_GE(counts.overlapping, 100) << counts.reads << " queries, " << counts.reloads
                                     << " reloads";
}

}  // namespace
