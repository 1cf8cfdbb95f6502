// A dictionary nested 100000 deep.
NativeModules.AdobeMobileInterface.trackAction('deep', deep(100000, true));
