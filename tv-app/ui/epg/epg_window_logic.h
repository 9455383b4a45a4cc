// The guide window's rules apart from its views: the zoom table, the day labels, where "now"
// lies in the grid, the wave jump, the header columns' rebuild test, zoom re-centring and the
// click-outside rule. Toolkit-free; the Qt window (epg_window_controller.cpp) calls these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"

namespace mirsk {

// The grid's column width (one service) in points.
inline constexpr double kEpgColumnWidth = 264;
// The hour scales show the broadcast day from this hour: the guide's first hour.
inline constexpr int kEpgFirstHour = kGuideFirstHour;
// A click within this many seconds of a pop-up menu closing is the click that closed it.
inline constexpr double kEpgMenuCloseGrace = 0.3;

// The zoom table: for a step s from -3 to 3 the points per hour and the neighbouring steps; any
// other s answers 0.0 for the heights and s itself for the steps.
double heightPerhour(int64_t s);
double upHeight(int64_t s);
int64_t upScale(int64_t s);
double downHeight(int64_t s);
int64_t downScale(int64_t s);

// The label of day n: "Today" for 0, else now + n days as "M/d (EEE)" in Japan time.
std::string cardDateString(int64_t n, double now);
inline std::string rateDateString(int64_t n, double now) { return cardDateString(n, now); }

// The hour row of a Japan-time hour, counted from the first hour.
int64_t epgHourRow(int hour);
// The grid's vertical offset of a moment (UTC seconds) at h points per hour: its hour row plus
// its minutes.
double epgScrollYForTime(double utc_seconds, double hour_height);

// Where "scroll to now" goes: the column of the channel played among the checked ones (0 when
// not there or nothing is played), and the time of its programme on air, else now.
struct EpgScrollTarget {
  size_t column = 0;
  double time = 0;
};
EpgScrollTarget epgScrollTarget(const ChannelArray& checked, const ChannelRef& current,
                                std::optional<double> on_air_start, double now);

// The wave jump's column: 0 for terrestrial (tag 0), the first BS (type 2) channel for tag 1,
// the first CS (type 4) for tag 2; 0 when none.
size_t epgWaveColumn(const ChannelArray& checked, int64_t tag);

// The header's column identifiers ("%ld" of each channel's reference id), and whether the
// present ones must be rebuilt (the two sets differ).
std::vector<std::string> epgColumnIdentifiers(const ChannelArray& channels);
bool epgColumnsNeedRebuild(const std::vector<std::string>& present, const std::vector<std::string>& wanted);

// The new vertical offset after a zoom, keeping the time at the middle of the visible part.
double epgZoomedOffset(double y, double visible_height, double old_height, double new_height);

// The steady clock in seconds, for the short waits of clicks after a menu or a popup closed.
double epgSteadySeconds();

// Whether a click outside the grid's scroll area closes the window: not when a menu closed
// less than the grace before it.
bool epgClickClosesWindow(bool inside_scroll_area, std::optional<double> menu_closed_at, double now);

}  // namespace mirsk
