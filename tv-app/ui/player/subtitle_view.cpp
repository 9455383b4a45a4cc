#include "tv-app/ui/player/subtitle_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/ui/canvas_qt.h"
#include "tv-app/stream/caption/subtitle_field.h"
#include "tv-app/ui/player/af_loader.h"

namespace {

QColor colour(const SubtitleColor& c) { return QColor(c.r, c.g, c.b, c.a); }

// The field's rectangles have y upwards from the display area's bottom; Qt's rows run down.
QRect placed(const SubtitleRect& r, int displayHeight) {
  return QRect(r.x, displayHeight - r.y - r.height, r.width, r.height);
}

QString characterText(const SubtitleCharacter* c) {
  const int32_t n = c->TextLength();
  if (n <= 0 || !c->Text()) return {};
  const uint8_t* b = c->Text();
  // The converter writes each UTF-16 unit high byte first.
  if (n == 2) {
    uint16_t unit = static_cast<uint16_t>(b[0] << 8 | b[1]);
    if (unit == kSubtitleSpaceUnit) unit = 0x0020;  // the decoder's space marker
    return QString(QChar(unit));
  }
  std::vector<char16_t> units(static_cast<size_t>(n / 2));
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}

void drawText(QPainter& p, const QString& text, const SubtitleAttribute& a, QPointF origin, const QFont& font) {
  QPainterPath path;
  path.addText(origin, font, text);
  p.setRenderHint(QPainter::Antialiasing, true);
  if (a.decorationKind != 0) {  // outline: the decoration colour, two pixels wide, under the text
    p.strokePath(path, QPen(colour(a.GetDecorationColor()), 2));
    p.fillPath(path, colour(a.GetDecorationColor()));
  }
  p.strokePath(path, QPen(colour(a.GetForgroundColor()), 0.5));
  p.fillPath(path, colour(a.GetForgroundColor()));
}

void drawCharacter(QPainter& p, const SubtitleCharacter* c, int H) {
  const QRect rect = placed(c->CharacterRect(), H);
  if (c->type == kSubtitleDel) {
    p.fillRect(rect, colour(c->attribute.GetForgroundColor()));
    return;
  }
  if (c->type != kSubtitleText) return;
  const QString text = characterText(c);
  if (text.isEmpty()) return;
  const SubtitleAttribute& a = c->attribute;
  const bool normal = a.size == kSubtitleSizeNormal;
  const int s = normal && a.dotWidth >= 20 ? a.dotWidth : 72;
  const QFont font = mirsk::AFLoader::sharedLoader().aribFontWithSize(s);
  const QFontMetricsF metrics(font);
  if (normal && s == a.dotWidth) {
    drawText(p, text, a, QPointF(rect.x(), rect.y() + metrics.ascent()), font);
    return;
  }
  // Other sizes: the glyph is drawn once into an s x s square and scaled into the glyph box.
  QImage square(s, s, QImage::Format_RGBA8888_Premultiplied);
  square.fill(Qt::transparent);
  {
    QPainter q(&square);
    drawText(q, text, a, QPointF(0, metrics.ascent()), font);
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.drawImage(rect, square);
}

void drawDRCS(QPainter& p, const SubtitleCharacterDRCS* d, int H) {
  const QRect rect = placed(d->CharacterRect(), H);
  const SubtitleAttribute& a = d->attribute;
  const int depth = d->bitsPerPixel;
  const int w = d->patternWidth, h = d->patternHeight;
  if (depth != 1 && depth != 2) return;
  if (w <= 0 || h <= 0) return;  // nothing to draw, and no division by a zero width
  const QColor palette[4] = {colour(a.GetBackgroundColor()), colour(a.GetBackgroundMediumColor()),
                             colour(a.GetForgroundMediumColor()), colour(a.GetForgroundColor())};
  QImage bitmap(w, h, QImage::Format_ARGB32_Premultiplied);
  bitmap.fill(palette[0]);
  const int64_t pixels = static_cast<int64_t>(w) * h;
  int64_t n = 0;
  // Pixels run row by row, the highest bits first; a longer pattern stops at w x h pixels.
  for (size_t i = 0; i < d->text.size() && n < pixels; ++i) {
    const uint8_t byte = d->text[i];
    const int per = 8 / depth;
    for (int k = 0; k < per && n < pixels; ++k, ++n) {
      const int shift = 8 - depth * (k + 1);
      const int v = (byte >> shift) & ((1 << depth) - 1);
      const int index = depth == 1 ? (v ? 3 : 0) : v;
      bitmap.setPixelColor(static_cast<int>(n % w), static_cast<int>(n / w), palette[index]);
    }
  }
  p.fillRect(rect, colour(a.GetRasterColor()));
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(rect, bitmap);
}

void drawLines(QPainter& p, const SubtitleCharacter* c, const QRect& rect) {
  const SubtitleAttribute& a = c->attribute;
  const bool v = a.vertical;
  const bool ls = (v ? a.wordInterval : a.columnInterval) > 0;  // line spacing
  const bool cs = (v ? a.columnInterval : a.wordInterval) > 0;  // character spacing
  const int bits = a.surrounding & 0x0F;
  int lines = 0;
  if (bits & 1 && ls) lines |= v ? 8 : 1;
  if (bits & 2 && cs) lines |= v ? 1 : 2;
  if (bits & 4 && ls) lines |= v ? 2 : 4;
  if (bits & 8 && cs) lines |= v ? 4 : 8;
  if (bits == 0 && !a.underline) return;
  if (a.underline && ls) lines |= v ? 2 : 1;
  const QColor fg = colour(a.GetForgroundColor());
  // 1 the cell's lower row, 2 its rightmost column, 4 its top row, 8 its leftmost column.
  if (lines & 1) p.fillRect(QRect(rect.x(), rect.bottom(), rect.width(), 1), fg);
  if (lines & 2) p.fillRect(QRect(rect.right(), rect.y(), 1, rect.height()), fg);
  if (lines & 4) p.fillRect(QRect(rect.x(), rect.y(), rect.width(), 1), fg);
  if (lines & 8) p.fillRect(QRect(rect.x(), rect.y(), 1, rect.height()), fg);
}

void drawLetter(QPainter& p, const SubtitleCharacter* c, int H) {
  const QRect rect = placed(c->DisplayRect(), H);
  if (!c->PreviousCharacterIsNonSpacing()) p.fillRect(rect, colour(c->attribute.GetBackgroundColor()));
  switch (c->type) {
    case kSubtitleText:
    case kSubtitleDel:
      drawCharacter(p, c, H);
      break;
    case kSubtitleDrcs:
      drawDRCS(p, static_cast<const SubtitleCharacterDRCS*>(c), H);
      break;
    case 3:
    case 4:
    case 5:
    case 6:
      break;  // mosaics are not drawn
    default:
      return;
  }
  drawLines(p, c, rect);
}

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The completed caption PNGs carry 128 alpha values even with a 16-colour palette; Qt's PNG
// reader drops such a tRNS chunk whole (and with it every transparent colour), so the view
// hands it a copy whose tRNS holds one value per palette entry.
QByteArray fitTransparency(const uint8_t* png, size_t length) {
  QByteArray out(reinterpret_cast<const char*>(png), static_cast<qsizetype>(length));
  size_t at = 8;
  uint32_t entries = 0;
  while (at + 12 <= length) {
    const uint32_t size = be32(png + at);
    if (size > length - at - 12) break;
    const uint8_t* type = png + at + 4;
    if (std::memcmp(type, "PLTE", 4) == 0) entries = size / 3;
    if (std::memcmp(type, "IDAT", 4) == 0) break;
    if (std::memcmp(type, "tRNS", 4) == 0 && entries > 0 && size > entries) {
      std::vector<uint8_t> chunk;
      for (int k = 3; k >= 0; --k) chunk.push_back(static_cast<uint8_t>(entries >> (8 * k)));
      chunk.insert(chunk.end(), type, type + 4 + entries);
      const uint32_t crc = make_crc(chunk.data() + 4, chunk.size() - 4);
      for (int k = 3; k >= 0; --k) chunk.push_back(static_cast<uint8_t>(crc >> (8 * k)));
      QByteArray fitted(reinterpret_cast<const char*>(png), static_cast<qsizetype>(at));
      fitted.append(reinterpret_cast<const char*>(chunk.data()), static_cast<qsizetype>(chunk.size()));
      fitted.append(reinterpret_cast<const char*>(png + at + 12 + size), static_cast<qsizetype>(length - at - 12 - size));
      return fitted;
    }
    at += 12 + size;
  }
  return out;
}

void drawBitmapOffs(QPainter& p, const SubtitleField* field) {
  for (int32_t i = 0; i < field->BitmapCount(); ++i) {
    const SubtitleBitmap* b = field->GetBitmap(i);
    if (!b || !b->HasData()) continue;
    QImage image;
    if (!image.loadFromData(fitTransparency(b->GetBuffer(), b->GetLength()), "PNG")) continue;
    // Bitmap locations are measured from the display area's top-left.
    p.drawImage(QRect(b->x, b->y, image.width(), image.height()), image);
  }
}

}  // namespace

int32_t SubtitleViewDrawableInterface::Update(const SubtitleTiming* timing, const SubtitleField* field) {
  view_->update(field, timing);
  return 0;
}

SubtitleView::SubtitleView(QWidget* parent, quarn::ui::Scheduler* scheduler, quarn::NotificationCenter* center)
    : QWidget(parent),
      intf_(this),
      scheduler_(scheduler ? scheduler : &quarn::ui::Scheduler::main()),
      center_(center ? center : &quarn::NotificationCenter::default_center()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
  resize(600, 400);
  initTime();
  std::weak_ptr<bool> alive = alive_;
  auto clear = [this, alive](const quarn::Notification&) {
    scheduler_->post([this, alive] {
      if (alive.lock()) clearTimer();
    });
  };
  for (const char* name : {kFirstFrameDisplayedNotification, kWillSelectChannelNotification,
                           kWillSelectMediaContentNotification})
    observers_.push_back(center_->add_observer(name, nullptr, clear));
  observers_.push_back(center_->add_observer(kDidChangeSegmentNotification, nullptr,
                                             [clear](const quarn::Notification& n) {
                                               const quarn::Value* v = nullptr;
                                               if (const auto* d = n.user_info.dictionary()) {
                                                 auto it = d->find("NewViewSegmentIsChange");
                                                 if (it != d->end()) v = &it->second;
                                               }
                                               if (v && v->to_integer() != 0) clear(n);
                                             }));
}

SubtitleView::~SubtitleView() {
  for (auto id : observers_) center_->remove_observer(id);
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& [id, pending] : updateTimers_) scheduler_->cancel(id);
  updateTimers_.clear();
  drawImage_ = QImage();
}

