/*
 * Computes where cards stand and what a click or page turn does, and paints the card faces.
 * CardRowLayout holds a row's geometry and a deque of view ids, which documentViewBoundsDidChange
 * reassigns as the row scrolls. The page moves are stateless: they snap the offset and return a
 * PageMove for the caller to carry out as rotation, jump, then animation. Cards take two steps:
 * the face functions reduce the model to strings and image names, and the draw functions paint
 * those without touching the model.
 */
#include "tv-app/ui/reservations/card_page.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/paths.h"
#include "platform/foundation/bundle.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/ui_utility.h"
#include "tv-app/ui/reservations/recording_cells.h"

namespace mirsk {

using quarn::ui::Canvas;
using quarn::ui::Color;
using quarn::ui::Font;
using quarn::ui::Rect;
using quarn::ui::TextStyle;

CardRowLayout::CardRowLayout(double pageWidth, double pageHeight, int cardType, size_t count)
    : pageWidth_(pageWidth), pageHeight_(pageHeight), cardType_(cardType), count_(count) {
  const size_t views = cardType == kCardTypeRecordProgram ? std::min(count, kMaxNumRecordProgramCardView) : count;
  // views_ covers consecutive elements starting at previousCardIndex_, here 0; the recycling
  // depends on that order.
  for (size_t i = 0; i < views; ++i) views_.emplace_back(static_cast<int>(i), i);
}

double CardRowLayout::documentWidth() const {
  if (count_ == 0) return kCardWidth;
  const double n = static_cast<double>(count_);
  // Cards are 20 points apart. With a margin of 500 and three cards: 864 + 40 + 1000 = 1904, so
  // the last card, from 1116 to 1404, also has 500 points after it.
  return n * kCardWidth + (n - 1) * (kCardStep - kCardWidth) + 2 * margin();
}

Rect CardRowLayout::cardFrame(size_t index) const {
  return Rect{static_cast<double>(index) * kCardStep + margin(), (pageHeight_ - kCardHeight) * 0.5, kCardWidth,
              kCardHeight};
}

bool CardRowLayout::inBand(double y) const {
  const double edge = (pageHeight_ - kCardHeight) * 0.5;
  return edge <= y && y <= pageHeight_ - edge;
}

CardRowLayout::Click CardRowLayout::click(double x, double y) const {
  Click c;
  if (!inBand(y)) return c;
  // Set before the element is looked up, so a click beside the cards or on an empty row closes the
  // window too.
  c.close = true;
  if (count_ == 0) return c;
  // The right half of a gap counts for the next card.
  const double index = (x - margin() + 10) / kCardStep;
  // Tested before the cast, since a negative value has no size_t. With a margin of 500, x = 797
  // gives 307 / 308 and card 0, x = 798 gives card 1.
  if (index < 0 || index >= static_cast<double>(count_)) return c;
  c.index = static_cast<size_t>(std::floor(index));
  return c;
}

std::vector<std::pair<int, size_t>> CardRowLayout::documentViewBoundsDidChange(double x) {
  std::vector<std::pair<int, size_t>> moved;
  // Channel pages and rows of up to ten have a view for each element, so nothing is recycled.
  // Leaving here also keeps the unsigned subtraction below from wrapping.
  if (cardType_ != kCardTypeRecordProgram || count_ <= kMaxNumRecordProgramCardView) return moved;
  const int last = static_cast<int>(count_ - kMaxNumRecordProgramCardView);
  // The element at the page's left edge, then clamped so that the ten views from there on stay
  // inside the row: of 25 elements, d is at most 15.
  int d = static_cast<int>((x - margin()) / kCardStep);
  if (d < 0) d = 0;
  if (d > last) d = last;
  const int p = previousCardIndex_;
  if (d == p) return moved;
  const int steps = std::abs(d - p);
  // One view changes ends per step. From p = 0 to d = 3, the views of elements 0, 1 and 2 leave
  // the front and take 10, 11 and 12 at the back. A jump of more than ten steps moves some views
  // repeatedly, and the later entry for a view id counts.
  for (int k = 0; k < steps; ++k) {
    if (d < p) {
      const int insert = p - (k + 1);
      if (insert < 0 || insert >= static_cast<int>(count_)) continue;
      auto view = views_.back();
      views_.pop_back();
      view.second = static_cast<size_t>(insert);
      views_.push_front(view);
      moved.push_back(view);
    } else {
      const int insert = p + static_cast<int>(kMaxNumRecordProgramCardView) + k;
      if (insert < 0 || insert >= static_cast<int>(count_)) continue;
      auto view = views_.front();
      views_.pop_front();
      view.second = static_cast<size_t>(insert);
      views_.push_back(view);
      moved.push_back(view);
    }
  }
  previousCardIndex_ = d;
  return moved;
}

bool TimeGate::accept() {
  const double now = scheduler_.now();
  // A refused request leaves last_ alone, so a steady stream of events still gets through once per
  // period. With a limit of 0.5 and last_ at 10.0, 10.4 is refused and 10.5 accepted.
  if (now - last_ < limit_) return false;
  last_ = now;
  return true;
}

double snapToPage(double y, double pageHeight, size_t pages) {
  if (pageHeight <= 0) return y;
  const double r = y / pageHeight;
  for (size_t t = 0; t < pages; ++t) {
    const double td = static_cast<double>(t);
    // Returns the exact product, which lets the page moves compare offsets with !=. At a height of
    // 800, y = 1650 is 2.0625 pages and becomes 1600.
    if (td - 0.1 < r && r < td + 0.1) return td * pageHeight;
  }
  return y;
}

PageMove pageUpMove(double y, double pageHeight, size_t pages) {
  PageMove m;
  y = snapToPage(y, pageHeight, pages);
  if (y != 0) {
    m.animateTo = y - pageHeight;
    return m;
  }
  // On the top page: the bottom page moves to the top, the view jumps to where the shown page
  // now stands and then scrolls up to the newcomer.
  m.rotateLastToFront = true;
  m.jumpTo = y + pageHeight;
  m.animateTo = y;
  return m;
}

PageMove pageDownMove(double y, double pageHeight, size_t pages) {
  PageMove m;
  y = snapToPage(y, pageHeight, pages);
  const double bottom = static_cast<double>(pages - 1) * pageHeight;
  if (y != bottom) {
    m.animateTo = y + pageHeight;
    return m;
  }
  // The shown page moves up one place. With three pages of 800, y = 1600 jumps to 800 and scrolls
  // back to 1600, where the former top page now stands.
  m.rotateFirstToEnd = true;
  m.jumpTo = y - pageHeight;
  m.animateTo = y;
  return m;
}

double easeInOut(double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  // Two parabolas that meet at 0.5: 0.25 gives 0.125 and 0.75 gives 0.875.
  return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
}

RecordCardFace recordCardFace(const MediaContent& content, bool playing) {
  RecordCardFace f;
  const auto& v = content.values();
  f.backgroundImage = v.isRecording ? "bg_card_red_large" : playing ? "bg_card_blue_large" : "bg_card_black_large";
  if (content.playbackState() == 0) f.stateImages.push_back("ic_new");
  if (content.playbackState() == 1) f.stateImages.push_back("ic_halfway");
  if (content.isProtected()) f.stateImages.push_back("ic_lock_light");
  if (content.hasRecordError()) f.stateImages.push_back("ic_error");
  f.durationText = std::to_string(recordDurationMinutes(content)) + localizedString("Minute");
  if (v.startDate) {
    f.yearMonthText = japanDateFormat(v.startDate->seconds, "yyyy/MM");
    f.dayText = japanDateFormat(v.startDate->seconds, "d");
    f.dayOfWeekText = "(" + japanDateFormat(v.startDate->seconds, "EEE") + ")";
  }
  if (v.eventName) f.titleText = *v.eventName;
  if (v.eventDescription) f.detailText = *v.eventDescription;
  return f;
}

std::string cardImagePath(const std::string& name) {
  return quarn::paths::join(quarn::paths::join(quarn::install::resources_dir(), "images"), name + ".png");
}

ChannelCardFace channelCardFace(const Channel& c, const ChannelCardState& s, bool* playing) {
  ChannelCardFace f;
  f.backgroundImage = "bg_card_black_large";
  if (!s.recPlay && s.current) {
    f.backgroundImage = "bg_card_blue_large";
    *playing = true;
  }
  // Red replaces the blue set above, while *playing stays true. The function never writes false,
  // so the caller has to initialise the flag.
  if (s.recording) f.backgroundImage = "bg_card_red_large";
  if (c.serviceName()) f.serviceNameText = *c.serviceName();
  if (s.viaTunnel && c.remoteProhibit()) f.remoteProhibitText = localizedString("RemoteProhibit");
  const EPGItemRef& i = s.programme;
  // The service name and remote notice are already filled in, so a channel without a programme
  // still shows them.
  if (!i) {
    f.titleText = localizedString("NoProgramInfo");
    return f;
  }
  const auto end = i->endTime();
  if (i->startTime() && end)
    f.dateText = japanDateFormat(i->startTime()->seconds, "H:mm") + "-" + japanDateFormat(end->seconds, "H:mm");
  f.titleText = i->eventName().value_or(localizedString("NoProgramInfo"));
  if (auto icon = genreIcon(i->genre())) f.genreImage = *icon;
  if (auto genre = i->genreString()) f.genreText = *genre;
  if (auto detail = i->eventDescription()) f.detailText = *detail;
  return f;
}

namespace {

quarn::ui::Image cardImage(const std::string& name) { return quarn::ui::Image::fromFile(cardImagePath(name)); }

void drawBackground(Canvas& canvas, const std::string& name) {
  const Rect all{0, 0, canvas.width(), canvas.height()};
  const quarn::ui::Image image = cardImage(name);
  if (!image.isNull()) {
    canvas.drawImage(image, all);
    return;
  }
  const Color c = name == "bg_card_red_large"    ? Color::rgb(0.55, 0.12, 0.12)
                  : name == "bg_card_blue_large" ? Color::rgb(0.12, 0.27, 0.55)
                                                 : Color::rgb(0.1, 0.1, 0.1);
  canvas.fillRoundedRect(all, 8, 8, c);
}

// One line of text in the frame, clipped to it; `centred` centres it horizontally.
void drawLine(Canvas& canvas, const std::string& text, const Rect& frame, double size, Color color,
              bool centred = false) {
  if (text.empty()) return;
  const Font font{"", size, false};
  const auto m = canvas.fontMetrics(font);
  double x = frame.x;
  // Text wider than the frame gets a negative shift and is clipped at both ends.
  if (centred) x += (frame.width - canvas.textWidth(text, font)) / 2;
  canvas.save();
  canvas.clip(frame);
  canvas.drawText(text, TextStyle{font, color}, x, frame.y + m.ascent);
  canvas.restore();
}

// The frame of a subview given from the card's bottom (x, y from the bottom, w, h), top-down.
Rect fromBottom(const Canvas& canvas, double x, double y, double w, double h) {
  // With a card height of 400, y = 370 and h = 20 give a top of 10.
  return Rect{x, canvas.height() - y - h, w, h};
}

}  // namespace

void drawRecordCard(Canvas& canvas, const RecordCardFace& face) {
  const double W = canvas.width(), H = canvas.height();
  drawBackground(canvas, face.backgroundImage);
  // recordCardFace yields at most three icons, as new and halfway exclude each other; they start
  // at x = 10, 30 and 50.
  for (size_t i = 0; i < face.stateImages.size() && i < 3; ++i) {
    const Rect r = fromBottom(canvas, 10 + 20.0 * static_cast<double>(i), H - 30, 20, 20);
    const quarn::ui::Image icon = cardImage(face.stateImages[i]);
    if (!icon.isNull())
      canvas.drawImage(icon, r);
    else
      canvas.fill(r, face.stateImages[i] == "ic_error" ? Color::rgb(0.9, 0.2, 0.2) : Color::gray(0.8));
  }
  const Color dim = Color::gray(1, 0.6), white = Color::gray(1);
  drawLine(canvas, face.durationText, fromBottom(canvas, 20, H - 30, W - 40, 20), 16, dim, true);
  drawLine(canvas, face.yearMonthText, fromBottom(canvas, 20, H - 72, 124, 20), 16, white);
  drawLine(canvas, face.dayText, fromBottom(canvas, 20, H - 128, 80, 66), 48, white, true);
  drawLine(canvas, face.dayOfWeekText, fromBottom(canvas, 100, H - 128, 46, 20), 16, white, true);
  drawLine(canvas, face.titleText, fromBottom(canvas, 20, H - 252, W - 40, 108), 20, white);
  // A plain y of 16 ties this frame to the card's bottom, whereas the offsets from H above tie
  // theirs to the top.
  drawLine(canvas, face.detailText, fromBottom(canvas, 20, 16, W - 40, 108), 14, dim);
}

void drawChannelCard(Canvas& canvas, const ChannelCardFace& face) {
  const double W = canvas.width(), H = canvas.height();
  drawBackground(canvas, face.backgroundImage);
  const Color dim = Color::gray(1, 0.6), white = Color::gray(1);
  drawLine(canvas, face.dateText, fromBottom(canvas, 20, H - 30, W - 40, 20), 16, dim, true);
  drawLine(canvas, face.remoteProhibitText, fromBottom(canvas, 20, H - 65, W - 40, 18), 14,
           Color::rgb(140 / 255.0, 30 / 255.0, 30 / 255.0));
  drawLine(canvas, face.titleText, fromBottom(canvas, 20, H - 178, W - 40, 108), 20, white);
  drawLine(canvas, face.serviceNameText, fromBottom(canvas, 58, H - 228, 160, 18), 14, dim);
  if (!face.genreImage.empty()) {
    const quarn::ui::Image icon = cardImage(face.genreImage);
    if (!icon.isNull()) canvas.drawImage(icon, fromBottom(canvas, 20, H - 268, 32, 32));
  }
  drawLine(canvas, face.genreText, fromBottom(canvas, 58, H - 260, 160, 18), 14, dim);
  drawLine(canvas, face.detailText, fromBottom(canvas, 20, 16, W - 40, 108), 14, dim);
}

}  // namespace mirsk
