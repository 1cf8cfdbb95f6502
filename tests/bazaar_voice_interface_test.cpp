// BazaarVoiceInterface driven from JavaScript, against the ratings-and-reviews
// client answering from a "reviews" profile section.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/device/profile.h"
#include "platform/fingerprint_client/fingerprint.h"
#include "platform/reviews_client/client.h"
#include "platform/runtime/module.h"
#include "tests/js_harness.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::UnorderedElementsAre;
using testing_js::JsRun;

namespace {

// p1's reviews differ in what they carry: r1 everything (a time with a
// fraction), r2 a fractional time and nothing else, the third only a rating.
// "slow" answers after a second, a margin no stall of a loaded machine
// between two calls reaches, so the order of answers is the client's.
// Configured failures: "broken" for both reads
// and as feedback content; review submissions by product id, one per case of
// the message rule.
const char* kProfile = R"({
  "device": {"model": "iPhone7,2", "systemName": "iOS"},
  "reviews": {
    "products": {
      "p1": {
        "distribution": {"oneStarCount": 0, "twoStarCount": 1, "threeStarCount": 2,
                         "fourStarCount": 3, "fiveStarCount": 4},
        "reviews": [
          {"identifier": "r1", "rating": 5, "userNickname": "ann",
           "submissionTime": "2021-03-04T05:06:07.25Z", "reviewText": "Works well",
           "title": "Great", "totalPositiveFeedbackCount": 3},
          {"identifier": "r2", "rating": 3, "submissionTime": 1000.5},
          {"rating": 1}
        ]
      },
      "noFour": {"distribution": {"oneStarCount": 1, "twoStarCount": 2, "threeStarCount": 3,
                                  "fiveStarCount": 5}},
      "bare": {"noStatistics": true},
      "noDistribution": {},
      "slow": {"latencyMs": 1000, "distribution": {"fiveStarCount": 9}},
      "nullList": {"reviews": null},
      "": {"distribution": {"oneStarCount": 7}, "reviews": [{"identifier": "e1", "rating": 2}]}
    },
    "noProductFor": ["ghost"],
    "failures": [
      {"op": "productDisplay", "productId": "broken",
       "errors": ["ERROR_PARAM_FIRST: one", "ERROR_BACKEND: two"]},
      {"op": "reviews", "productId": "broken",
       "errors": ["ERROR_PARAM_FIRST: one", "ERROR_BACKEND: two"]},
      {"op": "feedback", "contentId": "broken",
       "errors": ["ERROR_PARAM_FIRST: one", "ERROR_BACKEND: two"]},
      {"op": "feedback", "contentId": "emptyList", "errors": []},
      {"op": "feedback", "contentId": "noList"},
      {"op": "review", "productId": "twoSeparators", "errors": ["ERROR_FORM: rating: too high"]},
      {"op": "review", "productId": "noSeparator", "errors": ["Plain failure"]},
      {"op": "review", "productId": "colonNoSpace", "errors": ["Closed at 10:30"]},
      {"op": "review", "productId": "trailing", "errors": ["ERROR_BACKEND: "]},
      {"op": "review", "productId": "twoErrors", "errors": ["A: first", "B: second"]},
      {"op": "review", "productId": "emptyList", "errors": []},
      {"op": "review", "productId": "noList"}
    ]
  }
})";

