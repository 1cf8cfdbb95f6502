// AdobeMobileInterface: the native module through which the JavaScript
// application reports to the analytics service.
//
// Exported as "AdobeMobileInterface" (its class name); no constants, no method
// queue of its own (the runtime gives it a serial one). It keeps nothing
// between calls: every tracking method builds its context data, writes one
// native log line, then makes one call of the analytics client.
// setPushIdentifier writes no log line.
//
// JavaScript methods (argument kinds as declared in their records):
//   setPushIdentifier(token: text)
//   trackAction(action: text, data: dictionary)
//   trackState(state: text, data: dictionary)
//   trackLocation(latitude: float, longitude: float, data: dictionary)
//   trackRR(category, product, price, cartId, currentScene, title, userId, store, myStore: text)
//   trackPDP(category, product, price, cartId, userId, store, myStore: text)
//   trackCart(action, cartId, userId, loyaltyCardNumber: text, products: array)
//   trackPurchase(orderId, userId, loyaltyCardNumber, promoCodes, storeId, zipCode, cardType: text,
//                 subTotal, salesTax, savings, total: number, products: array,
//                 shoppingMethod, deliveryFee: text)
//   trackTimedActionStart(action: text, data: dictionary)
//   trackTimedActionEnd(action: text)
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/runtime/module.h"

class AdobeMobileInterface : public rt::Module {
 public:
  // Empty: the module is exported under its class name.
  static const char* moduleName() { return ""; }

  // Clears the push identifier for absent or empty text; otherwise sets the
  // bytes dataFromHexString makes of it, whatever their number (the client
  // keeps only 32 bytes, so only 64- or 65-character text sets one).
  void setPushIdentifier(rt::Text token);

  // Pass the name and the context data through unchanged.
  void trackAction(rt::Text action, rt::DictArg data);
  void trackState(rt::Text state, rt::DictArg data);
  // The coordinate arrives as 32-bit floats and is widened, not rounded.
  void trackLocation(float latitude, float longitude, rt::DictArg data);

  // Commerce events, sent as the action "richRelevance", the state
  // "prodView", the state "scView" or an action named by JavaScript, and the
  // action "purchase".
  void trackRR(rt::Text category, rt::Text product, rt::Text price, rt::Text cartId,
               rt::Text currentScene, rt::Text title, rt::Text userId, rt::Text store,
               rt::Text myStore);
  void trackPDP(rt::Text category, rt::Text product, rt::Text price, rt::Text cartId,
                rt::Text userId, rt::Text store, rt::Text myStore);
  void trackCart(rt::Text action, rt::Text cartId, rt::Text userId, rt::Text loyaltyCardNumber,
                 rt::ArrayArg products);
  void trackPurchase(rt::Text orderId, rt::Text userId, rt::Text loyaltyCardNumber,
                     rt::Text promoCodes, rt::Text storeId, rt::Text zipCode, rt::Text cardType,
                     rt::NumberArg subTotal, rt::NumberArg salesTax, rt::NumberArg savings,
                     rt::NumberArg total, rt::ArrayArg products, rt::Text shoppingMethod,
                     rt::Text deliveryFee);

  void trackTimedActionStart(rt::Text action, rt::DictArg data);
  void trackTimedActionEnd(rt::Text action);

  // --- Not exported ---

  // Hexadecimal text to bytes: always (UTF-16 length / 2) bytes, one per pair
  // of characters. Each character is cut to the low 8 bits of its UTF-16 code
  // unit and the pair is read with strtol in base 16 (white space skipped, a
  // sign taken, reading stops at the first non-digit, no digit reads as 0);
  // the byte is the low 8 bits of the result. A last odd character is
  // ignored. Malformed UTF-8 counts one U+FFFD per bad byte.
  static ns::Data dataFromHexString(std::string_view text);

  // The products string of a list of product entries: entries
  // "category;product;quantity;price" joined by ",", empty text for an
  // empty or absent list. A field that is absent or holds the null object is
  // written as empty text; an element that is not a dictionary is skipped.
  static std::string getProducts(const rt::ArrayArg& products);
};
