/*
 * Expands printf-style placeholders against typed arguments, taking the arguments strictly in
 * order, one per placeholder. The helpers turn any argument into text, a double or an int64, so
 * any argument fits any conversion. A Value that is not a number reads as 0 for the numeric
 * conversions.
 */
#include "platform/foundation/format.h"

#include <cstdio>

namespace ns {

namespace {

std::string asText(const FormatArg& a) {
  if (auto* v = std::get_if<Value>(&a.v)) return v->description();
  if (auto* s = std::get_if<const char*>(&a.v)) return *s ? *s : "(null)";
  if (auto* d = std::get_if<double>(&a.v)) {
    char buf[64];
    // %g keeps six significant digits and switches to exponent form for large or small values: 0.5
    // gives "0.5" and 1e20 gives "1e+20".
    std::snprintf(buf, sizeof buf, "%g", *d);
    return buf;
  }
  if (auto* i = std::get_if<std::int64_t>(&a.v)) return std::to_string(*i);
  return std::to_string(std::get<std::uint64_t>(a.v));
}

double asDouble(const FormatArg& a) {
  if (auto* d = std::get_if<double>(&a.v)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&a.v)) return static_cast<double>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&a.v)) return static_cast<double>(*u);
  if (auto* v = std::get_if<Value>(&a.v)) {
    if (auto* n = v->number()) return n->doubleValue();
  }
  return 0.0;
}

std::int64_t asInt(const FormatArg& a) {
  if (auto* i = std::get_if<std::int64_t>(&a.v)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&a.v)) return static_cast<std::int64_t>(*u);
  // Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
  if (auto* d = std::get_if<double>(&a.v)) return static_cast<std::int64_t>(*d);
  if (auto* v = std::get_if<Value>(&a.v)) {
    if (auto* n = v->number()) return n->int64Value();
  }
  return 0;
}

}  // namespace

std::string format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A lone '%' at the very end is copied as it is.
    if (c != '%' || i + 1 >= fmt.size()) {
      out += c;
      continue;
    }
    size_t j = i + 1;
    if (fmt[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    // Precision (only used with %f) and length modifiers, which carry no
    // meaning here since arguments keep their own types.
    int precision = 6;
    if (fmt[j] == '.') {
      ++j;
      precision = 0;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9')
        precision = precision * 10 + (fmt[j++] - '0');
    }
    while (j < fmt.size() && (fmt[j] == 'l' || fmt[j] == 'h' || fmt[j] == 'q' || fmt[j] == 'z'))
      ++j;
    // A placeholder cut off by the end of the text, such as a trailing "%.2", is copied verbatim
    // from its '%'.
    if (j >= fmt.size()) {
      out.append(fmt.substr(i));
      break;
    }
    char conv = fmt[j];
    i = j;
    // The argument is taken before the conversion is known, so even an unrecognised conversion
    // letter uses one up.
    const FormatArg* arg = next != args.end() ? &*next++ : nullptr;
    if (!arg) continue;
    char buf[512];
    switch (conv) {
      case '@':
      case 's':
        out += asText(*arg);
        break;
      case 'f':
        // With "%.2f" and 3.14159, precision is 2 and this writes "3.14".
        std::snprintf(buf, sizeof buf, "%.*f", precision, asDouble(*arg));
        out += buf;
        break;
      case 'd':
      case 'i':
        out += std::to_string(asInt(*arg));
        break;
      case 'u':
        // Reinterprets the bits, so -1 prints 18446744073709551615.
        out += std::to_string(static_cast<std::uint64_t>(asInt(*arg)));
        break;
      case 'x':
        std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(asInt(*arg)));
        out += buf;
        break;
      default:
        out += asText(*arg);
    }
  }
  return out;
}

}  // namespace ns
