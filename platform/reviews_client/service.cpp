/*
 * Answers the reviews client's four calls (product display, review list, feedback vote or report,
 * review submission) from the "reviews" section of the device profile and the optional data set
 * file that section names. readSnapshot parses both into a Snapshot once per device generation and
 * shares it; each call builds a Call, which takes that snapshot, looks up the product, adds up the
 * answer's delay and uses up any matching configured failure before the call's own checks. The
 * failure use counts and the submission counter live in one process-wide Memory behind a mutex,
 * and resetService clears them. Malformed data is traced and ignored rather than failing a call.
 * parseTime turns ISO 8601 text into seconds since 1970.
 */
#include "platform/reviews_client/service.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/device/profile.h"
#include "platform/device/schema.h"
#include "platform/trace/trace.h"

namespace reviews::detail {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::milliseconds;

// A product as parsed from the data set. noStatistics drops reviewStatistics from productDisplay
// answers, and latencyMs is added to the delay of every call about this product.
struct StoredProduct {
  bool noStatistics = false;
  std::optional<RatingDistribution> distribution;
  // parseProduct leaves this empty only when "reviews" is explicitly null; a missing or malformed
  // list becomes an empty list.
  std::optional<std::vector<Review>> reviews;  // none: the service sends no list
  std::int64_t latencyMs = 0;
};

// One read of the "reviews" section together with its data set file.
struct Snapshot {
  // Starts as an empty object, so a snapshot built from a section that is not an object has no
  // delays, failures or lists to find.
  json section = json::object();
  // Keyed by product id; a later insertion with the same id replaces the earlier product.
  std::map<std::string, StoredProduct, std::less<>> products;

  // A null id gives no product; a review submission without productId passes null.
  const StoredProduct* find(const std::string* id) const {
    if (!id) return nullptr;
    auto it = products.find(*id);
    return it == products.end() ? nullptr : &it->second;
  }
};

// What outlives one read of the profile: how often each configured failure
// has been used, and the numbering of accepted submissions.
struct Memory {
  std::mutex mu;
  // Compared as a whole with the profile's list on every takeFailure; any change to the list
  // resets every count.
  json failures;  // the list that the use counts belong to
  // uses[i] counts the calls answered by failures[i]; it is reassigned to the list's length
  // whenever the list changes.
  std::vector<std::int64_t> uses;
  // Incremented before it is used, so the first id handed out ends in 1.
  std::uint64_t submissions = 0;
};

Memory& memory() {
  // Allocated and never freed, so the object stays valid through static destruction.
  static Memory* m = new Memory;
  return *m;
}

namespace schema = device::schema::reviews;

// The delay setting of each kind of call (delaysMs.<op>).
const device::schema::Integer* delaySetting(std::string_view op) {
  // An op that matches none of these names gives nullptr, and delayFor then adds no per-call
  // delay.
  for (const auto* s : {&schema::productDisplayDelayMs, &schema::reviewsDelayMs,
                        &schema::feedbackDelayMs, &schema::reviewDelayMs}) {
    if (op == s->name) return s;
  }
  return nullptr;
}

void badData(std::string_view what, json fields) {
  trace::error(std::string("reviews data set: ") + std::string(what), std::move(fields));
}

// Unsigned values above the int64 range stay unsigned; every other whole number becomes int64. For
// example, 2^63 gives unsignedInteger and 5 gives integer(5). Strings holding digits are not
// numbers.
std::optional<ns::Number> numberFrom(const json& j) {
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return ns::Number::unsignedInteger(u);
    }
    return ns::Number::integer(static_cast<std::int64_t>(u));
  }
  if (j.is_number_integer()) return ns::Number::integer(j.get<std::int64_t>());
  if (j.is_number_float()) return ns::Number::real(j.get<double>());
  return std::nullopt;
}

