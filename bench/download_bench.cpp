// What a hostile server can make a download hold. Each figure is the peak
// resident memory of a process that makes one read, as p50 and p99 over the
// runs, beside a baseline measured in the same run, alternating with it:
//   (g) a chunked reply whose trailer lines never end, against the same
//       reply with no trailers: the read must end at the header and trailer
//       limit, holding no more than the plain read does; and the time until
//       it ends, against the plain read's.
// Every read runs in a process of its own (this program, started with
// --read URL), so that its peak is its own. A loopback server on this
// process's thread serves both replies; it stops sending after 64 MiB of
// trailers, so that a read that does not stop still ends and shows.
//
// usage: zm_bench_download [--quick]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/options.h"
#include "platform/foundation/url_loading.h"
#include "platform/trace/trace.h"
#include "tests/loopback_http.h"

extern char** environ;

namespace {

std::int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Figure {
  double p50 = 0, p99 = 0;
};

Figure figureOf(std::vector<double> samples) {
  Figure f;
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

void report(const char* what, const char* unit, Figure value, Figure base) {
  std::printf(
      "  %-46s p50 %8.1f %-2s p99 %8.1f %-2s | base p50 %8.1f %-2s p99 %8.1f %-2s | x%.2f x%.2f\n",
      what, value.p50, unit, value.p99, unit, base.p50, unit, base.p99, unit,
      base.p50 > 0 ? value.p50 / base.p50 : 0, base.p99 > 0 ? value.p99 / base.p99 : 0);
}

struct Read {
  double peakMiB;
  double ms;
  bool ok;
};

// Runs this program with --read URL and takes its peak resident memory.
std::optional<Read> readInChild(const char* self, const std::string& url) {
  std::vector<std::string> args = {self, "--read", url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::int64_t start = nowNs();
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return std::nullopt;
  const double ms = static_cast<double>(nowNs() - start) / 1e6;
  // ru_maxrss is in KiB on Linux.
  return Read{static_cast<double>(usage.ru_maxrss) / 1024.0, ms, WEXITSTATUS(status) == 0};
}

// The child: one read, exit status 0 when it gave data, 3 when it failed.
int readOnce(const std::string& url) {
  trace::open("/dev/null");
  return ns::dataWithContentsOfURL(url) ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string readURL;  // --read URL: the child's one read
  if (!bench::parseOptions(argc, argv, {{"--quick", &quick}, {"--read", &readURL}},
                           "usage: zm_bench_download [--quick]")) {
    return 2;
  }
  if (!readURL.empty()) return readOnce(readURL);
  const int runs = quick ? 5 : 25;  // of each read; the server takes at most 64 connections

  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string body = "5\r\nhello\r\n0\r\n";
  testing_http::LoopbackServer server([&](const std::string& path) {
    testing_http::LoopbackServer::Response r{head, body};
    if (path == "/endless-trailers") {
      r.streamBytes = std::size_t{64} << 20;
      r.streamUnit = "X-Trailer: " + std::string(100, 't') + "\r\n";
    } else {
      r.body += "\r\n";
    }
    return r;
  });

  std::printf("zm_bench_download: %d reads of each\n", runs);
  std::vector<double> endlessPeak, plainPeak, endlessMs, plainMs;
  for (int i = 0; i < runs; ++i) {
    const auto endless = readInChild(argv[0], server.url("/endless-trailers"));
    const auto plain = readInChild(argv[0], server.url("/plain"));
    if (!endless || !plain || endless->ok || !plain->ok) {
      std::fprintf(stderr,
                   "zm_bench_download: the endless trailers were not refused or the plain read "
                   "failed\n");
      return 1;
    }
    endlessPeak.push_back(endless->peakMiB);
    plainPeak.push_back(plain->peakMiB);
    endlessMs.push_back(endless->ms);
    plainMs.push_back(plain->ms);
  }
  report("(g) endless trailers, peak RSS vs no trailers", "MiB", figureOf(endlessPeak),
         figureOf(plainPeak));
  report("  (g) time to the refusal vs the plain read", "ms", figureOf(endlessMs),
         figureOf(plainMs));
  return 0;
}