// Helpers every test bundle gets: answer(label) logs "label <[error, result]>"
// with Error objects shown as {error, domain, code}.
std::string app(const std::string& body) {
  // The script text is spliced into the body of the function registered as 'test', so every call
  // in it can use BV, plain and answer; the trailing "\n});\n" closes that function and the
  // registerApplication call, which makes body a list of statements rather than an expression.
  return R"(
    function plain(v) {
      if (v instanceof Error) return {error: v.message, domain: v.domain, code: v.code};
      if (Array.isArray(v)) return v.map(plain);
      return v;
    }
    function answer(label) {
      return function (error, result) {
        console.log(label + ' ' + JSON.stringify([plain(error), plain(result)]));
      };
    }
    AppRegistry.registerApplication('test', function () {
      var BV = NativeModules.BazaarVoiceInterface;
  )" + body +
         "\n});\n";
}

// Each test starts from the same client state, fingerprint state and device profile, and must
// leave no request in flight. Otherwise an answer from one test could land in the next test's
// logs.
class BazaarVoice : public ::testing::Test {
 protected:
  // The client is reset before the profile is installed and configured after it, so the client
  // answers from this test's kProfile "reviews" section.
  void SetUp() override {
    reviews::Client::reset();
    Fingerprint::resetForTests();
    device::setProfile(nlohmann::json::parse(kProfile));
    reviews::Client::configure(0);
  }

  void TearDown() override {
    // waitIdle must succeed before the reset. A request still pending here would answer into a
    // torn-down run, and the EXPECT reports it instead of letting it pass silently.
    EXPECT_TRUE(reviews::Client::waitIdle());
    reviews::Client::reset();
    Fingerprint::resetForTests();
    // An empty object, not kProfile, is left behind, so a later test that sets no profile of its
    // own sees no device, reviews or locale section.
    device::setProfile(nlohmann::json::object());
  }

  // The args of the reviews client's trace events of one op, as JSON text.
  static std::vector<std::string> ops(const JsRun& js, std::string_view op) {
    // Events are kept in capture order and filtered to one op. Tests can therefore compare with
    // ElementsAre, and requestId values count only the calls that reached the client.
    std::vector<std::string> out;
    for (const auto& e : js.capture.of("client", "reviews")) {
      if (e["op"] == op) out.push_back(e["args"].dump());
    }
    return out;
  }

  trace::Capture quiet_;  // keeps the fixture's own client events off stdout
};

// The 'broken' failures as the stats, reviews and feedback answers pass them on: each message
// whole, each with its own domain and code. The list is shared so the three tests agree on one
// form.
const char* kTwoErrors =
    R"([{"error":"ERROR_PARAM_FIRST: one","domain":"ReviewsClientErrorDomain","code":1},)"
    R"({"error":"ERROR_BACKEND: two","domain":"ReviewsClientErrorDomain","code":3}])";

}  // namespace

