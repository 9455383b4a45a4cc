// Frame writers: copy one decoded frame from the frame stores into the caller's buffer in the
// configured layout, and the per-commit kernel selection. Every writer reads only rows that
// exist in the stores and writes only inside the caller's buffer (its size is the configured
// texture), whatever the latest sequence header says.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "tv-app/decoders/mpeg2/mpv_context.h"

namespace {

// Rounds halves up, as _mm_avg_epu8 does, so scalar tails and vector loops agree: avg(1, 2) is 2.
inline uint8_t avg(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) >> 1); }

// The caller's buffer with its size; the writers obtain their row pointers through at().
struct Out {
  uint8_t* buf;
  uint64_t size;
  // Pointer to `len` bytes at `offset`, or nullptr when they do not fit in the buffer.
  uint8_t* at(uint64_t offset, uint64_t len) const {
    // Testing offset first keeps size - offset from wrapping, and no sum is formed that could
    // overflow. With size 100, offset 90 accepts 10 bytes and refuses 11; a negative offset cast
    // to uint64_t is refused as too large.
    if (offset > size || len > size - offset) return nullptr;
    return buf + offset;
  }
};

Out out_of(_MPEGVIDEO* ctx) { return Out{ctx->video_ctrl->output_buffer, ctx->video_ctrl->output_size}; }

// Called last by the whole-frame writers. Their early returns leave the flag as it was, while a
// row loop that stops early still reaches this call.
void mark_written(_MPEGVIDEO* ctx) { ctx->video_ctrl->frame_written = 1; }

// Number of chroma rows and luma rows actually present in a store.
inline int64_t luma_rows(const _MPEGVIDEO* ctx) { return ctx->luma_height; }
inline int64_t chroma_rows(const _MPEGVIDEO* ctx) { return ctx->chroma_height; }

// 1-2-1 vertical blend of eight samples: avg(avg(above, below), centre).
inline void bob8_c(const uint8_t* above, const uint8_t* centre, const uint8_t* below, uint8_t* d, int n) {
  // The outer rows are averaged first and both steps round up, so 0, 0, 1 from top to bottom gives
  // 1. The vector loops nest the averages in the same order to match. n may be 0 when they have
  // taken the whole row.
  for (int i = 0; i < n; ++i) d[i] = avg(avg(above[i], below[i]), centre[i]);
}

