/*
 * Implements the reviews client: request and submission builders, analytics events, and the shared
 * path every load and submit takes through send(), which numbers and traces the call, asks the
 * service for its outcome at once, and schedules the answer on a lazily created serial queue. One
 * process-wide State, guarded by a single mutex, holds the configuration, the request counter, the
 * queue and the count of undelivered answers. run() delivers each answer on that queue, releases
 * what the call kept alive, then decrements the count and wakes waitIdle(). Events are traced
 * synchronously and only once configure() has set a flag.
 */
#include "platform/reviews_client/client.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "platform/dispatch/queue.h"
#include "platform/reviews_client/service.h"
#include "platform/trace/trace.h"

namespace reviews {

namespace {

using json = trace::json;

// Every field is read and written only under mu. outstanding rises in send() and falls in run(),
// and idle is notified after each fall. lastRequestId starts at 0, so the first request is
// numbered 1.
struct State {
  std::mutex mu;
  std::condition_variable idle;
  std::optional<int> developmentFlag;
  long outstanding = 0;
  std::uint64_t lastRequestId = 0;
  std::shared_ptr<dispatch::Queue> queue;  // created on first use, lives for the process
};

// The State is created on first call and never deleted, so its destructor never runs at process
// exit; initialization of the function-local static happens once even with concurrent first
// callers.
State& state() {
  static State* s = new State;
  return *s;
}

// One answer on its way: what the client keeps alive until it has answered.
struct Pending {
  // Holds the request object through shared_from_this(), so the request lives until its answer is
  // delivered even if the caller dropped it.
  std::shared_ptr<const void> request;
  std::function<void()> answer;  // calls one continuation; holds both
  std::unique_ptr<dispatch::Activity> activity;
};

// An absent text becomes JSON null rather than an empty string.
json text(const std::optional<std::string>& s) {
  return s ? json(*s) : json(nullptr);
}

// No list at all traces as null. An element carrying an error traces as its localizedDescription;
// any other element goes through trace::toJson.
json errorTexts(const std::optional<ns::Array>& errors) {
  if (!errors) return nullptr;
  json list = json::array();
  for (const auto& e : *errors) {
    list.push_back(e.error() ? json(e.error()->localizedDescription) : trace::toJson(e));
  }
  return list;
}

json successFields(const ProductDisplayResponse& r) {
  return {{"product", r.result ? json(r.result->identifier) : json(nullptr)}};
}

json successFields(const ReviewsResponse& r) {
  // With no result list, reviewIds is null while totalResults is still traced.
  if (!r.results) return {{"reviewIds", nullptr}, {"totalResults", r.totalResults}};
  json ids = json::array();
  for (const auto& review : *r.results) ids.push_back(text(review.identifier));
  return {{"reviewIds", std::move(ids)}, {"totalResults", r.totalResults}};
}

json successFields(const FeedbackSubmissionResponse& r) {
  return {{"submissionId", r.submissionId}};
}

json successFields(const ReviewSubmissionResponse& r) {
  return {{"submissionId", r.submissionId}};
}

// Runs on the client's serial queue, once per answer scheduled by send().
void run(Pending& p) {
  {
    // send() scheduled this answer while holding the lock, as its last act:
    // taking it here means the load or submit that started us has finished.
    std::lock_guard lock(state().mu);
  }
  // Catching everything here guarantees the decrement below still happens; an escaping exception
  // would leave outstanding above zero and waitIdle() would time out.
  try {
    p.answer();
  } catch (const std::exception& e) {
    trace::error("reviews continuation threw", {{"what", e.what()}});
  } catch (...) {
    trace::error("reviews continuation threw", json::object());
  }
  // Let go of the continuations and the request before the answer counts as
  // delivered, so that whatever they hold is gone once waitIdle() returns.
  p.answer = nullptr;
  p.request.reset();
  p.activity.reset();
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    --s.outstanding;
  }
  // The notify happens after the lock is released; waitIdle() re-checks outstanding under the
  // lock, so a wake-up is never mistaken for idleness.
  s.idle.notify_all();
}

// Every load and submit: numbers the call and traces it as it reaches the
// client (`args` after the request number), has the service answer it (or
// refuses it, when the client is not configured), and schedules the answer
// on the client's queue for when the service's delay is over.
template <class Response>
void send(const char* op, std::shared_ptr<const void> request, json args,
          const std::function<detail::Outcome<Response>()>& serve,
          std::function<void(const Response&)> success, FailureHandler failure) {
  // Both values are snapshotted under one lock; a configure() that lands after this point does not
  // affect this call.
  std::uint64_t id;
  bool configured;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    // Ids increase by one per call across all request kinds (1, 2, 3, ...) until reset() sets the
    // counter back to 0.
    id = ++s.lastRequestId;
    configured = s.developmentFlag.has_value();
  }
  json fields{{"requestId", id}};
  // The caller's fields are merged after requestId; a key named requestId in args would overwrite
  // it.
  for (auto& [k, v] : args.items()) fields[k] = std::move(v);
  trace::client("reviews", op, std::move(fields));
  detail::Outcome<Response> outcome;
  if (configured) {
    // The service runs synchronously on the caller's thread, inside load()/submit(); only the
    // delivery is deferred by outcome.delay.
    outcome = serve();
  } else {
    trace::error("reviews client used before configure", {{"op", op}, {"requestId", id}});
    // An unconfigured call still goes through the queue, so the failure continuation is never
    // called inside load()/submit().
    outcome.answer = std::optional<ns::Array>(ns::Array{
        detail::makeError("ERROR_CLIENT_NOT_CONFIGURED: configure the client before using it")});
  }

