// The device profile, structure-aware: the fuzzer's bytes pick, for every
// documented key of every section (docs/device-profile.md and its pages), to
// leave it out, give it a value of the documented kind, or give it a value of
// any other JSON type or shape. The profile is loaded as the host loads it,
// then the platform's readers read it as they do during a run.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "json_gen.h"
#include "platform/headless/environment.h"
#include "profile_readers.h"
#include "tests/pkpass_fixture.h"

namespace {

using fuzz::json;
using Gen = std::function<json(FuzzedDataProvider&)>;

json text(FuzzedDataProvider& in) {
  return fuzz::anyText(in);
}
json boolean(FuzzedDataProvider& in) {
  return in.ConsumeBool();
}
json number(FuzzedDataProvider& in) {
  return fuzz::anyNumber(in);
}
json hex(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? json("5a656c76616e") : json(fuzz::anyText(in));
}
// Now and then nesting thousands of levels deep, in the fields that take any
// value (launch options, user defaults, event content).
json anyJson(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 15) == 0) {
    return fuzz::deepValue(in, in.ConsumeIntegralInRange(100, 30000));
  }
  return fuzz::anyValue(in);
}
json plainObject(FuzzedDataProvider& in) {
  json o = json::object();
  const auto n = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < n; ++i) o[fuzz::anyText(in)] = anyJson(in);
  return o;
}
Gen oneOf(std::vector<std::string> words) {
  return [words = std::move(words)](FuzzedDataProvider& in) -> json {
    return in.ConsumeBool() ? json(fuzz::pick(in, words)) : json(fuzz::anyText(in));
  };
}

struct Key {
  const char* name;
  Gen documented;
};

// One documented key: left out, of its documented kind, or anything at all.
void field(FuzzedDataProvider& in, json& object, const Key& key) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return;
    case 1:
      object[key.name] = anyJson(in);
      return;
    default:
      object[key.name] = key.documented(in);
      return;
  }
}

// An object of the documented keys, or now and then a value of another type.
json object(FuzzedDataProvider& in, const std::vector<Key>& keys) {
  if (in.ConsumeIntegralInRange(0, 15) == 0) {
    return anyJson(in);
  }
  json o = json::object();
  for (const auto& k : keys) field(in, o, k);
  if (in.ConsumeIntegralInRange(0, 7) == 0) o[fuzz::anyText(in)] = anyJson(in);  // unknown key
  return o;
}
Gen objectOf(std::vector<Key> keys) {
  return [keys = std::move(keys)](FuzzedDataProvider& in) { return object(in, keys); };
}
Gen listOf(Gen element) {
  return [element = std::move(element)](FuzzedDataProvider& in) -> json {
    json a = json::array();
    const auto n = in.ConsumeIntegralInRange(0, 5);
    for (int i = 0; i < n; ++i)
      a.push_back(in.ConsumeIntegralInRange(0, 7) ? element(in) : anyJson(in));
    return a;
  };
}

const Gen review =
    objectOf({{"identifier", text},
              {"rating", number},
              {"userNickname", text},
              {"submissionTime",
               [](FuzzedDataProvider& in) { return in.ConsumeBool() ? number(in) : text(in); }},
              {"reviewText", text},
              {"title", text},
              {"totalPositiveFeedbackCount", number}});
const Gen product = objectOf({{"brand", text},
                              {"distribution", objectOf({{"oneStarCount", number},
                                                         {"twoStarCount", number},
                                                         {"threeStarCount", number},
                                                         {"fourStarCount", number},
                                                         {"fiveStarCount", number}})},
                              {"noStatistics", boolean},
                              {"reviews", listOf(review)},
                              {"latencyMs", number}});
json products(FuzzedDataProvider& in) {
  json o = json::object();
  const auto n = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < n; ++i)
    o[in.ConsumeBool() ? std::string("P100") : fuzz::anyText(in)] = product(in);
  return o;
}

const Gen eventStep = objectOf({
    {"type", oneOf({"resignActive", "enterBackground", "becomeActive",
                    "registerUserNotificationSettings", "deviceToken", "registrationFailed",
                    "remoteNotification", "localNotification", "openURL", "continueUserActivity"})},
    {"delayMs", number},
    {"types", number},
    {"hex", hex},
    {"message", text},
    {"code", number},
    {"domain", text},
    {"state", oneOf({"active", "inactive", "background"})},
    {"content", plainObject},
    {"alertBody", text},
    {"userInfo", plainObject},
    {"url", text},
    {"sourceApplication", text},
    {"annotation", anyJson},
    {"activityType", text},
    {"webpageURL", text},
});

