// Loading the JavaScript bundle: reading it from its URL (a packaged file
// or a development server), reading its bytes as UTF-8 with invalid ones
// replaced, telling a web page apart from JavaScript that does not parse,
// and running it. Only platform/runtime includes this header.
//
// Threads: JavaScript thread only. The read is synchronous, on that thread,
// before anything else the bundle's context runs.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>

#include "platform/runtime/host_globals.h"

namespace rt {

// Reads and evaluates the bundle at `bundleURL` in `ctx`. Every failure is
// an `error` trace event: no location (`moduleName` says for which
// application), a read that failed, source that does not parse, a bundle
// that threw while loading. True when the bundle ran to its end.
bool loadBundle(JSContextRef ctx, HostGlobals& host, const std::optional<std::string>& bundleURL,
                const std::string& moduleName);

}  // namespace rt
