/*
 * Formats the text, writes it as one locked line to standard error, then records it in the trace
 * outside the lock.
 */
#include "platform/foundation/nslog.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/trace/trace.h"

void NSLog(std::string_view format, std::initializer_list<ns::FormatArg> args) {
  // Never destroyed, so logging from a static destructor stays safe.
  static std::mutex* writeMu = new std::mutex;
  std::string text = ns::format(format, args);
  std::string line = text;
  // Only the standard-error copy gains the line break; the trace gets the text as formatted.
  if (line.empty() || line.back() != '\n') line += '\n';
  {
    std::lock_guard l(*writeMu);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  trace::console("system", text);
}
