// App facts: the version and a few build configuration constants.
SampleDemos.push(function (M) {
  if (M.GetAppVersionInterface) M.GetAppVersionInterface.getAppVersion(show('app version'));
  if (M.KestrelConfig) {
    var C = M.KestrelConfig;
    console.log('config: ENV=' + C.ENV + ' BASE_API_URL=' + C.BASE_API_URL +
                ' PRODUCT_SEARCH_API=' + C.PRODUCT_SEARCH_API + ' entries=' + Object.keys(C).length);
  }
});
