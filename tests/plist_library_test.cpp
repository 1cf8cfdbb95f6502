// What the property-list reader assumes of libplist, fed to the library
// directly. platform/foundation/plist.cpp walks every list before the
// library parses it, following the parser rules of the libplist in Debian 12
// (2.2): where a comment or a tag ends, which values an empty root takes,
// which binary sizes it reads. A libplist that reads these inputs otherwise
// fails here, and the walks must be brought back in step with it.

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/plist_fixture.h"

namespace fx = plist_fixture;

namespace {

struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct CFree {
  void operator()(void* p) const { std::free(p); }
};

// A node as short text: [a,b] for arrays, {k:v} for dictionaries, "text",
// numbers and true/false as written; "(refused)" for no node.
std::string shape(plist_t node) {
  if (!node) return "(refused)";
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b ? "true" : "false";
    }
    case PLIST_UINT: {
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return std::to_string(u);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return "\"" + std::string(s ? s : "", s ? length : 0) + "\"";
    }
    case PLIST_ARRAY: {
      std::string out = "[";
      plist_array_iter it = nullptr;
      plist_array_new_iter(node, &it);
      std::unique_ptr<void, CFree> ownedIter(it);
      for (plist_t item = nullptr;;) {
        plist_array_next_item(node, it, &item);
        if (!item) break;
        if (out.size() > 1) out += ",";
        out += shape(item);
      }
      return out + "]";
    }
    case PLIST_DICT: {
      std::string out = "{";
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      std::unique_ptr<void, CFree> ownedIter(it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        std::unique_ptr<char, CFree> ownedKey(key);
        if (!item) break;
        if (out.size() > 1) out += ",";
        out += std::string(key) + ":" + shape(item);
      }
      return out + "}";
    }
    default:
      return "(other)";
  }
}

std::string fromXml(const std::string& text) {
  plist_t root = nullptr;
  plist_from_xml(text.data(), static_cast<std::uint32_t>(text.size()), &root);
  PlistPtr owned(root);
  return shape(root);
}

std::string fromBinary(const std::string& bytes) {
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  PlistPtr owned(root);
  return shape(root);
}

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
}

// A binary list of the given objects with offsets and references `size`
// bytes wide; object 0, the root, is an array holding object 1 twice.
std::string sharedTwice(unsigned offsetSize, unsigned refSize) {
  const std::string array = fx::marker(0xA, 2) + fx::be(1, refSize) + fx::be(1, refSize);
  const std::string text = fx::ascii("x");
  std::string out = "bplist00" + array + text;
  const std::uint64_t table = out.size();
  out += fx::be(8, offsetSize) + fx::be(8 + array.size(), offsetSize);
  out += std::string(6, '\0');
  out += static_cast<char>(offsetSize);
  out += static_cast<char>(refSize);
  return out + fx::be(2, 8) + fx::be(0, 8) + fx::be(table, 8);
}

}  // namespace

// The XML walk ends comments, processing instructions, document types, tags
// and text where the parser does, and gives the root the values it takes.
TEST(PlistLibrary, XmlParserRulesTheWalkFollows) {
  const struct {
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      {"a comment ends at -->", plist("<array><!-- </array> --><true/></array>"), "[true]"},
      {"character data in text", plist("<array><string><![CDATA[</array>]]></string></array>"),
       R"(["</array>"])"},
      {"a comment inside text", plist("<array><string>a<!--</string>-->b</string></array>"),
       R"(["ab"])"},
      {"a processing instruction ends at ?> outside quotes",
       "<?xml version=\"1.0\" x=\"?>\"?><plist><array><true/></array></plist>", "[true]"},
      {"a document type's internal subset ends at ]> outside quotes",
       "<!DOCTYPE plist [ <!ENTITY a \"]>\"> ]><plist><array><true/></array></plist>", "[true]"},
      {"a tag ends at > outside quotes", plist("<array x=\">\"><true/></array>"), "[true]"},
      {"a tag name ends at a space", plist("<array ><array /><true /></array >"), "[[],true]"},
      {"an empty root container takes the values after it",
       plist("<array/><true/><array><false/></array>"), "[true,[false]]"},
      {"an empty root dictionary too", plist("<dict/><key>k</key><true/>"), "{k:true}"},
      {"the list ends where its root container closes",
       plist("<array><true/></array><false/><bogus>"), "[true]"},
      {"a root that is no container is the whole list", plist("<true/><false/>"), "true"},
      {"containers are built in document order",
       plist("<array><array/><string>k</string><array><true/></array></array>"),
       R"([[],"k",[true]])"},
  };
  for (const auto& c : cases) EXPECT_EQ(fromXml(c.text), c.want) << c.name;
}

