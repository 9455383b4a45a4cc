// The window controllers the application delegate owns, as the shell sees them: each shows its
// window and closes it, and tells its owner when the window is about to close (before the
// controller may be dropped). The windows themselves belong to the user interface above the
// shell; each maker below is defined by the module of that window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tv-app/model/channel.h"
#include "tv-app/model/media_content.h"

class QWidget;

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

// The player HTML overlay's controller (the preview page or the player page).
class PlayerHtmlViewController {
 public:
  virtual ~PlayerHtmlViewController() = default;
  // Loads the preview page unless it is loaded.
  virtual void changeToPreviewHtml() = 0;
  // Loads the player page unless it is loaded.
  virtual void changeToPlayerHtml() = 0;
  virtual bool hasPreviewHtml() const = 0;
};

// The on-screen display of the player, as the bridge and the menus drive it. Its calls may
// come from the bridge's request queue.
class OsdController {
 public:
  enum class Kind { kLiveTv, kRecordedPlayback, kOther };
  virtual ~OsdController() = default;
  virtual Kind kind() const = 0;
  virtual void setAudioVolume(float volume) = 0;
  virtual void muteButtonPressed() = 0;
  virtual void unmuteButtonPressed() = 0;
  // Opens the web search for the programme or recording on screen.
  virtual void searchButtonPressed() = 0;
  // The recorded-playback display's actions, which the bridge drives (main thread; the seek's
  // end may come from a global queue); the other kinds do nothing.
  virtual void playButtonPressed() {}
  virtual void pauseButtonPressed() {}
  virtual void skipForwardButtonPressed() {}
  virtual void skipBackButtonPressed() {}
  virtual void stopButtonPressed() {}
  virtual void startDraggingSeekbarWithNormalizedPos(double /*position*/) {}
  virtual void seekbarValueChangeWithNormalizedPos(double /*position*/) {}
  virtual void endDraggingSeekbarWithNormalizedPos(double /*position*/) {}
};

class MainTabViewController;

class MainWindowController : public WindowController {
 public:
  // play:gotoViewer: with no source: stops playing.
  virtual void stopPlaying() = 0;
  // Window level: 23 floats above other windows, 0 is normal.
  virtual void setLevel(int level) = 0;
  // selectChannel:gotoViewer:forcePlay:; a null channel stops viewing.
  virtual void selectChannel(ChannelRef channel, bool gotoViewer, bool forcePlay) = 0;
  void selectChannel(ChannelRef channel, bool gotoViewer) { selectChannel(std::move(channel), gotoViewer, false); }
  // Brings the window to the front.
  virtual void orderFront() { showWindow(); }
  // play:gotoViewer: with a recorded-playback source of the recording.
  virtual void playMediaContent(const MediaContentRef& /*content*/, bool /*gotoViewer*/) {}
  // The recording of the player's current source; null while a channel or nothing plays.
  virtual MediaContentRef playingMediaContent() { return nullptr; }
  virtual bool isFullScreen() const { return false; }
  // The window's frame size in points; none while it has no window.
  virtual std::optional<std::pair<double, double>> frameSize() const { return std::nullopt; }
  // The window's top-level widget (the toolkit's, as an opaque pointer), which carries the
  // application's menu bar; null without one.
  virtual void* windowWidget() { return nullptr; }
  // The player's HTML overlay and on-screen display; null while there is none.
  virtual PlayerHtmlViewController* playerHtmlViewController() { return nullptr; }
  virtual OsdController* osdController() { return nullptr; }
  // The tab view of the recording and reservation lists; null while there is none.
  virtual MainTabViewController* mainTabViewController() { return nullptr; }
  // The player view controller's auto-message calls and the restart of its playing source.
  virtual bool canCloseAutoMessage() { return false; }
  virtual void closeAutoMessage() {}
  virtual void restartPlayingSource() {}
  // Shows the recordings list.
  virtual void goToRecList() {}
};

class ManagementHtmlWindowController : public WindowController {
 public:
  // Loads the management page of that number.
  virtual void changeHtml(int page) = 0;
};

// The settings window: showWindow() brings it up on the pane it shows; the other call selects
// a pane (and a part of it, or none) and shows the window.
class SettingWindowController : public WindowController {
 public:
  virtual void showWindowWithIdentifier(const std::string& identifier,
                                        const std::optional<std::string>& subIdentifier) = 0;
  // Rebuilds the window's toolbar with that pane's item selected.
  virtual void remakeToolBar(const std::string& identifier) = 0;
  // The window's level: 0 the normal level; above 0 it stays above the application's other
  // windows (the guide window raises it so, over itself).
  virtual void setWindowLevel(int level) = 0;
  virtual int windowLevel() const = 0;
  // Whether the window is ordered out while the application is not active (and back when it is).
  virtual void setHidesOnDeactivate(bool hides) = 0;
  virtual bool hidesOnDeactivate() const = 0;
  // The window is on screen with no modal alert over it.
  virtual bool isVisibleWithoutSheet() const { return false; }
};

// The local web-socket server of the HTML views (port 51101, or QUARN_BRIDGE_PORT);
// tv-app/shell/web_socket_server_controller.h.
class WebSocketServerController;

// The genre colour pane (the guide's module), a tab of the settings window's guide pane; the
// widget owns the pane's controller, loaded from the user defaults when made.
QWidget* makeGenreColorPane(QWidget* parent);

// Makers, one per window, defined with each window's module.
std::unique_ptr<WindowController> makeConnectionWindowController();
std::unique_ptr<WindowController> makeEasySettingWindowController();
// The cloud-recording setting window (its pages lead to a storage account).
std::unique_ptr<WindowController> makeCloudRecSettingWindowController();
// The guide collected once the setup is done (tv-app/ui/settings/setup_guide.h): one update of
// every broadcast type with channels, then the guide store reads the tuner's guide. The holder
// keeps the update's controller; its owner drops it when the application ends.
std::shared_ptr<void> startGuideCollectionAfterSetup();
std::unique_ptr<MainWindowController> makeMainWindowController();
std::unique_ptr<ManagementHtmlWindowController> makeManagementHtmlWindowController();
std::unique_ptr<SettingWindowController> makeSettingWindowController();
// The channel number window selects the channel it finds in the main window (or none).
std::unique_ptr<WindowController> makeChannelInputWindowController(std::function<MainWindowController*()> mainWindow);
std::unique_ptr<WindowController> makeInformationPanelController();

}  // namespace mirsk