  auto pending = std::make_shared<Pending>();
  pending->request = std::move(request);
  pending->activity = std::make_unique<dispatch::Activity>();
  // answer is a variant: alternative 0 is the Response, alternative 1 the optional error list. An
  // empty success or failure function is skipped, but the answer is still traced.
  pending->answer = [id, op, answer = std::move(outcome.answer), success = std::move(success),
                     failure = std::move(failure)] {
    json fields{{"requestId", id}, {"request", op}};
    if (const Response* response = std::get_if<0>(&answer)) {
      fields["outcome"] = "success";
      json details = successFields(*response);
      for (auto& [k, v] : details.items()) fields[k] = std::move(v);
      trace::client("reviews", "answer", std::move(fields));
      if (success) success(*response);
    } else {
      const auto& errors = std::get<1>(answer);
      fields["outcome"] = "failure";
      fields["errors"] = errorTexts(errors);
      trace::client("reviews", "answer", std::move(fields));
      if (failure) failure(errors);
    }
  };
  State& s = state();
  std::lock_guard lock(s.mu);
  // The queue is created lazily under the lock, so concurrent first calls create only one.
  if (!s.queue) s.queue = dispatch::createSerialQueue("reviews.client");
  // The count rises under the same lock that schedules the answer, so waitIdle() can never see
  // zero while an answer is queued.
  ++s.outstanding;
  // The block owns a shared_ptr to the Pending, which keeps request, continuations and activity
  // alive until run() releases them.
  s.queue->asyncAfter(outcome.delay, [pending] { run(*pending); });
}

// An absent value becomes a default ns::Value.
ns::Value value(const Text& t) {
  return t ? ns::Value(*t) : ns::Value();
}

ns::Value value(const Parameters& p) {
  return p ? ns::Value(*p) : ns::Value();
}

}  // namespace

// ---- Requests and submissions ----------------------------------------------

std::shared_ptr<ProductDisplayRequest> ProductDisplayRequest::make(std::string productId) {
  // The constructor is private, so make_shared cannot be used; shared ownership is required
  // because load() calls shared_from_this().
  return std::shared_ptr<ProductDisplayRequest>(
      new ProductDisplayRequest(Fields{std::move(productId), {}, {}}));
}

// Each call appends an entry, so repeated codes are kept and all of them are traced.
ProductDisplayRequest& ProductDisplayRequest::includeStatistics(int statistics) {
  fields_.statistics.push_back(statistics);
  return *this;
}

ProductDisplayRequest& ProductDisplayRequest::includeContent(int content, int limit) {
  fields_.contents.push_back({content, limit});
  return *this;
}

// The serve lambda captures a raw this; send() calls it before returning, while the request is
// still owned by the caller.
void ProductDisplayRequest::load(SuccessHandler success, FailureHandler failure) {
  const Fields& f = fields_;
  json contents = json::array();
  for (const auto& c : f.contents) contents.push_back({{"content", c.content}, {"limit", c.limit}});
  send<ProductDisplayResponse>(
      "loadProductDisplay", shared_from_this(),
      {{"productId", f.productId},
       {"includeStatistics", f.statistics},
       {"includeContent", std::move(contents)}},
      [this] { return detail::productDisplay(*this); }, std::move(success), std::move(failure));
}

// Limit and offset are stored unchecked; a limit below 1 or an offset below 0 is refused only when
// the service answers.
std::shared_ptr<ReviewsRequest> ReviewsRequest::make(std::string productId, std::int32_t limit,
                                                     std::int32_t offset) {
  return std::shared_ptr<ReviewsRequest>(
      new ReviewsRequest(Fields{std::move(productId), limit, offset, {}, {}}));
}

