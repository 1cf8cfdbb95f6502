// The runtime's JavaScript prelude: the source of platform/runtime/prelude.js,
// compiled into the runtime when it is built (cmake/RuntimePrelude.cmake), so
// that nothing is read from a file when a runtime starts. Only
// platform/runtime and the tests include this header.
#pragma once

#include <string_view>

namespace rt {

// The URL that error reports and stack traces give the prelude.
inline constexpr std::string_view kPreludeURL = "runtime://prelude";

// The whole of prelude.js, byte for byte.
std::string_view preludeSource();

}  // namespace rt
