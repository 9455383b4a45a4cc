// Full-size 8x8 inverse DCT with reconstruction into the frame being decoded. Portable kernels
// use the Chen-Wang transform; the SSE2 kernels the AP-922 transform (the pictures of this
// decoder are those of the SSE2 transform). Non-intra kernels (ADD0) add the residual to the
// prediction; intra kernels (ADD1) write it around the middle level 128.
#include <emmintrin.h>

#include <cstring>

#include "tv-app/decoders/mpeg2/mpv_context.h"
#include "tv-app/decoders/mpeg2/mpv_idct_ap922.h"

namespace {

// Destination of block i of the macroblock at (x, y), and the step between its rows.
struct Dest {
  // First sample of the block's top row in its plane.
  uint8_t* p;
  // Twice the plane's row step when the block holds the rows of a single field.
  int64_t step;
};

// x and y are the macroblock's luma position; in a field picture y counts rows of that field.
// Blocks 0..3 are luma, left to right then down; from 4 on, even numbers are Cb and odd ones Cr.
__attribute__((always_inline)) inline Dest block_dest(const _MPEGVIDEO* ctx, int i, int64_t x, int64_t y, int dct_type) {
  const int64_t W = ctx->current_step[0], CW = ctx->current_step[1];
  const bool frame = ctx->picture_structure == MPV_FRAME;
  if (i < 4) {
    int64_t col = x + 8 * (i & 1);
    uint8_t* plane = ctx->current_frame[0];
    // Rows of one field lie two frame rows apart, so offset and step both double: with W = 720, y
    // = 16 and i = 2 the block starts 2 * 720 * 24 = 34560 bytes in, plus col. The shift to a
    // bottom field is already in current_frame.
    if (!frame) return {plane + 2 * W * (y + 8 * (i >> 1)) + col, 2 * W};
    // Field DCT in a frame picture: blocks 0 and 1 take the even rows of the macroblock, 2 and 3
    // the odd ones. Block 2 covers rows y + 1, y + 3 .. y + 15.
    if (dct_type) return {plane + (y + (i >> 1)) * W + col, 2 * W};
    return {plane + (y + 8 * (i >> 1)) * W + col, W};
  }
  uint8_t* plane = ctx->current_frame[(i & 1) ? 2 : 1];
  // Only 4:4:4 (chroma_format 3) keeps full chroma width; there blocks 8..11 form the right-hand 8
  // columns.
  int64_t cx = ctx->chroma_format == 3 ? x : x / 2;
  cx += 8 * ((i & 8) != 0);
  // Only 4:2:0 (chroma_format 1) halves the chroma height.
  int64_t cy = ctx->chroma_format == 1 ? y / 2 : y;
  bool lower = (i & 2) != 0;
  if (!frame) return {plane + 2 * CW * (cy + 8 * lower) + cx, 2 * CW};
  // In 4:2:0 a macroblock has just one 8-row block per chroma plane, so there is no second block
  // to interleave with and dct_type is ignored.
  if (dct_type && ctx->chroma_format != 1) return {plane + (cy + lower) * CW + cx, 2 * CW};
  return {plane + (cy + 8 * lower) * CW + cx, CW};
}

// The residuals must already be limited to -256..255: the index then stays within -128..383 for
// intra and -256..510 otherwise, inside the valid range of clip.
template <bool Intra>
void reconstruct_c(const int16_t* r, Dest d, const int64_t* clip) {
  for (int row = 0; row < 8; ++row) {
    uint8_t* p = d.p + row * d.step;
    for (int c = 0; c < 8; ++c) p[c] = uint8_t(Intra ? clip[r[row * 8 + c] + 128] : clip[p[c] + r[row * 8 + c]]);
  }
}

// The transform works in place, so coef holds residuals afterwards, and it reads idct_table, which
// DCD_InitIDCT must have built.
template <bool Intra>
void idct_c_block(int16_t* coef, int i, int64_t x, int64_t y, int dct_type, _MPEGVIDEO* ctx) {
  idct_chen_wang_C(coef, ctx->idct_table);
  reconstruct_c<Intra>(coef, block_dest(ctx, i, x, y, dct_type), ctx->clip);
}

// ---- SSE2, AP-922 ----------------------------------------------------------------------------

// Transforms one block into 8 row registers (r[0..7] = output rows 0..7).
inline void idct_sse2_rows(const int16_t* coef, __m128i r[8]) {
  using ap922::Op128;
  __m128i R[8];
  // Rows pair up on the tables: 1 and 7, 2 and 6, 3 and 5, and 0 and 4 share one. The unaligned
  // load puts no alignment demand on coef.
  for (int i = 0; i < 8; ++i)
    R[i] = ap922::row<Op128>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * i)),
                             ap922::kRowTables[ap922::kRowTableOf[i]]);
  // Each output row combines all eight transformed rows, so the row pass has to be complete first.
  ap922::columns<Op128>(R, r);
}

