// stands in for: tv-app/ui/settings/easy_setting_window_controller.cpp
// The setup wizard: closes as soon as it is shown, as a wizard completed at once would;
// playing then starts.
#include "tv-app/standins/window_standins.h"

namespace mirsk {

std::unique_ptr<WindowController> makeEasySettingWindowController() {
  return std::make_unique<standins::ClosesAtOnce>();
}

}  // namespace mirsk
