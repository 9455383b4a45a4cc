// What the MPEG audio library's units share: the contract check, the frame-header record
// (MieFrameParams) with its allocation tables and rate tables, and the CRC of the Layer I
// and II side information. Tables are constant and shared by every handle.
#pragma once

#include <cstddef>
#include <cstdint>

// Stops the program, in every build type, naming the broken contract: these guard the
// library's own callers, never bytes from a stream.
[[noreturn]] void mie_contract_failed(const char* text, const char* file, int line);
#define MIE_ASSERT(cond, text)                                  \
  do {                                                          \
    if (!(cond)) mie_contract_failed(text, __FILE__, __LINE__); \
  } while (0)

// One allocation entry of a Layer II sub-band. Entry 0 of a sub-band carries nbal (the width
// of its allocation field) in `bits`; entry i > 0 the quantiser of allocation index i.
struct MieAllocEntry {
  uint16_t steps;   // quantisation steps L
  uint8_t bits;     // bits per code (for grouped steps: per triple)
  uint8_t grouped;  // 1 when three samples share one code (3, 5 and 9 steps)
  uint8_t quant;    // quantisation class 0 to 16
};
using MieAllocTable = MieAllocEntry[32][16];

// ISO/IEC 11172-3 tables 3-B.2a to 3-B.2d and the ISO/IEC 13818-3 Layer II table.
enum { MIE_TABLE_A = 0, MIE_TABLE_B, MIE_TABLE_C, MIE_TABLE_D, MIE_TABLE_LSF };
const MieAllocTable& mie_alloc_table(int which);
int mie_alloc_sblimit(int which);

// Steps, bits per code and grouping of the 17 quantisation classes.
extern const uint16_t kMieQuantSteps[17];
extern const uint8_t kMieQuantBits[17];

// The record of one MPEG audio frame header.
struct MieFrameParams {
  int32_t version;  // 1 = MPEG-1, 0 = MPEG-2 lower sampling frequencies
  int32_t layer;    // 1 or 2
  int32_t error_protection;
  int32_t bitrate_index;
  int32_t sampling_frequency;
  int32_t padding;
  int32_t private_bit;
  int32_t mode;
  int32_t mode_ext;
  int32_t copyright;
  int32_t original;
  int32_t emphasis;
  const MieAllocTable* alloc;  // Layer II only
  int32_t stereo;              // channel count
  int32_t sblimit;
  int32_t jsbound;
  int32_t freq_hz;
  int32_t kbps;
};

// [version][layer - 1][bit-rate index] in kbit/s; [version][sampling-frequency index] in Hz.
extern const int32_t kMieBitrate[2][2][15];
extern const int32_t kMieFreq[2][3];

// Fills the allocation table, the sub-band limit and the joint-stereo bound from the rest.
void mie_hdr_to_frps(MieFrameParams* fr);

// The CRC words of Layer II (allocations and scfsi) and Layer I (allocations) side
// information, header bits included.
uint16_t mie_II_CRC_calc(const MieFrameParams* fr, const uint32_t alloc[2][32], const uint32_t scfsi[2][32]);
uint16_t mie_I_CRC_calc(const MieFrameParams* fr, const uint32_t alloc[2][32]);

// Scale factors of table 3-B.1: 2.0 * 2^(-i/3) for i = 0 to 62; entry 63 is 0.
extern const double kMieScale[64];

// The synthesis window D[i] of table 3-B.3 (i = 0 .. 511); the analysis window is D[i] / 32.
double mie_window_d(int i);
