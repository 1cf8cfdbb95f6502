/*
 * Holds the fingerprint client's process-wide state behind one mutex: a start counter and the
 * fingerprint text. The text is worked out on the first fingerprint() call and then kept until
 * resetForTests clears both fields. It is the hex SHA-256 of a versioned prefix followed by the
 * device section's compact dump.
 */
#include "platform/fingerprint_client/fingerprint.h"

#include <openssl/evp.h>

#include <mutex>
#include <optional>

#include "platform/device/profile.h"
#include "platform/foundation/json_value.h"
#include "platform/trace/trace.h"

namespace {

struct State {
  std::mutex mu;
  std::uint64_t starts = 0;
  std::optional<std::string> text;
};

State& state() {
  static State* s = new State;  // usable from late calls on any thread
  return *s;
}

std::string digestOfDevice() {
  // The section's dump is canonical (keys sorted), so equal profiles give
  // equal texts.
  std::string input =
      "fingerprint/1\n" +
      device::section("device").dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    trace::error("fingerprint digest failed");
    // The empty text returned here is stored by fingerprint() like any other, until resetForTests.
    return {};
  }
  return ns::hexFromData(ns::Data(md, md + len));
}

}  // namespace

void Fingerprint::start() {
  State& s = state();
  std::lock_guard l(s.mu);
  ++s.starts;
  trace::client("fingerprint", "start", {{"start", s.starts}});
}

std::string Fingerprint::fingerprint() {
  State& s = state();
  std::lock_guard l(s.mu);
  // The digest is computed under the lock, so concurrent first callers compute it once and all get
  // the same text.
  if (!s.text) s.text = digestOfDevice();
  trace::client("fingerprint", "fingerprint", {{"text", *s.text}, {"started", s.starts > 0}});
  return *s.text;
}

std::uint64_t Fingerprint::startCount() {
  State& s = state();
  std::lock_guard l(s.mu);
  return s.starts;
}

void Fingerprint::resetForTests() {
  State& s = state();
  std::lock_guard l(s.mu);
  s.starts = 0;
  s.text.reset();
}
