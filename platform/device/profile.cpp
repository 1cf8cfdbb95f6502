#include "platform/device/profile.h"

#include <limits>
#include <mutex>
#include <vector>

#include "platform/foundation/file.h"
#include "platform/foundation/json_value.h"

namespace device {

namespace {

using json = nlohmann::json;

struct State {
  std::mutex mu;
  json profile = json::object();
  std::filesystem::path appDir;
};
State& state() {
  static State* s = new State;
  return *s;
}

// The app directory's files read once (see appJsonFile()).
struct AppFiles {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const AppJsonFile>> files;
};
AppFiles& appFiles() {
  static AppFiles* f = new AppFiles;
  return *f;
}

// The member `key` of `section`; nullptr when the section is no object or
// the member is missing or null (null reads as missing everywhere).
const json* member(const json& section, const char* key) {
  if (!section.is_object()) return nullptr;
  auto it = section.find(key);
  if (it == section.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::int64_t> wholeNumber(const json& v, std::int64_t min, std::int64_t max) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  auto i = v.get<std::int64_t>();
  if (i < min || i > max) return std::nullopt;
  return i;
}

// ---- The members checked before launch -----------------------------------
//
// The table mirrors docs/device-profile.md and docs/device-profile/*.md. A
// rule applies when every container on its path is an object holding the
// member; parents come before their members, so a section of the wrong type
// is reported as such and not as each of its keys.

enum class Kind { Object, Boolean, Number, Integer, Text, Hex };

struct Rule {
  const char* path;  // section, then keys, separated by '.'
  Kind kind;
  std::int64_t min = 0;
  std::int64_t max = 0;
};

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();

const Rule kRules[] = {
    {"screen", Kind::Object},
    {"screen.width", Kind::Number},
    {"screen.height", Kind::Number},
    // The device facts are the clients' (reported there); these two switches
    // decide at launch which device class exists.
    {"device.hasDeviceClass", Kind::Boolean},
    {"device.respondsToIdentifierForVendor", Kind::Boolean},
    {"notifications", Kind::Object},
    {"notifications.hasRegistrationQuery", Kind::Boolean},
    {"notifications.registered", Kind::Boolean},
    {"notifications.enabledTypes", Kind::Integer, 0, kUInt32Max},
    {"notifications.registration", Kind::Object},
    {"notifications.registration.deviceToken", Kind::Hex},
    {"notifications.registration.error", Kind::Text},
    {"notifications.registration.code", Kind::Integer, kInt64Min, kInt64Max},
    // "launch"."options" that is no object is documented as a plain launch.
    {"launch", Kind::Object},
    {"runtime", Kind::Object},
    {"runtime.developmentServer", Kind::Text},
    {"locale", Kind::Object},
    {"locale.preferredLanguage", Kind::Text},
};

std::string expected(const Rule& r) {
  switch (r.kind) {
    case Kind::Object:
      return "an object";
    case Kind::Boolean:
      return "true or false";
    case Kind::Number:
      return "a number";
    case Kind::Integer:
      return "a whole number from " + std::to_string(r.min) + " to " + std::to_string(r.max);
    case Kind::Text:
      return "text";
    case Kind::Hex:
      return "an even number of hexadecimal digits";
  }
  return "?";
}

std::string found(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return v.dump();
    case json::value_t::string:
      return "text";
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    default:
      return v.type_name();
  }
}

bool fits(const Rule& r, const json& v) {
  switch (r.kind) {
    case Kind::Object:
      return v.is_object();
    case Kind::Boolean:
      return v.is_boolean();
    case Kind::Number:
      return v.is_number();
    case Kind::Integer:
      return wholeNumber(v, r.min, r.max).has_value();
    case Kind::Text:
      return v.is_string();
    case Kind::Hex:
      return v.is_string() && ns::dataFromHex(v.get_ref<const std::string&>()).has_value();
  }
  return false;
}

// The value a rule's path leads to; nullptr when some part is missing, null,
// or inside something that is no object.
const json* lookUp(const json& profile, std::string_view path) {
  const json* at = &profile;
  while (at) {
    auto dot = path.find('.');
    at = member(*at, std::string(path.substr(0, dot)).c_str());
    if (dot == std::string_view::npos) return at;
    path.remove_prefix(dot + 1);
  }
  return nullptr;
}

// Whether no array or object of the JSON text nests deeper than
// kMaxJsonDepth, counting brackets outside strings. Text that is no JSON
// may pass; the parser refuses it.
bool withinDepth(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// The parser's message without its "[json.exception.parse_error.101] " tag,
// which means nothing to the person who wrote the file.
std::string withoutTag(std::string what) {
  const auto tag = what.find("] ");
  if (what.rfind("[json.exception.", 0) == 0 && tag != std::string::npos) what.erase(0, tag + 2);
  return what;
}

}  // namespace

std::optional<json> parseJson(std::string_view text, std::string* why) {
  // The depth is measured on the text first, so the parser (which does not
  // recurse) never builds a document too deep for the readers that do. The
  // parser's callback form could drop deep containers as it goes, but slows
  // to minutes on a few hundred thousand objects.
  if (!withinDepth(text)) {
    if (why) {
      *why =
          "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels of arrays and objects";
    }
    return std::nullopt;
  }
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {  // a syntax error, or a number out of range
    if (why) *why = "not valid JSON: " + withoutTag(e.what());
    return std::nullopt;
  }
}

std::optional<json> readJsonFile(const std::filesystem::path& path, std::size_t maxBytes,
                                 std::string* why) {
  std::string error;
  auto bytes = ns::readRegularFile(path, maxBytes, &error);
  if (!bytes) {
    if (why) *why = error;
    return std::nullopt;
  }
  auto parsed = parseJson(*bytes, &error);
  if (!parsed && why) *why = path.string() + ": " + error;
  return parsed;
}

bool checkProfile(const json& profile, std::string* why) {
  // A profile given in memory has not been through parseJson's limit, and
  // everything that keeps or copies it recurses: its depth is measured
  // first, without recursing.
  std::vector<std::pair<const json*, int>> open{{&profile, 1}};
  while (!open.empty()) {
    auto [v, depth] = open.back();
    open.pop_back();
    if (!v->is_structured()) continue;
    if (depth > kMaxJsonDepth) {
      if (why) {
        *why =
            "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels of arrays and objects";
      }
      return false;
    }
    for (const auto& member : *v) open.emplace_back(&member, depth + 1);
  }
  for (const Rule& r : kRules) {
    const json* v = lookUp(profile, r.path);
    if (!v || fits(r, *v)) continue;
    if (why) *why = std::string(r.path) + " must be " + expected(r) + " (it is " + found(*v) + ")";
    return false;
  }
  // A registration answer is a token or a failure; an empty one would
  // deliver a token the profile never gave.
  if (const json* reg = lookUp(profile, "notifications.registration");
      reg && !member(*reg, "deviceToken") && !member(*reg, "error")) {
    if (why) *why = "notifications.registration must have a deviceToken or an error";
    return false;
  }
  return true;
}

void setProfile(json profile) {
  std::lock_guard l(state().mu);
  state().profile = profile.is_object() ? std::move(profile) : json::object();
}

json section(std::string_view name) {
  std::lock_guard l(state().mu);
  auto it = state().profile.find(std::string(name));
  if (it == state().profile.end() || it->is_null()) return json::object();
  return *it;
}

std::optional<bool> boolean(const json& section, const char* key) {
  const json* v = member(section, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> number(const json& section, const char* key) {
  const json* v = member(section, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::string> text(const json& section, const char* key) {
  const json* v = member(section, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> integer(const json& section, const char* key, std::int64_t min,
                                    std::int64_t max) {
  const json* v = member(section, key);
  return v ? wholeNumber(*v, min, max) : std::nullopt;
}

std::string preferredLanguage(const json& locale) {
  const json* v = member(locale, "preferredLanguage");
  if (v && v->is_string() && !v->get_ref<const std::string&>().empty())
    return v->get<std::string>();
  return "en";
}

void setAppDir(std::filesystem::path dir) {
  {
    std::lock_guard l(state().mu);
    state().appDir = std::move(dir);
  }
  std::lock_guard l(appFiles().mu);
  appFiles().files.clear();
}

std::filesystem::path appDir() {
  std::lock_guard l(state().mu);
  return state().appDir;
}

std::shared_ptr<const AppJsonFile> appJsonFile(const std::filesystem::path& relative) {
  // Read under a lock of its own, so that readers wait for the one read
  // rather than each making its own.
  std::lock_guard l(appFiles().mu);
  auto& kept = appFiles().files[relative.string()];
  if (kept) return kept;
  auto f = std::make_shared<AppJsonFile>();
  const auto dir = appDir();
  const auto path = dir / relative;
  std::error_code ec;
  f->present = !dir.empty() && std::filesystem::symlink_status(path, ec).type() !=
                                   std::filesystem::file_type::not_found;
  if (f->present) f->document = readJsonFile(path, kMaxJsonFileBytes, &f->why);
  kept = std::move(f);
  return kept;
}

}  // namespace device
