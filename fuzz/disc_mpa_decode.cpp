// Fuzz target: the MPEG audio handle's decode job (sync search, header parsing, Layer I and II
// frames, CRC checks) on arbitrary bytes, passed in blocks of varying sizes as a caller may.
// Byte 0 seeds the block sizes; the rest is the stream. The output area is sized as the
// handle's callers size it: 48 bytes of PCM per input byte of a call and of a kept frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disc-writer/audio-codecs/qv_mpega/qv_mpega.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MafHandle* h = nullptr;
  if (MAF_createHandle(&h) != 0) return 0;
  MAF_setConfigure(h, MAF_INPUT_FORMAT, 1, nullptr);
  MAF_setConfigure(h, MAF_OUTPUT_FORMAT, 0, nullptr);
  if (MAF_detectConfigure(h) != 0) {
    MAF_deleteHandle(h);
    return 0;
  }
  unsigned long dataSize = 0;
  MAF_getConfigure(h, MAF_INPUT_DATA_SIZE, &dataSize, nullptr);
  std::vector<uint8_t> area(48 * (dataSize + 1728));
  uint32_t seed = data[0] * 2654435761u + 1;
  const uint8_t* s = data + 1;
  const size_t length = size - 1;
  for (size_t at = 0; at < length;) {
    seed = seed * 1664525u + 1013904223u;
    size_t n = 1 + (seed >> 8) % (seed & 0x100 ? 64 : dataSize);
    if (n > length - at) n = length - at;
    unsigned long written = 0;
    MAF_convert(h, s + at, n, area.data(), &written);
    if (written) (void)(area[0] + area[written - 1]);
    at += n;
  }
  unsigned long written = 0;
  MAF_convert(h, nullptr, 0, area.data(), &written);
  MAF_deleteHandle(h);
  return 0;
}
