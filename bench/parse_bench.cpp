// (f) Parse scaling: the readers of what the shell is given (a binary and an
// XML property list, the device profile's JSON) at n and at 4n values, each
// size's p50 and p99 over the rounds, and their ratio. Time in proportion
// to the input shows as x4; a reader that walks a list from its start for
// each element shows as x16.

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/device/profile.h"
#include "platform/foundation/plist.h"
#include "platform/headless/profile_schema.h"
#include "tests/support/plist_writer.h"

namespace {

std::int64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Percentiles {
  double p50 = 0, p99 = 0;
};

Percentiles percentilesOf(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    auto i = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(i, samples.size() - 1)];
  };
  return {at(0.50), at(0.99)};
}

// Milliseconds per round of `read` on `input`.
Percentiles timed(int rounds, const std::string& input,
                  const std::function<bool(const std::string&)>& read) {
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = monotonicNs();
    if (!read(input)) {
      std::fprintf(stderr, "zm_bench: (f) a reader refused its input\n");
      return {};
    }
    ms.push_back(static_cast<double>(monotonicNs() - t0) / 1e6);
  }
  return percentilesOf(std::move(ms));
}

void row(const char* what, int n, int rounds, const std::function<std::string(int)>& make,
         const std::function<bool(const std::string&)>& read) {
  const std::string small = make(n), large = make(4 * n);
  (void)timed(1, large, read);  // warm up: the allocator's arenas, the pages
  const Percentiles base = timed(rounds, small, read);
  const Percentiles value = timed(rounds, large, read);
  std::printf(
      "  (f) %-34s %7d vs %7d  p50 %8.1f ms p99 %8.1f ms | base p50 %8.1f ms p99 %8.1f ms | "
      "x%.1f x%.1f\n",
      what, 4 * n, n, value.p50, value.p99, base.p50, base.p99,
      base.p50 > 0 ? value.p50 / base.p50 : 0, base.p99 > 0 ? value.p99 / base.p99 : 0);
  std::fflush(stdout);
}

bool readsPlist(const std::string& bytes) {
  std::string why;
  return ns::valueFromPlist(bytes, &why).has_value();
}

}  // namespace

// The rows of (f); `quick` takes a quarter of the values and fewer rounds.
void parseScalingRows(bool quick) {
  const int n = quick ? 25'000 : 100'000;
  const int rounds = quick ? 5 : 15;
  std::printf("  (f) parse scaling: 4n values vs n (linear: x4)\n");
  row(
      "binary plist, array of booleans", n, rounds,
      [](int count) {
        return *ns::plistFromValue(
            ns::Value(ns::Array(static_cast<std::size_t>(count), ns::Value::boolean(true))),
            ns::PlistFormat::Binary);
      },
      readsPlist);
  // Built as text: the library's own writer takes time in the square of a
  // dictionary's size.
  row(
      "XML plist, dictionary of booleans", n, rounds,
      [](int count) {
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
        for (int i = 0; i < count; ++i) xml += "<key>k" + std::to_string(i) + "</key><true/>";
        return xml + "</dict></plist>";
      },
      readsPlist);
  row(
      "profile JSON, empty objects", n, rounds,
      [](int count) {
        std::string text = R"({"launch": {"options": {"list": [)";
        for (int i = 0; i < count; ++i) text += i ? ",{}" : "{}";
        return text + "]}}}";
      },
      [](const std::string& text) {
        std::string why;
        auto profile = device::parseJson(text, &why);
        return profile && headless::checkProfile(*profile, &why);
      });
}
