// Text between UTF-8 and UTF-16: well-formed text crosses whole both ways,
// every byte that starts no well-formed UTF-8 sequence and every unpaired
// surrogate becomes one U+FFFD, and nothing after a fault is lost.

#include "platform/foundation/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace {

// Units as hex, for messages that show where two texts differ.
std::string hex(std::u16string_view units) {
  std::string out;
  char buf[8];
  for (char16_t u : units) {
    std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Text, UTF8ToUTF16ReplacesEachFaultyByteAndLosesNothingAfterIt) {
  struct Row {
    const char* what;
    std::string utf8;
    std::u16string utf16;
    std::size_t faults = 0;
    std::size_t firstFault = 0;  // when there are faults
  };
  const Row rows[] = {
      {"empty", "", u""},
      {"ASCII", "abc", u"abc"},
      {"NUL is a character", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      // The first and last code point of each sequence length.
      {"U+007F", "\x7F", u"\u007F"},
      {"U+0080", "\xC2\x80", u"\u0080"},
      {"U+07FF", "\xDF\xBF", u"\u07FF"},
      {"U+0800", "\xE0\xA0\x80", u"\u0800"},
      {"U+FFFF", "\xEF\xBF\xBF", u"\uFFFF"},
      {"U+10000: a surrogate pair", "\xF0\x90\x80\x80", u"\xD800\xDC00"},
      {"U+10FFFF: a surrogate pair", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"U+FFFD as itself", kFFFD, u"\uFFFD"},
      {"mixed lengths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x91\x9F", u"a\u00E9\u20AC\xD83D\xDC5F"},
      // Faults: one U+FFFD per byte that starts no sequence.
      {"stray continuation byte", "a\x80z", u"a\uFFFDz", 1, 1},
      {"lead byte at the end", "a\xC3", u"a\uFFFD", 1, 1},
      {"sequence cut short at the end", "\xE2\x82", u"\uFFFD\uFFFD", 2, 0},
      {"sequence cut short by ASCII", "\xE2\x82z", u"\uFFFD\uFFFDz", 2, 0},
      {"sequence cut short by a lead byte", "\xE2\xC3\xA9", u"\uFFFD\u00E9", 1, 0},
      {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD", 2, 0},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", 3, 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD", 4, 0},
      {"encoded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", 3, 0},
      {"encoded low surrogate", "x\xED\xBF\xBF", u"x\uFFFD\uFFFD\uFFFD", 3, 1},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", 4, 0},
      {"bytes that never start a sequence", "\xF5\xFE\xFF", u"\uFFFD\uFFFD\uFFFD", 3, 0},
      {"well-formed text after a fault", "\xFFok\xC3\xA9", u"\uFFFDok\u00E9", 1, 0},
      {"first of several faults", "ok\x80\x80ok\xFF", u"ok\uFFFD\uFFFDok\uFFFD", 3, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ns::UTF8Faults faults;
    const std::u16string got = ns::utf16FromUTF8(r.utf8, &faults);
    EXPECT_EQ(got, r.utf16) << hex(got) << " != " << hex(r.utf16);
    EXPECT_EQ(faults.count, r.faults);
    if (r.faults) {
      EXPECT_EQ(faults.firstOffset, r.firstFault);
    }
    // The same, with no count asked for and into a buffer the size of the
    // input, which is always room enough.
    EXPECT_EQ(ns::utf16FromUTF8(r.utf8), r.utf16);
    std::u16string buffer(r.utf8.size(), u'\0');
    buffer.resize(ns::utf16FromUTF8(r.utf8, buffer.data()));
    EXPECT_EQ(buffer, r.utf16);
    // The first fault is where decoding finds it; well-formed text comes
    // back as it went.
    EXPECT_EQ(ns::firstInvalidUTF8(r.utf8), r.faults ? r.firstFault : std::string_view::npos);
    EXPECT_EQ(ns::isValidUTF8(r.utf8), r.faults == 0);
    if (r.faults == 0) {
      EXPECT_EQ(ns::utf8FromUTF16(got), r.utf8);
    }
  }
}

TEST(Text, UTF16ToUTF8ReplacesEachUnpairedSurrogate) {
  struct Row {
    const char* what;
    std::u16string utf16;
    std::string utf8;
  };
  const Row rows[] = {
      {"empty", u"", ""},
      {"NUL is a character", std::u16string(u"\0", 1), std::string("\0", 1)},
      {"U+0080", u"\u0080", "\xC2\x80"},
      {"U+FFFF", u"\uFFFF", "\xEF\xBF\xBF"},
      {"pair", u"\xD83D\xDC5F", "\xF0\x9F\x91\x9F"},
      {"lowest pair", u"\xD800\xDC00", "\xF0\x90\x80\x80"},
      {"highest pair", u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
      {"lone high surrogate", u"a\xD800z", "a" + kFFFD + "z"},
      {"lone low surrogate", u"a\xDC00z", "a" + kFFFD + "z"},
      {"high surrogate at the end", u"a\xD83D", "a" + kFFFD},
      {"low before high", u"\xDC5F\xD83D", kFFFD + kFFFD},
      {"two highs, then a low", u"\xD83D\xD83D\xDC5F", kFFFD + "\xF0\x9F\x91\x9F"},
      {"a pair split by a character", u"\xD83Dx\xDC5F", kFFFD + "x" + kFFFD},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(ns::utf8FromUTF16(r.utf16), r.utf8);
    EXPECT_EQ(ns::utf8LengthOfUTF16(r.utf16), r.utf8.size());
    EXPECT_TRUE(ns::isValidUTF8(r.utf8));
  }
}

TEST(Text, AppendUTF8WritesEachLengthsBoundaries) {
  struct Row {
    char32_t cp;
    std::string utf8;
  };
  const Row rows[] = {{0, std::string("\0", 1)},
                      {0x7F, "\x7F"},
                      {0x80, "\xC2\x80"},
                      {0x7FF, "\xDF\xBF"},
                      {0x800, "\xE0\xA0\x80"},
                      {0xFFFD, kFFFD},
                      {0xFFFF, "\xEF\xBF\xBF"},
                      {0x10000, "\xF0\x90\x80\x80"},
                      {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const Row& r : rows) {
    std::string out = "<";
    ns::appendUTF8(out, r.cp);
    EXPECT_EQ(out, "<" + r.utf8) << static_cast<unsigned>(r.cp);
  }
}

}  // namespace
