// Commerce analytics: one of each event, and the push identifier.
SampleDemos.push(function (M) {
  var A = M.AdobeMobileInterface;
  if (!A) return;
  A.setPushIdentifier('0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0');
  A.trackState('home', { page: 'home', storeId: '118' });
  A.trackAction('tapBanner', { banner: 'winter-sale' });
  A.trackLocation(38.9072, -77.0369, { source: 'storeLocator' });
  A.trackTimedActionStart('checkout', { cartId: 'c-42' });
  A.trackRR('Garden', '1001', '4.99', 'c-42', 'pdp', 'Rose bush', 'u-7', '118', '118');
  A.trackPDP(null, '1001', '4.99', 'c-42', 'u-7', '118', '118');
  A.trackCart('scAdd', 'c-42', 'u-7', '',
              [{ category: 'Garden', product: '1001', quantity: 2, price: 4.99 }]);
  A.trackCart('scView', 'c-42', 'u-7', '5550001111', []);
  A.trackPurchase('o-9001', 'u-7', '5550001111', 'SAVE10', '118', '20001', 'VISA',
                  42.5, 2.55, 5, 40.05,
                  [{ category: 'Garden', product: '1001', quantity: 2, price: 4.99 },
                   { product: '2002', quantity: 1, price: '10' }],
                  'pickup', '');
  A.trackTimedActionEnd('checkout');
});
