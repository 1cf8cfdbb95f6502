#include <gtest/gtest.h>

#include "tests/process_state.h"

int main(int argc, char** argv) {
  // The test runner's thread plays the platform's main thread.
  dispatch::markMainThread();
  testing::InitGoogleTest(&argc, argv);
  // Every test starts from the process-wide state of a fresh process,
  // whatever ran before it in this process and in whatever order.
  testing::UnitTest::GetInstance()->listeners().Append(new testing_state::FreshStatePerTest);
  return RUN_ALL_TESTS();
}
