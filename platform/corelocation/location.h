// CoreLocation stand-in: a location value.
//
// A CLLocation is immutable once built and safe to share between threads. It
// is a platform object, so it can travel inside an ns::Value and describes
// itself like any other object.
#pragma once

#include <chrono>
#include <string>

#include "platform/foundation/value.h"

// A latitude and longitude in degrees (WGS 84).
struct CLLocationCoordinate2D {
  double latitude = 0;
  double longitude = 0;

  bool operator==(const CLLocationCoordinate2D&) const = default;
};

class CLLocation : public ns::Object {
 public:
  using Timestamp = std::chrono::system_clock::time_point;

  // A location from a latitude and longitude alone: horizontal accuracy 0,
  // altitude 0, vertical accuracy -1 (no valid altitude), timestamp now.
  CLLocation(double latitude, double longitude);

  // Every field given, for tests and for platform code that knows more. A
  // negative accuracy means that measurement is not valid.
  CLLocation(CLLocationCoordinate2D coordinate, double altitude, double horizontalAccuracy,
             double verticalAccuracy, Timestamp timestamp);

  CLLocationCoordinate2D coordinate() const { return coordinate_; }
  double horizontalAccuracy() const { return horizontalAccuracy_; }
  double verticalAccuracy() const { return verticalAccuracy_; }
  double altitude() const { return altitude_; }
  Timestamp timestamp() const { return timestamp_; }

  // "<+38.90719986,-77.03690338> +/- 0.00m (altitude 0.00m +/- -1.00m) @ 2024-03-01 15:00:00 +0000"
  // (coordinates with eight decimals and their signs, the time in UTC).
  std::string description() const override;

 private:
  CLLocationCoordinate2D coordinate_;
  double altitude_;
  double horizontalAccuracy_;
  double verticalAccuracy_;
  Timestamp timestamp_;
};
