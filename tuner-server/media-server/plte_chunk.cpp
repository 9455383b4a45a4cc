#include "tuner-server/media-server/plte_chunk.h"

#include <zlib.h>

#include "platform/broadcast/common_fixed_colours.h"

namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

}  // namespace

DmsRgb DmsCommonFixedColour(uint32_t index) {
  const quarn::broadcast::CommonRgb c = quarn::broadcast::common_fixed_colour(index);
  return DmsRgb{c.r, c.g, c.b};
}

std::vector<uint8_t> DmsCommonPaletteChunk() {
  std::vector<uint8_t> out;
  out.reserve(kPlteChunkSize);
  put_be32(out, 3 * kCommonFixedColours);
  const size_t type_at = out.size();
  for (char c : {'P', 'L', 'T', 'E'}) out.push_back(uint8_t(c));
  for (uint32_t i = 0; i < kCommonFixedColours; ++i) {
    const DmsRgb c = DmsCommonFixedColour(i);
    out.push_back(c.r);
    out.push_back(c.g);
    out.push_back(c.b);
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
  put_be32(out, static_cast<uint32_t>(crc));
  return out;
}
