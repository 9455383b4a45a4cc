// Fuzz target: the disc writer's applySBR on arbitrary payload bytes over a 24 kHz instance, one
// or two channels of a tone as the core. Byte 0: bit 0 a channel pair, bit 1 CRC payloads
// (extension type 14), bit 2 a header (bs_header_flag set, then header fields) put before the
// bytes of the first frame's payload; the rest is split into payloads of up to 200 bytes, one
// frame each.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "disc-writer/audio-codecs/aac/aacd_block.h"

using namespace tolva::aacd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  SbrInstance* s = openSBR();
  if (!s) return 0;
  initSBR(s, 24000);
  const int channels = (data[0] & 1) ? 2 : 1;
  const bool crc = data[0] & 2, header = data[0] & 4;
  static float pcm[2 * 2048];
  SbrStore store = {};
  for (size_t at = 1, frame = 0; at < size || frame == 0; ++frame) {
    const size_t n = std::min<size_t>(200, size - at);
    store = {};
    store.count = 1;
    store.follows_pair[0] = channels == 2;
    store.ext_type[0] = crc ? 14 : 13;
    uint8_t* p = store.data[0];
    size_t used = 0;
    if (header && frame == 0) {
      // The 4 bits after the extension type, then bs_header_flag 1 and header fields.
      const uint8_t h[4] = {0x0E, 0x54, 0x80, 0x00};
      std::memcpy(p, h, 4);
      used = 4;
    }
    std::memcpy(p + used, data + at, std::min(n, size_t(1024) - used));
    store.bytes[0] = int32_t(std::min<size_t>(used + n, 1023));
    for (int i = 0; i < 1024 * channels; ++i) pcm[i] = float(3000 * std::sin(0.05 * i));
    const int32_t r = applySBR(s, &store, pcm, channels);
    if (r != 0 && r != 2 && r != 5 && r != 10 && r != 13 && r != 14 && r != 15) std::abort();
    at += n;
    if (n == 0) break;
  }
  closeSBR(s);
  return 0;
}
