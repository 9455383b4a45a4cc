// Fuzz target: the stream analysis over an arbitrary clip of 188- or 192-byte packets, fed
// through the BDAVS_ interface in chunks. Byte 0 picks the stream mode (bits 0-1) and the
// collection mode (bits 2-3), byte 1 the chunk size; the rest is the clip.
#include <cstddef>
#include <cstdint>

#include "disc-writer/bdav/seek/bdavs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const uint32_t chunks[8] = {1, 7, 188, 191, 192, 1000, 6144, 196608};
  _BDAVS_CONFIGURE config{static_cast<uint32_t>((data[0] >> 2) % 3), static_cast<uint32_t>(data[0] & 3),
                          static_cast<uint32_t>(data[0] >> 4)};
  const uint32_t chunk = chunks[data[1] & 7];
  const uint8_t* clip = data + 2;
  const size_t n = size - 2;
  BDAVS_HANDLE h = nullptr;
  if (BDAVS_createSeekHdl(&h) != 0) return 0;
  BDAVS_setConfigure(h, 1, &config, 0);
  if (BDAVS_detectConfigure(h) == 0) {
    int32_t r = 0;
    for (size_t at = 0; at < n && r == 0; at += chunk)
      r = BDAVS_seekStream(h, clip + at, static_cast<uint32_t>(n - at < chunk ? n - at : chunk), 0);
    if (r == 0) BDAVS_seekStream(h, nullptr, 0, 1);
    _BDAVS_ATC_STREAM_INFO* info = nullptr;
    if (BDAVS_getProperty(h, &info) == 0 && info) {
      // Touch what the clip writers read.
      volatile int64_t sum = 0;
      for (const _BDAVS_STC_STREAM_INFO& s : info->stc)
        for (const _BDAVS_VIDEO_STREAM_INFO& v : s.video)
          for (const _BDAVS_ELEMENTARY_STREAM_NODE& e : v.entries) sum = sum + e.PTS + e.SPN;
      for (uint32_t i = 0; i < info->first_picture_length; ++i) sum = sum + info->first_picture[i];
    }
  }
  BDAVS_deleteHandle(h);
  return 0;
}
