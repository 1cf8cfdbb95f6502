// The platform's process-wide state, as the tests share it: the device
// profile and the app directory, what the platform reads from them (user
// defaults, keychain, wallet, the app's notification settings), the app
// delegate and state, and the clients' records. The whole suite runs in one
// process in any order (--gtest_shuffle), so every test starts from this
// state as a fresh process has it (FreshStatePerTest, installed by
// test_main.cpp), whatever the test before it left.
//
// Not reset: the main bundle (a test that reads it loads its own) and the
// trace (a Capture lives in one test's scope).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/analytics_client/analytics.h"
#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/fingerprint_client/fingerprint.h"
#include "platform/foundation/url_loading.h"
#include "platform/foundation/user_defaults.h"
#include "platform/fraud_client/fraud_client.h"
#include "platform/headless/events.h"
#include "platform/passkit/pass_library.h"
#include "platform/runtime/runtime.h"
#include "platform/security/keychain.h"
#include "platform/trace/trace.h"
#include "platform/uikit/uikit.h"

namespace testing_state {

inline void resetProcessState() {
  trace::Capture quiet;  // what reloading traces is no test's output
  device::setProfile(nlohmann::json::object());
  device::setAppDir({});
  ns::NSUserDefaults::reloadFromProfile();
  security::reloadKeychainFromProfile();
  PKPassLibrary::reloadFromProfile();
  UIApplication& app = UIApplication::sharedApplication();
  app.setDelegate(nullptr);
  app.setApplicationState(UIApplicationState::Inactive);
  app.reloadFromProfile();
  FraudClient::resetForTests();
  Fingerprint::resetForTests();
  analytics::Analytics::reset();
  // The test-only settings of the platform, back to the platform's own.
  rt::setLargestTimerIdForTests(0);
  ns::setURLRequestTimeoutForTests(std::chrono::milliseconds(0));
  headless::setRemoteNotificationCompletionTimeoutForTests(std::chrono::milliseconds(0));
}

class FreshStatePerTest : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { resetProcessState(); }

  // Work a test leaves behind (a client's last release on its own queue, a
  // delayed task) would run in the next test, and keep it from going idle:
  // it ends here. Work that does not end within a minute fails the test
  // that left it.
  void OnTestEnd(const testing::TestInfo&) override {
    if (dispatch::pendingWork() == 0) return;
    std::mutex mu;
    std::condition_variable cv;
    bool idle = false;
    std::thread limit([&] {
      std::unique_lock l(mu);
      if (!cv.wait_for(l, std::chrono::minutes(1), [&] { return idle; })) dispatch::stopMainLoop();
    });
    dispatch::runMainLoop(true);
    {
      std::lock_guard l(mu);
      idle = true;
    }
    cv.notify_one();
    limit.join();
    if (long left = dispatch::pendingWork(); left != 0) {
      ADD_FAILURE() << "the test left " << left
                    << " piece(s) of work queued or in flight that did not end within a minute";
    }
  }
};

}  // namespace testing_state
