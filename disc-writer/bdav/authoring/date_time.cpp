/*
 * Splits the clock's time into local calendar fields through localtime_r, which fills the caller's
 * own tm rather than a shared one.
 */
#include "disc-writer/bdav/authoring/date_time.h"

#include <chrono>
#include <ctime>

#include "disc-writer/base/clock/clock.h"

namespace _BDAV_AUTHORING_LIB {

void CDateTime::LocalTime() {
  const std::time_t now = std::chrono::system_clock::to_time_t(tolva::wall_now());
  std::tm t{};
  if (!localtime_r(&now, &t)) {
    t = std::tm{};  // 1900-01-01 00:00:00, a Monday
    t.tm_mday = 1;
    t.tm_wday = 1;
  }
  // tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
  year = static_cast<uint16_t>(t.tm_year + 1900);
  month = static_cast<uint8_t>(t.tm_mon + 1);
  day = static_cast<uint8_t>(t.tm_mday);
  hour = static_cast<uint8_t>(t.tm_hour);
  minute = static_cast<uint8_t>(t.tm_min);
  second = static_cast<uint8_t>(t.tm_sec);
  weekday = static_cast<uint8_t>(t.tm_wday);
}

}  // namespace _BDAV_AUTHORING_LIB
