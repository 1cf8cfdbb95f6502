// What the application host sees of the runtime: the bundle URL provider,
// which says where the JavaScript bundle is, and the root view, which runs
// the JavaScript application for the life of the view (runtime.h).
//
// Threads: both are the main thread's. The host asks for the bundle URL and
// makes the root view there; the view starts its runtime instance when it
// is made and stops it when it goes.
#include <filesystem>

#include "platform/device/profile.h"
#include "platform/device/schema.h"
#include "platform/foundation/url_loading.h"
#include "platform/runtime/runtime.h"

namespace rt {

BundleURLProvider& BundleURLProvider::sharedSettings() {
  static BundleURLProvider p;
  return p;
}

std::optional<std::string> BundleURLProvider::jsBundleURLForBundleRoot(
    std::string_view bundleRoot, const std::optional<std::string>& fallbackResource) {
  auto server = device::schema::find(device::section("runtime"),
                                     device::schema::runtime::developmentServer);
  if (server && !server->empty()) {
    std::string base = *server;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + std::string(bundleRoot) + ".bundle?platform=ios&dev=true";
  }
  std::string resource = fallbackResource.value_or("main");
  std::filesystem::path p = device::appDir() / (resource + ".jsbundle");
  // Whatever is there is named, so that reading it says what it is (a
  // directory, a FIFO); only a bundle that is not there has no location.
  std::error_code ec;
  if (std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::not_found) {
    return std::nullopt;
  }
  return ns::fileURLWithPath(std::filesystem::absolute(p, ec).string());
}

RootView::RootView(std::optional<std::string> bundleURL, std::string moduleName,
                   std::optional<ns::Dictionary> initialProperties,
                   std::optional<ns::Dictionary> launchOptions) {
  instance_ =
      Instance::start(Instance::Options{std::move(bundleURL), std::move(moduleName),
                                        std::move(initialProperties), std::move(launchOptions)});
}

RootView::~RootView() {
  if (instance_) instance_->shutdown();
}

}  // namespace rt
