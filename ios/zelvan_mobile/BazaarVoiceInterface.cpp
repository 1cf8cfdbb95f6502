// BazaarVoiceInterface: ratings and reviews for the JavaScript application.
//
// Read requests (a product's star-rating distribution, pages of reviews),
// submissions (feedback on held content, new reviews) and the service's
// analytics events, all through the ratings-and-reviews client.
//
// The module keeps nothing between calls. A request method builds the
// client's request, hands it two continuations and returns; the client keeps
// the request alive and later calls exactly one continuation on its own
// queue. Each continuation captures only the call's bridge callback (never
// the module or the request), so an outstanding request keeps neither alive,
// and requests answer in the order the client completes them. The module
// writes no native log lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fingerprint_client/fingerprint.h"
#include "platform/foundation/value.h"
#include "platform/reviews_client/client.h"
#include "platform/runtime/module.h"

namespace {

using reviews::Client;

constexpr const char* kInvalidProductId = "invalid product id";
constexpr const char* kServerError = "Server Error, please try again later";

// [null, result]
ns::Array succeeded(ns::Value result) {
  return {ns::Value::null(), std::move(result)};
}
// [error, null]
ns::Array failed(ns::Value error) {
  return {std::move(error), ns::Value::null()};
}

// The client's error list as it gave it. A failure without any list still
// has to read as a failure in JavaScript (a null error slot means success),
// so it becomes an empty list: the error slot keeps its kind, a list, and
// holds nothing the client did not say.
ns::Value errorList(const std::optional<ns::Array>& errors) {
  return ns::Value(errors ? *errors : ns::Array{});
}

// ---- Read requests ---------------------------------------------------------

struct SortRow {
  std::string_view word;
  int field;
  int order;
};

// Compared in this order, whole text, letter case counting. Anything else,
// or no word, sorts like "newest".
constexpr SortRow kSorts[] = {
    {"newest", reviews::code::kSortSubmissionTime, reviews::code::kOrderDescending},
    {"oldest", reviews::code::kSortSubmissionTime, reviews::code::kOrderAscending},
    {"highest", reviews::code::kSortRating, reviews::code::kOrderDescending},
    {"lowest", reviews::code::kSortRating, reviews::code::kOrderAscending},
    {"popular", reviews::code::kSortTotalPositiveFeedbackCount, reviews::code::kOrderDescending},
};
constexpr SortRow kDefaultSort{"", reviews::code::kSortSubmissionTime,
                               reviews::code::kOrderDescending};

const SortRow& sortFor(const rt::Text& sort) {
  if (sort) {
    for (const auto& row : kSorts) {
      if (row.word == *sort) return row;
    }
  }
  return kDefaultSort;
}

// The star-rating distribution; counts the client lacks are left out.
ns::Dictionary distributionOf(const reviews::Product& product) {
  ns::Dictionary out;
  if (!product.reviewStatistics || !product.reviewStatistics->ratingDistribution) return out;
  const auto& d = *product.reviewStatistics->ratingDistribution;
  auto put = [&out](const char* key, const std::optional<ns::Number>& count) {
    if (count) out.emplace(key, ns::Value(*count));
  };
  put("oneStarCount", d.oneStarCount);
  put("twoStarCount", d.twoStarCount);
  put("threeStarCount", d.threeStarCount);
  put("fourStarCount", d.fourStarCount);
  put("fiveStarCount", d.fiveStarCount);
  return out;
}

// One review for JavaScript. Values the review lacks leave their key out
// (never the null object); "rating" and "submissionTime" are always there.
ns::Dictionary reviewOf(const reviews::Review& review) {
  ns::Dictionary out;
  auto putText = [&out](const char* key, const std::optional<std::string>& text) {
    if (text) out.emplace(key, ns::Value(*text));
  };
  putText("identifier", review.identifier);
  out.emplace("rating", ns::Value::integer(static_cast<std::int64_t>(review.rating)));
  putText("userNickname", review.userNickname);
  out.emplace("submissionTime", ns::Value::real(review.submissionTime.value_or(0.0)));
  putText("reviewText", review.reviewText);
  putText("title", review.title);
  if (review.totalPositiveFeedbackCount) {
    out.emplace("totalPositiveFeedbackCount", ns::Value(*review.totalPositiveFeedbackCount));
  }
  return out;
}

// ---- Submissions -----------------------------------------------------------

// What a shopper is shown for one refused review: the text after the last
// ": " of the error's description (the service prefixes its messages with
// codes such as "ERROR_FORM_REQUIRED: "), or the whole description when it
// has none.
std::string messageOf(const ns::Value& error) {
  std::string description =
      error.error() ? error.error()->localizedDescription : error.description();
  auto at = description.rfind(": ");
  return at == std::string::npos ? description : description.substr(at + 2);
}

ns::Array messagesOf(const std::optional<ns::Array>& errors) {
  ns::Array messages;
  if (errors) {
    for (const auto& e : *errors) messages.emplace_back(messageOf(e));
  }
  if (messages.empty()) messages.emplace_back(kServerError);
  return messages;
}

// ---- Events ----------------------------------------------------------------

struct FeatureRow {
  std::string_view word;
  int feature;
};

// Only these words are sent; any other word, or none, sends nothing.
constexpr FeatureRow kFeatures[] = {
    {"feedback", reviews::code::kFeatureFeedback},
    {"report", reviews::code::kFeatureInappropriate},
    {"review", reviews::code::kFeatureWriteReview},
};

constexpr int kProductType = reviews::code::kProductTypeProduct;

// ---- The module --------------------------------------------------------------

class BazaarVoiceInterface : public rt::Module {
 public:
  static const char* moduleName() { return ""; }

