// stands in for: tv-app/ui/settings/connection_window_controller.cpp
// The connection window: closes as soon as it is shown (on the next pass of the main loop),
// so that playing starts with the connection mode left as the defaults hold it.
#include "platform/foundation/dispatch.h"
#include "tv-app/shell/window_controllers.h"

namespace mirsk {

namespace {

class ConnectionWindowController : public WindowController {
 public:
  ~ConnectionWindowController() override { *alive_ = false; }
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

std::unique_ptr<WindowController> makeConnectionWindowController() {
  return std::make_unique<ConnectionWindowController>();
}

}  // namespace mirsk
