/*
 * Paints the programme guide and turns mouse input on it into popovers, opened reservations and
 * scrolling. EPGView draws columns of items on a time scale, tile by tile, while EPGCollectionView
 * lays out one EPGCardView per cell. Both ask an EpgGridLookups for recording, watching and
 * reservation state while painting, so a repaint is enough to show a change. In both, the press
 * notes whether a popover was up and the release acts on that note. ServiceView and TimeLineView
 * paint labels, and TimeScrollView copies the scroll position of the view it follows.
 */
#include "tv-app/ui/epg/epg_grid_views.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QApplication>
#include <QFontInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>

#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "platform/ui/canvas_qt.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/reservation_item_manager.h"
#include "tv-app/shell/caption_font_name.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/ui_utility.h"
#include "tv-app/ui/epg/epg_colors.h"
#include "tv-app/ui/epg/epg_item_manager.h"
#include "tv-app/ui/epg/epg_window_logic.h"

namespace mirsk {

namespace {

using quarn::ui::Color;
using quarn::ui::Composite;
using quarn::ui::Rect;

// Observers are matched by this text, so it has to equal the name the poster uses.
constexpr const char* kWillSelectChannel = "WillSelectChannelNotification";
// The cell size of the collection: setContents places and sizes by it, and each card resizes
// itself to it and stretches its background to it, so the cells meet without gaps.
constexpr double kCardWidth = 306, kCardHeight = 190;

Color color(const GuideColor& c) { return Color::rgb(c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha); }
QColor qcolor(const GuideColor& c) { return quarn::ui::toQColor(color(c)); }
QString qs(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }
QRectF qrect(const Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

// Qt silently substitutes another font when a family is missing. QFontInfo reports the font really
// matched, so a different name there means a substitute, and the application's default font is
// taken at the same pixel size. The size is rounded and kept at 1 or more because setPixelSize
// needs a positive integer.
QFont fontOrSystem(const QString& family, double size) {
  QFont f(family);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  if (QFontInfo(f).family() != family) {
    QFont system;
    system.setPixelSize(f.pixelSize());
    return system;
  }
  return f;
}

QFont systemFont(double size) {
  QFont f;
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  return f;
}

// A text box laid out as a frame: lines broken anywhere inside the width.
struct TextFrame {
  QString text;
  QFont font;
  Qt::Alignment align = Qt::AlignLeft;
};

// The lines of the text wrapped to the width (unlimited without one: one line per paragraph).
std::vector<std::unique_ptr<QTextLayout>> layOut(const TextFrame& t, std::optional<double> width) {
  // QTextLayout can't be copied or moved, hence the pointers. The lines drawn later refer to their
  // layout, so the vector must outlive any QTextLine taken from it.
  std::vector<std::unique_ptr<QTextLayout>> paragraphs;
  const QStringList parts = t.text.split(QLatin1Char('\n'));
  for (const QString& part : parts) {
    auto layout = std::make_unique<QTextLayout>(part, t.font);
    QTextOption option(t.align);
    option.setWrapMode(width ? QTextOption::WrapAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
      // Each line needs its extent before the next one is created. Without a width, one column
      // more than the paragraph has characters keeps the whole paragraph on a single line.
      if (width) line.setLineWidth(*width);
      else line.setNumColumns(part.size() + 1);
    }
    layout->endLayout();
    paragraphs.push_back(std::move(layout));
  }
  return paragraphs;
}

// The height of the whole lines that fit within the height (all lines without a limit).
double suggestedHeight(const TextFrame& t, std::optional<double> width, std::optional<double> height) {
  double total = 0;
  for (const auto& layout : layOut(t, width)) {
    for (int i = 0; i < layout->lineCount(); ++i) {
      const double h = layout->lineAt(i).height();
      if (height && total + h > *height + 1e-6) return total;
      total += h;
    }
  }
  return total;
}

// Draws the lines that lie wholly inside the box, from its top.
void drawFrame(QPainter& painter, const TextFrame& t, const QColor& c, const QRectF& box) {
  if (box.height() <= 0 || box.width() <= 0) return;
  painter.save();
  painter.setPen(c);
  double y = 0;
  for (const auto& layout : layOut(t, box.width())) {
    for (int i = 0; i < layout->lineCount(); ++i) {
      QTextLine line = layout->lineAt(i);
      // The early return has to restore the painter too, otherwise the pen set above would leak
      // into later drawing and the save stack would stay unbalanced.
      if (y + line.height() > box.height() + 1e-6) {
        painter.restore();
        return;
      }
      double x = 0;
      if (t.align & Qt::AlignHCenter) x = (box.width() - line.naturalTextWidth()) / 2 - line.x();
      // Drawing adds the line's own y to the given point, so it is subtracted here and the running
      // y alone decides the row.
      line.draw(&painter, QPointF(box.x() + x, box.y() + y - line.y()));
      y += line.height();
    }
  }
  painter.restore();
}

// One line of text centred vertically in the rectangle, with the alignment, cut at its end.
void drawLine(QPainter& painter, const QString& text, const QFont& font, const QColor& c, const QRectF& r,
              Qt::Alignment align) {
  painter.save();
  painter.setFont(font);
  painter.setPen(c);
  const QFontMetricsF metrics(font);
  painter.drawText(r, static_cast<int>(align | Qt::AlignVCenter), metrics.elidedText(text, Qt::ElideRight, r.width()));
  painter.restore();
}

}  // namespace

// The second family supplies the glyphs that the caption font lacks; Qt tries the families in this
// order.
QFont epgCaptionFont(double size) {
  QFont f(QString::fromLatin1(kCaptionFontName));
  f.setFamilies({f.family(), QString::fromLatin1(kCaptionSymbolFallbackFamily)});
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  return f;
}

QFont epgLightFont(double size) { return fontOrSystem(QStringLiteral("Helvetica-Light"), size); }

quarn::ui::Image epgImage(const char* name) {
  const std::string dir = quarn::paths::join(quarn::install::resources_dir(), "images");
  return quarn::ui::Image::fromFile(quarn::paths::join(dir, std::string(name) + ".png"));
}

// The managers are fetched inside the lambdas, at each call, so making a view does not touch them
// and every paint asks for the current state.
EpgGridLookups defaultEpgGridLookups() {
  EpgGridLookups l;
  l.isRecording = [](const EPGItemRef& item) { return ReservationItemManager::sharedInstance().isRecordingEpgItem(item); };
  l.isWatching = [](const EPGItemRef& item) { return EPGItemManager::sharedInstance().isWatchingEpgItem(item); };
  l.reservation = [](const EPGItem& item) {
    return ReservationItemManager::sharedInstance().reservationItemWithOriginalNetworkId(
        item.originalNetworkId(), item.serviceId(), item.eventId());
  };
  l.now = [] { return guideNow(); };
  return l;
}

// A reservation with no recordings remaining counts as none. Painting and click handling both go
// through here, so a mark is clickable exactly when the item is drawn as reserved.
ReservationItemRef epgReservedItem(const EpgGridLookups& lookups, const EPGItem& item) {
  if (!lookups.reservation) return nullptr;
  ReservationItemRef r = lookups.reservation(item);
  return r && r->remainingRecordCount() != 0 ? r : nullptr;
}

void drawEpgItem(quarn::ui::PainterCanvas& canvas, const EPGItemRef& item, const Rect& r,
                 const EpgGridLookups& lookups) {
  namespace gc = guide_colors;
  const double now = lookups.now ? lookups.now() : guideNow();
  const auto end = item->endTime();
  // An item without an end time is never dimmed as past.
  const bool past = end && end->seconds < now;
  const Rect top{r.x, r.y, r.width, 1};
  const Rect border{r.x + r.width - 1, r.y, 1, r.height};
  const Color topLine = Color::gray(1, 25.0 / 255);
  // A placeholder for a stretch without a programme gets only background and lines. EPGView's
  // release handler skips such items as well, so they open nothing.
  if (!item->exist()) {
    canvas.fill(r, color(gc::epgBackgroundColor(230.0 / 255)), Composite::Copy);
    canvas.fill(top, topLine, Composite::Over);
    canvas.fill(border, color(gc::epgBorderColor()), Composite::Copy);
    if (past) canvas.fill(r, Color::gray(0, 0.5), Composite::Over);
    return;
  }
  const bool recording = lookups.isRecording && lookups.isRecording(item);
  const bool watching = lookups.isWatching && lookups.isWatching(item);
  const ReservationItemRef reservation = epgReservedItem(lookups, *item);
  // The first match wins: an item that is both being recorded and watched is painted as recording,
  // and a reserved one shows its own background only when it is neither. Its mark is drawn in all
  // three cases.
  const GuideColor background = recording   ? gc::epgRecordingBackgroundColor(0.8)
                                : watching    ? gc::epgWatchingBackgroundColor(0.8)
                                : reservation ? gc::epgReservedBackgroundColor(0.8)
                                              : gc::epgBackgroundColor(230.0 / 255);
  // Copy stores the translucent colour as it is instead of blending it with the pixels below, so
  // this fill must come first; everything after it is laid on top.
  canvas.fill(r, color(background), Composite::Copy);
  const bool genreBar = item->drawsGenre();
  if (genreBar) {
    if (auto g = genreColor(item->genre()))
      canvas.fill(Rect{r.x, r.y + 1, 20, r.height - 1}, Color::rgb(g->red / 255.0, g->green / 255.0, g->blue / 255.0, g->alpha),
                  Composite::Copy);
  }
  canvas.fill(top, topLine, Composite::Over);
  canvas.fill(border, color(gc::epgBorderColor()), Composite::Copy);

  QPainter& painter = canvas.painter();
  if (item->eventId() != 0) {
    // The genre bar already fills the 20 wide strip at the left, so the small box behind the start
    // minute is only needed without it.
    if (!genreBar) canvas.fill(Rect{r.x, r.y + 1, 20, 20}, color(gc::epgStartMinuteBackgroundColor()), Composite::Copy);
    drawFrame(painter, TextFrame{QString::fromStdString(item->minuteString()), epgLightFont(14), Qt::AlignHCenter},
              qcolor(gc::epgStartMinuteTextColor()), QRectF(r.x, r.y + 2, 20, 20));
  }
  const TextFrame title{qs(item->eventName()), epgCaptionFont(14), Qt::AlignLeft};
  const double hc = suggestedHeight(title, 216.0, std::max(0.0, r.height - 8));
  const double hf = suggestedHeight(title, std::nullopt, std::nullopt);
  if (hf <= hc) {
    drawFrame(painter, title, qcolor(gc::epgEventNameTextColor()), QRectF(r.x + 24, r.y + 4, 216, hc));
    QString description = qs(item->eventDescription());
    if (item->ca_pay_service()) description = QString::fromStdString(localizedString("Paid")) + "\n" + description;
    drawFrame(painter, TextFrame{description, epgCaptionFont(12), Qt::AlignLeft},
              qcolor(gc::epgEventDescriptionTextColor(0.48)), QRectF(r.x + 24, r.y + hc + 12, 216, r.height - hc - 16));
  } else {
    drawFrame(painter, title, qcolor(gc::epgEventNameTextColor()), QRectF(r.x + 24, r.y + 4, 216, hf));
  }
  if (reservation)
    canvas.drawImage(epgImage(reservation->isRepeated() ? "ic_repeat_epg_nml" : "ic_yoyaku_epg_nml"),
                     Rect{r.x + 225, r.y, 38, 42}, Composite::Over);
  // The dimming comes last so that it darkens text and mark along with the background.
  if (past) canvas.fill(r, Color::gray(0, 0.5), Composite::Over);
}

// ---- EPGView ----

EPGView::EPGView(QWidget* parent) : QWidget(parent), lookups_(defaultEpgGridLookups()) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setMouseTracking(false);
}

EPGView::~EPGView() {
  dataSource_.clear();
  if (popover_) {
    popover_->close();
    popover_->deleteLater();
  }
}

// The first item of the first column sets the time at the top of the grid for all columns. If that
// column is empty or its first item has no start, the earlier origin stays.
void EPGView::setDataSource(std::vector<EPGDayList> columns) {
  dataSource_ = std::move(columns);
  if (!dataSource_.empty() && !dataSource_.front().empty() && dataSource_.front().front()->startTime())
    startDate_ = dataSource_.front().front()->startTime()->seconds;
}

void EPGView::setTileHeight(double h) {
  tileHeight_ = h;
  update();
}

// A tile is one hour high, so p is the height of one second. With a tile height of 180, p is 0.05,
// and a 1800 s item starting 3600 s after the origin gets y 180 and height 90. The x is always 0,
// so callers working in view coordinates must add the column's left edge. An item without a start
// is placed at the top.
Rect EPGView::frameAtEpgItem(const EPGItem& item) const {
  const double p = tileHeight_ / 60 / 60;
  const double start = item.startTime() ? item.startTime()->seconds : startDate_;
  return Rect{0, (start - startDate_) * p, tileWidth_, static_cast<double>(item.duration()) * p};
}

Rect EPGView::reservedIconFrameAtEpgItem(const EPGItem& item) const {
  return Rect{225, frameAtEpgItem(item).y, 38, 42};
}

namespace {
bool intersects(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
bool contains(const Rect& r, const QPointF& p) {
  return p.x() >= r.x && p.x() < r.x + r.width && p.y() >= r.y && p.y() < r.y + r.height;
}
}  // namespace

void EPGView::drawTile(quarn::ui::PainterCanvas& canvas, size_t c, const Rect& tile) {
  if (c >= dataSource_.size()) return;
  canvas.save();
  // An item that crosses an hour border is drawn whole for each exposed tile it touches, and the
  // clip keeps each pass inside its own tile.
  canvas.clip(tile);
  for (const EPGItemRef& item : dataSource_[c]) {
    if (!item) continue;
    Rect r = frameAtEpgItem(*item);
    r.x = static_cast<double>(c) * tileWidth_;
    if (intersects(r, tile)) drawEpgItem(canvas, item, r, lookups_);
  }
  canvas.restore();
}

void EPGView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  quarn::ui::PainterCanvas canvas(painter, width(), height());
  const QRect exposed = event->rect();
  // Both sizes are divisors below, so nothing is painted until they are positive.
  if (tileWidth_ <= 0 || tileHeight_ <= 0) return;
  const int c0 = std::max(0, static_cast<int>(std::floor(exposed.left() / tileWidth_)));
  // QRect's right() and bottom() are the last pixels inside the rectangle, so floor gives the last
  // tile touched. With tiles 264 wide, an exposed strip from 264 with width 264 ends at 527 and
  // yields column 1 only. Columns past the data are dropped in drawTile.
  const int c1 = static_cast<int>(std::floor(exposed.right() / tileWidth_));
  const int r0 = std::max(0, static_cast<int>(std::floor(exposed.top() / tileHeight_)));
  const int r1 = static_cast<int>(std::floor(exposed.bottom() / tileHeight_));
  for (int c = c0; c <= c1; ++c) {
    for (int row = r0; row <= r1; ++row) {
      drawTile(canvas, static_cast<size_t>(c), Rect{c * tileWidth_, row * tileHeight_, tileWidth_, tileHeight_});
    }
  }
}

namespace {
// Whether the popover was on screen at this mouse-down: showing now, or hidden by this very click
// (a popup closes on the press outside it before the view gets the press). Closes it.
bool takePopoverShown(QPointer<QWidget>& popover, double& hiddenAt) {
  // hiddenAt is the steady time of the last hide, negative when there is none. A popover hidden at
  // 100.00 counts as shown for a press at 100.05, but not for one at 101.
  const bool shown = (popover && popover->isVisible()) || (hiddenAt >= 0 && epgSteadySeconds() - hiddenAt < 0.3);
  if (popover && popover->isVisible()) popover->close();
  // Must follow close(): closing makes the owner's event filter write a fresh time into this same
  // variable, and if that stayed, another press within 0.3 s would again be taken for one that
  // closed the popover.
  hiddenAt = -1;
  return shown;
}
}  // namespace

bool EPGView::eventFilter(QObject* watched, QEvent* event) {
  // Only notes the time; the event still reaches the popover. A popover that popover_ no longer
  // points to is ignored.
  if (watched == popover_ && event->type() == QEvent::Hide) popoverHiddenAt_ = epgSteadySeconds();
  return QWidget::eventFilter(watched, event);
}

void EPGView::mousePressEvent(QMouseEvent* event) {
  // The answer is kept for the release, since by then the popover is already closed and could no
  // longer be asked.
  popoverShown_ = takePopoverShown(popover_, popoverHiddenAt_);
  mouseDownLocation_ = event->position();
  lastDragPoint_ = event->globalPosition();
}

void EPGView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !scrollArea_) return;
  // Measured in global coordinates because the view itself moves under the pointer while it
  // scrolls, which would distort a difference of local positions.
  const QPointF delta = event->globalPosition() - lastDragPoint_;
  lastDragPoint_ = event->globalPosition();
  QScrollBar* h = scrollArea_->horizontalScrollBar();
  QScrollBar* v = scrollArea_->verticalScrollBar();
  // The content follows the pointer: moving 10 to the right lowers the scroll value by 10. The
  // scroll bar clamps the value to its range.
  h->setValue(h->value() - static_cast<int>(std::lround(delta.x())));
  v->setValue(v->value() - static_cast<int>(std::lround(delta.y())));
}

