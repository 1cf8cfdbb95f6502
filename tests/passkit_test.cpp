/*
 * Tests two parts: a reader that turns pass packages (zip archives) into PKPass objects, and the
 * shared wallet library that PKPassLibrary shows to an app. The archive tests build packages from
 * fixture options, sometimes patch the raw bytes afterwards, and check that PKPass::initWithData
 * either accepts a package or refuses it with PKInvalidDataError and an exact message. The library
 * tests point the device's app directory at a fresh temporary folder and write entitlements.json
 * there. They then load a "wallet" section into the device profile and call reloadFromProfile, and
 * look at the result through PKPassLibrary instances. Library state is shared by every instance
 * and thread until the next reload, so TearDown clears the profile and reloads.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/device/profile.h"
#include "platform/foundation/format.h"
#include "platform/passkit/pass.h"
#include "platform/passkit/pass_library.h"
#include "platform/trace/trace.h"
#include "tests/pkpass_fixture.h"

namespace fx = pkpass_fixture;
using nlohmann::json;

namespace {

// Every invalid-data message starts with this prefix; each case adds its own reason and a closing
// full stop.
const std::string kInvalid = "The pass cannot be read because it isn't valid: ";

// Starts from the fixture's default options and lets the lambda change a few fields, so each case
// states only how it differs from a good pass.
fx::PassOptions with(const std::function<void(fx::PassOptions&)>& change) {
  fx::PassOptions o;
  change(o);
  return o;
}

// Builds the archive and then edits its bytes, for faults the options cannot express. The fixture
// writes a harmless name of the same length, and the patch swaps in the bad name, so sizes and
// offsets in the zip stay consistent.
ns::Data zipped(const fx::PassOptions& o, const std::function<void(ns::Data&)>& patch) {
  ns::Data d = fx::makePass(o);
  patch(d);
  return d;
}

}  // namespace

// Identity "SN 42/7" holds a space and a slash, so the expected URL shows them escaped as %20 and
// %2F.
TEST(PKPassArchive, ReadsAGoodPackage) {
  std::optional<ns::Error> error;
  // The streamed message runs only when the assertion fails, and a failed read is expected to have
  // filled in error.
  auto pass = PKPass::initWithData(fx::makePass(fx::identity("SN 42/7")), &error);
  ASSERT_TRUE(pass) << error->localizedDescription;
  EXPECT_FALSE(error);
  EXPECT_EQ(pass->serialNumber(), "SN 42/7");
  EXPECT_EQ(pass->passTypeIdentifier(), "pass.com.zelvan.rewards");
  EXPECT_EQ(pass->teamIdentifier(), "ZLV7Q2K9XA");
  EXPECT_EQ(pass->organizationName(), "Zelvan");
  EXPECT_EQ(pass->localizedDescription(), "Zelvan rewards card");
  // Unsafe characters of either part cannot break out of the URL's path.
  EXPECT_EQ(pass->passURL(), "wallet://pass/pass.com.zelvan.rewards/SN%2042%2F7");
  // "%@" formats the pass as an object; its description names only the type identifier and the
  // serial number.
  EXPECT_EQ(ns::format("%@", {ns::Value(std::shared_ptr<const ns::Object>(pass))}),
            "<PKPass passTypeIdentifier=pass.com.zelvan.rewards; serialNumber=SN 42/7>");
}

// Each case changes one thing that a real package may contain, and the reader must still accept
// it.
TEST(PKPassArchive, AcceptsTheVariantsRealPackagesHave) {
  struct Case {
    const char* name;
    ns::Data data;
  };
  Case cases[] = {
      {"no signature", fx::makePass(with([](auto& o) { o.withSignature = false; }))},
      {"localized files and a folder entry", fx::makePass(with([](auto& o) {
         o.extraFiles.push_back({"de.lproj/pass.strings", "\"a\" = \"b\";"});
         // A folder entry has no contents to hash, so it is added without a manifest entry and
         // must not count as an unlisted file.
         o.unlistedFiles.push_back({"de.lproj/", ""});
       }))},
      {"upper-case hashes", fx::makePass(with([](auto& o) {
         json m;
         // pass.json is fixed to this exact text so the manifest hash is computed over the stored
         // bytes. The extra files are dropped so that the manifest needs an entry only for
         // pass.json.
         std::string passText = fx::passJson(o).dump();
         o.passJsonText = passText;
         o.extraFiles.clear();
         std::string hash = fx::sha1Hex(passText);
         // Upper-cases the hex digest. The cast to unsigned char keeps std::toupper defined for
         // every byte value.
         for (auto& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         o.manifestText = json{{"pass.json", hash}}.dump();
       }))},
      {"pass.json with more keys", fx::makePass(with([](auto& o) {
         // A key the reader does not need must be ignored, not refused.
         o.extraKeys = {{"barcode", {{"message", "123"}}}};
       }))},
  };
  // EXPECT rather than ASSERT, so one failing case does not hide the cases after it.
  for (const auto& c : cases) {
    std::optional<ns::Error> error;
    EXPECT_TRUE(PKPass::initWithData(c.data, &error))
        << c.name << ": " << (error ? error->localizedDescription : "");
  }
}

// Each case must fail with the same domain and code, and with a message that is kInvalid, then the
// reason, then a full stop.
TEST(PKPassArchive, RefusesBrokenAndHostilePackagesWithAClearError) {
  struct Case {
    const char* name;
    ns::Data data;
    std::string reason;  // what the error must say
  };
  ns::Data good = fx::makePass();
  // Keeps the first half of a good archive. The zip's central directory sits at the end, so what
  // remains reads as no zip at all.
  ns::Data truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  // omit drops one key from pass.json; unsafe adds a file under the given entry name, with "x" as
  // its contents.
  auto omit = [](const char* key) {
    return fx::makePass(with([key](auto& o) { o.omitKeys = {key}; }));
  };
  auto unsafe = [](const char* name) {
    return fx::makePass(with([name](auto& o) { o.extraFiles.push_back({name, "x"}); }));
  };
  fx::Files many;
  // i runs from 0 through kMaxEntries inclusive, giving one entry more than the cap. The archive
  // has no manifest, so the count must be checked before the manifest is looked for.
  for (std::size_t i = 0; i <= PKPass::kMaxEntries; ++i) many.push_back({std::to_string(i), ""});

  Case cases[] = {
      {"empty data", {}, "the data is empty"},
      {"not a zip", ns::Data{'h', 'e', 'l', 'l', 'o'}, "the data is not a zip archive"},
      {"truncated zip", truncated, "the data is not a zip archive"},
      {"no manifest", fx::makePass(with([](auto& o) { o.withManifest = false; })),
       "the archive has no manifest.json"},
      {"no pass.json", fx::makePass(with([](auto& o) { o.withPassJson = false; })),
       "the archive has no pass.json"},
      {"tampered file", fx::makePass(with([](auto& o) { o.corruptHashOf = "icon.png"; })),
       "the contents of \"icon.png\" do not match manifest.json"},
      {"tampered pass.json", fx::makePass(with([](auto& o) { o.corruptHashOf = "pass.json"; })),
       "the contents of \"pass.json\" do not match manifest.json"},
      {"unlisted file", fx::makePass(with([](auto& o) {
         // extra.png is stored in the archive but left out of manifest.json.
         o.unlistedFiles.push_back({"extra.png", "x"});
       })),
       "manifest.json does not list \"extra.png\""},
      {"listed file missing",
       fx::makePass(with([](auto& o) { o.listedButMissing = {"logo.png"}; })),
       "manifest.json lists \"logo.png\", which the archive does not hold"},
      {"manifest not JSON", fx::makePass(with([](auto& o) { o.manifestText = "{oops"; })),
       "manifest.json is not valid JSON: parse error at line 1, column 2: syntax error while "
       "parsing object key - invalid literal; last read: '{o'; expected string literal"},
      {"manifest a list", fx::makePass(with([](auto& o) { o.manifestText = "[]"; })),
       "manifest.json is not a JSON object"},
      {"manifest hash not SHA-1",
       fx::makePass(with([](auto& o) { o.manifestText = R"({"pass.json": "abc"})"; })),
       "manifest.json's entry for \"pass.json\" is not a SHA-1 hash"},
      {"pass.json not JSON", fx::makePass(with([](auto& o) { o.passJsonText = "not json"; })),
       "pass.json is not valid JSON: parse error at line 1, column 2: syntax error while parsing "
       "value - invalid literal; last read: 'no'"},
      {"pass.json cut short",
       fx::makePass(with([](auto& o) { o.passJsonText = "{\n  \"formatVersion\": 1,\n"; })),
       "pass.json is not valid JSON: parse error at line 3, column 1: syntax error while parsing "
       "object key - unexpected end of input; expected string literal"},
      {"pass.json a list", fx::makePass(with([](auto& o) { o.passJsonText = "[1]"; })),
       "pass.json is not a JSON object"},
      {"no formatVersion", omit("formatVersion"), "pass.json has no \"formatVersion\""},
      {"no passTypeIdentifier", omit("passTypeIdentifier"),
       "pass.json has no \"passTypeIdentifier\""},
      {"no serialNumber", omit("serialNumber"), "pass.json has no \"serialNumber\""},
      {"no teamIdentifier", omit("teamIdentifier"), "pass.json has no \"teamIdentifier\""},
      {"no organizationName", omit("organizationName"), "pass.json has no \"organizationName\""},
      {"no description", omit("description"), "pass.json has no \"description\""},
      {"serial number not text", fx::makePass(with([](auto& o) {
         // extraKeys are written over the generated keys, so this replaces the good serial number
         // with a number.
         o.extraKeys = {{"serialNumber", 12}};
       })),
       "pass.json's \"serialNumber\" is not a non-empty text"},
      {"formatVersion 2", fx::makePass(with([](auto& o) {
         // Only format version 1 is read.
         o.extraKeys = {{"formatVersion", 2}};
       })),
       "pass.json's \"formatVersion\" is not 1"},
      {"parent path", unsafe("../evil.png"),
       "the archive holds an entry with an unsafe name \"../evil.png\""},
      {"nested parent path", unsafe("img/../../evil.png"),
       "the archive holds an entry with an unsafe name \"img/../../evil.png\""},
      {"absolute path", unsafe("/etc/evil.png"),
       "the archive holds an entry with an unsafe name \"/etc/evil.png\""},
      {"backslash", unsafe("img\\evil.png"),
       "the archive holds an entry with an unsafe name \"img\\x5cevil.png\""},
      {"NUL in a name",
       zipped(with([](auto& o) {
                // The name is patched to "nul\0name.png" afterwards. The expected message shows
                // the NUL as \x00, just as the backslash case above shows \x5c, so names are
                // escaped byte by byte in errors.
                o.extraFiles.push_back({"nulZname.png", "x"});
              }),
              [](ns::Data& d) { fx::patchBytes(d, "nulZname", std::string("nul\0name", 8)); }),
       "the archive holds an entry with an unsafe name \"nul\\x00name.png\""},
      {"two entries of one name",
       zipped(with([](auto& o) {
                // After patching, this entry also reads "icon.png", so the archive names one file
                // twice.
                o.extraFiles.push_back({"icon.pnX", "x"});
              }),
              [](ns::Data& d) { fx::patchBytes(d, "icon.pnX", "icon.png"); }),
       "the archive holds two entries of the same name"},
      {"too many entries", fx::zipArchive(many), "the archive has more than 512 entries"},
      {"declared size too large",
       zipped({}, [](ns::Data& d) { fx::setDeclaredSize(d, "icon.png", 65u * 1024 * 1024); }),
       "the archive's files are larger than 64 MiB uncompressed"},
      {"size of the zip64 mark without a zip64 field",
       zipped({}, [](ns::Data& d) { fx::setDeclaredSize(d, "icon.png", 0xFFFFFFFF); }),
       "the archive's directory gives the entry \"icon.png\" a size or position of 0xFFFFFFFF "
       "(4 GiB), the mark of a zip64 field, but the entry has no zip64 field"},
  };
  // ASSERT_TRUE ends the whole test on a case without an error, since the checks below read error.
  for (const auto& c : cases) {
    std::optional<ns::Error> error;
    EXPECT_FALSE(PKPass::initWithData(c.data, &error)) << c.name;
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->domain, "PKPassKitErrorDomain") << c.name;
    EXPECT_EQ(error->code, PKInvalidDataError) << c.name;
    EXPECT_EQ(error->localizedDescription, kInvalid + c.reason + ".") << c.name;
  }
  // The error is optional to the caller.
  EXPECT_FALSE(PKPass::initWithData(ns::Data{1, 2, 3}, nullptr));
}

TEST(PKPassArchive, StopsReadingAnEntryThatInflatesPastItsDeclaredSize) {
  // A megabyte of zeros compresses to about a kilobyte; the archive claims
  // ten bytes. The reader must not take the archive's word and read on.
  fx::PassOptions o;
  o.extraFiles = {{"bomb.bin", std::string(1 << 20, '\0')}};
  ns::Data d = fx::makePass(o);
  // The declared size is patched after building, so the deflated stream still expands to a full
  // megabyte. Only the start of the message is checked, which leaves the rest of the wording free.
  fx::setDeclaredSize(d, "bomb.bin", 10);
  std::optional<ns::Error> error;
  EXPECT_FALSE(PKPass::initWithData(d, &error));
  ASSERT_TRUE(error);
  EXPECT_TRUE(
      error->localizedDescription.starts_with(kInvalid + "the archive's entry \"bomb.bin\""))
      << error->localizedDescription;
}

// ---- the wallet ----

class PassLibraryTest : public testing::Test {
 protected:
  // Saves the app directory to restore later. The folder name combines the process id and the test
  // name so concurrent runs do not share a folder, and remove_all clears any folder left behind
  // under that name.
  void SetUp() override {
    oldAppDir_ = device::appDir();
    dir_ = std::filesystem::temp_directory_path() /
           ("zm_passkit_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    device::setAppDir(dir_);
  }
  // The profile is cleared and the library reloaded so the next test starts with an empty wallet.
  // The folder is removed last, after nothing points at it any more.
  void TearDown() override {
    device::setProfile(json::object());
    device::setAppDir(oldAppDir_);
    PKPassLibrary::reloadFromProfile();
    std::filesystem::remove_all(dir_);
  }
  // Must run before load, because the library reads the entitlements when it reloads.
  void entitle(json types) {
    std::ofstream(dir_ / "entitlements.json") << json{{"passTypeIdentifiers", types}}.dump();
  }
  // Replaces the whole profile with just a wallet section, then reloads so the library reflects it
  // at once.
  void load(json wallet) {
    device::setProfile(json{{"wallet", std::move(wallet)}});
    PKPassLibrary::reloadFromProfile();
  }
  // Lists the serials in the order the library returns them, so tests can check both membership
  // and order.
  static std::vector<std::string> serials(const std::vector<std::shared_ptr<PKPass>>& passes) {
    std::vector<std::string> out;
    for (const auto& p : passes) out.push_back(p->serialNumber());
    return out;
  }
  static json pass(const char* serial, const char* type, const char* team) {
    return json{{"serialNumber", serial}, {"passTypeIdentifier", type}, {"teamIdentifier", team}};
  }

  std::filesystem::path dir_;
  std::filesystem::path oldAppDir_;
};

TEST_F(PassLibraryTest, ShowsOnlyEntitledPassTypesInWalletOrder) {
  // "TEAM.*" grants every type of that team, "TEAM.type" grants one type for one team, and a bare
  // type grants that type whatever the team. Team prefixes are compared case-sensitively.
  entitle({"ZLV7Q2K9XA.*", "OTHERTEAM1.pass.com.other.ticket", "pass.com.third.coupon"});
  load({{"passes",
         json::array(
             {pass("a", "pass.com.zelvan.rewards", "ZLV7Q2K9XA"),
              pass("b", "pass.com.other.card", "OTHERTEAM1"),    // other team, type not granted
              pass("c", "pass.com.other.ticket", "OTHERTEAM1"),  // granted with its team prefix
              pass("d", "pass.com.zelvan.gift", "ZLV7Q2K9XA"),   // the team's wildcard
              pass("e", "pass.com.other.ticket", "THIRDTEAM1"),  // right type, wrong team
              pass("f", "pass.com.third.coupon", "THIRDTEAM1"),  // granted bare
              pass("g", "pass.com.zelvan.rewards", "zlv7q2k9xa")})}});  // team differs in case
  PKPassLibrary library;
  EXPECT_EQ(serials(library.passes()), (std::vector<std::string>{"a", "c", "d", "f"}));
  // installedPasses counts all seven profile passes, entitled or not; only passes() filters them.
  EXPECT_EQ(PKPassLibrary::installedPasses().size(), 7u);
  EXPECT_TRUE(PKPassLibrary::isPassLibraryAvailable());
  EXPECT_TRUE(PKPassLibrary::canAddPassesSetting());
}

// Keeps only the platform events that report that no pass types are entitled.
static std::vector<json> noPassTypes(const trace::Capture& capture) {
  std::vector<json> out;
  for (const auto& e : capture.of("platform"))
    if (e["event"] == "noPassTypesEntitled") out.push_back(e);
  return out;
}

TEST_F(PassLibraryTest, WithoutEntitlementsTheAppSeesNoPass) {
  {
    // Said once, as what the app is (a bundle that never uses the wallet
    // needs no entitlements), not as an error.
    trace::Capture capture;
    // With no entitlements.json, loading reports a noPassTypesEntitled event and no error, and the
    // event carries the reason.
    load({{"passes", json::array({pass("a", "pass.com.zelvan.rewards", "ZLV7Q2K9XA")})}});
    EXPECT_TRUE(capture.of("error").empty());
    const auto said = noPassTypes(capture);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0]["reason"], "the app bundle has no entitlements.json");
  }
  PKPassLibrary library;
  EXPECT_TRUE(library.passes().empty());
  // withIdentity builds a pass from its identity fields alone, without reading any archive.
  EXPECT_FALSE(
      library.containsPass(PKPass::withIdentity("pass.com.zelvan.rewards", "a", "ZLV7Q2K9XA")));

  // Unreadable entitlements grant nothing either, and say so; so does a
  // file without pass types, and a link that leads nowhere.
  struct Case {
    std::function<void()> make;
    std::string error;  // the error's reason, or "" for none
    std::string said;   // the reason of noPassTypesEntitled, or "" for none
  } cases[] = {
      {[&] { std::ofstream(dir_ / "entitlements.json") << R"({"passTypeIdentifiers": "T.*"})"; },
       "not such an object", ""},
      {[&] { std::ofstream(dir_ / "entitlements.json") << R"({"keychainAccessGroups": []})"; }, "",
       "entitlements.json has no passTypeIdentifiers"},
      {[&] {
         // The old file must go first, because create_symlink fails when a file already has the
         // link's name.
         std::filesystem::remove(dir_ / "entitlements.json");
         std::filesystem::create_symlink(dir_ / "gone.json", dir_ / "entitlements.json");
       },
       (dir_ / "entitlements.json").string() + ": a symbolic link to a file that does not exist",
       ""},
  };
  for (const auto& c : cases) {
    c.make();
    device::setAppDir(dir_);  // the file is read once per app directory
    trace::Capture capture;
    // Reloading inside the capture records what reading the changed entitlements reports.
    PKPassLibrary::reloadFromProfile();
    EXPECT_TRUE(library.passes().empty());
    std::vector<std::string> errors, said;
    for (const auto& e : capture.of("error")) {
      // Every read failure carries the same message; only the reason tells the cases apart.
      EXPECT_EQ(e["message"], "entitlements.json cannot be read; no pass types granted");
      errors.push_back(e["reason"]);
    }
    for (const auto& e : noPassTypes(capture)) said.push_back(e["reason"]);
    // Each case expects either no error or exactly one, and the same holds for noPassTypesEntitled
    // events.
    EXPECT_EQ(errors,
              c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    EXPECT_EQ(said, c.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.said});
  }
}

TEST_F(PassLibraryTest, ContainsPassMatchesTypeAndSerialExactly) {
  entitle({"ZLV7Q2K9XA.*"});
  load({{"passes", json::array({pass("SN-1", "pass.com.zelvan.rewards", "ZLV7Q2K9XA"),
                                pass("SN-2", "pass.com.zelvan.other", "OUTSIDER01")})}});
  PKPassLibrary library;
  struct Case {
    const char* serial;
    const char* type;
    const char* team;
    bool contained;
  };
  // A pass counts as contained only when its type, its serial and its entitlement all match; case
  // differences in type or serial defeat the match.
  Case cases[] = {
      {"SN-1", "pass.com.zelvan.rewards", "ZLV7Q2K9XA", true},
      {"sn-1", "pass.com.zelvan.rewards", "ZLV7Q2K9XA", false},
      {"SN-1", "pass.com.zelvan.Rewards", "ZLV7Q2K9XA", false},
      {"SN-1", "pass.com.zelvan.gift", "ZLV7Q2K9XA", false},
      {"SN-3", "pass.com.zelvan.rewards", "ZLV7Q2K9XA", false},
      {"SN-2", "pass.com.zelvan.other", "OUTSIDER01", false},  // installed, not entitled
  };
  for (const auto& c : cases)
    EXPECT_EQ(library.containsPass(PKPass::withIdentity(c.type, c.serial, c.team)), c.contained)
        << c.serial << " " << c.type;
  // A null pass is answered false.
  EXPECT_FALSE(library.containsPass(nullptr));
}

TEST_F(PassLibraryTest, SettingsAndAnUnavailableLibrary) {
  entitle({"ZLV7Q2K9XA.*"});
  // An unavailable library hides its passes even when they are entitled, and both settings read
  // false.
  load({{"available", false},
        {"canAddPasses", false},
        {"passes", json::array({pass("a", "pass.com.zelvan.rewards", "ZLV7Q2K9XA")})}});
  PKPassLibrary library;
  EXPECT_FALSE(PKPassLibrary::isPassLibraryAvailable());
  EXPECT_FALSE(PKPassLibrary::canAddPassesSetting());
  EXPECT_TRUE(library.passes().empty());
  EXPECT_FALSE(
      library.containsPass(PKPass::withIdentity("pass.com.zelvan.rewards", "a", "ZLV7Q2K9XA")));

  // A missing section means an available library that can add passes.
  device::setProfile(json::object());
  PKPassLibrary::reloadFromProfile();
  EXPECT_TRUE(PKPassLibrary::isPassLibraryAvailable());
  EXPECT_TRUE(PKPassLibrary::canAddPassesSetting());
  EXPECT_TRUE(library.passes().empty());
}

TEST_F(PassLibraryTest, InstallsPassPackagesNamedByTheProfileAndSkipsBadEntries) {
  entitle({"ZLV7Q2K9XA.*"});
  // Profile entries name files relative to the app directory. The last one is written outside it,
  // next to the temporary folder.
  fx::writeFile(dir_ / "passes/rewards.pkpass", fx::makePass(fx::identity("from-file")));
  fx::writeFile(dir_ / "passes/broken.pkpass", ns::Data{'n', 'o'});
  fx::writeFile(dir_.parent_path() / "outside.pkpass", fx::makePass(fx::identity("outside")));
  trace::Capture capture;
  load({{"passes",
         json::array({json{{"file", "passes/rewards.pkpass"}},
                      json{{"file", "passes/broken.pkpass"}},
                      json{{"file", "passes/missing.pkpass"}}, json{{"file", "../outside.pkpass"}},
                      json{{"file", (dir_.parent_path() / "outside.pkpass").string()}},
                      json{{"serialNumber", "no-type"}}, json("not an object"),
                      pass("inline", "pass.com.zelvan.rewards", "ZLV7Q2K9XA"),
                      pass("from-file", "pass.com.zelvan.rewards", "ZLV7Q2K9XA")})}});
  PKPassLibrary library;
  // Good passes keep profile order: the file at index 0, then the inline pass at index 7.
  EXPECT_EQ(serials(library.passes()), (std::vector<std::string>{"from-file", "inline"}));
  auto errors = capture.of("error");
  ASSERT_EQ(errors.size(), 7u);
  std::vector<int> indexes;
  for (const auto& e : errors) {
    EXPECT_EQ(e["message"], "wallet pass of the device profile skipped");
    indexes.push_back(e["index"].get<int>());
  }
  // Index 8 repeats the type and serial of the pass read from index 0's file, so the later entry
  // is the one skipped.
  EXPECT_EQ(indexes, (std::vector<int>{1, 2, 3, 4, 5, 6, 8}));
  EXPECT_EQ(errors[0]["reason"], kInvalid + "the data is not a zip archive.");
  // errors[2] is index 3: "../outside.pkpass" climbs out of the app directory.
  EXPECT_EQ(errors[2]["reason"], "the file must not leave the app directory");
  // errors[3] is index 4: an absolute path is refused even though the file exists.
  EXPECT_EQ(errors[3]["reason"], "the file must be a path relative to the app directory");
  EXPECT_EQ(errors[6]["reason"],
            "a pass of this passTypeIdentifier and serialNumber is already installed");
  // TearDown removes only the temporary folder, so the file outside it is deleted here.
  std::filesystem::remove(dir_.parent_path() / "outside.pkpass");
}

// What the profile's pass files take is capped in all, not only file by
// file: bytes read, and bytes their archives declare for inflating.
TEST_F(PassLibraryTest, PassFilesTogetherAreCapped) {
  entitle({"ZLV7Q2K9XA.*"});
  // Each declares 60 MiB (it holds less: it fails on reading, but only once
  // the budget has been taken for it).
  ns::Data inflating = fx::makePass(fx::identity("big"));
  // 60 MiB is declared for each of the five copies. Four come to 240 MiB, within 256, and the
  // fifth would bring the total to 300.
  fx::setDeclaredSize(inflating, "icon.png", 60u << 20);
  json passes = json::array();
  for (int i = 0; i < 5; ++i) {
    const std::string name = "passes/inflating-" + std::to_string(i) + ".pkpass";
    fx::writeFile(dir_ / name, inflating);
    passes.push_back({{"file", name}});
  }
  // 30 MiB each, on disk (sparse).
  for (int i = 0; i < 5; ++i) {
    const std::string name = "passes/large-" + std::to_string(i) + ".pkpass";
    // Creates an empty file and grows it to 30 MiB of zeros, which is not a zip archive.
    std::ofstream(dir_ / name).close();
    std::filesystem::resize_file(dir_ / name, 30u << 20);
    passes.push_back({{"file", name}});
  }
  // The same file named again is not read again: its answer is the first's.
  passes.push_back({{"file", "passes/inflating-4.pkpass"}});
  trace::Capture capture;
  load({{"passes", passes}});
  std::vector<std::string> reasons;
  for (const auto& e : capture.of("error")) reasons.push_back(e["reason"]);
  ASSERT_EQ(reasons.size(), 11u);
  // The first four pass the inflate budget, then fail because icon.png holds less than it
  // declares.
  for (int i : {0, 1, 2, 3})
    EXPECT_EQ(reasons[i], kInvalid + "the archive's entry \"icon.png\" cannot be read.") << i;
  const std::string inflatedTooMuch =
      kInvalid + "the pass packages read together would inflate to more than 256 MiB.";
  // The fifth inflating file is still read: its bytes count against the read budget before its
  // declared size is refused.
  EXPECT_EQ(reasons[4], inflatedTooMuch);
  for (int i : {5, 6, 7, 8})
    EXPECT_EQ(reasons[i], kInvalid + "the data is not a zip archive.") << i;
  // Read so far: five small archives plus four 30 MiB files, so 128 MiB minus 120 MiB minus 5 ×
  // size leaves 8 MiB − 5 × size. The fifth large file, at 30 MiB, exceeds that.
  const std::size_t left = (8u << 20) - 5 * inflating.size();
  EXPECT_EQ(reasons[9], "the file is larger than the " + std::to_string(left) +
                            " bytes left of the 128 MiB the profile's pass files may take "
                            "together; it is not read");
  // The repeated name gets the answer its first reading got, the inflate cap, rather than a second
  // read.
  EXPECT_EQ(reasons[10], inflatedTooMuch);
}

TEST_F(PassLibraryTest, AddPassInstallsOrReplacesAndReloadForgetsIt) {
  entitle({"ZLV7Q2K9XA.*"});
  load({{"passes", json::array({pass("a", "pass.com.zelvan.rewards", "ZLV7Q2K9XA"),
                                pass("b", "pass.com.zelvan.rewards", "ZLV7Q2K9XA")})}});
  PKPassLibrary library;
  auto added = PKPass::initWithData(fx::makePass(fx::identity("new")), nullptr);
  ASSERT_TRUE(added);
  // A pass read from a package is not in the library until it is added.
  EXPECT_FALSE(library.containsPass(added));

  trace::Capture capture;
  PKPassLibrary::addPass(added);
  // Same type and serial as "a", with a new organization name, so it replaces "a" where it stands.
  PKPassLibrary::addPass(
      PKPass::withIdentity("pass.com.zelvan.rewards", "a", "ZLV7Q2K9XA", "New org"));
  // A null pass is ignored; it adds no pass and no event.
  PKPassLibrary::addPass(nullptr);
  EXPECT_TRUE(library.containsPass(added));
  auto passes = library.passes();
  EXPECT_EQ(serials(passes), (std::vector<std::string>{"a", "b", "new"}));
  EXPECT_EQ(passes[0]->organizationName(), "New org");  // replaced in place

  auto events = capture.of("platform");
  ASSERT_EQ(events.size(), 2u);
  // The first add reports replaced false; the replacement of "a" reports true.
  EXPECT_EQ(events[0], (trace::json{{"kind", "platform"},
                                    {"event", "walletPassAdded"},
                                    {"passTypeIdentifier", "pass.com.zelvan.rewards"},
                                    {"serialNumber", "new"},
                                    {"replaced", false}}));
  EXPECT_EQ(events[1]["replaced"], true);

  // Added passes live only in memory; reloading from the profile drops them.
  PKPassLibrary::reloadFromProfile();
  EXPECT_FALSE(library.containsPass(added));
}

TEST_F(PassLibraryTest, ConcurrentAddsAndReadsStayConsistent) {
  entitle({"ZLV7Q2K9XA.*"});
  load(json::object());
  trace::Capture capture;  // keeps the events off stdout
  // Each thread sets this flag when a check fails, and the test checks it once all threads have
  // joined.
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &bad] {
      PKPassLibrary library;
      // Serials of the form "t-i" never repeat, so every add is new. After its own i+1 adds, a
      // thread must see its latest pass and at least i+1 passes.
      for (int i = 0; i < 50; ++i) {
        auto p = PKPass::withIdentity("pass.com.zelvan.rewards",
                                      std::to_string(t) + "-" + std::to_string(i), "ZLV7Q2K9XA");
        PKPassLibrary::addPass(p);
        if (!library.containsPass(p)) bad = true;
        if (library.passes().size() < static_cast<std::size_t>(i + 1)) bad = true;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad);
  // Four threads of 50 adds each give 200 passes, so no add was lost.
  EXPECT_EQ(PKPassLibrary().passes().size(), 200u);
}
