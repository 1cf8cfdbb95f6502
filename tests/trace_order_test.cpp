// What the order of the trace's lines promises (docs/trace.md, "Order of the
// lines"), checked on the sample app, whose threads interleave differently
// in every run. Only the promised relations are asserted, so any
// interleaving passes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/app_runner.h"

using json = nlohmann::json;

namespace {

using Pred = std::function<bool(const json&)>;

Pred platformEvent(const std::string& event) {
  return [event](const json& e) {
    return e.value("kind", "") == "platform" && e.value("event", "") == event;
  };
}
Pred clientOp(const std::string& client, const std::string& op) {
  return [client, op](const json& e) {
    return e.value("kind", "") == "client" && e.value("client", "") == client &&
           e.value("op", "") == op;
  };
}
Pred consoleStarting(const std::string& prefix) {
  return [prefix](const json& e) {
    return e.value("kind", "") == "console" && e.value("text", "").rfind(prefix, 0) == 0;
  };
}

// Positions of the lines that match, in trace order.
std::vector<std::size_t> positions(const std::vector<json>& lines, const Pred& p) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (p(lines[i])) out.push_back(i);
  }
  return out;
}

std::size_t first(const std::vector<json>& lines, const Pred& p) {
  auto at = positions(lines, p);
  return at.empty() ? lines.size() : at.front();
}

// The `line` fields of one source file's native log lines, in trace order.
std::vector<int> logLines(const std::vector<json>& lines, const std::string& file) {
  std::vector<int> out;
  for (const auto& e : lines) {
    if (e.value("kind", "") == "log" && e.value("file", "") == file) out.push_back(e["line"]);
  }
  return out;
}

}  // namespace

TEST(TraceOrder, TheSampleAppKeepsEveryPromisedOrderInAnyInterleaving) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    testing_app::AppBundle scratch("order");
    const auto run = testing_app::runSampleApp(scratch);
    ASSERT_EQ(run.status, 0) << run.stderrText;
    const auto& lines = run.events;
    ASSERT_GE(lines.size(), 3u);

    // First and last lines.
    EXPECT_TRUE(platformEvent("launch")(lines.front()));
    EXPECT_TRUE(platformEvent("idle")(lines[lines.size() - 2]));
    EXPECT_TRUE(platformEvent("exit")(lines.back()));

    // The platform's own steps, in their order.
    const std::vector<Pred> steps = {
        platformEvent("launch"),
        clientOp("distribution", "setup"),
        clientOp("analytics", "collectLifecycleData"),
        clientOp("reviews", "configure"),
        clientOp("appPlatform", "configure"),
        clientOp("fraud", "setupWithSiteId"),
        clientOp("fraud", "setDeviceUniqueIdentifier"),
        platformEvent("windowKeyAndVisible"),
        platformEvent("didFinishLaunching"),
        platformEvent("becameActive"),
        clientOp("fingerprint", "start"),
        clientOp("fraud", "applicationDidBecomeActive"),
        platformEvent("scriptEvent"),
    };
    for (std::size_t i = 1; i < steps.size(); ++i) {
      EXPECT_LT(first(lines, steps[i - 1]), first(lines, steps[i])) << "step " << i;
    }
    std::vector<int> scriptSteps;
    for (auto at : positions(lines, platformEvent("scriptEvent"))) {
      scriptSteps.push_back(lines[at]["step"]);
    }
    EXPECT_EQ(scriptSteps, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

    // The JavaScript thread: its start, then the application's first turn,
    // whose console lines all come before the lines of the calls it made.
    const std::size_t started = first(lines, platformEvent("runtimeStarted"));
    EXPECT_LT(started, first(lines, platformEvent("bundleLoaded")));
    EXPECT_LT(first(lines, platformEvent("bundleLoaded")),
              first(lines, platformEvent("runApplication")));
    EXPECT_LT(first(lines, platformEvent("runApplication")),
              first(lines, consoleStarting("zelvan_mobile started")));
    const std::size_t turnEnd = first(lines, consoleStarting("fraud signals sent"));
    ASSERT_LT(turnEnd, lines.size());
    for (auto at : positions(lines, [](const json& e) { return e.value("kind", "") == "log"; })) {
      EXPECT_GT(at, turnEnd) << lines[at].dump();
    }

    // Each module's calls in the order the application made them.
    EXPECT_EQ(logLines(lines, "ios/ForterInterface"), (std::vector<int>{19, 28, 36, 43, 51}));
    EXPECT_EQ(logLines(lines, "ios/zelvan_mobile/AdobeMobileInterface"),
              (std::vector<int>{51, 44, 57, 191, 83, 103, 139, 139, 185, 197}));

    // Causes before what they cause: each reviews answer after its request,
    // the answer before the callback's console line; an event sent before
    // it is delivered.
    for (auto at : positions(lines, clientOp("reviews", "answer"))) {
      const json id = lines[at]["args"]["requestId"];
      const std::size_t request = first(lines, [&](const json& e) {
        return e.value("kind", "") == "client" && e.value("client", "") == "reviews" &&
               e.value("op", "") != "answer" && e["args"].value("requestId", json()) == id;
      });
      EXPECT_LT(request, at) << id;
    }
    EXPECT_LT(first(lines, clientOp("reviews", "answer")),
              first(lines, consoleStarting("review stats")));
    for (const char* name : {"notificationSettingsRegistered", "url", "userActivity"}) {
      auto named = [name](const char* event) {
        return [name, event](const json& e) {
          return platformEvent(event)(e) && e.value("name", "") == name;
        };
      };
      EXPECT_LT(first(lines, named("nativeEventSent")), first(lines, named("nativeEventDelivered")))
          << name;
    }
  }
}
