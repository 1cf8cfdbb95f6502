// The native module contract of the JavaScript application runtime.
//
// A native module is a class derived from rt::Module. It makes itself known
// when its class is loaded (static initialisation, before main runs) by
// handing a constant rt::ModuleClass to rt::registerModule. Registration only
// appends to a process-wide list; names, records and flags are read when a
// runtime instance starts.
//
// Each exported method has one exported-method record: a JavaScript name
// (empty: the runtime derives it), the method signature text and a
// synchronous flag (always false here). Records are compile-time constants.
//
// Signature text syntax, one part per argument, parts separated by blanks:
//
//     selectorPart:(kind)argumentName
//
// The first selector part names the method for JavaScript. Blanks may stand
// between the closing parenthesis and the argument name. `kind` is the name
// of an argument kind (RT_ARGUMENT_KINDS below: "text", "array<text>",
// "callback"...) and may be preceded by "nonnull " to mark an argument
// declared never null; the runtime does not refuse null for it, so methods
// must not count on it. RT_EXPORT_METHOD checks at compile time that the
// signature matches the C++ method's parameters, and the runtime checks
// again when it starts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/foundation/format.h"
#include "platform/foundation/value.h"

namespace rt {

struct MethodRecord {
  const char* jsName;     // empty: the runtime derives the name (jsNameOf)
  const char* signature;  // the method signature text
  bool isSync;            // false: every method is called asynchronously
};

using Text = std::optional<std::string>;
using NumberArg = std::optional<ns::Number>;
using DictArg = std::optional<ns::Dictionary>;
using ArrayArg = std::optional<ns::Array>;
using TextArrayArg = std::optional<std::vector<std::string>>;

// A bridge callback: hands one callback array to the JavaScript function it
// was made for. Callable from any thread, any number of times, and may be
// kept beyond the call; delivery happens on the JavaScript thread.
class Callback {
 public:
  class Target {
   public:
    virtual ~Target() = default;
    virtual void invoke(ns::Array args) = 0;
  };

  Callback() = default;
  explicit Callback(std::shared_ptr<Target> t) : target_(std::move(t)) {}
  // A callback backed by a plain C++ function (tests, benchmarks).
  static Callback fromFunction(std::function<void(ns::Array)> fn);

  void operator()(ns::Array args) const {
    if (target_) target_->invoke(std::move(args));
  }
  explicit operator bool() const { return target_ != nullptr; }

 private:
  std::shared_ptr<Target> target_;
};

// ---- Argument kinds --------------------------------------------------------

// The argument kinds, one row each: the enumerator, the kind's name in
// signature texts and the C++ parameter type a method takes for it; after
// it, what JavaScript passes and what a null or undefined argument becomes.
// ArgKind, kindName, parseKind, Arg and KindOf below are made from this
// list, and so is the dispatch to each kind's converter (conversion.cpp):
// a kind is added or changed here, and the build then asks for its
// converter.
// clang-format off
#define RT_ARGUMENT_KINDS(X)                                                             \
  X(Text,       "text",        Text)          /* a string            null: absent */      \
  X(Number,     "number",      NumberArg)     /* a number, a boolean null: absent */      \
  X(Dictionary, "dictionary",  DictArg)       /* a plain object      null: absent */      \
  X(Array,      "array",       ArrayArg)      /* an array            null: absent */      \
  X(TextArray,  "array<text>", TextArrayArg)  /* an array of strings null: absent */      \
  X(Float,      "float",       float)         /* a number, as a 32-bit float   null: 0 */ \
  X(Int32,      "int32",       std::int32_t)  /* a number, as a 32-bit int     null: 0 */ \
  X(UInt64,     "uint64",      std::uint64_t) /* a number, as a 64-bit uint    null: 0 */ \
  X(Callback,   "callback",    Callback)      /* a function          null: refused */
// clang-format on

#define RT_KIND_ENUMERATOR(kind, name, Type) kind,
enum class ArgKind { RT_ARGUMENT_KINDS(RT_KIND_ENUMERATOR) };
#undef RT_KIND_ENUMERATOR

#define RT_KIND_NAME(kind, name, Type) name,
inline constexpr std::array kKindNames{RT_ARGUMENT_KINDS(RT_KIND_NAME)};
#undef RT_KIND_NAME

// A kind's name in signature texts.
constexpr const char* kindName(ArgKind k) {
  const auto i = static_cast<std::size_t>(k);
  return i < kKindNames.size() ? kKindNames[i] : "?";
}

constexpr std::optional<ArgKind> parseKind(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (name == kKindNames[i]) return static_cast<ArgKind>(i);
  }
  return std::nullopt;
}

