// console.log formats an array-like proxy claiming a length of a billion
// element by element: the JavaScript thread never comes back.
console.log({ k: new Proxy([], { get: function (t, k) { return k === "length" ? 1e9 : 1; } }) });
