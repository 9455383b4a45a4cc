// stands in for: tv-app/ui/epg/epg_window_controller.cpp
// The programme guide window: not built yet, so showing it does nothing until its module lands.
#include "tv-app/standins/window_standins.h"
#include "tv-app/shell/viewer_panes.h"

namespace mirsk {

std::unique_ptr<WindowController> makeEPGWindowController() {
  return std::make_unique<standins::StaysShown<WindowController>>();
}

}  // namespace mirsk
