// Cancelling delayed tasks by id, whatever their place among the pending
// ones, on the main queue and on a serial queue.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <vector>

#include "platform/dispatch/queue.h"

using namespace std::chrono_literals;

TEST(DelayedTasks, CancelTakesExactlyTheTaskItNamesWhereverItStands) {
  for (const auto& queue : {dispatch::mainQueue(), dispatch::createSerialQueue("cancel")}) {
    constexpr int kTasks = 600;
    std::mutex mu;
    std::vector<int> ran;
    std::vector<std::uint64_t> ids;
    // Nothing runs before the cancels, however slow this thread is: the main
    // queue runs on this thread, and the serial queue's thread waits in a
    // task of its own, already running before the first delayed task is
    // added (a thread that looks for work takes what is due then, and
    // delayed tasks join the queue only when it looks, between tasks).
    std::promise<void> cancelled, holding;
    queue->async([&holding, done = cancelled.get_future().share()] {
      holding.set_value();
      done.wait();
    });
    if (queue != dispatch::mainQueue()) holding.get_future().wait();
    // Ten due times, many tasks sharing each; a far one that never comes due.
    for (int i = 0; i < kTasks; ++i) {
      ids.push_back(queue->asyncAfter(std::chrono::milliseconds(i % 10), [&, i] {
        std::lock_guard l(mu);
        ran.push_back(i);
      }));
    }
    const std::uint64_t far = queue->asyncAfter(24h, [] { ADD_FAILURE() << "far task ran"; });
    // Every third, newest first; each id cancels once.
    for (int i = kTasks - 1; i >= 0; --i) {
      if (i % 3 == 0) {
        EXPECT_TRUE(queue->cancel(ids[i])) << i;
        EXPECT_FALSE(queue->cancel(ids[i])) << i;
      }
    }
    EXPECT_FALSE(queue->cancel(0));
    EXPECT_FALSE(queue->cancel(far + 1000));
    queue->asyncAfter(20ms, [&] { EXPECT_TRUE(queue->cancel(far)); });
    cancelled.set_value();
    dispatch::runMainLoop(/*exitWhenIdle=*/true);

    // The others all ran, each group of one delay in creation order.
    std::lock_guard l(mu);
    std::vector<int> want, got = ran;
    for (int i = 0; i < kTasks; ++i) {
      if (i % 3 != 0) want.push_back(i);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    std::vector<int> lastOfDelay(10, -1);
    for (int i : ran) {
      EXPECT_LT(lastOfDelay[i % 10], i);
      lastOfDelay[i % 10] = i;
    }
    for (int i = 1; i < kTasks; i += 3) EXPECT_FALSE(queue->cancel(ids[i])) << "ran already";
    EXPECT_EQ(dispatch::pendingWork(), 0);
  }
}
