// GetAppVersionInterface: answers the app's version string.

#include "platform/foundation/bundle.h"
#include "platform/runtime/module.h"

namespace {

class GetAppVersionInterface : public rt::Module {
 public:
  static const char* moduleName() { return ""; }

  void getAppVersion(rt::Callback callback) {
    // Localized when the bundle's information strings hold the key. A bundle
    // without a version answers the null value rather than leaving the slot
    // out: the callback array always has two elements.
    ns::Value version =
        ns::NSBundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString");
    callback({ns::Value::null(), version.isNil() ? ns::Value::null() : version});
  }
};

const rt::ExportedMethod kMethods[] = {
    RT_EXPORT_METHOD(GetAppVersionInterface, getAppVersion, "getAppVersion:(callback)callback"),
};

const rt::ModuleClass kGetAppVersionInterface{.className = "GetAppVersionInterface",
                                              .moduleName = &GetAppVersionInterface::moduleName,
                                              .methods = kMethods,
                                              .create = &rt::createModule<GetAppVersionInterface>};

}  // namespace

RT_REGISTER_MODULE(kGetAppVersionInterface)
