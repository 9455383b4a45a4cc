/*
 * Pure functions behind the guide grid's geometry and click rules; they keep no state between
 * calls. A zoom step becomes points per hour through one constant table, and that height is what
 * the offset functions take as their scale. epgScrollTarget picks a column and a moment, and
 * epgScrollYForTime turns such a moment into a vertical offset.
 */
#include "tv-app/ui/epg/epg_window_logic.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "tv-app/model/epg_item.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/ui_utility.h"

namespace mirsk {

namespace {

// up and down hold the step to move to, not an increment.
struct ZoomStep {
  double height;
  int64_t up, down;
};
// Steps -3 to 3; the ends keep their step.
constexpr ZoomStep kZoom[7] = {{100, -2, -3}, {120, -1, -3}, {180, 0, -2}, {230, 1, -1},
                               {300, 2, 0},   {400, 3, 1},   {1000, 3, 2}};

// Null outside -3 to 3, so callers test it before reading; step 0 is kZoom[3], 230 points.
const ZoomStep* zoomStep(int64_t s) { return s >= -3 && s <= 3 ? &kZoom[s + 3] : nullptr; }

constexpr double kJapanTimeOffset = 9 * 3600;

}  // namespace

double heightPerhour(int64_t s) { return zoomStep(s) ? zoomStep(s)->height : 0.0; }
int64_t upScale(int64_t s) { return zoomStep(s) ? zoomStep(s)->up : s; }
int64_t downScale(int64_t s) { return zoomStep(s) ? zoomStep(s)->down : s; }
double upHeight(int64_t s) { return zoomStep(s) ? heightPerhour(upScale(s)) : 0.0; }
double downHeight(int64_t s) { return zoomStep(s) ? heightPerhour(downScale(s)) : 0.0; }

std::string cardDateString(int64_t n, double now) {
  if (n == 0) return localizedString("Today");
  return japanDateFormat(now + static_cast<double>(n) * kGuideDaySeconds, "M/d (EEE)");
}

int64_t epgHourRow(int hour) { return hour >= kEpgFirstHour ? hour - kEpgFirstHour : hour - kEpgFirstHour + 24; }

double epgScrollYForTime(double utc_seconds, double hour_height) {
  // Hours and minutes of the moment in Japan time (UTC+9).
  const int64_t local = static_cast<int64_t>(std::floor(utc_seconds + kJapanTimeOffset));
  // The % operator keeps the dividend's sign, so a moment before 1970 needs the second wrap: -1
  // becomes 86399.
  const int64_t of_day = ((local % 86400) + 86400) % 86400;
  const int hour = static_cast<int>(of_day / 3600);
  const int minute = static_cast<int>(of_day % 3600 / 60);
  // Seconds within the minute are dropped. Row 2 at 30 minutes and 230 points per hour gives 460 +
  // 115 = 575.
  return static_cast<double>(epgHourRow(hour)) * hour_height + minute * hour_height / 60;
}

// A current channel missing from the checked ones leaves column 0 but still uses its programme's
// start.
EpgScrollTarget epgScrollTarget(const ChannelArray& checked, const ChannelRef& current,
                                std::optional<double> on_air_start, double now) {
  EpgScrollTarget target{0, now};
  if (!current) return target;
  if (on_air_start) target.time = *on_air_start;
  for (size_t i = 0; i < checked.size(); ++i) {
    if (checked[i] && checked[i]->isEqual(*current)) {
      target.column = i;
      break;
    }
  }
  return target;
}

size_t epgWaveColumn(const ChannelArray& checked, int64_t tag) {
  const int64_t type = tag == 1 ? kBroadcastTypeBS : tag == 2 ? kBroadcastTypeCS : 0;
  if (type == 0) return 0;
  for (size_t i = 0; i < checked.size(); ++i) {
    if (checked[i] && checked[i]->broadcastType() == type) return i;
  }
  return 0;
}

std::vector<std::string> epgColumnIdentifiers(const ChannelArray& channels) {
  std::vector<std::string> ids;
  ids.reserve(channels.size());
  // A null channel yields "0", so identifiers stay aligned with the channels by index.
  for (const ChannelRef& c : channels) ids.push_back(std::to_string(static_cast<long>(c ? c->channelRefId() : 0)));
  return ids;
}

bool epgColumnsNeedRebuild(const std::vector<std::string>& present, const std::vector<std::string>& wanted) {
  // Comparing as sets ignores order and repeats: 1,2 against 2,1 needs no rebuild.
  return std::set<std::string>(present.begin(), present.end()) != std::set<std::string>(wanted.begin(), wanted.end());
}

double epgZoomedOffset(double y, double visible_height, double old_height, double new_height) {
  if (old_height <= 0) return y;
  // Scales the middle of the view, then steps back half a view: y 200, 400 visible, 100 to 120
  // points gives 400 * 1.2 - 200 = 280. The result is not clamped to the grid.
  return (y + visible_height / 2) * new_height / old_height - visible_height / 2;
}

double epgSteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool epgClickClosesWindow(bool inside_scroll_area, std::optional<double> menu_closed_at, double now) {
  // Both times must come from the same clock; a gap of exactly the grace no longer blocks closing.
  if (menu_closed_at && now - *menu_closed_at < kEpgMenuCloseGrace) return false;
  return !inside_scroll_area;
}

}  // namespace mirsk
