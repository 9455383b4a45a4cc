// Fuzz target: the disc writer's AAC decoder (format detection, ADTS, ADIF and LOAS/LATM
// framing, raw data blocks, synthesis and PCM) on arbitrary bytes in calls of varying sizes.
// Byte 0 seeds the call sizes and byte 1 the items (down-mix, 24-bit, MPEG-4 tools, SBR, DRC
// with cut and boost 1); the rest is
// the stream. The PCM area is exactly QVAACD_MAX_OUTPUT_SIZE bytes, so a call that wrote more
// would be caught, and a call reporting more aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "disc-writer/audio-codecs/aac/qvaacd.h"

using namespace tolva::aacd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  QVAACD_HANDLE h = nullptr;
  if (QVAACD_createHandle(&h) != QVAACD_ERR_NONE) return 0;
  const uint32_t max_input = 12288, mixdown = data[1] & 1, pcm24 = (data[1] >> 1) & 1, lc = (data[1] >> 2) & 1;
  QVAACD_setConfigure(h, QVAACD_MAX_INPUT_SIZE, &max_input, nullptr);
  QVAACD_setConfigure(h, QVAACD_MIXDOWN_PCM, &mixdown, nullptr);
  QVAACD_setConfigure(h, QVAACD_PCM_24BIT, &pcm24, nullptr);
  QVAACD_setConfigure(h, QVAACD_MPEG4_LC, &lc, nullptr);
  const uint32_t sbr = (data[1] >> 3) & 1;
  QVAACD_setConfigure(h, QVAACD_SBR_DECODE, &sbr, nullptr);
  if (data[1] & 0x10) {
    const uint32_t one = 0x3F800000;  // 1.0f
    QVAACD_setConfigure(h, QVAACD_DRC_FACTORS, &one, &one);
  }
  QVAACD_detectConfigure(h);
  uint32_t max_output = 0;
  QVAACD_getConfigure(h, QVAACD_MAX_OUTPUT_SIZE, &max_output, nullptr);
  std::vector<uint8_t> pcm(max_output);
  uint32_t seed = data[0] * 2654435761u + 1;
  const uint8_t* s = data + 2;
  const size_t length = size - 2;
  auto call = [&](const uint8_t* p, size_t n) {
    size_t written = 0;
    const QVAACD_ERR r = QVAACD_decode(h, p, n, pcm.data(), &written);
    if ((r == QVAACD_ERR_NONE || r == QVAACD_ERR_DECODE) && written > max_output) std::abort();
    if (r == QVAACD_ERR_CONFIG_CHANGED || r == QVAACD_ERR_UNSUPPORTED) QVAACD_flush(h);
    return written;
  };
  for (size_t at = 0; at < length;) {
    seed = seed * 1664525u + 1013904223u;
    size_t n = 1 + (seed >> 8) % (seed & 0x100 ? 64 : max_input);
    if (n > length - at) n = length - at;
    call(s + at, n);
    at += n;
  }
  for (int i = 0; i < 4 && call(nullptr, 0) > 0; ++i) {
  }
  QVAACD_deleteHandle(h);
  return 0;
}
