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

struct State {
  std::mutex mu;
  std::condition_variable idle;
  std::optional<int> developmentFlag;
  long outstanding = 0;
  std::uint64_t lastRequestId = 0;
  std::shared_ptr<dispatch::Queue> queue;  // created on first use, lives for the process
};

State& state() {
  static State* s = new State;
  return *s;
}

// One answer on its way: what the client keeps alive until it has answered.
struct Pending {
  std::shared_ptr<const void> request;
  std::function<void()> answer;  // calls one continuation; holds both
  std::unique_ptr<dispatch::Activity> activity;
};

json text(const std::optional<std::string>& s) {
  return s ? json(*s) : json(nullptr);
}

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

// Numbers the request and traces it as it reaches the client. Returns the
// request number, or none when the client is not configured yet.
std::optional<std::uint64_t> arrive(std::string_view op, json args, std::uint64_t& id) {
  bool configured;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    id = ++s.lastRequestId;
    configured = s.developmentFlag.has_value();
  }
  json fields{{"requestId", id}};
  for (auto& [k, v] : args.items()) fields[k] = std::move(v);
  trace::client("reviews", op, std::move(fields));
  if (!configured) {
    trace::error("reviews client used before configure", {{"op", op}, {"requestId", id}});
    return std::nullopt;
  }
  return id;
}

void run(Pending& p) {
  {
    // start() scheduled this answer while holding the lock, as its last act:
    // taking it here means the load or submit that started us has finished.
    std::lock_guard lock(state().mu);
  }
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
  s.idle.notify_all();
}

template <class Response>
void start(std::uint64_t id, std::string op, std::shared_ptr<const void> request,
           detail::Outcome<Response> outcome, std::function<void(const Response&)> success,
           FailureHandler failure) {
  auto pending = std::make_shared<Pending>();
  pending->request = std::move(request);
  pending->activity = std::make_unique<dispatch::Activity>();
  pending->answer = [id, op = std::move(op), answer = std::move(outcome.answer),
                     success = std::move(success), failure = std::move(failure)] {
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
  if (!s.queue) s.queue = dispatch::createSerialQueue("reviews.client");
  ++s.outstanding;
  s.queue->asyncAfter(outcome.delay, [pending] { run(*pending); });
}

template <class Response>
detail::Outcome<Response> notConfigured() {
  return {std::optional<ns::Array>(ns::Array{detail::makeError(
              "ERROR_CLIENT_NOT_CONFIGURED: configure the client before using it")}),
          std::chrono::milliseconds(0)};
}

json parameters(const Parameters& p) {
  return p ? trace::toJson(ns::Value(*p)) : json(nullptr);
}

json eventFields(const FeatureUsedEvent& e) {
  return {{"event", "featureUsed"}, {"productId", text(e.productId)},
          {"brand", text(e.brand)}, {"productType", e.productType},
          {"feature", e.feature},   {"additionalParameters", parameters(e.additionalParameters)}};
}

json eventFields(const PageViewEvent& e) {
  return {{"event", "pageView"},
          {"productId", text(e.productId)},
          {"productType", e.productType},
          {"brand", text(e.brand)},
          {"categoryId", text(e.categoryId)},
          {"rootCategoryId", text(e.rootCategoryId)},
          {"additionalParameters", parameters(e.additionalParameters)}};
}

json eventFields(const InViewEvent& e) {
  return {{"event", "inView"},
          {"productId", text(e.productId)},
          {"brand", text(e.brand)},
          {"productType", e.productType},
          {"containerId", text(e.containerId)},
          {"additionalParameters", parameters(e.additionalParameters)}};
}

json eventFields(const ViewedContentEvent& e) {
  return {{"event", "viewedContent"},
          {"productId", text(e.productId)},
          {"rootCategoryId", text(e.rootCategoryId)},
          {"categoryId", text(e.categoryId)},
          {"productType", e.productType},
          {"brand", text(e.brand)},
          {"additionalParameters", parameters(e.additionalParameters)}};
}

json eventFields(const ImpressionEvent& e) {
  return {{"event", "impression"},
          {"productId", text(e.productId)},
          {"contentId", text(e.contentId)},
          {"categoryId", text(e.categoryId)},
          {"productType", e.productType},
          {"contentType", e.contentType},
          {"brand", text(e.brand)},
          {"additionalParameters", parameters(e.additionalParameters)}};
}

}  // namespace

