// stands in for: tv-app/ui/settings/setting_window_controller.cpp
// The settings window: not built yet. Showing it only logs the pane asked for and counts as
// shown until it is closed, so the menu item and the pages' request reach something a check
// from outside can see.
#include <cstdio>

#include "tv-app/standins/window_standins.h"

namespace mirsk {

namespace {

class SettingWindowStandIn : public standins::StaysShown<SettingWindowController> {
 public:
  void showWindow() override {
    std::fprintf(stderr, "settings window: shown\n");
    StaysShown::showWindow();
  }
  void showWindowWithIdentifier(const std::string& identifier, const std::optional<std::string>& sub) override {
    std::fprintf(stderr, "settings window: shown on %s%s%s\n", identifier.c_str(), sub ? "/" : "",
                 sub ? sub->c_str() : "");
    StaysShown::showWindow();
  }
  void remakeToolBar(const std::string&) override {}
};

}  // namespace

std::unique_ptr<SettingWindowController> makeSettingWindowController() {
  return std::make_unique<SettingWindowStandIn>();
}

}  // namespace mirsk
