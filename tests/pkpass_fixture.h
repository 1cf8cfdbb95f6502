// Test support: pass packages (.pkpass) built in memory, good ones and
// broken ones, for the PassKit stand-in and the modules on top of it.
//
//   ns::Data good = pkpass_fixture::makePass(pkpass_fixture::identity("SN-7"));
//   pkpass_fixture::PassOptions o;  o.corruptHashOf = "pass.json";
//   ns::Data bad = pkpass_fixture::makePass(o);
#pragma once

#include <openssl/evp.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"

namespace pkpass_fixture {

// Archive entries in order: name and bytes.
using Files = std::vector<std::pair<std::string, std::string>>;

inline std::string sha1Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// A zip archive (deflate, no zip64) holding the entries in order. Names
// are written as given, unsafe ones included.
inline ns::Data zipArchive(const Files& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) throw std::runtime_error("zip source");
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!za) {
    zip_source_free(src);
    throw std::runtime_error("zip open");
  }
  zip_source_keep(src);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* s = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    if (!s || zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
      if (s) zip_source_free(s);
      zip_discard(za);
      zip_source_free(src);
      throw std::runtime_error("zip add " + name);
    }
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    zip_source_free(src);
    throw std::runtime_error("zip close");
  }
  ns::Data out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) == 0 && zip_source_open(src) == 0) {
    out.resize(static_cast<std::size_t>(st.size));
    const zip_int64_t n = zip_source_read(src, out.data(), out.size());
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    zip_source_close(src);
  }
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

struct PassOptions {
  std::string serialNumber = "SN-0001";
  std::string passTypeIdentifier = "pass.com.zelvan.rewards";
  std::string teamIdentifier = "ZLV7Q2K9XA";
  std::string organizationName = "Zelvan";
  std::string description = "Zelvan rewards card";
  // pass.json: keys left out, keys added or overriding (formatVersion ...),
  // or its whole text replaced.
  std::vector<std::string> omitKeys;
  nlohmann::json extraKeys = nlohmann::json::object();
  std::optional<std::string> passJsonText;
  // Further files listed in the manifest with their hashes.
  Files extraFiles = {{"icon.png", std::string("\x89PNG\r\n\x1a\n fake icon", 19)}};
  // Files in the archive that the manifest does not list.
  Files unlistedFiles;
  // Names the manifest lists (with some hash) that the archive lacks.
  std::vector<std::string> listedButMissing;
  // A file whose manifest hash is wrong.
  std::string corruptHashOf;
  // manifest.json's whole text replaced.
  std::optional<std::string> manifestText;
  bool withPassJson = true;
  bool withManifest = true;
  bool withSignature = true;
};

// Options for a good pass with the given identity.
inline PassOptions identity(std::string serialNumber,
                            std::string passTypeIdentifier = "pass.com.zelvan.rewards",
                            std::string teamIdentifier = "ZLV7Q2K9XA") {
  PassOptions o;
  o.serialNumber = std::move(serialNumber);
  o.passTypeIdentifier = std::move(passTypeIdentifier);
  o.teamIdentifier = std::move(teamIdentifier);
  return o;
}

inline nlohmann::json passJson(const PassOptions& o) {
  nlohmann::json pass = {
      {"formatVersion", 1},
      {"passTypeIdentifier", o.passTypeIdentifier},
      {"serialNumber", o.serialNumber},
      {"teamIdentifier", o.teamIdentifier},
      {"organizationName", o.organizationName},
      {"description", o.description},
      {"storeCard", {{"primaryFields", nlohmann::json::array()}}},
  };
  for (const auto& k : o.omitKeys) pass.erase(k);
  for (const auto& [k, v] : o.extraKeys.items()) pass[k] = v;
  return pass;
}

inline ns::Data makePass(const PassOptions& o = {}) {
  Files files;
  if (o.withPassJson)
    files.emplace_back("pass.json", o.passJsonText ? *o.passJsonText : passJson(o).dump());
  for (const auto& f : o.extraFiles) files.push_back(f);

  nlohmann::json manifest = nlohmann::json::object();
  for (const auto& [name, bytes] : files)
    manifest[name] = name == o.corruptHashOf ? sha1Hex(bytes + "tampered") : sha1Hex(bytes);
  for (const auto& name : o.listedButMissing) manifest[name] = sha1Hex(name);

  for (const auto& f : o.unlistedFiles) files.push_back(f);
  if (o.withManifest)
    files.emplace_back("manifest.json", o.manifestText ? *o.manifestText : manifest.dump());
  if (o.withSignature) files.emplace_back("signature", "not a real signature");
  return zipArchive(files);
}

// Replaces every occurrence of `from` by `to` (same length) in the bytes;
// returns how many were replaced. For names that libzip cannot write (a NUL
// byte, a duplicate): write a placeholder name, then patch it.
inline std::size_t patchBytes(ns::Data& d, std::string_view from, std::string_view to) {
  if (from.size() != to.size() || from.empty()) throw std::invalid_argument("patchBytes");
  std::size_t n = 0;
  for (std::size_t i = 0; i + from.size() <= d.size(); ++i) {
    if (std::equal(from.begin(), from.end(), d.begin() + static_cast<std::ptrdiff_t>(i),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
      std::copy(to.begin(), to.end(), d.begin() + static_cast<std::ptrdiff_t>(i));
      ++n;
      i += from.size() - 1;
    }
  }
  return n;
}

// Makes an archive from zipArchive declare `size` as the uncompressed size
// of the entry `name`, in its local header and in the central directory,
// while its data stay as they are: a lie about the size, as zip bombs tell.
inline void setDeclaredSize(ns::Data& d, std::string_view name, std::uint32_t size) {
  auto rd = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | d.at(at + static_cast<std::size_t>(i));
    return v;
  };
  auto wr32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      d.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto nameAt = [&](std::size_t at, std::size_t len) {
    return std::string_view(reinterpret_cast<const char*>(d.data()) + at, len);
  };
  int patched = 0;
  for (std::size_t at = 0; at + 30 <= d.size() && rd(at, 4) == 0x04034b50;) {
    const std::size_t nlen = rd(at + 26, 2), xlen = rd(at + 28, 2), csize = rd(at + 18, 4);
    if (nameAt(at + 30, nlen) == name) {
      wr32(at + 22, size);
      ++patched;
    }
    at += 30 + nlen + xlen + csize;
  }
  for (std::size_t at = 0; at + 46 <= d.size(); ++at) {
    if (rd(at, 4) != 0x02014b50) continue;
    const std::size_t nlen = rd(at + 28, 2);
    if (nameAt(at + 46, nlen) == name) {
      wr32(at + 24, size);
      ++patched;
    }
  }
  if (patched != 2) throw std::runtime_error("setDeclaredSize: entry not found");
}

inline void writeFile(const std::filesystem::path& path, const ns::Data& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace pkpass_fixture
