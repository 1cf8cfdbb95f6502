// The command line of the benchmark programs: named options, in any order,
// each a flag or followed by its value. Anything else (an unknown name, a
// value missing or not a whole number above 0) is refused with the usage.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace bench {

struct Option {
  std::string_view name;
  // A flag set when given, a count (a whole number above 0) or a text.
  std::variant<bool*, long*, std::string*> target;
};

// Fills the options' targets from the command line; false, having printed
// what is wrong and `usage`, when the command line is not one of them.
inline bool parseOptions(int argc, char** argv, std::initializer_list<Option> options,
                         const char* usage) {
  auto refuse = [&](const std::string& what) {
    std::fprintf(stderr, "%s: %s\n%s\n", argv[0], what.c_str(), usage);
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const Option* found = nullptr;
    for (const Option& o : options) {
      if (o.name == arg) found = &o;
    }
    if (!found) return refuse("unknown option " + std::string(arg));
    if (bool* const* flag = std::get_if<bool*>(&found->target)) {
      **flag = true;
      continue;
    }
    if (i + 1 >= argc) return refuse(std::string(arg) + " needs a value");
    const char* value = argv[++i];
    if (std::string* const* text = std::get_if<std::string*>(&found->target)) {
      **text = value;
      continue;
    }
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (*value == '\0' || *end != '\0' || n <= 0) {
      return refuse(std::string(arg) + " needs a whole number above 0, not " + value);
    }
    **std::get_if<long*>(&found->target) = n;
  }
  return true;
}

}  // namespace bench
