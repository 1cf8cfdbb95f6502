// Hexadecimal and text conversions: the analytics module's lenient
// dataFromHexString (any text, counted in UTF-16 units) and the strict
// dataFromHex / hexFromData pair of the value model's tagged JSON forms.
// Beyond not crashing, each checks what its contract promises. The shared
// UTF-8 / UTF-16 conversion (platform/foundation/text.h) is fuzzed here too
// wherever it is part of the build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ios/zelvan_mobile/AdobeMobileInterface.h"
#include "platform/foundation/json_value.h"
#if __has_include("platform/foundation/text.h")
#include "platform/foundation/text.h"
#endif

namespace {

// UTF-16 units of UTF-8 text, counting every byte that starts no
// well-formed sequence as one U+FFFD (one unit): an independent count that
// dataFromHexString's output length must follow.
std::size_t utf16Units(std::string_view s, bool* wellFormed) {
  std::size_t units = 0;
  *wellFormed = true;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80                 ? 1
                      : b >= 0xC2 && b <= 0xDF ? 2
                      : b >= 0xE0 && b <= 0xEF ? 3
                      : b >= 0xF0 && b <= 0xF4 ? 4
                                               : 0;
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len >= 3) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]);
      if (b == 0xE0) ok = b1 >= 0xA0;  // overlong
      if (b == 0xED) ok = b1 < 0xA0;   // encoded surrogate
      if (b == 0xF0) ok = b1 >= 0x90;  // overlong
      if (b == 0xF4) ok = b1 < 0x90;   // beyond U+10FFFF
    }
    if (!ok) {
      len = 1;
      *wellFormed = false;
    }
    units += (ok && len == 4) ? 2 : 1;
    i += len;
  }
  return units;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

#if __has_include("platform/foundation/text.h")
// The shared UTF-8 / UTF-16 conversion: the same count of units as the walk
// above, well-formed text unchanged through both directions, and any UTF-16
// units (unpaired surrogates included) giving well-formed UTF-8 of the
// announced length.
void checkText(std::string_view text, bool wellFormed, const std::uint8_t* bytes,
               std::size_t size) {
  ns::UTF8Faults faults;
  const std::u16string units = ns::utf16FromUTF8(text, &faults);
  bool ignored = false;
  if (units.size() != utf16Units(text, &ignored)) fail("utf16FromUTF8: one unit per character");
  if ((faults.count == 0) != wellFormed) fail("utf16FromUTF8 counts the bytes it replaced");
  std::u16string buffer(text.size(), u'\0');
  if (ns::utf16FromUTF8(text, buffer.data()) != units.size() ||
      buffer.compare(0, units.size(), units) != 0) {
    fail("utf16FromUTF8 into a buffer writes the same units");
  }
  const std::string back = ns::utf8FromUTF16(units);
  if (wellFormed && back != text) fail("UTF-8 -> UTF-16 -> UTF-8 keeps well-formed text");
  if (!ns::isValidUTF8(back)) fail("utf8FromUTF16 gives well-formed UTF-8");

  std::u16string raw(size / 2, u'\0');
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  const std::string utf8 = ns::utf8FromUTF16(raw);
  if (utf8.size() != ns::utf8LengthOfUTF16(raw)) fail("utf8LengthOfUTF16 is the length written");
  if (!ns::isValidUTF8(utf8)) fail("utf8FromUTF16 of any units gives well-formed UTF-8");
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);

  const ns::Data lenient = AdobeMobileInterface::dataFromHexString(text);
  bool wellFormed = false;
  if (lenient.size() != utf16Units(text, &wellFormed) / 2) {
    fail("dataFromHexString: one byte per two UTF-16 units");
  }
  if (ns::isValidUTF8(text) != wellFormed) fail("isValidUTF8 agrees with a UTF-8 walk");

  if (auto strict = ns::dataFromHex(text)) {
    if (strict->size() * 2 != text.size()) fail("dataFromHex: one byte per two digits");
    std::string lower(text);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ns::hexFromData(*strict) != lower) fail("hexFromData(dataFromHex(x)) == lowercase x");
    // Every valid strict input is also read the same by the lenient reader.
    if (lenient != *strict) fail("dataFromHexString agrees with dataFromHex on valid hex");
  }

  // Any bytes survive the trip through hex.
  const ns::Data raw(bytes, bytes + size);
  auto back = ns::dataFromHex(ns::hexFromData(raw));
  if (!back || *back != raw) fail("dataFromHex(hexFromData(d)) == d");

#if __has_include("platform/foundation/text.h")
  checkText(text, wellFormed, bytes, size);
#endif
  return 0;
}
