// Test support: reads on other threads while something is reloaded, counted
// so that a test proves reads overlapped reloads instead of hoping they did.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace testing_overlap {

struct Counts {
  long reads = 0;
  long wrongReads = 0;   // reads that saw something they must not
  long overlapping = 0;  // reads a reload overlapped
  long reloads = 0;
  long failedReloads = 0;
};

// Runs `read` over and over on `readers` threads while `reload` runs over
// and over on the calling thread, until at least `minReloads` reloads have
// run and `wantOverlapping` reads have overlapped one (or a minute has gone
// by, which a test then reports as too few overlapping reads). Both return
// whether what they did went right.
//
// A read counts as overlapping when a reload began before the read ended and
// had not ended when the read began: reloads run one after another, so a
// reload that began after the last one the read saw end is such a reload.
// The readers and the reloads start together, behind a latch, so that no
// reload runs before every reader runs. Which reads overlap depends on the
// machine; that enough of them do is what the loop waits for.
inline Counts readWhileReloading(int readers, const std::function<bool()>& read,
                                 const std::function<bool()>& reload, long minReloads = 50,
                                 long wantOverlapping = 100) {
  std::atomic<long> begun{0}, ended{0};
  std::atomic<long> reads{0}, wrong{0}, overlapping{0};
  std::atomic<bool> stop{false};
  std::latch start(readers + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < readers; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      while (!stop.load()) {
        const long endedBefore = ended.load();
        const bool ok = read();
        if (begun.load() > endedBefore) ++overlapping;
        ++reads;
        if (!ok) ++wrong;
      }
    });
  }
  Counts c;
  start.arrive_and_wait();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (c.reloads < minReloads ||
         (overlapping.load() < wantOverlapping && std::chrono::steady_clock::now() < limit)) {
    ++begun;
    if (!reload()) ++c.failedReloads;
    ++ended;
    ++c.reloads;
  }
  stop = true;
  for (auto& t : threads) t.join();
  c.reads = reads;
  c.wrongReads = wrong;
  c.overlapping = overlapping;
  return c;
}

}  // namespace testing_overlap
