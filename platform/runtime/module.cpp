// The native module contract's own code (module.h): the process-wide list
// of module classes, bridge callbacks backed by a C++ function, and the
// native log.
//
// Threads: any. Classes register during static initialisation and runtime
// instances read the list when they start, both under the list's lock; a
// callback backed by a function runs it on the thread that calls the
// callback; the native log writes through the trace, which writes events
// from all threads whole and in order.
#include <mutex>

#include "platform/runtime/module.h"
#include "platform/trace/trace.h"

namespace rt {

namespace {
struct Registry {
  std::mutex mu;
  std::vector<const ModuleClass*> classes;
};
// Created on first use, so that classes registering during static
// initialisation of any translation unit find it ready.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

class FunctionTarget : public Callback::Target {
 public:
  explicit FunctionTarget(std::function<void(ns::Array)> fn) : fn_(std::move(fn)) {}
  void invoke(ns::Array args) override { fn_(std::move(args)); }

 private:
  std::function<void(ns::Array)> fn_;
};
}  // namespace

Callback Callback::fromFunction(std::function<void(ns::Array)> fn) {
  return Callback(std::make_shared<FunctionTarget>(std::move(fn)));
}

void registerModule(const ModuleClass* cls) {
  auto& r = registry();
  std::lock_guard l(r.mu);
  r.classes.push_back(cls);
}

std::vector<const ModuleClass*> registeredModules() {
  auto& r = registry();
  std::lock_guard l(r.mu);
  return r.classes;
}

void nativeLog(int level, const char* file, int line, std::string_view format,
               std::initializer_list<ns::FormatArg> args) {
  trace::nativeLog(level, file ? file : "", line, ns::format(format, args));
}

}  // namespace rt
