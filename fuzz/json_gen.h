// JSON values of every type and awkward shape, chosen by the fuzzer's bytes.
// Byte mutation of JSON text mostly produces text that does not parse; the
// structure-aware targets build documents from these instead, so every field
// sees every kind of value.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fuzz {

using json = nlohmann::json;

// How deep generated values may nest. Deeper nesting (thousands of levels)
// is made only where kDeep is allowed: see deepValue().
inline constexpr int kMaxGeneratedDepth = 6;

// Texts that have broken readers before, or could: empty, blank, NUL inside,
// lone surrogates (as WTF-8 bytes), overlong and cut UTF-8, hex-looking,
// path-looking, huge numbers as text, format directives.
inline const std::vector<std::string>& awkwardTexts() {
  static const std::vector<std::string> texts = {
      "",
      " ",
      std::string("a\0b", 3),
      "\xED\xA0\x80",      // a lone high surrogate
      "\xC0\xC0",          // no UTF-8 at all
      "\xE2\x82",          // cut sequence
      "\xEF\xBF\xBD",      // U+FFFD itself
      "\xF0\x9F\x98\x80",  // outside the basic plane
      "cafe",
      "CAFE",
      "abc",
      "0",
      "-1",
      "1e999",
      "9223372036854775808",
      "%@%@%@%n%s",
      "../../etc/passwd",
      "/etc/passwd",
      "passes/sample.pkpass",
      "a/../b",
      "en-GB",
      "zelvan://cart",
      "http://127.0.0.1:1/",
      "2021-03-04T05:06:07.25Z",
      "2021-13-45T99:99:99+99:99",
      "whenUnlocked",
      "always",
      "genp",
      "add",
      "cancel",
      "never",
      "active",
      "inactive",
      "background",
      "reviews",
      "productDisplay",
      "feedback",
      "review",
      "P100",
      "ERROR_BACKEND: try later",
  };
  return texts;
}

inline const std::string& pick(FuzzedDataProvider& in, const std::vector<std::string>& from) {
  return from[in.ConsumeIntegralInRange<std::size_t>(0, from.size() - 1)];
}

inline std::string anyText(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return pick(in, awkwardTexts());
  return in.ConsumeRandomLengthString(64);
}

inline json anyNumber(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 12)) {
    case 0:
      return 0;
    case 1:
      return -1;
    case 2:
      return std::numeric_limits<std::int64_t>::max();
    case 3:
      return std::numeric_limits<std::int64_t>::min();
    case 4:
      return std::numeric_limits<std::uint64_t>::max();
    case 5:
      return 1e300;
    case 6:
      return -1e300;
    case 7:
      return 0.5;
    case 8:
      return -0.0;
    case 9:
      return 4294967296;  // 2^32
    case 10:
      return 9.3e12;  // beyond what milliseconds fit
    case 11:
      return in.ConsumeFloatingPoint<double>();
    default:
      return in.ConsumeIntegral<std::int64_t>();
  }
}

json anyValue(FuzzedDataProvider& in, int depth = 0);

// The tagged forms of the value model ({"data": hex}, {"null": true},
// {"error": ...}), well and badly formed.
inline json taggedValue(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return {{"null", true}};
    case 1:
      return {{"null", anyValue(in, kMaxGeneratedDepth)}};
    case 2:
      return {{"data", in.ConsumeBool() ? std::string("00ff") : anyText(in)}};
    case 3:
      return {{"data", anyValue(in, kMaxGeneratedDepth)}};
    case 4:
      return {{"error", anyText(in)}, {"domain", anyText(in)}, {"code", anyNumber(in)}};
    default:
      return {{"error", anyValue(in, kMaxGeneratedDepth)},
              {"code", anyValue(in, kMaxGeneratedDepth)}};
  }
}

// A value of any JSON type; containers hold more of the same.
inline json anyValue(FuzzedDataProvider& in, int depth) {
  const int leafOnly = depth >= kMaxGeneratedDepth ? 3 : 6;
  switch (in.ConsumeIntegralInRange(0, leafOnly)) {
    case 0:
      return nullptr;
    case 1:
      return in.ConsumeBool();
    case 2:
      return anyNumber(in);
    case 3:
      return anyText(in);
    case 4: {
      json a = json::array();
      const auto n = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < n; ++i) a.push_back(anyValue(in, depth + 1));
      return a;
    }
    case 5: {
      json o = json::object();
      const auto n = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < n; ++i) o[anyText(in)] = anyValue(in, depth + 1);
      return o;
    }
    default:
      return taggedValue(in);
  }
}

// A value nested `levels` deep in arrays or objects.
inline json deepValue(FuzzedDataProvider& in, int levels) {
  json v = anyValue(in, kMaxGeneratedDepth);
  const bool arrays = in.ConsumeBool();
  for (int i = 0; i < levels; ++i)
    v = arrays ? json::array({std::move(v)}) : json{{"k", std::move(v)}};
  return v;
}

}  // namespace fuzz
