// What the run came to, for the process's exit status: whether the
// JavaScript application started (the runtime calls noteApplicationStarted()
// once the application registered under the root view's name has been
// called and returned without throwing).
#pragma once

namespace headless {

void noteApplicationStarted();
bool applicationStarted();

}  // namespace headless
