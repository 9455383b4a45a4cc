// The slice decoder's pixel kernels, portable (_C) and SSE2 (_SSE2), chosen once per decoder
// instance from the instruction-set word: block output (intra: value + 128; non-intra:
// prediction + value; both clamped to 0..255), the motion-compensated prediction of one
// macroblock part (luma 16 wide, chroma 8 wide in both planes, ISO/IEC 13818-2 7.6.4, through
// platform/ipp's prediction rows), optionally averaged with the prediction the destination
// already holds ((a + b + 1) / 2 per sample, 7.6.7: the second of two predictions), and the
// end-of-macroblock hook.
#pragma once

#include <stdint.h>

namespace Pelkin {

typedef void (*PutBlockFn)(const int16_t* block, uint8_t* dst, int64_t step);
// src points at the block's co-located sample in the reference, dst at the block; the vector
// in half samples; height in rows of the pitches; average: averaged into what dst holds.
typedef void (*FormPredictionYFn)(const uint8_t* src, int64_t srcPitch, uint8_t* dst, int64_t dstPitch, int mvX,
                                  int mvY, int height, bool average);
typedef void (*FormPredictionCFn)(const uint8_t* srcCb, const uint8_t* srcCr, int64_t srcPitch, uint8_t* dstCb,
                                  uint8_t* dstCr, int64_t dstPitch, int mvX, int mvY, int height, bool average);
typedef void (*TermFn)();

struct BlockKernels {
  PutBlockFn PutIntraBlock;
  PutBlockFn PutNonIntraBlock;
  FormPredictionYFn FormPredictionY;
  FormPredictionCFn FormPredictionC;
  TermFn TermEmms;
};

void PutIntraBlock_C(const int16_t* block, uint8_t* dst, int64_t step);
void PutNonIntraBlock_C(const int16_t* block, uint8_t* dst, int64_t step);
void PutIntraBlock_SSE2(const int16_t* block, uint8_t* dst, int64_t step);
void PutNonIntraBlock_SSE2(const int16_t* block, uint8_t* dst, int64_t step);
void FormPredictionY_C(const uint8_t* src, int64_t srcPitch, uint8_t* dst, int64_t dstPitch, int mvX, int mvY,
                       int height, bool average);
void FormPredictionC_C(const uint8_t* srcCb, const uint8_t* srcCr, int64_t srcPitch, uint8_t* dstCb, uint8_t* dstCr,
                       int64_t dstPitch, int mvX, int mvY, int height, bool average);
void FormPredictionY_SSE2(const uint8_t* src, int64_t srcPitch, uint8_t* dst, int64_t dstPitch, int mvX, int mvY,
                          int height, bool average);
void FormPredictionC_SSE2(const uint8_t* srcCb, const uint8_t* srcCr, int64_t srcPitch, uint8_t* dstCb,
                          uint8_t* dstCr, int64_t dstPitch, int mvX, int mvY, int height, bool average);
void TermEmms_C();

// The set for an instruction-set word (SSE2 when bit 0x20 is set).
BlockKernels SelectBlockKernels(uint32_t instructionSet);

// The inverse DCT's clip table (1,024 entries for -512..511, each clamped to -256..255),
// made once; the address of its middle.
const int16_t* InitializeClipBuf();
// The portable inverse DCT of the slice decoder (platform/ipp's Chen-Wang transform).
void FastIDCT_C(int16_t* block);

}  // namespace Pelkin
