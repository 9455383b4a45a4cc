// Reduced-size inverse DCT for horizontal down-scaling: each 8x8 block is reconstructed at half
// width from its four lowest horizontal frequencies (4x8), or, for B pictures when the output
// keeps only the top field, at half height too (4x4) or not at all.
#include "tv-app/decoders/mpeg2/mpv_context.h"

namespace {

inline uint8_t clip8(int64_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One row of four coefficients (horizontal frequencies 0..3), in place.
void idctrow4(int16_t* x) {
  // Fixed-point factors in which 2048 stands for 1.0; the shift removes only 8 of those 11 bits,
  // so the outputs carry a gain of 8. A lone x0 of 8 gives 8 * 2048 >> 8 = 64 in all four places,
  // which the column pass rounds to (64 + 32) >> 6 = 1.
  const int64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  int64_t y0 = ((x0 + x2) * 2048 + 2676 * x1 + 1108 * x3) >> 8;
  int64_t y1 = ((x0 - x2) * 2048 + 1108 * x1 - 2676 * x3) >> 8;
  int64_t y2 = ((x0 - x2) * 2048 - 1108 * x1 + 2676 * x3) >> 8;
  int64_t y3 = ((x0 + x2) * 2048 - 2676 * x1 - 1108 * x3) >> 8;
  x[0] = int16_t(uint16_t(y0));
  x[1] = int16_t(uint16_t(y1));
  x[2] = int16_t(uint16_t(y2));
  x[3] = int16_t(uint16_t(y3));
}

// Intra blocks overwrite *p with the value centred on 128; the others add to the prediction
// already stored at p, so that must be in place before the kernel runs.
template <bool Intra>
inline void put(uint8_t* p, int64_t v) {
  *p = Intra ? clip8(v + 128) : clip8(*p + v);
}

template <bool Intra>
void idct4x8_c(const int16_t* coef, uint8_t* dst, int64_t stride) {
  int16_t r[8][4];
  for (int v = 0; v < 8; ++v) {
    // Steps by 8 through the row-by-row coefficient order and takes only u = 0..3. The copy also
    // keeps coef unchanged, since idctrow4 works in place.
    for (int u = 0; u < 4; ++u) r[v][u] = coef[8 * v + u];
    idctrow4(r[v]);
  }
  for (int i = 0; i < 4; ++i) {
    int64_t c[8];
    for (int v = 0; v < 8; ++v) c[v] = r[v][i];
    int64_t out[8];
    // Gives exactly what the full path gives for a lone c[0]: (256 * c[0] + 8192) >> 14 equals
    // (c[0] + 32) >> 6, so the test saves work without changing a sample.
    if (!(c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7])) {
      for (int k = 0; k < 8; ++k) out[k] = (c[0] + 32) >> 6;
    } else {
      int64_t m = (2676 * c[2] + 1108 * c[6] + 4) >> 3;
      int64_t e = (1108 * c[2] - 2676 * c[6] + 4) >> 3;
      int64_t o = (2841 * c[1] + 565 * c[7] + 4) >> 3;
      int64_t p = (565 * c[1] - 2841 * c[7] + 4) >> 3;
      int64_t t = (2408 * c[3] + 1609 * c[5] + 4) >> 3;
      int64_t q = (2408 * c[5] - 1609 * c[3] + 4) >> 3;
      // 8192 is half of 1 << 14. Placed in uu it reaches a0..a3, and through them each of the
      // eight outputs, so the final shifts round to nearest.
      int64_t uu = 256 * c[0] + 8192, k4 = 256 * c[4];
      int64_t a0 = uu + k4 + m, a1 = uu - k4 + e, a2 = uu - k4 - e, a3 = uu + k4 - m;
      // 181 / 256 approximates 1 / sqrt(2), which yields the middle odd terms without more
      // multiplications by c: for c[1] alone, (2841 + 565) * 181 / 256 is about 2408.
      int64_t b0 = o + t, b1 = (181 * (o - t + p - q) + 128) >> 8, b2 = (181 * (o - t - p + q) + 128) >> 8, b3 = p + q;
      out[0] = (a0 + b0) >> 14;
      out[1] = (a1 + b1) >> 14;
      out[2] = (a2 + b2) >> 14;
      out[3] = (a3 + b3) >> 14;
      out[4] = (a3 - b3) >> 14;
      out[5] = (a2 - b2) >> 14;
      out[6] = (a1 - b1) >> 14;
      out[7] = (a0 - b0) >> 14;
    }
    for (int k = 0; k < 8; ++k) put<Intra>(dst + k * stride + i, out[k]);
  }
}

template <bool Intra>
void idct4x4_c(const int16_t* coef, uint8_t* dst, int64_t stride) {
  // Only the lowest four vertical frequencies are read as well, so rows 4..7 of the block have no
  // effect on the result.
  int16_t r[4][4];
  for (int v = 0; v < 4; ++v) {
    for (int u = 0; u < 4; ++u) r[v][u] = coef[8 * v + u];
    idctrow4(r[v]);
  }
  for (int i = 0; i < 4; ++i) {
    int64_t c0 = r[0][i], c1 = r[1][i], c2 = r[2][i], c3 = r[3][i];
    int64_t out[4];
    if (!(c1 | c2 | c3)) {
      for (int k = 0; k < 4; ++k) out[k] = (c0 + 32) >> 6;
    } else {
      int64_t g0 = 256 * c0 + 256 * c2 + 8192, g1 = 256 * c0 - 256 * c2 + 8192;
      // Unlike the 4x8 kernel, these shifts add no rounding term; the SSE2 4x4 kernel does the
      // same, and the two must stay alike.
      int64_t f0 = (2676 * c1 + 1108 * c3) >> 3, f1 = (1108 * c1 - 2676 * c3) >> 3;
      out[0] = (g0 + f0) >> 14;
      out[1] = (g1 + f1) >> 14;
      out[2] = (g1 - f1) >> 14;
      out[3] = (g0 - f0) >> 14;
    }
    for (int k = 0; k < 4; ++k) put<Intra>(dst + k * stride + i, out[k]);
  }
}

using Kernel = void (*)(const int16_t*, uint8_t*, int64_t);

// Where one block goes in the half-width planes. With kind 0, p is null and stride is 0, so kind
// has to be tested before p is used.
struct Place {
  uint8_t* p;
  int64_t stride;
  int kind;  // 0 nothing, 8 the 4x8 kernel, 4 the 4x4 kernel
};

// Turns a block number and full-size luma position into a half-width destination. For bx = 32, by
// = 16, k = 3 in a frame picture, col is 16 + 4 = 20; with frame DCT the block starts at row 24
// with stride P, with field DCT at row 17 with stride 2 * P.
Place place(const _MPEGVIDEO* ctx, int k, int64_t bx, int64_t by, int dct_type, bool progressive) {
  const int64_t P = ctx->luma_width / 2, Pc = ctx->chroma_width / 2;
  const int64_t X = bx / 2, Y = by;
  const bool frame = ctx->picture_structure == MPV_FRAME;
  const bool luma = k < 4;
  int64_t col, row0, pitch;
  bool lower;
  uint8_t* plane;
  if (luma) {
    col = X + 4 * (k % 2);
    lower = k >= 2;
    row0 = Y;
    pitch = P;
    plane = ctx->current_frame[0];
  } else {
    col = ctx->chroma_format == 3 ? X : X / 2;
    // Blocks 8 and up are the right-hand chroma blocks of 4:4:4, four samples wide after halving.
    if (k >= 8) col += 4;
    row0 = ctx->chroma_format == 1 ? Y / 2 : Y;
    lower = (k & 2) != 0;
    pitch = Pc;
    plane = ctx->current_frame[(k & 1) ? 2 : 1];
  }
  if (progressive && ctx->picture_coding_type == MPV_B) {
    if (ctx->picture_structure == MPV_BOTTOM) return {nullptr, 0, 0};
    if (ctx->picture_structure == MPV_TOP)
      return {plane + 2 * (row0 + 8 * lower) * pitch + col, 2 * pitch, 8};
    // With field DCT the lower luma blocks hold the bottom field and are dropped, while the upper
    // ones are already the top field and need the full 4x8 kernel on every second line. 4:2:0
    // chroma has no field DCT, so its eight rows go to consecutive lines.
    if (dct_type) {
      if (lower) return {nullptr, 0, 0};
      if (luma) return {plane + row0 * pitch + col, 2 * pitch, 8};
      return {plane + row0 * pitch + col, ctx->chroma_format == 1 ? pitch : 2 * pitch, 8};
    }
    // Frame DCT mixes both fields in a block, so it is rebuilt at half height and its four rows
    // are spread over the even lines.
    return {plane + (row0 + 8 * lower) * pitch + col, 2 * pitch, 4};
  }
  // A field picture covers every second line of the frame. No parity offset is added here:
  // current_frame is taken as the origin of the field being decoded.
  if (!frame) return {plane + 2 * (row0 + 8 * lower) * pitch + col, 2 * pitch, 8};
  if (luma) {
    if (dct_type) return {plane + (row0 + lower) * pitch + col, 2 * pitch, 8};
    return {plane + (row0 + 8 * lower) * pitch + col, pitch, 8};
  }
  if (dct_type && ctx->chroma_format != 1) return {plane + (row0 + lower) * pitch + col, 2 * pitch, 8};
  return {plane + (row0 + 8 * lower) * pitch + col, pitch, 8};
}

template <bool Progressive, bool Intra, bool Simd>
void half_one(int16_t* coef, int k, int64_t bx, int64_t by, int dct_type, _MPEGVIDEO* ctx) {
  // The kernel set has to match the order of coef: the C kernels read it row by row, the SSE2 ones
  // in the grouped layout. A block of kind 0 is skipped without touching the planes.
  Place pl = place(ctx, k, bx, by, dct_type, Progressive);
  if (pl.kind == 8)
    (Simd ? (Intra ? Idct4x8_128_SSE2 : Idct4x8_ref_SSE2) : (Intra ? Idct4x8_128_C : Idct4x8_ref_C))(coef, pl.p, pl.stride);
  else if (pl.kind == 4)
    (Simd ? (Intra ? Idct4x4_128_SSE2 : Idct4x4_ref_SSE2) : (Intra ? Idct4x4_128_C : Idct4x4_ref_C))(coef, pl.p, pl.stride);
}

// Each block is placed separately, so the pair may be two luma neighbours or, from k = 4, Cb and
// Cr in different planes.
template <bool Progressive, bool Intra, bool Simd>
void half_two(int16_t* coef, int k, int64_t bx, int64_t by, int dct_type, _MPEGVIDEO* ctx) {
  half_one<Progressive, Intra, Simd>(coef, k, bx, by, dct_type, ctx);
  half_one<Progressive, Intra, Simd>(coef + 64, k + 1, bx, by, dct_type, ctx);
}

// The add0 pointers get the kernels that add to a prediction, the add1 pointers the intra ones.
// All four are set together so that they agree on layout and height.
template <bool Progressive, bool Simd>
void bind(_MPEGVIDEO* ctx) {
  ctx->idct_add0 = half_one<Progressive, false, Simd>;
  ctx->idct_add1 = half_one<Progressive, true, Simd>;
  ctx->idct_add0_2block = half_two<Progressive, false, Simd>;
  ctx->idct_add1_2block = half_two<Progressive, true, Simd>;
}

}  // namespace

void Idct4x8_ref_C(const int16_t* c, uint8_t* d, int64_t s) { idct4x8_c<false>(c, d, s); }
void Idct4x8_128_C(const int16_t* c, uint8_t* d, int64_t s) { idct4x8_c<true>(c, d, s); }
void Idct4x4_ref_C(const int16_t* c, uint8_t* d, int64_t s) { idct4x4_c<false>(c, d, s); }
void Idct4x4_128_C(const int16_t* c, uint8_t* d, int64_t s) { idct4x4_c<true>(c, d, s); }

// The flags become template arguments here, once. The picture type and structure are still read
// for each block in place(), so a new picture needs no new binding.
void mpv_setup_half_idct(_MPEGVIDEO* ctx, bool progressive, bool simd) {
  if (progressive)
    simd ? bind<true, true>(ctx) : bind<true, false>(ctx);
  else
    simd ? bind<false, true>(ctx) : bind<false, false>(ctx);
}
