// PassInterface: wallet passes for the JavaScript application. Whether passes
// can be added, whether a pass is installed, showing an installed pass, and
// downloading a pass and offering it to the user on the add-passes screen.
//
// Threads. The runtime calls the exported methods one at a time on the
// module's own serial queue; the download, the pass construction, the
// installed-pass search and the availability queries run there. Everything
// that touches the window, and every read and write of the pass offer, runs
// on the main thread, which is why the offer needs no lock.
//
// Lifetime. The runtime owns the module and releases it when its root view
// goes, on the main thread. The add-passes screen and the main-thread work
// queued here refer to the module only weakly (through self_), so a screen
// or a task that outlives the module finds it gone and does nothing; and as
// they only ever lock that reference on the main thread, no such call can be
// inside the module while it is destroyed.
//
// Every getPass is answered exactly once, and every answer is
// [null, true|false]: whether the wallet holds the call's pass when the call
// is done with (false for a call that built none). Failures are logged,
// never reported.

#include <cassert>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/queue.h"
#include "platform/foundation/url_loading.h"
#include "platform/passkit/add_passes_view_controller.h"
#include "platform/passkit/pass.h"
#include "platform/passkit/pass_library.h"
#include "platform/runtime/module.h"
#include "platform/uikit/uikit.h"

namespace {

constexpr const char* kLogSource = "ios/zelvan_mobile/PassInterface";

// The log names fixed line numbers that readers of the log match on; they
// do not follow where the calls sit in this file.
constexpr int kLineShowingInstalledPass = 46;
constexpr int kLineGettingPass = 56;
constexpr int kLineErrorGettingPass = 63;
constexpr int kLineShowingOfferedPass = 70;
constexpr int kLineFinishDismissed = 104;

ns::Array answer(bool result) {
  return {ns::Value::null(), ns::Value::boolean(result)};
}

// The first installed pass with exactly this serial number and type (text
// compared byte for byte, letter case counting); an absent text matches
// nothing. A new library each time: nothing is cached between calls.
std::shared_ptr<PKPass> findInstalledPass(const rt::Text& serialNumber, const rt::Text& passType) {
  if (!serialNumber || !passType) return nullptr;
  for (const auto& pass : PKPassLibrary().passes()) {
    if (pass->serialNumber() == *serialNumber && pass->passTypeIdentifier() == *passType)
      return pass;
  }
  return nullptr;
}

class PassInterface : public rt::Module, public PKAddPassesViewControllerDelegate {
 public:
  // self_ owns nothing; it only gives out weak references that expire when
  // the module goes.
  PassInterface() : self_(this, [](PassInterface*) {}) {}

  ~PassInterface() override { assert(dispatch::isMainThread()); }

  static const char* moduleName() { return ""; }

  void isPassKitAvailable(rt::Callback callback) {
    if (!PKPassLibrary::isPassLibraryAvailable()) {
      callback(answer(false));
      return;
    }
    callback(answer(PKAddPassesViewController::canAddPasses()));
  }

  void passAlreadyLoaded(rt::Text serialNumber, rt::Text passType, rt::Callback callback) {
    callback(answer(findInstalledPass(serialNumber, passType) != nullptr));
  }

  void displayPass(rt::Text serialNumber, rt::Text passType) {
    auto pass = findInstalledPass(serialNumber, passType);
    if (!pass) return;
    dispatch::mainQueue()->async([url = pass->passURL()] {
      UIApplication::sharedApplication().openURL(url);
      rt::nativeLog(rt::kLogInfo, kLogSource, kLineShowingInstalledPass, "Showing pass", {});
    });
  }

  void getPass(rt::Text passURL, rt::Callback callback) {
    // A user name and password in the URL are the shopper's secrets: the log
    // shows the URL with them masked, as the read's own failure event does.
    rt::Text shown = passURL ? rt::Text(ns::URLWithoutCredentials(*passURL)) : std::nullopt;
    rt::nativeLog(rt::kLogInfo, kLogSource, kLineGettingPass, "Getting pass for url: %@",
                  {shown});

    // Every outcome of the read ends at the pass construction: no data (no
    // URL, a text that forms none, a 404, a time-out ...) builds no pass from
    // empty data, and the log reports the construction's error. Why the read
    // failed is traced by the read itself, URL, reason and status.
    std::optional<ns::Data> data;
    if (passURL) data = ns::dataWithContentsOfURL(*passURL);
    std::optional<ns::Error> error;
    std::shared_ptr<PKPass> pass = PKPass::initWithData(data ? *data : ns::Data(), &error);

    std::weak_ptr<PassInterface> weak = self_;
    dispatch::mainQueue()->async([weak, pass = std::move(pass), error = std::move(error),
                                  callback = std::move(callback)]() mutable {
      if (auto self = weak.lock()) self->offer(std::move(pass), error, std::move(callback));
    });
  }

