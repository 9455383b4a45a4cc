// The MPEG-1 and MPEG-2 (lower sampling frequencies) audio Layer I and II decoder: one frame
// whose header the handle has parsed (MIE_mpeg_get1FrameSize) into 16-bit interleaved PCM.
#pragma once

#include <cstdint>

#include "disc-writer/audio-codecs/qv_mpega/mie_common.h"

struct MieDecoder {
  const uint8_t* data;  // the frame after its header
  uint32_t length;
  uint32_t bitPos;
  int32_t overrun;      // a read passed the end of the frame
  MieFrameParams fr;
  int16_t* out;
  uint32_t outCount;    // 16-bit values written for the current frame
  float ring[2][1024];
  int32_t ringOffset[2];
};

int qv_mpeg_Decode1FrameInit(MieDecoder** out);
// 0 with the frame's PCM written; 5 for a damaged frame (CRC mismatch, data too short), with
// output size 0. The output area must hold 1152 (Layer II) or 384 (Layer I) sample frames.
int qv_mpeg_Decode1FrameWithoutHeader(MieDecoder* dec, const uint8_t* data, uint32_t length, uint8_t* out,
                                      uint32_t* written);
// Parses the header too: 5 when it is refused, 11 when the frame exceeds `available`.
int qv_mpeg_Decode1Frame(MieDecoder* dec, const uint8_t* frame, uint32_t available, uint8_t* out, uint32_t* written,
                         uint32_t* frameLength);
int qv_mpeg_Decode1FrameTerm(MieDecoder* dec);

// A synthesised value as PCM: rounded for Layer II, truncated toward zero for Layer I (as the
// decoder has it), clamped to 16 bits.
int16_t mie_pcm_from_synthesis(float value, int layer);

// The frame-header functions of the handle, on the decoder's record.
uint32_t MIE_mpeg_get1FrameSize(const uint8_t header[4], MieDecoder* dec, void* unused);
int32_t MIE_mpeg_getFreqHz(const MieDecoder* dec);
int32_t MIE_mpeg_getChannel(const MieDecoder* dec);
int32_t MIE_mpeg_getKbps(const MieDecoder* dec);