using ap922::recon8;

template <bool Intra, bool Avx2>
void idct_sse2_block(int16_t* coef, int i, int64_t x, int64_t y, int dct_type, _MPEGVIDEO* ctx) {
  Dest d = block_dest(ctx, i, x, y, dct_type);
  if (Avx2) return idct_add_AVX2(coef, d.p, d.step, Intra);
  __m128i r[8];
  idct_sse2_rows(coef, r);
  for (int row = 0; row < 8; ++row) {
    uint8_t* p = d.p + row * d.step;
    __m128i v = recon8<Intra>(r[row], p);
    // The pack saturates to 0..255, so no clip table is needed: prediction 250 plus residual 20
    // gives 255. Only 8 bytes are stored, leaving the neighbouring block alone.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
  }
}

// Blocks i and i + 1 are written as one 16-sample row from the destination of i alone. That holds
// only for an even luma i; for chroma, i + 1 lies in another plane.
template <bool Intra, bool Avx2>
void idct_sse2_pair(int16_t* coef, int i, int64_t x, int64_t y, int dct_type, _MPEGVIDEO* ctx) {
  Dest d = block_dest(ctx, i, x, y, dct_type);
  if (Avx2) return idct_pair_add_AVX2(coef, d.p, d.step, Intra);
  __m128i l[8], r[8];
  idct_sse2_rows(coef, l);
  idct_sse2_rows(coef + 64, r);
  for (int row = 0; row < 8; ++row) {
    uint8_t* p = d.p + row * d.step;
    __m128i a = recon8<Intra>(l[row], p), b = recon8<Intra>(r[row], p + 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a, b));
  }
}

// Blocks i (Cb) and i + 1 (Cr) at the same position, one block after the other.
template <bool Intra>
void idct_two_planes(int16_t* coef, int i, int64_t x, int64_t y, int dct_type, _MPEGVIDEO* ctx) {
  // i must be an even chroma block. Both blocks then have the same step, which is why a.step
  // serves for the two planes.
  const Dest a = block_dest(ctx, i, x, y, dct_type), b = block_dest(ctx, i + 1, x, y, dct_type);
  idct_planes_add_AVX2(coef, a.p, b.p, a.step, Intra);
}

template <bool Intra>
void idct_two_blocks(int16_t* coef, int i, int64_t x, int64_t y, int dct_type, _MPEGVIDEO* ctx) {
  // The slot is read at call time, so this follows whichever single-block kernels the setup
  // installs, the reduced ones included.
  IdctFn one = Intra ? ctx->idct_add1 : ctx->idct_add0;
  one(coef, i, x, y, dct_type, ctx);
  one(coef + 64, i + 1, x, y, dct_type, ctx);
}

}  // namespace

// Gives the signed residuals as the column pass leaves them, with neither the 9-bit clipping of
// the portable transform nor any reconstruction. out needs no alignment.
void idct_M128ASM(const int16_t* coef, int16_t* out) {
  __m128i r[8];
  idct_sse2_rows(coef, r);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), r[i]);
}