// ---- ProductDisplayRequest ---------------------------------------------------

std::shared_ptr<ProductDisplayRequest> ProductDisplayRequest::make(
    std::optional<std::string> productId) {
  return std::shared_ptr<ProductDisplayRequest>(new ProductDisplayRequest(std::move(productId)));
}

ProductDisplayRequest& ProductDisplayRequest::includeStatistics(int statistics) {
  statistics_.push_back(statistics);
  return *this;
}

ProductDisplayRequest& ProductDisplayRequest::includeContent(int content, int limit) {
  contents_.push_back({content, limit});
  return *this;
}

void ProductDisplayRequest::load(SuccessHandler success, FailureHandler failure) {
  json stats = json::array();
  for (int st : statistics_) stats.push_back(st);
  json contents = json::array();
  for (const auto& c : contents_) contents.push_back({{"content", c.content}, {"limit", c.limit}});
  std::uint64_t id;
  auto configured = arrive("loadProductDisplay",
                           {{"productId", text(productId_)},
                            {"includeStatistics", std::move(stats)},
                            {"includeContent", std::move(contents)}},
                           id);
  start<ProductDisplayResponse>(
      id, "loadProductDisplay", shared_from_this(),
      configured ? detail::productDisplay(*this) : notConfigured<ProductDisplayResponse>(),
      std::move(success), std::move(failure));
}

// ---- ReviewsRequest ----------------------------------------------------------

std::shared_ptr<ReviewsRequest> ReviewsRequest::make(std::optional<std::string> productId,
                                                     std::int32_t limit, std::int32_t offset) {
  return std::shared_ptr<ReviewsRequest>(new ReviewsRequest(std::move(productId), limit, offset));
}

ReviewsRequest& ReviewsRequest::addSort(int field, int order) {
  sorts_.push_back({field, order});
  return *this;
}

ReviewsRequest& ReviewsRequest::addFilter(int field, int op, std::vector<std::string> values) {
  filters_.push_back({field, op, std::move(values)});
  return *this;
}

void ReviewsRequest::load(SuccessHandler success, FailureHandler failure) {
  json sorts = json::array();
  for (const auto& s : sorts_) sorts.push_back({{"field", s.field}, {"order", s.order}});
  json filters = json::array();
  for (const auto& f : filters_) {
    filters.push_back({{"field", f.field}, {"op", f.op}, {"values", f.values}});
  }
  std::uint64_t id;
  auto configured = arrive("loadReviews",
                           {{"productId", text(productId_)},
                            {"limit", limit_},
                            {"offset", offset_},
                            {"sorts", std::move(sorts)},
                            {"filters", std::move(filters)}},
                           id);
  start<ReviewsResponse>(id, "loadReviews", shared_from_this(),
                         configured ? detail::reviews(*this) : notConfigured<ReviewsResponse>(),
                         std::move(success), std::move(failure));
}

// ---- FeedbackSubmission ------------------------------------------------------

std::shared_ptr<FeedbackSubmission> FeedbackSubmission::make(std::optional<std::string> contentId,
                                                             int contentType, int feedbackType) {
  return std::shared_ptr<FeedbackSubmission>(
      new FeedbackSubmission(std::move(contentId), contentType, feedbackType));
}

FeedbackSubmission& FeedbackSubmission::setUserId(std::optional<std::string> userId) {
  userId_ = std::move(userId);
  return *this;
}

FeedbackSubmission& FeedbackSubmission::setVote(int vote) {
  vote_ = vote;
  return *this;
}

