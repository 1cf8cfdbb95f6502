#include "ios/zelvan_mobile/AppDelegate.h"

#include "platform/analytics_client/analytics.h"
#include "platform/app_platform_client/app_platform.h"
#include "platform/distribution_client/distribution_client.h"
#include "platform/fingerprint_client/fingerprint.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"
#include "platform/fraud_client/fraud_client.h"
#include "platform/reviews_client/client.h"
#include "platform/runtime/linking_events.h"
#include "platform/runtime/notification_events.h"
#include "platform/runtime/runtime.h"
#include "platform/security/keychain.h"

namespace {

const char* const kDeviceUIDKey = "deviceUID";

// The class-load hook: the platform makes the delegate from its class name.
const bool kClassLoaded = [] {
  ns::registerClass(
      ns::Class{"AppDelegate",
                [] {
                  return std::static_pointer_cast<void>(
                      std::shared_ptr<UIApplicationDelegate>(std::make_shared<AppDelegate>()));
                },
                {"window", "setWindow:", "application:didFinishLaunchingWithOptions:",
                 "applicationDidBecomeActive:", "application:didRegisterUserNotificationSettings:",
                 "application:didRegisterForRemoteNotificationsWithDeviceToken:",
                 "application:didFailToRegisterForRemoteNotificationsWithError:",
                 "application:didReceiveRemoteNotification:fetchCompletionHandler:",
                 "application:didReceiveLocalNotification:",
                 "application:openURL:sourceApplication:annotation:",
                 "application:continueUserActivity:restorationHandler:"}});
  return true;
}();

}  // namespace

const ns::Class* AppDelegate::classObject() {
  (void)kClassLoaded;
  return NSClassFromString("AppDelegate");
}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(
    UIApplication& /*application*/, const std::optional<ns::Dictionary>& launchOptions) {
  // The development flag, from the localized information dictionary, before
  // any client is touched.
  ns::Value env = ns::NSBundle::mainBundle().objectForInfoDictionaryKey("ENV");
  const int developmentFlag = (env.isString() && *env.string() == "DEV") ? 1 : 0;

  // The outside clients, in their fixed order; the reviews client gets the
  // development flag.
  DistributionClient::setup();
  analytics::Analytics::collectLifecycleData();
  reviews::Client::configure(developmentFlag);
  AppPlatform::configure();

  // The fraud-prevention client, with the site id as stored (not localized),
  // possibly none.
  const ns::Dictionary& info = ns::NSBundle::mainBundle().infoDictionary();
  auto siteIt = info.find("FORTER_SITE_ID");
  ns::Value siteId = siteIt == info.end() ? ns::Value{} : siteIt->second;
  FraudClient::setupWithSiteId(siteId);

  // The device identifier: keychain, else user defaults, else the
  // identifier for vendor; handed on even when none was found, to the
  // shared instance that the set-up above made.
  ns::Value deviceId = ns::Value(valueForKeychainKey(kDeviceUIDKey, kDeviceUIDKey));
  if (deviceId.isNil()) deviceId = valueForUserDefaultsKey(kDeviceUIDKey);
  if (deviceId.isNil()) deviceId = ns::Value(appleIFV());
  FraudClient::sharedInstance().setDeviceUniqueIdentifier(deviceId);

  // The JavaScript application in its root view, made only once every
  // client above is set up, since the modules it creates call them; with no
  // bundle location the view is made all the same.
  std::optional<std::string> bundleLocation =
      rt::BundleURLProvider::sharedSettings().jsBundleURLForBundleRoot("index", std::nullopt);
  auto rootView =
      std::make_shared<rt::RootView>(bundleLocation, "zelvan_mobile", std::nullopt, launchOptions);

  // Opaque black behind the application.
  rootView->setBackgroundColor(UIColor::colorWithRed(0, 0, 0, 1));

  // The one window, full screen, holding a plain view controller. The window
  // is stored first and reached through the property, as any other code
  // reaches it.
  setWindow(std::make_shared<UIWindow>(UIScreen::mainScreen().bounds()));
  auto rootViewController = std::make_shared<UIViewController>();
  rootViewController->setView(rootView);
  window()->setRootViewController(rootViewController);
  window()->makeKeyAndVisible();

  // The answer is yes whatever happened above: no step's outcome changes the
  // course of the launch.
  return true;
}