  void retrieveProductStats(rt::Text productId, rt::Callback callback) {
    if (!productId) {
      callback(failed(ns::Value(kInvalidProductId)));
      return;
    }
    auto request = reviews::ProductDisplayRequest::make(std::move(*productId));
    request->includeStatistics(reviews::code::kStatisticsReviews);
    request->includeContent(reviews::code::kContentReviews, 1);
    request->load(
        [callback](const reviews::ProductDisplayResponse& response) {
          // A success without a product is the service saying it has nothing
          // to show for the id. It is answered like a product without
          // statistics, [null, {}]: the client did not fail, JavaScript
          // already draws an empty distribution as "no ratings yet", and an
          // error text of our own would make a routine answer look like a
          // failure. Either way the caller hears back exactly once.
          callback(succeeded(
              ns::Value(response.result ? distributionOf(*response.result) : ns::Dictionary{})));
        },
        [callback](std::optional<ns::Array> errors) { callback(failed(errorList(errors))); });
  }

  void retrieveProductReviews(rt::Text productId, std::int32_t offset, std::int32_t limit,
                              rt::Text sort, rt::TextArrayArg filter, rt::Callback callback) {
    if (!productId) {
      callback(failed(ns::Value(kInvalidProductId)));
      return;
    }
    // The client takes the limit before the offset.
    auto request = reviews::ReviewsRequest::make(std::move(*productId), limit, offset);
    const SortRow& row = sortFor(sort);
    request->addSort(row.field, row.order);
    // One filter for the whole list of ratings, and none for an empty list.
    if (filter && !filter->empty()) {
      request->addFilter(reviews::code::kFilterRating, reviews::code::kFilterEqualTo,
                         std::move(*filter));
    }
    request->load(
        [callback](const reviews::ReviewsResponse& response) {
          ns::Array list;
          if (response.results) {
            list.reserve(response.results->size());
            for (const auto& review : *response.results) list.emplace_back(reviewOf(review));
          }
          callback(succeeded(ns::Value(std::move(list))));
        },
        [callback](std::optional<ns::Array> errors) { callback(failed(errorList(errors))); });
  }

  void submitFeedback(rt::Text submissionId, rt::Text userId, rt::Text vote,
                      rt::Callback callback) {
    const bool report = vote == "report";
    auto submission = reviews::FeedbackSubmission::make(
        std::move(submissionId), reviews::code::kContentTypeReview,
        report ? reviews::code::kFeedbackInappropriate : reviews::code::kFeedbackHelpfulness);
    submission->setUserId(std::move(userId));
    // A report carries no vote.
    if (!report) {
      submission->setVote(vote == "yes" ? reviews::code::kVotePositive
                                        : reviews::code::kVoteNegative);
    }
    submission->submit(
        [callback](const reviews::FeedbackSubmissionResponse&) {
          callback(succeeded(ns::Value::integer(1)));
        },
        // The error objects themselves go back. A failure without a list is
        // answered [[], null] (see errorList).
        [callback](std::optional<ns::Array> errors) { callback(failed(errorList(errors))); });
  }

