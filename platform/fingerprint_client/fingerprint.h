// Device-fingerprint client stand-in.
//
// The app starts the client each time it becomes active and asks it for its
// fingerprint text when it submits a review. The text is opaque to the app:
// here it is a hex SHA-256 digest of the device profile's "device" section,
// worked out on first use and then kept, so it stays the same for the whole
// run of the process whatever the profile does later. Both calls are
// recorded as "fingerprint" client events and may come from any thread.
#pragma once

#include <cstdint>
#include <string>

class Fingerprint {
 public:
  // Starts (or restarts) the client; every call is counted.
  static void start();

  // The current fingerprint text; also answers before the first start.
  static std::string fingerprint();

  // Starts since process start (or the last resetForTests).
  static std::uint64_t startCount();

  // Forgets the starts and the kept text, so the next request works the
  // text out again from the profile then in force.
  static void resetForTests();
};
