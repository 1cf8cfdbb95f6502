/*
 * Builds CLLocation values and writes them out as text: signed coordinates with eight decimals,
 * the accuracies and altitude in metres, and the timestamp in UTC.
 */
#include "platform/corelocation/location.h"

#include <cstdio>
#include <ctime>

// Delegates to the full constructor; a vertical accuracy of -1 marks the altitude as not valid.
CLLocation::CLLocation(double latitude, double longitude)
    : CLLocation({latitude, longitude}, 0, 0, -1, std::chrono::system_clock::now()) {}

CLLocation::CLLocation(CLLocationCoordinate2D coordinate, double altitude,
                       double horizontalAccuracy, double verticalAccuracy, Timestamp timestamp)
    : coordinate_(coordinate),
      altitude_(altitude),
      horizontalAccuracy_(horizontalAccuracy),
      verticalAccuracy_(verticalAccuracy),
      timestamp_(timestamp) {}

std::string CLLocation::description() const {
  std::time_t t = std::chrono::system_clock::to_time_t(timestamp_);
  std::tm utc{};
  char when[32] = "?";
  // When the timestamp cannot be converted to UTC, the "?" placeholder stays in place of the time.
  if (gmtime_r(&t, &utc)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S +0000", &utc);
  // Room for every double written out in full (up to 319 characters each).
  char text[2048];
  std::snprintf(text, sizeof text, "<%+.8f,%+.8f> +/- %.2fm (altitude %.2fm +/- %.2fm) @ %s",
                coordinate_.latitude, coordinate_.longitude, horizontalAccuracy_, altitude_,
                verticalAccuracy_, when);
  return text;
}
