// Foundation stand-in: text between UTF-8, the shell's own encoding, and
// UTF-16 code units, in which JavaScript holds its strings and the platform
// counts the length of text.
//
// Neither direction stops at a fault or drops what follows it: every byte
// that starts no well-formed UTF-8 sequence (a stray continuation byte, a cut
// or overlong sequence, an encoded surrogate, a value past U+10FFFF) and
// every unpaired surrogate becomes one U+FFFD, as the web's text decoders and
// encoders do. U+0000 is text like any other character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ns {

inline constexpr char16_t kReplacementCharacter = u'\uFFFD';

inline bool isHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
inline bool isLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The offset of the first byte that starts no well-formed UTF-8 sequence,
// or npos when all of `utf8` is well formed.
std::size_t firstInvalidUTF8(std::string_view utf8);

// Appends the UTF-8 bytes of one code point (at most U+10FFFF, no
// surrogate).
void appendUTF8(std::string& out, char32_t cp);

// What decoding UTF-8 replaced: how many bytes, and where the first was.
struct UTF8Faults {
  std::size_t count = 0;
  std::size_t firstOffset = 0;
};

// Writes the UTF-16 units of `utf8` to `out`, which must have room for
// utf8.size() units: no input byte gives more than one unit (a four-byte
// sequence gives two). Returns the number of units written.
std::size_t utf16FromUTF8(std::string_view utf8, char16_t* out, UTF8Faults* faults = nullptr);
std::u16string utf16FromUTF8(std::string_view utf8, UTF8Faults* faults = nullptr);

// The UTF-8 bytes of UTF-16 units, each unpaired surrogate as U+FFFD.
std::size_t utf8LengthOfUTF16(std::u16string_view utf16);
std::string utf8FromUTF16(std::u16string_view utf16);

}  // namespace ns
