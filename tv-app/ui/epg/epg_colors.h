// The guide's palette: every colour of the hour scales and the grid by name, from one table of
// RGB triples. Each name takes an alpha (1 when not given); every call makes a new value.
#pragma once

#include <cstdint>

namespace mirsk {

struct GuideColor {
  uint8_t red, green, blue;
  double alpha;
  bool operator==(const GuideColor&) const = default;
};

namespace guide_colors {

GuideColor timeLineBackgroundColor(double alpha = 1.0);
GuideColor timeLineBottomBorderColor(double alpha = 1.0);
GuideColor timeLineTimeColor(double alpha = 1.0);
GuideColor epgBackgroundColor(double alpha = 1.0);
GuideColor epgWatchingBackgroundColor(double alpha = 1.0);
GuideColor epgRecordingBackgroundColor(double alpha = 1.0);
GuideColor epgReservedBackgroundColor(double alpha = 1.0);
GuideColor epgBorderColor(double alpha = 1.0);
GuideColor epgStartMinuteTextColor(double alpha = 1.0);
GuideColor epgStartMinuteBackgroundColor(double alpha = 1.0);
GuideColor epgEventNameTextColor(double alpha = 1.0);
GuideColor epgEventDescriptionTextColor(double alpha = 1.0);

}  // namespace guide_colors
}  // namespace mirsk
