// PassKit stand-in: the add-passes view controller, the screen on which the
// user adds an offered pass to the wallet or cancels.
//
// The headless device has no person in front of it; the device profile's
// "wallet" section names a simulated user (see docs/device-profile/wallet.md):
//   "user": "add" | "cancel" | "never"   (default "add")
//   "userDelayMs": n                      (default 0)
// Once the controller has appeared, that user waits userDelayMs and then adds
// the pass (installing it with PKPassLibrary::addPass) or cancels; either way
// the delegate's addPassesViewControllerDidFinish follows, on the main thread,
// in the same turn of the main loop. The wait is a delayed main-queue task, so
// the app counts as busy until the user has acted. A "never" user leaves the
// screen up for good and holds nothing that keeps the app from going idle.
//
// Main thread only, like every view controller.
#pragma once

#include <memory>
#include <string>

#include "platform/passkit/pass.h"
#include "platform/uikit/uikit.h"

class PKAddPassesViewController;

class PKAddPassesViewControllerDelegate {
 public:
  virtual ~PKAddPassesViewControllerDelegate() = default;
  // The user has finished with the controller (added the pass or cancelled).
  // Called on the main thread; dismissing the controller is the delegate's
  // job.
  virtual void addPassesViewControllerDidFinish(PKAddPassesViewController& controller) = 0;
};

class PKAddPassesViewController : public UIViewController {
 public:
  // Whether passes can be added on this device (the wallet's canAddPasses
  // setting). Any thread.
  static bool canAddPasses();

  // A controller offering one pass; nullptr when there is no pass, as no
  // controller can be made without one.
  static std::shared_ptr<PKAddPassesViewController> initWithPass(std::shared_ptr<PKPass> pass);

  const std::shared_ptr<PKPass>& pass() const { return pass_; }

  // The delegate is held weakly: the controller does not keep its delegate
  // alive, and a delegate that has gone by the time the user finishes gets
  // no call (the controller then dismisses itself). Whoever hands out the
  // weak reference must not let its object be destroyed while a main-thread
  // call through a locked reference is under way.
  std::weak_ptr<PKAddPassesViewControllerDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<PKAddPassesViewControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  std::string typeName() const override { return "PKAddPassesViewController"; }

  // ---- platform side ----

  // What the user does on the screen: add the pass or cancel, then the
  // finish. The profile's user calls these; tests may call them directly.
  // Ignored while the controller is not on screen (not presented).
  void userAdds();
  void userCancels();

  explicit PKAddPassesViewController(std::shared_ptr<PKPass> pass) : pass_(std::move(pass)) {}

 protected:
  void viewDidAppear() override;

 private:
  void userFinishes(bool add);

  std::shared_ptr<PKPass> pass_;
  std::weak_ptr<PKAddPassesViewControllerDelegate> delegate_;
};
