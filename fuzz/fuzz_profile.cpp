// The device profile, structure-aware: the fuzzer's bytes pick, for every
// documented key of every section (docs/device-profile.md and its pages), to
// leave it out, give it a value of the documented kind, or give it a value of
// any other JSON type or shape. The profile is loaded as the host loads it,
// then the platform's readers read it as they do during a run.
//
// The first choice picks one of two kinds of profile. A sound one holds only
// documented keys with values the host takes (whole numbers in range, known
// words, hex, each event step with its own fields), so that it gets past the
// check before launch and its readers are fuzzed on what they read during a
// run. A hostile one holds anything, unknown keys included: the check must
// refuse it with a reason, and the readers then meet it in memory, as a
// profile changed after launch.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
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

// Whether this run's profile is a sound one (see above).
bool gSound = false;

json text(FuzzedDataProvider& in) {
  return fuzz::anyText(in);
}
json boolean(FuzzedDataProvider& in) {
  return in.ConsumeBool();
}
json number(FuzzedDataProvider& in) {
  return fuzz::anyNumber(in);
}
// A whole number from min to max in a sound profile, any number otherwise.
Gen whole(std::int64_t min, std::int64_t max) {
  return [min, max](FuzzedDataProvider& in) -> json {
    return gSound ? json(in.ConsumeIntegralInRange(min, max)) : number(in);
  };
}
json hex(FuzzedDataProvider& in) {
  if (gSound || in.ConsumeBool()) {
    static const char* digits = "0123456789abcdefABCDEF";
    std::string h;
    for (int n = 2 * in.ConsumeIntegralInRange(0, 8); n > 0; --n) {
      h += digits[in.ConsumeIntegralInRange(0, 21)];
    }
    return h;
  }
  return fuzz::anyText(in);
}
json time(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return number(in);
  return gSound ? json("2021-03-04T05:06:07.25Z") : json(fuzz::anyText(in));
}
// Now and then nesting thousands of levels deep (in a hostile profile), in
// the fields that take any value (launch options, user defaults, event
// content).
json anyJson(FuzzedDataProvider& in) {
  if (!gSound && in.ConsumeIntegralInRange(0, 15) == 0) {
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
// One of the words (a sound profile takes the first `sound` of them), or
// any text.
Gen oneOf(std::vector<std::string> words, std::size_t sound = SIZE_MAX) {
  return [words = std::move(words), sound](FuzzedDataProvider& in) -> json {
    if (gSound) {
      const auto n = std::min(sound, words.size());
      return words[in.ConsumeIntegralInRange<std::size_t>(0, n - 1)];
    }
    return in.ConsumeBool() ? json(fuzz::pick(in, words)) : json(fuzz::anyText(in));
  };
}

struct Key {
  const char* name;
  Gen documented;
};

// One documented key: left out, of its documented kind, or (in a hostile
// profile) anything at all.
void field(FuzzedDataProvider& in, json& object, const Key& key) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return;
    case 1:
      if (!gSound) object[key.name] = anyJson(in);
      return;
    default:
      object[key.name] = key.documented(in);
      return;
  }
}

// An object of the documented keys; in a hostile profile now and then a
// value of another type, or with an unknown key.
json object(FuzzedDataProvider& in, const std::vector<Key>& keys) {
  if (!gSound && in.ConsumeIntegralInRange(0, 15) == 0) {
    return anyJson(in);
  }
  json o = json::object();
  for (const auto& k : keys) field(in, o, k);
  if (!gSound && in.ConsumeIntegralInRange(0, 7) == 0) o[fuzz::anyText(in)] = anyJson(in);
  return o;
}
Gen objectOf(std::vector<Key> keys) {
  return [keys = std::move(keys)](FuzzedDataProvider& in) { return object(in, keys); };
}
// Mostly a few, now and then many: the readers' time must stay in
// proportion to the number of entries (elements made once the fuzzer's
// bytes have run out are the plainest of their kind). The many of one
// profile come to at most kManyPerProfile, however lists nest.
constexpr int kManyPerProfile = 20000;
int gManyLeft = kManyPerProfile;

int howMany(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 63) == 0) {
    const int n = std::min(gManyLeft, in.ConsumeIntegralInRange(0, 10000));
    gManyLeft -= n;
    return n;
  }
  return in.ConsumeIntegralInRange(0, 5);
}

Gen listOf(Gen element) {
  return [element = std::move(element)](FuzzedDataProvider& in) -> json {
    json a = json::array();
    const auto n = howMany(in);
    for (int i = 0; i < n; ++i)
      a.push_back(gSound || in.ConsumeIntegralInRange(0, 7) ? element(in) : anyJson(in));
    return a;
  };
}

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

const Gen review = objectOf({{"identifier", text},
                             {"rating", whole(std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max())},
                             {"userNickname", text},
                             {"submissionTime", time},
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
                              {"latencyMs", whole(0, kHour)}});
json products(FuzzedDataProvider& in) {
  json o = json::object();
  const auto n = howMany(in);
  for (int i = 0; i < n; ++i)
    o[in.ConsumeBool() ? std::string("P100") : fuzz::anyText(in)] = product(in);
  return o;
}

