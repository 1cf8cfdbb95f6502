// FraudNetInterface: hands the JavaScript application a device-data payload
// for fraud screening.
//
// Every request makes a new device-data collector, keeps it in the
// process-wide `collector` slot and answers what it collects. The runtime
// calls the module on the main queue, so creation, collection and every use
// of the slot happen on the main thread, one request at a time.

#include <memory>
#include <optional>
#include <string>

#include "platform/device_data_collector/device_data_collector.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/value.h"
#include "platform/runtime/module.h"

namespace {

// The `collector` slot: the last collector made, kept after its answer until
// the next request replaces it, so at most one collector stays alive between
// requests. Main thread only. Never emptied once filled, not even at exit:
// the slot is never destroyed, so the collector ends with the process and no
// release is reported after the app's last trace event.
std::shared_ptr<DeviceDataCollector>& collector() {
  static auto* slot = new std::shared_ptr<DeviceDataCollector>;
  return *slot;
}

class FraudNetInterface : public rt::Module {
 public:
  static const char* moduleName() { return ""; }

  std::shared_ptr<dispatch::Queue> methodQueue() override { return dispatch::mainQueue(); }

  // Answers [null, payload] or [error, null], once, before it returns.
  void getFraudNetPayload(rt::Callback callback) {
    // Storing the new collector releases the one held before, so at most one
    // collector is alive while this one collects.
    std::shared_ptr<DeviceDataCollector>& slot = collector();
    slot = DeviceDataCollector::create();
    std::optional<ns::Error> error;
    std::optional<std::string> payload = slot->collect(&error);
    // Only the error decides: a broken-off collection may still give text,
    // which is dropped. A collector that gives no text and no error is
    // answered with the null value in place of the payload.
    if (error) {
      callback({ns::Value(*error), ns::Value::null()});
      return;
    }
    callback({ns::Value::null(), payload ? ns::Value(*payload) : ns::Value::null()});
  }
};

const rt::ExportedMethod kMethods[] = {
    RT_EXPORT_METHOD(FraudNetInterface, getFraudNetPayload,
                     "getFraudNetPayload:(callback)callback"),
};

const rt::ModuleClass kFraudNetInterface{.className = "FraudNetInterface",
                                         .moduleName = &FraudNetInterface::moduleName,
                                         .methods = kMethods,
                                         .create = &rt::createModule<FraudNetInterface>};

}  // namespace

RT_REGISTER_MODULE(kFraudNetInterface)
