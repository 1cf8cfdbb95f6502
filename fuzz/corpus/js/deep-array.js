// An array nested 20000 deep, also to the console.
var d = deep(20000, false); console.log(d);
NativeModules.AdobeMobileInterface.trackCart('add', 'c', 'u', '', d);
