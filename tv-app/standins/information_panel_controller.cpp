// stands in for: tv-app/ui/player/information_panel_controller.cpp
// The programme information panel: not built yet; it counts as shown until it is closed.
#include "tv-app/standins/window_standins.h"

namespace mirsk {

std::unique_ptr<WindowController> makeInformationPanelController() {
  return std::make_unique<standins::StaysShown<WindowController>>();
}

}  // namespace mirsk
