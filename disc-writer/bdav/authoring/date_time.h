// CDateTime: the local date and time, read from the disc writer's clock (tolva::wall_now), so
// that a test's clock decides it.
#pragma once

#include <cstdint>

namespace _BDAV_AUTHORING_LIB {

class CDateTime {
 public:
  // The current local date and time; 1900-01-01 00:00:00 when it is not available.
  void LocalTime();

  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint8_t weekday = 0;  // 0 Sunday
};

}  // namespace _BDAV_AUTHORING_LIB
