#include "platform/passkit/add_passes_view_controller.h"

#include <cassert>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/passkit/pass_library.h"
#include "platform/trace/trace.h"

namespace {

enum class User { Add, Cancel, Never };

// Long enough for any scripted pause, short enough that a typo cannot keep
// the app busy for days.
constexpr std::int64_t kMaxUserDelayMs = 60 * 60 * 1000;

struct UserScript {
  User user = User::Add;
  std::int64_t delayMs = 0;
};

UserScript readUser() {
  UserScript s;
  const auto section = device::section("wallet");
  if (!section.is_object()) return s;  // the wallet reports this one itself
  if (auto it = section.find("user"); it != section.end() && !it->is_null()) {
    const std::string word = it->is_string() ? it->get<std::string>() : std::string();
    if (word == "add") {
      s.user = User::Add;
    } else if (word == "cancel") {
      s.user = User::Cancel;
    } else if (word == "never") {
      s.user = User::Never;
    } else {
      trace::error("wallet user is not \"add\", \"cancel\" or \"never\"; \"add\" used",
                   {{"user", *it}});
    }
  }
  if (auto it = section.find("userDelayMs"); it != section.end() && !it->is_null()) {
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
        it->get<std::int64_t>() <= kMaxUserDelayMs) {
      s.delayMs = it->get<std::int64_t>();
    } else {
      trace::error(
          "wallet userDelayMs is not a whole number of milliseconds from 0 to 3600000; 0 used",
          {{"userDelayMs", *it}});
    }
  }
  return s;
}

trace::json passFields(const PKPass& pass, const char* action) {
  return {{"action", action},
          {"passTypeIdentifier", pass.passTypeIdentifier()},
          {"serialNumber", pass.serialNumber()}};
}

}  // namespace

bool PKAddPassesViewController::canAddPasses() {
  return PKPassLibrary::canAddPassesSetting();
}

std::shared_ptr<PKAddPassesViewController> PKAddPassesViewController::initWithPass(
    std::shared_ptr<PKPass> pass) {
  if (!pass) return nullptr;
  return std::make_shared<PKAddPassesViewController>(std::move(pass));
}

void PKAddPassesViewController::viewDidAppear() {
  assert(dispatch::isMainThread());
  const UserScript script = readUser();
  if (script.user == User::Never) {
    // Nothing is queued: the screen stays up and the app may go idle.
    trace::platform("addPassesUser", passFields(*pass_, "never"));
    return;
  }
  const bool add = script.user == User::Add;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  dispatch::mainQueue()->asyncAfter(std::chrono::milliseconds(script.delayMs), [weak, add] {
    if (auto self = std::static_pointer_cast<PKAddPassesViewController>(weak.lock()))
      self->userFinishes(add);
  });
}

void PKAddPassesViewController::userAdds() {
  userFinishes(true);
}

void PKAddPassesViewController::userCancels() {
  userFinishes(false);
}

void PKAddPassesViewController::userFinishes(bool add) {
  assert(dispatch::isMainThread());
  // A screen that is gone (dismissed meanwhile) takes no input.
  if (!presentingViewController()) return;
  // The delegate's dismissal may drop the last other reference to us.
  auto self = std::static_pointer_cast<PKAddPassesViewController>(shared_from_this());
  if (!add) {
    trace::platform("addPassesUser", passFields(*pass_, "cancel"));
  } else if (!PKPassLibrary::isPassLibraryAvailable() || !PKPassLibrary::canAddPassesSetting()) {
    auto fields = passFields(*pass_, "add");
    fields["refused"] = "passes cannot be added on this device";
    trace::platform("addPassesUser", std::move(fields));
  } else {
    trace::platform("addPassesUser", passFields(*pass_, "add"));
    PKPassLibrary::addPass(pass_);
  }
  auto delegate = delegate_.lock();
  trace::platform("addPassesFinished", {{"delegate", delegate != nullptr}});
  if (delegate) {
    delegate->addPassesViewControllerDidFinish(*this);
  } else {
    // Nobody to close the screen: it closes itself rather than stay stuck.
    dismissViewControllerAnimated(true, nullptr);
  }
}