template <bool Simd>
void nv12_bob(_MPEGVIDEO* ctx, uint8_t* const frame[3]) {
  const _VideoCtrl* vc = ctx->video_ctrl;
  const int64_t N = vc->display_height, P = vc->display_width;
  const int64_t W = ctx->luma_width, HS = std::min(ctx->horizontal_size, W), VS = ctx->vertical_size;
  if (N < 2 || P <= 0) return;
  // Whole-number step between the store rows that are shown: 1080 rows on a display of 540 give 2.
  // The remainder is dropped, so rows at the bottom of the picture may go unused.
  const int64_t s = VS / N;
  Out o = out_of(ctx);
  const int64_t lw = std::min(W, P), hs = std::min(HS, P);
  auto lrow = [&](int64_t q) { return frame[0] + q * W; };
  // The first output row has no row above it to blend with, so it is a plain copy; the last row is
  // treated the same way after the loop.
  if (uint8_t* d = o.at(0, uint64_t(hs))) std::memcpy(d, lrow(0), size_t(hs));
  for (int64_t r = 1; r < N - 1; ++r) {
    int64_t q = r * s;
    // The blend reads row q + 1, so the loop ends before that row would lie outside the store.
    if (q + 1 >= luma_rows(ctx)) break;
    uint8_t* d = o.at(uint64_t(r * P), uint64_t(lw));
    if (!d) break;
    int64_t i = 0;
    if (Simd)
      for (; i + 16 <= lw; i += 16) {
        auto ld = [&](int64_t row) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lrow(row) + i)); };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_avg_epu8(_mm_avg_epu8(ld(q - 1), ld(q + 1)), ld(q)));
      }
    bob8_c(lrow(q - 1) + i, lrow(q) + i, lrow(q + 1) + i, d + i, int(lw - i));
  }
  if ((N - 1) * s < luma_rows(ctx))
    if (uint8_t* d = o.at(uint64_t((N - 1) * P), uint64_t(hs))) std::memcpy(d, lrow((N - 1) * s), size_t(hs));
  // Chroma: interleaved Cb, Cr rows below the luma.
  const int64_t Pc = P & ~int64_t(1), CW = W / 2, half = hs / 2, nc = N / 2;
  if (nc < 1) return;
  const int64_t cs = (VS / 2) / nc;
  const uint64_t base = uint64_t(N * P);
  auto cb = [&](int64_t q) { return frame[1] + q * CW; };
  auto cr = [&](int64_t q) { return frame[2] + q * CW; };
  // Unblended chroma row, used for the first and last output rows, which lack a neighbour on one
  // side.
  auto copy_row = [&](int64_t c, int64_t q) {
    if (q >= chroma_rows(ctx)) return;
    uint8_t* d = o.at(base + uint64_t(c * Pc), uint64_t(2 * half));
    if (!d) return;
    for (int64_t k = 0; k < half; ++k) {
      d[2 * k] = cb(q)[k];
      d[2 * k + 1] = cr(q)[k];
    }
  };
  copy_row(0, 0);
  for (int64_t c = 1; c < nc - 1; ++c) {
    int64_t q = c * cs;
    if (q + 1 >= chroma_rows(ctx)) break;
    uint8_t* d = o.at(base + uint64_t(c * Pc), uint64_t(2 * half));
    if (!d) break;
    int64_t k = 0;
    if (Simd)
      for (; k + 8 <= half; k += 8) {
        auto ld = [&](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)); };
        __m128i u = _mm_avg_epu8(_mm_avg_epu8(ld(cb(q - 1)), ld(cb(q + 1))), ld(cb(q)));
        __m128i v = _mm_avg_epu8(_mm_avg_epu8(ld(cr(q - 1)), ld(cr(q + 1))), ld(cr(q)));
        // Interleaves eight Cb and eight Cr samples into sixteen output bytes, hence the offset 2
        // * k; the scalar loop below finishes the row from the same k.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * k), _mm_unpacklo_epi8(u, v));
      }
    for (; k < half; ++k) {
      d[2 * k] = avg(avg(cb(q - 1)[k], cb(q + 1)[k]), cb(q)[k]);
      d[2 * k + 1] = avg(avg(cr(q - 1)[k], cr(q + 1)[k]), cr(q)[k]);
    }
  }
  // With a single chroma row, copy_row(0, 0) has already written it.
  if (nc >= 2) copy_row(nc - 1, (nc - 1) * cs);
  mark_written(ctx);
}

