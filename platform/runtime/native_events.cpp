/*
 * Forwards a native event to the current runtime instance, tracing it when sent, when dropped for
 * lack of an instance, and when delivered with its listener count.
 */
#include "platform/runtime/native_events.h"

#include <memory>

#include "platform/runtime/runtime.h"
#include "platform/trace/trace.h"

namespace rt {

void sendNativeEvent(const std::string& name, ns::Dictionary body,
                     std::function<void(int listeners)> done) {
  ns::Value value(std::move(body));
  trace::platform("nativeEventSent", {{"name", name}, {"body", trace::toJson(value)}});
  std::shared_ptr<Instance> instance = Instance::current();
  if (!instance) {
    trace::platform("nativeEventDropped", {{"name", name}, {"reason", "no JavaScript runtime"}});
    // With no instance, -1 reaches `done` at once, unlike the 0 a stopped instance reports.
    if (done) done(-1);
    return;
  }
  instance->sendEvent(name, std::move(value), [name, done = std::move(done)](int listeners) {
    trace::platform("nativeEventDelivered", {{"name", name}, {"listeners", listeners}});
    if (done) done(listeners);
  });
}

}  // namespace rt
