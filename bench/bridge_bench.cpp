// What a user of the bridge pays, each figure beside a baseline measured in
// the same run, as p50 and p99 and as their ratio:
//   (a) a fire-and-forget module call: CPU time on the JavaScript thread per
//       call, against a bare JavaScriptCore C-API host function;
//   (b) a sequential request round trip (JavaScript call, module queue,
//       callback on the JavaScript thread), against a bare two-thread futex
//       ping-pong, with every thread on one CPU and with free placement;
//   (c) launching the app on a bundle to the registered application's first
//       line of JavaScript, and the whole process with its exit, against
//       zm_min_jsc: a context that evaluates the same bundle and nothing else;
//   (d) request round trips during a 10,000 calls/s fire-and-forget burst,
//       against the same round trips with no burst; and, to show where that
//       goes, the share of trips the burst's calls touch, the trips they
//       leave alone, and the trips during the burst's timer alone, making
//       no calls;
//   (e) clearing 50,000 pending timers from JavaScript in the reverse of
//       their creation order, against clearing them in creation order: CPU
//       time on the JavaScript thread per clearTimeout.
//   (f) parse scaling, 4n values against n (bench/parse_bench.cpp).
// Scratch files go to a directory of the run's own (mkdtemp).
//
// usage: zm_bench [--quick] [--trips N] [--calls N], in any order

#include <JavaScriptCore/JavaScript.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/options.h"
#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/bundle.h"
#include "platform/runtime/module.h"
#include "platform/runtime/runtime.h"
#include "platform/trace/trace.h"

extern char** environ;

void parseScalingRows(bool quick);  // bench/parse_bench.cpp

namespace {

// ---- Clocks and figures ----

std::int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t threadCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Figure {
  double p50 = 0, p99 = 0;
  std::size_t n = 0;
};

Figure figureOf(std::vector<double> samples) {
  Figure f;
  f.n = samples.size();
  if (samples.empty()) return f;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    auto i = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(i, samples.size() - 1)];
  };
  f.p50 = at(0.50);
  f.p99 = at(0.99);
  return f;
}

std::string fmtNs(double ns) {
  char buf[32];
  if (ns >= 1e6) {
    std::snprintf(buf, sizeof buf, "%.1f ms", ns / 1e6);
  } else if (ns >= 1e3) {
    std::snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f ns", ns);
  }
  return buf;
}

void report(const std::string& what, const std::string& placement, Figure value, Figure base) {
  std::printf("  %-46s %-8s p50 %10s p99 %10s | base p50 %10s p99 %10s | x%.1f x%.1f\n",
              what.c_str(), placement.c_str(), fmtNs(value.p50).c_str(), fmtNs(value.p99).c_str(),
              fmtNs(base.p50).c_str(), fmtNs(base.p99).c_str(),
              base.p50 > 0 ? value.p50 / base.p50 : 0, base.p99 > 0 ? value.p99 / base.p99 : 0);
  std::fflush(stdout);
}

// ---- CPU placement ----

cpu_set_t gAllCpus;

