// Pass packages (.pkpass). The first byte chooses how the rest is used:
// even, as the archive's bytes themselves; odd, to build a pass package
// whose parts go wrong in chosen ways (pass.json fields of every JSON type,
// manifests that lie, odd entry names, sizes declared falsely), since byte
// mutation of a zip archive rarely gets past its checksums and hashes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_common.h"
#include "json_gen.h"
#include "platform/passkit/pass.h"
#include "tests/pkpass_fixture.h"

namespace {

const std::vector<std::string>& entryNames() {
  static const std::vector<std::string> names = {
      "icon.png",
      "logo@2x.png",
      "en.lproj/pass.strings",
      "../escape",
      "/absolute",
      "a/../../b",
      "dir/",
      "pass.json",
      "manifest.json",
      "signature",
      "PASS.JSON",
      "a\\b",
      std::string(300, 'n'),
  };
  return names;
}

pkpass_fixture::Files someFiles(FuzzedDataProvider& in) {
  pkpass_fixture::Files files;
  const auto n = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < n; ++i) {
    std::string name = in.ConsumeBool() ? fuzz::pick(in, entryNames()) : fuzz::anyText(in);
    files.emplace_back(std::move(name), in.ConsumeRandomLengthString(256));
  }
  return files;
}

ns::Data buildPackage(FuzzedDataProvider& in) {
  pkpass_fixture::PassOptions o;
  if (in.ConsumeBool()) o.serialNumber = fuzz::anyText(in);
  if (in.ConsumeBool()) o.passTypeIdentifier = fuzz::anyText(in);
  if (in.ConsumeBool()) o.teamIdentifier = fuzz::anyText(in);
  if (in.ConsumeBool()) o.organizationName = fuzz::anyText(in);
  if (in.ConsumeBool()) o.description = fuzz::anyText(in);
  for (const char* key : {"formatVersion", "passTypeIdentifier", "serialNumber", "teamIdentifier",
                          "organizationName", "description", "storeCard"}) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
        o.omitKeys.emplace_back(key);
        break;
      case 1:
        o.extraKeys[key] = fuzz::anyValue(in);
        break;
      default:
        break;
    }
  }
  if (in.ConsumeIntegralInRange(0, 7) == 0) o.passJsonText = in.ConsumeRandomLengthString(512);
  if (in.ConsumeBool()) o.extraFiles = someFiles(in);
  o.unlistedFiles = someFiles(in);
  if (in.ConsumeIntegralInRange(0, 3) == 0) o.listedButMissing.push_back(fuzz::anyText(in));
  if (in.ConsumeIntegralInRange(0, 3) == 0) o.corruptHashOf = fuzz::pick(in, entryNames());
  if (in.ConsumeIntegralInRange(0, 7) == 0) {
    o.manifestText =
        in.ConsumeBool()
            ? fuzz::anyValue(in).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            : in.ConsumeRandomLengthString(256);
  }
  o.withPassJson = in.ConsumeIntegralInRange(0, 15) != 0;
  o.withManifest = in.ConsumeIntegralInRange(0, 15) != 0;
  o.withSignature = in.ConsumeBool();
  ns::Data package = pkpass_fixture::makePass(o);
  if (in.ConsumeIntegralInRange(0, 7) == 0) {
    pkpass_fixture::setDeclaredSize(package, in.ConsumeBool() ? "pass.json" : "manifest.json",
                                    in.ConsumeIntegral<std::uint32_t>());
  }
  // A few bytes changed after the fact (headers, lengths, offsets).
  const auto flips = in.ConsumeIntegralInRange(0, 2);
  for (int i = 0; i < flips && !package.empty(); ++i) {
    package[in.ConsumeIntegralInRange<std::size_t>(0, package.size() - 1)] =
        in.ConsumeIntegral<std::uint8_t>();
  }
  return package;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceTrace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  ns::Data package;
  if ((bytes[0] & 1) == 0) {
    package.assign(bytes + 1, bytes + size);
  } else {
    FuzzedDataProvider in(bytes + 1, size - 1);
    try {
      package = buildPackage(in);
    } catch (const std::exception&) {
      return 0;  // a name or size the zip writer itself refuses: nothing to read
    }
  }

  std::optional<ns::Error> error;
  auto pass = PKPass::initWithData(package, &error);
  if (pass) {
    if (pass->passTypeIdentifier().empty() || pass->serialNumber().empty() ||
        pass->teamIdentifier().empty()) {
      fuzz::fail("a pass read from a package has its identity", pass->description());
    }
    (void)pass->passURL();
  } else if (!error || error->domain != PKPassKitErrorDomain ||
             error->localizedDescription.empty()) {
    fuzz::fail("a refused package comes with a PassKit error saying why");
  }
  return 0;
}
