// Property lists (XML and binary) read into values. (The tests write them
// with tests/support/plist_writer.h; the shell itself never does.)
//
// Reading maps: string -> text, boolean -> boolean number, integer -> integer
// number (unsigned only above the int64 range), real -> real number,
// data -> data, date -> real number of seconds since 1970-01-01 UTC,
// array -> array, dict -> dictionary, uid -> unsigned integer number.
//
// Limits, checked on the raw bytes before the property-list library parses
// them (its parser recurses without bound and asserts on some keys):
//   - at most kMaxPlistBytes bytes;
//   - arrays and dictionaries nested at most kMaxPlistDepth levels (the root
//     container is level 1);
//   - at most kMaxPlistValues values, a binary list's shared objects counted
//     at each place they are used;
//   - no dictionary key holding U+0000, and no NUL byte in an XML list (XML
//     does not allow it, and the library would cut the text there).
// A list that breaks a limit is refused with a message saying which.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace ns {

inline constexpr std::size_t kMaxPlistBytes = 64u << 20;
inline constexpr int kMaxPlistDepth = 256;
inline constexpr std::size_t kMaxPlistValues = 1'000'000;

// Parses XML or binary property-list bytes (told apart by their header).
// On failure returns nullopt and, when error is given, says why.
std::optional<Value> valueFromPlist(std::string_view bytes, std::string* error);

// Reads and parses a property-list file (regular files only, at most
// kMaxPlistBytes). The message names the file and what is wrong with it.
std::optional<Value> readPlistFile(const std::filesystem::path& file, std::string* error);

}  // namespace ns