void SubtitleView::setClock(const SubtitleViewClockInterface* clock) {
  std::lock_guard<std::mutex> hold(lock_);
  clock_ = clock;
}

void SubtitleView::setEnableRedraw(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  enableRedraw_ = on;
}

void SubtitleView::initTime() {
  std::lock_guard<std::mutex> hold(totLock_);
  totTime_ = -1;
  clockTime_ = -1;
}

void SubtitleView::updateTOTTime(double seconds) {
  long long now = -1;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!clock_ || clock_->GetViewClock(&now) != 0 || now < 0) return;
  }
  std::lock_guard<std::mutex> hold(totLock_);
  totTime_ = seconds;
  clockTime_ = now;
}

std::optional<double> SubtitleView::currentDate() const {
  long long now = -1;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!clock_ || clock_->GetViewClock(&now) != 0 || now < 0) return std::nullopt;
  }
  std::lock_guard<std::mutex> hold(totLock_);
  if (totTime_ < 0 || clockTime_ < 0) return std::nullopt;
  return totTime_ + static_cast<double>(now - clockTime_) / 1e6;
}

void SubtitleView::update(const SubtitleField* field, const SubtitleTiming* timing) {
  if (!field || !timing) return;
  // Time-of-day timings are never shown: their conversion gives no date.
  if (timing->type == kSubtitleTimingTimeOfDay) return;
  SubtitleUpdateRecord record;
  record.clock = timing->type == kSubtitleTimingNow ? -1 : timing->type == kSubtitleTimingClock ? timing->time : 0;
  record.sound = field->InternalSound();
  record.planeSize = QSize(field->PlaneSize().width, field->PlaneSize().height);
  record.displaySize = QSize(field->DisplaySize().width, field->DisplaySize().height);
  record.displayPosition = QPoint(field->DisplayPosition().x, field->DisplayPosition().y);
  record.image = drawAll(field);
  if (watched_.load()) {
    record.text = fieldText(field);
    const int H = field->DisplaySize().height;
    for (const SubtitleCharacter* c = field->FirstCharacter(); c; c = c->next) record.cells.push_back(placed(c->DisplayRect(), H));
  }
  updateMain(std::move(record));
}