// A step of the events script: in a sound profile one type with its own
// fields, else any of the fields together.
const std::vector<Key> kStepFields = {
    {"delayMs", whole(0, kHour)},
    {"types", whole(0, std::numeric_limits<std::uint32_t>::max())},
    {"hex", hex},
    {"message", text},
    {"code", whole(kInt64Min, kInt64Max)},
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
};
const std::vector<std::pair<std::string, std::vector<std::string>>> kStepTypes = {
    {"resignActive", {}},
    {"enterBackground", {}},
    {"becomeActive", {}},
    {"registerUserNotificationSettings", {"types"}},
    {"deviceToken", {"hex"}},
    {"registrationFailed", {"message", "code", "domain"}},
    {"remoteNotification", {"state", "content"}},
    {"localNotification", {"alertBody", "userInfo"}},
    {"openURL", {"url", "sourceApplication", "annotation"}},
    {"continueUserActivity", {"activityType", "webpageURL", "userInfo"}},
};
json eventStep(FuzzedDataProvider& in) {
  if (!gSound) {
    std::vector<Key> keys = kStepFields;
    std::vector<std::string> types;
    for (const auto& t : kStepTypes) types.push_back(t.first);
    keys.push_back({"type", oneOf(types)});
    return object(in, keys);
  }
  const auto& [type, own] =
      kStepTypes[in.ConsumeIntegralInRange<std::size_t>(0, kStepTypes.size() - 1)];
  json step{{"type", type}};
  for (const auto& k : kStepFields) {
    if (k.name == std::string("delayMs") ||
        std::find(own.begin(), own.end(), k.name) != own.end()) {
      field(in, step, k);
    }
  }
  // The fields a type cannot do without.
  if (type == "deviceToken" && !step.contains("hex")) step["hex"] = "00";
  if ((type == "openURL") && !step.contains("url")) step["url"] = "zelvan://cart";
  if (type == "continueUserActivity" && !step.contains("activityType")) {
    step["activityType"] = "NSUserActivityTypeBrowsingWeb";
  }
  return step;
}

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
     objectOf({{"hasRegistrationQuery", boolean},
               {"registered", boolean},
               {"enabledTypes", whole(0, std::numeric_limits<std::uint32_t>::max())},
               {"registration",
                [](FuzzedDataProvider& in) {
                  json r = object(in, {{"deviceToken", hex},
                                       {"error", text},
                                       {"code", whole(kInt64Min, kInt64Max)}});
                  // A sound answer is a token or a failure.
                  if (gSound && !r.contains("deviceToken") && !r.contains("error"))
                    r["error"] = "e";
                  return r;
                }}})},
    {"launch", objectOf({{"options", plainObject}})},
    {"runtime", objectOf({{"developmentServer", text}})},
    {"locale", objectOf({{"preferredLanguage", oneOf({"en", "en-GB", "fr", "Base", "..", ""})}})},
    {"userDefaults", plainObject},
    {"keychain", listOf(objectOf({{"class", oneOf({"genp", "inet"}, 1)},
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
                             {"errorCode", whole(kInt64Min, kInt64Max)},
                             {"emptyPayload", boolean}})},
    {"reviews",
     objectOf({{"products", products},
               {"dataSet", oneOf({"reviews/data.json", "../data.json", "/etc/hostname"})},
               {"noProductFor", listOf(text)},
               {"failures", listOf([](FuzzedDataProvider& in) {
                  const Gen op = oneOf({"productDisplay", "reviews", "feedback", "review"});
                  json f = object(in, {{"op", op},
                                       {"productId", text},
                                       {"contentId", text},
                                       {"errors", listOf(text)},
                                       {"times", whole(0, 100)}});
                  if (gSound && !f.contains("op")) f["op"] = op(in);
                  return f;
                })},
               {"delaysMs", objectOf({{"productDisplay", whole(0, kHour)},
                                      {"reviews", whole(0, kHour)},
                                      {"feedback", whole(0, kHour)},
                                      {"review", whole(0, kHour)}})}})},
    {"wallet",
     objectOf({{"available", boolean},
               {"canAddPasses", boolean},
               {"passes", listOf([](FuzzedDataProvider& in) -> json {
                  if (in.ConsumeBool()) {
                    json p = object(in, {{"file", oneOf({"passes/sample.pkpass", "../x.pkpass",
                                                         "entitlements.json", "passes"})}});
                    if (gSound && !p.contains("file")) p["file"] = "passes/sample.pkpass";
                    return p;
                  }
                  json p = object(in, {{"serialNumber", text},
                                       {"passTypeIdentifier", text},
                                       {"teamIdentifier", text},
                                       {"organizationName", text},
                                       {"description", text}});
                  // A sound identity has its three names, none empty.
                  for (const char* k : {"serialNumber", "passTypeIdentifier", "teamIdentifier"}) {
                    if (gSound && (!p.contains(k) || p[k] == "")) p[k] = "x";
                  }
                  return p;
                })},
               {"user", oneOf({"add", "cancel", "never"})},
               {"userDelayMs", whole(0, kHour)}})},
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
  gManyLeft = kManyPerProfile;
  gSound = in.ConsumeBool();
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
    // To see why sound profiles are refused (the generator's own faults):
    // ZM_FUZZ_REFUSALS=1 fuzz_profile -runs=10000
    if (gSound && std::getenv("ZM_FUZZ_REFUSALS"))
      std::fprintf(stderr, "refused: %s\n", error.c_str());
    // The readers still meet such a profile when it is set in memory.
    fuzz::readInMemory(profile);
    return 0;
  }
  fuzz::readEverything(profile);
  return 0;
}