template <bool Simd>
void yuy2_ds(_MPEGVIDEO* ctx, uint8_t* const frame[3]) {
  const _VideoCtrl* vc = ctx->video_ctrl;
  // Output rows are P8 bytes apart, so the display width counts bytes here and is rounded down to
  // a multiple of 8.
  const int64_t N = vc->display_height, P8 = vc->display_width & ~int64_t(7);
  const int64_t W = ctx->luma_width, VS = ctx->vertical_size;
  const int64_t HS = std::min(ctx->horizontal_size, W);
  if (N < 1 || P8 <= 0) return;
  const int64_t l = VS / N;
  if (l < 1) return;
  // The stores hold half-width pictures in this mode, so luma rows are W / 2 apart and chroma rows
  // W / 4.
  const int64_t LP = W / 2, CP = W / 4;
  // Rounded up to even because each output group needs two luma samples: a width of 1438 gives
  // 719, then 720 samples, 360 pairs and 1440 bytes. The cap keeps the rounding inside the store
  // row.
  const int64_t samples = std::min(((HS / 2) + 1) & ~int64_t(1), LP);
  const int64_t pairs = samples / 2;
  if (samples * 2 > P8) return;
  Out o = out_of(ctx);
  alignas(16) uint8_t ub[4096], vb[4096];
  const int64_t crows = chroma_rows(ctx);
  // Chroma rows are scaled by the same step as luma, then held at the last row of the store, so a
  // walk that runs past the end repeats that row.
  auto clamp_row = [&](int64_t c) { return std::min(std::max<int64_t>(c, 0) * l, crows - 1); };
  // Writes one output row as Y, Cb, Y, Cr groups. A row missing from the store or not fitting in
  // the buffer is skipped without ending the walk.
  auto write_row = [&](int64_t r, const uint8_t* u, const uint8_t* v) {
    int64_t lr = r * l;
    if (lr >= luma_rows(ctx)) return;
    uint8_t* d = o.at(uint64_t(r * P8), uint64_t(samples * 2));
    if (!d) return;
    const uint8_t* y = frame[0] + lr * LP;
    int64_t k = 0;
    if (Simd)
      for (; k + 8 <= pairs; k += 8) {
        __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * k));
        __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + k)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + k)));
        // Eight pairs make 32 bytes: the low halves of luma and chroma fill the first sixteen, the
        // high halves the rest.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * k), _mm_unpacklo_epi8(yy, uv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * k + 16), _mm_unpackhi_epi8(yy, uv));
      }
    for (; k < pairs; ++k) {
      d[4 * k] = y[2 * k];
      d[4 * k + 1] = u[k];
      d[4 * k + 2] = y[2 * k + 1];
      d[4 * k + 3] = v[k];
    }
  };
  auto row_from = [&](int64_t r, int64_t c) {
    int64_t q = clamp_row(c);
    write_row(r, frame[1] + q * CP, frame[2] + q * CP);
  };
  // Builds the chroma midway between two rows in ub and vb, then writes it with the luma of row r.
  auto row_avg = [&](int64_t r, int64_t c1, int64_t c2) {
    int64_t q1 = clamp_row(c1), q2 = clamp_row(c2);
    const uint8_t *u1 = frame[1] + q1 * CP, *u2 = frame[1] + q2 * CP;
    const uint8_t *v1 = frame[2] + q1 * CP, *v2 = frame[2] + q2 * CP;
    for (int64_t k = 0; k < pairs && k < 4096; ++k) {
      ub[k] = avg(u1[k], u2[k]);
      vb[k] = avg(v1[k], v2[k]);
    }
    write_row(r, ub, vb);
  };
  // ub and vb hold 4096 entries; this has to come before the walks, as row_avg would otherwise
  // leave the end of the row unfilled.
  if (pairs > 4096) return;
  const bool interlaced = ctx->chroma_format == 1 && !ctx->progressive_sequence && !ctx->progressive_frame;
  // The interlaced walk needs two rows at each end; shorter pictures walk progressively.
  if (interlaced && N >= 4) {
    row_from(0, 0);
    row_from(1, 1);
    int64_t c = 2;
    // Keeps chroma within its own field: even output rows use even chroma rows, odd rows use odd
    // ones. Rows 2 to 7 of a long picture take avg(2, 0), 1, 2, avg(3, 1), avg(4, 2) and 3.
    // Stepping c back by one after m == 2 is what returns the walk to the other field.
    for (int64_t r = 2; r <= N - 3; ++r) {
      int m = int(r % 4);
      if (m == 1 || m == 2)
        row_avg(r, c, c - 2);
      else
        row_from(r, c);
      c += (m == 2) ? -1 : 1;
    }
    // The last two rows have no later chroma row to average with. For N = 8, c is 4 after the
    // loop, so they take rows 2 and 3, one from each field.
    row_from(N - 2, c - 2);
    row_from(N - 1, c - 1);
  } else {
    int64_t c = 0;
    for (int64_t r = 0; r < N; ++r) {
      row_from(r, c);
      // Two output rows share a chroma row in 4:2:0, while 4:2:2 has one for each.
      if ((r & 1) || ctx->chroma_format == 2) ++c;
    }
  }
  mark_written(ctx);
}

}  // namespace