namespace detail {
template <class Ignored, class... Types>
struct KindVariant {
  using type = std::variant<Types...>;
};

// Each name reads back as its own kind: no two kinds share a name.
constexpr bool kindNamesAreDistinct() {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (parseKind(kKindNames[i]) != static_cast<ArgKind>(i)) return false;
  }
  return true;
}
static_assert(kindNamesAreDistinct(), "two argument kinds have the same name");
}  // namespace detail

// One converted argument, holding the type of its kind.
#define RT_KIND_TYPE(kind, name, Type) , Type
using Arg = detail::KindVariant<void RT_ARGUMENT_KINDS(RT_KIND_TYPE)>::type;
#undef RT_KIND_TYPE

// The kind of a C++ parameter type; a type that is no kind's has none, and
// RT_EXPORT_METHOD does not compile for a method taking it.
template <class T>
struct KindOf;
#define RT_KIND_OF(kind, name, Type)                \
  template <>                                       \
  struct KindOf<Type> {                             \
    static constexpr ArgKind value = ArgKind::kind; \
  };
RT_ARGUMENT_KINDS(RT_KIND_OF)
#undef RT_KIND_OF

// ---- Signature parsing (usable at compile time and at run time) ----------

struct ParsedArg {
  ArgKind kind{};
  std::string_view name;
  bool nonnull = false;
};

constexpr bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Parses a signature into at most N arguments. Returns the argument count,
// or -1 when the text breaks the syntax.
template <std::size_t N>
constexpr int parseSignature(std::string_view sig, std::array<ParsedArg, N>& out) {
  int count = 0;
  std::size_t i = 0;
  const std::size_t n = sig.size();
  auto skipBlanks = [&] {
    while (i < n && isBlank(sig[i])) ++i;
  };
  skipBlanks();
  if (i >= n) return -1;
  // No colon at all: a method without arguments.
  if (sig.find(':') == std::string_view::npos) {
    for (char c : trim(sig)) {
      if (isBlank(c) || c == '(' || c == ')') return -1;
    }
    return 0;
  }
  while (i < n) {
    // selector part
    std::size_t start = i;
    while (i < n && sig[i] != ':' && !isBlank(sig[i]) && sig[i] != '(' && sig[i] != ')') ++i;
    if (i >= n || sig[i] != ':' || i == start) return -1;
    ++i;  // colon
    skipBlanks();
    if (i >= n || sig[i] != '(') return -1;
    std::size_t close = sig.find(')', i);
    if (close == std::string_view::npos) return -1;
    std::string_view kind = trim(sig.substr(i + 1, close - i - 1));
    bool nonnull = false;
    if (kind.starts_with("nonnull") && kind.size() > 7 && isBlank(kind[7])) {
      nonnull = true;
      kind = trim(kind.substr(7));
    }
    auto k = parseKind(kind);
    if (!k) return -1;
    i = close + 1;
    skipBlanks();
    std::size_t nameStart = i;
    while (i < n && !isBlank(sig[i]) && sig[i] != ':' && sig[i] != '(' && sig[i] != ')') ++i;
    if (i == nameStart) return -1;
    if (i < n && !isBlank(sig[i])) return -1;
    if (static_cast<std::size_t>(count) >= N) return -1;
    out[static_cast<std::size_t>(count)] =
        ParsedArg{*k, sig.substr(nameStart, i - nameStart), nonnull};
    ++count;
    skipBlanks();
  }
  return count;
}

// The JavaScript name of a record: its own name when not empty, else the
// signature up to its first colon, trimmed of white space and line breaks.
constexpr std::string_view jsNameOf(const MethodRecord& r) {
  std::string_view own = r.jsName ? std::string_view(r.jsName) : std::string_view();
  if (!own.empty()) return own;
  std::string_view sig(r.signature);
  return trim(sig.substr(0, sig.find(':')));
}

