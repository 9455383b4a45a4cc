// The block kernels of the encoder's prediction, transform and quantisation, each in a plain
// (_C) and an SSE2 form, and the process-wide selectors the setup functions fill (relaxed
// atomic entries: every detection writes the same values for the same processor, so handles
// detecting at once stay race-free). Blocks are 64 16-bit values in raster order, 16-byte
// aligned.
//
// Where the forms agree: pred_comp, sub_pred, dct_type_estimation_corr and the MPEG-2 inverse
// quantisers are bit-exact; quant_intra / quant_non_intra_SSE2 equal the plain forms or are one
// less where the quotient is an exact integer; fdct_SSE2 (12-bit cosines) is within 1 of
// fdct_C (9-bit cosines); FastIDCT_SSE2 is the shared Chen-Wang IDCT's SSE2 form.
#pragma once

#include <stdint.h>

#include <atomic>

typedef void (*PredCompFn)(int32_t number, const uint8_t* src, uint8_t* dst, int32_t stride, int32_t lines);
typedef void (*SubPredFn)(const uint8_t* pred, const uint8_t* cur, int32_t stride, int16_t* out);
typedef void (*IdctAddPredFn)(const uint8_t* pred, uint8_t* dst, int32_t stride, int16_t* block, int16_t* scratch);
typedef void (*DctCorrFn)(const uint8_t* cur, const uint8_t* pred, int32_t stride, int32_t* s0, int32_t* s1,
                          int32_t* q0, int32_t* q1, int32_t* c);
typedef void (*FdctFn)(int16_t* block, int16_t* scratch);
typedef void (*FdctPairFn)(int16_t* blocks);
typedef int32_t (*FdctPairIntraFn)(const uint8_t* a, const uint8_t* b, int32_t stride, int16_t* out);
typedef int32_t (*QuantIntraFn)(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix,
                                int32_t mquant, int32_t maxLevel);
typedef int32_t (*QuantNonIntraFn)(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant,
                                   int32_t maxLevel);
typedef void (*IquantIntraFn)(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix,
                              int32_t mquant);
typedef void (*IquantNonIntraFn)(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant);

struct MveTransformKernels {
  std::atomic<PredCompFn> pfn_pred_comp;
  std::atomic<SubPredFn> sub_pred_align8, sub_pred_align16;
  std::atomic<IdctAddPredFn> idct_add_pred_align8, idct_add_pred_align16;
  std::atomic<DctCorrFn> dct_type_estimation_corr;
  std::atomic<FdctFn> fdct;
  std::atomic<FdctPairFn> fdct_pair;  // two consecutive blocks at once, where there is such a form
  std::atomic<FdctPairIntraFn> fdct_pair_intra;  // and of two intra blocks from their samples
  std::atomic<QuantIntraFn> quant_intra;
  std::atomic<QuantNonIntraFn> quant_non_intra;
  std::atomic<IquantIntraFn> iquant1_intra, iquant2_intra;
  std::atomic<IquantNonIntraFn> iquant1_non_intra, iquant2_non_intra;
};
extern MveTransformKernels mve_kernels;
// The IDCT's clip table (entry v, -512..511, is v limited to -256..255), set by init_idct.
extern std::atomic<const int16_t*> iclp;

// The sixteen plain prediction kernels by number (bit 3 horizontal half sample, bit 2
// vertical, bit 1 average with dst, bit 0 16 wide).
extern const PredCompFn pfn_pred_comp_C[16];
void pred_comp_C(int32_t number, const uint8_t* src, uint8_t* dst, int32_t stride, int32_t lines);
void pred_comp_SSE2(int32_t number, const uint8_t* src, uint8_t* dst, int32_t stride, int32_t lines);
void sub_pred_C(const uint8_t* pred, const uint8_t* cur, int32_t stride, int16_t* out);
void sub_pred_SSE2(const uint8_t* pred, const uint8_t* cur, int32_t stride, int16_t* out);
void idct_C(int16_t* block);
void FastIDCT_SSE2(int16_t* block);
void idct_add_pred_C(const uint8_t* pred, uint8_t* dst, int32_t stride, int16_t* block, int16_t* scratch);
void idct_add_pred_SSE2(const uint8_t* pred, uint8_t* dst, int32_t stride, int16_t* block, int16_t* scratch);
void dct_type_estimation_corr_C(const uint8_t* cur, const uint8_t* pred, int32_t stride, int32_t* s0, int32_t* s1,
                                int32_t* q0, int32_t* q1, int32_t* c);