// Threads inherit the placement of the thread that creates them, so setting
// it on this thread before a runtime starts places the JavaScript thread
// and the module threads it creates.
void placeOnOneCpu(bool one) {
  if (!one) {
    sched_setaffinity(0, sizeof gAllCpus, &gAllCpus);
    return;
  }
  int last = -1;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &gAllCpus)) last = c;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(last, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// ---- The modules under test ----

std::atomic<long> gTracked{0};

// Stamps of echo calls reaching the module's queue; the time between two in
// a chain is one round trip. Written by the module thread only, read once the
// app is idle.
std::vector<std::int64_t> gEchoStamps;
// Stamps of fire-and-forget calls reaching their module, kept only while a
// burst's calls are being placed among its round trips.
std::vector<std::int64_t> gBurstStamps;

class BenchInterface : public rt::Module {
 public:
  static const char* moduleName() { return ""; }
  void track(rt::Text action, rt::DictArg data) {
    (void)action;
    (void)data;
    gTracked.fetch_add(1, std::memory_order_relaxed);
    if (gBurstStamps.size() < gBurstStamps.capacity()) gBurstStamps.push_back(nowNs());
  }
};
const rt::ExportedMethod kBenchMethods[] = {
    RT_EXPORT_METHOD(BenchInterface, track, "track:(text)action data:(dictionary)data"),
};
const rt::ModuleClass kBenchInterface{.className = "BenchInterface",
                                      .moduleName = &BenchInterface::moduleName,
                                      .methods = kBenchMethods,
                                      .create = &rt::createModule<BenchInterface>};

class BenchEchoInterface : public rt::Module {
 public:
  static const char* moduleName() { return ""; }
  void echo(rt::Callback callback) {
    if (gEchoStamps.size() < gEchoStamps.capacity()) gEchoStamps.push_back(nowNs());
    callback({});
  }
};
const rt::ExportedMethod kEchoMethods[] = {
    RT_EXPORT_METHOD(BenchEchoInterface, echo, "echo:(callback)callback"),
};
const rt::ModuleClass kBenchEchoInterface{.className = "BenchEchoInterface",
                                          .moduleName = &BenchEchoInterface::moduleName,
                                          .methods = kEchoMethods,
                                          .create = &rt::createModule<BenchEchoInterface>};

}  // namespace

RT_REGISTER_MODULE(kBenchInterface)
RT_REGISTER_MODULE(kBenchEchoInterface)

namespace {

std::filesystem::path gScratch;

// One runtime instance on a bundle that only registers the app.
class Runtime {
 public:
  Runtime() {
    auto bundle = gScratch / "bench.jsbundle";
    std::ofstream(bundle) << "AppRegistry.registerApplication('bench', function () {});";
    std::string error;
    ns::NSBundle::loadMainBundle(ZM_BINARY_DIR "/sample_app", &error);
    device::setAppDir(gScratch);
    instance_ =
        rt::Instance::start({"file://" + bundle.string(), "bench", std::nullopt, std::nullopt});
    dispatch::runMainLoop(true);
  }
  ~Runtime() { instance_->shutdown(); }

  // Runs the source on the JavaScript thread and waits until the app is
  // idle again; `done` runs on the JavaScript thread right after the source.
  void run(const std::string& source, std::function<void()> done = {}) {
    queue(source, std::move(done));
    dispatch::runMainLoop(true);
  }
  // The same without the wait, for sources that leave work pending.
  void queue(const std::string& source, std::function<void()> done = {}) {
    instance_->evaluate(source, "bench://run", [done = std::move(done)](ns::Value) {
      if (done) done();
    });
  }

