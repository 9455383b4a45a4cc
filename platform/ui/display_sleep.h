// Keeping the display awake: an inhibition of the session's screen saver
// (org.freedesktop.ScreenSaver Inhibit over the session bus). Main thread.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::ui {

// The inhibition's cookie, or 0 when no session bus or screen saver answers.
uint32_t inhibit_display_sleep(const std::string& application, const std::string& reason);
// Ends an inhibition; 0 does nothing.
void release_display_sleep(uint32_t cookie);

}  // namespace quarn::ui
