// Launches the built zelvan_mobile on an app bundle and a device profile made
// by the test, and reads back its trace.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/plist.h"
#include "platform/foundation/value.h"

namespace testing_app {

struct AppRun {
  int status = -1;  // exit status, or 128 + signal
  std::vector<nlohmann::json> events;
  std::string stderrText;

  std::vector<nlohmann::json> of(const std::string& kind, const std::string& client = "") const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events) {
      if (e.value("kind", "") != kind) continue;
      if (!client.empty() && e.value("client", "") != client) continue;
      out.push_back(e);
    }
    return out;
  }
  // "client.op" for client events, "platform:event" for platform events, in
  // trace order.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      std::string kind = e.value("kind", "");
      if (kind == "client") out.push_back(e.value("client", "") + "." + e.value("op", ""));
      if (kind == "platform") out.push_back("platform:" + e.value("event", ""));
    }
    return out;
  }
  nlohmann::json first(const std::string& client, const std::string& op) const {
    for (const auto& e : events) {
      if (e.value("kind", "") == "client" && e.value("client", "") == client &&
          e.value("op", "") == op) {
        return e;
      }
    }
    return nullptr;
  }
  // The platform events of one name, and the client events of one operation.
  std::vector<nlohmann::json> platform(const std::string& event) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : of("platform")) {
      if (e.value("event", "") == event) out.push_back(e);
    }
    return out;
  }
  std::vector<nlohmann::json> client(const std::string& client, const std::string& op) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : of("client", client)) {
      if (e.value("op", "") == op) out.push_back(e);
    }
    return out;
  }
  // One text field of every event of a kind ("console" "text", "error" "message").
  std::vector<std::string> texts(const std::string& kind, const std::string& field) const {
    std::vector<std::string> out;
    for (const auto& e : of(kind)) out.push_back(e.value(field, ""));
    return out;
  }
  std::vector<std::string> consoleTexts() const { return texts("console", "text"); }
};

// A throwaway app bundle: Info.plist from `info`, optional main.jsbundle and
// localized InfoPlist.strings tables.
class AppBundle {
 public:
  explicit AppBundle(const std::string& name) {
    dir_ = std::filesystem::temp_directory_path() /
           ("zm-app-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~AppBundle() { std::filesystem::remove_all(dir_); }

  AppBundle& info(const ns::Dictionary& d) {
    write("Info.plist", *ns::plistFromValue(ns::Value(d), ns::PlistFormat::Xml));
    return *this;
  }
  AppBundle& localized(const std::string& lang, const ns::Dictionary& d) {
    write(lang + ".lproj/InfoPlist.strings",
          *ns::plistFromValue(ns::Value(d), ns::PlistFormat::Binary));
    return *this;
  }
  AppBundle& bundle(const std::string& js) {
    write("main.jsbundle", js);
    return *this;
  }
  AppBundle& write(const std::string& rel, const std::string& bytes) {
    auto p = dir_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return *this;
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs the binary on the app bundle at appDir with the given arguments, to
// its end; the trace and standard error go to files in workDir.
inline AppRun runBinary(const std::filesystem::path& appDir, const std::filesystem::path& workDir,
                        const std::string& args) {
  AppRun run;
  auto trace = workDir / "trace.jsonl";
  auto err = workDir / "stderr.txt";
  std::filesystem::remove(trace);
  std::string cmd = quote(ZM_APP_BINARY) + " " + quote(appDir.string()) + " --trace " +
                    quote(trace.string()) + " " + args + " 2>" + quote(err.string());
  int rc = std::system(cmd.c_str());
  if (WIFEXITED(rc))
    run.status = WEXITSTATUS(rc);
  else if (WIFSIGNALED(rc))
    run.status = 128 + WTERMSIG(rc);
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) run.events.push_back(nlohmann::json::parse(line));
  }
  std::ifstream e(err);
  std::stringstream ss;
  ss << e.rdbuf();
  run.stderrText = ss.str();
  return run;
}

// Runs the app to its end on a device profile written next to it; `profile`
// null: no --device argument.
inline AppRun runApp(const AppBundle& app, const nlohmann::json& profile,
                     const std::string& extraArgs = "") {
  std::string args;
  if (!profile.is_null()) {
    auto dev = app.dir() / "device.json";
    std::ofstream(dev) << profile.dump();
    args = "--device " + quote(dev.string()) + " ";
  }
  return runBinary(app.dir(), app.dir(), args + extraArgs);
}

// Runs the bundled sample app on its own device profile.
inline AppRun runSampleApp(const AppBundle& scratch) {
  const std::filesystem::path sample = std::filesystem::path(ZM_BINARY_DIR) / "sample_app";
  return runBinary(sample, scratch.dir(), "--device " + quote((sample / "device.json").string()));
}

inline const char* kMinimalApp =
    "AppRegistry.registerApplication('zelvan_mobile', function (p) {"
    " console.log('launchOptions ' + JSON.stringify(p.launchOptions)); });";

}  // namespace testing_app