void EPGView::mouseReleaseEvent(QMouseEvent* event) {
  if (popoverShown_) {
    // The click only closed the popover.
    popoverShown_ = false;
    if (popover_) popover_->deleteLater();
    popover_ = nullptr;
    return;
  }
  const QPointF point = event->position();
  if (point != mouseDownLocation_) return;  // a drag
  // Checked before the cast, since converting a negative number to an unsigned index is not
  // defined.
  if (point.x() < 0 || tileWidth_ <= 0) return;
  const size_t c = static_cast<size_t>(point.x() / tileWidth_);
  if (c >= dataSource_.size()) return;
  const double left = static_cast<double>(c) * tileWidth_;
  for (const EPGItemRef& item : dataSource_[c]) {
    if (!item || !item->exist()) continue;
    Rect r = frameAtEpgItem(*item);
    r.x = left;
    if (!contains(r, point)) continue;
    const ReservationItemRef reservation = epgReservedItem(lookups_, *item);
    // The same rectangle in which drawEpgItem paints the mark. The item's frame was tested first,
    // so on an item 20 high only the upper 20 of the mark's 42 rows count.
    if (reservation && contains(Rect{left + 225, r.y, 38, 42}, point)) {
      if (openReservation) openReservation(reservation);
      return;
    }
    if (openPopover) {
      if (popover_) popover_->deleteLater();
      const QRectF anchor = qrect(r).adjusted(16, 0, -16, 0);
      // The second argument is 1 for a reserved item and 0 otherwise. The anchor is the item's
      // frame in view coordinates, narrowed by 16 at each side. The filter installed next is what
      // lets a later press learn that it closed this popover.
      popover_ = openPopover(item, reservation ? 1 : 0, anchor.toRect());
      if (popover_) popover_->installEventFilter(this);
    }
    return;
  }
}

