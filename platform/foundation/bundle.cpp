#include "platform/foundation/bundle.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/device/profile.h"
#include "platform/foundation/file.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/strings_file.h"
#include "platform/trace/trace.h"

namespace ns {

struct NSBundle::Contents {
  std::filesystem::path path;
  Dictionary info;
  // The .lproj directories holding an InfoPlist.strings, by language (the
  // directory's name without the suffix), sorted.
  std::vector<std::string> localizations;
  // The tables the language fallback reaches, most specific first, as far
  // as they could be read.
  std::vector<Dictionary> localizedInfo;
};

namespace {

struct State {
  std::mutex mu;
  std::shared_ptr<const NSBundle::Contents> current = std::make_shared<NSBundle::Contents>();
  // Every snapshot ever loaded, so that references into them stay valid.
  std::vector<std::shared_ptr<const NSBundle::Contents>> kept{current};
};

State& state() {
  static State* s = new State;  // lives for the process
  return *s;
}

// The bytes of a language tag that can still name a directory
// ("<tag>.lproj" within a file name's 255 bytes).
constexpr std::size_t kMaxLanguageBytes = 249;

// The table names to try, most specific first: the language tag, then the
// tag with its subtags dropped from the right one at a time ("zh-Hans-CN",
// "zh-Hans", "zh"), then the bundle's development region, then "Base".
std::vector<std::string> languageCandidates(const std::string& language, const Dictionary& info) {
  std::vector<std::string> out;
  auto add = [&](std::string name) {
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) {
      out.push_back(std::move(name));
    }
  };
  // A tag longer than a file name can be names no directory; cutting it
  // down one subtag at a time would otherwise take time in its length
  // squared.
  for (std::string tag = language;;) {
    if (tag.size() <= kMaxLanguageBytes) add(tag);
    auto cut = tag.find_last_of("-_");
    if (cut == std::string::npos || cut == 0) break;
    tag.resize(cut);
  }
  auto region = info.find("CFBundleDevelopmentRegion");
  if (region != info.end() && region->second.isString()) add(*region->second.string());
  add("Base");
  return out;
}

// Lists the bundle's localized tables and reads those the language fallback
// reaches, in its order, within NSBundle::kMaxLocalizedBytes together.
void loadLocalizations(const std::string& language, NSBundle::Contents& contents) {
  std::map<std::string, std::filesystem::path, std::less<>> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(contents.path, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto& entry = it->path();
    if (entry.extension() != ".lproj") continue;
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    auto file = entry / "InfoPlist.strings";
    // A symbolic link to nothing is there (and is reported when read).
    if (std::filesystem::symlink_status(file, dec).type() ==
        std::filesystem::file_type::not_found) {
      continue;
    }
    found.emplace(entry.stem().string(), std::move(file));
  }
  for (const auto& [name, file] : found) contents.localizations.push_back(name);

  std::size_t left = NSBundle::kMaxLocalizedBytes;
  for (const auto& candidate : languageCandidates(language, contents.info)) {
    auto at = found.find(candidate);
    if (at == found.end()) continue;
    const auto& file = at->second;
    auto refuse = [&](const std::string& why) {
      trace::error("localized information strings ignored",
                   {{"file", file.string()}, {"reason", why}});
    };
    if (left == 0) {
      refuse(file.string() + ": the localized tables read before it take the " +
             std::to_string(NSBundle::kMaxLocalizedBytes >> 20) +
             " MiB the tables may take together");
      continue;
    }
    std::string why;
    const std::size_t limit = std::min(kMaxPlistBytes, left);
    auto bytes = readRegularFile(file, limit, &why);
    if (!bytes) {
      if (limit < kMaxPlistBytes &&
          why.ends_with("larger than " + std::to_string(limit) + " bytes")) {
        why = file.string() + ": larger than the " + std::to_string(limit) + " bytes left of the " +
              std::to_string(NSBundle::kMaxLocalizedBytes >> 20) +
              " MiB the localized tables may take together";
      }
      refuse(why);
      continue;
    }
    left -= bytes->size();
    auto table = stringsFromBytes(*bytes, &why);
    if (!table) {
      refuse(file.string() + ": " + why);
      continue;
    }
    contents.localizedInfo.push_back(std::move(*table));
  }
}

}  // namespace

NSBundle& NSBundle::mainBundle() {
  static NSBundle* bundle = new NSBundle;
  return *bundle;
}

std::shared_ptr<const NSBundle::Contents> NSBundle::contents() const {
  std::lock_guard l(state().mu);
  return state().current;
}

bool NSBundle::loadMainBundle(const std::filesystem::path& dir, std::string* error) {
  return loadMainBundle(dir, error, device::preferredLanguage(device::section("locale")));
}

bool NSBundle::loadMainBundle(const std::filesystem::path& dir, std::string* error,
                              const std::string& preferredLanguage) {
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  std::error_code ec;
  auto absolute = std::filesystem::absolute(dir, ec);
  if (ec || !std::filesystem::is_directory(absolute, ec)) {
    return fail(dir.string() + ": no app bundle directory");
  }
  auto contents = std::make_shared<Contents>();
  contents->path = absolute.lexically_normal();
  std::string why;
  auto info = readPlistFile(contents->path / "Info.plist", &why);
  if (!info) return fail(why);
  if (!info->isDictionary()) {
    return fail((contents->path / "Info.plist").string() + ": the root is not a dictionary");
  }
  contents->info = *info->dictionary();
  loadLocalizations(preferredLanguage, *contents);

  std::lock_guard l(state().mu);
  state().current = contents;
  state().kept.push_back(std::move(contents));
  return true;
}

const Dictionary& NSBundle::infoDictionary() const {
  return contents()->info;
}

Value NSBundle::objectForInfoDictionaryKey(std::string_view key) const {
  auto c = contents();
  for (const auto& table : c->localizedInfo) {
    auto it = table.find(key);
    if (it != table.end()) return it->second;
  }
  auto it = c->info.find(key);
  return it == c->info.end() ? Value{} : it->second;
}

std::filesystem::path NSBundle::bundlePath() const {
  return contents()->path;
}

std::optional<std::filesystem::path> NSBundle::pathForResource(std::string_view name,
                                                               std::string_view type) const {
  auto unsafe = [](std::string_view s) {
    return s.find('/') != std::string_view::npos || s.find("..") != std::string_view::npos ||
           s.find('\0') != std::string_view::npos;
  };
  if (name.empty() || unsafe(name) || unsafe(type)) return std::nullopt;
  std::string file(name);
  if (!type.empty()) {
    file += '.';
    file += type;
  }
  if (file == "." || file.find("..") != std::string::npos) return std::nullopt;
  auto c = contents();
  if (c->path.empty()) return std::nullopt;
  auto path = c->path / file;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  return path;
}

std::vector<std::string> NSBundle::localizations() const {
  return contents()->localizations;
}

}  // namespace ns
