// App-platform client stand-in: the app runs its default configuration once
// at launch. The call is recorded as an "appPlatform" client event; the
// client keeps nothing and may be called from any thread.
#pragma once

class AppPlatform {
 public:
  static void configure();
};
