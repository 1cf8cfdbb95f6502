// Property lists (XML and binary) to Value and back.
//
// Reading maps: string -> text, boolean -> boolean number, integer -> integer
// number (unsigned only above the int64 range), real -> real number,
// data -> data, date -> real number of seconds since 1970-01-01 UTC,
// array -> array, dict -> dictionary, uid -> unsigned integer number.
// Writing takes text, numbers, data, arrays and dictionaries; nil, the null
// object, errors and opaque objects have no property-list form.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace ns {

enum class PlistFormat { Xml, Binary };

// Parses XML or binary property-list bytes (told apart by their header).
// On failure returns nullopt and, when error is given, says why.
std::optional<Value> valueFromPlist(std::string_view bytes, std::string* error);

// Reads and parses a property-list file (at most 64 MiB). The message names
// the file and whether it is missing, unreadable or not a property list.
std::optional<Value> readPlistFile(const std::filesystem::path& file, std::string* error);

// The property-list bytes of a value; nullopt when the value (or anything in
// it) has no property-list form, or is an unsigned integer above the int64
// range, which the library cannot write faithfully.
std::optional<std::string> plistFromValue(const Value& v, PlistFormat format);

}  // namespace ns
