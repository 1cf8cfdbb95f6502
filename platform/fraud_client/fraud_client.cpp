/*
 * Implements the shared fraud client as a recorder. Each operation takes the client's lock and
 * passes its arguments through admit, which writes a client event or a before-set-up error to the
 * trace. Admitted setters also store the identifiers the client keeps, and setupWithSiteId is the
 * one operation not gated by admit. The client and its hooks are created together once and never
 * freed; the hooks count activations under their own lock.
 */
#include "platform/fraud_client/fraud_client.h"

#include <string_view>

#include "platform/trace/trace.h"

namespace {

constexpr std::string_view kClient = "fraud";

// Absent text becomes a nil value before conversion, so it is recorded like any other nil value.
trace::json text(const std::optional<std::string>& s) {
  return trace::toJson(ns::Value(s));
}

FraudClient* gInstance = nullptr;
FraudHooks* gHooks = nullptr;
std::once_flag gCreate;

// Records the call when the client is set up, the misuse otherwise. The
// caller holds the client's lock, so the trace shows calls in the order they
// were applied. Answers whether the call may go on.
bool admit(bool setUp, std::string_view op, trace::json args) {
  // Before set-up nothing is recorded as a client event; the misuse goes to the error trace with
  // the same arguments, and the caller drops the call.
  if (!setUp) {
    trace::error("fraud client used before set-up",
                 {{"client", kClient}, {"op", op}, {"args", std::move(args)}});
    return false;
  }
  trace::client(kClient, op, std::move(args));
  return true;
}

}  // namespace

FraudClient& FraudClient::sharedInstance() {
  // Both objects live for the whole process so that late calls from other
  // threads or static destructors never meet a dead client.
  std::call_once(gCreate, [] {
    gInstance = new FraudClient;
    gHooks = new FraudHooks;
  });
  return *gInstance;
}

FraudClient& FraudClient::setupWithSiteId(const ns::Value& siteId) {
  FraudClient& c = sharedInstance();
  std::lock_guard l(c.mu_);
  // Set-up is traced every time, with alreadySetUp marking a repeat call; a repeat replaces the
  // site id and keeps everything else the client holds.
  trace::client(kClient, "setupWithSiteId",
                {{"siteId", trace::toJson(siteId)}, {"alreadySetUp", c.setUp_}});
  c.setUp_ = true;
  c.siteId_ = siteId;
  return c;
}

void FraudClient::setDeviceUniqueIdentifier(const ns::Value& identifier) {
  std::lock_guard l(mu_);
  if (!admit(setUp_, "setDeviceUniqueIdentifier",
             {{"deviceUniqueIdentifier", trace::toJson(identifier)}}))
    return;
  // Stored only once admitted, so a call before set-up leaves the held identifier unchanged.
  deviceUniqueIdentifier_ = identifier;
}

void FraudClient::setAccountIdentifier(const std::optional<std::string>& identifier,
                                       std::uint64_t accountType) {
  std::lock_guard l(mu_);
  if (!admit(setUp_, "setAccountIdentifier",
             {{"accountIdentifier", text(identifier)}, {"accountType", accountType}}))
    return;
  accountIdentifier_ = identifier;
  accountType_ = accountType;
}

void FraudClient::sendLocation(double latitude, double longitude, double altitude) {
  std::lock_guard l(mu_);
  admit(setUp_, "sendLocation",
        {{"latitude", trace::number(latitude)},
         {"longitude", trace::number(longitude)},
         {"altitude", trace::number(altitude)}});
}

void FraudClient::trackAction(std::uint64_t actionType, const std::optional<ns::Dictionary>& data) {
  // The dictionary is converted before the lock is taken, which keeps that work out of the
  // critical section; absent data is recorded as JSON null.
  trace::json jsonData = data ? trace::toJson(ns::Value(*data)) : trace::json(nullptr);
  std::lock_guard l(mu_);
  admit(setUp_, "trackAction", {{"actionType", actionType}, {"data", std::move(jsonData)}});
}

void FraudClient::trackNavigation(const ns::Value& pageName, std::uint64_t navigationType) {
  trace::json name = trace::toJson(pageName);
  std::lock_guard l(mu_);
  admit(setUp_, "trackNavigation",
        {{"pageName", std::move(name)}, {"navigationType", navigationType}});
}

void FraudClient::trackNavigationProduct(const std::optional<std::string>& pageName,
                                         std::uint64_t navigationType,
                                         const std::optional<std::string>& pageId,
                                         const std::optional<std::string>& pageCategory,
                                         const std::optional<std::string>& otherInfo) {
  std::lock_guard l(mu_);
  admit(setUp_, "trackNavigationProduct",
        {{"pageName", text(pageName)},
         {"navigationType", navigationType},
         {"pageId", text(pageId)},
         {"pageCategory", text(pageCategory)},
         {"otherInfo", text(otherInfo)}});
}

bool FraudClient::isSetUp() const {
  std::lock_guard l(mu_);
  return setUp_;
}

ns::Value FraudClient::siteId() const {
  std::lock_guard l(mu_);
  return siteId_;
}

ns::Value FraudClient::deviceUniqueIdentifier() const {
  std::lock_guard l(mu_);
  return deviceUniqueIdentifier_;
}

std::optional<std::string> FraudClient::accountIdentifier() const {
  std::lock_guard l(mu_);
  return accountIdentifier_;
}

std::uint64_t FraudClient::accountType() const {
  std::lock_guard l(mu_);
  return accountType_;
}

void FraudClient::resetForTests() {
  FraudClient& c = sharedInstance();
  {
    std::lock_guard l(c.mu_);
    // The hook count is cleared afterwards under the hooks' own lock, so this never holds both
    // locks at once.
    c.setUp_ = false;
    c.siteId_ = ns::Value{};
    c.deviceUniqueIdentifier_ = ns::Value{};
    c.accountIdentifier_.reset();
    c.accountType_ = 0;
  }
  std::lock_guard l(gHooks->mu_);
  gHooks->activations_ = 0;
}

FraudHooks& FraudHooks::sharedHooks() {
  // Called for its side effect: gHooks is only ever set inside sharedInstance's call_once.
  FraudClient::sharedInstance();
  return *gHooks;
}

void FraudHooks::applicationDidBecomeActive(const UIApplication& /*application*/) {
  // The client's state is read before the hooks' lock is taken, so this path never holds both
  // locks; activations count whether or not the client is set up.
  bool clientSetUp = FraudClient::sharedInstance().isSetUp();
  std::lock_guard l(mu_);
  ++activations_;
  trace::client(kClient, "applicationDidBecomeActive",
                {{"activation", activations_}, {"clientSetUp", clientSetUp}});
}

std::uint64_t FraudHooks::activationCount() const {
  std::lock_guard l(mu_);
  return activations_;
}
