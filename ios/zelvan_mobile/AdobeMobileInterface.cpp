/*
 * Implements the analytics module's exported methods. Each tracking method turns its JavaScript
 * arguments into a context dictionary, logs it through writeLog with a fixed line constant, then
 * hands a name and the dictionary to the static analytics client. The commerce methods share the
 * helpers below: singleProduct and getProducts build the semicolon-separated products text, field
 * turns missing values into empty text, and the setIf helpers add a key only when JavaScript
 * supplied a value. setPushIdentifier is the one method that converts its input, turning hex token
 * text into bytes through dataFromHexString. The table at the end binds each method to its
 * exported signature and registers the module with the runtime.
 */
#include "ios/zelvan_mobile/AdobeMobileInterface.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/analytics_client/analytics.h"
#include "platform/corelocation/location.h"
#include "platform/foundation/format.h"
#include "platform/foundation/text.h"

using analytics::Analytics;

namespace {

constexpr const char* kSourcePath = "ios/zelvan_mobile/AdobeMobileInterface";

// The line each log record reports. Readers of the log tell the calls apart by
// source and line, so these stay fixed rather than follow this file's layout.
constexpr int kLineTrackAction = 44;
constexpr int kLineTrackState = 51;
constexpr int kLineTrackLocation = 57;
constexpr int kLineTrackRR = 83;
constexpr int kLineTrackPDP = 103;
constexpr int kLineTrackCart = 139;
constexpr int kLineTrackPurchase = 185;
constexpr int kLineTimedActionStart = 191;
constexpr int kLineTimedActionEnd = 197;

// Every log record of this module goes through here at info level under the same source path, so
// the line constant is the only thing that tells the methods apart.
void writeLog(int line, std::string_view format, std::initializer_list<ns::FormatArg> args) {
  rt::nativeLog(rt::kLogInfo, kSourcePath, line, format, args);
}

// nil for an absent dictionary, so that the log shows it as "(null)".
ns::Value orNil(const rt::DictArg& d) {
  return d ? ns::Value(*d) : ns::Value();
}

// Products strings. What the analytics reports may show, for the cases the
// JavaScript side is not expected to produce:
//  - a field that is absent, or holds the null object (JavaScript null inside
//    a product entry), is written as empty text, never "(null)" or "<null>";
//  - an element of the products list that is not a dictionary adds no entry.
// Every other value is written as its description: text unchanged, numbers
// in decimal. Nothing is escaped or trimmed.
ns::Value field(const ns::Value& v) {
  // Both nil and the null object become empty text, so the entry
  // {"category":"a","product":"b","price":"3"} with no quantity is written "a;b;;3".
  if (v.isNil() || v.isNull()) return ns::Value(std::string());
  return v;
}

ns::Value field(const rt::Text& t) {
  // Overload for JavaScript text arguments: absent text is written as empty, so trackPDP with no
  // price gives "cat;prod;1;".
  return ns::Value(t.value_or(std::string()));
}

// The one-entry string of trackRR and trackPDP; the quantity is always 1.
std::string singleProduct(const rt::Text& category, const rt::Text& product,
                          const rt::Text& price) {
  // Example: category "shoes", product "p1" and price "20" give "shoes;p1;1;20".
  return ns::format("%@;%@;1;%@", {field(category), field(product), field(price)});
}

// Context data: a key is left out when JavaScript left its value out.
void setIfPresent(ns::Dictionary& data, const char* key, const rt::Text& value) {
  // Empty text is still set here; only setIfNotEmpty treats empty text as absent.
  if (value) data.insert_or_assign(key, ns::Value(*value));
}
void setIfPresent(ns::Dictionary& data, const char* key, const rt::NumberArg& value) {
  if (value) data.insert_or_assign(key, ns::Value(*value));
}
// Used for the loyalty card number, promo codes and delivery fee, where empty text is left out
// just like absent text.
void setIfNotEmpty(ns::Dictionary& data, const char* key, const rt::Text& value) {
  if (value && !value->empty()) data.insert_or_assign(key, ns::Value(*value));
}

}  // namespace

