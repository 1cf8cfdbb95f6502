// A dictionary nested 20000 deep.
NativeModules.AdobeMobileInterface.trackAction('deep', deep(20000, true));
