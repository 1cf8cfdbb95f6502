/*
 * Turns argv into a CommandLine by reading words left to right. An option takes the next word as
 * its file, and the first plain word is the app bundle. Help or a fault stops the reading at once,
 * so a fault met first wins over a later --help.
 */
#include "platform/headless/command_line.h"

namespace headless {

const char* const kUsage =
    "usage: zelvan_mobile [APP_DIR] [--device FILE] [--trace FILE]\n"
    "  APP_DIR        the app bundle to run (default: the bundled sample app)\n"
    "  --device FILE  the device profile (JSON); default: a plain device\n"
    "  --trace FILE   write the trace there instead of stdout\n"
    "exit status:\n"
    "  0        the app ran to idle and the trace holds no error event\n"
    "  1        the trace could not be written in full\n"
    "  2        refused before launch: the command line, an app bundle, Info.plist,\n"
    "           device profile or trace file that cannot be used, or a system limit\n"
    "           (open files, stack, address space) too small\n"
    "  3        the JavaScript application never started (no bundle, a bundle that\n"
    "           cannot be read or does not parse, nothing registered, it threw)\n"
    "  4        it ran, and the trace holds an error event\n"
    "  5        a thread the shell needs could not be started\n"
    "  128+N    signal N ended the run (SIGINT, SIGTERM, SIGHUP and the other stop\n"
    "           signals: \"terminated\"; a crash: \"crashed\")\n";

CommandLine readCommandLine(int argc, char* argv[]) {
  CommandLine c;
  // Sets the refusal and returns a copy of c, so each caller can end parsing with one return.
  auto refuse = [&c](std::string fault) {
    c.action = CommandLine::Action::Refuse;
    c.fault = std::move(fault);
    return c;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--device" || a == "--trace") {
      // The next word is taken as the file whatever it looks like, so "--device --trace" sets the
      // device path to "--trace"; a repeated option keeps the last file.
      if (i + 1 >= argc) return refuse(a + " needs a file");
      (a == "--device" ? c.devicePath : c.tracePath) = argv[++i];
    } else if (a == "-h" || a == "--help") {
      c.action = CommandLine::Action::Help;
      return c;
    } else if (!a.empty() && a[0] == '-') {
      return refuse("unknown option " + a);
    } else if (!c.appDir) {
      c.appDir = a;
    } else {
      return refuse("more than one app bundle given");
    }
  }
  return c;
}

}  // namespace headless
