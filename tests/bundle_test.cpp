/*
 * Tests of the main bundle: each test creates a fresh temporary Shop.app, writes Info.plist and
 * localized InfoPlist.strings tables as XML, binary or text, loads it with
 * NSBundle::loadMainBundle and reads the result back through the bundle's accessors. The preferred
 * language is taken from the device profile at load time, so each test sets the profile before
 * loading, and prefer does both in that order. Checks cover values kept exactly as stored, the
 * language fallback chain, limits on which and how many table bytes are read, failures that keep
 * the previously loaded bundle, resource lookups confined to the bundle, and reads that stay
 * consistent while other threads reload.
 */
#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/device/profile.h"
#include "platform/trace/trace.h"
#include "tests/overlap.h"
#include "tests/support/plist_writer.h"

namespace fs = std::filesystem;
using ns::NSBundle;
using ns::PlistFormat;
using ns::Value;

namespace {

// Values are printed through the trace JSON form so a failing EXPECT_VALUE shows both sides
// readably.
std::string show(const Value& v) {
  return trace::toJson(v).dump();
}
// Compares with Value's operator== rather than EXPECT_EQ, which would need a printer for Value.
#define EXPECT_VALUE(got, want) EXPECT_TRUE((got) == (want)) << show(got) << " != " << show(want)

class BundleTest : public testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so tmpl.data() must be writable. A failure stops the
  // test before any path is used.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zm_bundle_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    app_ = root_ / "Shop.app";
    fs::create_directories(app_);
    // An empty profile means no locale section, so a plain load() reads with the default language.
    device::setProfile(nlohmann::json::object());
  }
  void TearDown() override {
    device::setProfile(nlohmann::json::object());
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Missing parent directories are created, and the bytes are written in binary mode. NUL bytes
  // and UTF-16 data therefore reach the file unchanged.
  static void write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  // ASSERT_TRUE inside a void helper returns only from the helper. If encoding fails, nothing is
  // written and the caller's load fails next.
  static void writePlist(const fs::path& file, const ns::Dictionary& d, PlistFormat f) {
    auto bytes = ns::plistFromValue(Value(d), f);
    ASSERT_TRUE(bytes.has_value());
    write(file, *bytes);
  }
  // Loading replaces the main bundle. Every test asserts success here, so later reads never run
  // against an earlier test's bundle.
  void load() {
    std::string error;
    ASSERT_TRUE(NSBundle::loadMainBundle(app_, &error)) << error;
  }
  // The language is the device's when the bundle is loaded.
  void prefer(std::string language) {
    device::setProfile({{"locale", {{"preferredLanguage", std::move(language)}}}});
    load();
  }

  fs::path root_, app_;
};

// One key of every plist kind, including a negative integer, a real, binary data with a zero byte
// and nested containers, so a round trip through either format checks them all.
const ns::Dictionary kInfo{
    {"CFBundleIdentifier", Value("com.example.shop")},
    {"CFBundleShortVersionString", Value("4.2.0")},
    {"ENV", Value("DEV")},
    {"FORTER_SITE_ID", Value("site-1")},
    {"Flag", Value::boolean(true)},
    {"Count", Value::integer(-7)},
    {"Ratio", Value::real(0.25)},
    {"Blob", Value(ns::Data{0x00, 0xff, 0x10})},
    {"List", Value(ns::Array{Value("a"), Value::integer(2)})},
    {"Nested", Value(ns::Dictionary{{"k", Value("v")}})},
};

// Both formats are written over the same path and reloaded. Reloading must replace the dictionary,
// and the path comes back absolute and normalized.
TEST_F(BundleTest, LoadsXmlAndBinaryInfoPlistAsStored) {
  for (auto format : {PlistFormat::Xml, PlistFormat::Binary}) {
    writePlist(app_ / "Info.plist", kInfo, format);
    load();
    const ns::Dictionary& info = NSBundle::mainBundle().infoDictionary();
    EXPECT_VALUE(Value(info), Value(kInfo));
    // Booleans stay booleans and integers stay integers: 1 and true differ.
    EXPECT_TRUE(info.at("Flag").number()->isBoolean());
    EXPECT_EQ(info.at("Count").number()->kind(), ns::Number::Kind::Integer);
    EXPECT_EQ(info.at("Ratio").number()->kind(), ns::Number::Kind::Double);
    EXPECT_EQ(NSBundle::mainBundle().bundlePath(), fs::absolute(app_).lexically_normal());
  }
}

