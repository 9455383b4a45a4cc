// The descriptor of an Xlib display's connection, for sources that cannot include Xlib beside
// Qt (whose headers Xlib's macros break).
#pragma once

namespace quarn::ui {

// ConnectionNumber of the display (a Display*); -1 without one.
int x_display_descriptor(void* display);

}  // namespace quarn::ui
