// Property lists written from values, for the tests, the fuzz targets and
// the benchmarks: the shell itself only reads them
// (platform/foundation/plist.h).
//
// Writing takes text, numbers, data, arrays and dictionaries; nil, the null
// object, errors and opaque objects have no property-list form.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace ns {

enum class PlistFormat { Xml, Binary };

// The property-list bytes of a value; nullopt when the value (or anything in
// it) has no property-list form or could not be read back as it was: an
// unsigned integer above the int64 range, text that is not valid UTF-8, text
// holding NUL, or nesting deeper than kMaxPlistDepth.
std::optional<std::string> plistFromValue(const Value& v, PlistFormat format);

}  // namespace ns
