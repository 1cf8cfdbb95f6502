// The shell's command line: zelvan_mobile [APP_DIR] [--device FILE]
// [--trace FILE] [--help]. Read left to right; the first word that ends
// the reading (help, or a fault) decides.
#pragma once

#include <optional>
#include <string>

namespace headless {

// The --help text: the arguments and every exit status.
extern const char* const kUsage;

struct CommandLine {
  enum class Action {
    Run,     // launch the app with what was given
    Help,    // print kUsage on standard output, and end
    Refuse,  // `fault` says what is wrong; end with kExitRefused
  };
  Action action = Action::Run;
  std::string fault;  // "--device needs a file", "unknown option -x" ...
  std::optional<std::string> appDir, devicePath, tracePath;
};

CommandLine readCommandLine(int argc, char* argv[]);

}  // namespace headless
