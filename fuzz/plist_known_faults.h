// KNOWN FAULT, TEMPORARILY EXCLUDED from fuzz_plist and fuzz_strings:
// libplist asserts (and so aborts the process) when a dictionary key holds
// U+0000, which a binary property list can say, and the property-list writer
// produces such files from keys it cannot write faithfully; it also cuts
// text short at a NUL or at bytes that are not UTF-8. Until the reader takes keys with
// their length and the writer refuses what it cannot write, inputs of these
// classes are skipped, so that the targets look for everything else.
// Delete this file's uses to fuzz them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/value.h"

namespace fuzz {

namespace detail {

inline bool readBigEndian(std::string_view b, std::size_t at, std::size_t width,
                          std::uint64_t* out) {
  if (width == 0 || width > 8 || at > b.size() || b.size() - at < width) return false;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  *out = v;
  return true;
}

// The count of an object whose marker's low nibble is `low`, and where its
// contents start.
inline bool objectCount(std::string_view b, std::size_t at, std::uint64_t* count,
                        std::size_t* start) {
  const unsigned low = static_cast<unsigned char>(b[at]) & 0xF;
  if (low != 0xF) {
    *count = low;
    *start = at + 1;
    return true;
  }
  if (at + 1 >= b.size()) return false;
  const unsigned intMarker = static_cast<unsigned char>(b[at + 1]);
  if ((intMarker & 0xF0) != 0x10) return false;
  const std::size_t width = std::size_t{1} << (intMarker & 0xF);
  *start = at + 2 + width;
  return readBigEndian(b, at + 2, width, count);
}

inline bool stringHoldsNul(std::string_view b, std::size_t at) {
  if (at >= b.size()) return false;
  const unsigned type = static_cast<unsigned char>(b[at]) >> 4;
  if (type != 0x5 && type != 0x6) return false;
  std::uint64_t count = 0;
  std::size_t start = 0;
  if (!objectCount(b, at, &count, &start)) return false;
  const std::size_t unit = type == 0x6 ? 2 : 1;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t c = 0;
    if (!readBigEndian(b, start + i * unit, unit, &c)) return false;
    if (c == 0) return true;
  }
  return false;
}

}  // namespace detail

// A binary property list with a dictionary key holding U+0000.
inline bool binaryPlistHasNulKey(std::string_view b) {
  using detail::readBigEndian;
  if (b.size() < 40 || b.substr(0, 6) != "bplist") return false;
  const std::size_t trailer = b.size() - 32;
  const std::size_t offsetSize = static_cast<unsigned char>(b[trailer + 6]);
  const std::size_t refSize = static_cast<unsigned char>(b[trailer + 7]);
  std::uint64_t objects = 0, table = 0;
  if (!readBigEndian(b, trailer + 8, 8, &objects) || !readBigEndian(b, trailer + 24, 8, &table)) {
    return false;
  }
  auto offsetOf = [&](std::uint64_t object, std::size_t* at) {
    std::uint64_t off = 0;
    if (object >= objects || table > b.size() ||
        !readBigEndian(b, static_cast<std::size_t>(table + object * offsetSize), offsetSize,
                       &off) ||
        off >= b.size()) {
      return false;
    }
    *at = static_cast<std::size_t>(off);
    return true;
  };
  for (std::uint64_t o = 0; o < objects && o < b.size(); ++o) {
    std::size_t at = 0;
    if (!offsetOf(o, &at) || (static_cast<unsigned char>(b[at]) >> 4) != 0xD) continue;
    std::uint64_t count = 0;
    std::size_t start = 0;
    if (!detail::objectCount(b, at, &count, &start)) continue;
    for (std::uint64_t k = 0; k < count && k < b.size(); ++k) {
      std::uint64_t key = 0;
      std::size_t keyAt = 0;
      if (readBigEndian(b, start + k * refSize, refSize, &key) && offsetOf(key, &keyAt) &&
          detail::stringHoldsNul(b, keyAt)) {
        return true;
      }
    }
  }
  return false;
}

// A value with text the writer cannot write faithfully: a dictionary key
// that is not well-formed UTF-8 or holds NUL (written as a key the reader
// asserts on), or text that is not well-formed UTF-8 or holds NUL (written
// cut short at the first such byte, so it reads back as other text).
inline bool hasUnwritableText(const ns::Value& v) {
  if (v.isString()) {
    return !ns::isValidUTF8(*v.string()) || v.string()->find('\0') != std::string::npos;
  }
  if (v.isArray()) {
    for (const auto& e : *v.array()) {
      if (hasUnwritableText(e)) return true;
    }
  }
  if (v.isDictionary()) {
    for (const auto& member : *v.dictionary()) {
      if (!ns::isValidUTF8(member.first) || member.first.find('\0') != std::string::npos ||
          hasUnwritableText(member.second)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace fuzz