// Dates come back as reals counting seconds from the Unix epoch: Epoch reads 0.0, and Built, 100
// seconds past the plist reference instant, reads 978307300.0. An integer above INT64_MAX is kept
// unsigned rather than wrapped.
TEST_F(BundleTest, ReadsDatesAndIntegersBeyondInt64) {
  write(app_ / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Built</key><date>2001-01-01T00:01:40Z</date>
  <key>Epoch</key><date>1970-01-01T00:00:00Z</date>
  <key>Max</key><integer>18446744073709551615</integer>
  <key>Min</key><integer>-9223372036854775808</integer>
</dict></plist>)");
  load();
  const auto& info = NSBundle::mainBundle().infoDictionary();
  EXPECT_VALUE(info.at("Built"), Value::real(978307300.0));
  EXPECT_VALUE(info.at("Epoch"), Value::real(0.0));
  EXPECT_EQ(info.at("Max").number()->kind(), ns::Number::Kind::Unsigned);
  EXPECT_EQ(info.at("Max").number()->uint64Value(), UINT64_MAX);
  EXPECT_EQ(info.at("Min").number()->kind(), ns::Number::Kind::Integer);
  EXPECT_EQ(info.at("Min").number()->int64Value(), INT64_MIN);
}

// Lookup tries the exact language table, then the language without its region, then Base, then the
// stored dictionary. localizations lists every .lproj directory sorted by name, whether or not a
// table in it is read.
TEST_F(BundleTest, LocalizedLookupPrefersLanguageThenBaseLanguageThenBase) {
  writePlist(app_ / "Info.plist", kInfo, PlistFormat::Binary);
  writePlist(app_ / "en.lproj/InfoPlist.strings",
             {{"CFBundleShortVersionString", Value("4.2.0 (en)")}, {"Title", Value("Color")}},
             PlistFormat::Xml);
  writePlist(app_ / "en-GB.lproj/InfoPlist.strings", {{"Title", Value("Colour")}},
             PlistFormat::Binary);
  writePlist(app_ / "Base.lproj/InfoPlist.strings", {{"Greeting", Value("Hello")}},
             PlistFormat::Xml);
  writePlist(app_ / "fr.lproj/InfoPlist.strings", {{"Title", Value("Couleur")}},
             PlistFormat::Binary);
  load();
  EXPECT_EQ(NSBundle::mainBundle().localizations(),
            (std::vector<std::string>{"Base", "en", "en-GB", "fr"}));

  struct Case {
    std::optional<std::string> language;  // nullopt: no locale section
    std::string key;
    Value want;
  } cases[] = {
      {std::nullopt, "CFBundleShortVersionString", Value("4.2.0 (en)")},  // "en" by default
      {"en-GB", "Title", Value("Colour")},
      {"en-GB", "CFBundleShortVersionString", Value("4.2.0 (en)")},  // from the base language
      {"en-GB", "Greeting", Value("Hello")},                         // from Base
      {"en_GB", "Title", Value("Color")},  // no en_GB table: the base language's
      {"fr", "Title", Value("Couleur")},
      {"fr", "CFBundleShortVersionString", Value("4.2.0")},  // not localized in fr: stored
      {"de", "Title", Value{}},                              // nowhere
      {"de", "ENV", Value("DEV")},
      {"../en", "CFBundleShortVersionString", Value("4.2.0")},  // a name, never a path
  };
  // Each case reloads, because the language only takes effect at load time.
  for (const auto& c : cases) {
    if (c.language) {
      prefer(*c.language);
    } else {
      device::setProfile(nlohmann::json::object());
      load();
    }
    EXPECT_VALUE(NSBundle::mainBundle().objectForInfoDictionaryKey(c.key), c.want)
        << c.language.value_or("(none)") << " " << c.key;
  }
  // The stored dictionary is never localized.
  prefer("en");
  // objectForInfoDictionaryKey applies en's "4.2.0 (en)", but infoDictionary still holds the
  // stored "4.2.0": localization happens only on lookup.
  EXPECT_VALUE(NSBundle::mainBundle().infoDictionary().at("CFBundleShortVersionString"),
               Value("4.2.0"));
}

