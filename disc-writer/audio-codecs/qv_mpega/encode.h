// The MPEG-1 audio Layer II encoder: the analysis filter bank of ISO/IEC 11172-3, its
// psychoacoustic model 2 on a 1024-point FFT, the greedy bit allocation, optional CRC and the
// padding that keeps the average frame length exact at 44.1 kHz. One frame of 1152 sample
// frames per call; no joint-stereo coding.
#pragma once

#include <cstdint>

#include "disc-writer/audio-codecs/qv_mpega/mie_common.h"

constexpr int ENC_FRAME = 1152;

struct MiePsychoState;

// The header options in the order the handle keeps them.
struct MieHeaderOptions {
  int32_t emphasis;
  int32_t copyright;
  int32_t original;
  int32_t error_protection;
  int32_t byte_swap;
};

struct MieEncoder {
  MieFrameParams fr;
  int16_t input[2][ENC_FRAME];
  int32_t whole;        // whole bytes per frame
  double fraction;      // its fractional part
  double slotLag;
  uint8_t* out;         // output position of the frame being written
  uint32_t bitCount;    // bits written to it
  MiePsychoState* psycho;
  int16_t history[2][2 * ENC_FRAME];  // previous and current input per channel
  float sb[2][3][12][32];            // sub-band samples [channel][part][sample][sub-band]
  int32_t byteSwap;
};

// 0; 1 for a rate other than 32,000, 44,100, 48,000; 2 for a bit rate outside the Layer II
// table; 8 when memory is short. `options` may be null (then CRC on, the rest 0).
int qv_mpeg_Encode1FrameInit(MieEncoder** out, int32_t rateHz, int32_t kbps, int32_t channels, int32_t mode,
                             const MieHeaderOptions* options);
// Encodes inFrame (at most ENC_FRAME) interleaved sample frames, zero-padded to a whole
// frame, into `out` (frame length + 3 bytes). 0 with one frame written; -1 with nothing
// written when inFrame is 0.
int qv_mpeg_Encode1Frame(MieEncoder* enc, const int16_t* pcm, uint32_t inFrame, uint8_t* out, uint32_t* written);
int qv_mpeg_Encode1FrameTerm(MieEncoder* enc);

MiePsychoState* mie_psycho_analInit(const MieEncoder* enc);
void mie_psycho_anal(const int16_t* samples, int channel, float smr[32], MiePsychoState* state);

// Appends the low `bits` bits of value, most significant first.
void putbits(MieEncoder* enc, uint32_t value, int bits);

// Reading aids for tests: the analysis window as stored (C[i] * 2^-15, natural order), the
// model's partition count and absolute threshold of one line for a sampling-frequency index,
// and the quantiser of one sample.
double mie_analysis_window(int i);
int mie_psycho_partitions(const MiePsychoState* state);
float mie_psycho_absthr(const MiePsychoState* state, int line);
uint32_t mie_II_quantize(float x, int scaleIndex, const MieAllocEntry& entry);
