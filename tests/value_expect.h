// Compares platform values in tests and shows both sides as JSON on failure.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/value.h"
#include "platform/trace/trace.h"

inline std::string showValue(const ns::Value& v) {
  return trace::toJson(v).dump();
}

#define EXPECT_VALUE(got, want) \
  EXPECT_TRUE((got) == (want)) << showValue(got) << " != " << showValue(want)