  // The user has left the add-passes screen: answer whether the wallet now
  // holds the offered pass (not what the user did: a pass installed before
  // counts even after a cancel), end the offer and close the screen.
  void addPassesViewControllerDidFinish(PKAddPassesViewController& controller) override {
    assert(dispatch::isMainThread());
    // Only the screen of the pending offer answers it. Any other screen (one
    // whose offer was answered when a later offer replaced it, or a second
    // finish of the same screen) has nobody waiting on it.
    if (controller.pass() && controller.pass() == pass_) {
      const bool installed = PKPassLibrary().containsPass(pass_);
      rt::Callback waiting = std::move(addPassCallback_);
      pass_.reset();
      addPassCallback_ = rt::Callback();
      waiting(answer(installed));
    }
    rt::nativeLog(rt::kLogInfo, kLogSource, kLineFinishDismissed,
                  "addPassesViewControllerDidFinish dismissed", {});
    controller.dismissViewControllerAnimated(true, nullptr);
  }

 private:
  // The main-thread half of getPass, run as one unit. Every call is answered
  // exactly once: here, when no screen can be shown for it, or else by the
  // finish of its screen or by the call whose screen replaces it.
  void offer(std::shared_ptr<PKPass> pass, const std::optional<ns::Error>& error,
             rt::Callback callback) {
    assert(dispatch::isMainThread());
    if (error) {
      rt::nativeLog(rt::kLogInfo, kLogSource, kLineErrorGettingPass, "Error getting pass %@",
                    {error->localizedDescription});
    }

    // No pass, no screen, so no finish would ever come: answer this call now
    // that the wallet holds nothing new. An offer on screen is not this
    // call's and stays as it is.
    auto controller = PKAddPassesViewController::initWithPass(pass);
    if (!controller) {
      callback(answer(false));
      return;
    }
    controller->setDelegate(std::weak_ptr<PKAddPassesViewControllerDelegate>(self_));

    // Always on the root view controller itself. If it is busy presenting
    // something else (the screen of a pending offer included) the platform
    // refuses: the screen never appears and no finish would come, so the
    // call is answered at once, as a finish would answer it: with whether
    // the wallet holds its pass now. A pending offer keeps its screen.
    auto delegate = UIApplication::sharedApplication().delegate();
    auto window = delegate ? delegate->window() : nullptr;
    auto root = window ? window->rootViewController() : nullptr;
    if (root) {
      root->presentViewController(controller, true, [] {
        rt::nativeLog(rt::kLogInfo, kLogSource, kLineShowingOfferedPass, "Showing pass", {});
      });
    }
    if (!root || controller->presentingViewController() != root) {
      callback(answer(PKPassLibrary().containsPass(pass)));
      return;
    }

    // One offer at a time. A pending offer whose screen is no longer the
    // root's (the root was replaced, or the screen closed without a finish)
    // can get no finish that would reach it: answer its caller with whether
    // the wallet holds its pass before this offer takes its place.
    if (addPassCallback_) {
      rt::Callback replaced = std::move(addPassCallback_);
      const bool installed = PKPassLibrary().containsPass(pass_);
      replaced(answer(installed));
    }
    pass_ = std::move(pass);
    addPassCallback_ = std::move(callback);
  }

  // The pass offer; main thread only.
  rt::Callback addPassCallback_;  // empty while no offer is pending
  std::shared_ptr<PKPass> pass_;  // also empty in an offer with no pass

  std::shared_ptr<PassInterface> self_;
};

const rt::ExportedMethod kMethods[] = {
    RT_EXPORT_METHOD(PassInterface, isPassKitAvailable, "isPassKitAvailable:(callback)callback"),
    RT_EXPORT_METHOD(PassInterface, passAlreadyLoaded,
                     "passAlreadyLoaded:(text)serialNumber passType:(text)passType "
                     "callback:(callback)callback"),
    RT_EXPORT_METHOD(PassInterface, displayPass,
                     "displayPass:(text)serialNumber passType:(text)passType"),
    RT_EXPORT_METHOD(PassInterface, getPass, "getPass:(text)passURL callback:(callback)callback"),
};

const rt::ModuleClass kPassInterface{.className = "PassInterface",
                                     .moduleName = &PassInterface::moduleName,
                                     .methods = kMethods,
                                     .create = &rt::createModule<PassInterface>};

}  // namespace

RT_REGISTER_MODULE(kPassInterface)
