/*
 * An atomic flag recording that the JavaScript application started, read later to choose the exit
 * status.
 */
#include "platform/headless/outcome.h"

#include <atomic>

namespace headless {

namespace {
std::atomic<bool> gStarted{false};
}  // namespace

void noteApplicationStarted() {
  gStarted.store(true, std::memory_order_release);
}

bool applicationStarted() {
  return gStarted.load(std::memory_order_acquire);
}

}  // namespace headless
