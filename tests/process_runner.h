// Launches the built zelvan_mobile as a user's shell or a service manager
// would, with what a test chooses of the process's surroundings: system
// limits, standard descriptors closed, variables added to the environment.
// Every signal starts unblocked and at its default action, and the child
// inherits no descriptor of the test process beyond 0-2.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app_runner.h"

extern char** environ;

namespace testing_process {

// Whether the shell runs under a sanitizer (built as the tests are).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// What to start and how: Launch({"APP_DIR", "--trace", "FILE"}).limit(...).
struct Launch {
  explicit Launch(std::vector<std::string> arguments) : args(std::move(arguments)) {}
  // Soft and hard alike.
  Launch& limit(int resource, rlim_t value) {
    limits.emplace_back(resource, value);
    return *this;
  }
  // NAME=VALUE, added to (or replacing in) the test's own environment.
  Launch& set(std::string variable) {
    env.push_back(std::move(variable));
    return *this;
  }
  Launch& closingStdout() {
    closeStdout = true;
    return *this;
  }
  Launch& closingStderr() {
    closeStderr = true;
    return *this;
  }

  std::vector<std::string> args;  // after the program's name
  std::vector<std::pair<int, rlim_t>> limits;
  std::vector<std::string> env;
  bool closeStdout = false;
  bool closeStderr = false;
};

class Process {
 public:
  // Standard output and error go to stdout.txt and stderr.txt in workDir.
  Process(const std::filesystem::path& workDir, const Launch& launch)
      : out_(workDir / "stdout.txt"), err_(workDir / "stderr.txt") {
    std::vector<std::string> all{ZM_APP_BINARY};
    all.insert(all.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const auto& add : launch.env) {
        replaced =
            replaced || entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1);
      }
      if (!replaced) envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), launch.env.begin(), launch.env.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {  // only async-signal-safe calls until exec
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
      }
      for (const auto& [resource, value] : launch.limits) {
        rlimit limit{value, value};
        ::setrlimit(resource, &limit);
      }
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::syscall(SYS_close_range, 3u, ~0u, 0u);
      if (launch.closeStdout) ::close(STDOUT_FILENO);
      if (launch.closeStderr) ::close(STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(err);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int sig) { ::kill(pid_, sig); }

  // Polls `ready` until it holds; false if the process ended or `bound`
  // passed first. The bound is for a hung process, not a timing.
  template <typename Ready>
  bool waitUntil(Ready ready, std::chrono::seconds bound = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      if (ended()) return false;
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Waits for the end (killing the process past `bound`, which hung() then
  // tells) and reads the run; `trace` is the file the trace went to.
  testing_app::AppRun finish(const std::filesystem::path& trace,
                             std::chrono::seconds bound = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!ended() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      done_ = true;
      hung_ = true;
    }
    return testing_app::readRun(status_, trace, err_);
  }
  bool hung() const { return hung_; }
  // The raw wait status, for how the process ended.
  int waitStatus() const { return status_; }
  std::string stdoutText() const { return testing_app::readText(out_); }
  std::string stderrText() const { return testing_app::readText(err_); }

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

// Runs to the end.
inline testing_app::AppRun run(const std::filesystem::path& workDir, const Launch& launch,
                               const std::filesystem::path& trace) {
  Process p(workDir, launch);
  return p.finish(trace);
}

}  // namespace testing_process
