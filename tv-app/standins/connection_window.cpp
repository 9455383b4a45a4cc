// stands in for: tv-app/ui/settings/connection_window_controller.cpp
// The connection window: closes as soon as it is shown, so that playing starts with the
// connection mode left as the defaults hold it.
#include "tv-app/standins/window_standins.h"

namespace mirsk {

std::unique_ptr<WindowController> makeConnectionWindowController() {
  return std::make_unique<standins::ClosesAtOnce>();
}

}  // namespace mirsk
