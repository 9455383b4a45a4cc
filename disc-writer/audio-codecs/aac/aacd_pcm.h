// The AAC decoder's PCM conversion of one sample and one frame's writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc-writer/audio-codecs/aac/aacd_internal.h"

namespace tolva::aacd {

// 16-bit: nearest integer with ties to even, clipped. Adding and taking away 1.5 * 2^52 rounds
// a double of magnitude below 2^51 to an integer in the default rounding mode (ties to even),
// without a library call per sample.
// A NaN (an unstable TNS filter of a damaged frame can make one) is written as 0.
inline int16_t Pcm16(float v) {
  if (v != v) return 0;
  const double r = (double(v) + 6755399441055744.0) - 6755399441055744.0;
  return int16_t(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

// 24-bit: times 256, clipped, halves away from zero.
inline int32_t Pcm24(float v) {
  if (v != v) return 0;
  const float x = v * 256.0f;
  if (x > 8388607.0f) return 8388607;
  if (x < -8388608.0f) return -8388608;
  return int32_t(x < 0 ? x - 0.5f : x + 0.5f);
}
// Pcm16 of n samples at once (vectorised where the processor allows; the same values).
void ToPcm16(const float* s, int16_t* d, int n);

// The frame's n samples per channel in the layout's order or mixed down; the bytes written.
size_t WritePcm(const QvaacdDecoder* h, int n, uint8_t* out);

}  // namespace tolva::aacd