// ---- EPGCardView ----

EPGCardView::EPGCardView(EPGCollectionView* delegate, QWidget* parent) : QWidget(parent), delegate_(delegate) {
  resize(static_cast<int>(kCardWidth), static_cast<int>(kCardHeight));
  // The pointer becomes null when the card is destroyed, so an update still waiting in the event
  // queue after setContents has deleted the card does nothing.
  QPointer<EPGCardView> self(this);
  auto later = [self](const quarn::Notification&) {
    QMetaObject::invokeMethod(qApp, [self] {
      if (self) self->update();
    }, Qt::QueuedConnection);
  };
  auto& center = quarn::NotificationCenter::default_center();
  observers_.push_back(center.add_observer(kWillSelectChannel, nullptr, later));
  observers_.push_back(center.add_observer(kProgramUpdateWithServiceIdNotification, nullptr, later));
  observers_.push_back(center.add_observer(kReservationItemDidReloadNotification, nullptr,
                                           [self](const quarn::Notification&) {
                                             if (self) self->update();
                                           }));
}

EPGCardView::~EPGCardView() {
  // The notification centre outlives the card and would otherwise keep its handlers for good.
  for (uint64_t id : observers_) quarn::NotificationCenter::default_center().remove_observer(id);
}

void EPGCardView::setEpgItem(EPGItemRef item) {
  if (item == epgItem_) return;
  epgItem_ = std::move(item);
  // A start of 19:00 and a duration of 1800 s give "19:00-19:30". Without an item or a start time
  // the label keeps its previous text.
  if (epgItem_ && epgItem_->startTime()) {
    const double start = epgItem_->startTime()->seconds;
    dateLabelString_ = japanDateFormat(start, "H:mm") + "-" +
                       japanDateFormat(start + static_cast<double>(epgItem_->duration()), "H:mm");
  }
  update();
}

