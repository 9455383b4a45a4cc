// The card-select window's logic, toolkit-free: the geometry of one page's row of cards (288 x
// 400 cards every 308 points, centred on the page), what a click on the row means, the recycling
// of the at most ten recording card views while the row scrolls, the page stack's paging (its
// time limits, the snap to a page and the endless turn) and the pictures of a recording card
// and of a channel card. Coordinates are top-down (y grows downwards); the card band is
// symmetric, so it lies where it would from the bottom. Main thread.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/canvas.h"
#include "platform/ui/scheduler.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/media_content.h"

namespace mirsk {

inline constexpr double kCardWidth = 288;
inline constexpr double kCardHeight = 400;
inline constexpr double kCardStep = 308;
inline constexpr size_t kMaxNumRecordProgramCardView = 10;
inline constexpr int kCardTypeRecordProgram = 3;
inline constexpr double kDurationSkipPageUpDown = 0.5;
inline constexpr double kDurationSkipVerticalScrollWheelEvent = 1.0;

// One page's row: `count` elements of the card type, on a page of that size.
class CardRowLayout {
 public:
  CardRowLayout(double pageWidth, double pageHeight, int cardType, size_t count);

  // (page width - 288) / 2: the first and the last card can stand in the middle.
  double margin() const { return (pageWidth_ - kCardWidth) * 0.5; }
  double documentWidth() const;
  quarn::ui::Rect cardFrame(size_t index) const;
  bool inBand(double y) const;

  // What a press and release at (x, y) of the row does: nothing off the band; otherwise the
  // window closes (`close`) and the element under x, if any, plays.
  struct Click {
    bool close = false;
    std::optional<size_t> index;
  };
  Click click(double x, double y) const;

  // The card views: view ids 0 ... in row order, each with its element. All elements for a
  // channel page, the first ten for recordings.
  const std::deque<std::pair<int, size_t>>& views() const { return views_; }
  int previousCardIndex() const { return previousCardIndex_; }
  // After the row scrolled to offset x: the recycled views as (view id, element) in the order
  // they were given their new elements (the last ten placements are the visible window).
  std::vector<std::pair<int, size_t>> documentViewBoundsDidChange(double x);

 private:
  double pageWidth_, pageHeight_;
  int cardType_;
  size_t count_;
  std::deque<std::pair<int, size_t>> views_;
  int previousCardIndex_ = 0;
};

// The gate of page moves and wheel events: a request closer than `limit` seconds to the last
// accepted one is dropped. The first period runs from creation.
class TimeGate {
 public:
  TimeGate(quarn::ui::Scheduler& scheduler, double limit) : scheduler_(scheduler), limit_(limit), last_(scheduler.now()) {}
  bool accept();

 private:
  quarn::ui::Scheduler& scheduler_;
  double limit_;
  double last_;
};

// One page move of a stack of n pages of height P, with y the top-down offset of the visible
// part (page t at t x P, page 0 on top). `rotateLastToFront` / `rotateFirstToEnd` turn the page
// order, `jumpTo` is a move without animation, `animateTo` the animated one.
struct PageMove {
  bool rotateLastToFront = false;
  bool rotateFirstToEnd = false;
  std::optional<double> jumpTo;
  double animateTo = 0;
};
// The offset snapped to page t when y / P lies within 0.1 of t; otherwise y.
double snapToPage(double y, double pageHeight, size_t pages);
// Towards the top page; on it, the bottom page comes in from above.
PageMove pageUpMove(double y, double pageHeight, size_t pages);
// Towards the bottom page; on it, the top page comes in from below.
PageMove pageDownMove(double y, double pageHeight, size_t pages);
// The in-out easing of the 0.4 s animated scroll at t in [0, 1].
double easeInOut(double t);

// The picture of a recording card of width x height on the canvas (top-left origin): the
// background by state, the state icons, the duration, the date and the texts. `playing` when
// the player plays this recording.
struct RecordCardFace {
  std::string backgroundImage;
  std::vector<std::string> stateImages;
  std::string durationText;
  std::string yearMonthText, dayText, dayOfWeekText;
  std::string titleText, detailText;
};
RecordCardFace recordCardFace(const MediaContent& content, bool playing);
// A channel card: the background by playing and recording, the service name and the texts of
// the current programme.
struct ChannelCardFace {
  std::string backgroundImage;
  std::string serviceNameText;
  std::string remoteProhibitText;
  std::string dateText, titleText, genreImage, genreText, detailText;
};
// What a channel card is told about its channel: whether the player shows a recording, whether
// the channel is the one watched, whether it records, whether watching is remote, and its
// current programme (none when unknown).
struct ChannelCardState {
  bool recPlay = false, current = false, recording = false, viaTunnel = false;
  EPGItemRef programme;
};
// The face; `playing` is set when the card is the channel being watched.
ChannelCardFace channelCardFace(const Channel& channel, const ChannelCardState& state, bool* playing);
// The file of a named image of the cards and their window (resources/images/NAME.png).
std::string cardImagePath(const std::string& name);
// Draws a card face over a background image (loaded from the named images; a plain colour
// stands in when the image is missing).
void drawRecordCard(quarn::ui::Canvas& canvas, const RecordCardFace& face);
void drawChannelCard(quarn::ui::Canvas& canvas, const ChannelCardFace& face);

}  // namespace mirsk
