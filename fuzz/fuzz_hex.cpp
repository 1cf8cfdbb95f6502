// Hexadecimal and text conversions: the analytics module's lenient
// dataFromHexString (any text, counted in UTF-16 units) and the strict
// dataFromHex / hexFromData pair of the value model's tagged JSON forms.
// Beyond not crashing, each checks what its contract promises.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ios/zelvan_mobile/AdobeMobileInterface.h"
#include "platform/foundation/json_value.h"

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

  // Slot: the shared UTF-8/UTF-16 conversion of platform/foundation goes
  // here once it exists (UTF-8 -> UTF-16 -> UTF-8 keeps well-formed text).
  return 0;
}
