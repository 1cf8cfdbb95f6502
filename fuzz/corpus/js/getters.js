// Throwing getters, symbols and BigInt inside a dictionary.
try { NativeModules.AdobeMobileInterface.trackState('s', { get a() { throw Symbol('x'); } }); } catch (e) {}
try { NativeModules.AdobeMobileInterface.trackState('s', { a: 10n, b: Symbol() }); } catch (e) {}
