/*
 * Turns the bytes of a pass package into a PKPass, or into a readable reason why not. readArchive
 * opens the zip with libzip and cross-checks each entry name against a direct walk of the central
 * directory. It enforces the entry-count and uncompressed-size limits, plus an optional shared
 * InflateBudget, before inflating, and returns each file's bytes by name. readPass then checks
 * manifest.json hashes against those bytes in both directions, requires formatVersion 1 and the
 * identity texts in pass.json, and builds the pass. Failures throw Invalid internally;
 * initWithData catches it and turns it into an ns::Error with a nullptr result.
 */
#include "platform/passkit/pass.h"

#include <openssl/evp.h>
#include <zip.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <vector>

#include "platform/foundation/json_value.h"

namespace {

// Thrown inside the reader only; initWithData turns it into an ns::Error.
struct Invalid {
  std::string reason;
};

[[noreturn]] void invalid(std::string reason) {
  throw Invalid{std::move(reason)};
}

// An archive name as it may safely appear in a message: quoted, control
// bytes escaped, and cut short when long.
std::string nameText(std::string_view name) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  std::size_t shown = 0;
  for (unsigned char c : name) {
    // Each byte counts once toward the 100 shown. For example, a 150-byte name shows its first 100
    // bytes followed by "...", and a byte 0x0a is written as \x0a but still counts as one.
    if (++shown > 100) {
      out += "...";
      break;
    }
    // The quote and backslash are escaped as well, so the surrounding quotes always delimit the
    // name unambiguously.
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// ---- raw central directory names ----
//
// libzip hands names out as C strings, so a name with a NUL byte in it
// would reach us cut short. The central directory is walked here only to
// see every name's full bytes; libzip has already checked the archive's
// structure, so anything this walk cannot follow is refused.

std::uint32_t le(const ns::Data& d, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  // Little-endian: bytes are taken from the highest address down, so with bytes=2 the bytes 0x50
  // 0x4b read as 0x4b50. The caller must keep at+bytes within d.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | d[at + static_cast<std::size_t>(i)];
  return v;
}
std::uint64_t le64(const ns::Data& d, std::size_t at) {
  return static_cast<std::uint64_t>(le(d, at, 4)) |
         (static_cast<std::uint64_t>(le(d, at + 4, 4)) << 32);
}

std::optional<std::vector<std::string>> rawNames(const ns::Data& d) {
  // 22 is the fixed size of the end record without its comment. The comment length is a 16-bit
  // field, which bounds how far back the search goes.
  constexpr std::size_t kEocd = 22;
  if (d.size() < kEocd) return std::nullopt;
  // The end record is the last one whose comment runs exactly to the end.
  std::optional<std::size_t> eocd;
  const std::size_t lowest = d.size() - kEocd > 0xffff ? d.size() - kEocd - 0xffff : 0;
  // The post-decrement makes the first candidate d.size()-22 and the last one lowest. A signature
  // counts only if the comment length at offset 20 reaches exactly the end of the data, so a match
  // inside a comment is skipped unless it also lines up.
  for (std::size_t at = d.size() - kEocd + 1; at-- > lowest;) {
    if (le(d, at, 4) == 0x06054b50 && at + kEocd + le(d, at + 20, 2) == d.size()) {
      eocd = at;
      break;
    }
  }
  if (!eocd) return std::nullopt;
  std::uint64_t count = le(d, *eocd + 10, 2);
  std::uint64_t offset = le(d, *eocd + 16, 4);
  // A saturated field (entry count 0xffff, or directory size or offset 0xffffffff) means the real
  // values live in the zip64 end record.
  if (count == 0xffff || offset == 0xffffffff || le(d, *eocd + 12, 4) == 0xffffffff) {
    // A zip64 end record, found through its locator just before.
    if (*eocd < 20 || le(d, *eocd - 20, 4) != 0x07064b50) return std::nullopt;
    const std::uint64_t at = le64(d, *eocd - 20 + 8);
    if (at > d.size() || d.size() - at < 56 || le(d, static_cast<std::size_t>(at), 4) != 0x06064b50)
      return std::nullopt;
    count = le64(d, static_cast<std::size_t>(at) + 32);
    offset = le64(d, static_cast<std::size_t>(at) + 48);
  }
  // Checked before the walk, so a huge declared count cannot drive a long loop or a large vector.
  if (count > PKPass::kMaxEntries) return std::nullopt;
  std::vector<std::string> names;
  std::uint64_t at = offset;
  // Each directory header is 46 fixed bytes followed by the name, the extra field and the comment,
  // whose lengths sit at offsets 28, 30 and 32. The name is copied at its full length, NUL bytes
  // included.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at > d.size() || d.size() - at < 46) return std::nullopt;
    const auto p = static_cast<std::size_t>(at);
    if (le(d, p, 4) != 0x02014b50) return std::nullopt;
    const std::size_t nameLen = le(d, p + 28, 2);
    const std::size_t rest = nameLen + le(d, p + 30, 2) + le(d, p + 32, 2);
    // Comparing against the remaining size, rather than adding to p, keeps the bound check itself
    // from overflowing.
    if (d.size() - p - 46 < rest) return std::nullopt;
    names.emplace_back(reinterpret_cast<const char*>(d.data() + p + 46), nameLen);
    at = p + 46 + rest;
  }
  return names;
}

// Absolute names, names with a ".." part, backslashes or NUL bytes could
// point outside the package wherever it is unpacked; none is accepted.
bool unsafeName(std::string_view name) {
  // An empty name is refused as well.
  if (name.empty() || name.front() == '/') return true;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return true;
  std::size_t start = 0;
  // Splits on '/' and refuses any component that is exactly "..": "a/../b" and "a/.." are refused,
  // but "a/..b" is not. The loop runs while start <= size, so the empty part after a trailing
  // slash is visited too.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string sha1Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A digest failure becomes an Invalid like any other rejection.
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr) != 1)
    invalid("its files could not be checked");
  return ns::hexFromData(ns::Data(md, md + len));
}

