// stands in for: tv-app/ui/html/management_html_window_controller.cpp
// The management HTML window: no pages yet; it remembers whether it is shown.
#include "tv-app/standins/window_standins.h"

namespace mirsk {

namespace {

class ManagementWindowStandIn : public standins::StaysShown<ManagementHtmlWindowController> {
 public:
  void changeHtml(int) override {}
};

}  // namespace

std::unique_ptr<ManagementHtmlWindowController> makeManagementHtmlWindowController() {
  return std::make_unique<ManagementWindowStandIn>();
}

}  // namespace mirsk
