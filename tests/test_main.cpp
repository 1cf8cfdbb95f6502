#include <gtest/gtest.h>

#include "platform/dispatch/queue.h"

int main(int argc, char** argv) {
  // The test runner's thread plays the platform's main thread.
  dispatch::markMainThread();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
