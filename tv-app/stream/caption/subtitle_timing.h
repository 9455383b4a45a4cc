// The timing that travels with every caption drawing: a time on the view clock, a statement's
// time of day, or now.
#pragma once

#include <stdint.h>

enum SubtitleTimingType : int32_t {
  kSubtitleTimingClock = 0,      // time: microseconds on the view clock (PTS x 100 / 9)
  kSubtitleTimingTimeOfDay = 1,  // time: its first five bytes hold the 36-bit STM as received
  kSubtitleTimingNow = 2,        // no time: act now
};

struct SubtitleTiming {
  int32_t type = kSubtitleTimingNow;
  int64_t time = 0;
};
static_assert(sizeof(SubtitleTiming) == 16, "kind, alignment, 64-bit time");
