// Per-frame decoding of an SBR channel's envelope and noise-floor values: delta decoding across
// frequency or time, dequantisation, and the stereo unmapping of a coupled pair.
#pragma once

#include <stdint.h>

#include "tv-app/decoders/aac/sbr_bitstream.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SBR_PREV_ENVELOPE_VALUES = 64, SBR_PREV_NOISE_VALUES = 10 };

// What time-direction deltas of the next frame add to: the last envelope at high resolution and
// the last noise envelope.
typedef struct SBR_PREV_FRAME_DATA {
  float envelope[SBR_PREV_ENVELOPE_VALUES];
  float noise[SBR_PREV_NOISE_VALUES];
} SBR_PREV_FRAME_DATA;

// Stores a decoded value for band `index` of the given resolution into the high-resolution store;
// offset is 2 x N_low - N_high.
void mapLowResEnergyVal(float value, float* prev, int32_t offset, int32_t index, int32_t freq_res);
// Delta-decodes and dequantises the frame's values in place; a coupled channel keeps its noise
// values quantised for the unmapping.
void decodeSbrData(SBR_FRAME_DATA* frame, SBR_PREV_FRAME_DATA* prev);
// Turns the level/balance pair of a coupled channel pair into left and right energies.
void sbr_envelope_unmapping(SBR_FRAME_DATA* left, SBR_FRAME_DATA* right);

#ifdef __cplusplus
}
#endif
