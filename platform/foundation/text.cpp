/*
 * Converts between UTF-8 and UTF-16 and checks UTF-8 for well-formed sequences. sequenceAt decodes
 * one strict UTF-8 sequence and is shared by firstInvalidUTF8 and utf16FromUTF8. codePointAt reads
 * one UTF-16 code point for utf8LengthOfUTF16 and utf8FromUTF16, which first size the output and
 * then fill it through encodeUTF8. Converting replaces ill-formed input with U+FFFD, while
 * checking reports the offset where it starts.
 */
#include "platform/foundation/text.h"

namespace ns {

namespace {

// The code point at `i` and how many units it takes; an unpaired surrogate
// reads as U+FFFD.
char32_t codePointAt(std::u16string_view s, std::size_t i, std::size_t& units) {
  // An unpaired surrogate takes one unit, so the caller steps past it and goes on.
  const char16_t c = s[i];
  units = 1;
  if (isHighSurrogate(c)) {
    if (i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
      units = 2;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    }
    return kReplacementCharacter;
  }
  if (isLowSurrogate(c)) return kReplacementCharacter;
  return c;
}

// The number of UTF-8 bytes encodeUTF8 writes for cp, such as 2 for U+00E9 and 4 for U+1F600. The
// two must agree, because utf8FromUTF16 sizes its buffer with this count before it fills it.
std::size_t utf8Length(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Writes the UTF-8 bytes of `cp` at `p`; returns how many.
std::size_t encodeUTF8(char32_t cp, char* p) {
  if (cp < 0x80) {
    p[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    // U+00E9 gives 0xC3 0xA9: the top bits, 3, join 0xC0, and the low six bits, 0x29, join 0x80.
    p[0] = static_cast<char>(0xC0 | (cp >> 6));
    p[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    p[0] = static_cast<char>(0xE0 | (cp >> 12));
    p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    p[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  p[0] = static_cast<char>(0xF0 | (cp >> 18));
  p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  p[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// The length of the well-formed UTF-8 sequence that starts at `i` (its code
// point in `cp`), or 0 when the byte there starts none: a stray continuation
// byte, a cut or overlong sequence, an encoded surrogate, a value past
// U+10FFFF.
std::size_t sequenceAt(std::string_view text, std::size_t i, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t len = 0;
  // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above only values
  // past U+10FFFF, so they start no sequence.
  if (lead >= 0xC2 && lead <= 0xDF) {
    cp = lead & 0x1Fu;
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    cp = lead & 0x0Fu;
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    cp = lead & 0x07u;
    len = 4;
  }
  if (len == 0 || i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (next & 0x3Fu);
  }
  // The lead byte alone cannot rule out overlong three- and four-byte forms or encoded surrogates,
  // so these are checked on the decoded value: E2 82 AC gives U+20AC and passes, while ED A0 80
  // gives D800 and fails.
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return len;
}

}  // namespace

std::size_t firstInvalidUTF8(std::string_view utf8) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t len = sequenceAt(utf8, i, cp);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

void appendUTF8(std::string& out, char32_t cp) {
  // Encodes into a local four-byte buffer, the most any code point needs here, and appends only
  // the bytes written.
  char bytes[4];
  out.append(bytes, encodeUTF8(cp, bytes));
}

// out must hold at least text.size() units, since each byte gives at most one unit and a four-byte
// sequence gives two. Each ill-formed byte becomes one U+FFFD and the scan resumes at the next
// byte, so faults->count counts bytes, and firstOffset is the offset of the first of them.
std::size_t utf16FromUTF8(std::string_view text, char16_t* out, UTF8Faults* faults) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out[n++] = lead;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = sequenceAt(text, i, cp);
    if (len == 0) {
      if (faults) {
        if (faults->count == 0) faults->firstOffset = i;
        ++faults->count;
      }
      out[n++] = kReplacementCharacter;
      ++i;
      continue;
    }
    // Code points above U+FFFF are split into a surrogate pair, so U+1F600 gives D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(cp);
    }
    i += len;
  }
  return n;
}

std::u16string utf16FromUTF8(std::string_view utf8, UTF8Faults* faults) {
  // The buffer is sized to the byte count, the most units the conversion can produce, and then
  // trimmed to the count actually written.
  std::u16string out(utf8.size(), u'\0');
  out.resize(utf16FromUTF8(utf8, out.data(), faults));
  return out;
}

std::size_t utf8LengthOfUTF16(std::u16string_view s) {
  std::size_t bytes = 0;
  for (std::size_t i = 0, units = 0; i < s.size(); i += units) {
    bytes += utf8Length(codePointAt(s, i, units));
  }
  return bytes;
}

std::string utf8FromUTF16(std::u16string_view s) {
  // The length is measured first, reading the units the same way as the fill loop, so the string
  // is allocated once and filled in place.
  std::string out(utf8LengthOfUTF16(s), '\0');
  char* p = out.data();
  for (std::size_t i = 0, units = 0; i < s.size(); i += units) {
    p += encodeUTF8(codePointAt(s, i, units), p);
  }
  return out;
}

}  // namespace ns
