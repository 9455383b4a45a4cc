// stands in for: tv-app/ui/player/main_window_controller.cpp
// The main window: no player yet; it remembers whether it is shown and closes on request.
#include "tv-app/shell/window_controllers.h"

namespace mirsk {

namespace {

class MainWindowStandIn : public MainWindowController {
 public:
  void showWindow() override { shown_ = true; }
  void close() override {
    if (!shown_) return;
    shown_ = false;
    notifyWillClose();
  }
  void stopPlaying() override {}
  void setLevel(int) override {}

 private:
  bool shown_ = false;
};

}  // namespace

std::unique_ptr<MainWindowController> makeMainWindowController() {
  return std::make_unique<MainWindowStandIn>();
}

}  // namespace mirsk
