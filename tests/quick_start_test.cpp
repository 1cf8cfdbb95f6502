// The README's quick start, run as the README gives it: its files are taken
// from the README itself (each fenced block after a "quick start file"
// marker), its commands make the pass package, and the app runs on them. So
// the README cannot drift from what the shell does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/app_runner.h"
#include "tests/loopback_http.h"

using json = nlohmann::json;
using testing::UnorderedElementsAreArray;

namespace {

constexpr const char* kFileMarker = "<!-- quick start file: ";
constexpr const char* kCommandsMarker = "<!-- quick start commands -->";
constexpr const char* kConsoleMarker = "<!-- quick start console -->";
constexpr const char* kServedAt = "127.0.0.1:8000";

struct QuickStart {
  std::map<std::string, std::string> files;  // path -> contents
  std::vector<std::string> commands;         // shell blocks, in order
  std::vector<std::string> console;          // the console lines it promises
};

// The fenced block that starts on the line after `from`: its text, with the
// fences left out.
std::string fencedBlockAfter(const std::string& text, std::size_t from) {
  std::size_t open = text.find('\n', from);
  if (open == std::string::npos || text.compare(open + 1, 3, "```") != 0) return {};
  std::size_t start = text.find('\n', open + 1);
  std::size_t close = text.find("\n```", start);
  if (start == std::string::npos || close == std::string::npos) return {};
  return text.substr(start + 1, close - start);
}

QuickStart readQuickStart() {
  const std::string readme =
      testing_app::readText(std::filesystem::path(ZM_SOURCE_DIR) / "README.md");
  QuickStart qs;
  for (std::size_t at = readme.find("<!-- quick start"); at != std::string::npos;
       at = readme.find("<!-- quick start", at + 1)) {
    const std::string block = fencedBlockAfter(readme, at);
    EXPECT_FALSE(block.empty()) << "a quick start marker without a fenced block after it, at "
                                << at;
    if (readme.compare(at, std::strlen(kFileMarker), kFileMarker) == 0) {
      const std::size_t nameAt = at + std::strlen(kFileMarker);
      qs.files[readme.substr(nameAt, readme.find(" -->", nameAt) - nameAt)] = block;
    } else if (readme.compare(at, std::strlen(kCommandsMarker), kCommandsMarker) == 0) {
      qs.commands.push_back(block);
    } else if (readme.compare(at, std::strlen(kConsoleMarker), kConsoleMarker) == 0) {
      std::size_t start = 0;
      for (std::size_t end; (end = block.find('\n', start)) != std::string::npos; start = end + 1)
        qs.console.push_back(block.substr(start, end - start));
    } else {
      ADD_FAILURE() << "unknown quick start marker at " << at;
    }
  }
  return qs;
}

}  // namespace

TEST(QuickStart, TheReadmesAppRunsAndGetsItsPassAsTheReadmeSays) {
  QuickStart qs = readQuickStart();
  for (const char* f : {"myapp/Info.plist", "myapp/main.jsbundle", "myapp/entitlements.json",
                        "device.json", "rewards-pass/pass.json"}) {
    ASSERT_EQ(qs.files.count(f), 1u) << f;
  }
  ASSERT_EQ(qs.commands.size(), 1u);
  ASSERT_EQ(qs.console.size(), 4u);

  testing_app::AppBundle work("quickstart");
  for (const auto& [path, text] : qs.files) work.write(path, text);
  const std::string sh = testing_app::quote((work.dir() / "make-pass.sh").string());
  work.write("make-pass.sh", "set -eu\n" + qs.commands[0]);
  ASSERT_EQ(std::system(("cd " + testing_app::quote(work.dir().string()) + " && bash " + sh +
                         " >make-pass.log 2>&1")
                            .c_str()),
            0)
      << testing_app::readText(work.dir() / "make-pass.log");
  const std::string pass = testing_app::readText(work.dir() / "myapp/rewards.pkpass");
  ASSERT_FALSE(pass.empty());

  // The README serves the pass on port 8000; the test on a port of its own.
  testing_http::LoopbackServer server([&](const std::string& path) {
    return path == "/rewards.pkpass" ? testing_http::LoopbackServer::ok(pass)
                                     : testing_http::LoopbackServer::status(404, "Not Found");
  });
  std::string bundle = qs.files["myapp/main.jsbundle"];
  const auto served = bundle.find(kServedAt);
  ASSERT_NE(served, std::string::npos);
  bundle.replace(served, std::strlen(kServedAt), "127.0.0.1:" + std::to_string(server.port()));
  work.write("myapp/main.jsbundle", bundle);

  const auto run = testing_app::runBinary(
      work.dir() / "myapp", work.dir(),
      "--device " + testing_app::quote((work.dir() / "device.json").string()));
  ASSERT_EQ(run.status, 0) << run.stderrText;
  EXPECT_THAT(run.texts("error", "message"), testing::IsEmpty());

  // The console lines the README shows: the first first, the others in any
  // order.
  const auto console = run.consoleTexts();
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(console.front(), qs.console.front());
  EXPECT_THAT(console, UnorderedElementsAreArray(qs.console));

  // What the Info.plist keys and the profile do, as the README's table says.
  EXPECT_EQ(run.first("reviews", "configure")["args"]["developmentFlag"], 1);
  EXPECT_EQ(run.first("fraud", "setupWithSiteId")["args"]["siteId"], "my-site-id");
  EXPECT_EQ(run.first("fraud", "setDeviceUniqueIdentifier")["args"]["deviceUniqueIdentifier"],
            "my-test-device");
  const auto added = run.platform("walletPassAdded");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["serialNumber"], "RW-0001");
  EXPECT_EQ(added[0]["passTypeIdentifier"], "pass.com.example.myapp.rewards");
}