void EPGCardView::setDateLabelString(std::optional<std::string> text) {
  dateLabelString_ = std::move(text);
  update();
}

// Used for drawing and for the click test, so the two can't drift apart. In a card 306 wide, a
// mark 38 wide gets x 306 - 38 - 29 = 239. If the image can't be loaded, 38 by 42 stands in, and
// the area remains clickable.
QRect EPGCardView::reservationIconFrame() const {
  const quarn::ui::Image mark = epgImage("ic_yoyaku_epg_nml");
  const int iw = mark.isNull() ? 38 : mark.width(), ih = mark.isNull() ? 42 : mark.height();
  return QRect(width() - iw - 29, 9, iw, ih);
}

void EPGCardView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  quarn::ui::PainterCanvas canvas(painter, width(), height());
  const QRect dirty = event->rect();
  canvas.fill(Rect{static_cast<double>(dirty.x()), static_cast<double>(dirty.y()), static_cast<double>(dirty.width()),
                   static_cast<double>(dirty.height())},
              Color::gray(0, 0.5), Composite::Copy);
  const double W = width(), H = height();
  // A card without an item is a date cell: it shows the label alone in large type, or just the
  // background when there is no label either.
  if (!epgItem_) {
    if (!dateLabelString_) return;
    drawLine(painter, QString::fromStdString(*dateLabelString_), fontOrSystem(QStringLiteral("HiraKakuPro-W3"), 30),
             Qt::white, QRectF(0, 0, W, H), Qt::AlignHCenter);
    return;
  }
  // Choosing between the delegate's lookups and a new object yields a temporary, which the const
  // reference keeps alive to the end of the function.
  const EpgGridLookups& l = delegate_ ? delegate_->lookups() : EpgGridLookups{};
  const bool recording = l.isRecording && l.isRecording(epgItem_);
  const bool watching = l.isWatching && l.isWatching(epgItem_);
  const ReservationItemRef reservation = epgReservedItem(l, *epgItem_);
  canvas.drawImage(epgImage(recording ? "bg_card_red_small" : watching ? "bg_card_blue_small" : "bg_card_black_small"),
                   Rect{0, 0, kCardWidth, kCardHeight}, Composite::Over);
  const char* corner = recording ? "icon_rec_20_20" : epgItem_->ca_pay_service() ? "icon_kakin_20_20" : nullptr;
  if (corner) canvas.drawImage(epgImage(corner), Rect{12, 7, 20, 20}, Composite::Over);
  const QColor grey(180, 180, 180);
  drawLine(painter, QString::fromStdString(dateLabelString_.value_or("")), epgLightFont(12), grey,
           QRectF(29, 29, W - 58, 12), Qt::AlignHCenter);
  // The title: centred when it fits on one line, else left-aligned, wrapped, at most 80 high.
  const double mw = W - 54;
  const TextFrame one{qs(epgItem_->eventName()), epgCaptionFont(18), Qt::AlignLeft};
  const bool fits = QFontMetricsF(one.font).horizontalAdvance(one.text) < mw;
  const TextFrame title{one.text, one.font, fits ? Qt::AlignHCenter : Qt::AlignLeft};
  // drawFrame paints whole lines only, so the limit of 80 may leave a gap: five lines of 22 need
  // 110, are cut to 80, and three of them, 66 high, are drawn.
  const double th = std::min(80.0, suggestedHeight(title, mw, std::nullopt));
  drawFrame(painter, title, Qt::white, QRectF(27, 61, mw, th));
  static const char* const kWaves[] = {"TR", "BS", "CS"};
  const int wave = epgItem_->broadcastWaveIndex();
  const double lh = QFontMetricsF(systemFont(12)).height();
  // The index goes straight into a table of three, so any other value draws no wave label.
  if (wave >= 0 && wave <= 2)
    drawLine(painter, QString::fromStdString(localizedString(kWaves[wave])), systemFont(12), grey,
             QRectF(98, H - 29 - lh, 32, lh), Qt::AlignLeft);
  drawLine(painter, qs(epgItem_->serviceName()), systemFont(12), grey, QRectF(134, H - 29 - lh, 130, lh), Qt::AlignLeft);
  if (reservation) {
    const QRect f = reservationIconFrame();
    canvas.drawImage(epgImage(reservation->isRepeated() ? "ic_repeat_epg_nml" : "ic_yoyaku_epg_nml"),
                     Rect{static_cast<double>(f.x()), static_cast<double>(f.y()), static_cast<double>(f.width()),
                          static_cast<double>(f.height())},
                     Composite::Over);
  }
}

