// What the fuzz targets share: a scratch directory of their own, the trace
// sent nowhere, and a contract check that stops the run like a crash does.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/trace/trace.h"

namespace fuzz {

// A contract the code promises, broken: a finding like a crash.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "contract broken: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// The trace of millions of runs is noise; errors the code reports are
// expected answers to hostile input, not findings.
// ZM_FUZZ_TRACE=1 keeps it on standard output, to see what a finding did.
inline void silenceTrace() {
  if (!std::getenv("ZM_FUZZ_TRACE")) trace::open("/dev/null");
}

// A fresh directory for this process, removed at exit. In memory where the
// machine has /dev/shm: the targets rewrite files there on every run, and a
// disk file system flushes a file rewritten in place when it is closed.
inline std::filesystem::path scratchDir(const std::string& name) {
  static const std::filesystem::path dir = [&] {
    std::error_code ec;
    const std::filesystem::path base = ::access("/dev/shm", W_OK) == 0
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    // libFuzzer ends a run with _Exit, past the atexit below: clear what
    // processes gone before left behind.
    const std::string prefix = "zm-fuzz-" + name + "-";
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string leaf = it->path().filename().string();
      if (leaf.rfind(prefix, 0) != 0) continue;
      if (!std::filesystem::exists("/proc/" + leaf.substr(prefix.size()), ec)) {
        std::filesystem::remove_all(it->path(), ec);
      }
    }
    auto d = base / (prefix + std::to_string(::getpid()));
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    static const std::filesystem::path keep = d;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    return d;
  }();
  return dir;
}

inline void writeFile(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write the scratch file", p.string());
}

}  // namespace fuzz
