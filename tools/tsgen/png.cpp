#include "tools/tsgen/png.h"

#include <algorithm>
#include <array>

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

uint32_t adler32(const Bytes& d) {
  uint32_t a = 1, b = 0;
  for (uint8_t x : d) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

void chunk(ByteWriter& w, const char* type, const Bytes& body) {
  ByteWriter c;
  c.ascii(type).bytes(body);
  w.u32(static_cast<uint32_t>(body.size())).bytes(c.data()).u32(png_crc(c.data().data(), c.size()));
}

}  // namespace

Bytes logo_png(int width, int height, uint32_t rgb) {
  Bytes raw;  // filter byte 0, then one palette index per pixel
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      const bool frame = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
      raw.push_back(frame ? 1 : 0);
    }
  }
  ByteWriter z;
  z.u8(0x78).u8(0x01);  // deflate, 32 KiB window, no dictionary
  for (size_t at = 0; at < raw.size() || at == 0;) {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    z.u8(last ? 1 : 0).u8(n & 0xFF).u8(n >> 8).u8(~n & 0xFF).u8((~n >> 8) & 0xFF);
    z.bytes(std::span(raw).subspan(at, n));
    at += n;
    if (last) break;
  }
  z.u32(adler32(raw));

  ByteWriter png;
  const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png.bytes(signature);
  ByteWriter ihdr;
  ihdr.u32(static_cast<uint32_t>(width)).u32(static_cast<uint32_t>(height)).u8(8).u8(3).u8(0).u8(0).u8(0);
  chunk(png, "IHDR", ihdr.take());
  ByteWriter plte;
  plte.u8(rgb >> 16).u8((rgb >> 8) & 0xFF).u8(rgb & 0xFF).u8(0xFF).u8(0xFF).u8(0xFF);
  chunk(png, "PLTE", plte.take());
  chunk(png, "IDAT", z.take());
  chunk(png, "IEND", {});
  return png.take();
}

}  // namespace quarn::tsgen
