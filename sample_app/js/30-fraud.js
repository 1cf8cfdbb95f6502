// Fraud prevention: the shopper logs in and browses, and the device-data
// payload is fetched for the checkout's fraud screening.
SampleDemos.push(function (M) {
  var F = M.ForterInterface;
  if (F) {
    F.logIn('shopper-1029');
    F.trackLocation(38.9072, -77.0369);
    F.trackAction('add_to_cart', { sku: '1000248613', quantity: 1 });
    F.trackNavigationBasic('search', { componentName: 'SearchResults', query: 'boots' });
    F.trackNavigationProduct('ProductDetail', '1000248613', 'Footwear',
                             { source: 'search', position: 3 });
    console.log('fraud signals sent');
  }
  if (M.FraudNetInterface) {
    M.FraudNetInterface.getFraudNetPayload(function (error, payload) {
      if (error !== null) {
        console.log('fraudnet payload: error ' + error.message);
      } else {
        var size = payload === null ? 'none' : payload.length + ' characters';
        console.log('fraudnet payload: ' + size);
      }
    });
  }
});
