// The process around the app, through the built binary: its exit statuses,
// the app directory whatever its name, system limits, closed standard
// descriptors, threads the system refuses, signals, crashes, and the trace
// file's own edge cases.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "platform/foundation/url_loading.h"
#include "tests/app_runner.h"
#include "tests/loopback_http.h"
#include "tests/process_runner.h"

using testing::HasSubstr;
using testing_app::AppBundle;
using testing_app::AppRun;
using testing_process::kSanitized;
using testing_process::Launch;
using testing_process::Process;
using json = nlohmann::json;

namespace {

// The smallest Info.plist the bundles here get. It is returned by value, so a case that changes
// its copy changes no other case's.
ns::Dictionary plainInfo() {
  return {{"CFBundleIdentifier", ns::Value("com.example.test")},
          {"CFBundleShortVersionString", ns::Value("1.2.3")},
          {"ENV", ns::Value("DEV")}};
}

// Splits the file at each newline with getline. A missing file gives no lines, a final newline
// gives no empty last entry, and a last line without one still comes back.
std::vector<std::string> lines(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Every line of the file is a JSON object and the file ends with a newline.
void expectWholeJsonLines(const std::filesystem::path& p) {
  // The whole text is needed beside the lines, because getline drops the newlines. The emptiness
  // assertion comes first so that text.back() is only read on a non-empty string.
  const std::string text = testing_app::readText(p);
  ASSERT_FALSE(text.empty());
  // A trailing newline shows the last line was written out whole and not cut off as the process
  // ended.
  EXPECT_EQ(text.back(), '\n');
  for (const auto& line : lines(p)) {
    // json::accept parses without throwing. A half-written line or an empty one fails here.
    EXPECT_TRUE(json::accept(line)) << "not a JSON line: " << line;
  }
}

// Calls and console lines as fast as the timers go, for ever.
const char* kBusyApp =
    "AppRegistry.registerApplication('zelvan_mobile', function () {"
    "  var n = 0;"
    "  setInterval(function () {"
    "    for (var i = 0; i < 20; i++) {"
    "      NativeModules.AdobeMobileInterface.trackState('busy', { n: n++ });"
    "      console.log('busy ' + n);"
    "    }"
    "  }, 1);"
    "});";

// Counts newline bytes, so only complete lines count. A file not yet created counts 0, which keeps
// a waitUntil polling until the trace exists and has grown.
std::size_t lineCount(const std::filesystem::path& p) {
  std::ifstream in(p);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// Between fork and execve the child still runs the test's own image. The /proc exe link only names
// the app's image once execve has replaced it, so this tells whether the program has really
// started.
bool isAppImage(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) ==
         std::filesystem::canonical(ZM_APP_IMAGE, ec);
}

}  // namespace

// ---- Exit statuses ---------------------------------------------------------

TEST(ExitStatus, SaysWhetherTheApplicationStartedAndWhetherItRanClean) {
  // Answers every request with a 404. Content-Length 9 matches the nine bytes of "not here!". Only
  // the development-server case points the app at it.
  testing_http::LoopbackServer server([](const std::string&) {
    testing_http::LoopbackServer::Response r;
    r.head = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n";
    r.body = "not here!";
    return r;
  });
  struct Case {
    const char* name;
    std::optional<std::string> bundle;
    int status;
    const char* error;  // the first error event's message, when it is one to check
    // Defaults to an empty profile, so only the development-server case passes one.
    json profile = json::object();
  } cases[] = {
      {"a clean run", testing_app::kMinimalApp, 0, nullptr},
      {"console.error is no error event",
       "AppRegistry.registerApplication('zelvan_mobile', function () {"
       " console.error('said, not failed'); });",
       0, nullptr},
      {"no bundle", std::nullopt, 3, "no JavaScript bundle location"},
      {"a bundle that does not parse", "AppRegistry.registerApplication('zelvan_mobile', function",
       3, "JavaScript bundle does not parse"},
      {"a bundle that throws as it loads", "throw new Error('at load');", 3,
       "JavaScript bundle threw while loading"},
      {"nothing registered", "var nothing = 1;", 3, nullptr},
      {"registered under another name",
       "AppRegistry.registerApplication('another', function () {});", 3, nullptr},
      {"the application throws as it starts",
       "AppRegistry.registerApplication('zelvan_mobile', function () {"
       " throw new Error('at start'); });",
       3, nullptr},
      {"a development server's 404",
       testing_app::kMinimalApp,
       3,
       "JavaScript bundle could not be loaded",
       {{"runtime", {{"developmentServer", server.url("")}}}}},
      {"an exception once running",
       "AppRegistry.registerApplication('zelvan_mobile', function () {"
       " setTimeout(function () { throw new Error('later'); }, 0); });",
       4, nullptr},
      {"a rejection nobody handles once running",
       "AppRegistry.registerApplication('zelvan_mobile', function () {"
       " Promise.reject(new Error('unhandled')); });",
       4, nullptr},
  };
  // Status 0 is a clean run. Status 3 means the bundle could not be had or the app did not start.
  // Status 4 means something failed once the app was running.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppBundle app("status");
    app.info(plainInfo());
    // With std::nullopt no main.jsbundle is written, which is what the "no bundle" case expects
    // status 3 for.
    if (c.bundle) app.bundle(*c.bundle);
    AppRun run = testing_app::runApp(app, c.profile);
    EXPECT_EQ(run.status, c.status) << run.stderrText;
    // The app went on to idle, as on the phone, and the last line says the
    // status the process has.
    ASSERT_FALSE(run.events.empty());
    // Even a run that failed to start reaches idle before it exits.
    EXPECT_FALSE(run.platform("idle").empty());
    EXPECT_EQ(run.events.back(),
              json({{"kind", "platform"}, {"event", "exit"}, {"status", c.status}}));
    // Error events appear exactly when the status is non-zero, so console.error alone leaves the
    // list empty and the status 0.
    EXPECT_EQ(run.of("error").empty(), c.status == 0);
    // Cases whose error is nullptr only check, through the line above, that some error event
    // exists.
    if (c.error && !run.of("error").empty()) {
      EXPECT_EQ(run.of("error")[0]["message"], c.error);
    }
  }
}

