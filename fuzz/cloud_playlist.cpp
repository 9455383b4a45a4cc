// Fuzz target: the cloud receiver's HLS playlist parser on one text, and its position queries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tv-app/stream/source/m3u8_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CEasym3u8Parser p(text);
  const int64_t n = int64_t(p.count());
  for (int64_t i = -1; i <= n && i < 64; ++i) {
    p.getUrl(i);
    p.getChunkDuration(i);
    p.getChunkPos(i);
    p.getChunkSize(i);
  }
  const double bottom = p.getBottomPosTimeSec();
  for (double t : {-1.0, 0.0, bottom / 2, bottom, bottom + 1}) {
    const int64_t i = p.getChunkNoFromPos(t);
    if (n == 0 ? i != -1 : (i < 0 || i >= n)) __builtin_trap();
  }
  p.update(text);
  return 0;
}
