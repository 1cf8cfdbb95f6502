/*
 * Tests the reviews client against a device profile whose "reviews" section holds the products,
 * reviews, failures and delays the client answers from. Each test starts from Client::reset(), the
 * kProfile profile and configure(0). Each ends by waiting for the client to go idle and restoring
 * the profile and app directory, so no pending answer or failure count carries into the next test.
 * Requests go through answerOf, which hands the client two continuations that record into a shared
 * Answer and then blocks on Client::waitIdle(). Results are checked on the delivered answers and
 * on the client's trace events, read back per op from the fixture's trace::Capture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/device/profile.h"
#include "platform/dispatch/queue.h"
#include "platform/reviews_client/client.h"
#include "platform/reviews_client/service.h"
#include "platform/trace/trace.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace reviews;

// What one load or submit was answered with.
template <class Response>
struct Answer {
  // Counts deliveries on either side together; the submission tests expect exactly 1, so an answer
  // given twice, or on both sides, would show here.
  int calls = 0;
  // Set only by the success side; stays empty when the failure side ran.
  std::optional<Response> response;
  // The outer optional tells that the failure side ran; the inner one is what it was given, which
  // can itself be empty, as for a profile failure whose "errors" is null.
  std::optional<std::optional<ns::Array>> errors;  // set when the failure side was called
  // The thread that delivered the answer; left default-constructed if nothing was delivered.
  std::thread::id thread;
};

// Starts a load or submit through `start(success, failure)` and waits for
// the client to deliver its answer.
template <class Response, class Start>
Answer<Response> answerOf(Start start) {
  // Held by shared_ptr because the client keeps copies of both continuations, and each copy then
  // owns the Answer for as long as it lives, even past this function's return.
  auto a = std::make_shared<Answer<Response>>();
  // `start` must hand both continuations to the client before it returns; the overloads below
  // capture their request by reference, which stays valid only because start runs inside answerOf.
  start(
      [a](const Response& r) {
        ++a->calls;
        a->response = r;
        a->thread = std::this_thread::get_id();
      },
      [a](std::optional<ns::Array> e) {
        ++a->calls;
        a->errors = std::move(e);
        a->thread = std::this_thread::get_id();
      });
  // Only once the client has no outstanding work is *a complete; the copy returned is a snapshot
  // taken then.
  EXPECT_TRUE(Client::waitIdle());
  return *a;
}

// The four overloads differ only in the response type they name, which answerOf needs spelled out
// because it cannot deduce it from the start lambda.
Answer<ReviewsResponse> load(const std::shared_ptr<ReviewsRequest>& r) {
  return answerOf<ReviewsResponse>([&](auto s, auto f) { r->load(s, f); });
}

Answer<ProductDisplayResponse> load(const std::shared_ptr<ProductDisplayRequest>& r) {
  return answerOf<ProductDisplayResponse>([&](auto s, auto f) { r->load(s, f); });
}

Answer<ReviewSubmissionResponse> submit(const std::shared_ptr<ReviewSubmission>& r) {
  return answerOf<ReviewSubmissionResponse>([&](auto s, auto f) { r->submit(s, f); });
}

Answer<FeedbackSubmissionResponse> submit(const std::shared_ptr<FeedbackSubmission>& r) {
  return answerOf<FeedbackSubmissionResponse>([&](auto s, auto f) { r->submit(s, f); });
}

// Maps each error to its localizedDescription, or "?" for an entry with no error; a failure
// delivered with no list gives an empty vector, the same as an empty list.
std::vector<std::string> texts(const std::optional<ns::Array>& errors) {
  std::vector<std::string> out;
  if (!errors) return out;
  for (const auto& e : *errors) out.push_back(e.error() ? e.error()->localizedDescription : "?");
  return out;
}

// Calls results.value(), so it throws std::bad_optional_access on a response with no list; reviews
// without an identifier show as "-".
std::vector<std::string> ids(const ReviewsResponse& r) {
  std::vector<std::string> out;
  for (const auto& review : r.results.value()) out.push_back(review.identifier.value_or("-"));
  return out;
}

// Six reviews of "p1" whose orders by time, rating and helpfulness all differ;
// r4 has no time and r3 no feedback count, so both show where missing values go.
const char* kProfile = R"({
  "reviews": {
    "products": {
      "p1": {
        "brand": "Acme",
        "distribution": {"oneStarCount": 0, "twoStarCount": 1, "threeStarCount": 2,
                         "fourStarCount": 3, "fiveStarCount": 4},
        "reviews": [
          {"identifier": "r1", "rating": 5, "submissionTime": 1000, "totalPositiveFeedbackCount": 3,
           "userNickname": "ann", "title": "Great", "reviewText": "Works well"},
          {"identifier": "r2", "rating": 3, "submissionTime": 3000, "totalPositiveFeedbackCount": 10},
          {"identifier": "r3", "rating": 5, "submissionTime": 2000},
          {"identifier": "r4", "rating": 1, "totalPositiveFeedbackCount": 0},
          {"identifier": "r5", "rating": 4, "submissionTime": "1970-01-01T01:00:00.5Z",
           "totalPositiveFeedbackCount": 7},
          {"identifier": "r6", "rating": 2, "submissionTime": 500, "totalPositiveFeedbackCount": 3}
        ]
      },
      "noFour": {"distribution": {"oneStarCount": 1, "twoStarCount": 2, "threeStarCount": 3,
                                  "fiveStarCount": 5}},
      "bare": {"noStatistics": true},
      "noDistribution": {},
      "nullList": {"reviews": null},
      "": {"reviews": [{"identifier": "e1", "rating": 3}]}
    },
    "noProductFor": ["ghost"]
  }
})";

class ReviewsClient : public ::testing::Test {
 protected:
  // Reset comes first so nothing from an earlier test survives into the profile and configuration
  // set here; the app directory is saved because some tests point it at a temporary directory.
  void SetUp() override {
    Client::reset();
    device::setProfile(json::parse(kProfile));
    savedAppDir_ = device::appDir();
    // Configured with development flag 0; the unconfigured test undoes this with its own reset().
    Client::configure(0);
  }

  void TearDown() override {
    // Waiting before reset() keeps an answer still due from running after the client and profile
    // are torn down.
    EXPECT_TRUE(Client::waitIdle());
    Client::reset();
    device::setProfile(json::object());
    device::setAppDir(savedAppDir_);
  }

  // Starts again from kProfile each time, so a second call drops whatever an earlier setSection
  // set, and only the named key of "reviews" differs from the base profile.
  void setSection(const std::string& key, json value) {
    json profile = json::parse(kProfile);
    profile["reviews"][key] = std::move(value);
    device::setProfile(profile);
  }

  // Arguments of the client's trace events of one op, keys in written order.
  std::vector<trace::json> ops(std::string_view op) {
    // Only events of category "client" and name "reviews" are searched; each keeps its "args"
    // object, whose dump() the tests compare as text, so key order matters.
    std::vector<trace::json> out;
    for (const auto& e : capture_.of("client", "reviews")) {
      if (e["op"] == op) out.push_back(e["args"]);
    }
    return out;
  }

  // Collects trace events during the test; some tests clear it so that errors can be counted for
  // one step at a time.
  trace::Capture capture_;
  // The app directory from before the test, put back in TearDown.
  fs::path savedAppDir_;
};

TEST_F(ReviewsClient, ProductDisplayCarriesStatisticsAsTheDataSetHasThem) {
  // Asks for statistics and at most one content item, so every product below is loaded through the
  // same request shape.
  auto distributionOf = [](std::string id) {
    auto r = ProductDisplayRequest::make(std::move(id));
    r->includeStatistics(code::kStatisticsReviews).includeContent(code::kContentReviews, 1);
    return load(r);
  };

  auto full = distributionOf("p1");
  ASSERT_TRUE(full.response && full.response->result);
  EXPECT_EQ(full.response->result->identifier, "p1");
  const auto& d = full.response->result->reviewStatistics.value().ratingDistribution.value();
  EXPECT_EQ(d.oneStarCount, ns::Number::integer(0));
  EXPECT_EQ(d.fiveStarCount, ns::Number::integer(4));

  auto noFour = distributionOf("noFour");
  const auto& d4 = noFour.response.value().result.value().reviewStatistics.value();
  EXPECT_FALSE(d4.ratingDistribution.value().fourStarCount.has_value());
  EXPECT_EQ(d4.ratingDistribution.value().threeStarCount, ns::Number::integer(3));

  // "bare" sets noStatistics, so its result has no statistics at all, while "noDistribution" has
  // statistics with no distribution inside.
  EXPECT_FALSE(distributionOf("bare").response.value().result.value().reviewStatistics);
  auto noDistribution = distributionOf("noDistribution").response.value().result.value();
  EXPECT_FALSE(noDistribution.reviewStatistics.value().ratingDistribution);

  // "ghost" is listed under noProductFor: a success whose result is empty, unlike "nope", which is
  // in neither list and fails.
  auto ghost = distributionOf("ghost");
  ASSERT_TRUE(ghost.response);
  EXPECT_FALSE(ghost.response->result);

  auto unknown = distributionOf("nope");
  ASSERT_TRUE(unknown.errors);
  EXPECT_EQ(
      texts(*unknown.errors),
      std::vector<std::string>{"ERROR_PARAM_INVALID_PRODUCT_ID: no product with id \"nope\""});
  // An unknown product is a request error, a different code from the service code that profile
  // failures get.
  EXPECT_EQ(unknown.errors->value()[0].error()->domain, kErrorDomain);
  EXPECT_EQ(unknown.errors->value()[0].error()->code, kErrorRequest);

  // Statistics come only when asked for.
  auto plain = load(ProductDisplayRequest::make("p1"));
  EXPECT_FALSE(plain.response.value().result.value().reviewStatistics);

  auto loads = ops("loadProductDisplay");
  // Six loads through distributionOf plus the plain one make 7; request ids count from 1 in each
  // test because SetUp resets the client.
  ASSERT_EQ(loads.size(), 7u);
  EXPECT_EQ(loads[0].dump(), R"({"requestId":1,"productId":"p1","includeStatistics":[0],)"
                             R"("includeContent":[{"content":0,"limit":1}]})");
}

TEST_F(ReviewsClient, SortsFiltersAndPagesLikeTheService) {
  using Sorts = std::vector<std::pair<int, int>>;
  using Filters = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    Sorts sorts;
    Filters filters;
    int limit, offset;
    std::vector<std::string> want;
    std::int64_t total;
  };
  // Times are r1 1000, r2 3000, r3 2000, r4 none, r5 3600.5, r6 500, so "newest" gives r5, r2, r3,
  // r1, r6 with r4 last. Feedback counts 10, 7, 3, 3, 0 give r2, r5, r1, r6, r4, with r1 before r6
  // on their tie and r3, with no count, last. Under "second sort breaks ties", r1 and r3 are both
  // rated 5, and the newer r3 comes first. The two filters {4,5} and {5,1} leave only rating 5.
  const Case cases[] = {
      {"data order", {}, {}, 10, 0, {"r1", "r2", "r3", "r4", "r5", "r6"}, 6},
      {"newest, no time last", {{19, 1}}, {}, 10, 0, {"r5", "r2", "r3", "r1", "r6", "r4"}, 6},
      {"oldest, no time last", {{19, 0}}, {}, 10, 0, {"r6", "r1", "r3", "r2", "r5", "r4"}, 6},
      {"highest, ties keep order", {{17, 1}}, {}, 10, 0, {"r1", "r3", "r5", "r2", "r6", "r4"}, 6},
      {"lowest", {{17, 0}}, {}, 10, 0, {"r4", "r6", "r2", "r5", "r1", "r3"}, 6},
      {"popular, no count last", {{8, 1}}, {}, 10, 0, {"r2", "r5", "r1", "r6", "r4", "r3"}, 6},
      {"second sort breaks ties",
       {{17, 1}, {19, 1}},
       {},
       10,
       0,
       {"r3", "r1", "r5", "r2", "r6", "r4"},
       6},
      {"filter one rating", {}, {{"5"}}, 10, 0, {"r1", "r3"}, 2},
      {"filter and sort", {{17, 0}}, {{"4", "5"}}, 10, 0, {"r5", "r1", "r3"}, 3},
      {"two filters both apply", {}, {{"4", "5"}, {"5", "1"}}, 10, 0, {"r1", "r3"}, 2},
      {"filter matching nothing", {}, {{"0"}}, 10, 0, {}, 0},
      {"middle page", {{19, 1}}, {}, 2, 2, {"r3", "r1"}, 6},
      {"last partial page", {{19, 1}}, {}, 10, 5, {"r4"}, 6},
      {"past the end", {}, {}, 10, 6, {}, 6},
      {"huge page", {}, {}, INT32_MAX, INT32_MAX, {}, 6},
  };
  // Each case builds a fresh request, so sorts and filters never pile up across cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReviewsRequest::make("p1", c.limit, c.offset);
    for (auto [field, order] : c.sorts) r->addSort(field, order);
    // Every filter uses field 17 and op 4, the same codes the trace below records; several filters
    // must all hold.
    for (const auto& values : c.filters) r->addFilter(17, 4, values);
    auto a = load(r);
    ASSERT_TRUE(a.response);
    EXPECT_EQ(ids(*a.response), c.want);
    // totalResults counts matches before paging: it equals the match count under filters and stays
    // 6 on every page, even past the end and with INT32_MAX for both limit and offset, whose sum
    // exceeds the int range.
    EXPECT_EQ(a.response->totalResults, c.total);
  }

  // What reached the client is on record with every code.
  auto r = ReviewsRequest::make("p1", 10, 20);
  // addSort and addFilter return the request, so they chain.
  r->addSort(19, 0).addFilter(17, 4, {"4", "5"});
  load(r);
  // Fifteen cases came before, so this sixteenth request has id 16; the trace records the offset
  // of 20 as given, although only six reviews exist.
  EXPECT_EQ(
      ops("loadReviews").back().dump(),
      R"({"requestId":16,"productId":"p1","limit":10,"offset":20,)"
      R"("sorts":[{"field":19,"order":0}],"filters":[{"field":17,"op":4,"values":["4","5"]}]})");
}

TEST_F(ReviewsClient, ReviewFieldsComeFromTheDataSet) {
  // With no sort the list keeps the data set's order, so list[i] is the (i+1)th review in
  // kProfile.
  auto a = load(ReviewsRequest::make("p1", 10, 0));
  const auto& list = a.response.value().results.value();
  ASSERT_EQ(list.size(), 6u);
  const Review& r1 = list[0];
  EXPECT_EQ(r1.rating, 5);
  EXPECT_EQ(r1.userNickname, "ann");
  EXPECT_EQ(r1.title, "Great");
  EXPECT_EQ(r1.reviewText, "Works well");
  EXPECT_EQ(r1.submissionTime, 1000.0);
  EXPECT_EQ(r1.totalPositiveFeedbackCount, ns::Number::integer(3));
  // r5's "1970-01-01T01:00:00.5Z" is one hour, 3600 s, past the epoch plus 0.5.
  EXPECT_EQ(list[4].submissionTime, 3600.5);  // from ISO text, fraction kept
  EXPECT_FALSE(list[3].submissionTime);
  EXPECT_FALSE(list[2].totalPositiveFeedbackCount);
  EXPECT_FALSE(list[1].title);

  // A product whose service answer has no list at all, and the empty id as a
  // product like any other.
  EXPECT_FALSE(load(ReviewsRequest::make("nullList", 10, 0)).response.value().results);
  EXPECT_EQ(ids(load(ReviewsRequest::make("", 10, 0)).response.value()),
            std::vector<std::string>{"e1"});

  struct TimeCase {
    const char* text;
    std::optional<double> want;
  };
  // Text with an offset is moved to UTC: 07:06:07.25+02:00 is 05:06:07.25Z, the first case's
  // second plus 0.25. Text with no zone reads as UTC; a day that does not exist, an offset without
  // a colon and plain words give no time.
  const TimeCase times[] = {
      {"2021-03-04T05:06:07Z", 1614834367.0},     {"2021-03-04T07:06:07.25+02:00", 1614834367.25},
      {"2021-03-04T05:06:07", 1614834367.0},      {"2021-02-30T00:00:00Z", std::nullopt},
      {"2021-03-04T05:06:07+0200", std::nullopt}, {"yesterday", std::nullopt},
  };
  // detail::parseTime is called directly, apart from any request.
  for (const auto& t : times) EXPECT_EQ(detail::parseTime(t.text), t.want) << t.text;
}

TEST_F(ReviewsClient, RefusesParametersAServiceWouldRefuse) {
  struct Case {
    std::string product;
    int limit, offset;
    std::vector<std::string> values;
    std::vector<std::string> want;
  };
  const std::vector<std::string> five{"5"};
  // Every case fails, and all errors found come in one list, limit before offset before filter
  // values; "5" passes while "five" and " 4", with its leading space, each fail on their own.
  const Case cases[] = {
      {"p1", 0, 0, five, {"ERROR_PARAM_INVALID_LIMIT: limit must be at least 1, not 0"}},
      {"p1",
       -5,
       -1,
       five,
       {"ERROR_PARAM_INVALID_LIMIT: limit must be at least 1, not -5",
        "ERROR_PARAM_INVALID_OFFSET: offset must not be negative, not -1"}},
      {"p1",
       1,
       0,
       {"5", "five", " 4"},
       {"ERROR_PARAM_INVALID_FILTER_VALUE: rating \"five\" is not a whole number",
        "ERROR_PARAM_INVALID_FILTER_VALUE: rating \" 4\" is not a whole number"}},
      {"nope", 1, 0, five, {"ERROR_PARAM_INVALID_PRODUCT_ID: no product with id \"nope\""}},
  };
  for (const auto& c : cases) {
    auto r = ReviewsRequest::make(c.product, c.limit, c.offset);
    // The same sort and filter codes in every case, so only the case's own parameters can cause
    // the errors.
    r->addSort(19, 1).addFilter(17, 4, c.values);
    auto a = load(r);
    ASSERT_TRUE(a.errors) << c.want[0];
    EXPECT_EQ(texts(*a.errors), c.want);
  }
}

TEST_F(ReviewsClient, FailuresConfiguredInTheProfile) {
  // Each entry picks one op; the first also names a product and sets times to 1, while the others
  // give no times.
  setSection("failures", json::parse(R"([
    {"op": "reviews", "productId": "p1", "errors": ["ERROR_BACKEND: one", "ERROR_TIMEOUT: two"],
     "times": 1},
    {"op": "productDisplay", "errors": null},
    {"op": "feedback", "contentId": "r1", "errors": []},
    {"op": "review", "errors": ["plain words"]}
  ])"));

  auto first = load(ReviewsRequest::make("p1", 10, 0));
  ASSERT_TRUE(first.errors && *first.errors);
  EXPECT_EQ(texts(*first.errors),
            (std::vector<std::string>{"ERROR_BACKEND: one", "ERROR_TIMEOUT: two"}));
  // Text that starts with an error code is given kErrorService, here checked on the second of the
  // two.
  EXPECT_EQ(first.errors->value()[1].error()->code, kErrorService);
  // The second p1 load succeeds because the first used up the entry's single time.
  EXPECT_TRUE(load(ReviewsRequest::make("p1", 10, 0)).response) << "used up after one time";
  EXPECT_TRUE(load(ReviewsRequest::make("", 10, 0)).response) << "another product";

  auto display = load(ProductDisplayRequest::make("p1"));
  ASSERT_TRUE(display.errors);
  // "errors": null makes the failure side run with no list, which Answer's two optionals tell
  // apart from an empty list.
  EXPECT_FALSE(*display.errors) << "failure without a list";

  auto fb = FeedbackSubmission::make("r1", 0, 1);
  fb->setUserId("u1").setVote(0);
  auto feedback = submit(fb);
  ASSERT_TRUE(feedback.errors && *feedback.errors);
  // An empty "errors" array still counts as a failure, delivered with an empty list.
  EXPECT_TRUE((*feedback.errors)->empty());

  auto review = submit(ReviewSubmission::make("t", "text", 5, "p1"));
  ASSERT_TRUE(review.errors);
  // Text with no code prefix is passed through whole as the description.
  EXPECT_EQ(texts(*review.errors), std::vector<std::string>{"plain words"});

  // Changed failures start counting afresh; reset() forgets the counts too.
  setSection("failures", json::parse(R"([{"op": "reviews", "errors": ["E: x"], "times": 1}])"));
  // Replacing the failures restarts their count, so this entry fails once more and then stops.
  EXPECT_TRUE(load(ReviewsRequest::make("p1", 10, 0)).errors);
  EXPECT_TRUE(load(ReviewsRequest::make("p1", 10, 0)).response);
  Client::reset();
  Client::configure(0);
  // With the profile unchanged, reset() brings the single failure back, so the counts live in the
  // client; configure(0) is needed again because reset leaves it unconfigured.
  EXPECT_TRUE(load(ReviewsRequest::make("p1", 10, 0)).errors);
}

// The answer must not come inside load(): the continuation waits for the test
// to say load() has returned, which could never happen if it ran inside.
TEST_F(ReviewsClient, AnswersOnItsOwnThreadAfterLoadReturnsAndKeepsTheRequestUntilThen) {
  // Dispatch work before the request, compared at the end to show that everything queued for the
  // answer has drained.
  long idleWork = dispatch::pendingWork();
  std::promise<void> loadReturned;
  std::shared_future<void> returned = loadReturned.get_future().share();
  std::atomic<bool> waitedForReturn{false};
  std::thread::id answerThread;
  // Captured by value in both continuations, so its use_count counts the copies the client still
  // holds.
  auto token = std::make_shared<int>(0);

  auto request = ReviewsRequest::make("p1", 3, 0);
  std::weak_ptr<ReviewsRequest> weak = request;
  // The success side blocks for up to 5 s on loadReturned, which is only set after the checks
  // below, so those checks see the client mid-load.
  request->load(
      [&, token](const ReviewsResponse&) {
        waitedForReturn = returned.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        answerThread = std::this_thread::get_id();
      },
      [token](std::optional<ns::Array>) { ADD_FAILURE() << "failure side called"; });
  // Drops the test's own reference, leaving the client's as the only one keeping the request
  // alive.
  request.reset();
  EXPECT_FALSE(weak.expired()) << "the client keeps the request while it loads";
  // One reference held here plus one in each continuation makes 3.
  EXPECT_EQ(token.use_count(), 3) << "and both continuations";
  EXPECT_GT(dispatch::pendingWork(), idleWork) << "the app is not idle while an answer is due";
  EXPECT_EQ(Client::outstanding(), 1);
  // Set only now, so waitedForReturn becomes true only if the continuation started after load()
  // had returned.
  loadReturned.set_value();

  ASSERT_TRUE(Client::waitIdle());
  EXPECT_TRUE(waitedForReturn);
  // The answer ran on a thread other than the test's.
  EXPECT_NE(answerThread, std::this_thread::get_id());
  EXPECT_TRUE(weak.expired()) << "released once answered";
  // Back to 1: once it answered, the client released both continuations.
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(Client::outstanding(), 0);
  // Pending work can lag behind waitIdle(), so it is polled for up to 4000 × 5 ms, 20 s, before
  // the final check.
  for (int i = 0; i < 4000 && dispatch::pendingWork() != idleWork; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(dispatch::pendingWork(), idleWork);

  auto answers = ops("answer");
  ASSERT_EQ(answers.size(), 1u);
  // Limit 3 from offset 0 gives r1, r2, r3 in data order, while totalResults still counts all six.
  EXPECT_EQ(answers[0].dump(), R"({"requestId":1,"request":"loadReviews","outcome":"success",)"
                               R"("reviewIds":["r1","r2","r3"],"totalResults":6})");
}

TEST_F(ReviewsClient, TwoRequestsAnswerInTheOrderTheServiceFinishes) {
  // latencyMs belongs to one product, so only the p1 load is slowed; delaysMs sets a delay per op,
  // here 20 ms for product display.
  json profile = json::parse(kProfile);
  // Far apart, so that no stall of a loaded machine between the requests
  // reorders their deadlines.
  profile["reviews"]["products"]["p1"]["latencyMs"] = 1000;
  profile["reviews"]["delaysMs"] = {{"productDisplay", 20}};
  device::setProfile(profile);

  // Continuations can run off the test's thread, so the shared order vector is guarded.
  std::mutex mu;
  std::vector<std::string> order;
  auto record = [&](std::string what) {
    std::lock_guard l(mu);
    order.push_back(std::move(what));
  };
  // Started as slow, fast, display, yet expected back as fast, display, slow: answers come as each
  // delay ends, not in the order of the calls.
  auto slow = ReviewsRequest::make("p1", 1, 0);
  slow->load([&](const ReviewsResponse& r) { record("slow " + ids(r).at(0)); },
             [&](auto) { record("slow failed"); });
  auto fast = ReviewsRequest::make("", 1, 0);
  fast->load([&](const ReviewsResponse& r) { record("fast " + ids(r).at(0)); },
             [&](auto) { record("fast failed"); });
  auto display = ProductDisplayRequest::make("bare");
  display->load([&](const ProductDisplayResponse& r) { record("display " + r.result->identifier); },
                [&](auto) { record("display failed"); });
  ASSERT_TRUE(Client::waitIdle());
  EXPECT_EQ(order, (std::vector<std::string>{"fast e1", "display bare", "slow r1"}));
}

TEST_F(ReviewsClient, ReviewSubmissionsAreCheckedAsTheServiceWould) {
  struct Case {
    const char* name;
    std::function<void(ReviewSubmission&)> change;
    std::vector<std::string> want;  // empty: accepted
  };
  // A submission with every field set and valid, which each case below changes in one way; make
  // takes title, text, rating and product, in that order.
  auto valid = [] {
    auto s = ReviewSubmission::make("Great", "Works well", 5, "p1");
    s->setFingerprint("fp-1")
        .setUserNickname("ann")
        .setUserId("u1")
        .setRecommended(ns::Value::boolean(true))
        .setUserEmail("ann@example.com")
        .setSendEmailAlertWhenPublished(ns::Value::boolean(true))
        .setAgreedToTermsAndConditions(ns::Value::boolean(true));
    return s;
  };
  // Absent optional fields are accepted, a number may take the place of recommended's boolean, and
  // a user id of only a space counts as missing, like an absent nickname.
  const Case cases[] = {
      {"valid", [](auto&) {}, {}},
      {"optional fields absent",
       [](auto& s) {
         s.setRecommended({}).setUserEmail(std::nullopt).setFingerprint(std::nullopt);
         s.setSendEmailAlertWhenPublished({});
       },
       {}},
      {"recommend as a plain number", [](auto& s) { s.setRecommended(ns::Value::integer(0)); }, {}},
      {"no nickname",
       [](auto& s) { s.setUserNickname(std::nullopt); },
       {"ERROR_FORM_REQUIRED: userNickname is required"}},
      {"blank user id",
       [](auto& s) { s.setUserId(" "); },
       {"ERROR_FORM_REQUIRED: userId is required"}},
      {"bad address",
       [](auto& s) { s.setUserEmail("ann.example.com"); },
       {"ERROR_FORM_INVALID_EMAILADDRESS: userEmail is not an e-mail address"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = valid();
    c.change(*s);
    auto a = submit(s);
    // Exactly one delivery, success or failure, per submit.
    EXPECT_EQ(a.calls, 1);
    if (c.want.empty()) {
      ASSERT_TRUE(a.response);
      // rfind from position 0 can only match at the start, so this checks the "review-" prefix.
      EXPECT_EQ(a.response->submissionId.rfind("review-", 0), 0u);
    } else {
      ASSERT_TRUE(a.errors && *a.errors);
      EXPECT_EQ(texts(*a.errors), c.want);
      EXPECT_EQ((*a.errors)->at(0).error()->code, kErrorSubmission);
    }
  }

  // Everything wrong at once: every error, in the order of the form's fields.
  struct Bad {
    std::optional<std::string> title, text, product;
    std::uint64_t rating;
    std::vector<std::string> want;
  };
  // All errors come in one list, ordered product, title, text, rating, nickname, user id. The
  // empty reviewText counts as missing like the absent title, an unknown product gives the
  // product-id error instead of "required", and UINT64_MAX is printed in full.
  const Bad bad[] = {
      {std::nullopt,
       "",
       std::nullopt,
       0,
       {"ERROR_FORM_REQUIRED: productId is required", "ERROR_FORM_REQUIRED: title is required",
        "ERROR_FORM_REQUIRED: reviewText is required",
        "ERROR_FORM_INVALID_RATING: rating must be between 1 and 5, not 0",
        "ERROR_FORM_REQUIRED: userNickname is required",
        "ERROR_FORM_REQUIRED: userId is required"}},
      {"t",
       "x",
       "nope",
       UINT64_MAX,
       {"ERROR_PARAM_INVALID_PRODUCT_ID: no product with id \"nope\"",
        "ERROR_FORM_INVALID_RATING: rating must be between 1 and 5, not 18446744073709551615",
        "ERROR_FORM_REQUIRED: userNickname is required",
        "ERROR_FORM_REQUIRED: userId is required"}},
  };
  for (const auto& b : bad) {
    auto a = submit(ReviewSubmission::make(b.title, b.text, b.rating, b.product));
    ASSERT_TRUE(a.errors && *a.errors);
    EXPECT_EQ(texts(*a.errors), b.want);
  }

  // Every submission is on record with all its fields, and with how it ended.
  EXPECT_EQ(ops("submitReview").front().dump(),
            R"({"requestId":1,"title":"Great","reviewText":"Works well","rating":5,)"
            R"("productId":"p1","fingerprint":"fp-1","userNickname":"ann","userId":"u1",)"
            R"("recommended":true,"userEmail":"ann@example.com",)"
            R"("sendEmailAlertWhenPublished":true,"agreedToTermsAndConditions":true})");
  // The first, fully valid submission is answered with "review-1".
  EXPECT_EQ(ops("answer").front().dump(), R"({"requestId":1,"request":"submitReview",)"
                                          R"("outcome":"success","submissionId":"review-1"})");
  // The last answer traced is the last bad submission, so its outcome is "failure".
  EXPECT_EQ(ops("answer").back()["outcome"], "failure");
}

TEST_F(ReviewsClient, FeedbackSubmissionsAreCheckedAsTheServiceWould) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    int contentType, feedbackType;
    std::optional<std::string> user;
    std::optional<int> vote;
    std::vector<std::string> want;  // empty: accepted
  };
  // Cases with feedback type 1 carry a vote. The report of type 0 on "elsewhere" is accepted
  // though no review has that id, while the vote on "nope" is refused, so here only the vote is
  // checked against the data set.
  const Case cases[] = {
      {"helpful vote", "r1", 0, 1, "u1", 0, {}},
      {"unhelpful vote", "r2", 0, 1, "u1", 1, {}},
      {"report of content not in the data set", "elsewhere", 0, 0, "u1", std::nullopt, {}},
      {"vote on unknown content",
       "nope",
       0,
       1,
       "u1",
       0,
       {"ERROR_PARAM_INVALID_CONTENT_ID: no review with id \"nope\""}},
      {"nothing given",
       std::nullopt,
       0,
       0,
       std::nullopt,
       std::nullopt,
       {"ERROR_FORM_REQUIRED: contentId is required", "ERROR_FORM_REQUIRED: userId is required"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vote is set only when the case has one, so its absence shows in the trace as null.
    auto s = FeedbackSubmission::make(c.content, c.contentType, c.feedbackType);
    s->setUserId(c.user);
    if (c.vote) s->setVote(*c.vote);
    auto a = submit(s);
    if (c.want.empty()) {
      ASSERT_TRUE(a.response);
      EXPECT_EQ(a.response->submissionId.rfind("feedback-", 0), 0u);
    } else {
      ASSERT_TRUE(a.errors && *a.errors);
      EXPECT_EQ(texts(*a.errors), c.want);
    }
  }
  auto submitted = ops("submitFeedback");
  // Every submission is traced, refused ones included, so there are as many records as cases, 5.
  ASSERT_EQ(submitted.size(), std::size(cases));
  EXPECT_EQ(submitted[0].dump(), R"({"requestId":1,"contentId":"r1","contentType":0,)"
                                 R"("feedbackType":1,"userId":"u1","vote":0})");
  // Case 2, the report, had no vote set.
  EXPECT_TRUE(submitted[2]["vote"].is_null());
}

TEST_F(ReviewsClient, DataSetFileStaysInsideTheAppDirectory) {
  // The directory is named by process id, so runs side by side do not share files.
  fs::path root = fs::temp_directory_path() / ("reviews_test_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "app" / "data");
  auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
  write(root / "app" / "data" / "set.json",
        R"({"products": {"fromFile": {"reviews": [{"identifier": "f1", "rating": 4}]},
                         "p1": {"reviews": []}}})");
  write(root / "outside.json", R"({"products": {"secret": {}}})");
  write(root / "app" / "broken.json", "{not json");
  // Balanced but 20000 levels deep under "products", expected to be reported as unreadable.
  write(root / "app" / "deep.json",
        "{\"products\": " + std::string(20000, '[') + std::string(20000, ']') + "}");
  fs::create_directories(root / "app" / "dir.json");
  // A FIFO with no writer: opening it to read could block, which the service must not do.
  ASSERT_EQ(::mkfifo((root / "app" / "fifo.json").c_str(), 0600), 0);
  // A link inside the app directory that leads to a file outside it.
  fs::create_symlink(root / "outside.json", root / "app" / "link.json");
  device::setAppDir(root / "app");

  // The data set path is taken relative to the app directory set above.
  setSection("dataSet", "data/set.json");
  EXPECT_EQ(ids(load(ReviewsRequest::make("fromFile", 10, 0)).response.value()),
            std::vector<std::string>{"f1"});
  // p1 is in both the profile and the file, with an empty list in the file; the six reviews show
  // the profile's entry is used.
  EXPECT_EQ(load(ReviewsRequest::make("p1", 10, 0)).response.value().results->size(), 6u)
      << "the profile's own products win";

  // Parent steps, a link out, parent steps through a subdirectory and an absolute path all leave
  // the app directory; "secret" exists only in outside.json, so a failed load shows nothing was
  // read from it.
  const std::string refused[] = {"../outside.json", "link.json", "data/../../outside.json",
                                 (root / "outside.json").string()};
  for (const std::string& path : refused) {
    // Cleared each time so that exactly one error can be counted per path.
    capture_.clear();
    setSection("dataSet", path);
    EXPECT_TRUE(load(ReviewsRequest::make("secret", 10, 0)).errors) << path;
    auto errors = capture_.of("error");
    ASSERT_EQ(errors.size(), 1u) << path;
    EXPECT_EQ(errors[0]["message"], "reviews data set refused: the path leaves the app directory");
  }
  // Nothing that is no readable JSON file stops the service, or makes it
  // wait on a FIFO; each says what it is.
  fs::create_symlink(root / "app" / "loop-b.json", root / "app" / "loop-a.json");
  fs::create_symlink(root / "app" / "loop-a.json", root / "app" / "loop-b.json");
  fs::create_symlink(root / "app" / "gone.json", root / "app" / "dangling.json");
  const std::string loop =
      "a loop of symbolic links (or more of them in a row than the system follows)";
  const std::pair<const char*, std::string> unreadable[] = {
      {"broken.json", "the file cannot be read"},
      {"missing.json", "no such file"},
      {"deep.json", "the file cannot be read"},
      {"dir.json", "the file cannot be read"},
      {"fifo.json", "the file cannot be read"},
      {"loop-a.json", "its path cannot be followed / " + loop},
      {"dangling.json", "the file cannot be read / " + (root / "app" / "dangling.json").string() +
                            ": a symbolic link to a file that does not exist"},
  };
  for (const auto& [path, why] : unreadable) {
    capture_.clear();
    setSection("dataSet", path);
    // The profile's own p1 is still answered whatever is wrong with the file.
    EXPECT_TRUE(load(ReviewsRequest::make("p1", 10, 0)).response) << path;
    auto errors = capture_.of("error");
    ASSERT_EQ(errors.size(), 1u) << path;
    std::string said = errors[0]["message"].get<std::string>();
    // The trace's reason is appended only where the expected text holds " / ", so other cases
    // compare the message alone.
    if (errors[0].contains("reason") && why.find(" / ") != std::string::npos) {
      said += " / " + errors[0]["reason"].get<std::string>();
    }
    EXPECT_EQ(said, "reviews data set unreadable: " + why) << path;
  }
  fs::remove_all(root);
}

// The data set file is read once for the app directory, not on every
// request; setting the app directory again reads it afresh.
TEST_F(ReviewsClient, DataSetFileIsReadOnce) {
  fs::path root = fs::temp_directory_path() / ("reviews_once_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  // Overwrites set.json with one product whose id is also the identifier of its one review.
  auto write = [&](const char* id) {
    std::ofstream(root / "set.json")
        << json{{"products", {{id, {{"reviews", {{{"identifier", id}}}}}}}}}.dump();
  };
  write("first");
  device::setAppDir(root);
  setSection("dataSet", "set.json");
  EXPECT_EQ(ids(load(ReviewsRequest::make("first", 10, 0)).response.value()),
            std::vector<std::string>{"first"});
  write("second");
  // The file now holds only "second", yet "first" is still answered from what was read before.
  EXPECT_EQ(ids(load(ReviewsRequest::make("first", 10, 0)).response.value()),
            std::vector<std::string>{"first"});
  EXPECT_TRUE(load(ReviewsRequest::make("second", 10, 0)).errors);
  // Setting the same directory again is enough to read the file afresh.
  device::setAppDir(root);
  EXPECT_EQ(ids(load(ReviewsRequest::make("second", 10, 0)).response.value()),
            std::vector<std::string>{"second"});
  fs::remove_all(root);
}

TEST_F(ReviewsClient, DelaysBeyondAnHourAreIgnoredAndReported) {
  // Each case puts one delay on a fresh kProfile that is outside 0 to 3600000 ms, one hour, or not
  // a whole number: 3600001 is 1 ms past the hour, -5 is below it, 1.5 is fractional, and the rest
  // are too large for the clock.
  struct Case {
    const char* key;
    json value;
  } cases[] = {
      {"latencyMs", 9300000000000},  // would overflow the clock in nanoseconds
      {"latencyMs", 18446744073709551615ull},
      {"latencyMs", 3600001},
      {"latencyMs", -5},
      {"latencyMs", 1.5},
      {"delaysMs", 9223372036854775807},
  };
  for (const auto& c : cases) {
    json profile = json::parse(kProfile);
    if (std::string(c.key) == "delaysMs") {
      profile["reviews"]["delaysMs"] = {{"reviews", c.value}};
    } else {
      profile["reviews"]["products"]["p1"][c.key] = c.value;
    }
    device::setProfile(profile);
    capture_.clear();
    auto answer = load(ReviewsRequest::make("p1", 1, 0));
    // The load is still answered, the bad delay being left out.
    EXPECT_TRUE(answer.response) << c.key << " " << c.value;
    auto errors = capture_.of("error");
    ASSERT_EQ(errors.size(), 1u) << c.key << " " << c.value;
    EXPECT_THAT(errors[0]["message"].get<std::string>(),
                ::testing::HasSubstr("from 0 to 3600000, ignored"));
  }
}

TEST_F(ReviewsClient, EventsAreTracedWithAllTheirFieldsFromAnyThread) {
  // Events tracked on another thread are joined before the rest, so all five reach the trace in a
  // fixed order.
  std::thread other([] {
    Client::trackEvent(FeatureUsedEvent("p1", "b1", 0, 4, std::nullopt));
    Client::trackEvent(PageViewEvent("p1", 0, "b1", std::nullopt, std::nullopt, std::nullopt));
  });
  other.join();
  Client::trackEvent(InViewEvent("p1", std::nullopt, 0, "c1", std::nullopt));
  Client::trackEvent(ViewedContentEvent("p1", "root", "cat", 0, "b1", std::nullopt));
  Client::trackEvent(
      ImpressionEvent("p1", "r1", std::nullopt, 0, 0, "b1", ns::Dictionary{{"k", ns::Value("v")}}));
  auto events = ops("trackEvent");
  ASSERT_EQ(events.size(), 5u);
  const char* want[] = {
      R"({"event":"featureUsed","productId":"p1","brand":"b1","productType":0,"feature":4,)"
      R"("additionalParameters":null})",
      R"({"event":"pageView","productId":"p1","productType":0,"brand":"b1","categoryId":null,)"
      R"("rootCategoryId":null,"additionalParameters":null})",
      R"({"event":"inView","productId":"p1","brand":null,"productType":0,"containerId":"c1",)"
      R"("additionalParameters":null})",
      R"({"event":"viewedContent","productId":"p1","rootCategoryId":"root","categoryId":"cat",)"
      R"("productType":0,"brand":"b1","additionalParameters":null})",
      R"({"event":"impression","productId":"p1","contentId":"r1","categoryId":null,)"
      R"("productType":0,"contentType":0,"brand":"b1","additionalParameters":{"k":"v"}})",
  };
  // Unset optional fields are traced as null, each event keeps its own key order, and the
  // dictionary of additional parameters becomes a JSON object.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(events[i].dump(), want[i]);
}

TEST_F(ReviewsClient, UnconfiguredClientRefusesAndSaysSo) {
  // Undoes SetUp's configure, leaving the client unconfigured.
  Client::reset();
  EXPECT_FALSE(Client::developmentFlag());
  auto a = load(ReviewsRequest::make("p1", 10, 0));
  ASSERT_TRUE(a.errors && *a.errors);
  EXPECT_EQ(texts(*a.errors),
            std::vector<std::string>{
                "ERROR_CLIENT_NOT_CONFIGURED: configure the client before using it"});
  Client::trackEvent(PageViewEvent("p1", 0, "b1", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(ops("trackEvent").empty());
  // Two errors are traced, one for the refused load and one for the dropped event.
  EXPECT_EQ(capture_.of("error").size(), 2u);

  Client::configure(1);
  EXPECT_EQ(Client::developmentFlag(), 1);
  // configure traces its flag, and loads are answered again after it.
  EXPECT_EQ(ops("configure").back().dump(), R"({"developmentFlag":1})");
  EXPECT_TRUE(load(ReviewsRequest::make("p1", 10, 0)).response);
}

}  // namespace
