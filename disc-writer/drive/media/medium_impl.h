// What every medium class shares: the conversions between write speeds and speed flags, and the
// write types of the write parameters page.
#pragma once

#include <cstdint>

class CMediumImpl {
 public:
  enum ODFS_MEDIUM_WRITE_TYPE_FIELD : uint32_t { WRITE_TYPE_INCREMENTAL = 0, WRITE_TYPE_SAO = 2 };

  // One speed flag for a speed in kilobytes per second (base: 1x, 1385 DVD, 4495 BD).
  static unsigned GetSpeedFlag(unsigned kBps, unsigned base);
  // The speed of the highest flag set (2.4x only when no flag from 3x up is set); base when none.
  static unsigned GetSpeedInKB(unsigned flags, unsigned base);
};