ns::Data AdobeMobileInterface::dataFromHexString(std::string_view text) {
  ns::Data bytes;
  // Pairs are counted in UTF-16 units rather than UTF-8 bytes, so a non-ASCII character fills one
  // or two slots of a pair.
  const std::u16string chars = ns::utf16FromUTF8(text);
  // Text of zero or one unit gives empty data.
  if (chars.size() < 2) return bytes;
  bytes.reserve(chars.size() / 2);
  for (std::size_t i = 0; i < chars.size() / 2; ++i) {
    // Example: "0aFF" is read as the pairs "0a" and "FF", giving the bytes 0x0A and 0xFF.
    const char pair[3] = {static_cast<char>(chars[2 * i] & 0xFF),
                          static_cast<char>(chars[2 * i + 1] & 0xFF), '\0'};
    // The NUL at the end of pair stops strtol after at most two characters; a pair such as "g1"
    // has no leading digit and reads as 0.
    const long value = std::strtol(pair, nullptr, 16);
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }
  return bytes;
}

std::string AdobeMobileInterface::getProducts(const rt::ArrayArg& products) {
  std::string out;
  if (!products) return out;
  // Entries keep the order of the list.
  for (const ns::Value& entry : *products) {
    if (!entry.isDictionary()) continue;
    // The comma goes before every entry except the first one written, so a skipped element leaves
    // no empty slot: [1, {...}] gives one entry with no leading comma.
    if (!out.empty()) out += ',';
    // Each key is looked up by name in the entry; a missing key becomes an empty field through
    // field.
    out += ns::format("%@;%@;%@;%@", {field(entry["category"]), field(entry["product"]),
                                      field(entry["quantity"]), field(entry["price"])});
  }
  return out;
}

void AdobeMobileInterface::setPushIdentifier(rt::Text token) {
  // An absent or empty token clears the identifier, and an empty string never reaches
  // dataFromHexString.
  if (!token || token->empty()) {
    Analytics::setPushIdentifier(std::nullopt);
    return;
  }
  // For example, 64 hex characters become 32 bytes.
  Analytics::setPushIdentifier(dataFromHexString(*token));
}

void AdobeMobileInterface::trackAction(rt::Text action, rt::DictArg data) {
  writeLog(kLineTrackAction, "Logging Action %@ and data %@", {action, orNil(data)});
  // The action and data go to the client exactly as JavaScript sent them, absent values included;
  // only the log line substitutes nil.
  Analytics::trackAction(action, data);
}

void AdobeMobileInterface::trackState(rt::Text state, rt::DictArg data) {
  writeLog(kLineTrackState, "Logging State %@ and data %@", {state, orNil(data)});
  Analytics::trackState(state, data);
}

void AdobeMobileInterface::trackLocation(float latitude, float longitude, rt::DictArg data) {
  const double lat = static_cast<double>(latitude);
  const double lon = static_cast<double>(longitude);
  writeLog(kLineTrackLocation, "Logging Location latitude:%f longitude:%f and data %@",
           {lat, lon, orNil(data)});
  // The client gets a location built from the two coordinates alone, with the context data passed
  // separately.
  Analytics::trackLocation(CLLocation(lat, lon), data);
}

void AdobeMobileInterface::trackRR(rt::Text category, rt::Text product, rt::Text price,
                                   rt::Text cartId, rt::Text currentScene, rt::Text title,
                                   rt::Text userId, rt::Text store, rt::Text myStore) {
  // &&products and &&events are always set; the events value is "trackRR", while the call itself
  // is made under the name "richRelevance".
  ns::Dictionary data{{"&&products", ns::Value(singleProduct(category, product, price))},
                      {"&&events", ns::Value("trackRR")}};
  setIfPresent(data, "cartId", cartId);
  setIfPresent(data, "currentScene", currentScene);
  setIfPresent(data, "title", title);
  setIfPresent(data, "userId", userId);
  setIfPresent(data, "store", store);
  setIfPresent(data, "myStore", myStore);

  writeLog(kLineTrackRR, "Logging richRelevance %@ ", {ns::Value(data)});
  Analytics::trackAction("richRelevance", data);
}