void EPGCardView::mousePressEvent(QMouseEvent*) {
  // Press and release both go to the collection, which keeps one popover state for all cards; a
  // press on one card can thus close the popover opened from another.
  if (delegate_) delegate_->mouseDownInView(this);
}

void EPGCardView::mouseReleaseEvent(QMouseEvent* event) {
  if (delegate_) delegate_->mouseUpInView(this, event->position().toPoint());
}

// ---- EPGCollectionView ----

EPGCollectionView::EPGCollectionView(QWidget* parent) : QWidget(parent), lookups_(defaultEpgGridLookups()) {}

EPGCollectionView::~EPGCollectionView() {
  if (popover_) popover_->close();
}

// Rebuilds all cards from scratch; null or empty cells leave none and a height of 0. Zero columns
// count as one, which avoids a division by zero. With 7 cells in 3 columns, cell 4 lands at x 306,
// y 190, and the rounded-up 3 rows give a size of 918 by 570.
void EPGCollectionView::setContents(const std::vector<std::variant<EPGItemRef, std::string>>* cells, size_t columns) {
  for (EPGCardView* card : cards_) delete card;
  cards_.clear();
  const size_t c = std::max<size_t>(1, columns);
  const size_t n = cells ? cells->size() : 0;
  for (size_t i = 0; i < n; ++i) {
    auto* card = new EPGCardView(this, this);
    if (const auto* item = std::get_if<EPGItemRef>(&(*cells)[i])) card->setEpgItem(*item);
    else card->setDateLabelString(std::get<std::string>((*cells)[i]));
    card->move(static_cast<int>((i % c) * kCardWidth), static_cast<int>((i / c) * kCardHeight));
    // A child created after its parent is already visible stays hidden until it is shown
    // explicitly.
    card->show();
    cards_.push_back(card);
  }
  const size_t rows = (n + c - 1) / c;
  resize(static_cast<int>(c * kCardWidth), static_cast<int>(rows * kCardHeight));
}