ReviewsRequest& ReviewsRequest::addSort(int field, int order) {
  fields_.sorts.push_back({field, order});
  return *this;
}

// Sorts and filters keep the order they were added in, which the trace shows as well.
ReviewsRequest& ReviewsRequest::addFilter(int field, int op, std::vector<std::string> values) {
  fields_.filters.push_back({field, op, std::move(values)});
  return *this;
}

void ReviewsRequest::load(SuccessHandler success, FailureHandler failure) {
  const Fields& f = fields_;
  json sorts = json::array();
  for (const auto& s : f.sorts) sorts.push_back({{"field", s.field}, {"order", s.order}});
  json filters = json::array();
  for (const auto& fl : f.filters) {
    filters.push_back({{"field", fl.field}, {"op", fl.op}, {"values", fl.values}});
  }
  send<ReviewsResponse>(
      "loadReviews", shared_from_this(),
      {{"productId", f.productId},
       {"limit", f.limit},
       {"offset", f.offset},
       {"sorts", std::move(sorts)},
       {"filters", std::move(filters)}},
      [this] { return detail::reviews(*this); }, std::move(success), std::move(failure));
}

// userId and vote start empty; an unset vote traces as null.
std::shared_ptr<FeedbackSubmission> FeedbackSubmission::make(Text contentId, int contentType,
                                                             int feedbackType) {
  return std::shared_ptr<FeedbackSubmission>(
      new FeedbackSubmission(Fields{std::move(contentId), contentType, feedbackType, {}, {}}));
}

FeedbackSubmission& FeedbackSubmission::setUserId(Text userId) {
  fields_.userId = std::move(userId);
  return *this;
}

FeedbackSubmission& FeedbackSubmission::setVote(int vote) {
  fields_.vote = vote;
  return *this;
}

void FeedbackSubmission::submit(SuccessHandler success, FailureHandler failure) {
  const Fields& f = fields_;
  send<FeedbackSubmissionResponse>(
      "submitFeedback", shared_from_this(),
      {{"contentId", text(f.contentId)},
       {"contentType", f.contentType},
       {"feedbackType", f.feedbackType},
       {"userId", text(f.userId)},
       {"vote", f.vote ? json(*f.vote) : json(nullptr)}},
      [this] { return detail::feedback(*this); }, std::move(success), std::move(failure));
}

// Value-initializing Fields leaves every field not given here empty: absent texts and default
// ns::Values.
std::shared_ptr<ReviewSubmission> ReviewSubmission::make(Text title, Text reviewText,
                                                         std::uint64_t rating, Text productId) {
  Fields f{};
  f.title = std::move(title);
  f.reviewText = std::move(reviewText);
  f.rating = rating;
  f.productId = std::move(productId);
  return std::shared_ptr<ReviewSubmission>(new ReviewSubmission(std::move(f)));
}

ReviewSubmission& ReviewSubmission::setFingerprint(Text fingerprint) {
  fields_.fingerprint = std::move(fingerprint);
  return *this;
}

ReviewSubmission& ReviewSubmission::setUserNickname(Text nickname) {
  fields_.userNickname = std::move(nickname);
  return *this;
}

ReviewSubmission& ReviewSubmission::setUserId(Text userId) {
  fields_.userId = std::move(userId);
  return *this;
}

// The value is stored as given, without being converted to a bool, and traced through
// trace::toJson.
ReviewSubmission& ReviewSubmission::setRecommended(ns::Value recommended) {
  fields_.recommended = std::move(recommended);
  return *this;
}

ReviewSubmission& ReviewSubmission::setUserEmail(Text email) {
  fields_.userEmail = std::move(email);
  return *this;
}

ReviewSubmission& ReviewSubmission::setSendEmailAlertWhenPublished(ns::Value send) {
  fields_.sendEmailAlertWhenPublished = std::move(send);
  return *this;
}

ReviewSubmission& ReviewSubmission::setAgreedToTermsAndConditions(ns::Value agreed) {
  fields_.agreedToTermsAndConditions = std::move(agreed);
  return *this;
}

// Every field is traced, set or not, so an absent text shows as null rather than being left out.
void ReviewSubmission::submit(SuccessHandler success, FailureHandler failure) {
  const Fields& f = fields_;
  send<ReviewSubmissionResponse>(
      "submitReview", shared_from_this(),
      {{"title", text(f.title)},
       {"reviewText", text(f.reviewText)},
       {"rating", f.rating},
       {"productId", text(f.productId)},
       {"fingerprint", text(f.fingerprint)},
       {"userNickname", text(f.userNickname)},
       {"userId", text(f.userId)},
       {"recommended", trace::toJson(f.recommended)},
       {"userEmail", text(f.userEmail)},
       {"sendEmailAlertWhenPublished", trace::toJson(f.sendEmailAlertWhenPublished)},
       {"agreedToTermsAndConditions", trace::toJson(f.agreedToTermsAndConditions)}},
      [this] { return detail::review(*this); }, std::move(success), std::move(failure));
}