// The walk hands the library dictionaries as arrays, keys as strings: the
// library must decode a key's text as it decodes a string's.
TEST(PlistLibrary, XmlKeysDecodeAsTextDoes) {
  const char* texts[] = {"a&amp;b&lt;&#x41;&#66;", " a \n", "<![CDATA[<k>]]>", "a<!-- c -->b",
                         "caf\xC3\xA9"};
  for (const char* text : texts) {
    const std::string key =
        fromXml(plist(std::string("<dict><key>") + text + "</key><true/></dict>"));
    const std::string string =
        fromXml(plist(std::string("<array><string>") + text + "</string></array>"));
    ASSERT_GE(string.size(), 4u) << text;
    // {K:true} against ["K"]
    EXPECT_EQ(key, "{" + string.substr(2, string.size() - 4) + ":true}") << text;
  }
}

// The binary walk takes every offset and reference size from 1 to 8 bytes,
// counts a shared object at each place it is used, and takes UTF-16 keys and
// lists as deep as the reader's limit.
TEST(PlistLibrary, BinaryReaderRulesTheWalkFollows) {
  for (unsigned offsetSize = 1; offsetSize <= 8; ++offsetSize) {
    for (unsigned refSize = 1; refSize <= 8; ++refSize) {
      EXPECT_EQ(fromBinary(sharedTwice(offsetSize, refSize)), R"(["x","x"])")
          << "offsets of " << offsetSize << " bytes, references of " << refSize;
    }
  }
  const std::string utf16Key = fx::marker(0x6, 1) + std::string("\x00\xe9", 2);
  EXPECT_EQ(fromBinary(fx::bplist({fx::dict({1}, {2}), utf16Key, fx::ascii("v")})),
            "{\xC3\xA9:\"v\"}");
  const std::string deepest = fromBinary(fx::nestedArrays(256));
  EXPECT_EQ(deepest, std::string(256, '[') + std::string(256, ']'));

  // The reader picks the binary parser by the library's own test, and
  // refuses other versions itself.
  const std::string list = fx::bplist({fx::ascii("x")});
  EXPECT_TRUE(plist_is_binary(list.data(), static_cast<std::uint32_t>(list.size())));
  const std::string v15 = "bplist15" + list.substr(8);
  EXPECT_FALSE(plist_is_binary(v15.data(), static_cast<std::uint32_t>(v15.size())));
}

// The library keeps integers as 64 bits; the reader tells a negative one
// from an unsigned one above INT64_MAX by writing it back as XML.
TEST(PlistLibrary, IntegerSignsShowInTheWrittenXml) {
  const struct {
    const char* name;
    std::string object;
    const char* want;
  } cases[] = {
      {"8 bytes, top bit set", "\x13" + fx::be(UINT64_MAX, 8), "<integer>-1</integer>"},
      {"16 bytes", "\x14" + fx::be(0, 8) + fx::be(UINT64_MAX, 8),
       "<integer>18446744073709551615</integer>"},
  };
  for (const auto& c : cases) {
    const std::string bytes = fx::bplist({c.object});
    plist_t root = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    PlistPtr owned(root);
    ASSERT_TRUE(root) << c.name;
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    std::unique_ptr<char, CFree> ownedXml(xml);
    ASSERT_TRUE(xml) << c.name;
    EXPECT_NE(std::string(xml, length).find(c.want), std::string::npos) << c.name;
  }
}

// Why the binary walk refuses a key holding U+0000: the library parses the
// list and then asserts when the key is read.
TEST(PlistLibrary, ReadingABinaryKeyThatHoldsNulAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(fromBinary(fx::kNulKeyPlist), "plist_get_key_val");
}