 private:
  std::shared_ptr<rt::Instance> instance_;
};

// ---- (a) fire-and-forget calls ----

constexpr int kCallsPerRound = 2000;

// A bare JavaScriptCore C-API host function called the same way, in a
// context of its own.
class BareHostCall {
 public:
  BareHostCall() {
    ctx_ = JSGlobalContextCreate(nullptr);
    JSStringRef name = JSStringCreateWithUTF8CString("noop");
    auto noop = [](JSContextRef c, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                   JSValueRef*) -> JSValueRef { return JSValueMakeUndefined(c); };
    JSObjectSetProperty(ctx_, JSContextGetGlobalObject(ctx_), name,
                        JSObjectMakeFunctionWithCallback(ctx_, name, noop),
                        kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
    const std::string loop =
        "for (var i = 0; i < " + std::to_string(kCallsPerRound) + "; i++) noop('a', {k: 1});";
    src_ = JSStringCreateWithUTF8CString(loop.c_str());
  }
  ~BareHostCall() {
    JSStringRelease(src_);
    JSGlobalContextRelease(ctx_);
  }
  // CPU time per call of one round.
  double round() {
    auto t0 = threadCpuNs();
    JSEvaluateScript(ctx_, src_, nullptr, nullptr, 1, nullptr);
    return static_cast<double>(threadCpuNs() - t0) / kCallsPerRound;
  }

 private:
  JSGlobalContextRef ctx_;
  JSStringRef src_;
};

// One round of bridge calls: CPU time of the JavaScript thread per call.
double fireAndForgetRound(Runtime& rt, const std::string& loop) {
  std::int64_t t0 = 0, t1 = 0;
  const long before = gTracked.load();
  rt.run("0", [&t0] { t0 = threadCpuNs(); });
  rt.run(loop);  // returns once the module ran every call
  // Stamped in a later turn, so that the calls' hand-over to their queue,
  // which follows the loop's turn, is counted.
  rt.run("0", [&t1] { t1 = threadCpuNs(); });
  if (gTracked.load() - before != kCallsPerRound) {
    std::fprintf(stderr, "zm_bench: fire-and-forget calls were lost\n");
    std::exit(1);
  }
  return static_cast<double>(t1 - t0) / kCallsPerRound;
}

// The bridge's rounds and the baseline's alternate, so that both see the
// same conditions; the first rounds of each warm the JIT up.
std::pair<Figure, Figure> fireAndForgetCpu(Runtime& rt, int rounds) {
  const std::string loop = "for (var i = 0; i < " + std::to_string(kCallsPerRound) +
                           "; i++) NativeModules.BenchInterface.track('a', {k: 1});";
  BareHostCall bare;
  std::vector<double> bridge, base;
  for (int r = 0; r < rounds + 10; ++r) {
    double b = fireAndForgetRound(rt, loop);
    double h = bare.round();
    if (r >= 10) {
      bridge.push_back(b);
      base.push_back(h);
    }
  }
  return {figureOf(bridge), figureOf(base)};
}

// ---- (b) round trips ----

// A bare round trip between two threads that sleep on a futex word: the
// cheapest hand-over there and back that does not spin.
Figure futexPingPong(int trips) {
  std::atomic<std::int32_t> turn{0};
  auto wait = [&](std::int32_t notWhile) {
    while (turn.load(std::memory_order_acquire) == notWhile) {
      syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&turn), FUTEX_WAIT_PRIVATE, notWhile,
              nullptr, nullptr, 0);
    }
  };
  auto give = [&](std::int32_t to) {
    turn.store(to, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&turn), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
  };
  std::thread peer([&] {
    for (int i = 0; i < trips + 100; ++i) {
      wait(0);
      give(0);
    }
  });
  std::vector<double> rt;
  for (int i = 0; i < trips + 100; ++i) {
    auto t0 = nowNs();
    give(1);
    wait(1);
    if (i >= 100) rt.push_back(static_cast<double>(nowNs() - t0));
  }
  peer.join();
  return figureOf(rt);
}

// The chain of echo calls, each made from the previous one's callback, for
// a number of trips or for a time in milliseconds, optionally with a burst of
// fire-and-forget calls at a steady rate beside it.
// With `calls` false the burst's timer runs as it would but makes no call:
// what the timer alone costs the round trips.
std::string echoChain(long trips, long forMs, long burstPerSecond, bool calls = true) {
  std::string s = "(function () { var t0 = Date.now(), left = " + std::to_string(trips) +
                  ", forMs = " + std::to_string(forMs) +
                  ", rate = " + std::to_string(burstPerSecond) + ", sent = 0, timer = null" +
                  ", calls = " + (calls ? "true" : "false") + ";\n";
  s += R"JS(
  if (rate > 0) {
    timer = setInterval(function () {
      var owed = Math.floor((Date.now() - t0) * rate / 1000) - sent;
      for (; owed > 0; owed--, sent++) if (calls) NativeModules.BenchInterface.track('burst', {k: sent});
    }, 1);
  }
  function next() {
    if (forMs > 0 ? Date.now() - t0 >= forMs : left-- <= 0) {
      if (timer !== null) clearInterval(timer);
      return;
    }
    NativeModules.BenchEchoInterface.echo(next);
  }
  next();
})();)JS";
  return s;
}

