// stands in for: tv-app/ui/settings/easy_setting_window_controller.cpp
// The setup wizard: closes as soon as it is shown (on the next pass of the main loop), as
// a wizard completed at once would; playing then starts.
#include "platform/foundation/dispatch.h"
#include "tv-app/shell/window_controllers.h"

namespace mirsk {

namespace {

class EasySettingWindowController : public WindowController {
 public:
  ~EasySettingWindowController() override { *alive_ = false; }
  void showWindow() override {
    auto alive = alive_;
    quarn::DispatchQueue::main().async([this, alive] {
      if (*alive) close();
    });
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    notifyWillClose();
  }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<WindowController> makeEasySettingWindowController() {
  return std::make_unique<EasySettingWindowController>();
}

}  // namespace mirsk
