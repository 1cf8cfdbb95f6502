// The ratings-and-reviews service as the client sees it, played by the local
// data set of the device profile. Internal to the client: it decides what a
// request is answered with and after how long; client.cpp delivers it.
//
// Every call answers from the profile as it stands: the section and its
// data set are read once for each profile set (device::generation()), so
// tests may change the profile between requests. Safe to call from any
// thread.
#pragma once

#include <chrono>
#include <optional>
#include <variant>

#include "platform/foundation/value.h"
#include "platform/reviews_client/client.h"

namespace reviews::detail {

template <class Response>
struct Outcome {
  // Success with the response, or failure with the error list (or none).
  std::variant<Response, std::optional<ns::Array>> answer;
  std::chrono::milliseconds delay{0};
};

// One ns::Error of the client: "CODE: message"; the error code follows the
// prefix (ERROR_FORM_ a refused submission, ERROR_PARAM_ a refused request,
// ERROR_CLIENT_NOT_CONFIGURED the client used before configure()).
ns::Value makeError(std::string text);

Outcome<ProductDisplayResponse> productDisplay(const ProductDisplayRequest& request);
Outcome<ReviewsResponse> reviews(const ReviewsRequest& request);
Outcome<FeedbackSubmissionResponse> feedback(const FeedbackSubmission& submission);
Outcome<ReviewSubmissionResponse> review(const ReviewSubmission& submission);

// Forgets the use counts of configured failures and the submission counter.
void resetService();

// Seconds since 1970 of an ISO 8601 time ("2021-03-04T05:06:07.25Z",
// "2021-03-04T07:06:07+02:00"; without a zone, UTC); none when the text is
// not one. The profile check takes a review's submissionTime text by it.
std::optional<double> parseTime(std::string_view text);

}  // namespace reviews::detail
