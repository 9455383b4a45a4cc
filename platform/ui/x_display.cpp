#include "platform/ui/x_display.h"

#include <X11/Xlib.h>

namespace quarn::ui {

int x_display_descriptor(void* display) {
  return display ? ConnectionNumber(static_cast<Display*>(display)) : -1;
}

}  // namespace quarn::ui