// The development region de sits between the language chain and Base. The tables mix UTF-8 text,
// UTF-16 text and binary, and each must be read.
TEST_F(BundleTest, LanguageFallbackDropsSubtagsThenTriesTheDevelopmentRegionThenBase) {
  ns::Dictionary info = kInfo;
  info["CFBundleDevelopmentRegion"] = Value("de");
  writePlist(app_ / "Info.plist", info, PlistFormat::Xml);
  // The forms real bundles hold: text in UTF-8 and UTF-16, and binary.
  write(app_ / "zh-Hans.lproj/InfoPlist.strings", "\"Title\" = \"\u7B80\u4F53\";");
  std::string utf16le = "\xFF\xFE";
  // Each UTF-16 unit is written low byte first after the FF FE mark. This little-endian form must
  // be recognized from the mark alone.
  for (char16_t c : std::u16string_view(u"Title = \"\u4E2D\u6587\";\r\nO = z;")) {
    utf16le += static_cast<char>(c & 0xFF);
    utf16le += static_cast<char>(c >> 8);
  }
  write(app_ / "zh.lproj/InfoPlist.strings", utf16le);
  writePlist(app_ / "de.lproj/InfoPlist.strings", {{"Title", Value("Titel")}, {"Dev", Value("d")}},
             PlistFormat::Binary);
  // Base is text with a comment and unquoted keys and values, another form the table reader must
  // accept.
  write(app_ / "Base.lproj/InfoPlist.strings", "/* base */ Base = b; Title = base;");
  load();
  // The values the zh-Hans and zh tables must produce, as UTF-8 bytes, since lookups return UTF-8
  // text whatever the table's encoding.
  const Value simplified("\xE7\xAE\x80\xE4\xBD\x93"), chinese("\xE4\xB8\xAD\xE6\x96\x87");
  struct Case {
    std::string language;
    std::string key;
    Value want;
  } cases[] = {
      {"zh-Hans-CN", "Title", simplified},  // zh-Hans-CN, then zh-Hans
      {"zh-Hans-CN", "O", Value("z")},      // then zh
      {"zh_Hans_CN", "Title", chinese},     // no zh_Hans table: zh
      {"zh-Hant-TW", "Title", chinese},
      {"zh-Hans-CN", "Dev", Value("d")},   // then the development region
      {"zh-Hans-CN", "Base", Value("b")},  // then Base
      {"fr-CA", "Title", Value("Titel")},  // the development region before Base
      {"fr-CA", "ENV", Value("DEV")},      // then Info.plist
      {"de-AT", "Title", Value("Titel")},
      {"-", "Title", Value("Titel")},
  };
  // Reading 'O' under zh-Hans-CN finds it in zh, two steps down. 'Dev' and 'Base' come from
  // further down the chain, so a lookup continues past tables that lack the key.
  for (const auto& c : cases) {
    prefer(c.language);
    EXPECT_VALUE(NSBundle::mainBundle().objectForInfoDictionaryKey(c.key), c.want)
        << c.language << " " << c.key;
  }
  // Without a development region (or with one that is not text), Base follows
  // the language's own tables.
  for (Value region : {Value{}, Value::integer(7)}) {
    // The key is erased first, so Value{} leaves no region. Value::integer(7) is then a region
    // that is not text, and the lookup must skip it rather than use it.
    info.erase("CFBundleDevelopmentRegion");
    if (region) info["CFBundleDevelopmentRegion"] = region;
    writePlist(app_ / "Info.plist", info, PlistFormat::Binary);
    prefer("fr-CA");
    EXPECT_VALUE(NSBundle::mainBundle().objectForInfoDictionaryKey("Title"), Value("base"));
  }
}

// A text table missing its closing ';' is skipped with one error event naming it. The fr binary
// table must still load, so one bad table does not block the others.
TEST_F(BundleTest, UnreadableStringsTableIsSkippedWithAnError) {
  writePlist(app_ / "Info.plist", kInfo, PlistFormat::Xml);
  write(app_ / "en.lproj/InfoPlist.strings", "\"ENV\" = \"PROD\"");  // no closing ';'

  writePlist(app_ / "fr.lproj/InfoPlist.strings", {{"ENV", Value("PROD")}}, PlistFormat::Xml);
  trace::Capture capture;
  load();
  auto errors = capture.of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0]["file"].get<std::string>().find("en.lproj"), std::string::npos);
  // With en skipped, ENV falls through to the stored DEV instead of the broken table's PROD.
  EXPECT_VALUE(NSBundle::mainBundle().objectForInfoDictionaryKey("ENV"), Value("DEV"));
  prefer("fr");
  EXPECT_VALUE(NSBundle::mainBundle().objectForInfoDictionaryKey("ENV"), Value("PROD"));
}