// Tells whether mpv_weave_rows can deliver the picture piece by piece: the weave writer must be
// selected, the row step must be 1, and the complete luma and chroma area must fit in the buffer.
// vc is tested before the reads through it.
bool mpv_weave_rows_apply(const _MPEGVIDEO* ctx) {
  const _VideoCtrl* vc = ctx->video_ctrl;
  if (ctx->output_frame != OutputFrameBuffer_YV12_Weave_C || !vc || !vc->output_buffer) return false;
  const int64_t N = vc->display_height, T = ctx->texture_stride, W = ctx->luma_width;
  if (N < 2 || T < W || W <= 0 || ctx->chroma_format != 1 || ctx->geometry_mismatch) return false;
  if (ctx->vertical_size / N != 1 || N > ctx->luma_height || ctx->chroma_width != W / 2) return false;
  return uint64_t(N + N / 2) * uint64_t(T) <= vc->output_size;
}

// Copies the output rows whose store rows lie in [q0, q1), with the matching chroma. It does not
// set frame_written; that is left to the caller, since a range may be only part of a picture.
void mpv_weave_rows(_MPEGVIDEO* ctx, uint8_t* const frame[3], int64_t q0, int64_t q1) {
  const _VideoCtrl* vc = ctx->video_ctrl;
  const int64_t N = vc->display_height, T = ctx->texture_stride, W = ctx->luma_width;
  if (N < 1 || T <= 0) return;
  // Output row r shows store row r * s (s is 0 when the display is taller than the picture:
  // every row shows store row 0).
  const int64_t s = ctx->vertical_size / N;
  Out o = out_of(ctx);
  const int64_t lw = std::min(W, T), cw = std::min(W / 2, T / 2);
  const int64_t lq1 = std::min(q1, luma_rows(ctx));
  // The first output row at or past store row q, of `rows` output rows.
  auto first = [s](int64_t q, int64_t rows) { return s ? (q + s - 1) / s : (q == 0 ? 0 : rows); };
  for (int64_t r = first(q0, N); r < N; ++r) {
    int64_t q = r * s;
    if (q >= lq1) break;
    uint8_t* d = o.at(uint64_t(r * T), uint64_t(lw));
    if (!d) break;
    std::memcpy(d, frame[0] + q * W, size_t(lw));
  }
  // The chroma rows beside luma rows [q0, q1): all of them for the whole picture.
  const int64_t LH = luma_rows(ctx), CH = chroma_rows(ctx);
  if (LH <= 0) return;
  // Both ends use the same rounding, so the chroma of adjacent ranges meets exactly. With 1088
  // luma and 544 chroma rows, luma rows 16 to 32 go with chroma rows 8 to 16.
  const int64_t c0 = q0 * CH / LH, c1 = q1 >= LH ? CH : q1 * CH / LH;
  for (int64_t r = first(c0, N / 2); r < N / 2; ++r) {
    int64_t q = r * s;
    if (q >= c1) break;
    uint8_t* d = o.at(uint64_t((N + r) * T), uint64_t(2 * cw));
    if (!d) break;
    // Cb and Cr share one output row, Cr directly after the cw bytes of Cb; the chroma area begins
    // at row N.
    std::memcpy(d, frame[1] + q * (W / 2), size_t(cw));
    std::memcpy(d + cw, frame[2] + q * (W / 2), size_t(cw));
  }
}

// The whole picture as a single range, after which the frame is flagged as written.
void OutputFrameBuffer_YV12_Weave_C(_MPEGVIDEO* ctx, uint8_t* const frame[3]) {
  const _VideoCtrl* vc = ctx->video_ctrl;
  if (vc->display_height < 1 || ctx->texture_stride <= 0) return;
  mpv_weave_rows(ctx, frame, 0, luma_rows(ctx));
  mark_written(ctx);
}

