#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/dispatch/queue.h"

TEST(SerialQueue, MayBeReleasedFromOneOfItsOwnTasks) {
  // The last reference to the queue goes inside a task running on it; the
  // queue's thread finishes that task and ends without touching freed state.
  auto holder = std::make_shared<std::shared_ptr<dispatch::Queue>>(
      dispatch::createSerialQueue("self-releasing"));
  std::atomic<bool> ran{false};
  (*holder)->async([holder, &ran] {
    holder->reset();
    ran = true;
  });
  holder.reset();
  for (int i = 0; i < 5000 && dispatch::pendingWork() != 0; ++i) {  // a bound for a hang
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(ran);
  EXPECT_EQ(dispatch::pendingWork(), 0);
}
