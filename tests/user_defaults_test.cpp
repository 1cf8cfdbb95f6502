/*
 * Tests the shared NSUserDefaults store against the device profile. Each test sets a profile,
 * calls reloadFromProfile to rebuild the store from its userDefaults section, and then reads
 * values back through objectForKey. The fixture clears the profile and reloads after every test,
 * so one test's state does not leak into the next. The cases cover how JSON maps to values,
 * in-memory writes being dropped on reload, a traced error for a malformed section, and access
 * from several threads.
 */
#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/device/profile.h"
#include "platform/trace/trace.h"
#include "tests/value_expect.h"

using ns::NSUserDefaults;
using ns::Value;
using json = nlohmann::json;

namespace {

class UserDefaultsTest : public testing::Test {
 protected:
  // The same singleton serves every test, so it is emptied by reloading from an empty profile
  // rather than by making a new instance.
  void TearDown() override {
    device::setProfile(json::object());
    NSUserDefaults::reloadFromProfile();
  }
};

TEST_F(UserDefaultsTest, ValuesAreAsStoredInTheProfile) {
  // Inside the section, the tagged objects {"data": hex} and {"null": true} decode to bytes and to
  // a null value. A plain JSON null reads as nil, the same as a key that is missing.
  device::setProfile({{"userDefaults",
                       {{"deviceUID", "abc-123"},
                        {"number", 42},
                        {"real", 2.5},
                        {"flag", true},
                        {"bytes", {{"data", "cafe"}}},
                        {"nothing", {{"null", true}}},
                        {"absent", nullptr},
                        {"list", {"a", 1}},
                        {"table", {{"k", "v"}}}}}});
  NSUserDefaults::reloadFromProfile();
  auto& d = NSUserDefaults::standardUserDefaults();
  EXPECT_VALUE(d.objectForKey("deviceUID"), Value("abc-123"));
  EXPECT_VALUE(d.objectForKey("number"), Value::integer(42));
  // Equality alone is not relied on to tell an integer from a real, so the Number kind of 42 is
  // checked as well.
  EXPECT_EQ(d.objectForKey("number").number()->kind(), ns::Number::Kind::Integer);
  EXPECT_VALUE(d.objectForKey("real"), Value::real(2.5));
  EXPECT_VALUE(d.objectForKey("flag"), Value::boolean(true));
  EXPECT_VALUE(d.objectForKey("bytes"), Value(ns::Data{0xca, 0xfe}));
  EXPECT_VALUE(d.objectForKey("nothing"), Value::null());
  EXPECT_TRUE(d.objectForKey("absent").isNil());
  EXPECT_TRUE(d.objectForKey("missing").isNil());
  EXPECT_VALUE(d.objectForKey("list"), Value(ns::Array{Value("a"), Value::integer(1)}));
  EXPECT_VALUE(d.objectForKey("table"), Value(ns::Dictionary{{"k", Value("v")}}));
}

TEST_F(UserDefaultsTest, TheSectionIsAlwaysTheTableEvenWhenItLooksTagged) {
  // The section itself is not treated as a tag, even though it has a data key, so the value "00"
  // stays a string.
  device::setProfile({{"userDefaults", {{"data", "00"}}}});
  NSUserDefaults::reloadFromProfile();
  EXPECT_VALUE(NSUserDefaults::standardUserDefaults().objectForKey("data"), Value("00"));
}

TEST_F(UserDefaultsTest, SetRemoveAndReload) {
  device::setProfile({{"userDefaults", {{"deviceUID", "from profile"}}}});
  NSUserDefaults::reloadFromProfile();
  auto& d = NSUserDefaults::standardUserDefaults();
  d.setObject(Value::integer(7), "deviceUID");
  EXPECT_VALUE(d.objectForKey("deviceUID"), Value::integer(7));
  // Setting an empty Value makes the key read as nil afterwards.
  d.setObject(Value{}, "deviceUID");
  EXPECT_TRUE(d.objectForKey("deviceUID").isNil());
  d.setObject(Value("x"), "other");
  NSUserDefaults::reloadFromProfile();  // back to the profile alone
  EXPECT_VALUE(d.objectForKey("deviceUID"), Value("from profile"));
  EXPECT_TRUE(d.objectForKey("other").isNil());

  trace::Capture capture;
  // An array in place of an object leaves the store empty and traces exactly one error.
  device::setProfile({{"userDefaults", {"not", "an", "object"}}});
  NSUserDefaults::reloadFromProfile();
  EXPECT_TRUE(d.objectForKey("deviceUID").isNil());
  EXPECT_EQ(capture.of("error").size(), 1u);
}

TEST_F(UserDefaultsTest, SafeFromManyThreads) {
  auto& d = NSUserDefaults::standardUserDefaults();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&d, t] {
      for (int i = 0; i < 500; ++i) {
        d.setObject(Value::integer(i), "k" + std::to_string(t));
        (void)d.objectForKey("k0");
        // Thread 0 reloads at i = 0, 100, 200, 300 and 400, while the other threads are still
        // writing.
        if (t == 0 && i % 100 == 0) NSUserDefaults::reloadFromProfile();
      }
    });
  }
  for (auto& t : threads) t.join();
  // A reload may have come after a thread's last write; either way the value is whole.
  for (const char* k : {"k1", "k2", "k3"}) {
    Value v = d.objectForKey(k);
    // Each thread writes only 0 to 499, so a value that survives must be below 500.
    EXPECT_TRUE(v.isNil() || (v.isNumber() && v.number()->int64Value() < 500)) << showValue(v);
  }
}

}  // namespace
