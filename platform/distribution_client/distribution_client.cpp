/*
 * Records the launch set-up call as a distribution client event.
 */
#include "platform/distribution_client/distribution_client.h"

#include "platform/trace/trace.h"

void DistributionClient::setup() {
  trace::client("distribution", "setup");
}
