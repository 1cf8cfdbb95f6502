// Property-list bytes (XML or binary, told apart by their header), as the
// shell reads Info.plist and InfoPlist.strings. Whatever parses must also go
// back out through the writer and read in again (plist_roundtrip.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "platform/foundation/plist.h"
#include "plist_roundtrip.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceTrace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  std::string error;
  auto value = ns::valueFromPlist(input, &error);
  if (!value) {
    if (error.empty()) fuzz::fail("a refused property list comes with a reason");
    return 0;
  }
  if (auto fault = fuzz::roundTripFault(*value); !fault.empty()) {
    fuzz::fail("a property list read goes back out and in again", fault);
  }
  return 0;
}