TEST(ExitStatus, ABundleThatIsNoFileSaysWhatItIs) {
  AppBundle dir("bundle-dir");
  dir.info(plainInfo());
  // A directory takes the bundle's name, so the path exists but is no file.
  std::filesystem::create_directory(dir.dir() / "main.jsbundle");
  AppBundle fifo("bundle-fifo");
  fifo.info(plainInfo());
  // A FIFO at the bundle path. The expected status 3 and single error event show the loader names
  // it by kind rather than reading from it.
  ASSERT_EQ(::mkfifo((fifo.dir() / "main.jsbundle").c_str(), 0600), 0);
  struct Case {
    // References to the two bundles above, which outlive the loop.
    const AppBundle& app;
    const char* reason;
  } cases[] = {{dir, "directory"}, {fifo, "FIFO"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    AppRun run = testing_app::runApp(c.app, json::object());
    EXPECT_EQ(run.status, 3);
    ASSERT_EQ(run.of("error").size(), 1u);
    EXPECT_EQ(run.of("error")[0]["message"], "JavaScript bundle could not be loaded");
    // The reason names the kind of file found, "directory" or "FIFO".
    EXPECT_THAT(run.of("error")[0]["reason"].get<std::string>(), HasSubstr(c.reason));
  }
}

// ---- The app directory -----------------------------------------------------

TEST(AppDirectory, RunsItsOwnBundleWhateverItsName) {
  // The process id in the name keeps concurrent suites apart. remove_all clears whatever an
  // earlier run with the same id left.
  const auto parent =
      std::filesystem::temp_directory_path() / ("zm-app-names-" + std::to_string(::getpid()));
  std::filesystem::remove_all(parent);
  // "a%41b" beside "aAb": an escape decoded where none was meant would run
  // the sibling's code.
  const std::vector<std::string> names = {
      "aAb",   "a%41b",  "with space", "hash#name", "query?name", "\xC3\xBCml\xC3\xA4ut",
      "br[k]", "bad%zz", "new\nline",  "..dots..",
  };
  // Each bundle logs its own index, which is how a run shows whose code it executed.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto dir = parent / names[i];
    std::filesystem::create_directories(dir);
    // plainInfo always converts, so the optional is dereferenced without a check.
    std::ofstream(dir / "Info.plist")
        << *ns::plistFromValue(ns::Value(plainInfo()), ns::PlistFormat::Xml);
    std::ofstream(dir / "main.jsbundle")
        << "AppRegistry.registerApplication('zelvan_mobile', function () {"
           " console.log('bundle "
        << i << "'); });";
  }
  // Runs only after every directory exists, so each sibling (such as "aAb" beside "a%41b") is
  // there to be wrongly picked up.
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    AppRun run = testing_app::runBinary(parent / names[i], parent, "");
    EXPECT_EQ(run.status, 0) << run.stderrText;
    // Exactly one console line, carrying this directory's own index.
    EXPECT_THAT(run.consoleTexts(), testing::ElementsAre("bundle " + std::to_string(i)));
    ASSERT_EQ(run.platform("bundleLoaded").size(), 1u);
    // The reported URL must parse even for names with spaces, '#', '?' or a newline, so the path
    // has to be escaped into it.
    EXPECT_TRUE(ns::URLWithString(run.platform("bundleLoaded")[0]["url"].get<std::string>()))
        << run.platform("bundleLoaded")[0];
  }
  std::filesystem::remove_all(parent);
}