// Only the tables the language reaches are read, and those together within
// NSBundle::kMaxLocalizedBytes; every table left out says why.
TEST_F(BundleTest, ReadsOnlyTheTablesTheLanguageReachesWithinAByteCap) {
  // sparse creates files of the given size without writing their bytes, so they read as zeros. For
  // example, 40u << 20 is 40 MiB.
  writePlist(app_ / "Info.plist", kInfo, PlistFormat::Xml);
  auto sparse = [&](const std::string& language, std::uintmax_t bytes) {
    const fs::path file = app_ / (language + ".lproj") / "InfoPlist.strings";
    write(file, "");
    fs::resize_file(file, bytes);
    return file;
  };
  const fs::path first = sparse("zz-AA-BB", 40u << 20);
  const fs::path second = sparse("zz-AA", 40u << 20);
  write(app_ / "zz.lproj/InfoPlist.strings", "Title = zz;");
  fs::create_directories(app_ / "Base.lproj");
  fs::create_symlink(app_ / "nowhere", app_ / "Base.lproj/InfoPlist.strings");
  write(app_ / "en.lproj/InfoPlist.strings", "not a table");  // not reached
  sparse("fr", 100u << 20);                                   // not reached

  trace::Capture capture;
  // The chain for zz-AA-BB is zz-AA-BB, zz-AA, zz, then Base; kInfo has no development region. en
  // and fr are never opened.
  prefer("zz-AA-BB");
  EXPECT_VALUE(NSBundle::mainBundle().objectForInfoDictionaryKey("Title"), Value("zz"));
  EXPECT_EQ(NSBundle::mainBundle().localizations(),
            (std::vector<std::string>{"Base", "en", "fr", "zz", "zz-AA", "zz-AA-BB"}));
  std::vector<std::string> reasons;
  for (const auto& e : capture.of("error")) {
    EXPECT_EQ(e["message"], "localized information strings ignored");
    reasons.push_back(e["reason"]);
  }
  // The first 40 MiB table fits the 64 MiB cap but is all zero bytes, so it fails to parse. That
  // leaves 24 MiB, or 25165824 bytes, and the second 40 MiB table is refused by size without being
  // read. zz reads normally, and Base's symbolic link has no target.
  EXPECT_EQ(reasons,
            (std::vector<std::string>{
                first.string() + ": line 1: expected a key (a quoted or unquoted string), found "
                                 "byte 0x00",
                second.string() + ": larger than the 25165824 bytes left of the 64 MiB the "
                                  "localized tables may take together",
                (app_ / "Base.lproj/InfoPlist.strings").string() +
                    ": a symbolic link to a file that does not exist",
            }));
}

