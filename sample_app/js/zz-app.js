AppRegistry.registerApplication('zelvan_mobile', function (params) {
  console.log('zelvan_mobile started with ' + JSON.stringify(params));
  var M = NativeModules;
  console.log('native modules: ' + Object.keys(M).sort().join(', '));
  SampleDemos.forEach(function (demo) { demo(M); });
});
