// The PNG PLTE chunk of the ARIB STD-B24 common fixed colours (128 entries): broadcast logos
// come without a palette, and the virtual directory puts this chunk after their IHDR so that
// any PNG reader can show them. The build writes it as the bundle resource "PLTEchunk.bin".
#pragma once

#include <cstdint>
#include <vector>

#include "platform/broadcast/common_fixed_colours.h"

inline constexpr uint32_t kCommonFixedColours = quarn::broadcast::kCommonFixedColours;
// length (4) + "PLTE" (4) + 3 bytes per colour + CRC (4)
inline constexpr uint32_t kPlteChunkSize = 4 + 4 + 3 * kCommonFixedColours + 4;

struct DmsRgb {
  uint8_t r, g, b;
};
// Entry i of the common fixed colours (platform/broadcast/common_fixed_colours.h).
DmsRgb DmsCommonFixedColour(uint32_t index);
// The whole chunk, CRC included.
std::vector<uint8_t> DmsCommonPaletteChunk();
