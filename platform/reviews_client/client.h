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
// the client's own; constants for them are in reviews::code. Building a
// request is not thread-safe: build and load each request on one thread.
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
#include <variant>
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
  std::optional<std::string> identifier;
  std::int32_t rating = 0;
  std::optional<std::string> userNickname;
  std::optional<double> submissionTime;  // seconds since 1970-01-01T00:00:00Z
  std::optional<std::string> reviewText;
  std::optional<std::string> title;
  std::optional<ns::Number> totalPositiveFeedbackCount;
};

struct Product {
  std::string identifier;
  std::optional<std::string> brand;
  // Present only when statistics were included and the product has them.
  std::optional<ReviewStatistics> reviewStatistics;
  // The first reviews of the product, when review content was included.
  std::vector<Review> includedReviews;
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

  static std::shared_ptr<ProductDisplayRequest> make(std::optional<std::string> productId);

  // Each builder step changes this request and returns it.
  ProductDisplayRequest& includeStatistics(int statistics);
  ProductDisplayRequest& includeContent(int content, int limit);
  void load(SuccessHandler success, FailureHandler failure);

  const std::optional<std::string>& productId() const { return productId_; }
  const std::vector<int>& statistics() const { return statistics_; }
  const std::vector<Content>& contents() const { return contents_; }

 private:
  explicit ProductDisplayRequest(std::optional<std::string> productId)
      : productId_(std::move(productId)) {}
  std::optional<std::string> productId_;
  std::vector<int> statistics_;
  std::vector<Content> contents_;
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

  // Limit before offset. The service refuses a limit below 1 or an offset
  // below 0 when the request is loaded.
  static std::shared_ptr<ReviewsRequest> make(std::optional<std::string> productId,
                                              std::int32_t limit, std::int32_t offset);

  // Sorts apply in the order added (the first one decides, later ones break
  // ties); filters all have to match.
  ReviewsRequest& addSort(int field, int order);
  ReviewsRequest& addFilter(int field, int op, std::vector<std::string> values);
  void load(SuccessHandler success, FailureHandler failure);

  const std::optional<std::string>& productId() const { return productId_; }
  std::int32_t limit() const { return limit_; }
  std::int32_t offset() const { return offset_; }
  const std::vector<Sort>& sorts() const { return sorts_; }
  const std::vector<Filter>& filters() const { return filters_; }

 private:
  ReviewsRequest(std::optional<std::string> productId, std::int32_t limit, std::int32_t offset)
      : productId_(std::move(productId)), limit_(limit), offset_(offset) {}
  std::optional<std::string> productId_;
  std::int32_t limit_;
  std::int32_t offset_;
  std::vector<Sort> sorts_;
  std::vector<Filter> filters_;
};

// ---- Submissions -----------------------------------------------------------

struct FeedbackSubmissionResponse {
  std::string submissionId;  // the service's id of the stored feedback
};

class FeedbackSubmission : public std::enable_shared_from_this<FeedbackSubmission> {
 public:
  using SuccessHandler = std::function<void(const FeedbackSubmissionResponse&)>;

  static std::shared_ptr<FeedbackSubmission> make(std::optional<std::string> contentId,
                                                  int contentType, int feedbackType);

  FeedbackSubmission& setUserId(std::optional<std::string> userId);
  FeedbackSubmission& setVote(int vote);
  void submit(SuccessHandler success, FailureHandler failure);

  const std::optional<std::string>& contentId() const { return contentId_; }
  int contentType() const { return contentType_; }
  int feedbackType() const { return feedbackType_; }
  const std::optional<std::string>& userId() const { return userId_; }
  std::optional<int> vote() const { return vote_; }

 private:
  FeedbackSubmission(std::optional<std::string> contentId, int contentType, int feedbackType)
      : contentId_(std::move(contentId)), contentType_(contentType), feedbackType_(feedbackType) {}
  std::optional<std::string> contentId_;
  int contentType_;
  int feedbackType_;
  std::optional<std::string> userId_;
  std::optional<int> vote_;
};

struct ReviewSubmissionResponse {
  std::string submissionId;  // the service's id of the stored review
};

class ReviewSubmission : public std::enable_shared_from_this<ReviewSubmission> {
 public:
  using SuccessHandler = std::function<void(const ReviewSubmissionResponse&)>;

  static std::shared_ptr<ReviewSubmission> make(std::optional<std::string> title,
                                                std::optional<std::string> reviewText,
                                                std::uint64_t rating,
                                                std::optional<std::string> productId);