void SubtitleView::setShowWatcher(std::function<void(const SubtitleShown&)> watcher) {
  std::lock_guard<std::mutex> hold(lock_);
  watched_.store(static_cast<bool>(watcher));
  showWatcher_ = std::move(watcher);
}

std::string SubtitleView::fieldText(const SubtitleField* field) {
  QString out;
  for (const SubtitleCharacter* c = field ? field->FirstCharacter() : nullptr; c; c = c->next) {
    if (c->type != kSubtitleText || c->TextLength() < 2 || !c->Text()) continue;
    const uint8_t* b = c->Text();
    std::vector<char16_t> units(static_cast<size_t>(c->TextLength() / 2));
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    if (units.size() == 1 && units[0] == kSubtitleSpaceUnit) units[0] = u'\u3000';
    out += QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
  }
  return out.toStdString();
}

void SubtitleView::updateMain(SubtitleUpdateRecord record) {
  std::lock_guard<std::mutex> hold(lock_);
  int64_t delayUs = 0;
  long long now = -1;
  if (clock_ && clock_->GetViewClock(&now) == 0 && now >= 0) {
    const int64_t t = record.clock;
    if (now < t && now > 0 && t > 0) delayUs = t - now;
    if (delayUs > 300LL * 1000000) delayUs = 0;  // more than 300 s ahead: show at once
  }
  const int64_t fireAt = static_cast<int64_t>(std::llround(scheduler_->now() * 1e6)) + delayUs;
  // A new update supersedes the pending ones that would show at the same time or later.
  for (auto it = updateTimers_.begin(); it != updateTimers_.end();) {
    if (it->second.fireAtUs >= fireAt) {
      scheduler_->cancel(it->first);
      it = updateTimers_.erase(it);
    } else {
      ++it;
    }
  }
  auto slot = std::make_shared<uint64_t>(0);
  std::weak_ptr<bool> alive = alive_;
  // The timer may fire on the main thread before after() has returned here: it reads its id
  // from the slot under the lock that this function holds until the id is in place.
  const uint64_t id = scheduler_->after(static_cast<double>(delayUs) / 1e6, [this, alive, slot] {
    if (alive.lock()) updateTimer(slot);
  });
  *slot = id;
  updateTimers_.emplace(id, Pending{fireAt, std::move(record)});
}

