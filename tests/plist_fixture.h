// Binary property lists built byte by byte, for the shapes no writer makes:
// deep nesting, shared and self-holding objects, keys holding U+0000.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plist_fixture {

// The 50-byte list found in the wild: a dictionary whose one key is the
// UTF-16 text "\0" and whose value is empty text.
inline const std::string kNulKeyPlist = std::string(
    "bplist00\xd1\x01\x02\x61\x00\x00\x50\x08\x0b\x0e\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00"
    "\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0f",
    50);

inline std::string be(std::uint64_t v, unsigned n) {
  std::string out(n, '\0');
  for (unsigned i = 0; i < n; ++i) out[n - 1 - i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A marker with its element count (counts of 15 and more follow it).
inline std::string marker(unsigned kind, std::uint64_t count) {
  if (count < 15) return std::string(1, static_cast<char>((kind << 4) | count));
  return std::string(1, static_cast<char>((kind << 4) | 0xF)) + "\x13" + be(count, 8);
}

// Objects refer to each other with 4-byte references.
inline std::string array(const std::vector<std::uint64_t>& refs) {
  std::string out = marker(0xA, refs.size());
  for (auto r : refs) out += be(r, 4);
  return out;
}
inline std::string dict(const std::vector<std::uint64_t>& keys,
                        const std::vector<std::uint64_t>& values) {
  std::string out = marker(0xD, keys.size());
  for (auto r : keys) out += be(r, 4);
  for (auto r : values) out += be(r, 4);
  return out;
}
inline std::string ascii(const std::string& s) {
  return marker(0x5, s.size()) + s;
}

// A whole list; object 0 is the root.
inline std::string bplist(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(out.size());
    out += o;
  }
  const std::uint64_t table = out.size();
  for (auto off : offsets) out += be(off, 4);
  out += std::string(6, '\0');
  out += '\x04';  // offset size
  out += '\x04';  // reference size
  out += be(objects.size(), 8) + be(0, 8) + be(table, 8);
  return out;
}

// `depth` arrays, each holding the next; the last is empty.
inline std::string nestedArrays(std::size_t depth) {
  std::vector<std::string> objects;
  for (std::size_t i = 0; i + 1 < depth; ++i) objects.push_back(array({i + 1}));
  objects.push_back(array({}));
  return bplist(objects);
}

// `levels` arrays, each holding the next one twice: 2^levels values.
inline std::string sharedFanOut(std::size_t levels) {
  std::vector<std::string> objects;
  for (std::size_t i = 0; i < levels; ++i) objects.push_back(array({i + 1, i + 1}));
  objects.push_back(ascii("leaf"));
  return bplist(objects);
}

}  // namespace plist_fixture
