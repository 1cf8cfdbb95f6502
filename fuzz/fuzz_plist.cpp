// Property-list bytes (XML or binary, told apart by their header), as the
// shell reads Info.plist and InfoPlist.strings. Whatever parses must also go
// back out through the writer and read in again: the writer must never make
// a file its own reader refuses.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "platform/foundation/plist.h"
#include "plist_known_faults.h"

namespace {

// NaN equals nothing, itself included.
bool holdsNaN(const ns::Value& v) {
  if (v.isNumber()) return std::isnan(v.number()->doubleValue());
  if (v.isArray()) return std::any_of(v.array()->begin(), v.array()->end(), holdsNaN);
  if (v.isDictionary()) {
    return std::any_of(v.dictionary()->begin(), v.dictionary()->end(),
                       [](const auto& member) { return holdsNaN(member.second); });
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceTrace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  if (fuzz::binaryPlistHasNulKey(input)) return 0;  // known fault, see plist_known_faults.h
  std::string error;
  auto value = ns::valueFromPlist(input, &error);
  if (!value) {
    if (error.empty()) fuzz::fail("a refused property list comes with a reason");
    return 0;
  }
  if (fuzz::hasUnwritableText(*value)) return 0;  // known fault, see plist_known_faults.h
  for (auto format : {ns::PlistFormat::Xml, ns::PlistFormat::Binary}) {
    auto written = ns::plistFromValue(*value, format);
    if (!written) continue;  // no property-list form (e.g. an unsigned above int64)
    std::string why;
    auto again = ns::valueFromPlist(*written, &why);
    if (!again) {
      fuzz::fail(
          format == ns::PlistFormat::Xml ? "written XML reads back" : "written binary reads back",
          why);
    }
    // Binary keeps every value exactly (XML may round reals).
    if (format == ns::PlistFormat::Binary && !holdsNaN(*value) && !(*again == *value)) {
      fuzz::fail("written binary reads back the same value",
                 value->description() + " became " + again->description());
    }
  }
  return 0;
}
