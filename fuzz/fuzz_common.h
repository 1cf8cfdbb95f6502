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
inline void silenceTrace() {
  trace::open("/dev/null");
}

// A fresh directory for this process, removed at exit.
inline std::filesystem::path scratchDir(const std::string& name) {
  static const std::filesystem::path dir = [&] {
    auto d = std::filesystem::temp_directory_path() /
             ("zm-fuzz-" + name + "-" + std::to_string(::getpid()));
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
