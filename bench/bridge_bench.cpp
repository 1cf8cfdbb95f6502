// Cost of crossing the bridge, measured in one run against a baseline:
//   bare      a JavaScriptCore C-API host function called from JavaScript
//   track     a fire-and-forget module call (a tracking method whose client
//             only records), until the module has run it
//   request   a request round trip: getAppVersion to its callback, one after
//             the other (latency) and many at once (throughput)
// Times are wall-clock: the work runs on the JavaScript thread and the module
// queues. After the table, each result is printed as a ratio to the bare call.

#include <JavaScriptCore/JavaScript.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/bundle.h"
#include "platform/runtime/module.h"
#include "platform/runtime/runtime.h"
#include "platform/trace/trace.h"

namespace {

std::atomic<long> gTracked{0};

// A tracking method with a client that only counts.
class BenchInterface : public rt::Module {
 public:
  static const char* moduleName() { return ""; }
  void track(rt::Text action, rt::DictArg data) {
    benchmark::DoNotOptimize(action);
    benchmark::DoNotOptimize(data);
    gTracked.fetch_add(1, std::memory_order_relaxed);
  }
};
const rt::ExportedMethod kBenchMethods[] = {
    RT_EXPORT_METHOD(BenchInterface, track, "track:(text)action data:(dictionary)data"),
};
const rt::ModuleClass kBenchInterface{"BenchInterface",
                                      &BenchInterface::moduleName,
                                      kBenchMethods,
                                      nullptr,
                                      false,
                                      &rt::createModule<BenchInterface>};

}  // namespace

RT_REGISTER_MODULE(kBenchInterface)

namespace {

JSValueRef noop(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                JSValueRef*) {
  return JSValueMakeUndefined(ctx);
}

void evalIn(JSGlobalContextRef ctx, const std::string& source) {
  JSStringRef s = JSStringCreateWithUTF8CString(source.c_str());
  JSEvaluateScript(ctx, s, nullptr, nullptr, 1, nullptr);
  JSStringRelease(s);
}

void BM_BareHostCall(benchmark::State& state) {
  const long n = state.range(0);
  JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
  JSStringRef name = JSStringCreateWithUTF8CString("noop");
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name,
                      JSObjectMakeFunctionWithCallback(ctx, name, noop), kJSPropertyAttributeNone,
                      nullptr);
  JSStringRelease(name);
  const std::string loop = "for (var i = 0; i < " + std::to_string(n) + "; i++) noop('a', {k: 1});";
  for (auto _ : state) evalIn(ctx, loop);
  state.SetItemsProcessed(state.iterations() * n);
  JSGlobalContextRelease(ctx);
}

// One runtime instance on a bundle that only registers the app.
class Runtime {
 public:
  Runtime() {
    dir_ = std::filesystem::temp_directory_path() / "zm-bench";
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "main.jsbundle")
        << "AppRegistry.registerApplication('bench', function () {});";
    std::string error;
    ns::NSBundle::loadMainBundle(ZM_BINARY_DIR "/sample_app", &error);
    device::setAppDir(dir_);
    instance_ = rt::Instance::start(
        {"file://" + (dir_ / "main.jsbundle").string(), "bench", std::nullopt, std::nullopt});
    dispatch::runMainLoop(true);
  }
  ~Runtime() {
    instance_->shutdown();
    std::filesystem::remove_all(dir_);
  }
  void run(const std::string& source) {
    instance_->evaluate(source, "bench://loop");
    dispatch::runMainLoop(true);
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<rt::Instance> instance_;
};

void BM_FireAndForgetModuleCall(benchmark::State& state) {
  const long n = state.range(0);
  Runtime rt;
  const std::string loop = "for (var i = 0; i < " + std::to_string(n) +
                           "; i++) NativeModules.BenchInterface.track('a', {k: 1});";
  for (auto _ : state) {
    const long before = gTracked.load();
    rt.run(loop);  // returns once the module's queue has run every call
    if (gTracked.load() - before != n) state.SkipWithError("calls lost");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_RequestRoundTripSequential(benchmark::State& state) {
  const long n = state.range(0);
  Runtime rt;
  const std::string chain =
      "(function next(k) { if (k > 0) NativeModules.GetAppVersionInterface.getAppVersion("
      "function () { next(k - 1); }); })(" +
      std::to_string(n) + ");";
  for (auto _ : state) rt.run(chain);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_RequestRoundTripConcurrent(benchmark::State& state) {
  const long n = state.range(0);
  Runtime rt;
  const std::string burst = "var got = 0; for (var i = 0; i < " + std::to_string(n) +
                            "; i++) NativeModules.GetAppVersionInterface.getAppVersion("
                            "function () { got++; });";
  for (auto _ : state) rt.run(burst);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_BareHostCall)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FireAndForgetModuleCall)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestRoundTripSequential)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestRoundTripConcurrent)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints the table as usual, then every result as a ratio of its time per
// call to the bare host call's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.iterations == 0) continue;
      double items =
          r.counters.count("items_per_second") ? r.counters.at("items_per_second").value : 0;
      if (items > 0) perCall_[r.benchmark_name()] = 1e9 / items;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double base = 0;
    for (const auto& [name, ns] : perCall_) {
      if (name.rfind("BM_BareHostCall", 0) == 0) base = ns;
    }
    if (base <= 0) return;
    std::printf("\nper call, as a ratio to the bare JavaScriptCore host call (%.1f ns):\n", base);
    for (const auto& [name, ns] : perCall_) {
      std::printf("  %-40s %10.1f ns  x%.1f\n", name.c_str(), ns, ns / base);
    }
  }

 private:
  std::map<std::string, double> perCall_;
};

}  // namespace

int main(int argc, char** argv) {
  dispatch::markMainThread();
  trace::open("/dev/null");  // the trace is not what is measured
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