// The fire-and-forget calls a second of (d)'s burst.
constexpr long kBurstPerSecond = 10'000;

// The first trips of a chain warm it up and are not counted.
constexpr std::size_t kWarmUpTrips = 100;

std::vector<double> tripsOf(std::size_t skip) {
  std::vector<double> out;
  for (std::size_t i = skip + 1; i < gEchoStamps.size(); ++i) {
    out.push_back(static_cast<double>(gEchoStamps[i] - gEchoStamps[i - 1]));
  }
  return out;
}

Figure roundTrips(Runtime& rt, long trips) {
  gEchoStamps.clear();
  gEchoStamps.reserve(static_cast<std::size_t>(trips) + 1);
  rt.run(echoChain(trips, 0, 0));
  return figureOf(tripsOf(kWarmUpTrips));
}

Figure roundTripsFor(Runtime& rt, long ms, long burstPerSecond, long* burstSent,
                     bool calls = true) {
  gEchoStamps.clear();
  gEchoStamps.reserve(4'000'000);
  const long before = gTracked.load();
  rt.run(echoChain(0, ms, burstPerSecond, calls));
  if (burstSent) *burstSent = gTracked.load() - before;
  return figureOf(tripsOf(kWarmUpTrips));
}

// Where the last run's burst calls landed among its round trips (stamped
// when gBurstStamps had room reserved before the run): the share of trips
// they touched, and the trips they left alone. A trip is touched when the
// module ran burst calls during it, or when the JavaScript thread made them:
// in the trip before, whose turn ran the interval.
struct BurstPlacement {
  double touchedShare = 0;
  Figure untouched;
};

BurstPlacement placeBurst() {
  std::vector<bool> ranCalls;
  std::size_t next = 0;
  for (std::size_t i = kWarmUpTrips + 1; i < gEchoStamps.size(); ++i) {
    while (next < gBurstStamps.size() && gBurstStamps[next] <= gEchoStamps[i - 1]) ++next;
    ranCalls.push_back(next < gBurstStamps.size() && gBurstStamps[next] <= gEchoStamps[i]);
  }
  std::vector<double> untouched;
  std::size_t touched = 0;
  for (std::size_t t = 0; t < ranCalls.size(); ++t) {
    if (ranCalls[t] || (t + 1 < ranCalls.size() && ranCalls[t + 1])) {
      ++touched;
    } else {
      const std::size_t i = kWarmUpTrips + t + 1;
      untouched.push_back(static_cast<double>(gEchoStamps[i] - gEchoStamps[i - 1]));
    }
  }
  std::vector<std::int64_t>().swap(gBurstStamps);
  BurstPlacement p;
  if (!ranCalls.empty()) {
    p.touchedShare = static_cast<double>(touched) / static_cast<double>(ranCalls.size());
  }
  p.untouched = figureOf(std::move(untouched));
  return p;
}

// ---- (c) launch ----

struct ProcessTimes {
  double firstLine = 0, whole = 0;
};

