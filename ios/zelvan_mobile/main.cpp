/*
 * Starts the app inside an autorelease pool, handing control to UIApplicationMain with AppDelegate
 * as the delegate class.
 */
#include "ios/zelvan_mobile/AppDelegate.h"
#include "platform/foundation/autorelease.h"
#include "platform/foundation/classes.h"
#include "platform/uikit/uikit.h"

int main(int argc, char* argv[]) {
  int status;
  {
    [[maybe_unused]] ns::AutoreleasePool pool;
    status = UIApplicationMain(argc, argv, nullptr, NSStringFromClass(AppDelegate::classObject()));
  }
  return status;
}
