// Strings files in every form app bundles ship them in.

#include "platform/foundation/strings_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/trace/trace.h"
#include "tests/plist_fixture.h"
#include "tests/support/plist_writer.h"

using ns::Dictionary;
using ns::Value;

namespace {

// UTF-16 with a byte-order mark, from ASCII-and-BMP UTF-8 text.
std::string utf16(std::u16string_view text, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t c : text) {
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out += little ? lo : hi;
    out += little ? hi : lo;
  }
  return out;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string show(const Dictionary& d) {
  return trace::toJson(Value(d)).dump();
}

const char kText[] = R"(/* Localized versions of Info.plist keys
   "NotAKey" = "inside a comment"; */
"CFBundleDisplayName" = "Boutique";  // a line comment "Nope" = "x";
NSCameraUsageDescription = "Scan \"codes\"\n\tand\\more";
"Unicode" = "caf\U00e9 \u65E5 \UD83D\UDE00 \U41";
'single' = 'it\'s';
"Octal" = "\101\102\7";
"SameAsKey";
key.with/odd:chars-$_ = value.1;
"Multi
line" = "a
b";
"dup" = "1"; "dup" = "2";
"Other" = "\q\
";
)";

const Dictionary kTextTable{
    {"CFBundleDisplayName", Value("Boutique")},
    {"NSCameraUsageDescription", Value("Scan \"codes\"\n\tand\\more")},
    {"Unicode", Value("caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 A")},
    {"single", Value("it's")},
    {"Octal", Value("AB\a")},
    {"SameAsKey", Value("SameAsKey")},
    {"key.with/odd:chars-$_", Value("value.1")},
    {"Multi\nline", Value("a\nb")},
    {"dup", Value("2")},
    {"Other", Value("q\n")},
};

}  // namespace

TEST(StringsFile, ReadsTheTextFormInEveryEncodingAndThePropertyListForms) {
  const Dictionary small{{"Title", Value("Caf\xC3\xA9")}, {"ENV", Value("DEV")}};
  const std::u16string smallText = u"/* c */\n\"Title\" = \"Caf\u00e9\";\r\nENV = DEV;\n";
  struct Case {
    std::string name;
    std::string bytes;
    Dictionary want;
  } cases[] = {
      {"UTF-8 text", kText, kTextTable},
      {"UTF-8 text with a byte-order mark", "\xEF\xBB\xBF" + std::string(kText), kTextTable},
      {"UTF-16LE text", utf16(smallText, true), small},
      {"UTF-16BE text", utf16(smallText, false), small},
      {"UTF-16 text with a surrogate pair",
       utf16(u"k = \"\U0001F600\";", true),
       {{"k", Value("\xF0\x9F\x98\x80")}}},
      {"braced table", "{ Title = \"Caf\xC3\xA9\"; \"ENV\" = DEV; }\n", small},
      {"XML property list", *ns::plistFromValue(Value(small), ns::PlistFormat::Xml), small},
      {"XML property list in UTF-16",
       utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist version=\"1.0\"><dict>"
             u"<key>Title</key><string>Caf\u00e9</string><key>ENV</key><string>DEV</string>"
             u"</dict></plist>",
             true),
       small},
      {"binary property list", *ns::plistFromValue(Value(small), ns::PlistFormat::Binary), small},
      {"empty file", "", {}},
      {"comments only", "// nothing\n/* here */\n", {}},
  };
  for (const auto& c : cases) {
    std::string error;
    auto table = ns::stringsFromBytes(c.bytes, &error);
    ASSERT_TRUE(table) << c.name << ": " << error;
    EXPECT_TRUE(Value(*table) == Value(c.want)) << c.name << ": " << show(*table);
  }
}

TEST(StringsFile, MalformedInputIsRefusedWithTheLineAndWhatIsWrong) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"no ';'", "\"a\" = \"b\"\n\"c\" = \"d\";", "line 2: expected ';' after the value of \"a\""},
      {"no '='", "\"a\" \"b\";", "line 1: expected '=' or ';' after the key \"a\""},
      {"string never closed", "\"a\" = \"b\";\n\"c\" = \"d;\n\n",
       "line 2: a string begun here is "
       "never closed with \""},
      {"comment never closed", "\"a\" = \"b\";\n/* open\n",
       "line 2: a comment begun here is never "
       "closed with */"},
      {"stray character", "\"a\" = \"b\";\n@",
       "line 2: expected a key (a quoted or unquoted "
       "string), found '@'"},
      {"nothing after '='", "a =",
       "line 1: expected the value of \"a\" (a quoted or unquoted "
       "string), found the end of the file"},
      {"array value", "a = (b, c);",
       "line 1: the value of \"a\" is an array, a dictionary or "
       "data; a strings file holds text only"},
      {"key holding U+0000", "\n\"a\\U0000b\" = \"v\";",
       "line 2: the key \"a\\U0000b\" holds the "
       "character U+0000"},
      {"unpaired surrogate escape", "a = \"\\UD83D x\";", "line 1: an unpaired surrogate escape"},
      {"lone low surrogate escape", "a = \"\\uDE00\";", "line 1: an unpaired surrogate escape"},
      {"\\U without digits", "a = \"\\Uxyz\";", "line 1: \\U without a hex digit after it"},
      {"octal above 177", "a = \"\\377\";", "line 1: an octal escape above \\177"},
      {"invalid UTF-8", "a = b;\nc = d;\ne = \"\xE9t\xE9\";", "line 3: not valid UTF-8"},
      {"UTF-16 of odd length", "\xFF\xFE\x61", "line 1: UTF-16 text with an odd number of bytes"},
      {"UTF-16 unpaired surrogate", utf16(u"a = b;\nc = \"\xD83D\";", true),
       "line 2: an unpaired UTF-16 surrogate"},
      {"unclosed brace", "{ a = b;", "the table's '{' is never closed by '}'"},
      {"text after the brace", "{ a = b; } c", "text after the table's closing '}'"},
      {"binary list with a U+0000 key", plist_fixture::kNulKeyPlist,
       "a dictionary key holds the character U+0000"},
      {"binary list whose root is an array",
       *ns::plistFromValue(Value(ns::Array{Value("x")}), ns::PlistFormat::Binary),
       "the root is not a dictionary"},
      {"truncated binary list", std::string("bplist00\xd1\x01\x02", 11), "not a property list"},
      {"too many entries", repeat("a;", 500001),
       "line 1: more than 1000000 keys and values together"},
      {"XML nested too deeply", "<plist>" + repeat("<dict><key>k</key>", 300),
       "nested more than 256 levels deep"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ns::stringsFromBytes(c.bytes, &error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

TEST(StringsFile, ReadingAFileNamesItAndReadsOnlyRegularFiles) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zm_strings_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  std::filesystem::create_directories(dir / "dir.strings");
  std::string error;
  EXPECT_FALSE(ns::readStringsFile(dir / "dir.strings", &error));
  EXPECT_EQ(error, (dir / "dir.strings").string() + ": is a directory");
  EXPECT_FALSE(ns::readStringsFile(dir / "none.strings", &error));
  EXPECT_EQ(error, (dir / "none.strings").string() + ": missing");
  { std::ofstream(dir / "bad.strings") << "a = b;\nc = ;\n"; }
  EXPECT_FALSE(ns::readStringsFile(dir / "bad.strings", &error));
  EXPECT_EQ(error, (dir / "bad.strings").string() +
                       ": line 2: expected the value of \"c\" (a quoted or unquoted string), "
                       "found ';'");
  std::filesystem::remove_all(dir);
}
