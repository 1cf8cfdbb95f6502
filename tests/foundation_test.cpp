/*
 * Checks how ns::format writes ns::Value through %@, and that an empty Value (nil) and Value::null
 * differ in equality, in lookup and in printed form: "(null)" against "<null>".
 */
#include <gtest/gtest.h>

#include "platform/foundation/format.h"
#include "platform/foundation/value.h"

using ns::Value;

TEST(Format, PlaceholdersAsThePlatformWritesThem) {
  struct Case {
    std::string got, want;
  };
  // Keys given as b, a, c print sorted as a, b, c; the text with a space and the null come out
  // quoted, the integer bare.
  ns::Dictionary d{{"b", Value("two words")}, {"a", Value::integer(1)}, {"c", Value::null()}};
  Case cases[] = {
      {ns::format("%@", {Value{}}), "(null)"},
      {ns::format("%@", {Value::null()}), "<null>"},
      {ns::format("%s and %@", {"logIn", Value("u1")}), "logIn and u1"},
      {ns::format("Latitude=%f", {static_cast<double>(38.9072f)}), "Latitude=38.907200"},
      {ns::format("%@;%@;1;%@", {Value(""), Value("1001"), Value::real(4.99)}), ";1001;1;4.99"},
      {ns::format("%@", {Value::integer(2)}), "2"},
      {ns::format("%@", {Value::boolean(true)}), "1"},
      {ns::format("100%%", {}), "100%"},
      {ns::format("%@", {Value(d)}),
       "{\n    a = 1;\n    b = \"two words\";\n    c = \"<null>\";\n}"},
      {ns::format("%@", {Value(ns::Array{Value("x"), Value(ns::Array{})})}),
       "(\n    x,\n    (\n    )\n)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Value, NilAndNullStayApart) {
  EXPECT_TRUE(Value{}.isNil());
  EXPECT_TRUE(Value::null().isNull());
  EXPECT_FALSE(Value{} == Value::null());
  EXPECT_EQ(Value(ns::Dictionary{{"k", Value("v")}})["k"], Value("v"));
  // A missing key gives nil, not null; so does indexing a Value that is not a dictionary, below.
  EXPECT_TRUE(Value(ns::Dictionary{})["missing"].isNil());
  EXPECT_TRUE(Value("text")["k"].isNil());
}
