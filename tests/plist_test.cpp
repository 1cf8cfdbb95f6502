// Property lists from hostile bytes, and the writer's refusals.

#include "platform/foundation/plist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/plist_fixture.h"
#include "tests/support/plist_writer.h"

using ns::PlistFormat;
using ns::Value;
namespace fx = plist_fixture;

namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string xml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + std::string(body) +
         "</plist>";
}

std::string nestedXml(std::size_t depth, std::string_view between = "") {
  return xml(repeat(std::string("<array>") + std::string(between), depth) +
             repeat("</array>", depth));
}

// The error of a refused list, or "(read)" when it was read.
std::string outcome(std::string_view bytes) {
  std::string error;
  auto v = ns::valueFromPlist(bytes, &error);
  return v ? "(read)" : error;
}

}  // namespace

TEST(PlistLimits, RefusesWhatWouldCrashOrExhaustTheParserBeforeItRuns) {
  const std::string tooDeep = "arrays and dictionaries nested more than 256 levels deep";
  const std::string tooMany = "more than 1000000 values";
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;  // "(read)" or a part of the error
  } cases[] = {
      {"XML 256 deep", nestedXml(256), "(read)"},
      {"XML 257 deep", nestedXml(257), tooDeep},
      {"XML 200,000 deep", nestedXml(200000), tooDeep},
      {"XML dictionaries 300 deep", xml(repeat("<dict><key>k</key>", 300) + repeat("</dict>", 300)),
       tooDeep},
      // What the parser skips is skipped here too, and no more.
      {"closing tags in comments do not count", nestedXml(300, "<!-- </array> -->"), tooDeep},
      {"closing tags in text do not count",
       nestedXml(300, "<string><![CDATA[</array>]]><!--</array>--></string>"), tooDeep},
      {"opening tags in comments do not count",
       xml("<array>" + repeat("<!-- <array> -->", 400) + "</array>"), "(read)"},
      {"a document type with an internal subset",
       "<!DOCTYPE plist [ <!ENTITY a \"]>\"> ]>" + nestedXml(300), tooDeep},
      // An empty root container takes every value after it.
      {"values after an empty root",
       xml("<array/>" + repeat("<array></array>", 3) + repeat("<array>", 200000) +
           repeat("</array>", 200000)),
       tooDeep},
      {"a NUL byte in XML", xml(std::string("<dict><key>a\0b</key><string/></dict>", 36)),
       "holds a NUL byte"},
      {"unknown element", xml("<array><foo/></array>"), "not a property list"},
      // Dictionaries alternate keys and values.
      {"XML key in an array", xml("<array><key>k</key></array>"), "a key in an array"},
      {"XML value with no key", xml("<dict><string>v</string></dict>"),
       "a dictionary value with no key before it"},
      {"XML key with no value", xml("<dict><key>a</key></dict>"), "a dictionary key with no value"},
      {"XML two keys in a row", xml("<dict><key>a</key><key>b</key><true/></dict>"),
       "a dictionary key with no value"},
      {"XML key with no value after an empty root", xml("<dict/><key>a</key>"),
       "a dictionary key with no value"},
      {"XML root key", xml("<key>a</key>"), "(read)"},
      {"binary of another version", "bplist15" + fx::bplist({fx::ascii("x")}).substr(8),
       "not a property list (binary, of version \"15\"; only version 00 is read)"},
      {"binary 256 deep", fx::nestedArrays(256), "(read)"},
      {"binary 257 deep", fx::nestedArrays(257), tooDeep},
      {"binary 100,000 deep", fx::nestedArrays(100000), tooDeep},
      {"binary array that holds itself", fx::bplist({fx::array({0})}), tooDeep},
      // 2^40 values from 41 objects: each array holds the next one twice.
      {"binary shared objects", fx::sharedFanOut(40), tooMany},
      {"binary key holding U+0000 (UTF-16)", fx::kNulKeyPlist,
       "a dictionary key holds the character U+0000"},
      {"binary key holding NUL (ASCII)",
       fx::bplist({fx::dict({1}, {2}), fx::ascii(std::string("a\0b", 3)), fx::ascii("v")}),
       "a dictionary key holds the character U+0000"},
      {"binary key that is a number", fx::bplist({fx::dict({1}, {1}), std::string("\x10\x01", 2)}),
       "a dictionary key is not text"},
      {"binary reference past the objects", fx::bplist({fx::array({7})}),
       "a reference to an object that does not exist"},
      {"binary truncated", std::string("bplist00\xd1\x01\x02", 11), "not a property list"},
      {"binary trailer pointing nowhere",
       fx::bplist({fx::ascii("x")}).substr(0, 12) + std::string(32, '\xff'), "not a property list"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(c.bytes);
    if (c.want == "(read)") {
      EXPECT_EQ(got, "(read)") << c.name;
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << c.name << ": " << got;
    }
  }
}

