// An array whose length is near 2^32 is walked element by element.
NativeModules.AdobeMobileInterface.trackCart("add", "c1", "u1", "", new Array(4294967295));
