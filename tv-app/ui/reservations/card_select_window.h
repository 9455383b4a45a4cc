// The card-select window: a frameless, translucent overlay the size of the screen with one page
// per kind of card (recordings, then the ticked terrestrial, BS and CS channels), the pages
// stacked vertically and paged by the wheel or two buttons in an endless loop. A click on a card
// closes the overlay and plays the card; a click outside the card band closes it. The vertical
// stack moves only whole pages (the wheel at most once a second, moves at most every 0.5 s); each
// page's row scrolls sideways, hides its scroll bars and reports a click only when press and
// release fall on the same point. Timers run on the given scheduler. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QRect>
#include <QScrollArea>
#include <QWidget>

#include "platform/ui/scheduler.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/media_content.h"
#include "tv-app/shell/viewer_panes.h"
#include "tv-app/ui/reservations/card_page.h"

class QPushButton;
class QLabel;

namespace mirsk {

// What the window reads and does through the rest of the application; the defaults reach the
// model's shared objects.
struct CardSelectHooks {
  // The recordings, newest first.
  std::function<std::vector<MediaContentRef>()> recordings;
  // The ticked channels of a broadcast type (1 terrestrial, 2 BS, 4 CS).
  std::function<std::optional<ChannelArray>(int64_t)> channels;
  std::function<void(const MediaContentRef&)> playRecording;
  std::function<void(const ChannelRef&)> selectChannel;
  // An "Errors" table message.
  std::function<void(const std::string&)> showError;
  // The object id of the recording being played; empty while no recording plays.
  std::function<std::string()> playingRecordingId;
  std::function<ChannelRef()> currentChannel;
  std::function<bool(const Channel&)> isRecordingChannel;
  std::function<bool()> viaTunnel;
  // The channel's programme on air now; none when unknown.
  std::function<EPGItemRef(const Channel&)> currentProgramme;
  quarn::ui::Scheduler* scheduler = nullptr;  // none: the main scheduler
  QRect screen;                               // empty: the primary screen
};
// Fills every hook left empty with the product's.
void completeCardSelectHooks(CardSelectHooks& hooks);

class CardSelectWindowQt;
class VerticalScrollView;

// One page: the title over a sideways-scrolling row of cards.
class HorizontalScrollView : public QScrollArea {
 public:
  HorizontalScrollView(QWidget* parent, VerticalScrollView* vertical);
  std::function<void(double x, double y)> mouseClicked;
  std::function<void(double x)> documentViewBoundsDidChange;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPointF documentPoint(const QPointF& viewportPoint) const;
  VerticalScrollView* vertical_;
  QPointF mouseDownLocation_;
  QPointF lastDragPoint_;
};

class TvSystemView : public QWidget {
 public:
  TvSystemView(QWidget* parent, VerticalScrollView* vertical, const CardSelectHooks& hooks, double width, double height);
  // Builds the row of cards; type 3 takes recordings, the others channels.
  void setPageInfo(const std::string& title, int cardType, std::vector<MediaContentRef> recordings,
                   ChannelArray channels);
  bool playing() const { return playing_; }
  HorizontalScrollView* horizontalScrollView() const { return scroll_; }
  const CardRowLayout& layout() const { return *layout_; }
  // The card widgets in row order.
  std::vector<QWidget*> cardViews() const;
  // Closes the window and plays the card at a point of the row's document.
  std::function<void()> closeWindow;
  void mouseClicked(double x, double y);
  void startAnimationHorizontalScrollView(double delta);

 private:
  void recycle(double x);
  const CardSelectHooks& hooks_;
  QLabel* title_;
  HorizontalScrollView* scroll_;
  QWidget* document_;
  int cardType_ = 0;
  std::vector<MediaContentRef> recordings_;
  ChannelArray channels_;
  std::unique_ptr<CardRowLayout> layout_;
  std::vector<QWidget*> views_;  // by view id
  bool playing_ = false;
  quarn::ui::TimerHandle slide_;
};

// The page stack: wheel motion pages it, never scrolls it freely.
class VerticalScrollView : public QScrollArea {
 public:
  VerticalScrollView(QWidget* parent, quarn::ui::Scheduler& scheduler);
  std::function<void()> pageUp, pageDown;
  // The paging of a wheel event with these deltas (any horizontal part: nothing).
  void scrollWheel(double dx, double dy);

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  TimeGate wheelGate_;
};

class CardSelectWindowQt : public QWidget, public CardSelectWindow {
 public:
  explicit CardSelectWindowQt(CardSelectHooks hooks);
  ~CardSelectWindowQt() override;

  void show(double horizontalDelta) override;
  void pageUp();
  void pageDown();

  const std::vector<TvSystemView*>& pages() const { return pages_; }
  VerticalScrollView* verticalScrollView() const { return vertical_; }
  QPushButton* pageUpButton() const { return up_; }
  QPushButton* pageDownButton() const { return down_; }
  // The top-down offset of the stack's visible part.
  double stackOffset() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void clearDocumentView();
  void placePages();
  void apply(const PageMove& move);
  void animateTo(double y);
  QRect screenRect() const;

  CardSelectHooks hooks_;
  quarn::ui::Scheduler& scheduler_;
  VerticalScrollView* vertical_;
  QWidget* document_;
  QPushButton* up_;
  QPushButton* down_;
  std::vector<TvSystemView*> pages_;
  TimeGate pageGate_;
  QPointF mouseDownLocation_;
  quarn::ui::TimerHandle scrollAnimation_;
};

}  // namespace mirsk