// ---- System limits ---------------------------------------------------------

TEST(ProcessLimits, TooSmallALimitIsRefusedAtStartNamingIt) {
  AppBundle app("limits");
  app.info(plainInfo()).bundle(testing_app::kMinimalApp);
  // Removed before each case, so the check that no trace was created sees only that case's run.
  const auto trace = app.dir() / "trace.jsonl";
  struct Case {
    int resource;
    rlim_t value;
    const char* named;
    bool sanitizerCanRun;  // a sanitizer's runtime cannot start under some limits
  } cases[] = {
      {RLIMIT_NOFILE, 7, "RLIMIT_NOFILE", true},
      {RLIMIT_NOFILE, 8, "RLIMIT_NOFILE", true},
      {RLIMIT_NOFILE, 11, "RLIMIT_NOFILE", true},
      {RLIMIT_STACK, 16 * 1024, "RLIMIT_STACK", true},
      {RLIMIT_STACK, 64 * 1024, "RLIMIT_STACK", true},
      // The sanitizers reserve terabytes of address space for themselves.
      {RLIMIT_AS, 100'000'000, "RLIMIT_AS", false},
      {RLIMIT_AS, 4'000'000'000, "RLIMIT_AS", false},
  };
  for (const auto& c : cases) {
    // Some cases are skipped under a sanitizer, since its runtime needs more address space than
    // those limits allow.
    if (kSanitized && !c.sanitizerCanRun) continue;
    SCOPED_TRACE(std::string(c.named) + " " + std::to_string(c.value));
    std::filesystem::remove(trace);
    // The limit is set as both the soft and the hard value in the child, before execve.
    AppRun run = testing_process::run(
        app.dir(),
        Launch({app.dir().string(), "--trace", trace.string()}).limit(c.resource, c.value), trace);
    // Status 2 is a refusal at start.
    EXPECT_EQ(run.status, 2);
    // The message quotes the limit by name and value, for example "RLIMIT_NOFILE) is 7".
    EXPECT_THAT(run.stderrText,
                HasSubstr(std::string(c.named) + ") is " + std::to_string(c.value)));
    EXPECT_FALSE(std::filesystem::exists(trace)) << "refused before the trace is opened";
  }
}

TEST(ProcessLimits, TheDocumentedMinimumsAreEnough) {
  AppBundle app("minimums");
  app.info(plainInfo()).bundle(testing_app::kMinimalApp);
  const auto trace = app.dir() / "trace.jsonl";
  // The values are 3 + 32 = 35 descriptors (the standard three plus 32 more), 1 << 20 = 1 MiB of
  // stack, and 6ull << 30 = 6 GiB of address space.
  struct Case {
    int resource;
    rlim_t value;
    bool sanitizerCanRun;
  } cases[] = {
      {RLIMIT_NOFILE, 3 + 32, true},
      {RLIMIT_STACK, 1 << 20, true},
      {RLIMIT_AS, 6ull << 30, false},
  };
  for (const auto& c : cases) {
    if (kSanitized && !c.sanitizerCanRun) continue;
    // The case has no name field, so the trace shows the resource's number.
    SCOPED_TRACE(std::to_string(c.resource) + " " + std::to_string(c.value));
    AppRun run = testing_process::run(
        app.dir(),
        Launch({app.dir().string(), "--trace", trace.string()}).limit(c.resource, c.value), trace);
    EXPECT_EQ(run.status, 0) << run.stderrText;
  }
}

// The file size limit with SIGXFSZ at its default is in app_launch_test.cpp
// (a trace that cannot be written).

// ---- Standard descriptors --------------------------------------------------

TEST(StandardStreams, ClosedOnesAreNeitherWrittenIntoTheTraceNorLeftUnsaid) {
  AppBundle app("closed");
  // The bundle makes one native call, which the trace records as setAccountIdentifier.
  app.info(plainInfo())
      .bundle(
          "AppRegistry.registerApplication('zelvan_mobile', function () {"
          " NativeModules.ForterInterface.logIn('shopper'); });");
  const auto trace = app.dir() / "trace.jsonl";
  {
    SCOPED_TRACE("standard error closed: its lines go nowhere, not into the trace");
    // Descriptor 2 is closed in the child just before execve. Since open() hands out the lowest
    // free number, a file the app opens next, the trace among them, could be given descriptor 2.
    Process p(app.dir(), Launch({app.dir().string(), "--trace", trace.string()}).closingStderr());
    p.finish(trace);
    // Checked before the wait status, since a hung run was killed with SIGKILL and has no exit
    // status to read.
    ASSERT_FALSE(p.hung());
    ASSERT_TRUE(WIFEXITED(p.waitStatus()));
    EXPECT_EQ(WEXITSTATUS(p.waitStatus()), 0);
    // A standard-error line that landed in the trace would break a line here.
    expectWholeJsonLines(trace);
    // The call whose console line went to standard error did happen.
    EXPECT_THAT(testing_app::readText(trace), HasSubstr("\"op\":\"setAccountIdentifier\""));
  }
  {
    SCOPED_TRACE("standard output closed, with the trace meant for it");
    // Without --trace the trace goes to standard output, which is closed. The run refuses with
    // status 2, and the nonexistent none.jsonl gives finish no trace file to read.
    Process p(app.dir(), Launch({app.dir().string()}).closingStdout());
    AppRun run = p.finish(app.dir() / "none.jsonl");
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.stderrText,
                HasSubstr("cannot write the trace to standard output: it is closed"));
  }
  {
    SCOPED_TRACE("standard output closed, with the trace in a file");
    std::filesystem::remove(trace);
    // With the trace in a file, a closed standard output does not stop a clean run.
    Process p(app.dir(), Launch({app.dir().string(), "--trace", trace.string()}).closingStdout());
    AppRun run = p.finish(trace);
    EXPECT_EQ(run.status, 0) << run.stderrText;
  }
  {
    SCOPED_TRACE("--help with standard output closed");
    // --help writes to standard output. With it closed, that is said on standard error with status
    // 1.
    Process p(app.dir(), Launch({"--help"}).closingStdout());
    AppRun run = p.finish(app.dir() / "none.jsonl");
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.stderrText, HasSubstr("cannot write to standard output: it is closed"));
  }
}

