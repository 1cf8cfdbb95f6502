// The headless host: the system UIApplicationMain runs in
// (UIApplicationHost, platform/uikit/uikit.h) when the shell runs on Linux.
//
// start() does, in this order, before the window system makes anything:
//   - moves the JavaScript engine's suspend signal off SIGUSR1 and blocks
//     the stop signals (SignalWatcher::hold), before any thread exists;
//   - makes descriptors 0-2 valid, installs the crash line, raises the
//     default thread stack, and makes a thread that cannot start end the
//     run with exit status 5 (platform/headless/process.h);
//   - reads the command line (platform/headless/command_line.h): --help
//     and faults end the run here;
//   - checks the system limits, opens the trace (standard output or
//     --trace FILE, never a file the run reads), starts the signal watcher
//     and waits for a reader of a FIFO;
//   - loads the app bundle and the device profile
//     (platform/headless/environment.h).
// launched() plays the profile's events script; finish() turns what the
// run came to into the exit status and writes it as the trace's last line.
#pragma once

#include <optional>
#include <string>

#include "platform/headless/signal_watcher.h"
#include "platform/uikit/uikit.h"

namespace headless {

class Host final : public UIApplicationHost {
 public:
  std::optional<int> start(int argc, char* argv[]) override;
  int refuse(const std::string& why) override;
  std::optional<ns::Dictionary> launchOptions() override;
  void launched(UIApplication& app) override;
  int finish() override;

 private:
  SignalWatcher signals_;
};

}  // namespace headless
