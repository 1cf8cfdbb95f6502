// A native module as a runtime instance holds it: its class, its name and
// its methods as JavaScript sees them, its Module object and its method
// queue. Only platform/runtime includes this header.
//
// Threads: the class, the name, the methods and the constants are written
// while the instance starts, on the main thread, and only read afterwards,
// by any thread. The Module object and the method queue are made on first
// need, under `mu`, by whichever thread needs them first (the main thread
// for a module set up on the main queue, the JavaScript thread for a first
// call, a module's queue when a batch of calls runs); the thread that stops
// the runtime takes them, and sets `stopped`, under the same lock.
// `queueForJS` is the JavaScript thread's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/foundation/value.h"
#include "platform/runtime/module.h"

namespace rt {

struct ModuleState {
  const ModuleClass* cls = nullptr;
  std::string name;
  struct Method {
    std::string jsName;
    const ExportedMethod* exported = nullptr;
    std::vector<ParsedArg> args;
    std::string signature;              // keeps the parsed names' storage alive
    std::size_t module = 0, index = 0;  // where the JavaScript function finds it
  };
  std::vector<Method> methods;
  std::mutex mu;
  std::shared_ptr<Module> instance;
  // Set under the lock; a batch of calls also reads it without, while it
  // runs.
  std::atomic<bool> stopped{false};
  std::shared_ptr<dispatch::Queue> queue;
  // The same queue, kept by the JavaScript thread for its calls so that a
  // call takes no lock for it; let go of when the context goes.
  std::shared_ptr<dispatch::Queue> queueForJS;
  std::optional<ns::Dictionary> constants;

  // The instance, created on first need; none once the runtime has stopped.
  std::shared_ptr<Module> ensureInstance() {
    std::lock_guard l(mu);
    if (stopped) return nullptr;
    if (!instance) instance = cls->create();
    return instance;
  }

  // The method queue, the module's own when it names one, else a serial
  // queue made for it; none once the runtime has stopped.
  std::shared_ptr<dispatch::Queue> ensureQueue() {
    auto m = ensureInstance();
    if (!m) return nullptr;
    std::lock_guard l(mu);
    if (!queue) {
      queue = m->methodQueue();
      if (!queue) queue = dispatch::createSerialQueue(name);
    }
    return queue;
  }
};

// Every module of an instance, held by each batch of calls in flight so
// that the modules outlive the calls.
using ModuleList = std::vector<std::shared_ptr<ModuleState>>;

}  // namespace rt
