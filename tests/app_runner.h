// Launches the built zelvan_mobile on an app bundle and a device profile made
// by the test, and reads back its trace.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/value.h"
#include "tests/support/plist_writer.h"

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

inline std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What a finished run left: its status (from waitpid or system()), the trace
// file and standard error.
inline AppRun readRun(int waitStatus, const std::filesystem::path& trace,
                      const std::filesystem::path& err) {
  AppRun run;
  if (WIFEXITED(waitStatus))
    run.status = WEXITSTATUS(waitStatus);
  else if (WIFSIGNALED(waitStatus))
    run.status = 128 + WTERMSIG(waitStatus);
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) run.events.push_back(nlohmann::json::parse(line));
  }
  run.stderrText = readText(err);
  return run;
}

// Runs the binary on the app bundle at appDir with the given arguments, to
// its end; the trace and standard error go to files in workDir. `env`:
// variable assignments put before the command, as a shell takes them.
inline AppRun runBinary(const std::filesystem::path& appDir, const std::filesystem::path& workDir,
                        const std::string& args, const std::string& env = "") {
  auto trace = workDir / "trace.jsonl";
  auto err = workDir / "stderr.txt";
  std::filesystem::remove(trace);
  std::string cmd = env + " " + quote(ZM_APP_BINARY) + " " + quote(appDir.string()) + " --trace " +
                    quote(trace.string()) + " " + args + " 2>" + quote(err.string());
  return readRun(std::system(cmd.c_str()), trace, err);
}

struct RunOptions {
  // RLIMIT_FSIZE for the process, with SIGXFSZ at its default action as a
  // shell leaves it; 0: no limit.
  rlim_t fileSizeLimit = 0;
};

// The binary started in the background on an app bundle, with argument
// vector `args`, standard output and standard error going to files in
// workDir, so a test can signal it at a moment of its choosing. SIGINT and
// SIGTERM start with their default action and unblocked, as from a shell.
class RunningApp {
 public:
  RunningApp(const std::filesystem::path& appDir, const std::filesystem::path& workDir,
             const std::vector<std::string>& args, RunOptions options = {})
      : out_(workDir / "stdout.txt"), err_(workDir / "stderr.txt") {
    std::vector<std::string> all{ZM_APP_BINARY, appDir.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {  // only async-signal-safe calls until exec
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      if (options.fileSizeLimit) {
        rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
      }
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(err);
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;
  ~RunningApp() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // Whether the app has taken `sig` over: the process runs the launcher or
  // the shell it starts (not the child of fork() still), every thread has
  // `sig` blocked, and the first
  // thread not every signal (a sanitizer's runtime blocks all but the
  // synchronous ones for a moment, around fork() or while it starts a thread
  // of its own).
  bool blocks(int sig) const {
    auto blocked = [](const std::filesystem::path& status) -> unsigned long long {
      std::ifstream in(status);
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
      }
      return 0;
    };
    auto bit = [](int s) { return 1ull << (s - 1); };
    const std::filesystem::path proc = "/proc/" + std::to_string(pid_);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(proc / "exe", ec);
    if (exe != std::filesystem::canonical(ZM_APP_BINARY, ec) &&
        exe != std::filesystem::canonical(ZM_APP_IMAGE, ec)) {
      return false;
    }
    if (blocked(proc / "status") & (bit(SIGSEGV) | bit(SIGCHLD))) return false;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec)) {
      if (!(blocked(task.path() / "status") & bit(sig))) return false;
      any = true;
    }
    return any;
  }

  // Polls `ready` until it holds or the process ends; false if it ended or
  // `bound` passed first. The bound is for a hung process, not a timing.
  template <typename Ready>
  bool waitUntil(Ready ready, std::chrono::seconds bound = std::chrono::seconds(120)) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      if (ended()) return false;
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // Waits for the end (killing the process past `bound`) and reads the run;
  // `trace` is the file given with --trace.
  AppRun finish(const std::filesystem::path& trace,
                std::chrono::seconds bound = std::chrono::seconds(120)) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!ended() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      done_ = true;
      hung_ = true;
    }
    return readRun(status_, trace, err_);
  }
  bool hung() const { return hung_; }
  std::string stdoutText() const { return readText(out_); }

 private:
  bool ended() {
    if (done_) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
    return done_;
  }

  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool done_ = false;
  bool hung_ = false;
};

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
