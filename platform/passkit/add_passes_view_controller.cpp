/*
 * Drives the add-passes screen with a simulated user taken from the device profile's wallet
 * section. When the controller appears, readUser picks the user and the delay. A "never" user only
 * leaves a trace. For any other user, a delayed main-queue task holding a weak reference calls
 * userFinishes, which records the choice, installs the pass through PKPassLibrary when adding is
 * allowed, and then hands the finish to the delegate or dismisses the screen itself. userAdds and
 * userCancels reach the same userFinishes directly, without any delay.
 */
#include "platform/passkit/add_passes_view_controller.h"

#include <cassert>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/device/profile.h"
#include "platform/device/schema.h"
#include "platform/dispatch/queue.h"
#include "platform/passkit/pass_library.h"
#include "platform/trace/trace.h"

namespace {

namespace key = device::schema::wallet;

enum class User { Add, Cancel, Never };

// Any word other than "cancel" or "never", including an empty one, maps to Add.
User userFrom(std::string_view word) {
  if (word == "cancel") return User::Cancel;
  if (word == "never") return User::Never;
  return User::Add;
}

struct UserScript {
  User user = userFrom(key::user.fallback);
  std::int64_t delayMs = key::userDelayMs.fallback;
};

// Starts from the schema fallbacks and overrides a field only when find yields a value. A key that
// is present but rejected by find is traced and keeps its fallback, while an absent key is silent.
UserScript readUser() {
  using device::schema::find;
  using device::schema::has;
  UserScript s;
  const auto section = device::section("wallet");
  // With no usable section, both fields keep their fallbacks.
  if (!section.is_object()) return s;  // the wallet reports this one itself
  if (auto word = find(section, key::user)) {
    s.user = userFrom(*word);
  } else if (has(section, key::user.name)) {
    trace::error("wallet user is not \"add\", \"cancel\" or \"never\"; \"add\" used",
                 {{"user", section[key::user.name]}});
  }
  if (auto ms = find(section, key::userDelayMs)) {
    s.delayMs = *ms;
  } else if (has(section, key::userDelayMs.name)) {
    trace::error(
        "wallet userDelayMs is not a whole number of milliseconds from 0 to 3600000; 0 used",
        {{"userDelayMs", section[key::userDelayMs.name]}});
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
  // The choice is fixed now, so a profile change during the delay does not alter what this user
  // does.
  const bool add = script.user == User::Add;
  // The task holds only a weak reference, so a controller released during the delay gets no call
  // instead of being kept alive by the queue.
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
  // A cancel only traces. An add is refused, traced with a reason and with nothing installed, when
  // the library is unavailable or adding is switched off. In every case control still reaches the
  // delegate step below.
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
  // Locked only after the library work, so a delegate released before this point counts as absent
  // and the screen dismisses itself.
  auto delegate = delegate_.lock();
  trace::platform("addPassesFinished", {{"delegate", delegate != nullptr}});
  if (delegate) {
    delegate->addPassesViewControllerDidFinish(*this);
  } else {
    // Nobody to close the screen: it closes itself rather than stay stuck.
    dismissViewControllerAnimated(true, nullptr);
  }
}
