// Civil dates of the proleptic Gregorian calendar as day counts since 1970-01-01, by integer
// arithmetic alone (no C library, no time zone), the one implementation every deliverable uses.
// Broadcast time is Japan time: callers add 9 hours themselves before taking the date.
//   days_from_civil: the day count of year-month-day (month 1-12, day 1-31);
//   civil_from_days: the date of a day count, exact for any 64-bit count a date can hold;
//   split_seconds:   UTC seconds (already shifted to the wanted zone) into date and time.
#pragma once
#include <cstdint>

namespace quarn::broadcast {

struct CivilDate {
  int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};

struct CivilDateTime {
  CivilDate date;
  unsigned hour, minute, second;
  unsigned weekday;  // 0 Sunday ... 6 Saturday
};

// The days between 1970-01-01 and the MJD epoch (1858-11-17).
inline constexpr int64_t kMjdOfUnixEpoch = 40587;

constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A day outside its month carries into the next or previous ones.
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = unsigned(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = unsigned(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (m <= 2), m, d};
}

constexpr CivilDateTime split_seconds(int64_t t) {
  const int64_t days = floor_div(t, 86400);
  const int64_t secs = t - days * 86400;
  return CivilDateTime{civil_from_days(days), unsigned(secs / 3600), unsigned(secs / 60 % 60), unsigned(secs % 60),
                       unsigned(days + 4 - floor_div(days + 4, 7) * 7)};
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);
static_assert(civil_from_days(-1).year == 1969 && civil_from_days(-1).month == 12 && civil_from_days(-1).day == 31);
static_assert(split_seconds(0).weekday == 4);  // 1970-01-01 was a Thursday

}  // namespace quarn::broadcast
