/*
 * Turns decoded residual blocks and motion vectors into 8-bit samples, in a portable and an SSE2
 * form with matching signatures. SelectBlockKernels hands one complete set to the caller as
 * function pointers. For a predicted block the prediction must be in dst before the non-intra
 * output runs, because that output reads dst, adds the residual and writes back in place.
 * Prediction and the inverse DCT are forwarded to platform_ipp; the block output is done here.
 */
#include "disc-writer/video-transcoder/decoder/block_kernels.h"

#include <emmintrin.h>

#include "disc-writer/video-transcoder/threads/qvx_processor_info.h"
#include "platform/ipp/mpeg2_idct.h"
#include "platform/ipp/mpeg2_predict.h"

namespace Pelkin {

namespace {
// Clamps before narrowing: a sum of 300 gives 255, where a bare cast to uint8_t would wrap to 44.
inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
}  // namespace

void PutIntraBlock_C(const int16_t* block, uint8_t* dst, int64_t step) {
  for (int r = 0; r < 8; ++r, dst += step)
    for (int c = 0; c < 8; ++c) dst[c] = clamp255(block[8 * r + c] + 128);
}

void PutNonIntraBlock_C(const int16_t* block, uint8_t* dst, int64_t step) {
  for (int r = 0; r < 8; ++r, dst += step)
    for (int c = 0; c < 8; ++c) dst[c] = clamp255(dst[c] + block[8 * r + c]);
}

void PutIntraBlock_SSE2(const int16_t* block, uint8_t* dst, int64_t step) {
  const __m128i offset = _mm_set1_epi16(128);
  for (int r = 0; r < 8; r += 2, dst += 2 * step) {
    // The saturating add keeps a residual near 32767 from wrapping negative, which the pack below
    // would turn into 0 instead of 255.
    const __m128i a = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)), offset);
    const __m128i b = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r + 8)), offset);
    // Packing with unsigned saturation is the clamp to 0..255: a residual of -140 becomes -12
    // after the offset and is stored as 0.
    const __m128i v = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
    // Row r + 1 sits in the upper eight bytes, so it is shifted down for the 8-byte store.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + step), _mm_srli_si128(v, 8));
  }
}

void PutNonIntraBlock_SSE2(const int16_t* block, uint8_t* dst, int64_t step) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2, dst += 2 * step) {
    // Prediction bytes are widened with zeros, so 200 stays 200 when the signed residual is added.
    const __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
    const __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + step)), zero);
    const __m128i a = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)), p0);
    const __m128i b = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r + 8)), p1);
    const __m128i v = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + step), _mm_srli_si128(v, 8));
  }
}

// The row kernels take the block's corner and the vector; the source pitch is both the
// distance to the sample below and from one row to the next (a field of a frame has pitch 2W).
void FormPredictionY_C(const uint8_t* src, int64_t srcPitch, uint8_t* dst, int64_t dstPitch, int mvX, int mvY,
                       int height, bool average) {
  platform_ipp::mpeg2_predict_rows_C(src, dst, srcPitch, srcPitch, dstPitch, dstPitch, height, 0, 0, mvX, mvY, average,
                                     16);
}

void FormPredictionC_C(const uint8_t* srcCb, const uint8_t* srcCr, int64_t srcPitch, uint8_t* dstCb, uint8_t* dstCr,
                       int64_t dstPitch, int mvX, int mvY, int height, bool average) {
  // The vector goes to both planes unchanged; any scaling from luma to chroma has to be done
  // before the call.
  platform_ipp::mpeg2_predict_rows_C(srcCb, dstCb, srcPitch, srcPitch, dstPitch, dstPitch, height, 0, 0, mvX, mvY,
                                     average, 8);
  platform_ipp::mpeg2_predict_rows_C(srcCr, dstCr, srcPitch, srcPitch, dstPitch, dstPitch, height, 0, 0, mvX, mvY,
                                     average, 8);
}

void FormPredictionY_SSE2(const uint8_t* src, int64_t srcPitch, uint8_t* dst, int64_t dstPitch, int mvX, int mvY,
                          int height, bool average) {
  platform_ipp::mpeg2_predict_rows_SSE2<16>(src, dst, srcPitch, srcPitch, dstPitch, dstPitch, height, 0, 0, mvX, mvY,
                                            average);
}

void FormPredictionC_SSE2(const uint8_t* srcCb, const uint8_t* srcCr, int64_t srcPitch, uint8_t* dstCb,
                          uint8_t* dstCr, int64_t dstPitch, int mvX, int mvY, int height, bool average) {
  // One call predicts both planes, with the Cr pointers as the trailing arguments.
  platform_ipp::mpeg2_predict_rows_SSE2<8, true>(srcCb, dstCb, srcPitch, srcPitch, dstPitch, dstPitch, height, 0, 0,
                                                 mvX, mvY, average, srcCr, dstCr);
}

// Does nothing, but gives the table a callable entry, so the hook needs no null test.
void TermEmms_C() {}

BlockKernels SelectBlockKernels(uint32_t instructionSet) {
  // The initialisers follow the field order of BlockKernels. The two block outputs share a type,
  // so swapping them would still compile.
  if (instructionSet & QVX_PI_SSE2)
    return {PutIntraBlock_SSE2, PutNonIntraBlock_SSE2, FormPredictionY_SSE2, FormPredictionC_SSE2, TermEmms_C};
  return {PutIntraBlock_C, PutNonIntraBlock_C, FormPredictionY_C, FormPredictionC_C, TermEmms_C};
}

const int16_t* InitializeClipBuf() { return platform_ipp::mpeg2_idct_clip_table(); }

// Transforms in place; the table pointer is to the middle, so negative values can index it
// directly.
void FastIDCT_C(int16_t* block) { platform_ipp::idct_chen_wang_C(block, InitializeClipBuf()); }

}  // namespace Pelkin