void OutputFrameBufferDS_YV12_Progressive_C(_MPEGVIDEO* ctx, uint8_t* const frame[3]) {
  const _VideoCtrl* vc = ctx->video_ctrl;
  const int64_t N = vc->display_height, T = ctx->texture_stride, W = ctx->luma_width;
  const int64_t VS = ctx->vertical_size, HS = std::min(ctx->horizontal_size, W);
  if (VS < 2 || T <= 0) return;
  Out o = out_of(ctx);
  const int64_t lw = std::min(HS / 2, T), cw = std::min(HS / 4, T / 2);
  // Takes every second store row, which halves the height: 1080 lines give 540 rows from store
  // rows 0, 2, up to 1078. These even lines are the ones place() fills for B pictures at reduced
  // height.
  for (int64_t r = 0; r < VS / 2; ++r) {
    if (2 * r >= luma_rows(ctx)) break;
    uint8_t* d = o.at(uint64_t(r * T), uint64_t(lw));
    if (!d) break;
    std::memcpy(d, frame[0] + 2 * r * (W / 2), size_t(lw));
  }
  if (VS >= 4)
    for (int64_t r = 0; r < VS / 4; ++r) {
      if (2 * r >= chroma_rows(ctx)) break;
      // Chroma starts at row N, the display height, and not directly after the VS / 2 luma rows,
      // so the two meet only when those are equal.
      uint8_t* d = o.at(uint64_t((N + r) * T), uint64_t(2 * cw));
      if (!d) break;
      std::memcpy(d, frame[1] + 2 * r * (W / 4), size_t(cw));
      std::memcpy(d + cw, frame[2] + 2 * r * (W / 4), size_t(cw));
    }
  mark_written(ctx);
}

// The two NV12 forms produce the same bytes, as do the two YUY2 forms: the template flag only adds
// the vector loops.
void OutputFrameBuffer_NV12_Bob_C(_MPEGVIDEO* ctx, uint8_t* const frame[3]) { nv12_bob<false>(ctx, frame); }
void OutputFrameBuffer_NV12_Bob_EMMX(_MPEGVIDEO* ctx, uint8_t* const frame[3]) { nv12_bob<true>(ctx, frame); }
void OutputFrameBufferDS_YUY2_Progressive_C(_MPEGVIDEO* ctx, uint8_t* const frame[3]) { yuy2_ds<false>(ctx, frame); }
void OutputFrameBufferDS_YUY2_Progressive_EMMX(_MPEGVIDEO* ctx, uint8_t* const frame[3]) { yuy2_ds<true>(ctx, frame); }

// Selects the prediction, transform, block decoding and output functions together, because they
// must agree on whether the stores are full or half width. A null ctx returns 0 before anything is
// changed.
int Setup_OutputFrameBuffer_Functions(_MPEGVIDEO* ctx, uint64_t format_code, bool reduced, bool halve_vertical) {
  if (!ctx) return 0;
  Setup_form_prediction_Functions(ctx, reduced);
  Setup_IDCT_Functions(ctx, reduced, halve_vertical);
  Setup_Decode_Block_Functions(ctx, reduced);
  const bool simd = (setupUNIT() & (kMpvCpuSse2 | kMpvCpuMmx)) != 0;
  // A code other than 0 and 12 leaves output_frame as it was, and the function still returns 1.
  // The choice also decides whether mpv_weave_rows_apply can succeed, since that compares this
  // pointer.
  if (format_code == 0)
    ctx->output_frame = reduced ? (simd ? OutputFrameBufferDS_YUY2_Progressive_EMMX : OutputFrameBufferDS_YUY2_Progressive_C)
                                : (simd ? OutputFrameBuffer_NV12_Bob_EMMX : OutputFrameBuffer_NV12_Bob_C);
  else if (format_code == 12)
    ctx->output_frame = reduced ? OutputFrameBufferDS_YV12_Progressive_C : OutputFrameBuffer_YV12_Weave_C;
  ctx->down_scale_hori = reduced;
  ctx->down_scale_vert = halve_vertical;
  // Cleared for full-size decoding only; with reduced set, the earlier value stays.
  if (!reduced) ctx->b_shortcut = 0;
  return 1;
}
