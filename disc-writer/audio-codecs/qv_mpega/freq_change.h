// MieFreqChange: a sampling-rate converter for 16-bit PCM (one or two interleaved channels) by
// linear interpolation between neighbouring input frames. It keeps state across calls, so a
// stream may arrive in blocks of any length; output frame n sits at input position
// n * (input rate / output rate), computed afresh for every n.
#pragma once

#include <cstdint>

struct MieFreqChange {
  uint32_t inRate;
  uint32_t outRate;
  uint32_t channels;
  uint32_t received;   // input frames received so far
  uint32_t lastIndex;  // total length - 1; 0xFFFFFFFF when the total is not given
  int32_t marker;      // -1 before the first call
  uint32_t start;
  uint32_t produced;   // output frames so far
  double ratio;
  int16_t history[4];  // the last four 16-bit values of the input
  uint8_t lastCopied;  // the last input frame has been copied out (known total only)
};

// total: the stream's length in frames, 0 when not known. Returns 0, or 1 when memory is short.
int MIE_freqChangeInit(MieFreqChange** out, uint32_t inRate, uint32_t outRate, uint32_t channels, uint32_t total,
                       void* unused);
// Converts a block of `frames` interleaved frames; `out` must hold frames * outRate / inRate + 1
// frames. Always 0.
int MIE_freqChange(MieFreqChange* fc, const int16_t* in, uint32_t frames, int16_t* out, uint32_t* produced,
                   void* unused);
int MIE_freqChangeTerm(MieFreqChange* fc);
