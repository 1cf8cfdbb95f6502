// Beta-distribution and feedback client stand-in: the app makes its one
// set-up call at launch. The call is recorded as a "distribution" client
// event; the client keeps nothing and may be called from any thread.
#pragma once

class DistributionClient {
 public:
  static void setup();
};
