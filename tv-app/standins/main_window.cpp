// stands in for: tv-app/ui/player/main_window_controller.cpp
// The main window: no player yet. Shown, it tunes the last channel (or the first) through
// Control; it remembers whether it is shown and closes on request.
#include <cstdio>

#include "tv-app/model/control.h"
#include "tv-app/standins/window_standins.h"

namespace mirsk {

namespace {

class MainWindowStandIn : public standins::StaysShown<MainWindowController> {
 public:
  void showWindow() override {
    StaysShown::showWindow();
    Control& control = Control::sharedInstance();
    ChannelRef channel = control.lastChannel();
    if (!channel) channel = control.firstChannel();
    control.setNextChannel(channel);
    fprintf(stderr, "main window: switching to %s: %d\n", channel ? channel->description().c_str() : "(none)",
            control.switchChannel());
  }
  void stopPlaying() override {}
  void setLevel(int) override {}
};

}  // namespace

std::unique_ptr<MainWindowController> makeMainWindowController() {
  return std::make_unique<MainWindowStandIn>();
}

}  // namespace mirsk