// Runs the program with stdout on a pipe and times the marker's arrival
// there and the process's end.
std::optional<ProcessTimes> timeProcess(const std::vector<std::string>& argv,
                                        const std::string& marker) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  auto t0 = nowNs();
  int err = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string seen;
  std::optional<std::int64_t> first;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!first) {
      seen.append(buf, static_cast<std::size_t>(n));
      if (seen.find(marker) != std::string::npos) first = nowNs();
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  auto t1 = nowNs();
  if (!first || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return ProcessTimes{static_cast<double>(*first - t0), static_cast<double>(t1 - t0)};
}

bool launch(int runs) {
  const std::string marker = "zm-bench-first-line";
  // The sample app with its bundle's application replaced by one whose first
  // line is the marker; the rest of the bundle loads as it is.
  auto app = gScratch / "app";
  std::filesystem::copy(ZM_BINARY_DIR "/sample_app", app, std::filesystem::copy_options::recursive);
  std::ofstream(app / "main.jsbundle", std::ios::app)
      << "\nAppRegistry.registerApplication('zelvan_mobile', function () {\n  console.log('"
      << marker << "');\n});\n";
  const std::vector<std::string> appArgv = {ZM_BINARY_DIR "/zelvan_mobile", app.string()};
  const std::vector<std::string> minArgv = {ZM_BINARY_DIR "/bench/zm_min_jsc",
                                            (app / "main.jsbundle").string(), "zelvan_mobile"};
  std::vector<double> appFirst, appWhole, minFirst, minWhole;
  for (int i = 0; i < runs + 1; ++i) {  // the first run of each warms the page cache
    auto a = timeProcess(appArgv, marker);
    auto m = timeProcess(minArgv, marker);
    if (!a || !m) {
      std::fprintf(stderr, "zm_bench: %s did not reach the bundle's first line or failed\n",
                   !a ? "the app" : "zm_min_jsc");
      return false;
    }
    if (i == 0) continue;
    appFirst.push_back(a->firstLine);
    appWhole.push_back(a->whole);
    minFirst.push_back(m->firstLine);
    minWhole.push_back(m->whole);
  }
  report("(c) launch to the application's first line", "free", figureOf(appFirst),
         figureOf(minFirst));
  report("(c) whole process, exit included", "free", figureOf(appWhole), figureOf(minWhole));
  return true;
}

// ---- (e) cancelling timers ----

constexpr int kPendingTimers = 50'000;

// One round: sets kPendingTimers timers that never come due within the run,
// then clears them, newest first or oldest first; the CPU time of the
// JavaScript thread per clear.
double clearTimersRound(Runtime& rt, bool newestFirst) {
  const std::string n = std::to_string(kPendingTimers);
  // The timers keep the app from going idle until they are cleared, so both
  // parts are queued before the wait.
  std::int64_t t0 = 0, t1 = 0;
  rt.queue("var zmBenchIds = []; for (var i = 0; i < " + n +
               "; i++) zmBenchIds.push(setTimeout(function () {}, 2147483647));",
           [&t0] { t0 = threadCpuNs(); });
  rt.run(newestFirst
             ? "for (var i = zmBenchIds.length - 1; i >= 0; i--) clearTimeout(zmBenchIds[i]);"
             : "for (var i = 0; i < zmBenchIds.length; i++) clearTimeout(zmBenchIds[i]);",
         [&t1] { t1 = threadCpuNs(); });
  rt.run("zmBenchIds = null;");
  return static_cast<double>(t1 - t0) / kPendingTimers;
}

// Both orders alternate, so that both see the same conditions; the first
// round of each warms the JIT up.
std::pair<Figure, Figure> clearTimersCpu(Runtime& rt, int rounds) {
  std::vector<double> reverse, forward;
  for (int r = 0; r < rounds + 1; ++r) {
    double b = clearTimersRound(rt, true);
    double f = clearTimersRound(rt, false);
    if (r >= 1) {
      reverse.push_back(b);
      forward.push_back(f);
    }
  }
  return {figureOf(reverse), figureOf(forward)};
}

std::string placementName(bool one) {
  return one ? "one CPU" : "free";
}

}  // namespace

