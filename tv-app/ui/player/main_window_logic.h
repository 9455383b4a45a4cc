// The main window's logic, without a toolkit (ViewerMainWindowController): the entry through
// which the application plays channels and recordings (selectChannel, play), the three-way tab
// switch of the toolbar with its segment images, the content kept at the video's 16:9 (the
// frames are computed here and applied by the view, which the toolkit cannot do itself), the
// minimum width, the leading toolbar spaces that follow the window's width, full screen with the
// cursor watcher, and the window level around alerts when the window floats.
//
// Frames are in the toolkit's screen coordinates (top-left origin, y down); the content is the
// player area below the toolbar. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/notification_center.h"
#include "platform/ui/canvas.h"
#include "platform/ui/scheduler.h"
#include "tv-app/shell/window_controllers.h"
#include "tv-app/ui/player/player_view_controller.h"

namespace mirsk {

inline constexpr const char* kPlayerTab = "Player";
inline constexpr const char* kRecordListTab = "RecordList";
inline constexpr const char* kReserveListTab = "ReserveList";
inline constexpr double kMinimumContentWidth = 480;
inline constexpr double kMinimumContentHeight = 270;
inline constexpr int kDefaultToolbarItems = 7;
inline constexpr double kCursorPollSeconds = 0.1;
inline constexpr double kFullScreenCursorSeconds = 3;

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// What the controller needs of the window.
class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  virtual void showWindow() = 0;
  virtual void closeWindow() = 0;
  // 23 floats above other windows, 6 comes in front of them, 0 normal.
  virtual void setLevel(int level) = 0;
  virtual int level() = 0;
  virtual bool isFullScreen() = 0;
  virtual quarn::ui::Rect windowFrame() = 0;
  virtual quarn::ui::Rect contentFrame() = 0;
  virtual void setWindowFrame(const quarn::ui::Rect& frame) = 0;
  virtual void setMinimumContentSize(const Size& size) = 0;
  // The toolbar's items: spaces are the leading spaces the width decides.
  virtual int toolbarItemCount() = 0;
  virtual bool toolbarItemIsSpace(int index) = 0;
  virtual void removeToolbarItem(int index) = 0;
  virtual void insertToolbarSpace(int index) = 0;
  virtual void clearToolbarSelection() = 0;
  // The segmented control "SelectTab" and the "Card" button.
  virtual void selectSegment(int segment) = 0;
  virtual int selectedSegment() = 0;
  virtual void setSegmentImage(int segment, const std::string& image) = 0;
  virtual void setSegmentEnabled(int segment, bool enabled) = 0;
  virtual void setCardEnabled(bool enabled) = 0;
  // The tab pane over the player.
  virtual void selectTab(const std::string& identifier) = 0;
  virtual std::string selectedTab() = 0;
  // The player view's channel context menu, with its check marks refreshed.
  virtual void setPlayerContextMenu(bool shown) = 0;
  virtual void showCardWindow(double horizontalDelta) = 0;
  virtual void showEpgWindow() = 0;
  // The pointer's position on the screen, and hiding it until it moves.
  virtual bool cursorPosition(double* x, double* y) = 0;
  virtual void setCursorHidden(bool hidden) = 0;
};

// The frame that keeps the content at aspect h:v with the top edge where it is; none when the
// frame is right already.
std::optional<quarn::ui::Rect> aspectFrame(const quarn::ui::Rect& window, const quarn::ui::Rect& content,
                                           uint8_t aspectH, uint8_t aspectV);
// The answer to a proposed window size: below the minimum content width, that width with the
// title bar's height and the content at the aspect; otherwise (and while the aspect is not known,
// 0:0) the proposed size.
Size minimumWidthSize(const Size& proposed, double titleBarHeight, double aspectW, double aspectH);
// Leading toolbar spaces for a window width: 0 below 440, 1 below 480, 2 from 480.
int leadingSpacesForWidth(double width);

class ViewerMainWindowController : public MainWindowController {
 public:
  // The view and the services outlive the controller.
  ViewerMainWindowController(MainWindowView& view, PlayerServices& services,
                             quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main(),
                             quarn::NotificationCenter& center = quarn::NotificationCenter::default_center());
  ~ViewerMainWindowController() override;

  // The window's set-up: segments, the minimum size, remote-reservation mode, the aspect.
  void awakeFromNib();

  // MainWindowController.
  void showWindow() override;
  void close() override;
  void stopPlaying() override { play(nullptr, false, false); }
  void setLevel(int level) override { view_.setLevel(level); }
  void selectChannel(ChannelRef channel, bool gotoViewer, bool forcePlay);
  void selectChannel(ChannelRef channel, bool gotoViewer) { selectChannel(std::move(channel), gotoViewer, false); }
  void play(const PlaybackSourceRef& source, bool gotoViewer, bool forcePlay = false);

  void goToRecList() { selectSegmentWithSegment(1); }
  void goToResList() { selectSegmentWithSegment(2); }
  void selectSegmentWithSegment(int segment);
  // The segmented control's (and its menu form's) action.
  void segmentedControlSelected(int segment);
  void showCard();
  void showEpg();
  bool isSelectedPlayerTab();
  bool isFullScreenPlayer();
  void prepairToClose();

  // Window delegate calls.
  void resize();
  Size windowWillResize(const Size& proposed);
  void windowDidResize();
  void windowWillEnterFullScreen();
  void windowDidExitFullScreen();
  void alertNotification(bool shown);
  void hideCursolOnFullScreenWithTimeInterval(double seconds);
  bool cursorWatcherRunning() const { return cursorTimer_.active(); }

  PlayerViewController* playerViewController() { return player_.get(); }

 private:
  void pollCursor();
  bool floating();

  MainWindowView& view_;
  PlayerServices& services_;
  quarn::ui::Scheduler& scheduler_;
  quarn::NotificationCenter& center_;
  std::unique_ptr<PlayerViewController> player_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  int64_t windowLevel_ = 0;
  bool closing_ = false;
  // The cursor watcher.
  quarn::ui::TimerHandle cursorTimer_;
  double cursorInterval_ = 0;
  double lastMove_ = 0;
  double lastX_ = 0, lastY_ = 0;
  bool cursorHidden_ = false;
};

}  // namespace mirsk
