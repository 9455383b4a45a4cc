// The 8x8 inverse DCT of MPEG-1/2 video with the Chen-Wang factorisation (rows, then columns,
// constants 2841, 2676, 2408, 1609, 1108, 565 and 181), outputs clamped to -256..255 through a
// 1,024-entry clip table (inputs -512..511), meeting IEEE Std 1180. Shared by the TV
// application's MPEG-2 decoder and the disc writer's transcoder.
#pragma once

#include <stdint.h>

namespace platform_ipp {

// The clip table, addressed from its middle: entry v (-512..511) holds v clamped to -256..255.
// Read-only, made once.
const int16_t* mpeg2_idct_clip_table();

// In place on 64 coefficients in raster order, with the clip table above (or an equal one).
// The intermediates are 64-bit and the table index is clamped to it, so every 16-bit input
// is defined and reads only the table (extreme blocks give the table's ends).
void idct_chen_wang_C(int16_t* block, const int16_t* clip_table);

// The samples of idct_chen_wang_C for a block whose only non-zero coefficients are 0 and 63
// (a DC-only block after mismatch control), in a few operations.
void idct_chen_wang_dc(int16_t* block);
// The same in SSE2 lanes (the same samples).
void idct_chen_wang_dc_SSE2(int16_t* block);

// The same transform in 32-bit SSE2 lanes: the samples of idct_chen_wang_C for every block
// whose sums fit 32 bits (all coefficients of IEEE 1180's ranges, and far beyond); outside
// that it wraps, never reads or writes beyond the block.
void idct_chen_wang_SSE2(int16_t* block);
// The same lanes eight at a time in AVX2 (the samples of idct_chen_wang_SSE2 for every block),
// where the processor has AVX2 (idct_chen_wang_avx2_usable).
void idct_chen_wang_AVX2(int16_t* block);
// idct_chen_wang_AVX2 on coefficients held transposed (block[8 x column + row]: the layout its
// row pass reads, which a decoder can write for free) with the samples written out at once, in
// raster order 8 rows `step` apart, instead of back into the block (which keeps its
// coefficients): added to what dst holds (non-intra blocks) or offset by 128 (intra blocks),
// each clamped to 0..255. The samples of the transform followed by that block output.
void idct_chen_wang_add_AVX2(const int16_t* block, uint8_t* dst, int64_t step);
void idct_chen_wang_put_AVX2(const int16_t* block, uint8_t* dst, int64_t step);
bool idct_chen_wang_avx2_usable();

}  // namespace platform_ipp