void dct_type_estimation_corr_SSE2(const uint8_t* cur, const uint8_t* pred, int32_t stride, int32_t* s0, int32_t* s1,
                                   int32_t* q0, int32_t* q1, int32_t* c);
void fdct_C(int16_t* block, int16_t* scratch);
void fdct_SSE2(int16_t* block, int16_t* scratch);
// fdct_SSE2's arithmetic in AVX2 lanes (its coefficients), where fdct_avx2_usable().
void fdct_AVX2(int16_t* block, int16_t* scratch);
// fdct_AVX2 of two consecutive blocks at once (blocks and blocks + 64), one in each 128-bit
// lane: the same coefficients as two calls.
void fdct_pair_AVX2(int16_t* blocks);
// fdct_pair_AVX2 of two intra blocks straight from their samples (less the intra prediction,
// 128): the first block's rows at a, the second's at b, `stride` apart; into out, out + 64.
// Gives the two blocks' Laplacian magnitudes summed (those rows read as blocks of samples).
int32_t fdct_pair_intra_AVX2(const uint8_t* a, const uint8_t* b, int32_t stride, int16_t* out);
bool fdct_avx2_usable();
int32_t quant_intra_C(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix, int32_t mquant,
                      int32_t maxLevel);
int32_t quant_intra_SSE2(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix, int32_t mquant,
                         int32_t maxLevel);
int32_t quant_non_intra_C(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant, int32_t maxLevel);
int32_t quant_non_intra_SSE2(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant,
                             int32_t maxLevel);
// The SSE2 quantisers' arithmetic in AVX2 lanes (the same levels), where fdct_avx2_usable().
int32_t quant_intra_AVX2(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix, int32_t mquant,
                         int32_t maxLevel);
int32_t quant_non_intra_AVX2(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant, int32_t maxLevel);
// quant_intra_AVX2 of a macroblock's six blocks (src + 64 n into dst + 64 n) that also gives
// mve_scan_mask of each block's levels (masks[n]; alternate: that scan, else the zig-zag), from
// the levels still in registers.
void quant_intra_scan6_AVX2(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix,
                            int32_t mquant, int32_t maxLevel, bool alternate, uint64_t masks[6]);
// The magnitudes of quant_intra_AVX2's levels of a macroblock's six blocks, each capped at
// `cap` (1 to 255), as bytes in the block's scan order (magnitudes + 64 n: block n; alternate:
// that scan, else the zig-zag), and each block's mve_scan_mask (masks[n]). Position 0 holds the
// DC coefficient quantised as an AC one (callers skip it); nothing is stored as levels.
void quant_intra_magnitudes6_AVX2(const int16_t* src, const uint8_t* matrix, int32_t mquant, int32_t cap,
                                  bool alternate, uint8_t* magnitudes, uint64_t masks[6]);
// mve_scan_mask of a block in AVX2 (where fdct_avx2_usable()).
uint64_t scan_mask_AVX2(const int16_t* block, bool alternate);
void iquant1_intra_C(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix, int32_t mquant);
void iquant1_non_intra_C(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant);
void iquant2_intra_C(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix, int32_t mquant);
void iquant2_non_intra_C(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant);
void iquant2_intra_SSE2(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix, int32_t mquant);
void iquant2_non_intra_SSE2(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant);
