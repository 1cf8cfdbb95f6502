// An array nested 100000 deep.
NativeModules.AdobeMobileInterface.trackCart('add', 'c', 'u', '', deep(100000, false));