// ---- Threads the system refuses --------------------------------------------

TEST(ThreadStart, AThreadTheSystemRefusesIsSaidAndTheRunEnds) {
  // A preloaded pthread_create fails every thread after the first N. The
  // shell's own threads failing end the run with status 5, named; the
  // engine's own failing, the engine ends the process itself, and the trace
  // ends with the signal it took.
  AppBundle app("threads");
  app.info(plainInfo()).bundle(testing_app::kMinimalApp);
  const auto trace = app.dir() / "trace.jsonl";
  // Preloaded, the shim comes ahead of AddressSanitizer's runtime, which
  // refuses that order unless told it is meant; ThreadSanitizer's
  // pthread_create is the shim's next, and works as it is.
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  // Launch.set replaces any ASAN_OPTIONS the test already has, so those options are appended after
  // the new one, joined by ':'.
  if (const char* given = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + given;
  std::set<int> statuses;
  // Each small count lets the failure land on a different one of the first threads started. 1000
  // is more than a run needs.
  for (int allowed : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 1000}) {
    SCOPED_TRACE("threads allowed: " + std::to_string(allowed));
    std::filesystem::remove(trace);
    // The preloaded shim reads ZM_THREADS_ALLOWED for how many threads to let through.
    Process p(app.dir(), Launch({app.dir().string(), "--trace", trace.string()})
                             .set(std::string("LD_PRELOAD=") + ZM_FAILING_PTHREAD_CREATE)
                             .set("ZM_THREADS_ALLOWED=" + std::to_string(allowed))
                             .set(asan));
    AppRun run = p.finish(trace);
    // A hung run would have been killed, and its status would say nothing about the refused
    // thread.
    ASSERT_FALSE(p.hung());
    statuses.insert(run.status);
    ASSERT_FALSE(run.events.empty()) << run.stderrText;
    const json& last = run.events.back();
    // Three outcomes are accepted. Status 5 means the shell named the refused thread. A status
    // above 128 means a signal ended it. Status 0 means the shim's cut came after every thread the
    // run needed.
    if (run.status == 5) {
      EXPECT_THAT(run.stderrText, HasSubstr("cannot start the thread "));
      EXPECT_EQ(last, json({{"kind", "platform"}, {"event", "exit"}, {"status", 5}}));
      ASSERT_FALSE(run.of("error").empty());
      EXPECT_EQ(run.of("error").back()["message"], "a thread could not be started");
    } else if (run.status > 128) {
      EXPECT_EQ(last["event"], "crashed") << last;
      EXPECT_THAT(run.stderrText, HasSubstr("crashed: SIG"));
    } else {
      EXPECT_EQ(run.status, 0) << run.stderrText;
    }
    // With no thread allowed, the first one refused is the signal watcher, so the message names
    // it.
    if (allowed == 0) {
      EXPECT_EQ(run.status, 5);
      EXPECT_THAT(run.stderrText, HasSubstr("cannot start the thread that watches for signals"));
    }
    if (allowed == 1000) {
      EXPECT_EQ(run.status, 0) << run.stderrText;
    }
  }
}

