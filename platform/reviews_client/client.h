// Ratings-and-reviews client: product statistics, pages of reviews, feedback
// and review submissions, and the service's analytics events.
//
// The service is played by a local data set (the "reviews" section of the
// device profile, docs/device-profile/reviews.md); every request, submission
// and event that reaches the client is written to the trace as client
// "reviews" (docs/trace/reviews.md).
//
// Contract of every load and submit:
//   - the client keeps the request (or submission) and both continuations
//     alive until it answers, so the caller may drop its own references as
//     soon as load()/submit() returns;
//   - it calls exactly one continuation, exactly once, on its own serial
//     queue (never on the caller's thread, never inside load()/submit()),
//     then releases the request and both continuations;
//   - while an answer is outstanding a dispatch::Activity is alive, so the
//     app does not count as idle before it has answered;
//   - answers are delivered in the order the service completes them (data
//     set latency), not in call order.
// Failures carry std::nullopt (no error list) or a list of ns::Error values
// whose localizedDescription reads "CODE: message".
//
// The numeric codes (sort fields, filter operators, feedback types ...) are
// the client's own; constants for them are in reviews::code. Every code is
// written to the trace as given, and the service acts on the ones listed
// there, which are the ones the app sends: a sort by another field leaves
// the order as it was, any order but descending is ascending, and every
// filter is taken as one of ratings. Building a request is not thread-safe:
// build and load each request on one thread.
// Client::configure must run before any request is loaded or event tracked;
// until then loads fail with ERROR_CLIENT_NOT_CONFIGURED and events are
// dropped (each with a trace error).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"

namespace reviews {

// The client's codes.
namespace code {
// ProductDisplayRequest::includeStatistics / includeContent.
inline constexpr int kStatisticsReviews = 0;
inline constexpr int kContentReviews = 0;
// ReviewsRequest::addSort fields and orders.
inline constexpr int kSortTotalPositiveFeedbackCount = 8;
inline constexpr int kSortRating = 17;
inline constexpr int kSortSubmissionTime = 19;
inline constexpr int kOrderAscending = 0;
inline constexpr int kOrderDescending = 1;
// ReviewsRequest::addFilter field and operator.
inline constexpr int kFilterRating = 17;
inline constexpr int kFilterEqualTo = 4;
// FeedbackSubmission content type, feedback types and votes.
inline constexpr int kContentTypeReview = 0;
inline constexpr int kFeedbackInappropriate = 0;
inline constexpr int kFeedbackHelpfulness = 1;
inline constexpr int kVotePositive = 0;
inline constexpr int kVoteNegative = 1;
// Analytics events.
inline constexpr int kProductTypeProduct = 0;
inline constexpr int kImpressionContentReview = 0;
inline constexpr int kFeatureWriteReview = 0;
inline constexpr int kFeatureFeedback = 4;
inline constexpr int kFeatureInappropriate = 5;
}  // namespace code

// ns::Error::domain of every error the client reports, and its codes.
inline constexpr const char* kErrorDomain = "ReviewsClientErrorDomain";
enum ErrorCode : std::int64_t {
  kErrorRequest = 1,        // the service refused the request's parameters
  kErrorSubmission = 2,     // the service refused a submission's form
  kErrorService = 3,        // the service failed (configured in the profile)
  kErrorNotConfigured = 4,  // the client was used before configure()
};

using FailureHandler = std::function<void(std::optional<ns::Array> errors)>;
using Text = std::optional<std::string>;

// Each request and submission is made with its first fields, changed by its
// builder steps (each returns the request) and then loaded or submitted. Its
// fields() are what it carries, as the steps left them.

// ---- Product display -------------------------------------------------------

struct RatingDistribution {
  std::optional<ns::Number> oneStarCount;
  std::optional<ns::Number> twoStarCount;
  std::optional<ns::Number> threeStarCount;
  std::optional<ns::Number> fourStarCount;
  std::optional<ns::Number> fiveStarCount;
};

struct ReviewStatistics {
  std::optional<RatingDistribution> ratingDistribution;
};

struct Review {
  Text identifier;
  std::int32_t rating = 0;
  Text userNickname;
  std::optional<double> submissionTime;  // seconds since 1970-01-01T00:00:00Z
  Text reviewText;
  Text title;
  std::optional<ns::Number> totalPositiveFeedbackCount;
};

struct Product {
  std::string identifier;
  // Present only when statistics were included and the product has them.
  std::optional<ReviewStatistics> reviewStatistics;
};

struct ProductDisplayResponse {
  std::optional<Product> result;  // none: the service knows no product to show
};

class ProductDisplayRequest : public std::enable_shared_from_this<ProductDisplayRequest> {
 public:
  using SuccessHandler = std::function<void(const ProductDisplayResponse&)>;
  struct Content {
    int content;
    int limit;
  };
  struct Fields {
    std::string productId;
    std::vector<int> statistics;
    std::vector<Content> contents;  // recorded; no answer carries content
  };

  static std::shared_ptr<ProductDisplayRequest> make(std::string productId);
  ProductDisplayRequest& includeStatistics(int statistics);
  ProductDisplayRequest& includeContent(int content, int limit);
  void load(SuccessHandler success, FailureHandler failure);
  const Fields& fields() const { return fields_; }

