// Values to JSON and back: the tagged forms the trace writes, and the trip
// through the trace.

#include "platform/foundation/json_value.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/trace/trace.h"
#include "tests/value_expect.h"

using ns::Value;
using json = nlohmann::json;

namespace {

// An object becomes a tagged kind only when its keys and value types fit the tag exactly; extra
// keys, non-hex or odd-length data and a string code leave it a plain dictionary. A top-level null
// reads as nil while {"null": true} reads as Value::null(), and nulls inside an object are
// dropped.
TEST(JsonValue, ReadsTheTaggedFormsOfTheTrace) {
  struct Case {
    const char* text;
    Value want;
  } cases[] = {
      {"null", Value{}},
      {R"({"null": true})", Value::null()},
      {R"({"null": false})", Value(ns::Dictionary{{"null", Value::boolean(false)}})},
      {R"({"data": "00fF7a"})", Value(ns::Data{0x00, 0xff, 0x7a})},
      {R"({"data": ""})", Value(ns::Data{})},
      {R"({"data": "abc"})", Value(ns::Dictionary{{"data", Value("abc")}})},  // odd: not hex
      {R"({"data": "zz"})", Value(ns::Dictionary{{"data", Value("zz")}})},
      {R"({"data": "00", "more": 1})",
       Value(ns::Dictionary{{"data", Value("00")}, {"more", Value::integer(1)}})},
      {R"({"error": "Offline", "domain": "NSURLErrorDomain", "code": -1009})",
       Value(ns::Error{"NSURLErrorDomain", -1009, "Offline"})},
      {R"({"error": "Bare"})", Value(ns::Error{"", 0, "Bare"})},
      {R"({"error": "x", "code": "7"})",
       Value(ns::Dictionary{{"error", Value("x")}, {"code", Value("7")}})},
      {R"({"error": "x", "extra": 1})",
       Value(ns::Dictionary{{"error", Value("x")}, {"extra", Value::integer(1)}})},
      {"42", Value::integer(42)},
      {"-3", Value::integer(-3)},
      {"18446744073709551615", Value(ns::Number::unsignedInteger(UINT64_MAX))},
      {"1.5", Value::real(1.5)},
      {"true", Value::boolean(true)},
      {R"("text")", Value("text")},
      {R"([1, null, {"null": true}])", Value(ns::Array{Value::integer(1), Value{}, Value::null()})},
      {R"({"a": null, "b": {"c": []}})",
       Value(ns::Dictionary{{"b", Value(ns::Dictionary{{"c", Value(ns::Array{})}})}})},
  };
  // Each text is read through both the library's json type and the trace's json type, so the two
  // readers must agree case for case.
  for (const auto& c : cases) {
    Value got = ns::valueFromJson(json::parse(c.text));
    EXPECT_VALUE(got, c.want) << c.text;
    EXPECT_VALUE(ns::valueFromJson(trace::json::parse(c.text)), c.want) << c.text;
  }
  // Kinds that compare equal across kinds stay apart.
  EXPECT_EQ(ns::valueFromJson(json(1)).number()->kind(), ns::Number::Kind::Integer);
  // 1, 1.0 and true could compare equal as numbers, so the kind is checked directly: an integer
  // literal stays Integer, a decimal point gives Double, and a JSON boolean is a number flagged as
  // boolean.
  EXPECT_EQ(ns::valueFromJson(json(1.0)).number()->kind(), ns::Number::Kind::Double);
  EXPECT_TRUE(ns::valueFromJson(json(true)).number()->isBoolean());
}

TEST(JsonValue, RoundTripsThroughTheTrace) {
  Value v(ns::Dictionary{
      {"nil is left out", Value{}},
      {"null", Value::null()},
      {"data", Value(ns::Data{1, 2, 254})},
      {"error", Value(ns::Error{"D", 3, "failed"})},
      {"list", Value(ns::Array{Value("a"), Value::real(0.5), Value::boolean(false)})},
      {"big", Value(ns::Number::unsignedInteger(UINT64_MAX))},
      {"neg", Value::integer(INT64_MIN)},
  });
  // The trace writer leaves out the nil entry, so the expected dictionary is the input minus that
  // key; UINT64_MAX and INT64_MIN must come back intact.
  Value back = ns::valueFromJson(trace::toJson(v));
  ns::Dictionary want = *v.dictionary();
  want.erase("nil is left out");
  EXPECT_VALUE(back, Value(want));
  // jsonFromValue must produce the same JSON as the trace's writer, compared after a dump and a
  // reparse into the library type.
  EXPECT_EQ(ns::jsonFromValue(v), json::parse(trace::toJson(v).dump()));
  // Reading back what jsonFromValue wrote returns the same value, closing the loop in the other
  // direction.
  EXPECT_VALUE(ns::valueFromJson(ns::jsonFromValue(back)), back);
}

}  // namespace
