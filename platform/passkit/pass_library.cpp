/*
 * Holds the process-wide wallet behind one mutex and builds it lazily from the device profile:
 * availability flags, installed passes (from pass package files or identity entries) and the pass
 * types the app's entitlements grant. The first public call to take the lock triggers readWallet
 * through wallet(). reloadFromProfile rebuilds the wallet outside the lock and swaps it in. passes
 * and containsPass filter by availability and grants, while addPass and installedPasses work on
 * the unfiltered list.
 */
#include "platform/passkit/pass_library.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>

#include "platform/device/profile.h"
#include "platform/device/schema.h"
#include "platform/foundation/file.h"
#include "platform/trace/trace.h"

namespace {

namespace key = device::schema::wallet;

// The largest pass package file the profile may name, and what the
// profile's pass files may take together: bytes read, and bytes inflated
// from them. A file named again is not read again.
constexpr std::size_t kMaxPassFileBytes = 32u * 1024 * 1024;
constexpr std::uint64_t kMaxPassFilesBytes = 128u * 1024 * 1024;
constexpr std::uint64_t kMaxPassFilesInflated = 256u * 1024 * 1024;

// What reading the profile's pass files has taken so far, and what each
// file gave (a pass, or why not), by the name the profile gave.
struct PassFiles {
  // The totals span one reading of the profile's passes list, since a fresh PassFiles is made for
  // each readWallet.
  std::uint64_t readLeft = kMaxPassFilesBytes;
  PKPass::InflateBudget inflate{kMaxPassFilesInflated, kMaxPassFilesInflated};
  // Keyed by the profile's text, so a name given twice is read once and gives the same pass or
  // reason. The duplicate-identity check in readWallet then skips the repeated pass.
  std::map<std::string, std::pair<std::shared_ptr<PKPass>, std::string>, std::less<>> seen;
};

struct Grant {
  std::string team;  // "TEAMID.*": every pass type of this team
  std::string type;  // otherwise the pass type entry as written
};

struct Wallet {
  bool available = key::available.fallback;
  bool canAddPasses = key::canAddPasses.fallback;
  std::vector<std::shared_ptr<PKPass>> passes;
  std::vector<Grant> grants;
};

struct State {
  std::mutex mu;
  bool loaded = false;
  Wallet wallet;
};

State& state() {
  // Never deleted, so it stays usable whatever the order of static destruction.
  static State* s = new State;  // lives for the process
  return *s;
}

bool flag(const nlohmann::json& section, const device::schema::Boolean& setting) {
  // A value find rejects is traced and replaced by the fallback, exactly like an absent one.
  if (auto v = device::schema::find(section, setting)) return *v;
  if (device::schema::has(section, setting.name)) {
    trace::error("wallet setting is not true or false", {{"key", setting.name}});
  }
  return setting.fallback;
}

std::string text(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A pass package named by the profile, relative to the app directory and
// not allowed to leave it.
std::shared_ptr<PKPass> readPassFile(const std::string& relative, PassFiles& files,
                                     std::string* why) {
  const std::filesystem::path rel(relative);
  // has_root_path also refuses a path with a root name but no root directory.
  if (relative.empty() || rel.is_absolute() || rel.has_root_path()) {
    *why = "the file must be a path relative to the app directory";
    return nullptr;
  }
  for (const auto& part : rel)
    if (part == "..") {
      *why = "the file must not leave the app directory";
      return nullptr;
    }
  const std::string cap =
      std::to_string(kMaxPassFilesBytes >> 20) + " MiB the profile's pass files may take together";
  // Once the shared read budget is used up, later files are refused without touching the disk.
  if (files.readLeft == 0) {
    *why = "the pass files before it take the " + cap + "; it is not read";
    return nullptr;
  }
  std::string readError;
  // The read cap is the smaller of the per-file limit and what is left. For example, with 10 MiB
  // left, a 20 MiB file is refused even though it is under the 32 MiB per-file limit.
  const std::size_t limit = std::min<std::uint64_t>(kMaxPassFileBytes, files.readLeft);
  auto bytes = ns::readRegularFile(device::appDir() / rel, limit, &readError);
  if (!bytes) {
    // The error's suffix is matched to tell a file refused only by the shrunken shared cap apart
    // from other read failures.
    if (limit < kMaxPassFileBytes &&
        readError.ends_with("larger than " + std::to_string(limit) + " bytes")) {
      *why = "the file is larger than the " + std::to_string(limit) + " bytes left of the " + cap +
             "; it is not read";
    } else {
      *why = "the file cannot be read: " + readError;
    }
    return nullptr;
  }
  // Only bytes actually read are charged; a file that fails to read takes nothing from the budget.
  files.readLeft -= bytes->size();
  ns::Data data(bytes->begin(), bytes->end());
  // Released before parsing, so the file's bytes are not held twice while data is in use.
  bytes.reset();
  std::optional<ns::Error> error;
  auto pass = PKPass::initWithData(data, &error, &files.inflate);
  if (!pass) *why = error ? error->localizedDescription : "the file holds no pass";
  return pass;
}

std::shared_ptr<PKPass> passFromFile(const std::string& relative, PassFiles& files,
                                     std::string* why) {
  // The slot is made before reading, so a file that fails is remembered with its reason as well.
  auto [it, fresh] = files.seen.try_emplace(relative);
  if (fresh) it->second.first = readPassFile(relative, files, &it->second.second);
  *why = it->second.second;
  return it->second.first;
}

bool samePass(const PKPass& a, const PKPass& b) {
  return a.passTypeIdentifier() == b.passTypeIdentifier() && a.serialNumber() == b.serialNumber();
}

std::vector<Grant> readEntitlements() {
  const auto e = device::entitlements();
  if (!e->present) {
    trace::platform("noPassTypesEntitled", {{"reason", "the app bundle has no entitlements.json"}});
    return {};
  }
  const nlohmann::json& doc = e->document ? *e->document : nlohmann::json();
  auto types = doc.is_object() ? doc.find("passTypeIdentifiers") : doc.end();
  // A non-object document, or a passTypeIdentifiers key that is present but not an array, grants
  // nothing and is reported as an error. A missing key is only traced.
  if (!doc.is_object() || (types != doc.end() && !types->is_array())) {
    trace::error("entitlements.json cannot be read; no pass types granted",
                 {{"reason", e->why.empty() ? std::string("not such an object") : e->why}});
    return {};
  }
  if (types == doc.end()) {
    trace::platform("noPassTypesEntitled",
                    {{"reason", "entitlements.json has no passTypeIdentifiers"}});
  }
  std::vector<Grant> grants;
  if (types == doc.end()) return grants;
  for (const auto& entry : *types) {
    if (!entry.is_string() || entry.get_ref<const std::string&>().empty()) {
      trace::error("entitlements.json has a pass type entry that is no text; skipped");
      continue;
    }
    const auto& s = entry.get_ref<const std::string&>();
    // size > 2 keeps a bare ".*" as a literal type entry; "ABC.*" becomes a grant for every pass
    // type of team ABC.
    if (s.size() > 2 && s.ends_with(".*"))
      grants.push_back({s.substr(0, s.size() - 2), {}});
    else
      grants.push_back({{}, s});
  }
  return grants;
}

Wallet readWallet() {
  Wallet w;
  const auto section = device::section("wallet");
  if (!section.is_object()) {
    trace::error("wallet section of the device profile is not an object; defaults used");
  } else {
    w.available = flag(section, key::available);
    w.canAddPasses = flag(section, key::canAddPasses);
    auto list = section.find("passes");
    if (list != section.end() && !list->is_array()) {
      trace::error("wallet passes of the device profile is not a list; no passes installed");
    } else if (list != section.end()) {
      PassFiles files;
      std::set<std::pair<std::string, std::string>> installed;  // type, serial
      for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& entry = (*list)[i];
        std::shared_ptr<PKPass> pass;
        std::string why;
        if (!entry.is_object()) {
          why = "the entry is not an object";
        } else if (entry.contains("file")) {
          if (entry["file"].is_string())
            pass = passFromFile(entry["file"].get<std::string>(), files, &why);
          else
            why = "\"file\" is not a text";
        } else {
          std::string serial = text(entry, "serialNumber");
          std::string type = text(entry, "passTypeIdentifier");
          std::string team = text(entry, "teamIdentifier");
          if (serial.empty() || type.empty() || team.empty())
            why = "serialNumber, passTypeIdentifier and teamIdentifier must be non-empty text";
          else
            pass =
                PKPass::withIdentity(std::move(type), std::move(serial), std::move(team),
                                     text(entry, "organizationName"), text(entry, "description"));
        }
        // Identity is the pair of type and serial. The first entry with a given identity wins, and
        // each later one is skipped with a reason.
        if (pass && !installed.emplace(pass->passTypeIdentifier(), pass->serialNumber()).second) {
          why = "a pass of this passTypeIdentifier and serialNumber is already installed";
          pass = nullptr;
        }
        if (pass)
          w.passes.push_back(std::move(pass));
        else
          trace::error("wallet pass of the device profile skipped",
                       {{"index", i}, {"reason", why}});
      }
    }
  }
  // Entitlements are read even when the wallet section is unusable.
  w.grants = readEntitlements();
  return w;
}

// The caller holds the state's lock.
Wallet& wallet() {
  State& s = state();
  if (!s.loaded) {
    s.wallet = readWallet();
    s.loaded = true;
  }
  return s.wallet;
}

bool entitled(const std::vector<Grant>& grants, const PKPass& pass) {
  for (const auto& g : grants) {
    // A team grant matches on the team alone. A plain entry matches the pass type as written, or
    // the team, a dot and the type; for example, "T1.com.x" matches team T1 with type com.x.
    if (!g.team.empty() ? g.team == pass.teamIdentifier()
                        : (g.type == pass.passTypeIdentifier() ||
                           g.type == pass.teamIdentifier() + "." + pass.passTypeIdentifier()))
      return true;
  }
  return false;
}

}  // namespace

