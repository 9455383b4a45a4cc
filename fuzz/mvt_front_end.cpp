// Fuzz target: the transcoder front end driven as the DVD graph's filter drives it (MPEG type 1,
// 720 x 480, 6,000,000 bit/s; makePictures per chunk, the user-data start code alone after a
// chunk that yields nothing; unlock at the end). Byte 0 picks the chunk size; the rest is the
// elementary stream. The output is read whole, as the filter rewrites it in place.
#include <cstddef>
#include <cstdint>

#include "disc-writer/video-transcoder/frontend/mvt_transcoder.h"

namespace {

volatile uint8_t sink;

void touch(const uint8_t* out, uint32_t n) {
  for (uint32_t i = 0; i < n; i += 512) sink = out[i];
  if (n) sink = out[n - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One handle for the process (its codecs' workers are made once); each input is a locked
  // period of its own.
  static QVX_MVT_HANDLE handle = [] {
    QVX_MVT_HANDLE h = nullptr;
    return QVX_MVT_createHandle(&h) == 0 ? h : nullptr;
  }();
  if (!handle || size < 2 || size > (1u << 20)) return 0;
  const int32_t type = 1, width = 720, height = 480, rate = 6000000;
  QVX_MVT_setConfig(handle, QVX_MVT_MPEG_TYPE, &type, nullptr);
  QVX_MVT_setConfig(handle, QVX_MVT_DISPLAY_SIZE, &width, &height);
  QVX_MVT_setConfig(handle, QVX_MVT_TARGET_BITRATE, &rate, nullptr);
  if (QVX_MVT_lockConfig(handle) != 0) return 0;
  const size_t chunk = 1 + size_t(data[0]) * size_t(data[0]) * 16;
  static const uint8_t kPush[4] = {0x00, 0x00, 0x01, 0xB2};
  for (size_t at = 1; at < size; at += chunk) {
    const uint32_t n = uint32_t(size - at < chunk ? size - at : chunk);
    uint8_t* out = nullptr;
    uint32_t length = 0;
    if (QVX_MVT_makePictures(handle, data + at, n, &out, &length) != 0) break;
    if (length == 0 && QVX_MVT_makePictures(handle, kPush, 4, &out, &length) != 0) break;
    touch(out, length);
  }
  uint8_t* out = nullptr;
  uint32_t length = 0;
  QVX_MVT_unlockConfig(handle, &out, &length);
  touch(out, length);
  return 0;
}