const std::vector<Key> kSections = {
    {"screen", objectOf({{"width", number}, {"height", number}})},
    {"device", objectOf({{"model", anyJson},
                         {"systemName", text},
                         {"systemVersion", text},
                         {"locale", text},
                         {"timeZone", text},
                         {"screen", anyJson},
                         {"identifierForVendor", text},
                         {"hasDeviceClass", boolean},
                         {"respondsToIdentifierForVendor", boolean}})},
    {"notifications",
     objectOf(
         {{"hasRegistrationQuery", boolean},
          {"registered", boolean},
          {"enabledTypes", number},
          {"registration", objectOf({{"deviceToken", hex}, {"error", text}, {"code", number}})}})},
    {"launch", objectOf({{"options", plainObject}})},
    {"runtime", objectOf({{"developmentServer", text}})},
    {"locale", objectOf({{"preferredLanguage", oneOf({"en", "en-GB", "fr", "Base", "..", ""})}})},
    {"userDefaults", plainObject},
    {"keychain", listOf(objectOf({{"class", oneOf({"genp", "inet"})},
                                  {"account", text},
                                  {"service", text},
                                  {"accessible", oneOf({"always", "whenUnlocked",
                                                        "afterFirstUnlockThisDeviceOnly"})},
                                  {"accessGroup", text},
                                  {"data",
                                   [](FuzzedDataProvider& in) -> json {
                                     return in.ConsumeBool() ? text(in) : json{{"data", hex(in)}};
                                   }}}))},
    {"deviceData", objectOf({{"breakOff", boolean},
                             {"alsoGivesText", boolean},
                             {"errorDescription", text},
                             {"errorCode", number},
                             {"emptyPayload", boolean}})},
    {"reviews",
     objectOf({{"products", products},
               {"dataSet", oneOf({"reviews/data.json", "../data.json", "/etc/hostname"})},
               {"noProductFor", listOf(text)},
               {"failures",
                listOf(objectOf({{"op", oneOf({"productDisplay", "reviews", "feedback", "review"})},
                                 {"productId", text},
                                 {"contentId", text},
                                 {"errors", listOf(text)},
                                 {"times", number}}))},
               {"delaysMs", objectOf({{"productDisplay", number},
                                      {"reviews", number},
                                      {"feedback", number},
                                      {"review", number}})}})},
    {"wallet", objectOf({{"available", boolean},
                         {"canAddPasses", boolean},
                         {"passes", listOf([](FuzzedDataProvider& in) -> json {
                            if (in.ConsumeBool()) {
                              return object(in,
                                            {{"file", oneOf({"passes/sample.pkpass", "../x.pkpass",
                                                             "entitlements.json", "passes"})}});
                            }
                            return object(in, {{"serialNumber", text},
                                               {"passTypeIdentifier", text},
                                               {"teamIdentifier", text},
                                               {"organizationName", text},
                                               {"description", text}});
                          })},
                         {"user", oneOf({"add", "cancel", "never"})},
                         {"userDelayMs", number}})},
    {"events", listOf(eventStep)},
};

const std::filesystem::path& appDir() {
  static const std::filesystem::path dir = [] {
    auto d = fuzz::scratchDir("profile") / "App";
    fuzz::writeFile(d / "Info.plist",
                    R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.example.fuzz</string></dict></plist>
)");
    const ns::Data pass = pkpass_fixture::makePass(pkpass_fixture::identity("SN-FUZZ"));
    fuzz::writeFile(d / "passes" / "sample.pkpass",
                    std::string_view(reinterpret_cast<const char*>(pass.data()), pass.size()));
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceTrace();
  (void)appDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider in(bytes, size);
  json profile = json::object();
  // A JSON object is taken as the profile itself: saved findings and
  // profiles written by hand replay as they are.
  if (size > 0 && bytes[0] == '{') {
    profile = json::parse(bytes, bytes + size, nullptr, false);
    if (!profile.is_object()) profile = json::object();
  }
  if (profile.empty()) {
    for (const auto& section : kSections) field(in, profile, section);
  }

  // The bundle's own JSON files the profile's sections refer to.
  fuzz::writeFile(
      appDir() / "entitlements.json",
      object(in, {{"passTypeIdentifiers", listOf(text)}, {"keychainAccessGroups", listOf(text)}})
          .dump(-1, ' ', false, json::error_handler_t::replace));
  fuzz::writeFile(
      appDir() / "reviews" / "data.json",
      object(in, {{"products", products}}).dump(-1, ' ', false, json::error_handler_t::replace));

  // To turn a crashing input into a profile file: ZM_FUZZ_PRINT=1 fuzz_profile crash-...
  if (std::getenv("ZM_FUZZ_PRINT")) {
    std::printf("%s\n", profile.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  }
  std::string error;
  if (!headless::loadEnvironment(appDir(), profile, &error)) {
    if (error.empty()) fuzz::fail("a refused profile comes with a reason");
    // The readers still meet such a profile when it is set in memory.
    fuzz::readInMemory(profile);
    return 0;
  }
  fuzz::readEverything(profile);
  return 0;
}
