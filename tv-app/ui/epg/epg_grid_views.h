// The guide grid's Qt views: EPGView (one column per service, time running downward, drawn tile
// by tile, column x hour, in its paint events on the main thread), the hour cells of the two
// scales (TimeLineView), the header's service cells (ServiceView), the scroll areas of the
// scales and the header that follow the grid on one axis (TimeScrollView), and the rounded
// fillers above the scales (CornerRoundView). Fills go through the Canvas over QPainter; text
// boxes are laid out with QTextLayout, wrapping anywhere, drawing only whole lines.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include "platform/ui/canvas.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/reservation_item.h"

namespace quarn::ui {
class PainterCanvas;
}

namespace mirsk {

// What drawing a programme looks up, at every drawing: whether it is being recorded or watched,
// its reservation, and the present moment. The defaults ask the reservation manager, the guide
// store and the guide clock; tests give their own.
struct EpgGridLookups {
  std::function<bool(const EPGItemRef&)> isRecording;
  std::function<bool(const EPGItemRef&)> isWatching;
  std::function<ReservationItemRef(const EPGItem&)> reservation;
  std::function<double()> now;
};
EpgGridLookups defaultEpgGridLookups();
// The reservation of a programme when it counts as reserved (recordings left), else null.
ReservationItemRef epgReservedItem(const EpgGridLookups& lookups, const EPGItem& item);

// The grid's fonts: the broadcast caption font and "Helvetica-Light" (the system font when
// either is missing), at a pixel size.
QFont epgCaptionFont(double size);
QFont epgLightFont(double size);

// Draws one item of the grid into R (grid coordinates, x the column's left edge).
void drawEpgItem(quarn::ui::PainterCanvas& canvas, const EPGItemRef& item, const quarn::ui::Rect& r,
                 const EpgGridLookups& lookups);

class EPGView : public QWidget {
 public:
  explicit EPGView(QWidget* parent = nullptr);
  ~EPGView() override;

  // The columns, one per service; startDate becomes the first column's first item's start
  // (left as it was when there is none).
  void setDataSource(std::vector<EPGDayList> columns);
  const std::vector<EPGDayList>& dataSource() const { return dataSource_; }
  double startDate() const { return startDate_; }
  void reloadData() { update(); }

  double tileWidth() const { return tileWidth_; }
  double tileHeight() const { return tileHeight_; }
  void setTileHeight(double h);

  // {0, (start - startDate) x p, w, duration x p}, p = tile height / 3600.
  quarn::ui::Rect frameAtEpgItem(const EPGItem& item) const;
  // {225, the item's y, 38, 42}, column-relative.
  quarn::ui::Rect reservedIconFrameAtEpgItem(const EPGItem& item) const;

  void setLookups(EpgGridLookups lookups) { lookups_ = std::move(lookups); }
  const EpgGridLookups& lookups() const { return lookups_; }

  // What a click opens: the information popover of a programme on a tab, anchored on a
  // rectangle of this view (its widget is returned: the grid keeps it as its popover), and the
  // reservation window of a reserved programme.
  std::function<QWidget*(const EPGItemRef&, int tab, const QRect& anchor)> openPopover;
  std::function<void(const ReservationItemRef&)> openReservation;
  QWidget* popover() const { return popover_; }

