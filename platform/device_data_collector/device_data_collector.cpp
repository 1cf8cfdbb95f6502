/*
 * Builds device-data collectors that each collection reads the device profile, then answers either
 * a base64 payload of selected device facts, an error, or both, and traces every collector's
 * creation, set-up, collections and release. create() numbers a collector from a process-wide
 * counter, then runs finishSetUp through onMain. collect() also goes through onMain to reach
 * collectOnMain. Both calls wait until the main-thread work has finished. The collection count is
 * changed and read only under mu_, which collectOnMain and the destructor share.
 */
#include "platform/device_data_collector/device_data_collector.h"

#include <openssl/evp.h>

#include <atomic>
#include <future>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/device/profile.h"
#include "platform/device/schema.h"
#include "platform/dispatch/queue.h"
#include "platform/trace/trace.h"

namespace {

namespace key = device::schema::deviceData;
namespace fact = device::schema::device;

constexpr std::string_view kClient = "deviceData";

// Pre-incremented in create(), so the first collector's id is 1.
std::atomic<std::uint64_t> gLastId{0};

const char* threadName() {
  return dispatch::isMainThread() ? "main" : "other";
}

// Runs f on the main thread and answers its result: inline when already
// there, otherwise through the main queue while this thread waits.
template <class F>
std::invoke_result_t<F&> onMain(F f) {
  using R = std::invoke_result_t<F&>;
  // Running inline is required here, because the main thread waiting on its own queue would never
  // return.
  if (dispatch::isMainThread()) return f();
  // The shared pointer lets the queued lambda hold the task by copy. result.get() hands back f's
  // value, or rethrows whatever f threw.
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto result = task->get_future();
  dispatch::mainQueue()->async([task] { (*task)(); });
  return result.get();
}

// A profile section as an object; anything else is reported and read as empty.
nlohmann::json objectSection(std::string_view name) {
  nlohmann::json s = device::section(name);
  if (s.is_object()) return s;
  trace::error("device profile section is not an object", {{"section", name}});
  return nlohmann::json::object();
}

bool flag(const nlohmann::json& section, const device::schema::Boolean& setting) {
  // A missing key falls back silently. A key that is present but of the wrong type is reported,
  // and the fallback is still used.
  if (auto v = device::schema::find(section, setting)) return *v;
  if (device::schema::has(section, setting.name)) {
    trace::error("device profile value is not a boolean",
                 {{"section", "deviceData"}, {"key", setting.name}});
  }
  return setting.fallback;
}

std::string base64(std::string_view bytes) {
  // Room for 4 characters per started 3-byte group plus the NUL that EVP_EncodeBlock writes. For
  // example, 5 bytes need 4*((5+2)/3)+1 = 9. n excludes the NUL.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

// The device facts that go into a payload, in a fixed order; facts the
// profile does not have are left out.
std::string payloadFor(const nlohmann::json& device) {
  static constexpr const char* kFacts[] = {
      fact::model.name,    fact::systemName.name, fact::systemVersion.name,      fact::locale.name,
      fact::timeZone.name, fact::screen.name,     fact::identifierForVendor.name};
  nlohmann::ordered_json facts = nlohmann::ordered_json::object();
  for (const char* key : kFacts) {
    auto it = device.find(key);
    // Null facts count as absent. ordered_json keeps kFacts order, so the same facts always give
    // the same text.
    if (it != device.end() && !it->is_null()) facts[key] = *it;
  }
  // Compact output. Invalid UTF-8 in a fact becomes a replacement character instead of throwing.
  return base64(facts.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

ns::Error breakOffError(const nlohmann::json& section) {
  using device::schema::find;
  using device::schema::has;
  // Starts from the schema fallbacks. Each field is overridden only by a value of the right type,
  // and a wrongly typed value is reported.
  ns::Error e{DeviceDataCollector::kErrorDomain, key::errorCode.fallback,
              key::errorDescription.fallback};
  if (auto text = find(section, key::errorDescription)) {
    e.localizedDescription = std::move(*text);
  } else if (has(section, key::errorDescription.name)) {
    trace::error("device profile value is not text",
                 {{"section", "deviceData"}, {"key", key::errorDescription.name}});
  }
  if (auto code = find(section, key::errorCode)) {
    e.code = *code;
  } else if (has(section, key::errorCode.name)) {
    trace::error("device profile value is not an integer",
                 {{"section", "deviceData"}, {"key", key::errorCode.name}});
  }
  return e;
}

}  // namespace

// The stand-in for the collector's web view: it only knows where it was made
// and whether its page has been loaded.
struct DeviceDataCollector::WebView {
  bool madeOnMainThread = false;
  bool loaded = false;
};

DeviceDataCollector::DeviceDataCollector(std::uint64_t id)
    : id_(id), webView_(std::make_unique<WebView>()) {
  webView_->madeOnMainThread = dispatch::isMainThread();
  trace::client(kClient, "create",
                {{"collector", id_}, {"thread", webView_->madeOnMainThread ? "main" : "other"}});
}

DeviceDataCollector::~DeviceDataCollector() {
  std::uint64_t collections;
  {
    // The count is read under the lock that collectOnMain uses to update it.
    std::lock_guard l(mu_);
    collections = collections_;
  }
  trace::client(kClient, "release",
                {{"collector", id_}, {"collections", collections}, {"thread", threadName()}});
}

std::shared_ptr<DeviceDataCollector> DeviceDataCollector::create() {
  std::shared_ptr<DeviceDataCollector> c(new DeviceDataCollector(++gLastId));
  // Capturing c by reference holds, because onMain returns only after the lambda has run.
  onMain([&c] { c->finishSetUp(); });
  return c;
}

void DeviceDataCollector::finishSetUp() {
  std::lock_guard l(mu_);
  webView_->loaded = true;
  trace::client(kClient, "setUp", {{"collector", id_}, {"thread", threadName()}});
}

std::optional<std::string> DeviceDataCollector::collect(std::optional<ns::Error>* error) {
  return onMain([this, error] { return collectOnMain(error); });
}

std::optional<std::string> DeviceDataCollector::collectOnMain(std::optional<ns::Error>* error) {
  nlohmann::json settings = objectSection("deviceData");
  nlohmann::json device = objectSection("device");
  bool breakOff = flag(settings, key::breakOff);
  bool alsoGivesText = flag(settings, key::alsoGivesText);
  bool emptyPayload = flag(settings, key::emptyPayload);

  std::optional<std::string> text;
  std::optional<ns::Error> failure;
  if (breakOff) failure = breakOffError(settings);
  // When breakOff is off, the answer is a payload and no error. When breakOff and alsoGivesText
  // are both on, the answer is both. When breakOff is on alone, the answer is an error and no
  // text. emptyPayload swaps the facts for an empty string.
  if (!breakOff || alsoGivesText) text = emptyPayload ? std::string() : payloadFor(device);

  // Profile reads happen before locking. The lock covers only the count and its trace event, so
  // each event carries its own collection number.
  std::lock_guard l(mu_);
  ++collections_;
  trace::client(kClient, "collect",
                {{"collector", id_},
                 {"collection", collections_},
                 {"thread", threadName()},
                 {"webViewLoaded", webView_->loaded},
                 {"outcome", failure ? "error" : "payload"},
                 {"text", trace::toJson(ns::Value(text))},
                 {"error", failure ? trace::toJson(ns::Value(*failure)) : trace::json(nullptr)}});
  // The error is assigned even when empty, which clears an earlier one.
  if (error) *error = failure;
  return text;
}