  ReviewSubmission& setFingerprint(std::optional<std::string> fingerprint);
  ReviewSubmission& setUserNickname(std::optional<std::string> nickname);
  ReviewSubmission& setUserId(std::optional<std::string> userId);
  // A number object (true/false, 1/0) or nil.
  ReviewSubmission& setRecommended(ns::Value recommended);
  ReviewSubmission& setUserEmail(std::optional<std::string> email);
  ReviewSubmission& setSendEmailAlertWhenPublished(ns::Value send);
  ReviewSubmission& setAgreedToTermsAndConditions(ns::Value agreed);
  void submit(SuccessHandler success, FailureHandler failure);

  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& reviewText() const { return reviewText_; }
  std::uint64_t rating() const { return rating_; }
  const std::optional<std::string>& productId() const { return productId_; }
  const std::optional<std::string>& fingerprint() const { return fingerprint_; }
  const std::optional<std::string>& userNickname() const { return userNickname_; }
  const std::optional<std::string>& userId() const { return userId_; }
  const ns::Value& recommended() const { return recommended_; }
  const std::optional<std::string>& userEmail() const { return userEmail_; }
  const ns::Value& sendEmailAlertWhenPublished() const { return sendEmailAlert_; }
  const ns::Value& agreedToTermsAndConditions() const { return agreedToTerms_; }

 private:
  ReviewSubmission(std::optional<std::string> title, std::optional<std::string> reviewText,
                   std::uint64_t rating, std::optional<std::string> productId)
      : title_(std::move(title)),
        reviewText_(std::move(reviewText)),
        rating_(rating),
        productId_(std::move(productId)) {}
  std::optional<std::string> title_;
  std::optional<std::string> reviewText_;
  std::uint64_t rating_;
  std::optional<std::string> productId_;
  std::optional<std::string> fingerprint_;
  std::optional<std::string> userNickname_;
  std::optional<std::string> userId_;
  ns::Value recommended_;
  std::optional<std::string> userEmail_;
  ns::Value sendEmailAlert_;
  ns::Value agreedToTerms_;
};

// ---- Analytics events ------------------------------------------------------
// Each event takes its fields in the order its constructor lists them.

using Text = std::optional<std::string>;
using Parameters = std::optional<ns::Dictionary>;

struct FeatureUsedEvent {
  FeatureUsedEvent(Text productId, Text brand, int productType, int feature,
                   Parameters additionalParameters)
      : productId(std::move(productId)),
        brand(std::move(brand)),
        productType(productType),
        feature(feature),
        additionalParameters(std::move(additionalParameters)) {}
  Text productId;
  Text brand;
  int productType;
  int feature;
  Parameters additionalParameters;
};

struct PageViewEvent {
  PageViewEvent(Text productId, int productType, Text brand, Text categoryId, Text rootCategoryId,
                Parameters additionalParameters)
      : productId(std::move(productId)),
        productType(productType),
        brand(std::move(brand)),
        categoryId(std::move(categoryId)),
        rootCategoryId(std::move(rootCategoryId)),
        additionalParameters(std::move(additionalParameters)) {}
  Text productId;
  int productType;
  Text brand;
  Text categoryId;
  Text rootCategoryId;
  Parameters additionalParameters;
};

struct InViewEvent {
  InViewEvent(Text productId, Text brand, int productType, Text containerId,
              Parameters additionalParameters)
      : productId(std::move(productId)),
        brand(std::move(brand)),
        productType(productType),
        containerId(std::move(containerId)),
        additionalParameters(std::move(additionalParameters)) {}
  Text productId;
  Text brand;
  int productType;
  Text containerId;
  Parameters additionalParameters;
};

struct ViewedContentEvent {
  ViewedContentEvent(Text productId, Text rootCategoryId, Text categoryId, int productType,
                     Text brand, Parameters additionalParameters)
      : productId(std::move(productId)),
        rootCategoryId(std::move(rootCategoryId)),
        categoryId(std::move(categoryId)),
        productType(productType),
        brand(std::move(brand)),
        additionalParameters(std::move(additionalParameters)) {}
  Text productId;
  Text rootCategoryId;
  Text categoryId;
  int productType;
  Text brand;
  Parameters additionalParameters;
};

struct ImpressionEvent {
  ImpressionEvent(Text productId, Text contentId, Text categoryId, int productType, int contentType,
                  Text brand, Parameters additionalParameters)
      : productId(std::move(productId)),
        contentId(std::move(contentId)),
        categoryId(std::move(categoryId)),
        productType(productType),
        contentType(contentType),
        brand(std::move(brand)),
        additionalParameters(std::move(additionalParameters)) {}
  Text productId;
  Text contentId;
  Text categoryId;
  int productType;
  int contentType;
  Text brand;
  Parameters additionalParameters;
};

using Event =
    std::variant<FeatureUsedEvent, PageViewEvent, InViewEvent, ViewedContentEvent, ImpressionEvent>;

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
