// stands in for: tv-app/ui/player/channel_input_window_controller.cpp
// The channel-number input window: not built yet; it counts as shown until it is closed.
#include "tv-app/standins/window_standins.h"

namespace mirsk {

std::unique_ptr<WindowController> makeChannelInputWindowController() {
  return std::make_unique<standins::StaysShown<WindowController>>();
}

}  // namespace mirsk