// A field of a data set object; nullptr when missing or null.
const json* field(const json& object, const char* key) {
  // An explicit null is treated exactly like a missing key, so "key": null is neither read nor
  // traced.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// A value that is not a string is traced and then treated as missing.
std::optional<std::string> textField(const json& object, const char* key, std::string_view at) {
  const json* v = field(object, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  badData("field is not text, ignored", {{"at", at}, {"field", key}});
  return std::nullopt;
}

// Accepts any JSON number through numberFrom; other types are traced and treated as missing.
std::optional<ns::Number> numberField(const json& object, const char* key, std::string_view at) {
  const json* v = field(object, key);
  if (!v) return std::nullopt;
  if (auto n = numberFrom(*v)) return n;
  badData("field is not a number, ignored", {{"at", at}, {"field", key}});
  return std::nullopt;
}

// Each malformed field is traced and left at its default, so one bad field never drops the whole
// review.
Review parseReview(const json& r, const std::string& at) {
  Review out;
  out.identifier = textField(r, "identifier", at);
  if (const json* v = field(r, "rating")) {
    // Only JSON integers within int32 are accepted; 4.5 or 3000000000 are traced and rating keeps
    // its default.
    if (v->is_number_integer() &&
        v->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
        v->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max()) {
      out.rating = static_cast<std::int32_t>(v->get<std::int64_t>());
    } else {
      badData("rating is not a whole number, 0 used", {{"at", at}});
    }
  }
  out.userNickname = textField(r, "userNickname", at);
  if (const json* v = field(r, "submissionTime")) {
    // A number is taken as seconds since 1970 as it stands; a string goes through parseTime. Any
    // other type, or text parseTime refuses, leaves the time empty and is traced.
    if (v->is_number()) {
      out.submissionTime = v->get<double>();
    } else if (v->is_string()) {
      out.submissionTime = parseTime(v->get<std::string>());
    }
    if (!out.submissionTime) badData("submissionTime is no time, ignored", {{"at", at}});
  }
  out.reviewText = textField(r, "reviewText", at);
  out.title = textField(r, "title", at);
  out.totalPositiveFeedbackCount = numberField(r, "totalPositiveFeedbackCount", at);
  return out;
}

std::optional<StoredProduct> parseProduct(const std::string& id, const json& p) {
  std::string at = "products." + id;
  if (!p.is_object()) {
    badData("product is not an object, ignored", {{"at", at}});
    return std::nullopt;
  }
  // "brand" is taken and not read: no answer carries it.
  StoredProduct out;
  // Only true or false is accepted; any other type is traced and the default false is kept.
  if (const json* v = field(p, "noStatistics")) {
    if (v->is_boolean()) {
      out.noStatistics = v->get<bool>();
    } else {
      badData("noStatistics is not true or false, ignored", {{"at", at}});
    }
  }
  if (const json* d = field(p, "distribution")) {
    if (d->is_object()) {
      std::string dat = at + ".distribution";
      out.distribution = RatingDistribution{
          numberField(*d, "oneStarCount", dat), numberField(*d, "twoStarCount", dat),
          numberField(*d, "threeStarCount", dat), numberField(*d, "fourStarCount", dat),
          numberField(*d, "fiveStarCount", dat)};
    } else {
      badData("distribution is not an object, ignored", {{"at", at}});
    }
  }
  // Absent gives an empty list, an array is parsed entry by entry, null leaves the list
  // empty-optional so reviews() answers without a list, and any other type is traced and gives an
  // empty list.
  auto rv = p.find("reviews");
  if (rv == p.end()) {
    out.reviews.emplace();
  } else if (rv->is_array()) {
    out.reviews.emplace();
    for (std::size_t i = 0; i < rv->size(); ++i) {
      std::string rat = at + ".reviews[" + std::to_string(i) + "]";
      if ((*rv)[i].is_object()) {
        out.reviews->push_back(parseReview((*rv)[i], rat));
      } else {
        badData("review is not an object, ignored", {{"at", rat}});
      }
    }
  } else if (!rv->is_null()) {
    badData("reviews is not a list, ignored", {{"at", at}});
    out.reviews.emplace();
  }
  // The key is checked first so that an absent latency is not traced; a value that is present but
  // fails the schema is traced and 0 is kept.
  if (field(p, schema::product::latencyMs.name)) {
    if (auto ms = device::schema::find(p, schema::product::latencyMs)) {
      out.latencyMs = *ms;
    } else {
      badData("latencyMs is not a whole number of milliseconds from 0 to 3600000, ignored",
              {{"at", at}});
    }
  }
  return out;
}

// The data set file named by the section, read only from inside the app
// directory: the name comes from outside, so absolute names, ".." and
// symbolic links that lead elsewhere are refused. The file is read once
// (device::appJsonFile), not on every request.
std::shared_ptr<const json> readDataSetFile(const json& section) {
  // An absent or null dataSet means no file and no trace.
  const json* name = field(section, "dataSet");
  if (!name) return nullptr;
  if (!name->is_string() || name->get<std::string>().empty()) {
    trace::error("reviews data set refused: the name is not a file name", {{"path", *name}});
    return nullptr;
  }
  fs::path rel(name->get<std::string>());
  // Absolute names, root names and any ".." component are refused before the filesystem is
  // touched.
  bool leaves = rel.is_absolute() || rel.has_root_name() || rel.has_root_directory();
  for (const auto& part : rel) leaves = leaves || part == "..";
  fs::path dir = device::appDir();
  if (!leaves && !dir.empty()) {
    std::error_code ec;
    // weakly_canonical resolves symbolic links in the part of the path that exists, so a link
    // inside the app directory that points outside is caught by the prefix comparison below.
    fs::path base = fs::weakly_canonical(dir, ec);
    fs::path full = ec ? fs::path() : fs::weakly_canonical(dir / rel, ec);
    if (ec) {
      // Where the name leads cannot be known (a loop of symbolic links, a
      // directory that may not be searched): it is not read.
      trace::error("reviews data set unreadable: its path cannot be followed",
                   {{"path", rel.string()},
                    {"reason", ec == std::errc::too_many_symbolic_link_levels
                                   ? "a loop of symbolic links (or more of them in a row than "
                                     "the system follows)"
                                   : ec.message()}});
      return nullptr;
    }
    // Compares component by component. For example, base /app and full /app/data/x.json match
    // completely with components left over, so the path stays in. /other/x differs at the first
    // component. A full path equal to the base names the directory itself; both are refused.
    auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    leaves = b != base.end() || f == full.end();
  }
  // An empty app directory refuses every name, since nothing can be checked against it.
  if (leaves || dir.empty()) {
    trace::error("reviews data set refused: the path leaves the app directory",
                 {{"path", rel.string()}});
    return nullptr;
  }
  const auto file = device::appJsonFile(rel);
  if (!file->present) {
    trace::error("reviews data set unreadable: no such file", {{"path", rel.string()}});
    return nullptr;
  }
  if (!file->document) {
    trace::error("reviews data set unreadable: the file cannot be read",
                 {{"path", rel.string()}, {"reason", file->why}});
    return nullptr;
  }
  if (!file->document->is_object()) {
    trace::error("reviews data set unreadable: not a JSON object", {{"path", rel.string()}});
    return nullptr;
  }
  // Aliasing constructor: the pointer addresses the document but shares ownership of the whole
  // file record, which keeps the record alive as long as the document is used.
  return std::shared_ptr<const json>(file, &*file->document);
}

void addProducts(Snapshot& s, const json& holder, std::string_view origin) {
  const json* products = field(holder, "products");
  if (!products) return;
  if (!products->is_object()) {
    badData("products is not an object, ignored", {{"at", origin}});
    return;
  }
  for (const auto& [id, p] : products->items()) {
    // A product that fails to parse leaves any earlier product with the same id in place; one that
    // parses replaces it. This replacement is what makes the second addProducts call win.
    if (auto stored = parseProduct(id, p)) s.products[id] = std::move(*stored);
  }
}

Snapshot buildSnapshot() {
  Snapshot s;
  json section = device::section("reviews");
  // A section that is not an object gives the empty snapshot: no products, delays or failures.
  if (!section.is_object()) {
    badData("the reviews section is not an object, ignored", json::object());
    return s;
  }
  s.section = std::move(section);
  // The profile's own products win over those of the data set file.
  if (auto file = readDataSetFile(s.section)) addProducts(s, *file, "dataSet");
  addProducts(s, s.section, "profile");
  return s;
}

// The section and its products are built once for each profile (and app
// directory) and shared by the requests that follow: a request's work is
// its own, not the size of the data set again.
std::shared_ptr<const Snapshot> readSnapshot() {
  struct Kept {
    std::mutex mu;
    // Empty at first, so the first call always builds, whatever generation the device reports.
    std::optional<std::uint64_t> generation;
    std::shared_ptr<const Snapshot> snapshot;
  };
  static Kept* kept = new Kept;
  // The lock is held while building, so concurrent callers wait and share one build instead of
  // each parsing the data set.
  std::lock_guard l(kept->mu);
  const std::uint64_t now = device::generation();
  if (kept->generation != now) {
    kept->snapshot = std::make_shared<const Snapshot>(buildSnapshot());
    kept->generation = now;
  }
  // Callers hold their own reference, so a snapshot stays alive for calls in progress after a
  // newer generation replaces it here.
  return kept->snapshot;
}

// A missing key or a value that is not a list means the id is not listed; entries that are not
// strings are skipped.
bool listed(const json& section, const char* key, const std::string& id) {
  const json* list = field(section, key);
  if (!list || !list->is_array()) return false;
  return std::any_of(list->begin(), list->end(),
                     [&](const json& e) { return e.is_string() && e.get<std::string>() == id; });
}

// The product's latency plus the call's own delaysMs entry. For example, latencyMs 200 and
// delaysMs.reviews 50 give 250 ms; with no product only the 50 is used.
milliseconds delayFor(const json& section, const char* op, const StoredProduct* product) {
  std::int64_t ms = product ? product->latencyMs : 0;
  if (const json* delays = field(section, "delaysMs"); delays && delays->is_object()) {
    const device::schema::Integer* setting = delaySetting(op);
    if (setting && field(*delays, op)) {
      if (auto d = device::schema::find(*delays, *setting)) {
        ms += *d;
      } else {
        badData("delay is not a whole number of milliseconds from 0 to 3600000, ignored",
                {{"op", op}});
      }
    }
  }
  return milliseconds(ms);
}

// A rule without the key matches every call. A rule with it needs the call to have that id and the
// rule's value to be the same string.
bool matches(const json& rule, const char* key, const std::string* id) {
  const json* want = field(rule, key);
  if (!want) return true;
  return id && want->is_string() && want->get<std::string>() == *id;
}

// The error list of the first configured failure that applies to this call,
// counting the use; none when the call is not to fail.
std::optional<std::optional<ns::Array>> takeFailure(const json& section, const char* op,
                                                    const std::string* productId,
                                                    const std::string* contentId) {
  // The outer optional is empty when the call is not to fail. The inner one is empty to fail
  // without an error list, or holds the list to fail with.
  const json* rules = field(section, "failures");
  if (!rules) return std::nullopt;
  if (!rules->is_array()) {
    badData("failures is not a list, ignored", json::object());
    return std::nullopt;
  }
  Memory& m = memory();
  std::lock_guard lock(m.mu);
  // Counts survive profile reloads only while the failures list stays identical.
  if (*rules != m.failures) {
    m.failures = *rules;
    m.uses.assign(rules->size(), 0);
  }
  for (std::size_t i = 0; i < rules->size(); ++i) {
    const json& rule = (*rules)[i];
    // Entries that are not objects, or whose op differs, are skipped without a trace.
    if (!rule.is_object() || !rule.contains("op") || rule["op"] != op) continue;
    if (!matches(rule, "productId", productId) || !matches(rule, "contentId", contentId)) continue;
    // Without times a rule answers every matching call. With times N it answers the first N, then
    // lets later rules or the real answer through; with times 2, the third call passes. A times
    // that is not an integer disables the rule.
    if (const json* times = field(rule, "times")) {
      if (!times->is_number_integer() || m.uses[i] >= times->get<std::int64_t>()) continue;
    }
    // Counted only when the rule actually answers the call.
    ++m.uses[i];
    const json* errors = field(rule, "errors");
    if (!errors) return std::optional<ns::Array>{};
    if (!errors->is_array()) {
      badData("failure errors are not a list, failing without a list", {{"op", op}});
      return std::optional<ns::Array>{};
    }
    ns::Array list;
    for (const auto& e : *errors)
      list.push_back(makeError(e.is_string() ? e.get<std::string>() : e.dump()));
    return std::optional<ns::Array>(std::move(list));
  }
  return std::nullopt;
}

// What every call starts with: the profile as it stands, the product the
// call is about (none for feedback, which is about content), the delay of
// its answer, and the configured failure that answers it, if one does. A
// configured failure comes before every check of the call.
struct Call {
  // Members initialize in declaration order, and product reads snapshot while delay reads product,
  // so this order of fields must be kept.
  std::shared_ptr<const Snapshot> snapshot;
  // Points into snapshot's map and stays valid only while this Call holds the snapshot.
  const StoredProduct* product;
  milliseconds delay;
  std::optional<std::optional<ns::Array>> failure;

  Call(const char* op, const std::string* productId, const std::string* contentId)
      : snapshot(readSnapshot()),
        product(snapshot->find(productId)),
        delay(delayFor(snapshot->section, op, product)),
        failure(takeFailure(snapshot->section, op, productId, contentId)) {}

  template <class Response>
  Outcome<Response> answer(Response response) const {
    return {std::move(response), delay};
  }
  // Fails with these errors, or succeeds with `response` when there are none.
  template <class Response>
  Outcome<Response> answer(const std::vector<std::string>& errors, Response response) const {
    // An empty error list means success with the response.
    if (errors.empty()) return answer(std::move(response));
    ns::Array list;
    for (const auto& e : errors) list.push_back(makeError(e));
    return {std::optional<ns::Array>(std::move(list)), delay};
  }
  template <class Response>
  Outcome<Response> failed() const {
    // Only meaningful when failure holds a value; every caller checks it first.
    return {*failure, delay};
  }
};

const std::string* given(const std::optional<std::string>& s) {
  // A pointer into the optional, or null when it is empty; this is what the Call constructor and
  // matches expect.
  return s ? &*s : nullptr;
}

bool blank(const std::optional<std::string>& s) {
  // Absent, empty, or only spaces, tabs, carriage returns and line feeds.
  return !s || s->find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string quoted(const std::string& s) {
  return "\"" + s + "\"";
}

std::string unknownProduct(const std::string& id) {
  return "ERROR_PARAM_INVALID_PRODUCT_ID: no product with id " + quoted(id);
}

// The whole text must be one base-10 integer: "-1" passes, while "+3", " 3", "3.0", "" and values
// outside int64 give none.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// Sort key of a review: none sorts after every value in either order, and
// every review lacks the key of a field the service does not sort by.
std::optional<double> sortKey(const Review& r, int field) {
  switch (field) {
    case code::kSortSubmissionTime:
      return r.submissionTime;
    case code::kSortRating:
      return static_cast<double>(r.rating);
    case code::kSortTotalPositiveFeedbackCount:
      if (r.totalPositiveFeedbackCount) return r.totalPositiveFeedbackCount->doubleValue();
      return std::nullopt;
  }
  return std::nullopt;
}

// A linear scan over every review of every product; a review without an identifier never matches.
bool knownContent(const Snapshot& s, const std::string& id) {
  for (const auto& [pid, p] : s.products) {
    if (!p.reviews) continue;
    for (const auto& r : *p.reviews) {
      if (r.identifier == id) return true;
    }
  }
  return false;
}

bool emailAddress(const std::string& e) {
  auto at = e.find('@');
  if (at == std::string::npos || at == 0 || e.find('@', at + 1) != std::string::npos) return false;
  if (e.find_first_of(" \t\r\n") != std::string::npos) return false;
  std::string_view domain = std::string_view(e).substr(at + 1);
  auto dot = domain.find('.');
  return dot != std::string_view::npos && dot > 0 && domain.back() != '.';
}

std::string nextSubmissionId(const char* kind) {
  Memory& m = memory();
  std::lock_guard lock(m.mu);
  // One counter serves both kinds, so a review after a first feedback gets "review-2".
  return std::string(kind) + "-" + std::to_string(++m.submissions);
}

}  // namespace

// The prefix picks the code, and any other text gets kErrorService. For example,
// "ERROR_PARAM_INVALID_LIMIT: ..." gets kErrorRequest.
ns::Value makeError(std::string text) {
  std::int64_t code = kErrorService;
  if (text.starts_with("ERROR_FORM_")) {
    code = kErrorSubmission;
  } else if (text.starts_with("ERROR_PARAM_")) {
    code = kErrorRequest;
  } else if (text.starts_with("ERROR_CLIENT_NOT_CONFIGURED")) {
    code = kErrorNotConfigured;
  }
  return ns::Value(ns::Error{kErrorDomain, code, std::move(text)});
}

Outcome<ProductDisplayResponse> productDisplay(const ProductDisplayRequest& request) {
  using R = ProductDisplayResponse;
  const auto& rq = request.fields();
  const Call call("productDisplay", &rq.productId, nullptr);
  if (call.failure) return call.failed<R>();
  // A listed id succeeds with an empty response before the product is even looked up.
  if (listed(call.snapshot->section, "noProductFor", rq.productId)) return call.answer(R{});
  const StoredProduct* p = call.product;
  if (!p) return call.answer({unknownProduct(rq.productId)}, R{});
  Product product{rq.productId, std::nullopt};
  // Statistics are added only when they are requested and the product does not set noStatistics;
  // the distribution inside may itself be empty.
  if (std::ranges::find(rq.statistics, code::kStatisticsReviews) != rq.statistics.end() &&
      !p->noStatistics) {
    product.reviewStatistics = ReviewStatistics{p->distribution};
  }
  return call.answer(R{std::move(product)});
}

Outcome<ReviewsResponse> reviews(const ReviewsRequest& request) {
  using R = ReviewsResponse;
  const auto& rq = request.fields();
  const Call call("reviews", &rq.productId, nullptr);
  if (call.failure) return call.failed<R>();
  // All parameter errors are gathered before the product lookup, so an unknown product with a bad
  // limit reports only the parameter errors.
  std::vector<std::string> errors;
  if (rq.limit < 1) {
    errors.push_back("ERROR_PARAM_INVALID_LIMIT: limit must be at least 1, not " +
                     std::to_string(rq.limit));
  }
  if (rq.offset < 0) {
    errors.push_back("ERROR_PARAM_INVALID_OFFSET: offset must not be negative, not " +
                     std::to_string(rq.offset));
  }
  // Each filter as the set of ratings it keeps.
  std::vector<std::vector<std::int64_t>> ratingFilters;
  // Values within one filter are alternatives, while all filters must hold: filters [4,5] and [5]
  // keep only 5-star reviews.
  for (const auto& filter : rq.filters) {
    std::vector<std::int64_t> keep;
    for (const auto& v : filter.values) {
      if (auto n = wholeNumber(v)) {
        keep.push_back(*n);
      } else {
        errors.push_back("ERROR_PARAM_INVALID_FILTER_VALUE: rating " + quoted(v) +
                         " is not a whole number");
      }
    }
    ratingFilters.push_back(std::move(keep));
  }
  if (!errors.empty()) return call.answer(errors, R{});
  const StoredProduct* p = call.product;
  if (!p) return call.answer({unknownProduct(rq.productId)}, R{});
  // A product whose reviews are null gets a success with no results list and no total.
  if (!p->reviews) return call.answer(R{});

  std::vector<Review> kept;
  for (const auto& r : *p->reviews) {
    bool keep = std::all_of(ratingFilters.begin(), ratingFilters.end(), [&](const auto& ratings) {
      return std::find(ratings.begin(), ratings.end(), r.rating) != ratings.end();
    });
    if (keep) kept.push_back(r);
  }
  const auto& sorts = rq.sorts;
  // A stable sort: the request's sorts are applied in order as tie-breakers, and reviews equal
  // under all of them keep their data set order.
  std::stable_sort(kept.begin(), kept.end(), [&](const Review& a, const Review& b) {
    for (const auto& sort : sorts) {
      auto ka = sortKey(a, sort.field), kb = sortKey(b, sort.field);
      // Both missing counts as a tie, so the next sort decides.
      if (!ka && !kb) continue;
      if (!ka || !kb) return ka.has_value();  // values before none
      if (*ka == *kb) continue;
      return sort.order == code::kOrderDescending ? *ka > *kb : *ka < *kb;
    }
    return false;
  });
  R response;
  response.totalResults = static_cast<std::int64_t>(kept.size());
  response.results.emplace();
  // limit and offset were checked above, so the casts cannot wrap. For example, 12 kept with
  // offset 5 and limit 10 gives results 5 to 11; an offset past the end gives an empty list while
  // totalResults still counts all 12.
  auto first = std::min<std::size_t>(kept.size(), static_cast<std::size_t>(rq.offset));
  auto last = std::min<std::size_t>(kept.size(), first + static_cast<std::size_t>(rq.limit));
  response.results->assign(kept.begin() + first, kept.begin() + last);
  return call.answer(std::move(response));
}

Outcome<FeedbackSubmissionResponse> feedback(const FeedbackSubmission& submission) {
  using R = FeedbackSubmissionResponse;
  const auto& sub = submission.fields();
  // No product is looked up; contentId is passed only so that failure rules can match it.
  const Call call("feedback", nullptr, given(sub.contentId));
  if (call.failure) return call.failed<R>();
  std::vector<std::string> errors;
  if (blank(sub.contentId)) errors.push_back("ERROR_FORM_REQUIRED: contentId is required");
  if (blank(sub.userId)) errors.push_back("ERROR_FORM_REQUIRED: userId is required");
  // A vote goes on a review the service holds; a report may name anything.
  if (sub.feedbackType == code::kFeedbackHelpfulness && !blank(sub.contentId) &&
      !knownContent(*call.snapshot, *sub.contentId)) {
    errors.push_back("ERROR_PARAM_INVALID_CONTENT_ID: no review with id " + quoted(*sub.contentId));
  }
  if (!errors.empty()) return call.answer(errors, R{});
  return call.answer(R{nextSubmissionId("feedback")});
}

Outcome<ReviewSubmissionResponse> review(const ReviewSubmission& submission) {
  using R = ReviewSubmissionResponse;
  const auto& sub = submission.fields();
  // A missing productId looks up no product; the blank check below reports it.
  const Call call("review", given(sub.productId), nullptr);
  if (call.failure) return call.failed<R>();
  std::vector<std::string> errors;
  // The product is checked only when an id is given, so blank text and an unknown id never both
  // appear.
  if (blank(sub.productId)) {
    errors.push_back("ERROR_FORM_REQUIRED: productId is required");
  } else if (!call.product) {
    errors.push_back(unknownProduct(*sub.productId));
  }
  if (blank(sub.title)) errors.push_back("ERROR_FORM_REQUIRED: title is required");
  if (blank(sub.reviewText)) errors.push_back("ERROR_FORM_REQUIRED: reviewText is required");
  if (sub.rating < 1 || sub.rating > 5) {
    errors.push_back("ERROR_FORM_INVALID_RATING: rating must be between 1 and 5, not " +
                     std::to_string(sub.rating));
  }
  if (blank(sub.userNickname)) errors.push_back("ERROR_FORM_REQUIRED: userNickname is required");
  if (blank(sub.userId)) errors.push_back("ERROR_FORM_REQUIRED: userId is required");
  // The e-mail address is optional and is checked only when it is not blank.
  if (!blank(sub.userEmail) && !emailAddress(*sub.userEmail)) {
    errors.push_back("ERROR_FORM_INVALID_EMAILADDRESS: userEmail is not an e-mail address");
  }
  if (!errors.empty()) return call.answer(errors, R{});
  return call.answer(R{nextSubmissionId("review")});
}

// Clearing the list means the next takeFailure sees a different list and restarts every count; the
// cached snapshot is kept.
void resetService() {
  Memory& m = memory();
  std::lock_guard lock(m.mu);
  m.failures = nullptr;
  m.uses.clear();
  m.submissions = 0;
}

// For example, "1970-01-02T00:00:00+01:00" gives day 1, so 86400 − 3600 = 82800.
std::optional<double> parseTime(std::string_view t) {
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    if (pos + n > t.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, sec;
  // The size check comes before the fixed-position characters are read; digits checks its own
  // bounds, so the year can be read first.
  if (!digits(0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(5, 2, mo) || t[7] != '-' ||
      !digits(8, 2, d) || (t[10] != 'T' && t[10] != ' ') || !digits(11, 2, h) || t[13] != ':' ||
      !digits(14, 2, mi) || t[16] != ':' || !digits(17, 2, sec)) {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // date.ok() refuses dates such as 2021-02-30; a second of 60 is refused too.
  if (!date.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  std::size_t i = 19;
  double fraction = 0;
  // At least one digit must follow the '.'; ".25" is parsed as 0.25.
  if (i < t.size() && t[i] == '.') {
    std::size_t start = i;
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start + 1) return std::nullopt;
    std::string text = "0" + std::string(t.substr(start, i - start));
    std::from_chars(text.data(), text.data() + text.size(), fraction);
  }
  int offset = 0;
  if (i == t.size() || (t[i] == 'Z' && i + 1 == t.size())) {
    // UTC
  } else if ((t[i] == '+' || t[i] == '-') && i + 6 == t.size() && t[i + 3] == ':') {
    int oh, om;
    if (!digits(i + 1, 2, oh) || !digits(i + 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = (t[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  auto days = sys_days(date).time_since_epoch().count();
  // The offset is subtracted because local time at +02:00 is two hours ahead of UTC.
  return static_cast<double>(days) * 86400.0 + h * 3600.0 + mi * 60.0 + sec - offset + fraction;
}

}  // namespace reviews::detail