void SubtitleView::updateTimer(const std::shared_ptr<uint64_t>& slot) {
  int32_t sound = -1;
  bool redraw = false;
  std::function<void(const SubtitleShown&)> watcher;
  SubtitleShown shown;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = updateTimers_.find(*slot);
    if (it == updateTimers_.end()) return;
    // An update set to show no later than this one is older: its timer, armed a moment after
    // its time was reckoned, can fall due after this one's when the decoding thread is held up
    // in between, and would then put back what this update replaced (a management's clear
    // after the statement that followed it). It is dropped unshown.
    const int64_t fireAt = it->second.fireAtUs;
    for (auto older = updateTimers_.begin(); older != updateTimers_.end();) {
      if (older != it && older->second.fireAtUs <= fireAt) {
        scheduler_->cancel(older->first);
        older = updateTimers_.erase(older);
      } else {
        ++older;
      }
    }
    SubtitleUpdateRecord& r = it->second.record;
    sound = r.sound;
    drawPlaneSize_ = r.planeSize;
    drawDisplayRect_ = QRect(r.displayPosition, r.displaySize);
    drawImage_ = std::move(r.image);
    redraw = enableRedraw_;
    watcher = showWatcher_;
    if (watcher) {
      shown.clock = r.clock;
      shown.text = std::move(r.text);
      // Cells from the display area to the plane, then scaled to the view.
      const double sx = r.planeSize.width() > 0 ? static_cast<double>(width()) / r.planeSize.width() : 0;
      const double sy = r.planeSize.height() > 0 ? static_cast<double>(height()) / r.planeSize.height() : 0;
      for (const QRect& c : r.cells) {
        const QRectF inPlane(c.translated(r.displayPosition));
        shown.cells.push_back(QRectF(inPlane.x() * sx, inPlane.y() * sy, inPlane.width() * sx, inPlane.height() * sy)
                                  .toAlignedRect());
      }
    }
    updateTimers_.erase(it);
  }
  if (sound < 0)
    center_->post(kSubtitleStopSoundNotification, this);
  else
    center_->post(kSubtitlePlaySoundNotification, this, quarn::Dictionary{{"Index", static_cast<int64_t>(sound)}});
  if (redraw) requestRedisplay();
  if (watcher) watcher(shown);
}

