#include "platform/foundation/bundle.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/device/profile.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/strings_file.h"
#include "platform/trace/trace.h"

namespace ns {

struct NSBundle::Contents {
  std::filesystem::path path;
  Dictionary info;
  // Language (the .lproj directory's name without the suffix) -> its table.
  std::map<std::string, Dictionary, std::less<>> localizedInfo;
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

std::string preferredLanguage() {
  auto locale = device::section("locale");
  auto it = locale.find("preferredLanguage");
  if (it != locale.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    return it->get<std::string>();
  }
  return "en";
}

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
  for (std::string tag = language;;) {
    add(tag);
    auto cut = tag.find_last_of("-_");
    if (cut == std::string::npos || cut == 0) break;
    tag.resize(cut);
  }
  auto region = info.find("CFBundleDevelopmentRegion");
  if (region != info.end() && region->second.isString()) add(*region->second.string());
  add("Base");
  return out;
}

void loadLocalizations(const std::filesystem::path& dir, NSBundle::Contents& contents) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto& entry = it->path();
    if (entry.extension() != ".lproj") continue;
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    auto file = entry / "InfoPlist.strings";
    if (!std::filesystem::exists(file, dec)) continue;
    std::string why;
    auto table = readStringsFile(file, &why);
    if (!table) {
      trace::error("localized information strings ignored",
                   {{"file", file.string()}, {"reason", why}});
      continue;
    }
    contents.localizedInfo.emplace(entry.stem().string(), std::move(*table));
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
  loadLocalizations(contents->path, *contents);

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
  if (!c->localizedInfo.empty()) {
    for (const auto& language : languageCandidates(preferredLanguage(), c->info)) {
      auto table = c->localizedInfo.find(language);
      if (table == c->localizedInfo.end()) continue;
      auto it = table->second.find(key);
      if (it != table->second.end()) return it->second;
    }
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
  auto c = contents();
  std::vector<std::string> out;
  for (const auto& [language, table] : c->localizedInfo) out.push_back(language);
  return out;
}

}  // namespace ns
