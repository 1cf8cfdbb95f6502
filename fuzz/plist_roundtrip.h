// Whatever the property-list reader takes must go back out through the
// writer and read in again: the writer must never make a file its own reader
// refuses, nor (in binary, which keeps every value exactly) another value.
// Shared by fuzz_plist and the regular tests' replay of its findings.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/foundation/plist.h"
#include "tests/support/plist_writer.h"

namespace fuzz {

// NaN equals nothing, itself included.
inline bool holdsNaN(const ns::Value& v) {
  if (v.isNumber()) return std::isnan(v.number()->doubleValue());
  if (v.isArray()) return std::any_of(v.array()->begin(), v.array()->end(), holdsNaN);
  if (v.isDictionary()) {
    return std::any_of(v.dictionary()->begin(), v.dictionary()->end(),
                       [](const auto& member) { return holdsNaN(member.second); });
  }
  return false;
}

// What went wrong writing `value` back out and reading it in; empty when
// nothing did.
inline std::string roundTripFault(const ns::Value& value) {
  for (auto format : {ns::PlistFormat::Xml, ns::PlistFormat::Binary}) {
    const char* name = format == ns::PlistFormat::Xml ? "XML" : "binary";
    auto written = ns::plistFromValue(value, format);
    // Refused for what has no property-list form (an unsigned above int64,
    // text that is not UTF-8 or holds NUL): a refusal is sound, a change is not.
    if (!written) continue;
    std::string why;
    auto again = ns::valueFromPlist(*written, &why);
    if (!again) return std::string("written ") + name + " does not read back: " + why;
    if (format == ns::PlistFormat::Binary && !holdsNaN(value) && !(*again == value)) {
      return "written binary reads back as another value: " + value.description() + " became " +
             again->description();
    }
  }
  return {};
}

}  // namespace fuzz
