/*
 * Turns window, toolbar and notification events into calls on an abstract view and a player it
 * owns. Playback requests converge on play, which hands the source to the player and, if asked,
 * moves the tab switch through selectSegmentWithSegment. Frame and size arithmetic sits in free
 * functions that touch no state, so the controller only fetches the aspect and rectangles and
 * applies the answers. Notification callbacks post their work to the scheduler and check a shared
 * flag first, because a posted task can run after the controller is gone.
 */
#include "tv-app/ui/player/main_window_logic.h"

#include <cmath>

namespace mirsk {

namespace {

// All three arrays are indexed by segment number, so their order must match the view's segments: 0
// player, 1 recordings, 2 reservations.
constexpr const char* kNormalImages[3] = {"ic_toolbar_tv_nml", "ic_toolbar_reclist_nml", "ic_toolbar_res_nml"};
constexpr const char* kPressedImages[3] = {"ic_toolbar_tv_psh", "ic_toolbar_reclist_psh", "ic_toolbar_res_psh"};
constexpr const char* kTabs[3] = {kPlayerTab, kRecordListTab, kReserveListTab};

}  // namespace

// The toolbar's share of the window, window.height minus content.height, is kept. With 16:9, a
// window 760 high and content 1280 x 700, the content becomes 720 high and the window 780.
std::optional<quarn::ui::Rect> aspectFrame(const quarn::ui::Rect& window, const quarn::ui::Rect& content,
                                           uint8_t aspectH, uint8_t aspectV) {
  // Whole points: the toolkit's frames are whole pixels.
  const double height = aspectH == 0 ? content.height : std::round(content.width * aspectV / aspectH);
  // x, y (the top edge) and the width stay; the height follows the content's.
  quarn::ui::Rect frame{window.x, window.y, window.width, window.height - content.height + height};
  // Applying a frame can cause another resize and another call here; returning none once the frame
  // fits is what ends that cycle.
  if (frame == window) return std::nullopt;
  return frame;
}

// At 16:9 with a title bar of 40, a proposed width of 400 gives 480 x 310, that is 40 + 480 * 9 /
// 16.
Size minimumWidthSize(const Size& proposed, double titleBarHeight, double aspectW, double aspectH) {
  // Before the first picture the aspect may be 0:0: nothing to divide by, the size stands.
  if (aspectW == 0 || proposed.width >= kMinimumContentWidth) return proposed;
  return Size{kMinimumContentWidth, titleBarHeight + kMinimumContentWidth * aspectH / aspectW};
}

int leadingSpacesForWidth(double width) { return width < 440 ? 0 : width < 480 ? 1 : 2; }

ViewerMainWindowController::ViewerMainWindowController(MainWindowView& view, PlayerServices& services,
                                                       quarn::ui::Scheduler& scheduler,
                                                       quarn::NotificationCenter& center)
    : view_(view),
      services_(services),
      scheduler_(scheduler),
      center_(center),
      player_(std::make_unique<PlayerViewController>(services, scheduler, center)) {
  if (AVPlayerViewController* p = player_->avplayerViewController())
    p->setSelectChannel([this](ChannelRef c) { selectChannel(std::move(c), false); });
  // The lambdas hold their own reference to the flag, so it can still be read after the
  // controller's members are destroyed.
  auto alive = alive_;
  observers_.push_back(center_.add_observer("ProgramUpdateWithServiceIdNotification", nullptr,
                                            [this, alive](const quarn::Notification&) {
                                              scheduler_.post([this, alive] {
                                                if (alive->load()) resize();
                                              });
                                            }));
  observers_.push_back(center_.add_observer(kAlertNotificationName, nullptr, [this, alive](const quarn::Notification& n) {
    // YES while a modal alert is up.
    const quarn::Dictionary* d = n.user_info.dictionary();
    const auto value = d ? d->find(kAlertNotificationValueKey) : quarn::Dictionary::const_iterator();
    // A notification without a dictionary or without the key counts as no alert; testing d first
    // keeps the placeholder iterator from being compared.
    const bool shown = d && value != d->end() && value->second.to_bool();
    scheduler_.post([this, alive, shown] {
      if (alive->load()) alertNotification(shown);
    });
  }));
}

ViewerMainWindowController::~ViewerMainWindowController() {
  // Cleared before the rest is torn down, so that tasks already queued find false and leave the
  // controller alone.
  alive_->store(false);
  for (auto id : observers_) center_.remove_observer(id);
  cursorTimer_.cancel();
  prepairToClose();
}

void ViewerMainWindowController::awakeFromNib() {
  view_.setMinimumContentSize(Size{kMinimumContentWidth, kMinimumContentHeight});
  const bool remote = services_.isRemoteReservation();
  view_.setCardEnabled(!remote);
  if (remote) {
    view_.setSegmentEnabled(0, false);
    selectSegmentWithSegment(1);
    goToResList();
  } else {
    selectSegmentWithSegment(0);
  }
  resize();
}

void ViewerMainWindowController::showWindow() { view_.showWindow(); }

void ViewerMainWindowController::close() {
  if (closing_) return;
  // Set before anything else is called and not reset, so a nested or repeated close returns at
  // once and the closing notice goes out once.
  closing_ = true;
  prepairToClose();
  notifyWillClose();
  view_.closeWindow();
}

void ViewerMainWindowController::prepairToClose() {
  if (player_) player_->prepairToClose();
}

void ViewerMainWindowController::selectChannel(ChannelRef channel, bool gotoViewer, bool forcePlay) {
  play(channel ? std::make_shared<LiveSource>(std::move(channel)) : nullptr, gotoViewer, forcePlay);
}

void ViewerMainWindowController::play(const PlaybackSourceRef& source, bool gotoViewer, bool forcePlay) {
  // In remote-reservation mode this also stops a null source, so stopPlaying has no effect there
  // either.
  if (services_.isRemoteReservation()) return;
  if (player_) player_->play(source, forcePlay);
  // A null source counts as live here and leads to the player tab.
  if (gotoViewer) selectSegmentWithSegment(source && source->isRec ? 1 : 0);
}

void ViewerMainWindowController::selectSegmentWithSegment(int segment) {
  view_.selectSegment(segment);
  for (int i = 0; i < 3; ++i) view_.setSegmentImage(i, kNormalImages[i]);
  // The view is asked again because it may not have taken the segment; with -1 (none checked) the
  // tab stays and all three images remain normal.
  const int selected = view_.selectedSegment();
  if (selected < 0 || selected > 2) return;
  view_.selectTab(kTabs[selected]);
  view_.setSegmentImage(selected, kPressedImages[selected]);
  view_.setPlayerContextMenu(selected == 0);
}

// The tab pane still shows the old tab when a click arrives, so comparing with it tells a real
// change from a click on the current segment, which must not restart the channel.
void ViewerMainWindowController::segmentedControlSelected(int segment) {
  switch (segment) {
    case 2:
      if (view_.selectedTab() != kReserveListTab) goToResList();
      break;
    case 1:
      if (view_.selectedTab() != kRecordListTab) goToRecList();
      break;
    case 0:
      // Coming from another tab plays the last channel; the Player tab itself does nothing.
      if (view_.selectedTab() != kPlayerTab) selectChannel(services_.lastChannel(), true);
      break;
    default:
      break;
  }
}

void ViewerMainWindowController::showCard() {
  view_.clearToolbarSelection();
  view_.showCardWindow(0);
}

void ViewerMainWindowController::showEpg() {
  view_.clearToolbarSelection();
  view_.showEpgWindow();
}

bool ViewerMainWindowController::isSelectedPlayerTab() { return view_.selectedTab() == kPlayerTab; }

bool ViewerMainWindowController::isFullScreenPlayer() { return view_.isFullScreen() && isSelectedPlayerTab(); }

void ViewerMainWindowController::resize() {
  if (view_.isFullScreen()) return;
  uint8_t h = 0, v = 0;
  services_.videoAspect(&h, &v);
  if (auto frame = aspectFrame(view_.windowFrame(), view_.contentFrame(), h, v)) view_.setWindowFrame(*frame);
}

Size ViewerMainWindowController::windowWillResize(const Size& proposed) {
  uint8_t h = 0, v = 0;
  services_.videoAspect(&h, &v);
  // Everything in the window above the content, toolbar included, counts as title bar.
  const double titleBar = view_.windowFrame().height - view_.contentFrame().height;
  return minimumWidthSize(proposed, titleBar, h, v);
}

// The current number of spaces is read from the item count: 7 means two, 6 one, 5 none. Narrowing
// from 500 to 470 takes 7 to 6, narrowing on to 430 gives 5, and widening back to 500 inserts two.
void ViewerMainWindowController::windowDidResize() {
  const int wanted = leadingSpacesForWidth(view_.windowFrame().width);
  const int n = view_.toolbarItemCount();
  const int d = kDefaultToolbarItems;
  if (wanted == 0) {
    if (n == d) {
      // Index 0 is tested anew each round, since removing an item shifts the next one into its
      // place.
      for (int i = 0; i < 2 && view_.toolbarItemCount() > 0 && view_.toolbarItemIsSpace(0); ++i) view_.removeToolbarItem(0);
    } else if (n == d - 1 && view_.toolbarItemIsSpace(0)) {
      view_.removeToolbarItem(0);
    }
  } else if (wanted == 1) {
    if (n == d && view_.toolbarItemIsSpace(0)) {
      view_.removeToolbarItem(0);
    } else if (n == d - 2) {
      view_.insertToolbarSpace(0);
    }
  } else {
    if (n == d - 1) {
      view_.insertToolbarSpace(0);
    } else if (n == d - 2) {
      view_.insertToolbarSpace(0);
      view_.insertToolbarSpace(0);
    }
  }
}

void ViewerMainWindowController::windowWillEnterFullScreen() {
  hideCursolOnFullScreenWithTimeInterval(kFullScreenCursorSeconds);
  if (floating()) view_.setLevel(0);
}

void ViewerMainWindowController::windowDidExitFullScreen() {
  resize();
  if (floating()) view_.setLevel(23);
}

bool ViewerMainWindowController::floating() { return services_.floatingWindow(); }

void ViewerMainWindowController::alertNotification(bool shown) {
  // Level 0 includes full screen, where windowWillEnterFullScreen has lowered a floating window,
  // so alerts leave it untouched there.
  if (!floating() || view_.level() == 0) return;
  if (shown) {
    windowLevel_ = view_.level();
    view_.setLevel(6);
  } else {
    view_.setLevel(static_cast<int>(windowLevel_));
  }
}

void ViewerMainWindowController::hideCursolOnFullScreenWithTimeInterval(double seconds) {
  cursorInterval_ = seconds;
  // Time and position are seeded now, so the countdown starts at this call and not at some earlier
  // movement.
  lastMove_ = scheduler_.now();
  view_.cursorPosition(&lastX_, &lastY_);
  cursorTimer_ = quarn::ui::TimerHandle(scheduler_, scheduler_.every(kCursorPollSeconds, [this] { pollCursor(); }));
}

void ViewerMainWindowController::pollCursor() {
  // The watcher ends by itself when the window leaves full screen or another tab is selected.
  if (!isFullScreenPlayer()) {
    cursorTimer_.cancel();
    // A cursor hidden by the watcher is given back before it stops, as no later poll would do so.
    if (cursorHidden_) view_.setCursorHidden(false);
    cursorHidden_ = false;
    return;
  }
  double x = 0, y = 0;
  view_.cursorPosition(&x, &y);
  const double now = scheduler_.now();
  if (x == lastX_ && y == lastY_) {
    // The comparison is strict: with an interval of 3, a pointer still for exactly 3 seconds stays
    // visible, and a later poll hides it. The view is called only when the state changes.
    const bool hide = now - lastMove_ > cursorInterval_;
    if (hide != cursorHidden_) view_.setCursorHidden(hide);
    cursorHidden_ = hide;
  } else {
    if (cursorHidden_) view_.setCursorHidden(false);
    cursorHidden_ = false;
    lastX_ = x;
    lastY_ = y;
    lastMove_ = now;
  }
}

}  // namespace mirsk
