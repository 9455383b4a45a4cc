// The Vantor downloader and what it takes from the channel scanner: the wide area of a
// narrow area code.
#include <gtest/gtest.h>

#include "tv-app/receiver/vantor/vantor_area.h"

namespace {

TEST(VantorArea, WideAreaOfNarrowArea) {
  const struct {
    eAreaCode narrow, wide;
  } cases[] = {{9, 63},  {10, 4}, {16, 4}, {17, 0}, {23, 1}, {29, 1}, {30, 0}, {33, 3}, {34, 0}, {38, 3},
               {39, 3},  {40, 2}, {45, 2}, {46, 0}, {47, 5}, {48, 6}, {49, 6}, {50, 0}, {52, 5}, {53, 0},
               {62, 0},  {63, 63}, {-1, 63}, {0, 63}};
  for (const auto& c : cases) EXPECT_EQ(wideAreaContainingNarrowArea(c.narrow), c.wide) << c.narrow;
}

}  // namespace
