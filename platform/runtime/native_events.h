// Hands platform events to the running JavaScript application as
// NativeEvents events, for the notification and linking events
// (notification_events.h, linking_events.h).
//
// Each event is traced when it is handed over ("nativeEventSent", with its
// body), and again once the listeners have run ("nativeEventDelivered", with
// how many there were) or when no runtime instance is running to take it
// ("nativeEventDropped"). See docs/events.md and docs/trace/events.md.
#pragma once

#include <functional>
#include <string>

#include "platform/foundation/value.h"

namespace rt {

// Sends the event to rt::Instance::current(). `done` (optional) runs once:
// on the JavaScript thread after the listeners, with their number; or at
// once, on the caller's thread, with -1 when no runtime is running.
void sendNativeEvent(const std::string& name, ns::Dictionary body,
                     std::function<void(int listeners)> done = {});

}  // namespace rt