template <std::size_t N>
constexpr bool signatureMatches(std::string_view sig, const std::array<ArgKind, N>& kinds) {
  std::array<ParsedArg, N + 1> parsed{};
  int count = parseSignature(sig, parsed);
  if (count != static_cast<int>(N)) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (parsed[i].kind != kinds[i]) return false;
  }
  return true;
}

// ---- Modules -------------------------------------------------------------

class Module {
 public:
  virtual ~Module() = default;
  // The method-queue accessor. Modules that name no queue get a serial queue
  // of their own from the runtime.
  virtual std::shared_ptr<dispatch::Queue> methodQueue() { return nullptr; }
  // The exported-constants accessor; only asked when the class says it has
  // constants. nullopt counts as an empty dictionary.
  virtual std::optional<ns::Dictionary> constantsToExport() { return std::nullopt; }
};

struct ExportedMethod {
  const MethodRecord* (*record)();               // the record accessor
  void (*invoke)(Module&, std::span<Arg>);       // calls the C++ method
  std::span<const ArgKind> (*parameterKinds)();  // the C++ method's parameters
};

// A module class, written with designated initialisers; a class that has
// neither the main-queue set-up flag nor constants leaves those two out:
//
//   const rt::ModuleClass kExample{.className = "Example",
//                                  .moduleName = &Example::moduleName,
//                                  .methods = kMethods,
//                                  .create = &rt::createModule<Example>};
struct ModuleClass {
  const char* className;
  const char* (*moduleName)();  // module-name accessor; empty: the class name
  std::span<const ExportedMethod> methods;
  bool (*requiresMainQueueSetup)() = nullptr;  // nullptr: the class has no such flag
  bool hasConstants = false;
  std::unique_ptr<Module> (*create)();
};

// Appends the class to the process-wide list (created on first use).
void registerModule(const ModuleClass* cls);
std::vector<const ModuleClass*> registeredModules();

// The native log's information level, the one the modules write at (the
// runtime's own warnings and errors would be 2 and 3).
inline constexpr int kLogInfo = 1;

// The runtime's native log. Never fails the caller.
void nativeLog(int level, const char* file, int line, std::string_view format,
               std::initializer_list<ns::FormatArg> args);

// ---- Binding a C++ method to its record -----------------------------------

template <auto M>
struct Invoker;

template <class C, class... A, void (C::*M)(A...)>
struct Invoker<M> {
  static constexpr std::array<ArgKind, sizeof...(A)> kinds{KindOf<std::decay_t<A>>::value...};

  static std::span<const ArgKind> parameterKinds() { return kinds; }

  static void invoke(Module& m, std::span<Arg> args) {
    call(static_cast<C&>(m), args, std::index_sequence_for<A...>{});
  }

 private:
  template <std::size_t... I>
  static void call(C& self, [[maybe_unused]] std::span<Arg> args, std::index_sequence<I...>) {
    (self.*M)(std::move(std::get<std::decay_t<A>>(args[I]))...);
  }
};

}  // namespace rt

// One exported method: its constant record, bound to Cls::method. Fails the
// build when the signature text does not match the method's parameters.
#define RT_EXPORT_METHOD(Cls, method, sig)                                                         \
  ::rt::ExportedMethod {                                                                           \
    .record = []() -> const ::rt::MethodRecord* {                                                  \
      static_assert(::rt::signatureMatches(sig, ::rt::Invoker<&Cls::method>::kinds),               \
                    "signature of " #Cls "." #method " does not match its parameters");            \
      static constexpr ::rt::MethodRecord record{.jsName = "", .signature = sig, .isSync = false}; \
      return &record;                                                                              \
    },                                                                                             \
    .invoke = &::rt::Invoker<&Cls::method>::invoke,                                                \
    .parameterKinds = &::rt::Invoker<&Cls::method>::parameterKinds                                 \
  }

namespace rt {
template <class T>
std::unique_ptr<Module> createModule() {
  return std::make_unique<T>();
}
}  // namespace rt

// The class-load hook: registers the module class during static
// initialisation, before main runs.
#define RT_REGISTER_MODULE(classRecord)                      \
  namespace {                                                \
  [[maybe_unused]] const bool rtModuleLoaded_##classRecord = \
      (::rt::registerModule(&classRecord), true);            \
  }
