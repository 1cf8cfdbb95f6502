// The sample storefront bundle, packaged from the files of sample_app/js/ in
// name order. Each file adds one demo of a native module to SampleDemos; the
// application runs them in order once it starts.
'use strict';

var SampleDemos = [];

function show(label) {
  return function (error, result) {
    console.log(label + ': ' + JSON.stringify({ error: error === null ? null : String(error), result: result }));
  };
}
