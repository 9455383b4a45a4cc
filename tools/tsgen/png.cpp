/*
 * Turns palette indices into a complete PNG file in memory. logo_png draws a framed field and
 * hands its indices to indexed_png, which packs them into rows, deflates them with zlib and wraps
 * the result in chunks with their CRCs. An empty result means bad arguments or a failed
 * compression.
 */
#include "tools/tsgen/png.h"

#include <algorithm>
#include <array>

#include <zlib.h>

namespace quarn::tsgen {
namespace {

// CRC-32 of PNG chunks (ISO-HDLC: reflected 0xEDB88320, unlike the sections' CRC).
uint32_t png_crc(const uint8_t* d, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ d[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void chunk(ByteWriter& w, const char* type, const Bytes& body) {
  ByteWriter c;
  c.ascii(type).bytes(body);
  // The CRC covers the type and the body but not the length in front of them.
  w.u32(static_cast<uint32_t>(body.size())).bytes(c.data()).u32(png_crc(c.data().data(), c.size()));
}

}  // namespace

uint8_t common_colour_index(uint32_t rgb) {
  // Each channel counts as full from 0x80 up, so 0xFF8000 becomes red plus green, 1 | 2 = 3
  // (yellow).
  const bool r = ((rgb >> 16) & 0xFF) >= 0x80, g = ((rgb >> 8) & 0xFF) >= 0x80, b = (rgb & 0xFF) >= 0x80;
  return static_cast<uint8_t>((r ? 1 : 0) | (g ? 2 : 0) | (b ? 4 : 0));
}

Bytes indexed_png(int width, int height, int depth, const std::vector<uint8_t>& indices) {
  if (width <= 0 || height <= 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8)) return {};
  if (indices.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) return {};
  Bytes raw;  // per row: filter byte 0, then the indices packed `depth` bits each, high bits first
  const int per_byte = 8 / depth;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width; x += per_byte) {
      uint8_t b = 0;
      for (int k = 0; k < per_byte; ++k) {
        const uint8_t v = x + k < width ? indices[static_cast<size_t>(y) * width + x + k] : 0;
        // The first pixel lands in the highest bits: at depth 4 the indices 7 and 4 give 0x74.
        // Pixels past the right edge are zero, since every row starts on a new byte.
        b = static_cast<uint8_t>(b | (v & ((1 << depth) - 1)) << (8 - depth * (k + 1)));
      }
      raw.push_back(b);
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  // packed_size goes in as the room available and comes back as the bytes used, hence the resize.
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return {};
  packed.resize(packed_size);

  ByteWriter png;
  const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png.bytes(signature);
  ByteWriter ihdr;
  ihdr.u32(static_cast<uint32_t>(width)).u32(static_cast<uint32_t>(height)).u8(static_cast<unsigned>(depth)).u8(3);
  ihdr.u8(0).u8(0).u8(0);
  chunk(png, "IHDR", ihdr.take());
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  return png.take();
}

Bytes logo_png(int width, int height, uint32_t rgb) {
  const uint8_t field = common_colour_index(rgb), frame = 7;
  std::vector<uint8_t> indices;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A logo up to four pixels wide or high is all frame.
      const bool edge = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
      indices.push_back(edge ? frame : field);
    }
  }
  return indexed_png(width, height, 8, indices);
}

}  // namespace quarn::tsgen