int main(int argc, char** argv) {
  // --quick: fewer rounds of each figure.
  // --trips N: only N bridge round trips, for counting system calls per trip
  // from outside (strace -f -c -e trace=futex zm_bench --trips N).
  // --calls N: only N rounds of fire-and-forget calls, for profiling the
  // JavaScript thread's share from outside (perf record -g zm_bench --calls N).
  bool quick = false;
  long onlyTrips = 0, onlyCalls = 0;
  if (!bench::parseOptions(argc, argv,
                           {{"--quick", &quick}, {"--trips", &onlyTrips}, {"--calls", &onlyCalls}},
                           "usage: zm_bench [--quick] [--trips N] [--calls N]")) {
    return 2;
  }
  const int rounds = quick ? 20 : 100;
  const long trips = quick ? 5'000 : 50'000;
  const long burstMs = quick ? 300 : 2'000;
  const int launches = quick ? 5 : 30;

  char dirTemplate[] = "/tmp/zm-bench-XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    std::perror("zm_bench: mkdtemp");
    return 1;
  }
  gScratch = dirTemplate;
  sched_getaffinity(0, sizeof gAllCpus, &gAllCpus);
  dispatch::markMainThread();
  trace::open("/dev/null");  // the trace is not what is measured

  std::printf("zm_bench: %d CPUs allowed, load average ", CPU_COUNT(&gAllCpus));
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    char la[64] = {};
    if (std::fgets(la, sizeof la, f)) std::printf("%s", la);
    std::fclose(f);
  }
  std::printf("\n");

  if (onlyTrips > 0) {
    Runtime rt;
    Figure f = roundTrips(rt, onlyTrips);
    std::printf("  %ld bridge round trips: p50 %s p99 %s\n", onlyTrips, fmtNs(f.p50).c_str(),
                fmtNs(f.p99).c_str());
    std::filesystem::remove_all(gScratch);
    return 0;
  }
  if (onlyCalls > 0) {
    Runtime rt;
    Figure f = fireAndForgetCpu(rt, static_cast<int>(onlyCalls)).first;
    std::printf("  %ld rounds of %d fire-and-forget calls: JS-thread CPU per call p50 %s p99 %s\n",
                onlyCalls, kCallsPerRound, fmtNs(f.p50).c_str(), fmtNs(f.p99).c_str());
    std::filesystem::remove_all(gScratch);
    return 0;
  }
  for (bool one : {false, true}) {
    placeOnOneCpu(one);
    Runtime rt;
    const auto where = placementName(one);
    auto [calls, bare] = fireAndForgetCpu(rt, rounds);
    report("(a) fire-and-forget call, JS-thread CPU", where, calls, bare);
    report("(b) request round trip", where, roundTrips(rt, trips), futexPingPong(trips));
    long sent = 0;
    Figure idle = roundTripsFor(rt, burstMs, 0, nullptr);
    // The burst's calls are stamped too, to place them among the trips.
    gBurstStamps.reserve(static_cast<std::size_t>(kBurstPerSecond * burstMs / 1000 * 2));
    Figure busy = roundTripsFor(rt, burstMs, kBurstPerSecond, &sent);
    BurstPlacement placed = placeBurst();
    report("(d) round trip in a 10,000/s burst vs idle", where, busy, idle);
    std::printf("      (burst: %ld calls in %ld ms)\n", sent, burstMs);
    // Where (d) goes: the trips the burst's calls touch, and the others.
    report("  (d) trips its calls leave alone, vs idle", where, placed.untouched, idle);
    std::printf(
        "      (its calls touch %.2f%% of the trips: its JavaScript turns', and its module's)\n",
        100 * placed.touchedShare);
    // And the burst's 1 ms timer with its calls left out.
    report("  (d) its 1 ms timer alone, no calls, vs idle", where,
           roundTripsFor(rt, burstMs, kBurstPerSecond, nullptr, false), idle);
  }
  placeOnOneCpu(false);
  {
    Runtime rt;
    auto [reverse, forward] = clearTimersCpu(rt, quick ? 5 : 20);
    report("(e) clear 50,000 timers, reverse vs in order", "free", reverse, forward);
  }
  parseScalingRows(quick);  // (f), bench/parse_bench.cpp
  bool ok = launch(launches);

  std::error_code ec;
  std::filesystem::remove_all(gScratch, ec);
  return ok ? 0 : 1;
}