void FeedbackSubmission::submit(SuccessHandler success, FailureHandler failure) {
  std::uint64_t id;
  auto configured = arrive("submitFeedback",
                           {{"contentId", text(contentId_)},
                            {"contentType", contentType_},
                            {"feedbackType", feedbackType_},
                            {"userId", text(userId_)},
                            {"vote", vote_ ? json(*vote_) : json(nullptr)}},
                           id);
  start<FeedbackSubmissionResponse>(
      id, "submitFeedback", shared_from_this(),
      configured ? detail::feedback(*this) : notConfigured<FeedbackSubmissionResponse>(),
      std::move(success), std::move(failure));
}

// ---- ReviewSubmission --------------------------------------------------------

std::shared_ptr<ReviewSubmission> ReviewSubmission::make(std::optional<std::string> title,
                                                         std::optional<std::string> reviewText,
                                                         std::uint64_t rating,
                                                         std::optional<std::string> productId) {
  return std::shared_ptr<ReviewSubmission>(
      new ReviewSubmission(std::move(title), std::move(reviewText), rating, std::move(productId)));
}

ReviewSubmission& ReviewSubmission::setFingerprint(std::optional<std::string> fingerprint) {
  fingerprint_ = std::move(fingerprint);
  return *this;
}

ReviewSubmission& ReviewSubmission::setUserNickname(std::optional<std::string> nickname) {
  userNickname_ = std::move(nickname);
  return *this;
}

ReviewSubmission& ReviewSubmission::setUserId(std::optional<std::string> userId) {
  userId_ = std::move(userId);
  return *this;
}

ReviewSubmission& ReviewSubmission::setRecommended(ns::Value recommended) {
  recommended_ = std::move(recommended);
  return *this;
}

ReviewSubmission& ReviewSubmission::setUserEmail(std::optional<std::string> email) {
  userEmail_ = std::move(email);
  return *this;
}

ReviewSubmission& ReviewSubmission::setSendEmailAlertWhenPublished(ns::Value send) {
  sendEmailAlert_ = std::move(send);
  return *this;
}

ReviewSubmission& ReviewSubmission::setAgreedToTermsAndConditions(ns::Value agreed) {
  agreedToTerms_ = std::move(agreed);
  return *this;
}

void ReviewSubmission::submit(SuccessHandler success, FailureHandler failure) {
  std::uint64_t id;
  auto configured = arrive("submitReview",
                           {{"title", text(title_)},
                            {"reviewText", text(reviewText_)},
                            {"rating", rating_},
                            {"productId", text(productId_)},
                            {"fingerprint", text(fingerprint_)},
                            {"userNickname", text(userNickname_)},
                            {"userId", text(userId_)},
                            {"recommended", trace::toJson(recommended_)},
                            {"userEmail", text(userEmail_)},
                            {"sendEmailAlertWhenPublished", trace::toJson(sendEmailAlert_)},
                            {"agreedToTermsAndConditions", trace::toJson(agreedToTerms_)}},
                           id);
  start<ReviewSubmissionResponse>(
      id, "submitReview", shared_from_this(),
      configured ? detail::review(*this) : notConfigured<ReviewSubmissionResponse>(),
      std::move(success), std::move(failure));
}

// ---- Client ------------------------------------------------------------------

void Client::configure(int developmentFlag) {
  {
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
  json fields = std::visit([](const auto& e) { return eventFields(e); }, event);
  if (!developmentFlag()) {
    trace::error("reviews event dropped: client not configured", {{"event", fields["event"]}});
    return;
  }
  trace::client("reviews", "trackEvent", std::move(fields));
}

long Client::outstanding() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.outstanding;
}

bool Client::waitIdle(std::chrono::milliseconds timeout) {
  State& s = state();
  std::unique_lock lock(s.mu);
  if (s.queue && s.queue->isCurrent()) return s.outstanding == 0;
  return s.idle.wait_for(lock, timeout, [&] { return s.outstanding == 0; });
}

void Client::reset() {
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.developmentFlag.reset();
    s.lastRequestId = 0;
  }
  detail::resetService();
}

}  // namespace reviews