void AdobeMobileInterface::trackPDP(rt::Text category, rt::Text product, rt::Text price,
                                    rt::Text cartId, rt::Text userId, rt::Text store,
                                    rt::Text myStore) {
  ns::Dictionary data{{"&&products", ns::Value(singleProduct(category, product, price))},
                      {"&&events", ns::Value("trackPDP")}};
  setIfPresent(data, "cartId", cartId);
  setIfPresent(data, "userId", userId);
  setIfPresent(data, "store", store);
  setIfPresent(data, "myStore", myStore);

  writeLog(kLineTrackPDP, "Logging prodView %@", {ns::Value(data)});
  // Sent as a state, unlike trackRR, which is sent as an action.
  Analytics::trackState("prodView", data);
}

void AdobeMobileInterface::trackCart(rt::Text action, rt::Text cartId, rt::Text userId,
                                     rt::Text loyaltyCardNumber, rt::ArrayArg products) {
  ns::Dictionary data;
  // Unlike trackPurchase, which always sets &&products, an absent or empty list leaves the key out
  // here.
  if (products && !products->empty()) data.insert_or_assign("&&products", getProducts(products));
  // The action text doubles as the events value, so trackCart("scView", ...) sets &&events to
  // "scView" and is then sent as a state.
  setIfPresent(data, "&&events", action);
  setIfPresent(data, "cartId", cartId);
  setIfPresent(data, "userId", userId);
  setIfNotEmpty(data, "loyaltyCardNumber", loyaltyCardNumber);

  writeLog(kLineTrackCart, "Logging trackCart action %@, %@", {action, ns::Value(data)});
  // The cart view is a page of its own; every other cart event is an action.
  if (action == "scView") {
    // An absent action compares unequal to "scView", so it takes the action branch.
    Analytics::trackState(action, data);
  } else {
    Analytics::trackAction(action, data);
  }
}

void AdobeMobileInterface::trackPurchase(rt::Text orderId, rt::Text userId,
                                         rt::Text loyaltyCardNumber, rt::Text promoCodes,
                                         rt::Text storeId, rt::Text zipCode, rt::Text cardType,
                                         rt::NumberArg subTotal, rt::NumberArg salesTax,
                                         rt::NumberArg savings, rt::NumberArg total,
                                         rt::ArrayArg products, rt::Text shoppingMethod,
                                         rt::Text deliveryFee) {
  // &&products is always present and holds empty text when the list is absent or empty.
  ns::Dictionary data{{"&&products", ns::Value(getProducts(products))},
                      {"&&events", ns::Value("purchase")}};
  setIfPresent(data, "myapp.purchaseid", orderId);
  setIfPresent(data, "storeId", storeId);
  setIfPresent(data, "zipCode", zipCode);
  setIfPresent(data, "cardType", cardType);
  // Amounts stay numbers, so that the reports can sum them.
  setIfPresent(data, "subtotal", subTotal);
  setIfPresent(data, "total", total);
  setIfPresent(data, "salesTax", salesTax);
  setIfPresent(data, "savings", savings);
  setIfPresent(data, "userId", userId);
  setIfPresent(data, "shoppingMethod", shoppingMethod);
  setIfNotEmpty(data, "loyaltyCardNumber", loyaltyCardNumber);
  setIfNotEmpty(data, "promoCodes", promoCodes);
  setIfNotEmpty(data, "deliveryFee", deliveryFee);

  writeLog(kLineTrackPurchase, "Logging purchase %@", {ns::Value(data)});
  // The call is named "purchase", the same as the events value set above.
  Analytics::trackAction("purchase", data);
}

