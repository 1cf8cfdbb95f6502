/*
 * Records each configure call as an "appPlatform" trace event and keeps no state.
 */
#include "platform/app_platform_client/app_platform.h"

#include "platform/trace/trace.h"

void AppPlatform::configure() {
  trace::client("appPlatform", "configure");
}
