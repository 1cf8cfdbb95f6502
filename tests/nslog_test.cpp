// NSLog: one line to standard error and a console event of the trace.

#include "platform/foundation/nslog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/trace/trace.h"

namespace {

using json = trace::json;

// %s takes "this", %@ with an empty optional prints (null), and %f prints 1.5 as 1.500000.
// Standard error gets one added line break that the trace text omits, while a message already
// ending in a break gets no second one on standard error and keeps it in the trace.
TEST(NSLog, WritesOneLineToStandardErrorAndTheTrace) {
  trace::Capture capture;
  testing::internal::CaptureStderr();
  const std::optional<std::string> absent;
  NSLog("Logging %s and %@ at %f", {"this", absent, 1.5});
  NSLog("ends in a line break\n", {});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Logging this and (null) at 1.500000\nends in a line break\n");
  auto lines = capture.of("console");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], json({{"kind", "console"},
                            {"level", "system"},
                            {"text", "Logging this and (null) at 1.500000"}}));
  EXPECT_EQ(lines[1]["text"], "ends in a line break\n");
}


}  // namespace
