#include "platform/device/profile.h"

#include <limits>
#include <mutex>
#include <vector>

#include "platform/device/schema.h"
#include "platform/foundation/file.h"
#include "platform/foundation/json_value.h"

namespace device {

namespace {

using json = nlohmann::json;

struct State {
  std::mutex mu;
  json profile = json::object();
  std::filesystem::path appDir;
  std::uint64_t generation = 0;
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

bool checkProfileDepth(const json& profile, std::string* why) {
  // A profile given in memory has not been through parseJson's limit, and
  // everything that keeps or copies it recurses: its depth is measured
  // without recursing.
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
  return true;
}

void setProfile(json profile) {
  std::lock_guard l(state().mu);
  state().profile = profile.is_object() ? std::move(profile) : json::object();
  ++state().generation;
}

std::uint64_t generation() {
  std::lock_guard l(state().mu);
  return state().generation;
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
  const auto& setting = schema::locale::preferredLanguage;
  auto v = schema::find(locale, setting);
  return v && !v->empty() ? std::move(*v) : setting.fallback;
}

void setAppDir(std::filesystem::path dir) {
  {
    std::lock_guard l(state().mu);
    state().appDir = std::move(dir);
    ++state().generation;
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