// ---- Signals ---------------------------------------------------------------

TEST(Signals, EveryStopSignalEndsTheRunWithTerminated) {
  AppBundle app("stop");
  app.info(plainInfo()).bundle(kBusyApp);
  const auto trace = app.dir() / "trace.jsonl";
  // Each of these is expected to end the run as a stop, with 128 plus the signal's number.
  const std::pair<int, const char*> cases[] = {
      {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},     {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},     {SIGVTALRM, "SIGVTALRM"},
      {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"},     {SIGIO, "SIGIO"},
      {SIGPWR, "SIGPWR"},   {SIGSTKFLT, "SIGSTKFLT"},
  };
  for (const auto& [sig, name] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove(trace);
    Process p(app.dir(), Launch({app.dir().string(), "--trace", trace.string()}));
    // Waiting for 200 complete lines puts the signal in the middle of the busy app's stream of
    // calls and console lines.
    ASSERT_TRUE(p.waitUntil([&] { return lineCount(trace) >= 200; }));
    p.signal(sig);
    AppRun run = p.finish(trace);
    ASSERT_FALSE(p.hung());
    // For example SIGHUP, number 1, gives status 129.
    EXPECT_EQ(run.status, 128 + sig) << run.stderrText;
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back(),
              json({{"kind", "platform"}, {"event", "terminated"}, {"signal", name}}));
    // Exactly one terminated line, even with several threads writing when the signal came.
    EXPECT_EQ(run.platform("terminated").size(), 1u);
  }
}

