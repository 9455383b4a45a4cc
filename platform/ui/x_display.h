// The descriptor of an Xlib display's connection, for sources that cannot include Xlib beside
// Qt (whose headers Xlib's macros break).
#pragma once

namespace quarn::ui {

// ConnectionNumber of the display (a Display*); -1 without one.
int x_display_descriptor(void* display);

// Makes a broken connection of any Xlib display of the process (one a GL or video library
// opened, or Qt's own) call on_broken instead of Xlib's default, which prints and calls
// exit(1) from whichever thread met it. on_broken must not return; nullptr restores the
// default.
void x_on_display_broken(void (*on_broken)());

}  // namespace quarn::ui
