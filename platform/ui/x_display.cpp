/*
 * Reads the connection number out of a display passed as void*, and routes Xlib's process-wide I/O
 * error handler to one stored callback.
 */
#include "platform/ui/x_display.h"

#include <X11/Xlib.h>

namespace quarn::ui {

int x_display_descriptor(void* display) {
  return display ? ConnectionNumber(static_cast<Display*>(display)) : -1;
}

namespace {
void (*g_on_broken)() = nullptr;
int on_io_error(Display*) {
  if (g_on_broken) g_on_broken();
  return 0;  // not reached: on_broken does not return
}
}  // namespace

void x_on_display_broken(void (*on_broken)()) {
  g_on_broken = on_broken;
  XSetIOErrorHandler(on_broken ? &on_io_error : nullptr);
}

}  // namespace quarn::ui