std::string lowercase(std::string s) {
  // Only A to F are folded, which is enough for text that isSha1Hex has already accepted.
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool isSha1Hex(const std::string& s) {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

struct ArchiveCloser {
  // zip_discard closes without writing anything back, which fits an archive opened read-only.
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Why libzip found no zip64 field where the directory said there is one: an
// entry whose size, compressed size or position reads 0xFFFFFFFF (or whose
// disk reads 0xFFFF), the marker that sends a reader to that entry's zip64
// field for the real value, has none. Empty when no entry is such.
std::string missingZip64(const ns::Data& d) {
  // Finds the end record the same way rawNames does, but follows only the 16-bit count and 32-bit
  // offset. Because it serves only to explain a libzip failure, anything it cannot follow yields
  // an empty result, and the caller then falls back to a generic message.
  constexpr std::size_t kEocd = 22;
  if (d.size() < kEocd) return {};
  const std::size_t lowest = d.size() - kEocd > 0xffff ? d.size() - kEocd - 0xffff : 0;
  std::optional<std::size_t> eocd;
  for (std::size_t at = d.size() - kEocd + 1; at-- > lowest;) {
    if (le(d, at, 4) == 0x06054b50 && at + kEocd + le(d, at + 20, 2) == d.size()) {
      eocd = at;
      break;
    }
  }
  if (!eocd) return {};
  const std::size_t count = le(d, *eocd + 10, 2);
  std::size_t at = le(d, *eocd + 16, 4);
  for (std::size_t i = 0; i < count && at <= d.size() && d.size() - at >= 46; ++i) {
    if (le(d, at, 4) != 0x02014b50) return {};
    const std::size_t nameLen = le(d, at + 28, 2), extraLen = le(d, at + 30, 2);
    const std::size_t rest = nameLen + extraLen + le(d, at + 32, 2);
    if (d.size() - at - 46 < rest) return {};
    // Offsets 20, 24 and 42 hold the compressed size, the uncompressed size and the local header
    // position, and offset 34 holds the starting disk. A saturated value in any of them needs a
    // zip64 field.
    const bool marked = le(d, at + 20, 4) == 0xffffffff || le(d, at + 24, 4) == 0xffffffff ||
                        le(d, at + 42, 4) == 0xffffffff || le(d, at + 34, 2) == 0xffff;
    bool zip64 = false;
    // Walks the extra field as records of a 2-byte id and a 2-byte length; id 0x0001 is the zip64
    // field.
    for (std::size_t e = at + 46 + nameLen; e + 4 <= at + 46 + nameLen + extraLen;) {
      if (le(d, e, 2) == 0x0001) zip64 = true;
      e += 4 + le(d, e + 2, 2);
    }
    if (marked && !zip64) {
      const std::string name(reinterpret_cast<const char*>(d.data() + at + 46), nameLen);
      return "the archive's directory gives the entry " + nameText(name) +
             " a size or position of 0xFFFFFFFF (4 GiB), the mark of a zip64 field, but the "
             "entry has no zip64 field";
    }
    at += 46 + rest;
  }
  return {};
}

// Every file of the archive by name, checked against the limits and the
// budget (when given).
std::map<std::string, std::string> readArchive(const ns::Data& data,
                                               PKPass::InflateBudget* budget) {
  // An empty buffer is refused with its own reason before libzip sees it.
  if (data.empty()) invalid("the data is empty");

  zip_error_t zerr;
  zip_error_init(&zerr);
  // A freep of 0 leaves the data owned by the caller; libzip only reads from it.
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &zerr);
  if (!src) {
    zip_error_fini(&zerr);
    invalid("the data could not be opened");
  }
  std::unique_ptr<zip_t, ArchiveCloser> za(
      zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
  if (!za) {
    std::string why;
    switch (zip_error_code_zip(&zerr)) {
      case ZIP_ER_NOZIP:
        why = "the data is not a zip archive";
        break;
      case ZIP_ER_EXISTS:
        why = "the archive holds two entries of the same name";
        break;
      case ZIP_ER_INCONS:
        why = "the zip archive is inconsistent";
        break;
      case ZIP_ER_NOENT:  // a zip64 field it was sent to is not there
        why = missingZip64(data);
        if (why.empty()) why = "the zip archive lacks a zip64 field its directory calls for";
        break;
      default:
        why = std::string("the zip archive cannot be opened (") + zip_error_strerror(&zerr) + ")";
    }
    zip_error_fini(&zerr);
    // After a failed open the source is still owned here and must be freed. After a successful
    // open it belongs to the archive and is released by zip_discard.
    zip_source_free(src);
    invalid(why);
  }
  zip_error_fini(&zerr);

  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) invalid("the data is not a zip archive");
  if (static_cast<std::uint64_t>(count) > PKPass::kMaxEntries)
    invalid("the archive has more than " + std::to_string(PKPass::kMaxEntries) + " entries");

  // libzip's names stop at the first NUL, so the raw names are read separately and must match
  // libzip's entry count. They are checked first, so a name with a NUL byte cannot slip through.
  const auto names = rawNames(data);
  if (!names || names->size() != static_cast<std::size_t>(count))
    invalid("the zip archive's directory cannot be read");
  for (const auto& name : *names)
    if (unsafeName(name))
      invalid("the archive holds an entry with an unsafe name " + nameText(name));

  // What the directory declares, checked before anything is inflated.
  struct Entry {
    zip_uint64_t index;
    std::string name;
    zip_uint64_t size;
  };
  std::vector<Entry> entries;
  std::set<std::string> seen;
  std::uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !st.name ||
        !(st.valid & ZIP_STAT_SIZE))
      invalid("an entry of the archive cannot be read");
    std::string name = st.name;
    // libzip may translate a name's encoding; check what it hands out too.
    if (unsafeName(name))
      invalid("the archive holds an entry with an unsafe name " + nameText(name));
    // Duplicates are caught on the names libzip hands out, after any translation.
    if (!seen.insert(name).second) invalid("the archive holds two entries named " + nameText(name));
    // Written as st.size > limit - declared so the sum cannot overflow. The check keeps declared
    // at or below the limit, so the subtraction never wraps.
    if (st.size > PKPass::kMaxUncompressedBytes - declared)
      invalid("the archive's files are larger than " +
              std::to_string(PKPass::kMaxUncompressedBytes >> 20) + " MiB uncompressed");
    declared += st.size;
    // A name is never empty here, since unsafeName refuses empty names. A name ending in '/' with
    // size 0 is skipped as a folder, but one with data is read like a file.
    if (name.back() == '/' && st.size == 0) continue;  // a folder
    entries.push_back({static_cast<zip_uint64_t>(i), std::move(name), st.size});
  }
  // The archive's whole declared total is taken from the shared budget at once, before any
  // inflating, and a refused archive takes nothing from it.
  if (budget) {
    if (declared > budget->left)
      invalid("the pass packages read together would inflate to more than " +
              std::to_string(budget->total >> 20) + " MiB");
    budget->left -= declared;
  }

  std::map<std::string, std::string> files;
  for (const Entry& e : entries) {
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(za.get(), e.index, 0));
    if (!f) invalid("the archive's entry " + nameText(e.name) + " cannot be read");
    // Sized from the declared size, which is already within the limits, so an entry that lies
    // about its size cannot grow this buffer.
    std::string bytes(static_cast<std::size_t>(e.size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const zip_int64_t n = zip_fread(f.get(), bytes.data() + got, bytes.size() - got);
      // A return of 0 before the declared size is reached means the entry is shorter than
      // declared; it is refused like a read error.
      if (n <= 0) invalid("the archive's entry " + nameText(e.name) + " cannot be read");
      got += static_cast<std::size_t>(n);
    }
    // An entry that inflates past the size it declares is refused rather
    // than read on; reaching the end also makes libzip check the CRC.
    char extra;
    const zip_int64_t more = zip_fread(f.get(), &extra, 1);
    if (more != 0)
      invalid("the archive's entry " + nameText(e.name) +
              (more > 0 ? " holds more data than the archive declares" : " cannot be read"));
    files.emplace(e.name, std::move(bytes));
  }
  return files;
}