void AdobeMobileInterface::trackTimedActionStart(rt::Text action, rt::DictArg data) {
  writeLog(kLineTimedActionStart, "Logging Start Timed Action %@ and data %@",
           {action, orNil(data)});
  // The context data is passed only here; the matching end call carries the action name alone.
  Analytics::trackTimedActionStart(action, data);
}

void AdobeMobileInterface::trackTimedActionEnd(rt::Text action) {
  writeLog(kLineTimedActionEnd, "Logging End Timed Action %@", {action});
  // No data goes with the end call, and this module keeps nothing from the start call.
  Analytics::trackTimedActionEnd(action);
}

namespace {

// Each record binds a method to its JavaScript signature. The argument kinds in that signature
// decide how values arrive as Text, DictArg, ArrayArg or NumberArg, and the four amounts of
// trackPurchase are declared as nonnull numbers.
const rt::ExportedMethod kAdobeMobileInterfaceMethods[] = {
    RT_EXPORT_METHOD(AdobeMobileInterface, setPushIdentifier, "setPushIdentifier:(text)token"),
    RT_EXPORT_METHOD(AdobeMobileInterface, trackAction,
                     "trackAction:(text)action data:(dictionary)data"),
    RT_EXPORT_METHOD(AdobeMobileInterface, trackState,
                     "trackState:(text)state data:(dictionary)data"),
    RT_EXPORT_METHOD(AdobeMobileInterface, trackLocation,
                     "trackLocation:(float)latitude longitude:(float)longitude "
                     "data:(dictionary)data"),
    RT_EXPORT_METHOD(AdobeMobileInterface, trackRR,
                     "trackRR:(text)category product:(text)product price:(text)price "
                     "cartId:(text)cartId currentScene:(text)currentScene title:(text)title "
                     "userId:(text)userId store:(text)store myStore:(text)myStore"),
    RT_EXPORT_METHOD(AdobeMobileInterface, trackPDP,
                     "trackPDP:(text)category product:(text)product price:(text)price "
                     "cartId:(text)cartId userId:(text)userId store:(text)store "
                     "myStore:(text)myStore"),
    RT_EXPORT_METHOD(AdobeMobileInterface, trackCart,
                     "trackCart:(text)action cartId:(text)cartId userId:(text)userId "
                     "loyaltyCardNumber:(text)loyaltyCardNumber products:(array)products"),
    RT_EXPORT_METHOD(AdobeMobileInterface, trackPurchase,
                     "trackPurchase:(text)orderId userId:(text)userId "
                     "loyaltyCardNumber:(text)loyaltyCardNumber promoCodes:(text)promoCodes "
                     "storeId:(text)storeId zipCode:(text)zipCode cardType:(text)cardType "
                     "subTotal:(nonnull number)subTotal salesTax:(nonnull number)salesTax "
                     "savings:(nonnull number)savings total:(nonnull number)total "
                     "products:(array)products shoppingMethod:(text)shoppingMethod "
                     "deliveryFee:(text)deliveryFee"),
    RT_EXPORT_METHOD(AdobeMobileInterface, trackTimedActionStart,
                     "trackTimedActionStart:(text)action data:(dictionary)data"),
    RT_EXPORT_METHOD(AdobeMobileInterface, trackTimedActionEnd, "trackTimedActionEnd:(text)action"),
};

// Ties together the class name, the name hook, the method table and the factory;
// RT_REGISTER_MODULE below hands this record to the runtime.
const rt::ModuleClass kAdobeMobileInterfaceClass{.className = "AdobeMobileInterface",
                                                 .moduleName = &AdobeMobileInterface::moduleName,
                                                 .methods = kAdobeMobileInterfaceMethods,
                                                 .create = &rt::createModule<AdobeMobileInterface>};

}  // namespace

RT_REGISTER_MODULE(kAdobeMobileInterfaceClass)
