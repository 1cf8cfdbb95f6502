// ForterInterface: fraud-prevention signals from the JavaScript application.
//
// Each method writes one native log line, then makes one call on the
// fraud-prevention client's shared instance. Action and navigation words are
// turned into the client's type numbers through fixed word tables. The module
// keeps no state; the runtime calls it on a serial queue of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/format.h"
#include "platform/foundation/nslog.h"
#include "platform/foundation/value.h"
#include "platform/fraud_client/fraud_client.h"
#include "platform/runtime/module.h"

namespace {

// Log readers find these records by source path and line, so both stay as
// they are whatever the layout of this file.
constexpr const char* kLogSource = "ios/ForterInterface";
constexpr int kLogInLine = 19;
constexpr int kTrackLocationLine = 28;
constexpr int kTrackActionLine = 36;
constexpr int kTrackNavigationBasicLine = 43;
constexpr int kTrackNavigationProductLine = 51;

// The client's account type for every log-in.
constexpr std::uint64_t kAccountType = 0;
// What the word "product" maps to; product navigation always reports it.
constexpr std::uint64_t kProductNavigationType = 0;

struct WordRow {
  std::string_view word;
  std::uint64_t type;
};

// Matched whole and letter case counting, first row first; any other word,
// or none, takes the default.
constexpr WordRow kActionWords[] = {
    {"other", 20}, {"tap", 0}, {"search_query", 17}, {"add_to_cart", 3}, {"remove_from_cart", 4},
};
constexpr std::uint64_t kDefaultActionType = 20;

constexpr WordRow kNavigationWords[] = {
    {"account", 1},
    {"product", 0},
    {"add_to_cart", 4},
    {"search", 2},
};
constexpr std::uint64_t kDefaultNavigationType = 5;

template <std::size_t N>
std::uint64_t match(const rt::Text& word, const WordRow (&table)[N], std::uint64_t fallback) {
  if (!word) return fallback;
  for (const WordRow& row : table) {
    if (*word == row.word) return row.type;
  }
  return fallback;
}

ns::Value orNil(const rt::DictArg& d) {
  return d ? ns::Value(*d) : ns::Value();
}

// The page name is whatever the data holds under "componentName", handed on
// as it is: usually text, but a number stays a number and the null object
// stays the null object. Nil when the data or the key is absent.
ns::Value pageNameIn(const rt::DictArg& data) {
  return ns::lookup(data, "componentName");
}

class ForterInterface : public rt::Module {
 public:
  static const char* moduleName() { return ""; }

  void logIn(rt::Text uUid) {
    rt::nativeLog(rt::kLogInfo, kLogSource, kLogInLine, "Logging Forter %s and data %@",
                  {"logIn", uUid});
    NSLog("Logging Forter %s and data %@", {"logIn", uUid});
    FraudClient::sharedInstance().setAccountIdentifier(uUid, kAccountType);
  }

  void trackLocation(float latitude, float longitude) {
    const double lat = latitude;
    const double lon = longitude;
    const std::string location = ns::format("Latitude=%f Longitude=%f", {lat, lon});
    rt::nativeLog(rt::kLogInfo, kLogSource, kTrackLocationLine, "Logging Forter %s and data %@",
                  {"trackLocation", location});
    FraudClient::sharedInstance().sendLocation(lat, lon, 0.0);
  }

  void trackAction(rt::Text action, rt::DictArg data) {
    rt::nativeLog(rt::kLogInfo, kLogSource, kTrackActionLine,
                  "Logging Forter Action %@ and data %@", {action, orNil(data)});
    const std::uint64_t actionType = getMatchingActionType(action);
    FraudClient::sharedInstance().trackAction(actionType, data);
  }

  void trackNavigationBasic(rt::Text action, rt::DictArg data) {
    rt::nativeLog(rt::kLogInfo, kLogSource, kTrackNavigationBasicLine,
                  "Logging Forter Navigation %@ and data %@", {action, orNil(data)});
    const std::uint64_t navigationType = getMatchingNavigationType(action);
    FraudClient::sharedInstance().trackNavigation(pageNameIn(data), navigationType);
  }

  void trackNavigationProduct(rt::Text componentName, rt::Text productId, rt::Text productCategory,
                              rt::DictArg otherInfo) {
    rt::nativeLog(rt::kLogInfo, kLogSource, kTrackNavigationProductLine,
                  "Logging Forter Navigation Product => componentName: %@, productId: %@, "
                  "productCategory: %@, otherInfo: %@",
                  {componentName, productId, productCategory, orNil(otherInfo)});
    // Made also when otherInfo is absent: the client then gets "(null)".
    const std::string otherInfoText = ns::format("%@", {orNil(otherInfo)});
    FraudClient::sharedInstance().trackNavigationProduct(componentName, kProductNavigationType,
                                                         productId, productCategory, otherInfoText);
  }

 private:
  static std::uint64_t getMatchingActionType(const rt::Text& word) {
    return match(word, kActionWords, kDefaultActionType);
  }
  static std::uint64_t getMatchingNavigationType(const rt::Text& word) {
    return match(word, kNavigationWords, kDefaultNavigationType);
  }
};

const rt::ExportedMethod kMethods[] = {
    RT_EXPORT_METHOD(ForterInterface, logIn, "logIn:(text) uUid"),
    RT_EXPORT_METHOD(ForterInterface, trackLocation,
                     "trackLocation:(float)latitude longitude:(float)longitude"),
    RT_EXPORT_METHOD(ForterInterface, trackAction,
                     "trackAction:(text)action data:(dictionary)data"),
    RT_EXPORT_METHOD(ForterInterface, trackNavigationBasic,
                     "trackNavigationBasic:(text)action data:(dictionary)data"),
    RT_EXPORT_METHOD(ForterInterface, trackNavigationProduct,
                     "trackNavigationProduct:(text)componentName productId:(text)productId "
                     "productCategory:(text)productCategory otherInfo:(dictionary)otherInfo"),
};

const rt::ModuleClass kForterInterface{.className = "ForterInterface",
                                       .moduleName = &ForterInterface::moduleName,
                                       .methods = kMethods,
                                       .create = &rt::createModule<ForterInterface>};

}  // namespace

RT_REGISTER_MODULE(kForterInterface)