void Fast_IDCT_ADD0_C(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) { idct_c_block<false>(c, i, x, y, t, ctx); }
void Fast_IDCT_ADD1_C(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) { idct_c_block<true>(c, i, x, y, t, ctx); }
// The second block's coefficients start at +64. Its destination is worked out separately, unlike
// in the SIMD pair kernels.
void Fast_IDCT_ADD0_2block_C(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) {
  idct_c_block<false>(c, i, x, y, t, ctx);
  idct_c_block<false>(c + 64, i + 1, x, y, t, ctx);
}
void Fast_IDCT_ADD1_2block_C(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) {
  idct_c_block<true>(c, i, x, y, t, ctx);
  idct_c_block<true>(c + 64, i + 1, x, y, t, ctx);
}
void Fast_IDCT_ADD0_SSE2(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) { idct_sse2_block<false, false>(c, i, x, y, t, ctx); }
void Fast_IDCT_ADD1_SSE2(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) { idct_sse2_block<true, false>(c, i, x, y, t, ctx); }
void Fast_IDCT_ADD0_2block_SSE2(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) { idct_sse2_pair<false, false>(c, i, x, y, t, ctx); }
void Fast_IDCT_ADD1_2block_SSE2(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) { idct_sse2_pair<true, false>(c, i, x, y, t, ctx); }
void Fast_IDCT_ADD0_AVX2(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) { idct_sse2_block<false, true>(c, i, x, y, t, ctx); }
void Fast_IDCT_ADD1_AVX2(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) { idct_sse2_block<true, true>(c, i, x, y, t, ctx); }
void Fast_IDCT_ADD0_2block_AVX2(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) { idct_sse2_pair<false, true>(c, i, x, y, t, ctx); }
void Fast_IDCT_ADD1_2block_AVX2(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) { idct_sse2_pair<true, true>(c, i, x, y, t, ctx); }
void Fast_IDCT_ADD0_2plane_AVX2(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) { idct_two_planes<false>(c, i, x, y, t, ctx); }
void Fast_IDCT_ADD1_2plane_AVX2(int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) { idct_two_planes<true>(c, i, x, y, t, ctx); }

int DCD_InitIDCT(_MPEGVIDEO* ctx) {
  ctx->idct_table_memory = static_cast<int16_t*>(mpv_aligned_malloc(1024 * sizeof(int16_t), 16));
  if (!ctx->idct_table_memory) return -1;
  // Pointing at the middle allows negative indices: -512..511 are valid.
  ctx->idct_table = ctx->idct_table_memory + 512;
  // Saturates to 9 bits: 300 becomes 255 and -300 becomes -256.
  for (int i = -512; i < 512; ++i) ctx->idct_table[i] = int16_t(i < -256 ? -256 : (i > 255 ? 255 : i));
  return 0;
}

void DCD_DisposeIDCT(_MPEGVIDEO* ctx) {
  // The allocation's own start must be freed, not idct_table, which points 512 entries into it.
  mpv_aligned_free(ctx->idct_table_memory);
  ctx->idct_table_memory = nullptr;
  ctx->idct_table = nullptr;
}

// Returns 0 only for a null context, otherwise 1.
int Setup_IDCT_Functions(_MPEGVIDEO* ctx, bool reduced, bool halve_vertical) {
  if (!ctx) return 0;
  uint32_t level = setupUNIT();
  // Cb and Cr blocks one after the other unless a kernel below takes both at once.
  ctx->idct_add0_2plane = idct_two_blocks<false>;
  // Set before the branches because the SSE2 and portable levels below leave these two slots as
  // they are.
  ctx->idct_add1_2plane = idct_two_blocks<true>;
  if (reduced) {
    // Reduced sizes have no AVX2 variant here; only the SSE2 bit counts.
    mpv_setup_half_idct(ctx, halve_vertical, (level & kMpvCpuSse2) != 0);
    return 1;
  }
  // Tested first because an AVX2 level also carries the SSE2 bit and would otherwise match the
  // next branch.
  if (level & kMpvCpuAvx2) {
    ctx->idct_add0 = Fast_IDCT_ADD0_AVX2;
    ctx->idct_add1 = Fast_IDCT_ADD1_AVX2;
    ctx->idct_add0_2block = Fast_IDCT_ADD0_2block_AVX2;
    ctx->idct_add1_2block = Fast_IDCT_ADD1_2block_AVX2;
    ctx->idct_add0_2plane = Fast_IDCT_ADD0_2plane_AVX2;
    ctx->idct_add1_2plane = Fast_IDCT_ADD1_2plane_AVX2;
  } else if (level & (kMpvCpuSse2 | kMpvCpuMmx)) {
    // The MMX level shares the SSE2 kernels: their results are the same by definition.
    ctx->idct_add0 = Fast_IDCT_ADD0_SSE2;
    ctx->idct_add1 = Fast_IDCT_ADD1_SSE2;
    ctx->idct_add0_2block = Fast_IDCT_ADD0_2block_SSE2;
    ctx->idct_add1_2block = Fast_IDCT_ADD1_2block_SSE2;
  } else {
    ctx->idct_add0 = Fast_IDCT_ADD0_C;
    ctx->idct_add1 = Fast_IDCT_ADD1_C;
    ctx->idct_add0_2block = Fast_IDCT_ADD0_2block_C;
    ctx->idct_add1_2block = Fast_IDCT_ADD1_2block_C;
  }
  return 1;
}