// Enough when only recording, watching or reservation state changed, as the cards look these up
// while painting; different cells need setContents.
void EPGCollectionView::reloadData() {
  for (EPGCardView* card : cards_) card->update();
}

bool EPGCollectionView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == popover_ && event->type() == QEvent::Hide) popoverHiddenAt_ = epgSteadySeconds();
  return QWidget::eventFilter(watched, event);
}

void EPGCollectionView::mouseDownInView(EPGCardView*) { popoverShown_ = takePopoverShown(popover_, popoverHiddenAt_); }

// The point is in the card's own coordinates, which is also how the mark's frame is given, while
// the anchor below uses the card's geometry in this view. Date cells carry no item and ignore the
// click.
void EPGCollectionView::mouseUpInView(EPGCardView* card, const QPoint& point) {
  if (popoverShown_) {
    // This click only dismissed the popover. The flag is cleared so that the next click can open
    // one again.
    popoverShown_ = false;
    popover_ = nullptr;
    return;
  }
  if (!card || !card->epgItem()) return;
  const EPGItemRef item = card->epgItem();
  const ReservationItemRef reservation = epgReservedItem(lookups_, *item);
  // The mark's click area is where the card draws it.
  if (reservation && card->reservationIconFrame().contains(point)) {
    if (openReservation) openReservation(reservation);
    return;
  }
  if (openPopover) {
    popover_ = openPopover(item, reservation ? 1 : 0, card->geometry().adjusted(16, 0, -16, 0));
    if (popover_) popover_->installEventFilter(this);
  }
}

