// stands in for: tv-app/ui/player/main_window_controller.cpp
// The main window: no player yet; it remembers whether it is shown and closes on request.
#include "tv-app/standins/window_standins.h"

namespace mirsk {

namespace {

class MainWindowStandIn : public standins::StaysShown<MainWindowController> {
 public:
  void stopPlaying() override {}
  void setLevel(int) override {}
};

}  // namespace

std::unique_ptr<MainWindowController> makeMainWindowController() {
  return std::make_unique<MainWindowStandIn>();
}

}  // namespace mirsk