// A JSON object from the archive's file `name`; text that is not JSON is
// refused with the parser's reason and position.
nlohmann::json jsonObject(const std::string& name, const std::string& text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // what() is "[json.exception.parse_error.N] parse error at line L,
    // column C: reason"; the bracketed tag means nothing to a reader.
    std::string why = e.what();
    const auto tag = why.find("] ");
    if (why.rfind("[json.exception.", 0) == 0 && tag != std::string::npos) why.erase(0, tag + 2);
    invalid(name + " is not valid JSON: " + why);
  }
  if (!value.is_object()) invalid(name + " is not a JSON object");
  return value;
}

std::string requiredText(const nlohmann::json& pass, const char* key) {
  auto it = pass.find(key);
  if (it == pass.end()) invalid(std::string("pass.json has no \"") + key + "\"");
  // The is_string test must come first, because get_ref on a non-string throws a type_error that
  // nothing here catches.
  if (!it->is_string() || it->get_ref<const std::string&>().empty())
    invalid(std::string("pass.json's \"") + key + "\" is not a non-empty text");
  return it->get<std::string>();
}

std::shared_ptr<PKPass> readPass(const ns::Data& data, PKPass::InflateBudget* budget) {
  const auto files = readArchive(data, budget);

  const auto manifestFile = files.find("manifest.json");
  if (manifestFile == files.end()) invalid("the archive has no manifest.json");
  const auto passFile = files.find("pass.json");
  if (passFile == files.end()) invalid("the archive has no pass.json");

  const auto manifest = jsonObject("manifest.json", manifestFile->second);
  // Every listed file must exist in the archive and hash to its entry, compared
  // case-insensitively. A listed folder name has no bytes in files and is refused as missing.
  for (const auto& [name, hash] : manifest.items()) {
    if (!hash.is_string() || !isSha1Hex(hash.get_ref<const std::string&>()))
      invalid("manifest.json's entry for " + nameText(name) + " is not a SHA-1 hash");
    const auto file = files.find(name);
    if (file == files.end())
      invalid("manifest.json lists " + nameText(name) + ", which the archive does not hold");
    if (sha1Hex(file->second) != lowercase(hash.get<std::string>()))
      invalid("the contents of " + nameText(name) + " do not match manifest.json");
  }
  // The reverse check: every file except manifest.json and signature must be listed, so no file
  // escapes the hash check.
  for (const auto& [name, bytes] : files) {
    if (name == "manifest.json" || name == "signature") continue;
    if (!manifest.contains(name)) invalid("manifest.json does not list " + nameText(name));
  }

  // By now pass.json has matched its manifest hash, since it is one of the files that must be
  // listed.
  const auto pass = jsonObject("pass.json", passFile->second);
  const auto version = pass.find("formatVersion");
  if (version == pass.end()) invalid("pass.json has no \"formatVersion\"");
  // is_number_integer accepts signed and unsigned JSON integers; 1.0 is a float and is refused.
  if (!version->is_number_integer() || *version != 1)
    invalid("pass.json's \"formatVersion\" is not 1");
  std::string type = requiredText(pass, "passTypeIdentifier");
  std::string serial = requiredText(pass, "serialNumber");
  std::string team = requiredText(pass, "teamIdentifier");
  std::string organization = requiredText(pass, "organizationName");
  std::string description = requiredText(pass, "description");
  return std::make_shared<PKPass>(std::move(type), std::move(serial), std::move(team),
                                  std::move(organization), std::move(description));
}