 private:
  explicit ProductDisplayRequest(Fields fields) : fields_(std::move(fields)) {}
  Fields fields_;
};

// ---- Reviews ---------------------------------------------------------------

struct ReviewsResponse {
  // The page of reviews; none when the service sent no list at all.
  std::optional<std::vector<Review>> results;
  std::int64_t totalResults = 0;  // matching reviews before paging
};

class ReviewsRequest : public std::enable_shared_from_this<ReviewsRequest> {
 public:
  using SuccessHandler = std::function<void(const ReviewsResponse&)>;
  struct Sort {
    int field;
    int order;
  };
  struct Filter {
    int field;
    int op;
    std::vector<std::string> values;
  };
  struct Fields {
    std::string productId;
    std::int32_t limit;
    std::int32_t offset;
    // Sorts apply in the order added (the first one decides, later ones
    // break ties); filters all have to match.
    std::vector<Sort> sorts;
    std::vector<Filter> filters;
  };

  // Limit before offset. The service refuses a limit below 1 or an offset
  // below 0 when the request is loaded.
  static std::shared_ptr<ReviewsRequest> make(std::string productId, std::int32_t limit,
                                              std::int32_t offset);
  ReviewsRequest& addSort(int field, int order);
  ReviewsRequest& addFilter(int field, int op, std::vector<std::string> values);
  void load(SuccessHandler success, FailureHandler failure);
  const Fields& fields() const { return fields_; }

 private:
  explicit ReviewsRequest(Fields fields) : fields_(std::move(fields)) {}
  Fields fields_;
};

// ---- Submissions -----------------------------------------------------------

struct FeedbackSubmissionResponse {
  std::string submissionId;  // the service's id of the stored feedback
};

class FeedbackSubmission : public std::enable_shared_from_this<FeedbackSubmission> {
 public:
  using SuccessHandler = std::function<void(const FeedbackSubmissionResponse&)>;
  struct Fields {
    Text contentId;
    int contentType;
    int feedbackType;
    Text userId;
    std::optional<int> vote;
  };

  static std::shared_ptr<FeedbackSubmission> make(Text contentId, int contentType,
                                                  int feedbackType);
  FeedbackSubmission& setUserId(Text userId);
  FeedbackSubmission& setVote(int vote);
  void submit(SuccessHandler success, FailureHandler failure);
  const Fields& fields() const { return fields_; }

 private:
  explicit FeedbackSubmission(Fields fields) : fields_(std::move(fields)) {}
  Fields fields_;
};

struct ReviewSubmissionResponse {
  std::string submissionId;  // the service's id of the stored review
};

class ReviewSubmission : public std::enable_shared_from_this<ReviewSubmission> {
 public:
  using SuccessHandler = std::function<void(const ReviewSubmissionResponse&)>;
  struct Fields {
    Text title;
    Text reviewText;
    std::uint64_t rating;
    Text productId;
    Text fingerprint;
    Text userNickname;
    Text userId;
    // The recommendation and the two flags: a number object (true/false,
    // 1/0) or nil, recorded as given.
    ns::Value recommended;
    Text userEmail;
    ns::Value sendEmailAlertWhenPublished;
    ns::Value agreedToTermsAndConditions;
  };

  static std::shared_ptr<ReviewSubmission> make(Text title, Text reviewText, std::uint64_t rating,
                                                Text productId);
  ReviewSubmission& setFingerprint(Text fingerprint);
  ReviewSubmission& setUserNickname(Text nickname);
  ReviewSubmission& setUserId(Text userId);
  ReviewSubmission& setRecommended(ns::Value recommended);
  ReviewSubmission& setUserEmail(Text email);
  ReviewSubmission& setSendEmailAlertWhenPublished(ns::Value send);
  ReviewSubmission& setAgreedToTermsAndConditions(ns::Value agreed);
  void submit(SuccessHandler success, FailureHandler failure);
  const Fields& fields() const { return fields_; }

 private:
  explicit ReviewSubmission(Fields fields) : fields_(std::move(fields)) {}
  Fields fields_;
};

// ---- Analytics events ------------------------------------------------------
// An event is its name and its fields, in the order its constructor takes
// them, which is the order the trace shows them in. An absent text, and
// additional parameters not given, are nil.

using Parameters = std::optional<ns::Dictionary>;

struct Event {
  std::string name;
  std::vector<std::pair<std::string, ns::Value>> fields;
};

struct FeatureUsedEvent : Event {
  FeatureUsedEvent(Text productId, Text brand, int productType, int feature,
                   Parameters additionalParameters);
};

struct PageViewEvent : Event {
  PageViewEvent(Text productId, int productType, Text brand, Text categoryId, Text rootCategoryId,
                Parameters additionalParameters);
};

struct InViewEvent : Event {
  InViewEvent(Text productId, Text brand, int productType, Text containerId,
              Parameters additionalParameters);
};

struct ViewedContentEvent : Event {
  ViewedContentEvent(Text productId, Text rootCategoryId, Text categoryId, int productType,
                     Text brand, Parameters additionalParameters);
};

struct ImpressionEvent : Event {
  ImpressionEvent(Text productId, Text contentId, Text categoryId, int productType, int contentType,
                  Text brand, Parameters additionalParameters);
};

// ---- The client ------------------------------------------------------------

class Client {
 public:
  // Selects the service environment: 1 the development (staging) service,
  // 0 production. Later calls replace earlier ones.
  static void configure(int developmentFlag);
  // The flag of the last configure(), none before the first.
  static std::optional<int> developmentFlag();

  // Hands one event to the client, which records it at once. Any thread.
  static void trackEvent(Event event);

  // Test hooks.
  // Answers started but not yet delivered (continuation not yet returned).
  static long outstanding();
  // Blocks until every outstanding answer has been delivered and its
  // continuations released. False on time-out, or at once when called from a
  // continuation (the client's own queue), where waiting could never end.
  static bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Forgets the configuration, the use counts of configured failures and the
  // submission counter. Call while nothing is outstanding.
  static void reset();
};

}  // namespace reviews
