// The window controllers the application delegate owns, as the shell sees them: each shows its
// window and closes it, and tells its owner when the window is about to close (before the
// controller may be dropped). The windows themselves belong to the user interface above the
// shell; each maker below is defined by the module of that window.
#pragma once

#include <functional>
#include <memory>

namespace mirsk {

class WindowController {
 public:
  virtual ~WindowController() = default;
  virtual void showWindow() = 0;
  // Closes the window; the will-close callback runs first.
  virtual void close() = 0;

  // Set by the owner; called with the controller when its window is about to close.
  std::function<void(WindowController*)> will_close;

 protected:
  void notifyWillClose() {
    if (will_close) will_close(this);
  }
};

class MainWindowController : public WindowController {
 public:
  // play:gotoViewer: with no source: stops playing.
  virtual void stopPlaying() = 0;
  // Window level: 23 floats above other windows, 0 is normal.
  virtual void setLevel(int level) = 0;
};

class ManagementHtmlWindowController : public WindowController {
 public:
  // Loads the management page of that number.
  virtual void changeHtml(int page) = 0;
};

// The local web-socket server of the HTML views (port 51101, or QUARN_BRIDGE_PORT).
class WebSocketServerController {
 public:
  virtual ~WebSocketServerController() = default;
};

// Makers, one per window, defined with each window's module.
std::unique_ptr<WindowController> makeConnectionWindowController();
std::unique_ptr<WindowController> makeEasySettingWindowController();
std::unique_ptr<MainWindowController> makeMainWindowController();
std::unique_ptr<ManagementHtmlWindowController> makeManagementHtmlWindowController();
std::unique_ptr<WebSocketServerController> makeWebSocketServerController(int port);

}  // namespace mirsk
