// stands in for: tv-app/ui/html/management_html_window_controller.cpp
// The management HTML window: no pages yet; it remembers whether it is shown.
#include "tv-app/shell/window_controllers.h"

namespace mirsk {

namespace {

class ManagementWindowStandIn : public ManagementHtmlWindowController {
 public:
  void showWindow() override { shown_ = true; }
  void close() override {
    if (!shown_) return;
    shown_ = false;
    notifyWillClose();
  }
  void changeHtml(int) override {}

 private:
  bool shown_ = false;
};

}  // namespace

std::unique_ptr<ManagementHtmlWindowController> makeManagementHtmlWindowController() {
  return std::make_unique<ManagementWindowStandIn>();
}

}  // namespace mirsk
