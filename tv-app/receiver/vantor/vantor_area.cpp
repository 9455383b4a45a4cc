/*
 * Looks the code up in a fixed table of inclusive ranges that do not overlap; a code in none of
 * them, such as 9 or 63, gives kAreaCodeUnset.
 */
#include "tv-app/receiver/vantor/vantor_area.h"

eAreaCode wideAreaContainingNarrowArea(eAreaCode c) {
  struct Range {
    eAreaCode first, last, wide;
  };
  static const Range ranges[] = {{10, 16, 4}, {17, 22, 0}, {23, 29, 1}, {30, 32, 0}, {33, 33, 3},
                                 {34, 37, 0}, {38, 39, 3}, {40, 45, 2}, {46, 46, 0}, {47, 47, 5},
                                 {48, 49, 6}, {50, 51, 0}, {52, 52, 5}, {53, 62, 0}};
  for (const Range& r : ranges)
    if (c >= r.first && c <= r.last) return r.wide;
  return kAreaCodeUnset;
}
