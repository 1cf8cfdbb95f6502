// PassKit stand-in: the wallet's library of installed passes, as the app
// sees it.
//
// The wallet is process-wide and starts from the device profile's "wallet"
// section (see docs/device-profile/wallet.md): whether the library is
// available, whether passes can be added, and the installed passes. The app
// sees only passes of the pass types it is entitled to, read from
// entitlements.json in the app bundle directory:
//   {"passTypeIdentifiers": ["TEAMID.*", "TEAMID.pass.com.example.card", ...]}
// "TEAMID.*" grants every pass whose teamIdentifier is TEAMID; any other
// entry grants the pass type it names, written either with its team prefix
// ("TEAMID.pass.type") or bare ("pass.type"). Without the file no pass type
// is granted.
//
// All members are safe to call from any thread.
#pragma once

#include <memory>
#include <vector>

#include "platform/passkit/pass.h"

class PKPassLibrary {
 public:
  // Whether the pass library exists on this device ("available").
  static bool isPassLibraryAvailable();

  // The installed passes of the entitled pass types, in wallet order (the
  // profile's order, then passes as they were added). Empty when the
  // library is not available.
  std::vector<std::shared_ptr<PKPass>> passes() const;

  // Whether an installed pass of an entitled type has the pass's
  // passTypeIdentifier and serialNumber. False for nullptr and when the
  // library is not available.
  bool containsPass(const std::shared_ptr<PKPass>& pass) const;

  // ---- platform side ----

  // Whether the device lets passes be added ("canAddPasses"), which the
  // add-passes view controller reports.
  static bool canAddPassesSetting();

  // Installs a pass into the wallet, as the user adding it does. A pass
  // with the same passTypeIdentifier and serialNumber is replaced in place;
  // another is put last. Entitlements do not restrict what the wallet holds,
  // only what the app sees. nullptr is ignored. Traces the platform event
  // "walletPassAdded".
  static void addPass(std::shared_ptr<PKPass> pass);

  // Every pass the wallet holds, whatever the entitlements.
  static std::vector<std::shared_ptr<PKPass>> installedPasses();

  // Reads the wallet anew from the device profile and the entitlements from
  // the app directory, dropping passes added since. The host calls it at
  // start, tests after device::setProfile / setAppDir. Until it is first
  // called, the first use of the wallet reads them.
  static void reloadFromProfile();
};