// ---- TimeLineView ----

void TimeLineView::setHour(uint64_t hour) {
  if (hour == hour_) return;
  hour_ = hour;
  update();
}

void TimeLineView::setLeftSide(bool left) {
  if (left == leftSide_) return;
  leftSide_ = left;
  update();
}

void TimeLineView::paintEvent(QPaintEvent*) {
  namespace gc = guide_colors;
  QPainter painter(this);
  quarn::ui::PainterCanvas canvas(painter, width(), height());
  canvas.fill(Rect{0, 0, static_cast<double>(width()), static_cast<double>(height())}, color(gc::timeLineBackgroundColor()),
              Composite::Copy);
  canvas.fill(Rect{0, height() - 1.0, static_cast<double>(width()), 1}, color(gc::timeLineBottomBorderColor()),
              Composite::Copy);
  // Hours may count on past midnight: 25 is shown as 1.
  drawLine(painter, QString::number(hour_ % 24), epgLightFont(20), qcolor(gc::timeLineTimeColor(0.8)),
           QRectF(0, 0, width(), height()), Qt::AlignHCenter);
}

// ---- ServiceView ----

ServiceView::ServiceView(QWidget* parent) : QWidget(parent) {
  QPointer<ServiceView> self(this);
  auto refresh = [self](const quarn::Notification&) {
    // The check runs queued on the application's thread and not inside the notification, so it
    // reads the current channel as it stands at that moment. The guarded pointer covers a view
    // deleted in between.
    QMetaObject::invokeMethod(qApp, [self] {
      if (self) self->updateWatching();
    }, Qt::QueuedConnection);
  };
  auto& center = quarn::NotificationCenter::default_center();
  observers_.push_back(center.add_observer(kWillSelectChannel, nullptr, refresh));
  observers_.push_back(center.add_observer(kProgramUpdateWithServiceIdNotification, nullptr, refresh));
}

ServiceView::~ServiceView() {
  for (uint64_t id : observers_) quarn::NotificationCenter::default_center().remove_observer(id);
}

bool ServiceView::computeWatching() const {
  const ChannelRef current = ChannelList::sharedInstance().currentChannel();
  // False while either channel is missing, so two absent channels don't count as a match.
  return channel_ && current && channel_->isEqual(*current);
}

void ServiceView::setChannel(ChannelRef channel) {
  channel_ = std::move(channel);
  isWatching_ = computeWatching();
  update();
}

void ServiceView::updateWatching() {
  const bool watching = computeWatching();
  // Notifications may arrive without any change for this channel; repainting only on a change
  // keeps a row of headers from redrawing each time.
  if (watching == isWatching_) return;
  isWatching_ = watching;
  update();
}

