// Foundation stand-in: printf-style formatting as the platform's string
// formatting does it, for log lines and descriptions.
//
// Placeholders: %@ (an object's description, "(null)" for nil), %s (plain
// character text, "(null)" for a null pointer), %f (six decimals, or
// %.Nf), %d %i %ld %lld %u %lu %llu (integers), %x, %% (a percent sign).
// A placeholder without a matching argument writes nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "platform/foundation/value.h"

namespace ns {

struct FormatArg {
  std::variant<Value, const char*, double, std::int64_t, std::uint64_t> v;
  FormatArg(Value x) : v(std::move(x)) {}
  FormatArg(const std::string& s) : v(Value(s)) {}
  FormatArg(const std::optional<std::string>& s) : v(Value(s)) {}
  FormatArg(const char* s) : v(s) {}
  FormatArg(double d) : v(d) {}
  FormatArg(float f) : v(static_cast<double>(f)) {}
  FormatArg(int i) : v(static_cast<std::int64_t>(i)) {}
  FormatArg(long i) : v(static_cast<std::int64_t>(i)) {}
  FormatArg(long long i) : v(static_cast<std::int64_t>(i)) {}
  FormatArg(unsigned long u) : v(static_cast<std::uint64_t>(u)) {}
  FormatArg(unsigned long long u) : v(static_cast<std::uint64_t>(u)) {}
};

std::string format(std::string_view fmt, std::initializer_list<FormatArg> args);

}  // namespace ns