void SubtitleView::requestRedisplay() {
  std::weak_ptr<bool> alive = alive_;
  scheduler_->post([this, alive] {
    if (!alive.lock()) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      redisplayRequested_ = true;
    }
    QWidget::update();
  });
}

void SubtitleView::clearTimer() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& [id, pending] : updateTimers_) scheduler_->cancel(id);
    updateTimers_.clear();
    drawImage_ = QImage();
  }
  requestRedisplay();
}

size_t SubtitleView::pendingUpdates() const {
  std::lock_guard<std::mutex> hold(lock_);
  return updateTimers_.size();
}

bool SubtitleView::holdsImage() const {
  std::lock_guard<std::mutex> hold(lock_);
  return !drawImage_.isNull();
}

void SubtitleView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  drawRect(painter, event->rect());
}

void SubtitleView::drawRect(QPainter& painter, const QRect& dirty) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!enableRedraw_) return;
  if (redisplayRequested_) {
    // The view's own redisplay: the held image is shown once and released; without one the
    // view shows nothing. The toolkit also paints a child widget on its own (expose, resize,
    // a widget above or below painted again), which the view's layer-backed drawing never
    // saw: those paints show the same again instead of emptying the view.
    redisplayRequested_ = false;
    shown_ = Shown{drawPlaneSize_, drawDisplayRect_, quarn::ui::fromQImage(drawImage_)};
    drawImage_ = QImage();
  }
  const int vw = width(), vh = height();
  const int pw = shown_.planeSize.width(), ph = shown_.planeSize.height();
  // A view or plane without size has nothing to scale between.
  if (vw <= 0 || vh <= 0 || pw <= 0 || ph <= 0 || shown_.image.isNull()) return;
  const double sx = static_cast<double>(pw) / vw, sy = static_cast<double>(ph) / vh;
  const QRectF inPlane(dirty.x() * sx, dirty.y() * sy, dirty.width() * sx, dirty.height() * sy);
  const QRectF visible = inPlane.intersected(QRectF(shown_.displayRect));
  if (visible.width() <= 0 || visible.height() <= 0) return;
  const QRect& d = shown_.displayRect;
  // The widget is transparent: what lies beneath shows wherever nothing is drawn, so the
  // destination needs no clearing. The composition is already upright (see drawAll).
  quarn::ui::PainterCanvas canvas(painter, vw, vh);
  canvas.drawImage(shown_.image, quarn::ui::Rect{d.x() / sx, d.y() / sy, d.width() / sx, d.height() / sy});
}

// The composition is a display-size image with its rows running down from the top. Placing a
// character rectangle (x, y, w, h), y upwards from the bottom, at (x, H - y - h, w, h) and
// showing the image as it is gives the same picture as composing bottom-up with every glyph,
// pattern and bitmap painted upside down and then showing the composition mirrored.
QImage SubtitleView::drawAll(const SubtitleField* field) {
  const SubtitleSize size = field->DisplaySize();
  if (size.width <= 0 || size.height <= 0 || size.width > 8192 || size.height > 8192) return QImage();
  QImage image(size.width, size.height, QImage::Format_RGBA8888_Premultiplied);
  if (image.isNull()) return image;
  image.fill(colour(field->GetAttribute().GetRasterColor()));
  QPainter p(&image);
  for (const SubtitleCharacter* c = field->FirstCharacter(); c; c = c->next) drawLetter(p, c, size.height);
  drawBitmapOffs(p, field);
  p.end();
  return image;
}
