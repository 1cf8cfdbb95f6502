// The globals a bundle made for a browser or for Node.js looks for and will
// not find (docs/javascript-runtime.md, "What a bundle will not find").

#include <gtest/gtest.h>

#include "tests/js_harness.h"

// The app checks each listed name against globalThis and logs the ones it finds, so a runtime with
// none of them logs "present: " with nothing after the space.
TEST(JsGlobals, WhatTheRuntimePageListsAsMissingIsMissingAndGlobalIsTheGlobalObject) {
  // The harness writes this source as the bundle, starts an instance on it and runs the main loop
  // until idle, so the import promise has settled and its line is logged before the checks below.
  testing_js::JsRun run(R"(
    AppRegistry.registerApplication('test', function () {
      var missing = ['fetch', 'XMLHttpRequest', 'WebSocket', 'AbortController', 'Headers',
        'FormData', 'Blob', 'require', 'module', 'exports', 'TextEncoder', 'TextDecoder', 'atob',
        'btoa', 'Buffer', 'setImmediate', 'clearImmediate', 'requestAnimationFrame',
        'cancelAnimationFrame', 'window', 'self', 'document', 'navigator', 'location',
        'localStorage', 'sessionStorage', 'process', 'performance', 'crypto', 'URL',
        'URLSearchParams', 'structuredClone', 'SharedArrayBuffer'];
      console.log('present: ' + missing.filter(function (n) {
        return typeof globalThis[n] !== 'undefined';
      }).join(' '));
      console.log('global ' + (global === globalThis) + ' ' +
                  ['Promise', 'Proxy', 'WeakRef', 'Intl', 'WebAssembly', 'Atomics', 'queueMicrotask']
                      .every(function (n) { return typeof globalThis[n] !== 'undefined'; }));
      import('./other.js').then(function () { console.log('import resolved'); },
                                function () { console.log('import rejected'); });
    });)");
  // The two synchronous lines come first, then the rejection handler's line; "global true true"
  // means global is the same object as globalThis and all seven listed built-ins are defined.
  EXPECT_EQ(run.logs(),
            (std::vector<std::string>{"present: ", "global true true", "import rejected"}));
  // The streamed front() is evaluated only when the expectation fails, that is when the vector is
  // non-empty.
  EXPECT_TRUE(run.errors().empty()) << run.errors().front();
}