// null and undefined are refused by the module with a bare message before any client call. The
// empty string is a valid id and is answered from the "" product in kProfile.
TEST_F(BazaarVoice, NeedsAProductIdToRead) {
  JsRun js(app(R"(
    BV.retrieveProductStats(null, answer('stats null'));
    BV.retrieveProductStats(undefined, answer('stats undefined'));
    BV.retrieveProductReviews(null, 0, 10, 'oldest', ['5'], answer('reviews null'));
    BV.retrieveProductStats('', answer('stats empty'));
    BV.retrieveProductReviews('', 0, 10, null, null, answer('reviews empty'));
  )"));
  // No JavaScript exception may be thrown: a refused id is answered through the callback, not
  // raised.
  EXPECT_TRUE(js.errors().empty()) << testing::PrintToString(js.errors());
  // The reviews answer for the empty id shows that a review with no submissionTime is given 0
  // before it goes back to JavaScript.
  EXPECT_THAT(
      js.logs(),
      UnorderedElementsAre(
          R"(stats null ["invalid product id",null])",
          R"(stats undefined ["invalid product id",null])",
          R"(reviews null ["invalid product id",null])", R"(stats empty [null,{"oneStarCount":7}])",
          R"(reviews empty [null,[{"identifier":"e1","rating":2,"submissionTime":0}]])"));
  // Only the empty id reached the client.
  EXPECT_THAT(ops(js, "loadProductDisplay"),
              ElementsAre(R"({"requestId":1,"productId":"","includeStatistics":[0],)"
                          R"("includeContent":[{"content":0,"limit":1}]})"));
  // requestId is 2 here because the two refused stats calls and the refused reviews call made no
  // requests. With a null sort the request carries the same field and order as 'newest', and a
  // null filter list becomes an empty one.
  EXPECT_THAT(ops(js, "loadReviews"),
              ElementsAre(R"({"requestId":2,"productId":"","limit":10,"offset":0,)"
                          R"("sorts":[{"field":19,"order":1}],"filters":[]})"));
}

// Each product exercises one shape of statistics. p1 has all five counts, noFour lacks one, bare
// and noDistribution have none, ghost has no product at all, and broken fails.
TEST_F(BazaarVoice, StatsAnswerTheDistributionWithMissingCountsLeftOut) {
  JsRun js(app(R"(
    ['p1', 'noFour', 'bare', 'noDistribution', 'ghost', 'broken'].forEach(function (id) {
      BV.retrieveProductStats(id, answer(id));
    });
  )"));
  // JSON.stringify orders the keys by insertion and the answers compare sorted, so the module
  // builds the dictionary with its keys in that order. A count missing from the distribution is
  // omitted, not sent as 0.
  EXPECT_THAT(
      js.logs(),
      UnorderedElementsAre(
          R"(p1 [null,{"fiveStarCount":4,"fourStarCount":3,"oneStarCount":0,"threeStarCount":2,"twoStarCount":1}])",
          R"(noFour [null,{"fiveStarCount":5,"oneStarCount":1,"threeStarCount":3,"twoStarCount":2}])",
          R"(bare [null,{}])", R"(noDistribution [null,{}])",
          // The client succeeded without a product: answered once, like no statistics.
          R"(ghost [null,{}])", std::string("broken [") + kTwoErrors + ",null]"));
}

// Each sort word must map to a fixed field and order in the request. Words match case sensitively,
// so 'Oldest' and 'POPULAR' fall to the same default as null, '', undefined and 'best'.
TEST_F(BazaarVoice, ReviewsRequestSortsByTheWordTable) {
  struct Case {
    const char* sort;  // JavaScript expression
    int field;
    int order;
  };
  // Only the five lowercase words in the first row and a half pick their own pair. Every other
  // entry expects 19 with 1, the same pair as 'newest'.
  const Case cases[] = {
      {"'newest'", 19, 1}, {"'oldest'", 19, 0},  {"'highest'", 17, 1}, {"'lowest'", 17, 0},
      {"'popular'", 8, 1}, {"'Oldest'", 19, 1},  {"'POPULAR'", 19, 1}, {"''", 19, 1},
      {"null", 19, 1},     {"undefined", 19, 1}, {"'best'", 19, 1},
  };
  std::string body;
  std::vector<std::string> expected;
  // All calls go into one bundle. The loads then come back in call order, and expected[i] lines up
  // with cases[i].
  for (const auto& c : cases) {
    body +=
        std::string("BV.retrieveProductReviews('p1', 0, 10, ") + c.sort + ", null, answer('x'));\n";
    expected.push_back(R"("sorts":[{"field":)" + std::to_string(c.field) + R"(,"order":)" +
                       std::to_string(c.order) + "}]");
  }
  JsRun js(app(body));
  auto loads = ops(js, "loadReviews");
  // A word outside the table must still produce a request. This assert fails if the module drops a
  // call instead of defaulting its sort.
  ASSERT_EQ(loads.size(), std::size(cases));
  for (std::size_t i = 0; i < loads.size(); ++i) {
    EXPECT_THAT(loads[i], testing::HasSubstr(expected[i])) << "sort " << cases[i].sort;
  }
}

// Limit, offset, sort and the rating filter pass to the client unchanged. The client applies them
// to p1's three reviews.
TEST_F(BazaarVoice, ReviewsRequestTakesLimitOffsetAndOneFilterForTheWholeList) {
  JsRun js(app(R"(
    BV.retrieveProductReviews('p1', 20, 10, 'newest', null, answer('past the end'));
    BV.retrieveProductReviews('p1', 0, 5, 'newest', [], answer('empty filter'));
    BV.retrieveProductReviews('p1', 1, 2, 'lowest', ['5', '3'], answer('two values'));
  )"));
  // An empty filter array sends no filter at all. Two values go as a single filter holding both
  // values, not as one filter per value.
  EXPECT_THAT(ops(js, "loadReviews"),
              ElementsAre(R"({"requestId":1,"productId":"p1","limit":10,"offset":20,)"
                          R"("sorts":[{"field":19,"order":1}],"filters":[]})",
                          R"({"requestId":2,"productId":"p1","limit":5,"offset":0,)"
                          R"("sorts":[{"field":19,"order":1}],"filters":[]})",
                          R"({"requestId":3,"productId":"p1","limit":2,"offset":1,)"
                          R"("sorts":[{"field":17,"order":0}],)"
                          R"("filters":[{"field":17,"op":4,"values":["5","3"]}]})"));
  // Offset 20 is past p1's three reviews, so the answer is an empty list, not a failure. r1's
  // textual time arrives as seconds since the Unix epoch with its fraction kept, and r2's number
  // arrives unchanged.
  EXPECT_THAT(js.logs(),
              UnorderedElementsAre("past the end [null,[]]",
                                   R"(empty filter [null,[)"
                                   R"({"identifier":"r1","rating":5,"reviewText":"Works well",)"
                                   R"("submissionTime":1614834367.25,"title":"Great",)"
                                   R"("totalPositiveFeedbackCount":3,"userNickname":"ann"},)"
                                   R"({"identifier":"r2","rating":3,"submissionTime":1000.5},)"
                                   R"({"rating":1,"submissionTime":0}]])",
                                   // ratings 3 and 5 ascending, from the second on
                                   R"(two values [null,[{"identifier":"r1","rating":5,)"
                                   R"("reviewText":"Works well","submissionTime":1614834367.25,)"
                                   R"("title":"Great","totalPositiveFeedbackCount":3,)"
                                   R"("userNickname":"ann"}]])"));
}

// The client owns the limit check. A limit of 0 is refused with the client's own error object,
// while a null review list reads as no reviews.
TEST_F(BazaarVoice, ReviewsAnswerEmptyListsAndPassFailuresUnchanged) {
  JsRun js(app(R"(
    BV.retrieveProductReviews('nullList', 0, 10, null, null, answer('no list'));
    BV.retrieveProductReviews('broken', 0, 10, null, null, answer('broken'));
    BV.retrieveProductReviews('p1', 0, 0, null, null, answer('limit 0'));
  )"));
  // The 'limit 0' error is a one-element list. The reviews path always answers a failure as a list
  // of error objects, even when there is a single error.
  EXPECT_THAT(
      js.logs(),
      UnorderedElementsAre(
          "no list [null,[]]", std::string("broken [") + kTwoErrors + ",null]",
          R"(limit 0 [[{"error":"ERROR_PARAM_INVALID_LIMIT: limit must be at least 1, not 0",)"
          R"("domain":"ReviewsClientErrorDomain","code":1}],null])"));
}

// 'slow' answers after a second and nullList at once. Logs therefore show completion order, not
// call order, and the module does not queue one answer behind another.
TEST_F(BazaarVoice, AnswersComeInTheOrderTheClientCompletes) {
  JsRun js(app(R"(
    BV.retrieveProductStats('slow', answer('first call'));
    BV.retrieveProductReviews('nullList', 0, 10, null, null, answer('second call'));
  )"));
  EXPECT_THAT(js.logs(),
              ElementsAre("second call [null,[]]", R"(first call [null,{"fiveStarCount":9}])"));
}

// Each vote word must produce a fixed feedback type and vote. Words match case sensitively: only
// lowercase 'report' and 'yes' get their own encoding, and every other value gets type 1 with vote
// 1.
TEST_F(BazaarVoice, FeedbackVotesByTheWordTable) {
  struct Case {
    const char* vote;  // JavaScript expression
    const char* fields;
  };
  // 'report' sends a null vote because a report carries no vote. 'yes' sends vote 0, and every
  // unmatched word, null included, sends vote 1.
  const Case cases[] = {
      {"'report'", R"("feedbackType":0,"userId":"u1","vote":null)"},
      {"'yes'", R"("feedbackType":1,"userId":"u1","vote":0)"},
      {"'Yes'", R"("feedbackType":1,"userId":"u1","vote":1)"},
      {"'REPORT'", R"("feedbackType":1,"userId":"u1","vote":1)"},
      {"'no'", R"("feedbackType":1,"userId":"u1","vote":1)"},
      {"''", R"("feedbackType":1,"userId":"u1","vote":1)"},
      {"null", R"("feedbackType":1,"userId":"u1","vote":1)"},
  };
  std::string body;
  for (const auto& c : cases) {
    body += std::string("BV.submitFeedback('r1', 'u1', ") + c.vote + ", answer('done'));\n";
  }
  JsRun js(app(body));
  // Feedback calls reach the client in call order. Submission i therefore has requestId i + 1 and
  // is checked against cases[i].
  auto submits = ops(js, "submitFeedback");
  ASSERT_EQ(submits.size(), std::size(cases));
  for (std::size_t i = 0; i < submits.size(); ++i) {
    EXPECT_EQ(submits[i], R"({"requestId":)" + std::to_string(i + 1) +
                              R"(,"contentId":"r1","contentType":0,)" + cases[i].fields + "}")
        << "vote " << cases[i].vote;
  }
  // Every accepted feedback answers JavaScript with 1, whatever type and vote were sent.
  EXPECT_THAT(js.logs(),
              ElementsAreArray(std::vector<std::string>(std::size(cases), "done [null,1]")));
}

// Unlike review submissions, feedback failures pass the client's error list through unchanged. An
// empty list stays empty, and a failure with no list at all also answers an empty list.
TEST_F(BazaarVoice, FeedbackFailuresPassTheErrorListItself) {
  JsRun js(app(R"(
    BV.submitFeedback('broken', 'u1', 'yes', answer('two errors'));
    BV.submitFeedback('emptyList', 'u1', 'yes', answer('empty list'));
    BV.submitFeedback('noList', 'u1', 'yes', answer('no list'));
  )"));
  EXPECT_THAT(js.logs(), UnorderedElementsAre(std::string("two errors [") + kTwoErrors + ",null]",
                                              "empty list [[],null]",
                                              // still a failure for JavaScript, answered once
                                              "no list [[],null]"));
}

// The JavaScript arguments are title, text and rating in a different order from the request. This
// checks each one lands in its named field, in the client's field order.
TEST_F(BazaarVoice, ReviewSubmissionCarriesEveryFieldInOrder) {
  JsRun js(app(R"(
    BV.submitReview('p1', 'u1', 'ann@example.com', 5, true, 'Great', 'Works well', 'ann',
                    answer('accepted'));
    BV.submitReview('p1', 'u2', null, 9, null, 'T', 'Text', null, answer('refused'));
  )"));
  // The fingerprint is read after the run from the same source the module uses. Because SetUp
  // reset it, both submissions must carry this one value.
  const std::string fingerprint = Fingerprint::fingerprint();
  // sendEmailAlertWhenPublished and agreedToTermsAndConditions are true in both requests, though
  // JavaScript passes neither. The module sets them itself.
  EXPECT_THAT(ops(js, "submitReview"),
              ElementsAre(R"({"requestId":1,"title":"Great","reviewText":"Works well","rating":5,)"
                          R"("productId":"p1","fingerprint":")" +
                              fingerprint +
                              R"(","userNickname":"ann","userId":"u1","recommended":true,)"
                              R"("userEmail":"ann@example.com","sendEmailAlertWhenPublished":true,)"
                              R"("agreedToTermsAndConditions":true})",
                          // Absent values go as absent fields; the rating goes unchecked.
                          R"({"requestId":2,"title":"T","reviewText":"Text","rating":9,)"
                          R"("productId":"p1","fingerprint":")" +
                              fingerprint +
                              R"(","userNickname":null,"userId":"u2","recommended":null,)"
                              R"("userEmail":null,"sendEmailAlertWhenPublished":true,)"
                              R"("agreedToTermsAndConditions":true})"));
  // The client refuses rating 9 and the null nickname. Its messages contain no ": " separator, so
  // they reach JavaScript whole.
  EXPECT_THAT(js.logs(),
              UnorderedElementsAre("accepted [null,1]",
                                   R"(refused [["rating must be between 1 and 5, not 9",)"
                                   R"("userNickname is required"],null])"));
}

// For a failed review, each message is cut to the text after its last ": ". For example,
// "ERROR_FORM: rating: too high" keeps "too high", while "Closed at 10:30" stays whole because no
// space follows its colon.
TEST_F(BazaarVoice, ReviewFailuresAnswerTheTextAfterTheLastSeparator) {
  struct Case {
    const char* productId;
    const char* messages;
  };
  // "ERROR_BACKEND: " keeps the empty string after the separator. An empty or absent error list is
  // replaced by one fixed message.
  const Case cases[] = {
      {"twoSeparators", R"(["too high"])"},
      {"noSeparator", R"(["Plain failure"])"},
      {"colonNoSpace", R"(["Closed at 10:30"])"},
      {"trailing", R"([""])"},
      {"twoErrors", R"(["first","second"])"},
      {"emptyList", R"(["Server Error, please try again later"])"},
      {"noList", R"(["Server Error, please try again later"])"},
  };
  std::string body;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    body += std::string("BV.submitReview('") + c.productId +
            "', 'u1', null, 5, true, 'T', 'Text', 'ann', answer('" + c.productId + "'));\n";
    // Labels are the product ids. The expected lines are therefore independent of completion
    // order, which UnorderedElementsAreArray does not check anyway.
    expected.push_back(std::string(c.productId) + " [" + c.messages + ",null]");
  }
  JsRun js(app(body));
  EXPECT_THAT(js.logs(), testing::UnorderedElementsAreArray(expected));
}

// cgcInteractionEvent sends an event only for the lowercase words 'feedback', 'report' and
// 'review'. Other words, including case variants, '' and null, send nothing and throw nothing.
TEST_F(BazaarVoice, EventsCarryTheirFieldsAndOnlyKnownFeaturesAreSent) {
  JsRun js(app(R"(
    ['feedback', 'report', 'review', 'Review', 'FEEDBACK', '', null].forEach(function (f) {
      BV.cgcInteractionEvent('p1', 'Acme', f);
    });
    BV.pageViewEvent('p1', 'Acme');
    BV.inViewEvent('p1', 'Acme', 'c1');
    BV.viewedCgcEvent('p1', 'Acme');
    BV.reviewImpressionEvent('p1', 'Acme', 'r1');
    BV.pageViewEvent(null, null);
    BV.inViewEvent(null, null, null);
    BV.viewedCgcEvent(null, null);
    BV.reviewImpressionEvent(null, null, null);
  )"));
  // The null-argument calls must not throw: a null id, brand or container is sent as null.
  EXPECT_TRUE(js.errors().empty()) << testing::PrintToString(js.errors());
  // No event carries additional parameters; every expected line ends with this same null field.
  const char* kNone = R"("additionalParameters":null})";
  // Seven cgc calls yield three featureUsed events, in call order, with features 4, 5 and 0. The
  // other four events per product follow with their own field orders and a productType of 0.
  EXPECT_THAT(
      ops(js, "trackEvent"),
      ElementsAre(
          std::string(R"({"event":"featureUsed","productId":"p1","brand":"Acme","productType":0,)"
                      R"("feature":4,)") +
              kNone,
          std::string(R"({"event":"featureUsed","productId":"p1","brand":"Acme","productType":0,)"
                      R"("feature":5,)") +
              kNone,
          std::string(R"({"event":"featureUsed","productId":"p1","brand":"Acme","productType":0,)"
                      R"("feature":0,)") +
              kNone,
          std::string(R"({"event":"pageView","productId":"p1","productType":0,"brand":"Acme",)"
                      R"("categoryId":null,"rootCategoryId":null,)") +
              kNone,
          std::string(R"({"event":"inView","productId":"p1","brand":"Acme","productType":0,)"
                      R"("containerId":"c1",)") +
              kNone,
          std::string(R"({"event":"viewedContent","productId":"p1","rootCategoryId":null,)"
                      R"("categoryId":null,"productType":0,"brand":"Acme",)") +
              kNone,
          std::string(R"({"event":"impression","productId":"p1","contentId":"r1",)"
                      R"("categoryId":null,"productType":0,"contentType":0,"brand":"Acme",)") +
              kNone,
          std::string(R"({"event":"pageView","productId":null,"productType":0,"brand":null,)"
                      R"("categoryId":null,"rootCategoryId":null,)") +
              kNone,
          std::string(R"({"event":"inView","productId":null,"brand":null,"productType":0,)"
                      R"("containerId":null,)") +
              kNone,
          std::string(R"({"event":"viewedContent","productId":null,"rootCategoryId":null,)"
                      R"("categoryId":null,"productType":0,"brand":null,)") +
              kNone,
          std::string(R"({"event":"impression","productId":null,"contentId":null,)"
                      R"("categoryId":null,"productType":0,"contentType":0,"brand":null,)") +
              kNone));
}

namespace {

// A bridge callback that counts its answers and tells when it is released.
struct Probe : rt::Callback::Target {
  // answers and released point at counters owned by the test. After the probe is gone, they still
  // show how often it answered and whether it was freed.
  std::atomic<int>* answers;
  std::atomic<bool>* released;
  // last is shared so the test can keep it alive and read the final arguments after the probe
  // itself is released.
  std::shared_ptr<ns::Array> last = std::make_shared<ns::Array>();
  Probe(std::atomic<int>* a, std::atomic<bool>* r) : answers(a), released(r) {}
  // The destructor runs only when the last owner drops the probe. Setting released here tells the
  // test that no continuation still holds the callback.
  ~Probe() override { *released = true; }
  // Each answer replaces the contents of last in place. Holders of the same shared array therefore
  // see the newest answer, and answers counts how many arrived.
  void invoke(ns::Array args) override {
    *last = std::move(args);
    ++*answers;
  }
};

// Finds the module class by its registered class name. It returns nullptr when none is registered,
// and the callers assert against that.
const rt::ModuleClass* bazaarVoiceClass() {
  for (const auto* cls : rt::registeredModules()) {
    if (std::string_view(cls->className) == "BazaarVoiceInterface") return cls;
  }
  return nullptr;
}

}  // namespace

// Called the way the runtime calls it, then the module is dropped at once:
// the client still answers, once, and lets the callback go afterwards, so the
// continuations held nothing but the callback.
TEST_F(BazaarVoice, OutstandingRequestsHoldOnlyTheCallback) {
  // The module is driven through the runtime's method records and argument types, not through
  // JavaScript, so the test controls exactly who owns the callback.
  const rt::ModuleClass* cls = bazaarVoiceClass();
  ASSERT_NE(cls, nullptr);

  std::atomic<int> answers{0};
  std::atomic<bool> released{false};
  // last is taken out of the probe before the block ends. The answer stays readable after the
  // probe, module and local pointer are all gone.
  std::shared_ptr<ns::Array> last;
  {
    // Inside the block, probe and the Callback argument are the only owners. Once the block ends,
    // only something the outstanding request kept can still reach it.
    auto probe = std::make_shared<Probe>(&answers, &released);
    last = probe->last;
    // The module is destroyed at the end of the block while 'slow' is still a second from
    // answering. The request must not need the module to deliver its answer.
    auto module = cls->create();
    for (const auto& m : cls->methods) {
      if (rt::jsNameOf(*m.record()) != "retrieveProductReviews") continue;
      // An empty Text and an empty TextArrayArg stand for the absent sort and filter arguments,
      // matching null in JavaScript.
      std::vector<rt::Arg> args{rt::Text("slow"), std::int32_t{0},    std::int32_t{10},
                                rt::Text(),       rt::TextArrayArg(), rt::Callback(probe)};
      m.invoke(*module, args);
    }
  }
  // waitIdle returns after 'slow' has answered. Both checks below then see the final state, not a
  // race with the client.
  ASSERT_TRUE(reviews::Client::waitIdle());
  // Exactly one answer: dropping the module neither cancels the request nor answers it a second
  // time.
  EXPECT_EQ(answers, 1);
  // released becomes true only once the continuation has given up the callback after answering.
  EXPECT_TRUE(released);
  ASSERT_EQ(last->size(), 2u);
  // 'slow' has no reviews list, so the answer is a null error and an empty array.
  EXPECT_TRUE((*last)[0].isNull());
  ASSERT_TRUE((*last)[1].array());
  EXPECT_TRUE((*last)[1].array()->empty());
}

// What JavaScript cannot tell apart: the rating is an integer number and the
// time a floating-point one.
TEST_F(BazaarVoice, ReviewNumbersKeepTheirKinds) {
  // Going through the runtime, instead of JSON.stringify, keeps the integer and floating-point
  // kinds of each number visible.
  const rt::ModuleClass* cls = bazaarVoiceClass();
  ASSERT_NE(cls, nullptr);
  std::atomic<int> answers{0};
  std::atomic<bool> released{false};
  auto probe = std::make_shared<Probe>(&answers, &released);
  auto module = cls->create();
  for (const auto& m : cls->methods) {
    if (rt::jsNameOf(*m.record()) != "retrieveProductReviews") continue;
    // Offset 2 with limit 1 and the default sort selects only p1's review that carries nothing but
    // a rating.
    std::vector<rt::Arg> args{rt::Text("p1"), std::int32_t{2},    std::int32_t{1},
                              rt::Text(),     rt::TextArrayArg(), rt::Callback(probe)};
    m.invoke(*module, args);
  }
  ASSERT_TRUE(reviews::Client::waitIdle());
  ASSERT_EQ(answers, 1);
  // Index 1 of the answer holds the review list; index 0 holds the null error.
  const ns::Array& list = *(*probe->last)[1].array();
  ASSERT_EQ(list.size(), 1u);
  const ns::Dictionary& review = *list[0].dictionary();
  // Two keys: the stored rating and the submissionTime of 0 the module adds. A review with no time
  // still gets a floating-point 0.0, never an integer.
  EXPECT_EQ(review.size(), 2u);
  EXPECT_EQ(review.at("rating").number()->kind(), ns::Number::Kind::Integer);
  EXPECT_EQ(review.at("rating").number()->int64Value(), 1);
  EXPECT_EQ(review.at("submissionTime").number()->kind(), ns::Number::Kind::Double);
  EXPECT_EQ(review.at("submissionTime").number()->doubleValue(), 0.0);
}
