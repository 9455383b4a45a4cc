// The AAC decoder's PCM conversion of one sample and one frame's writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc-writer/audio-codecs/aac/aacd_internal.h"

namespace tolva::aacd {

// 16-bit: nearest integer with ties to even, clipped. 24-bit: times 256, clipped, halves away
// from zero.
int16_t Pcm16(float v);
int32_t Pcm24(float v);
// The frame's n samples per channel in the layout's order or mixed down; the bytes written.
size_t WritePcm(const QvaacdDecoder* h, int n, uint8_t* out);

}  // namespace tolva::aacd
