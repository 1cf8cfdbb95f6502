// Every input a fuzz target once failed on (tests/fixtures/fuzz/), replayed
// through the path its target takes, with the outcome it must have now: a
// refusal that says what is wrong, or a sound read. A file without an entry
// in its table fails the test, so a new finding cannot go unreplayed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fuzz/plist_roundtrip.h"
#include "fuzz/profile_readers.h"
#include "platform/foundation/file.h"
#include "platform/foundation/plist.h"
#include "platform/headless/environment.h"
#include "tests/js_harness.h"

namespace {

namespace fs = std::filesystem;

// A file's name and what its outcome must hold: for a refusal, a part of the
// message; for a read, nothing.
using Outcomes = std::map<std::string, std::optional<std::string>>;

std::string contents(const fs::path& file) {
  std::string error;
  auto data = ns::readRegularFile(file, 1 << 20, &error);
  EXPECT_TRUE(data) << error;
  return data ? std::string(reinterpret_cast<const char*>(data->data()), data->size()) : "";
}

// Calls `replay` on each file of a finding kind, checking that every file has
// an outcome and every outcome a file.
template <typename Replay>
void replayAll(const std::string& kind, const Outcomes& outcomes, Replay replay) {
  std::size_t seen = 0;
  for (const auto& entry :
       fs::directory_iterator(fs::path(ZM_SOURCE_DIR) / "tests/fixtures/fuzz" / kind)) {
    const auto name = entry.path().filename().string();
    SCOPED_TRACE(kind + "/" + name);
    auto it = outcomes.find(name);
    if (it == outcomes.end()) {
      ADD_FAILURE() << "no outcome for this finding";
      continue;
    }
    ++seen;
    replay(contents(entry.path()), it->second);
  }
  EXPECT_EQ(seen, outcomes.size()) << "an outcome without its finding";
}

void expectOutcome(bool ok, const std::string& error, const std::optional<std::string>& refusal) {
  if (refusal) {
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(*refusal), std::string::npos) << error;
  } else {
    EXPECT_TRUE(ok) << error;
  }
}

TEST(FuzzFindings, ProfilesAreRefusedWithAReasonOrReadSoundly) {
  const auto app = testing_js::freshDir("fuzz-profile") / "App";
  testing_js::writeFile(app / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.example.fuzz</string></dict></plist>
)");
  const Outcomes outcomes = {
      {"section-not-object.json", "device must be an object (it is text)"},
      {"screen-array.json", "screen must be an object (it is a list)"},
      {"key-wrong-type.json", "device.hasDeviceClass must be true or false (it is text)"},
      {"huge-number-to-unsigned.json", "notifications.enabledTypes must be a whole number from 0"},
      {"deep-user-defaults.json", "nested deeper than 256 levels of arrays and objects"},
      {"deep-launch-options.json", "nested deeper than 256 levels of arrays and objects"},
      {"deep-event-userinfo.json", "nested deeper than 256 levels of arrays and objects"},
      {"deep-unknown-device-key.json", "nested deeper than 256 levels of arrays and objects"},
      {"huge-review-delays.json",
       "reviews.delaysMs.reviews must be a whole number from 0 to 3600000"},
  };
  replayAll("profile", outcomes, [&](const std::string& text, const auto& refusal) {
    const auto profile = nlohmann::json::parse(text);
    std::string error;
    const bool ok = headless::loadEnvironment(app, profile, &error);
    expectOutcome(ok, error, refusal);
    // The readers themselves meet what the host refuses when a profile is
    // changed in memory after launch.
    if (ok) {
      fuzz::readEverything(profile);
    } else {
      fuzz::readInMemory(profile);
    }
  });
  fs::remove_all(app.parent_path());
}

TEST(FuzzFindings, PropertyListsAreRefusedWithAReasonOrWrittenBackFaithfully) {
  const Outcomes outcomes = {
      {"nul-key-assert.bplist", "a dictionary key holds the character U+0000"},
      {"invalid-utf8-text-roundtrip.bplist", std::nullopt},
      {"nul-in-text-roundtrip.bplist", std::nullopt},
  };
  replayAll("plist", outcomes, [](const std::string& bytes, const auto& refusal) {
    std::string error;
    auto value = ns::valueFromPlist(bytes, &error);
    expectOutcome(value.has_value(), error, refusal);
    if (value) {
      EXPECT_EQ(fuzz::roundTripFault(*value), "");
    }
  });
}

// Each program runs in one instance after the one before it, as in fuzz_js;
// the line logged after it shows that the JavaScript thread came back.
TEST(FuzzFindings, ProgramsComeBackWithTheirErrorsReported) {
  const Outcomes outcomes = {
      {"clear-timeout-nan.js", std::nullopt},
      {"console-huge-proxy.js", std::nullopt},
      {"huge-array-length.js",
       "argument 5 (products) must be an array of plain values (it holds more than 100000 "
       "elements"},
  };
  testing_js::JsRun run("");
  replayAll("js", outcomes, [&](const std::string& program, const auto& refusal) {
    const auto errorsBefore = run.errors().size();
    run.eval(program);
    run.eval("console.log('back');");
    ASSERT_FALSE(run.logs().empty());
    EXPECT_EQ(run.logs().back(), "back");
    const auto errors = run.errors();
    expectOutcome(errors.size() == errorsBefore, errors.empty() ? "" : errors.back(), refusal);
  });
}

}  // namespace
