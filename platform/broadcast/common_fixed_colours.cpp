/*
 * The table is filled on the first call and then read by index. Sixteen entries come from the bits
 * of their index, 49 from a walk over the colour cube, and the rest are copies.
 */
#include "platform/broadcast/common_fixed_colours.h"

#include <array>

namespace quarn::broadcast {
namespace {

std::array<CommonRgb, kCommonFixedColours> make_table() {
  std::array<CommonRgb, kCommonFixedColours> t{};
  for (uint32_t i = 0; i < 8; ++i)
    t[i] = {uint8_t(i & 1 ? 255 : 0), uint8_t(i & 2 ? 255 : 0), uint8_t(i & 4 ? 255 : 0)};
  t[8] = {0, 0, 0};
  for (uint32_t i = 1; i < 8; ++i)
    t[8 + i] = {uint8_t(i & 1 ? 170 : 0), uint8_t(i & 2 ? 170 : 0), uint8_t(i & 4 ? 170 : 0)};
  // 16-64: the mixtures of the four levels not yet in 0-15, in red, green, blue order.
  static const uint8_t levels[4] = {0, 85, 170, 255};
  uint32_t n = 16;
  for (uint8_t r : levels)
    for (uint8_t g : levels)
      for (uint8_t b : levels) {
        bool known = false;
        for (uint32_t i = 0; i < 16; ++i)
          if (i != 8 && t[i].r == r && t[i].g == g && t[i].b == b) known = true;
        if (!known) t[n++] = {r, g, b};
      }
  // The cube's 64 mixtures less the 15 distinct ones in 0-15 leave 49, filling 16-64; copying 0-63
  // without 8 gives 63 more, ending at 127.
  n = 65;
  for (uint32_t i = 0; i < 64; ++i)
    if (i != 8) t[n++] = t[i];
  return t;
}

}  // namespace

CommonRgb common_fixed_colour(uint32_t index) {
  static const auto table = make_table();
  return index < kCommonFixedColours ? table[index] : CommonRgb{0, 0, 0};
}

}  // namespace quarn::broadcast
