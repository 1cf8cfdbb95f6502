// JSON to Value and back, in the tagged forms the trace writes (trace::toJson).
//
// valueFromJson reads:
//   null                                  -> nil
//   {"null": true}                        -> the null object
//   {"data": "<hex>"}                     -> data (even number of hex digits, either case)
//   {"error": "...", "domain": "...", "code": n}
//                                         -> an error ("domain" and "code" may be left out)
//   {"number": "NaN"}, {"number": "Infinity"}, {"number": "-Infinity"}
//                                         -> real numbers JSON has no form for
//   integers                              -> integer numbers (unsigned above the int64 range)
//   other numbers                         -> real numbers
//   true / false                          -> boolean numbers
//   strings, arrays                       -> text, arrays
//   any other object                      -> a dictionary
// A tagged form is recognised only when the object has exactly those keys with
// values of those types; anything else, {"data": "xyz"} included, is an ordinary
// dictionary. Dictionary members that are JSON null (nil) are left out.
// An opaque object's {"object": "..."} cannot be rebuilt and stays a dictionary.
// Arrays and objects nested more than kMaxJsonValueDepth levels deep (the
// outermost counting as 1) are refused whole: the result is nil, and the
// walk never goes deeper than the limit.
//
// jsonFromValue writes the same forms, with opaque objects as
// {"object": description}; the trace writes every value this way
// (trace::toJson).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "platform/foundation/value.h"

namespace ns {

inline constexpr int kMaxJsonValueDepth = 256;

Value valueFromJson(const nlohmann::json& j);
Value valueFromJson(const nlohmann::ordered_json& j);

// Json is nlohmann::json or nlohmann::ordered_json (the trace's). Time is in
// proportion to the value: a dictionary's members, whose keys are distinct
// and in order, are appended, never looked up.
template <class Json = nlohmann::json>
Json jsonFromValue(const Value& v);

// A real number as those forms write it: finite ones as JSON numbers (every
// bit kept), NaN and the infinities as {"number": "NaN"},
// {"number": "Infinity"} and {"number": "-Infinity"}.
template <class Json = nlohmann::json>
Json jsonFromNumber(double d);

// Bytes from hexadecimal text: an even number of digits 0-9, a-f, A-F; nullopt
// for anything else. Empty text gives empty data.
std::optional<Data> dataFromHex(std::string_view hex);
std::string hexFromData(const Data& data);

}  // namespace ns