void ServiceView::paintEvent(QPaintEvent*) {
  namespace gc = guide_colors;
  QPainter painter(this);
  quarn::ui::PainterCanvas canvas(painter, width(), height());
  const double w = width(), h = height();
  canvas.fill(Rect{0, 0, w, h}, color(gc::timeLineBackgroundColor()), Composite::Copy);
  canvas.fill(Rect{0, 0, 44, 44}, Color::rgb(120 / 255.0, 122 / 255.0, 124 / 255.0), Composite::Copy);
  const QColor text = QColor(255, 255, 255, 204);
  if (channel_) {
    static const char* const kWaves[] = {"TR", "BS", "CS"};
    const int wave = convertOriginalNetworkIdToBroadcastWaveIndex(channel_->originalNetworkId());
    if (wave >= 0 && wave <= 2)
      drawLine(painter, QString::fromStdString(localizedString(kWaves[wave])), systemFont(16), text, QRectF(0, 0, 44, h),
               Qt::AlignHCenter);
    drawLine(painter, qs(channel_->serviceName()), systemFont(16), text, QRectF(84, 0, 180, h), Qt::AlignLeft);
  }
  // Painted after the background and the wave box so that the strip runs over both; the right
  // border comes last and stays unbroken.
  if (isWatching_) canvas.fill(Rect{0, 0, w, 3}, color(gc::epgWatchingBackgroundColor()), Composite::Copy);
  canvas.fill(Rect{w - 1, 0, 1, h}, color(gc::epgBorderColor()), Composite::Copy);
}

void ServiceView::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside the widget cancels the click, and an unset handler is allowed.
  if (rect().contains(event->position().toPoint()) && clicked) clicked(this);
}

// ---- CornerRoundView ----

void CornerRoundView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double w = width(), h = height(), radius = 6;
  QPainterPath path;
  // The outline starts at the bottom left and runs clockwise. In Qt a negative sweep is clockwise,
  // so the first arc goes from the left edge at y 6 to the top edge at x 6, and the second mirrors
  // it at the right. The bottom corners are always square.
  path.moveTo(0, h);
  if (topLeft_) {
    path.lineTo(0, radius);
    path.arcTo(QRectF(0, 0, 2 * radius, 2 * radius), 180, -90);
  } else {
    path.lineTo(0, 0);
  }
  if (topRight_) {
    path.lineTo(w - radius, 0);
    path.arcTo(QRectF(w - 2 * radius, 0, 2 * radius, 2 * radius), 90, -90);
  } else {
    path.lineTo(w, 0);
  }
  path.lineTo(w, h);
  path.closeSubpath();
  painter.fillPath(path, QColor(100, 102, 104));
}

// ---- TimeScrollView ----

TimeScrollView::TimeScrollView(QWidget* parent) : QScrollArea(parent) {
  // The bars are only hidden; their values still hold the scroll position, which following sets.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
}

void TimeScrollView::stopSynchronizing() {
  for (const auto& c : connections_) QObject::disconnect(c);
  connections_.clear();
  followed_ = nullptr;
}

void TimeScrollView::setSynchronizedScrollView(QScrollArea* view) {
  // Dropping the old connections first keeps a previously followed view from moving this one as
  // well. Passing null therefore just ends the following. A new view's position is taken over at
  // its next scroll change, not here.
  stopSynchronizing();
  followed_ = view;
  if (!view) return;
  auto follow = [this](int) { synchronizedViewContentBoundsDidChange(); };
  connections_.push_back(QObject::connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, follow));
  connections_.push_back(QObject::connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, follow));
}

void TimeScrollView::synchronizedViewContentBoundsDidChange() {
  if (!followed_) return;
  const int ax = followed_->horizontalScrollBar()->value(), ay = followed_->verticalScrollBar()->value();
  // Only the enabled axes are copied, so a scale can follow vertically and a header horizontally.
  // The bar clamps the value if this content is shorter than the followed one.
  if (vertical_ && verticalScrollBar()->value() != ay) verticalScrollBar()->setValue(ay);
  if (horizontal_ && horizontalScrollBar()->value() != ax) horizontalScrollBar()->setValue(ax);
}

void TimeScrollView::wheelEvent(QWheelEvent* event) {
  // The scales and the header move only with the grid.
  if (followed_ && followed_->viewport()) {
    // The position is mapped into the followed viewport, since event positions are relative to the
    // receiver. sendEvent delivers before it returns, so a copy on the stack is enough.
    QWheelEvent copy(followed_->viewport()->mapFromGlobal(event->globalPosition()), event->globalPosition(),
                     event->pixelDelta(), event->angleDelta(), event->buttons(), event->modifiers(), event->phase(),
                     event->inverted());
    QCoreApplication::sendEvent(followed_->viewport(), &copy);
  }
  // Accepted even when nothing is followed, so the wheel neither scrolls this view alone nor
  // passes on to a parent.
  event->accept();
}

}  // namespace mirsk