// Each broken bundle goes in its own badN.app. A failed load returns false with a reason naming
// the directory, also accepts a null error pointer, and leaves the previously loaded Shop.app as
// the main bundle.
TEST_F(BundleTest, BadInfoPlistFailsClearlyAndKeepsTheLoadedBundle) {
  writePlist(app_ / "Info.plist", kInfo, PlistFormat::Xml);
  load();
  auto array = ns::plistFromValue(Value(ns::Array{Value("x")}), PlistFormat::Binary);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  } cases[] = {
      {"no directory", [](const fs::path&) {}, "no app bundle directory"},
      {"no Info.plist", [](const fs::path& d) { fs::create_directories(d); }, "missing"},
      {"garbage", [](const fs::path& d) { write(d / "Info.plist", "not a plist at all"); },
       "not a property list"},
      {"empty", [](const fs::path& d) { write(d / "Info.plist", ""); }, "not a property list"},
      {"truncated binary",
       [](const fs::path& d) { write(d / "Info.plist", "bplist00\xd1\x01\x02"); },
       "not a property list"},
      {"root array", [&](const fs::path& d) { write(d / "Info.plist", *array); },
       "root is not a dictionary"},
      {"Info.plist is a directory",
       [](const fs::path& d) { fs::create_directories(d / "Info.plist"); }, "is a directory"},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path dir = root_ / ("bad" + std::to_string(n++) + ".app");
    c.make(dir);
    std::string error;
    EXPECT_FALSE(NSBundle::loadMainBundle(dir, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(dir.filename().string()), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(NSBundle::loadMainBundle(dir, nullptr)) << c.name;
    EXPECT_VALUE(NSBundle::mainBundle().objectForInfoDictionaryKey("ENV"), Value("DEV")) << c.name;
  }
}

// A resource is looked up as name, a dot, then type, or the name alone when the type is empty.
// Only files directly in the bundle are found: parent steps, subdirectories, absolute paths, '.',
// an empty name and an embedded NUL are all refused with nullopt.
TEST_F(BundleTest, ResourcePathsStayInsideTheBundle) {
  writePlist(app_ / "Info.plist", kInfo, PlistFormat::Xml);
  write(app_ / "main.jsbundle", "// js");
  write(app_ / "LICENSE", "text");
  write(app_ / "assets/logo.png", "png");
  write(root_ / "secret.txt", "outside the bundle");
  load();
  auto& b = NSBundle::mainBundle();
  EXPECT_EQ(b.pathForResource("main", "jsbundle"), fs::absolute(app_ / "main.jsbundle"));
  EXPECT_EQ(b.pathForResource("LICENSE", ""), fs::absolute(app_ / "LICENSE"));
  EXPECT_EQ(b.pathForResource("main.jsbundle", ""), fs::absolute(app_ / "main.jsbundle"));
  EXPECT_EQ(b.pathForResource("index", "jsbundle"), std::nullopt);
  std::pair<std::string, std::string> refused[] = {
      {"../secret", "txt"},
      {"..", ""},
      {"", "txt"},
      {"assets/logo", "png"},
      {"secret", "./../txt"},
      {"/etc/passwd", ""},
      {".", ""},
      {std::string("main\0x", 6), "jsbundle"},
  };
  for (const auto& [name, type] : refused) {
    EXPECT_EQ(b.pathForResource(name, type), std::nullopt) << name << " . " << type;
  }
}

// Readers on other threads see either bundle whole while the bundle is
// reloaded, and enough of them overlap a reload to show it; references
// taken before a reload stay usable.
TEST_F(BundleTest, ReadsAreSafeWhileReloading) {
  // Other.app stores ENV as PROD, but under the default en language its en table overrides it to
  // QA. A correct read therefore sees DEV from Shop.app or QA from Other.app, never PROD.
  fs::path other = root_ / "Other.app";
  writePlist(app_ / "Info.plist", kInfo, PlistFormat::Xml);
  writePlist(other / "Info.plist", {{"ENV", Value("PROD")}}, PlistFormat::Binary);
  writePlist(other / "en.lproj/InfoPlist.strings", {{"ENV", Value("QA")}}, PlistFormat::Xml);
  load();
  const ns::Dictionary& before = NSBundle::mainBundle().infoDictionary();
  int next = 0;
  // Four reader threads check every read while one writer alternates between the two bundles,
  // Other.app first, because next starts at 0. The counts report bad reads, failed reloads and how
  // many reads overlapped a reload.
  auto counts = testing_overlap::readWhileReloading(
      4,
      [] {
        Value env = NSBundle::mainBundle().objectForInfoDictionaryKey("ENV");
        (void)NSBundle::mainBundle().pathForResource("Info", "plist");
        return env == Value("DEV") || env == Value("QA");
      },
      [&] { return NSBundle::loadMainBundle(next++ % 2 ? app_ : other, nullptr); });
  EXPECT_EQ(counts.failedReloads, 0);
  EXPECT_EQ(counts.wrongReads, 0);
  // At least 100 reads must overlap a reload; otherwise zero wrong reads would prove nothing.
  EXPECT_GE(counts.overlapping, 100) << counts.reads << " reads, " << counts.reloads
                                     << " reloads";
  // The reference taken before any reload still reads Shop.app's DEV after many reloads, so
  // loading does not free an earlier bundle's dictionary.
  EXPECT_VALUE(before.at("ENV"), Value("DEV"));
}

}  // namespace
