// Runs JavaScript in a runtime instance the way the app does, and reads what
// it did from the trace.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/runtime/runtime.h"
#include "platform/trace/trace.h"

namespace testing_js {

inline std::filesystem::path freshDir(const std::string& name) {
  auto dir =
      std::filesystem::temp_directory_path() / ("zm-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Starts a runtime instance on `source` (registered as app "test" unless the
// source registers something else) and runs the main loop until the app is
// idle. Console lines and errors stay in `capture`.
class JsRun {
 public:
  explicit JsRun(const std::string& source, std::string appName = "test",
                 std::optional<ns::Dictionary> launchOptions = std::nullopt) {
    dir_ = freshDir("js");
    writeFile(dir_ / "main.jsbundle", source);
    device::setAppDir(dir_);
    instance_ = rt::Instance::start(
        rt::Instance::Options{"file://" + (dir_ / "main.jsbundle").string(), std::move(appName),
                              std::nullopt, std::move(launchOptions)});
    runUntilIdle();
  }
  ~JsRun() {
    if (instance_) instance_->shutdown();
    std::filesystem::remove_all(dir_);
  }

  void runUntilIdle() { dispatch::runMainLoop(true); }

  // Runs more JavaScript in the same instance, then waits for idle.
  void eval(const std::string& source) {
    instance_->evaluate(source, "test://eval");
    runUntilIdle();
  }

  // The texts the JavaScript application wrote with console.log, in order.
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& e : capture.of("console")) out.push_back(e["text"].get<std::string>());
    return out;
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& e : capture.of("error")) out.push_back(e.dump());
    return out;
  }

  trace::Capture capture;
  std::shared_ptr<rt::Instance> instance_;

 private:
  std::filesystem::path dir_;
};

}  // namespace testing_js
