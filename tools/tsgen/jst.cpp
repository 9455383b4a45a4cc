/*
 * Turns a local second count into MJD and BCD fields with integer arithmetic alone, rounding days
 * down so that times before 1970 still get a valid time of day.
 */
#include "tools/tsgen/jst.h"

namespace quarn::tsgen {

namespace {
// Division truncates toward zero: -1 / 86400 is 0, corrected here to -1, which leaves second 86399
// of the day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

// Takes 0 to 99: 59 becomes 0x59.
uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

uint16_t mjd_of(int64_t jst) {
  // 1970-01-01 is MJD 40587.
  return static_cast<uint16_t>(40587 + floor_div(jst, 86400));
}

void put_mjd_time(ByteWriter& w, int64_t jst) {
  int64_t day_seconds = jst - floor_div(jst, 86400) * 86400;
  w.u16(mjd_of(jst));
  w.u8(bcd(static_cast<int>(day_seconds / 3600)));
  w.u8(bcd(static_cast<int>(day_seconds / 60 % 60)));
  w.u8(bcd(static_cast<int>(day_seconds % 60)));
}

void put_bcd_duration(ByteWriter& w, int64_t seconds) {
  if (seconds < 0) {  // the end is not known yet: all ones
    w.u8(0xFF).u8(0xFF).u8(0xFF);
    return;
  }
  w.u8(bcd(static_cast<int>(seconds / 3600 % 100)));
  w.u8(bcd(static_cast<int>(seconds / 60 % 60)));
  w.u8(bcd(static_cast<int>(seconds % 60)));
}

}  // namespace quarn::tsgen