void AppDelegate::applicationDidBecomeActive(UIApplication& application) {
  Fingerprint::start();

  // Systems without the registration query count the app as registered
  // when any remote notification type is enabled.
  const bool registered = application.respondsToSelector("isRegisteredForRemoteNotifications")
                              ? application.isRegisteredForRemoteNotifications()
                              : application.enabledRemoteNotificationTypes() != 0;
  if (!registered) analytics::Analytics::setPushIdentifier(std::nullopt);

  FraudHooks::sharedHooks().applicationDidBecomeActive(application);
}

void AppDelegate::applicationDidRegisterUserNotificationSettings(
    UIApplication& /*application*/, const UIUserNotificationSettings& notificationSettings) {
  rt::NotificationEvents::didRegisterUserNotificationSettings(notificationSettings);
}

void AppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(
    UIApplication& /*application*/, const ns::Data& deviceToken) {
  // The analytics client has the token before JavaScript hears of it.
  analytics::Analytics::setPushIdentifier(deviceToken);
  rt::NotificationEvents::didRegisterForRemoteNotificationsWithDeviceToken(deviceToken);
}

void AppDelegate::applicationDidFailToRegisterForRemoteNotificationsWithError(
    UIApplication& /*application*/, const ns::Error& error) {
  rt::NotificationEvents::didFailToRegisterForRemoteNotificationsWithError(error);
  analytics::Analytics::setPushIdentifier(std::nullopt);
}

void AppDelegate::applicationDidReceiveRemoteNotificationFetchCompletionHandler(
    UIApplication& application, const ns::Dictionary& notification,
    std::function<void(UIBackgroundFetchResult)> completionHandler) {
  rt::NotificationEvents::didReceiveRemoteNotificationFetchCompletionHandler(
      notification, std::move(completionHandler));
  // Inactive means the user opened the app from the notification; in the
  // background it counts the same way.
  if (application.applicationState() != UIApplicationState::Active) {
    analytics::Analytics::trackPushMessageClickThrough(notification);
  }
}

void AppDelegate::applicationDidReceiveLocalNotification(UIApplication& /*application*/,
                                                         const UILocalNotification& notification) {
  rt::NotificationEvents::didReceiveLocalNotification(notification);
}

bool AppDelegate::applicationOpenURLSourceApplicationAnnotation(
    UIApplication& application, const std::string& url,
    const std::optional<std::string>& sourceApplication, const ns::Value& annotation) {
  return rt::LinkingEvents::applicationOpenURLSourceApplicationAnnotation(
      application, url, sourceApplication, annotation);
}

bool AppDelegate::applicationContinueUserActivityRestorationHandler(
    UIApplication& application, const NSUserActivity& userActivity,
    std::function<void(ns::Array)> restorationHandler) {
  return rt::LinkingEvents::applicationContinueUserActivityRestorationHandler(
      application, userActivity, std::move(restorationHandler));
}

std::optional<std::string> AppDelegate::valueForKeychainKey(const std::string& key,
                                                            const std::string& service) {
  ns::Dictionary query = keychainItemForKey(key, service);
  query[security::kSecReturnData] = security::kCFBooleanTrue;
  query[security::kSecReturnAttributes] = security::kCFBooleanTrue;

  ns::Value result;
  if (security::SecItemCopyMatching(query, &result) != security::errSecSuccess) {
    return std::nullopt;
  }
  const ns::Data* data = result[security::kSecValueData].data();
  if (!data) return std::nullopt;
  std::string text(data->begin(), data->end());
  if (!ns::isValidUTF8(text)) return std::nullopt;
  return text;
}

ns::Dictionary AppDelegate::keychainItemForKey(const std::string& key, const std::string& service) {
  ns::Dictionary query;
  query[security::kSecClass] = ns::Value(security::kSecClassGenericPassword);
  query[security::kSecAttrAccessible] = ns::Value(security::kSecAttrAccessibleAlways);
  query[security::kSecAttrAccount] = ns::Value(key);
  query[security::kSecAttrService] = ns::Value(service);
  return query;
}

ns::Value AppDelegate::valueForUserDefaultsKey(const std::string& key) {
  return ns::NSUserDefaults::standardUserDefaults().objectForKey(key);
}

std::optional<std::string> AppDelegate::appleIFV() {
  const ns::Class* device = NSClassFromString("UIDevice");
  if (!device) return std::nullopt;
  if (!device->instancesRespondToSelector("identifierForVendor")) return std::nullopt;
  auto ifv = UIDevice::currentDevice().identifierForVendor();
  if (!ifv) return std::nullopt;
  return ifv->UUIDString();
}