  void submitReview(rt::Text productId, rt::Text userId, rt::Text userEmail, std::uint64_t rating,
                    rt::NumberArg recommend, rt::Text reviewTitle, rt::Text reviewText,
                    rt::Text userNickname, rt::Callback callback) {
    auto submission = reviews::ReviewSubmission::make(std::move(reviewTitle), std::move(reviewText),
                                                      rating, std::move(productId));
    submission->setFingerprint(Fingerprint::fingerprint());
    submission->setUserNickname(std::move(userNickname));
    submission->setUserId(std::move(userId));
    submission->setRecommended(recommend ? ns::Value(*recommend) : ns::Value());
    submission->setUserEmail(std::move(userEmail));
    submission->setSendEmailAlertWhenPublished(ns::Value::boolean(true));
    submission->setAgreedToTermsAndConditions(ns::Value::boolean(true));
    submission->submit(
        [callback](const reviews::ReviewSubmissionResponse&) {
          callback(succeeded(ns::Value::integer(1)));
        },
        // Messages a shopper can read, never an empty list.
        [callback](std::optional<ns::Array> errors) {
          callback(failed(ns::Value(messagesOf(errors))));
        });
  }

  void cgcInteractionEvent(rt::Text productId, rt::Text brandId, rt::Text feature) {
    if (!feature) return;
    for (const auto& row : kFeatures) {
      if (row.word == *feature) {
        Client::trackEvent(reviews::FeatureUsedEvent(std::move(productId), std::move(brandId),
                                                     kProductType, row.feature, std::nullopt));
        return;
      }
    }
  }

  void pageViewEvent(rt::Text productId, rt::Text brandId) {
    Client::trackEvent(reviews::PageViewEvent(std::move(productId), kProductType,
                                              std::move(brandId), std::nullopt, std::nullopt,
                                              std::nullopt));
  }

  void inViewEvent(rt::Text productId, rt::Text brandId, rt::Text containerId) {
    Client::trackEvent(reviews::InViewEvent(std::move(productId), std::move(brandId), kProductType,
                                            std::move(containerId), std::nullopt));
  }

  void viewedCgcEvent(rt::Text productId, rt::Text brandId) {
    Client::trackEvent(reviews::ViewedContentEvent(std::move(productId), std::nullopt, std::nullopt,
                                                   kProductType, std::move(brandId), std::nullopt));
  }

  void reviewImpressionEvent(rt::Text productId, rt::Text brandId, rt::Text contentId) {
    Client::trackEvent(reviews::ImpressionEvent(
        std::move(productId), std::move(contentId), std::nullopt, kProductType,
        reviews::code::kImpressionContentReview, std::move(brandId), std::nullopt));
  }
};

const rt::ExportedMethod kMethods[] = {
    RT_EXPORT_METHOD(BazaarVoiceInterface, retrieveProductStats,
                     "retrieveProductStats:(text)productId callback:(callback)callback"),
    RT_EXPORT_METHOD(BazaarVoiceInterface, retrieveProductReviews,
                     "retrieveProductReviews:(text)productId offset:(int32)offset "
                     "limit:(int32)limit sort:(text)sort filter:(array<text>)filter "
                     "callback:(callback)callback"),
    RT_EXPORT_METHOD(BazaarVoiceInterface, submitFeedback,
                     "submitFeedback:(text)submissionId userId:(text)userId vote:(text)vote "
                     "callback:(callback)callback"),
    RT_EXPORT_METHOD(BazaarVoiceInterface, submitReview,
                     "submitReview:(text)productId userId:(text)userId "
                     "userEmail:(text)userEmail rating:(uint64)rating "
                     "recommend:(nonnull number)recommend reviewTitle:(text)reviewTitle "
                     "reviewText:(text)reviewText userNickname:(text)userNickname "
                     "callback:(callback)callback"),
    RT_EXPORT_METHOD(BazaarVoiceInterface, cgcInteractionEvent,
                     "cgcInteractionEvent:(text)productId brandId:(text)brandId "
                     "feature:(text)feature"),
    RT_EXPORT_METHOD(BazaarVoiceInterface, pageViewEvent,
                     "pageViewEvent:(text)productId brandId:(text)brandId"),
    RT_EXPORT_METHOD(BazaarVoiceInterface, inViewEvent,
                     "inViewEvent:(text)productId brandId:(text)brandId "
                     "containerId:(text)containerId"),
    RT_EXPORT_METHOD(BazaarVoiceInterface, viewedCgcEvent,
                     "viewedCgcEvent:(text)productId brandId:(text)brandId"),
    RT_EXPORT_METHOD(BazaarVoiceInterface, reviewImpressionEvent,
                     "reviewImpressionEvent:(text)productId brandId:(text)brandId "
                     "contentId:(text)contentId"),
};

const rt::ModuleClass kBazaarVoiceInterface{.className = "BazaarVoiceInterface",
                                            .moduleName = &BazaarVoiceInterface::moduleName,
                                            .methods = kMethods,
                                            .create = &rt::createModule<BazaarVoiceInterface>};

}  // namespace

RT_REGISTER_MODULE(kBazaarVoiceInterface)
