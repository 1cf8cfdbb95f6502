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
  std::vector<std::string> consoleTexts() const {
    std::vector<std::string> out;
    for (const auto& e : of("console")) out.push_back(e.value("text", ""));
    return out;
  }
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

// Runs the app to its end. `profile` null: no --device argument.
inline AppRun runApp(const AppBundle& app, const nlohmann::json& profile,
                     const std::string& extraArgs = "") {
  AppRun run;
  auto dir = app.dir();
  auto trace = dir / "trace.jsonl";
  auto err = dir / "stderr.txt";
  std::string cmd = quote(ZM_APP_BINARY) + " " + quote(dir.string());
  if (!profile.is_null()) {
    auto dev = dir / "device.json";
    std::ofstream(dev) << profile.dump();
    cmd += " --device " + quote(dev.string());
  }
  cmd += " --trace " + quote(trace.string()) + " " + extraArgs + " 2>" + quote(err.string());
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

inline const char* kMinimalApp =
    "AppRegistry.registerApplication('zelvan_mobile', function (p) {"
    " console.log('launchOptions ' + JSON.stringify(p.launchOptions)); });";

}  // namespace testing_app