  // The grid's scroll area, when it is the document of one (drags scroll it).
  void setScrollArea(QScrollArea* area) { scrollArea_ = area; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Draws the tile at column c and hour row r, clipped to it.
  void drawTile(quarn::ui::PainterCanvas& canvas, size_t c, const quarn::ui::Rect& tile);

  std::vector<EPGDayList> dataSource_;
  double startDate_ = 0;
  double tileWidth_ = 264;
  double tileHeight_ = 216;
  EpgGridLookups lookups_;
  QPointer<QWidget> popover_;
  bool popoverShown_ = false;
  // When the popover last hid (steady seconds): the click that closed a popup reaches the grid
  // after the popup is gone.
  double popoverHiddenAt_ = -1;
  QPointF mouseDownLocation_;
  QPointF lastDragPoint_;
  QScrollArea* scrollArea_ = nullptr;
};

// One hour cell: the hour modulo 24 centred on the scale's background.
class TimeLineView : public QWidget {
 public:
  explicit TimeLineView(QWidget* parent = nullptr) : QWidget(parent) {}
  uint64_t hour() const { return hour_; }
  void setHour(uint64_t hour);
  bool leftSide() const { return leftSide_; }
  void setLeftSide(bool left);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  uint64_t hour_ = 0;
  bool leftSide_ = true;
};

// One service cell of the header: wave label, service name, and the watching bar while its
// channel is the one tuned (recomputed on a channel choice and on a programme update).
class ServiceView : public QWidget {
 public:
  explicit ServiceView(QWidget* parent = nullptr);
  ~ServiceView() override;
  const ChannelRef& channel() const { return channel_; }
  void setChannel(ChannelRef channel);
  bool isWatching() const { return isWatching_; }
  // Recomputes isWatching; redraws only when it changed.
  void updateWatching();
  // The header's action: a click on the cell.
  std::function<void(ServiceView*)> clicked;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool computeWatching() const;
  ChannelRef channel_;
  bool isWatching_ = false;
  std::vector<uint64_t> observers_;
};

// A filler with rounded (radius 6) or square top corners, (100, 102, 104).
class CornerRoundView : public QWidget {
 public:
  explicit CornerRoundView(QWidget* parent = nullptr) : QWidget(parent) {}
  void setTopLeft(bool v) { topLeft_ = v; update(); }
  void setTopRight(bool v) { topRight_ = v; update(); }
  bool topLeft() const { return topLeft_; }
  bool topRight() const { return topRight_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool topLeft_ = false, topRight_ = false;
};

// The scroll area of an hour scale or of the header: follows another scroll area on the axes
// chosen; its wheel events go to the followed one.
class TimeScrollView : public QScrollArea {
 public:
  explicit TimeScrollView(QWidget* parent = nullptr);
  void setSynchronizedScrollView(QScrollArea* view);
  void stopSynchronizing();
  void setSynchronizeVertical(bool v) { vertical_ = v; }
  void setSynchronizeHorizontal(bool v) { horizontal_ = v; }
  QScrollArea* synchronizedScrollView() const { return followed_; }
  // Takes the followed view's offsets on the chosen axes.
  void synchronizedViewContentBoundsDidChange();

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  QPointer<QScrollArea> followed_;
  std::vector<QMetaObject::Connection> connections_;
  bool vertical_ = false, horizontal_ = false;
};

class EPGCollectionView;

// One cell of the search results, 306 x 190: a programme's card, a day label, or a blank.
class EPGCardView : public QWidget {
 public:
  explicit EPGCardView(EPGCollectionView* delegate, QWidget* parent = nullptr);
  ~EPGCardView() override;
  const EPGItemRef& epgItem() const { return epgItem_; }
  // The programme's card; its label becomes the start and end times "H:mm-H:mm".
  void setEpgItem(EPGItemRef item);
  const std::optional<std::string>& dateLabelString() const { return dateLabelString_; }
  void setDateLabelString(std::optional<std::string> text);
  // {W - iw - 29, 9 from the top, iw, ih} of the reservation mark (top-left coordinates).
  QRect reservationIconFrame() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  EPGCollectionView* delegate_;
  EPGItemRef epgItem_;
  std::optional<std::string> dateLabelString_;
  std::vector<uint64_t> observers_;
};

// The search results: the cells of one page, C to a row, in cards of 306 x 190; a click on a
// programme card opens its information popover, or on its reservation mark (where the card
// draws it, reservationIconFrame) its reservation window.
class EPGCollectionView : public QWidget {
 public:
  explicit EPGCollectionView(QWidget* parent = nullptr);
  ~EPGCollectionView() override;
  // The cells of a page (none: empty), laid out C to a row.
  void setContents(const std::vector<std::variant<EPGItemRef, std::string>>* cells, size_t columns);
  const std::vector<EPGCardView*>& cards() const { return cards_; }
  void reloadData();

  void setLookups(EpgGridLookups lookups) { lookups_ = std::move(lookups); }
  const EpgGridLookups& lookups() const { return lookups_; }
  std::function<QWidget*(const EPGItemRef&, int tab, const QRect& anchor)> openPopover;
  std::function<void(const ReservationItemRef&)> openReservation;
  QWidget* popover() const { return popover_; }

  // The card's mouse events.
  void mouseDownInView(EPGCardView* card);
  void mouseUpInView(EPGCardView* card, const QPoint& point);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<EPGCardView*> cards_;
  EpgGridLookups lookups_;
  QPointer<QWidget> popover_;
  bool popoverShown_ = false;
  double popoverHiddenAt_ = -1;
};

// The images of the guide's bundle by name (share/quarn/images/NAME.png); null when missing.
quarn::ui::Image epgImage(const char* name);

}  // namespace mirsk
