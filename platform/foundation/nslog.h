// Foundation stand-in: NSLog, the system console.
//
// NSLog formats its arguments as ns::format does and writes the result as one
// line to the process's standard error, adding a line break unless the text
// already ends in one. Each line is also recorded in the trace as a "console"
// event with level "system", which sets it apart from the JavaScript
// console's lines.
//
// Safe from any thread: lines from different threads are written whole, one
// after the other, never interleaved.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/foundation/format.h"

void NSLog(std::string_view format, std::initializer_list<ns::FormatArg> args);