bool PKPassLibrary::isPassLibraryAvailable() {
  std::lock_guard l(state().mu);
  return wallet().available;
}

bool PKPassLibrary::canAddPassesSetting() {
  std::lock_guard l(state().mu);
  return wallet().canAddPasses;
}

std::vector<std::shared_ptr<PKPass>> PKPassLibrary::passes() const {
  std::lock_guard l(state().mu);
  const Wallet& w = wallet();
  std::vector<std::shared_ptr<PKPass>> out;
  // An unavailable library shows no passes, whatever is installed.
  if (!w.available) return out;
  for (const auto& p : w.passes)
    if (entitled(w.grants, *p)) out.push_back(p);
  return out;
}

bool PKPassLibrary::containsPass(const std::shared_ptr<PKPass>& pass) const {
  if (!pass) return false;
  std::lock_guard l(state().mu);
  const Wallet& w = wallet();
  if (!w.available || !entitled(w.grants, *pass)) return false;
  for (const auto& p : w.passes)
    if (samePass(*p, *pass)) return true;
  return false;
}

// Neither availability nor grants are checked here, so an added pass may not appear in passes().
void PKPassLibrary::addPass(std::shared_ptr<PKPass> pass) {
  if (!pass) return;
  bool replaced = false;
  {
    std::lock_guard l(state().mu);
    auto& passes = wallet().passes;
    for (auto& p : passes)
      if (samePass(*p, *pass)) {
        // A pass with the same identity keeps its position in the list, but the new object takes
        // its slot.
        p = pass;
        replaced = true;
        break;
      }
    if (!replaced) passes.push_back(pass);
  }
  // Traced after the lock is released.
  trace::platform("walletPassAdded", {{"passTypeIdentifier", pass->passTypeIdentifier()},
                                      {"serialNumber", pass->serialNumber()},
                                      {"replaced", replaced}});
}

std::vector<std::shared_ptr<PKPass>> PKPassLibrary::installedPasses() {
  std::lock_guard l(state().mu);
  // Unfiltered: ignores availability and grants, unlike passes().
  return wallet().passes;
}

void PKPassLibrary::reloadFromProfile() {
  // Built before the lock is taken, so file reading does not block other callers. A concurrent
  // first call may still load once under the lock, and this result then replaces it.
  Wallet fresh = readWallet();
  std::lock_guard l(state().mu);
  state().wallet = std::move(fresh);
  state().loaded = true;
}
