// The 128 colours of the ARIB STD-B24 common fixed colour map, in index order, without their
// transparency: 0-7 the full-intensity primaries and their mixtures, 8 transparent black, 9-15
// the same mixtures at two thirds intensity, 16-64 the other mixtures of the levels 0, 85, 170
// and 255, 65-127 the half-transparent forms of 0-7, 9-15 and 16-63. Broadcast logos carry no
// palette and name these colours by index; every palette chunk made for them is built on this.
#pragma once

#include <cstdint>

namespace quarn::broadcast {

inline constexpr uint32_t kCommonFixedColours = 128;

struct CommonRgb {
  uint8_t r, g, b;
};

// Entry `index` of the map; black beyond 127.
CommonRgb common_fixed_colour(uint32_t index);

}  // namespace quarn::broadcast
