// The JavaScript half of the runtime's globals, platform/runtime/prelude.js,
// compiled in at build time: the runtime runs the file as it stands, and a
// syntax error or a throw in it fails here with its line, not only as the
// globals every other test finds missing.

#include "platform/runtime/prelude.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/js_harness.h"

TEST(Prelude, IsTheFileByteForByteAndSetsUpTheGlobalsBeforeTheBundle) {
  std::ifstream in(ZM_SOURCE_DIR "/platform/runtime/prelude.js", std::ios::binary);
  ASSERT_TRUE(in) << "cannot read platform/runtime/prelude.js";
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(rt::preludeSource(), file);

  testing_js::JsRun run(
      "console.log(typeof AppRegistry.registerApplication);"
      "AppRegistry.registerApplication('test', function () {});");
  EXPECT_TRUE(run.errors().empty()) << run.errors().front();
  EXPECT_EQ(run.logs(), std::vector<std::string>{"function"});
}
