// Ending the TV application: quitApplication() asks the application object to quit (its
// quit sequence runs on the main thread). Programs without an application object (tests) may
// put a handler of their own in its place.
#pragma once

#include <functional>

namespace mirsk {

void quitApplication();
// Replaces what quitApplication() does; an empty handler restores the application's quit.
void setQuitHandler(std::function<void()> handler);

}  // namespace mirsk