// The library reads XML dictionaries in time quadratic in their size; they
// are handed to it as arrays and made dictionaries again.
TEST(PlistLimits, XmlDictionariesReadAsStored) {
  const std::string list =
      xml("<dict><key>b</key><dict/><key>a&amp;</key><dict><key>x</key><array><dict/>"
          "<dict><key/><string>k</string></dict><array/></array></dict>"
          "<key>b</key><integer>2</integer></dict>");
  std::string error;
  auto v = ns::valueFromPlist(list, &error);
  ASSERT_TRUE(v) << error;
  const Value want(ns::Dictionary{
      {"a&", Value(ns::Dictionary{{"x", Value(ns::Array{Value(ns::Dictionary{}),
                                                        Value(ns::Dictionary{{"", Value("k")}}),
                                                        Value(ns::Array{})})}})},
      {"b", Value::integer(2)},  // a key given twice takes the later value
  });
  EXPECT_TRUE(*v == want) << v->description();
  // An empty root dictionary takes the members that follow it.
  v = ns::valueFromPlist(xml("<dict/><key>k</key><true/>"), &error);
  ASSERT_TRUE(v) << error;
  EXPECT_TRUE(*v == Value(ns::Dictionary{{"k", Value::boolean(true)}})) << v->description();
}

// Past 64 KiB the library's binary writer gives offsets three bytes each, a
// size other writers never use; its reader takes them, and so does ours.
TEST(PlistLimits, LargeBinaryListsReadBack) {
  const Value big(ns::Array(100'000, Value::boolean(true)));
  auto bytes = ns::plistFromValue(big, PlistFormat::Binary);
  ASSERT_TRUE(bytes);
  ASSERT_GT(bytes->size(), 65536u);
  EXPECT_EQ(static_cast<int>((*bytes)[bytes->size() - 32 + 6]), 3) << "offset size";
  std::string error;
  auto back = ns::valueFromPlist(*bytes, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_TRUE(*back == big);
}

TEST(PlistLimits, KeysAndTextThatReadBack) {
  // Non-ASCII keys and values survive both forms; a UTF-16 key is written
  // and read back whole.
  const ns::Dictionary d{{"caf\xC3\xA9", Value("\xE6\x97\xA5\xE6\x9C\xAC")},
                         {"\xF0\x9F\x98\x80", Value("x")},
                         {"plain", Value("\xC3\xA9t\xC3\xA9")}};
  for (auto format : {PlistFormat::Xml, PlistFormat::Binary}) {
    auto bytes = ns::plistFromValue(Value(d), format);
    ASSERT_TRUE(bytes);
    auto back = ns::valueFromPlist(*bytes, nullptr);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == Value(d));
  }
}

TEST(PlistLimits, WriterRefusesWhatCouldNotBeReadBack) {
  std::string error;
  // The key arrives from an XML list the library reads without complaint;
  // written in binary it would have become a UTF-16 U+0000 key.
  auto read = ns::valueFromPlist(xml("<dict><key>\xC0\xC0</key><string></string></dict>"), &error);
  ASSERT_TRUE(read) << error;
  auto nested = [](int depth) {
    Value v(ns::Array{});
    for (int i = 1; i < depth; ++i) v = Value(ns::Array{v});
    return v;
  };
  struct Case {
    std::string name;
    Value value;
  } cases[] = {
      {"invalid UTF-8 key read from XML", *read},
      {"key holding NUL", Value(ns::Dictionary{{std::string("a\0b", 3), Value("v")}})},
      {"invalid UTF-8 text", Value(ns::Array{Value("\xC0\xC0")})},
      {"text holding NUL", Value(ns::Dictionary{{"k", Value(std::string("a\0b", 3))}})},
      {"257 levels", nested(257)},
  };
  for (const auto& c : cases) {
    for (auto format : {PlistFormat::Xml, PlistFormat::Binary}) {
      EXPECT_FALSE(ns::plistFromValue(c.value, format)) << c.name;
    }
  }
  auto deepest = ns::plistFromValue(nested(256), PlistFormat::Binary);
  ASSERT_TRUE(deepest);
  EXPECT_TRUE(ns::valueFromPlist(*deepest, nullptr));
}