TEST(Signals, AFatalSignalLeavesACrashedLineAndEndsTheProcessByThatSignal) {
  AppBundle app("crash");
  app.info(plainInfo()).bundle(kBusyApp);
  const auto trace = app.dir() / "trace.jsonl";
  const std::pair<int, const char*> cases[] = {
      {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},
      {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"},
  };
  // The lines of other threads racing the last one are the fault looked
  // for: each signal is sent a few times, at different moments of the burst.
  for (int round = 0; round < 3; ++round)
    for (const auto& [sig, name] : cases) {
      SCOPED_TRACE(name);
      std::filesystem::remove(trace);
      Process p(app.dir(), Launch({app.dir().string(), "--trace", trace.string()}));
      // The thresholds are 100, 800 and 1500 lines for rounds 0, 1 and 2. round is captured by
      // value as r for the polled lambda.
      ASSERT_TRUE(p.waitUntil([&, r = round] { return lineCount(trace) >= 100u + 700u * r; }));
      p.signal(sig);
      AppRun run = p.finish(trace);
      ASSERT_FALSE(p.hung());
      // A line from another thread cut off by the crash would fail this check.
      expectWholeJsonLines(trace);
      ASSERT_FALSE(run.events.empty());
      EXPECT_EQ(run.events.back(),
                json({{"kind", "platform"}, {"event", "crashed"}, {"signal", name}}));
      EXPECT_THAT(run.stderrText, HasSubstr(std::string("crashed: ") + name));
      if (kSanitized) {
        // The sanitizer's own handler comes after the line, and ends the
        // process its way.
        EXPECT_NE(run.status, 0);
      } else {
        // Outside a sanitizer, the process must die by the very signal it got, not exit with a
        // status.
        ASSERT_TRUE(WIFSIGNALED(p.waitStatus()));
        EXPECT_EQ(WTERMSIG(p.waitStatus()), sig);
      }
    }
}

// ---- The trace file --------------------------------------------------------

TEST(TraceFile, AFifoNobodyReadsStillEndsOnAStopSignal) {
  AppBundle app("fifo");
  app.info(plainInfo()).bundle(testing_app::kMinimalApp);
  const auto fifo = app.dir() / "trace.fifo";
  // A FIFO with no reader makes the app's open() of the trace block.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Process p(app.dir(), Launch({app.dir().string(), "--trace", fifo.string()}));
    // Waiting in open() once the signal watcher's thread is there.
    ASSERT_TRUE(p.waitUntil([&] {
      // The error code turns a process that is gone into an end iterator, which counts zero
      // threads.
      std::error_code ec;
      auto tasks =
          std::filesystem::directory_iterator("/proc/" + std::to_string(p.pid()) + "/task", ec);
      // Checking the image first keeps the forked child, before execve, from counting as the app.
      return isAppImage(p.pid()) &&
             std::distance(tasks, std::filesystem::directory_iterator()) >= 2;
    }));
    p.signal(sig);
    // The 30-second bound kills a run the signal did not end, and hung() then fails the case.
    AppRun run = p.finish(app.dir() / "none.jsonl", std::chrono::seconds(30));
    ASSERT_FALSE(p.hung());
    // For example SIGTERM, number 15, gives status 143.
    EXPECT_EQ(run.status, 128 + sig);
    EXPECT_THAT(run.stderrText, HasSubstr("while waiting for a reader of the trace"));
  }
  {
    SCOPED_TRACE("a reader that comes");
    Process p(app.dir(), Launch({app.dir().string(), "--trace", fifo.string()}));
    // Opening the FIFO for reading unblocks the app's open(), and reading to the end lasts until
    // the app closes its end.
    const std::string text = testing_app::readText(fifo);  // opens, reads to the end
    AppRun run = p.finish(app.dir() / "none.jsonl");
    EXPECT_EQ(run.status, 0) << run.stderrText;
    EXPECT_THAT(text, HasSubstr("{\"kind\":\"platform\",\"event\":\"exit\",\"status\":0}\n"));
  }
}

