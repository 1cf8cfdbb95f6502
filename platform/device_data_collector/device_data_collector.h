// Device-data collector stand-in: gathers an opaque payload of device facts
// for fraud screening.
//
// Each collector owns a stand-in web view, made on the thread that creates
// the collector; the rest of its set-up and every collection run on the main
// thread. Collectors are numbered from 1 in the order they are made, and
// their creation, set-up, collections and release are recorded as
// "deviceData" client events in the trace, so the order in which collectors
// come and go can be checked.
//
// What a collection gives is decided by the "device" and "deviceData"
// sections of the device profile, read at each collection (see
// docs/device-profile/clients.md).
//
// Threads: create() and collect() may be called from any thread. Called on
// the main thread they do their main-thread work inline; called elsewhere
// they hand it to the main queue and wait for it. So they must never be
// called from a task that the main thread is blocked waiting for: the main
// loop has to be running (or be the caller) for them to return.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

class DeviceDataCollector {
 public:
  // Domain of the error object that a broken-off collection sets.
  static constexpr const char* kErrorDomain = "DeviceDataCollectorErrorDomain";

  // A new collector, set up and ready to collect when this returns.
  static std::shared_ptr<DeviceDataCollector> create();

  // Runs one whole collection on the main thread and answers the payload
  // text (base64 of a JSON object of device facts; possibly empty).
  // When the collection breaks off, sets *error to an error object and
  // answers either nothing or a text, as the profile says; otherwise resets
  // *error to none. error may be null when the caller does not want it.
  std::optional<std::string> collect(std::optional<ns::Error>* error);

  std::uint64_t id() const { return id_; }

  // Records the release.
  ~DeviceDataCollector();

  DeviceDataCollector(const DeviceDataCollector&) = delete;
  DeviceDataCollector& operator=(const DeviceDataCollector&) = delete;

 private:
  struct WebView;
  explicit DeviceDataCollector(std::uint64_t id);
  void finishSetUp();  // main thread
  std::optional<std::string> collectOnMain(std::optional<ns::Error>* error);

  const std::uint64_t id_;
  std::mutex mu_;
  std::unique_ptr<WebView> webView_;
  std::uint64_t collections_ = 0;
};
