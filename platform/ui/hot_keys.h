// System-wide hot keys on X11: a key with modifiers grabbed on the root window of the display
// ($DISPLAY), through a connection of our own watched on RunLoop::main(), so a press anywhere
// on the display calls the registration's callback on the main loop. Without an X display, or
// when another client already grabbed the combination, registration answers 0.
//
// Main thread only. reset() drops every registration and the connection (tests).
#pragma once

#include <cstdint>
#include <functional>

namespace quarn::ui::hot_keys {

// Modifier bits of a registration.
inline constexpr unsigned kShift = 1u << 0;
inline constexpr unsigned kControl = 1u << 2;
inline constexpr unsigned kAlt = 1u << 3;    // option
inline constexpr unsigned kSuper = 1u << 6;  // command

// keysym: an X11 key symbol (XK_F5, 'a'). A non-zero reference, or 0 when refused.
uint32_t register_key(unsigned keysym, unsigned modifiers, std::function<void()> on_press);
void unregister_key(uint32_t reference);
void reset();

}  // namespace quarn::ui::hot_keys
