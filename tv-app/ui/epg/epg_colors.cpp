/*
 * Turns each named guide colour into a GuideColor by looking up one row of a constant RGB table.
 * The public functions differ only in the name they pass to the shared lookup, and the alpha comes
 * from the caller.
 */
#include "tv-app/ui/epg/epg_colors.h"

namespace mirsk::guide_colors {

namespace {

// The values index kPalette directly, so a new name needs a new row at the same position. For
// example kEpgReservedBackground is 6 and picks the seventh row, {65, 30, 30}.
enum Name {
  kTimeLineBackground,
  kTimeLineBottomBorder,
  kTimeLineTime,
  kEpgBackground,
  kEpgWatchingBackground,
  kEpgRecordingBackground,
  kEpgReservedBackground,
  kEpgBorder,
  kEpgStartMinuteText,
  kEpgStartMinuteBackground,
  kEpgEventNameText,
  kEpgEventDescriptionText,
};

// The palette, in the order of the names above.
constexpr uint8_t kPalette[][3] = {
    {80, 82, 84},    {10, 12, 14},   {255, 255, 255}, {40, 42, 44},   {40, 140, 240},  {160, 20, 20},
    {65, 30, 30},    {20, 22, 24},   {255, 255, 255}, {20, 22, 24},   {255, 255, 255}, {255, 255, 255},
};

// Passes the alpha through without clamping and does no bounds check on the row, so it relies on
// the enum and the table having the same length.
GuideColor of(Name n, double alpha) { return GuideColor{kPalette[n][0], kPalette[n][1], kPalette[n][2], alpha}; }

}  // namespace

GuideColor timeLineBackgroundColor(double a) { return of(kTimeLineBackground, a); }
GuideColor timeLineBottomBorderColor(double a) { return of(kTimeLineBottomBorder, a); }
GuideColor timeLineTimeColor(double a) { return of(kTimeLineTime, a); }
GuideColor epgBackgroundColor(double a) { return of(kEpgBackground, a); }
GuideColor epgWatchingBackgroundColor(double a) { return of(kEpgWatchingBackground, a); }
GuideColor epgRecordingBackgroundColor(double a) { return of(kEpgRecordingBackground, a); }
GuideColor epgReservedBackgroundColor(double a) { return of(kEpgReservedBackground, a); }
GuideColor epgBorderColor(double a) { return of(kEpgBorder, a); }
GuideColor epgStartMinuteTextColor(double a) { return of(kEpgStartMinuteText, a); }
GuideColor epgStartMinuteBackgroundColor(double a) { return of(kEpgStartMinuteBackground, a); }
GuideColor epgEventNameTextColor(double a) { return of(kEpgEventNameText, a); }
GuideColor epgEventDescriptionTextColor(double a) { return of(kEpgEventDescriptionText, a); }

}  // namespace mirsk::guide_colors