// ---- Events ------------------------------------------------------------------

FeatureUsedEvent::FeatureUsedEvent(Text productId, Text brand, int productType, int feature,
                                   Parameters additionalParameters)
    : Event{"featureUsed",
            {{"productId", value(productId)},
             {"brand", value(brand)},
             {"productType", ns::Value::integer(productType)},
             {"feature", ns::Value::integer(feature)},
             {"additionalParameters", value(additionalParameters)}}} {}

// Field order in the initializer is the order the trace shows; int codes are wrapped with
// ns::Value::integer.
PageViewEvent::PageViewEvent(Text productId, int productType, Text brand, Text categoryId,
                             Text rootCategoryId, Parameters additionalParameters)
    : Event{"pageView",
            {{"productId", value(productId)},
             {"productType", ns::Value::integer(productType)},
             {"brand", value(brand)},
             {"categoryId", value(categoryId)},
             {"rootCategoryId", value(rootCategoryId)},
             {"additionalParameters", value(additionalParameters)}}} {}

InViewEvent::InViewEvent(Text productId, Text brand, int productType, Text containerId,
                         Parameters additionalParameters)
    : Event{"inView",
            {{"productId", value(productId)},
             {"brand", value(brand)},
             {"productType", ns::Value::integer(productType)},
             {"containerId", value(containerId)},
             {"additionalParameters", value(additionalParameters)}}} {}

ViewedContentEvent::ViewedContentEvent(Text productId, Text rootCategoryId, Text categoryId,
                                       int productType, Text brand, Parameters additionalParameters)
    : Event{"viewedContent",
            {{"productId", value(productId)},
             {"rootCategoryId", value(rootCategoryId)},
             {"categoryId", value(categoryId)},
             {"productType", ns::Value::integer(productType)},
             {"brand", value(brand)},
             {"additionalParameters", value(additionalParameters)}}} {}

ImpressionEvent::ImpressionEvent(Text productId, Text contentId, Text categoryId, int productType,
                                 int contentType, Text brand, Parameters additionalParameters)
    : Event{"impression",
            {{"productId", value(productId)},
             {"contentId", value(contentId)},
             {"categoryId", value(categoryId)},
             {"productType", ns::Value::integer(productType)},
             {"contentType", ns::Value::integer(contentType)},
             {"brand", value(brand)},
             {"additionalParameters", value(additionalParameters)}}} {}

// ---- Client ------------------------------------------------------------------

void Client::configure(int developmentFlag) {
  {
    // The flag is stored under the lock, but the trace is written after releasing it.
    State& s = state();
    std::lock_guard lock(s.mu);
    s.developmentFlag = developmentFlag;
  }
  trace::client("reviews", "configure", {{"developmentFlag", developmentFlag}});
}

std::optional<int> Client::developmentFlag() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.developmentFlag;
}

void Client::trackEvent(Event event) {
  // Only the presence of a flag is tested, so configure(0) counts as configured just as
  // configure(1) does.
  if (!developmentFlag()) {
    trace::error("reviews event dropped: client not configured", {{"event", event.name}});
    return;
  }
  json fields{{"event", event.name}};
  // Fields are traced in the order the event's constructor stored them.
  for (const auto& [name, v] : event.fields) fields[name] = trace::toJson(v);
  trace::client("reviews", "trackEvent", std::move(fields));
}

// A snapshot that may change as soon as the lock is released.
long Client::outstanding() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.outstanding;
}

bool Client::waitIdle(std::chrono::milliseconds timeout) {
  State& s = state();
  std::unique_lock lock(s.mu);
  // On the client's own queue no run() could finish while this waits, so the count is reported at
  // once; inside a continuation it includes that answer itself and is therefore never zero.
  if (s.queue && s.queue->isCurrent()) return s.outstanding == 0;
  // The predicate guards against spurious wake-ups; on time-out wait_for returns its last result,
  // which is false when answers are still outstanding.
  return s.idle.wait_for(lock, timeout, [&] { return s.outstanding == 0; });
}

// Neither the queue nor outstanding is touched, so answers already scheduled are still delivered.
// The next request is numbered 1 again.
void Client::reset() {
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.developmentFlag.reset();
    s.lastRequestId = 0;
  }
  // The service is reset after the lock is released, so the client's mutex is never held while the
  // service runs.
  detail::resetService();
}

}  // namespace reviews
