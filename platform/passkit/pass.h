// PassKit stand-in: a wallet pass.
//
// A pass comes from a pass package (.pkpass): a zip archive holding
//   pass.json      the pass itself: a JSON object with at least
//                  formatVersion (1), passTypeIdentifier, serialNumber,
//                  teamIdentifier, organizationName and description;
//   manifest.json  a JSON object mapping the name of every other file in
//                  the archive to the lower- or upper-case hex SHA-1 of its
//                  bytes;
//   signature      (optional) the detached signature of manifest.json;
//   anything else  images, localizations ..., each listed in the manifest.
// The signature is carried but not verified: the headless platform holds no
// trust anchors for pass signing certificates.
//
// Passes are immutable and may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

inline constexpr const char* PKPassKitErrorDomain = "PKPassKitErrorDomain";
enum PKPassKitErrorCode : std::int64_t {
  PKUnknownError = -1,
  PKInvalidDataError = 1,
  PKInvalidSignature = 2,
  PKNotEntitledError = 3,
};

class PKPass : public ns::Object {
 public:
  // Limits that keep a hostile archive from exhausting memory: the number of
  // entries, and the bytes of all entries once uncompressed. Both are
  // checked against what the archive declares before anything is inflated,
  // and the byte count again while reading.
  static constexpr std::size_t kMaxEntries = 512;
  static constexpr std::uint64_t kMaxUncompressedBytes = 64ull * 1024 * 1024;

  // The pass in a pass package, or nullptr when the data holds none; then
  // *error (when error is given) is set to a PKPassKitErrorDomain error,
  // code PKInvalidDataError, whose localizedDescription says what is wrong.
  static std::shared_ptr<PKPass> initWithData(const ns::Data& data,
                                              std::optional<ns::Error>* error);

  // Platform side: what several pass packages read in a row (the wallet of
  // the device profile) may inflate together. Each archive's declared size
  // is taken from `left` before anything of it is inflated; an archive that
  // declares more than is left is refused ("the pass packages read together
  // would inflate to more than N MiB", N being `total` in MiB).
  struct InflateBudget {
    std::uint64_t total;
    std::uint64_t left;
  };
  static std::shared_ptr<PKPass> initWithData(const ns::Data& data, std::optional<ns::Error>* error,
                                              InflateBudget* budget);

  // Platform side: a pass known only by its identity, as the wallet of the
  // device profile lists installed passes.
  static std::shared_ptr<PKPass> withIdentity(std::string passTypeIdentifier,
                                              std::string serialNumber, std::string teamIdentifier,
                                              std::string organizationName = {},
                                              std::string localizedDescription = {});

  const std::string& serialNumber() const { return serialNumber_; }
  const std::string& passTypeIdentifier() const { return passTypeIdentifier_; }
  const std::string& teamIdentifier() const { return teamIdentifier_; }
  const std::string& organizationName() const { return organizationName_; }
  // The pass's own "description" text (what the pass is for).
  const std::string& localizedDescription() const { return localizedDescription_; }

  // The URL that shows this pass in the wallet:
  // "wallet://pass/<passTypeIdentifier>/<serialNumber>", each part
  // percent-encoded but for letters, digits and "-._~".
  std::string passURL() const;

  // What "%@" shows: "<PKPass passTypeIdentifier=...; serialNumber=...>".
  std::string description() const override;

  PKPass(std::string passTypeIdentifier, std::string serialNumber, std::string teamIdentifier,
         std::string organizationName, std::string localizedDescription);

 private:
  std::string passTypeIdentifier_;
  std::string serialNumber_;
  std::string teamIdentifier_;
  std::string organizationName_;
  std::string localizedDescription_;
};
