#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/queue.h"

using namespace std::chrono_literals;

// The main loop sleeps with no timed fallback, so each case below hangs (and
// the test times out) if a single wake-up is lost; none of them times anything.

TEST(MainLoop, NeverMissesGoingIdleWhenWorkEndsOnAnotherThread) {
  // Work finishing on a queue thread must wake the main loop that is just
  // deciding to sleep; each round races the two.
  auto queue = dispatch::createSerialQueue("idle-race");
  std::atomic<int> ran{0};
  constexpr int kRounds = 20000;
  for (int i = 0; i < kRounds; ++i) {
    queue->async([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    dispatch::runMainLoop(/*exitWhenIdle=*/true);
    ASSERT_EQ(ran.load(), i + 1);
  }
  EXPECT_EQ(dispatch::pendingWork(), 0);
}

TEST(MainLoop, NeverMissesATaskPostedFromAnotherThread) {
  // Another thread posts to the main queue while the main loop goes to sleep;
  // stopMainLoop from that task is the only way out.
  constexpr int kRounds = 20000;
  auto poster = dispatch::createSerialQueue("poster");
  int ran = 0;  // main thread only
  for (int i = 0; i < kRounds; ++i) {
    poster->async([&ran] {
      dispatch::mainQueue()->async([&ran] {
        ++ran;
        dispatch::stopMainLoop();
      });
    });
    dispatch::runMainLoop(/*exitWhenIdle=*/false);
    ASSERT_EQ(ran, i + 1);
  }
}

TEST(SerialQueue, KeepsEachProducersOrderAndRunsOneTaskAtATime) {
  // Many threads post to one queue at once. Tasks write plain memory: under
  // ThreadSanitizer this also checks that each task sees what the one before
  // it wrote.
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 5000;
  auto queue = dispatch::createSerialQueue("fifo");
  std::vector<int> lastSeen(kProducers, -1);
  long total = 0;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> outOfOrder{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int k = 0; k < kPerProducer; ++k) {
        queue->async([&, p, k] {
          if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
          if (lastSeen[p] != k - 1) outOfOrder.fetch_add(1);
          lastSeen[p] = k;
          ++total;
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  dispatch::runMainLoop(/*exitWhenIdle=*/true);
  EXPECT_EQ(total, long{kProducers} * kPerProducer);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(outOfOrder.load(), 0);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(lastSeen[p], kPerProducer - 1);
}

TEST(SerialQueue, RunsTasksInSubmissionOrderWithDueTimersBehindEarlierTasks) {
  // From one thread, the order of submission is the order of running; a
  // timer that is already due joins behind what was queued before it.
  auto queue = dispatch::createSerialQueue("order");
  std::vector<int> order;
  queue->async([&] {
    order.push_back(0);
    queue->asyncAfter(0ms, [&] { order.push_back(3); });
    queue->async([&] { order.push_back(1); });
    queue->async([&] { order.push_back(2); });
  });
  dispatch::runMainLoop(/*exitWhenIdle=*/true);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(SerialQueue, MayBeReleasedFromOneOfItsOwnTasks) {
  // The last reference to the queue goes inside a task running on it; the
  // queue's thread finishes that task and ends without touching freed state.
  // Work queued behind that task never runs and stops counting.
  for (int round = 0; round < 200; ++round) {
    auto holder = std::make_shared<std::shared_ptr<dispatch::Queue>>(
        dispatch::createSerialQueue("self-releasing"));
    std::promise<void> allQueued;
    std::atomic<bool> ran{false};
    (*holder)->async([holder, queued = allQueued.get_future().share(), &ran] {
      queued.wait();
      holder->reset();
      ran = true;
    });
    (*holder)->async([] {});
    (*holder)->asyncAfter(1h, [] {});
    holder.reset();
    allQueued.set_value();
    dispatch::runMainLoop(/*exitWhenIdle=*/true);
    EXPECT_TRUE(ran);
    EXPECT_EQ(dispatch::pendingWork(), 0);
  }
}

TEST(SerialQueue, HugeDelaysSaturateAndStayCancellable) {
  // A delay too long for the clock never overflows into the past: the task
  // stays pending (and the app busy) until cancelled, and does not hold back
  // a shorter timer behind it.
  using ms = std::chrono::milliseconds;
  const ms delays[] = {ms(10'000'000'000'000), ms(std::numeric_limits<ms::rep>::max()),
                       ms(std::numeric_limits<ms::rep>::max() / 2)};
  for (const auto& queue : {dispatch::mainQueue(), dispatch::createSerialQueue("delays")}) {
    for (ms delay : delays) {
      SCOPED_TRACE(delay.count());
      bool hugeRan = false;
      bool shortRan = false;
      std::uint64_t huge = queue->asyncAfter(delay, [&] { hugeRan = true; });
      EXPECT_EQ(dispatch::pendingWork(), 1);
      queue->asyncAfter(1ms, [&] {
        shortRan = true;
        EXPECT_TRUE(queue->cancel(huge));
      });
      dispatch::runMainLoop(/*exitWhenIdle=*/true);
      EXPECT_TRUE(shortRan);
      EXPECT_FALSE(hugeRan);
      EXPECT_FALSE(queue->cancel(huge));
    }
  }
  // A negative delay runs as soon as possible.
  bool ran = false;
  dispatch::mainQueue()->asyncAfter(ms(std::numeric_limits<ms::rep>::min()), [&] { ran = true; });
  dispatch::runMainLoop(/*exitWhenIdle=*/true);
  EXPECT_TRUE(ran);
}