std::string percentEncoded(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unreserved bytes pass unchanged; every other byte, including each byte of a multi-byte UTF-8
  // character, becomes %XX in upper-case hex. For example, "a b" gives "a%20b" and "/" gives
  // "%2F".
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

PKPass::PKPass(std::string passTypeIdentifier, std::string serialNumber, std::string teamIdentifier,
               std::string organizationName, std::string localizedDescription)
    : passTypeIdentifier_(std::move(passTypeIdentifier)),
      serialNumber_(std::move(serialNumber)),
      teamIdentifier_(std::move(teamIdentifier)),
      organizationName_(std::move(organizationName)),
      localizedDescription_(std::move(localizedDescription)) {}

std::shared_ptr<PKPass> PKPass::initWithData(const ns::Data& data,
                                             std::optional<ns::Error>* error) {
  return initWithData(data, error, nullptr);
}

// Only Invalid and std::bad_alloc are turned into errors; an exception of any other type leaves
// this call.
std::shared_ptr<PKPass> PKPass::initWithData(const ns::Data& data, std::optional<ns::Error>* error,
                                             InflateBudget* budget) {
  try {
    return readPass(data, budget);
  } catch (const Invalid& e) {
    if (error)
      *error = ns::Error{PKPassKitErrorDomain, PKInvalidDataError,
                         "The pass cannot be read because it isn't valid: " + e.reason + "."};
  } catch (const std::bad_alloc&) {
    if (error)
      *error = ns::Error{PKPassKitErrorDomain, PKUnknownError,
                         "The pass cannot be read because there is not enough memory."};
  }
  // Reached only after a caught failure. *error is set only when error is non-null.
  return nullptr;
}

std::shared_ptr<PKPass> PKPass::withIdentity(std::string passTypeIdentifier,
                                             std::string serialNumber, std::string teamIdentifier,
                                             std::string organizationName,
                                             std::string localizedDescription) {
  return std::make_shared<PKPass>(std::move(passTypeIdentifier), std::move(serialNumber),
                                  std::move(teamIdentifier), std::move(organizationName),
                                  std::move(localizedDescription));
}

std::string PKPass::passURL() const {
  return "wallet://pass/" + percentEncoded(passTypeIdentifier_) + "/" +
         percentEncoded(serialNumber_);
}

// The identity texts appear here as they are, without the percent-encoding passURL applies.
std::string PKPass::description() const {
  return "<PKPass passTypeIdentifier=" + passTypeIdentifier_ + "; serialNumber=" + serialNumber_ +
         ">";
}
