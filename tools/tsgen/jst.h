// Broadcast time: Japan time (UTC+9, no daylight saving) as MJD and BCD fields, computed from a
// UTC instant without the host's time zone.
#pragma once

#include <cstdint>

#include "tools/tsgen/bytes.h"

namespace quarn::tsgen {

constexpr int64_t kJstOffsetSeconds = 9 * 3600;

// Seconds since 1970-01-01 00:00 UTC -> seconds since 1970-01-01 00:00 JST (a local count).
constexpr int64_t jst_seconds(int64_t utc_seconds) { return utc_seconds + kJstOffsetSeconds; }

// Appends the 5-byte MJD + BCD hh mm ss form of a local (JST) second count.
void put_mjd_time(ByteWriter& w, int64_t jst);
// Appends the 3-byte BCD hh mm ss of a duration in seconds (below 100 hours).
void put_bcd_duration(ByteWriter& w, int64_t seconds);
// The 16-bit modified Julian date of a local second count.
uint16_t mjd_of(int64_t jst);
uint8_t bcd(int v);

}  // namespace quarn::tsgen
