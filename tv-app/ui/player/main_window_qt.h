// The main window's Qt view: a QMainWindow (objectName and window role "MainWindowController")
// with the toolbar "MainWindowToolbar" (two leading spaces, a flexible space, the three-segment
// tab switch "SelectTab", a flexible space, "Epg" and "Card") over the player view, in which the
// tab pane lies above the picture and the overlays. It applies what its controller computes
// (frames at the video's aspect, the minimum width, the leading spaces, levels) and passes the
// window's events on: segment clicks, the two buttons and their keys (Ctrl+E, Ctrl+D), resizes,
// F11 for full screen, closing. Main thread.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <vector>

#include "tv-app/shell/viewer_panes.h"
#include "tv-app/ui/player/av_player_view.h"
#include "tv-app/ui/player/main_window_logic.h"

class QAction;
class QButtonGroup;
class QToolBar;
class QToolButton;

namespace mirsk {

class MainWindowQt : public QMainWindow, public MainWindowView {
 public:
  MainWindowQt();
  ~MainWindowQt() override;

  // Builds the player, the tab pane and the toolbar's actions for the controller (which
  // outlives the view until detach()).
  void attach(ViewerMainWindowController& controller);
  void detach();

  // MainWindowView.
  void showWindow() override;
  void closeWindow() override;
  void setLevel(int level) override;
  int level() override { return level_; }
  bool isFullScreen() override { return QMainWindow::isFullScreen(); }
  quarn::ui::Rect windowFrame() override;
  quarn::ui::Rect contentFrame() override;
  void setWindowFrame(const quarn::ui::Rect& frame) override;
  void setMinimumContentSize(const Size& size) override;
  int toolbarItemCount() override { return static_cast<int>(items_.size()); }
  bool toolbarItemIsSpace(int index) override;
  void removeToolbarItem(int index) override;
  void insertToolbarSpace(int index) override;
  void clearToolbarSelection() override {}
  void selectSegment(int segment) override;
  int selectedSegment() override;
  void setSegmentImage(int segment, const std::string& image) override;
  void setSegmentEnabled(int segment, bool enabled) override;
  void setCardEnabled(bool enabled) override;
  void selectTab(const std::string& identifier) override;
  std::string selectedTab() override;
  void setPlayerContextMenu(bool shown) override;
  void showCardWindow(double horizontalDelta) override;
  void showEpgWindow() override;
  bool cursorPosition(double* x, double* y) override;
  void setCursorHidden(bool hidden) override;

  // The parts tests and tools reach.
  QToolBar* toolbar() const { return toolbar_; }
  QToolButton* segmentButton(int segment) const { return segments_[segment]; }
  QToolButton* epgButton() const { return epg_; }
  QToolButton* cardButton() const { return card_; }
  AVPlayerView* playerView() const { return player_; }
  MainTabPane* tabPane() const { return tabPane_.get(); }
  void toggleFullScreen();

 protected:
  void resizeEvent(class QResizeEvent* event) override;
  void closeEvent(class QCloseEvent* event) override;
  void changeEvent(class QEvent* event) override;
  void keyPressEvent(class QKeyEvent* event) override;

 private:
  struct Item {
    QAction* action;
    bool space;
  };
  QAction* addSpacer(bool flexible, QAction* before);
  void applyDeferredFrame();

  ViewerMainWindowController* controller_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  std::vector<Item> items_;
  QButtonGroup* segmentGroup_ = nullptr;
  QToolButton* segments_[3] = {};
  QToolButton* epg_ = nullptr;
  QToolButton* card_ = nullptr;
  AVPlayerView* player_ = nullptr;
  std::unique_ptr<MainTabPane> tabPane_;
  std::unique_ptr<CardSelectWindow> cardWindow_;
  std::unique_ptr<WindowController> epgWindow_;
  int level_ = 0;
  bool wasFullScreen_ = false;
  bool inCloseEvent_ = false;
  bool closed_ = false;
  bool framePending_ = false;
};

// The toolbar's pictures by name ("ic_toolbar_tv_nml", "..._psh", the guide's and the cards'),
// drawn on a canvas at 2x for 30 x 22 points.
QIcon toolbarIcon(const std::string& name);

}  // namespace mirsk