TEST(TraceFile, ATracePathNamingAnInputIsRefusedBeforeItIsOpened) {
  AppBundle app("inputs");
  app.info(plainInfo()).bundle(testing_app::kMinimalApp);
  // Adds en.lproj/InfoPlist.strings, which one case names as the trace path.
  app.localized("en", {{"ENV", ns::Value("PROD")}});
  app.write("device.json", "{}");
  const auto dir = app.dir();
  // A symlink to the device profile must be refused just like the file itself.
  std::filesystem::create_symlink(dir / "device.json", dir / "link.json");
  // main.jsbundle is missing here. Naming it as the trace must still be refused rather than create
  // it.
  AppBundle bare("inputs-bare");  // no main.jsbundle yet
  bare.info(plainInfo());
  // A separate directory takes standard output and error, so those files are not among the inputs
  // being compared.
  AppBundle work("inputs-work");  // standard output and error
  struct Case {
    const AppBundle& app;
    std::filesystem::path trace;
    const char* named;
  } cases[] = {
      {app, dir / "device.json", "the device profile"},
      {app, dir / "link.json", "the device profile"},
      {app, dir / "en.lproj" / ".." / "device.json", "the device profile"},
      {app, dir / "Info.plist", "the app bundle's Info.plist"},
      {app, dir / "main.jsbundle", "the app bundle's main.jsbundle"},
      {app, dir / "en.lproj" / "InfoPlist.strings", "the app bundle's en.lproj/InfoPlist.strings"},
      {bare, bare.dir() / "main.jsbundle", "the app bundle's main.jsbundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace.string());
    // Snapshot of every regular file in the bundle, compared after the run to show the refusal
    // wrote nothing.
    std::map<std::filesystem::path, std::string> before;
    for (const auto& f : std::filesystem::recursive_directory_iterator(c.app.dir())) {
      if (f.is_regular_file()) before[f.path()] = testing_app::readText(f.path());
    }
    // --device always names device.json in the first bundle, so the ".." and symlink paths reach
    // that file by other routes.
    AppRun run =
        testing_process::run(work.dir(),
                             Launch({c.app.dir().string(), "--device",
                                     (dir / "device.json").string(), "--trace", c.trace.string()}),
                             work.dir() / "none.jsonl");
    // Status 2 is a refusal at start, and the message says which input the path is.
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.stderrText, HasSubstr(std::string("is ") + c.named));
    for (const auto& [path, bytes] : before) {
      EXPECT_EQ(testing_app::readText(path), bytes) << path << " untouched";
    }
    // The refused trace path did not create the bare bundle's main.jsbundle.
    EXPECT_FALSE(std::filesystem::exists(bare.dir() / "main.jsbundle"));
  }
  // A file beside them that the run does not read is the trace's to take.
  AppRun run =
      testing_process::run(work.dir(),
                           Launch({dir.string(), "--device", (dir / "device.json").string(),
                                   "--trace", (dir / "trace.jsonl").string()}),
                           dir / "trace.jsonl");
  // A trace path in the same directory that names no input is accepted, and the run ends clean.
  EXPECT_EQ(run.status, 0) << run.stderrText;
}
