// A proxy that claims a length of a billion.
NativeModules.AdobeMobileInterface.trackCart('add', 'c', 'u', '',
  new Proxy([], { get: function (t, k) { return k === 'length' ? 1e9 : 1; } }));
