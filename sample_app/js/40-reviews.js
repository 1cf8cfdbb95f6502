// Ratings and reviews: a product's star ratings, a page of its reviews, a
// helpfulness vote on the first of them, a review submission and the
// service's analytics events.
SampleDemos.push(function (M) {
  var BV = M.BazaarVoiceInterface;
  if (!BV) return;
  var product = 'sku-1001';
  var brand = 'Zelvan';

  BV.pageViewEvent(product, brand);
  BV.retrieveProductStats(product, show('review stats'));
  BV.retrieveProductReviews(product, 0, 2, 'highest', null, function (error, reviews) {
    show('reviews page')(error, reviews);
    if (error || reviews.length === 0) return;
    BV.inViewEvent(product, brand, 'reviews-section');
    BV.viewedCgcEvent(product, brand);
    BV.reviewImpressionEvent(product, brand, reviews[0].identifier);
    BV.cgcInteractionEvent(product, brand, 'feedback');
    BV.submitFeedback(reviews[0].identifier, 'sample-user', 'yes', show('helpful vote'));
  });

  BV.cgcInteractionEvent(product, brand, 'review');
  BV.submitReview(product, 'sample-user', 'shopper@example.com', 5, true, 'Fits well',
                  'Comfortable and true to size.', 'shopper', show('review submission'));
});
