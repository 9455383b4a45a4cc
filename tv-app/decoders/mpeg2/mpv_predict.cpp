// Motion-compensated prediction kernels. Full size: half-sample interpolation as ISO/IEC 13818-2
// 7.6.4 defines it; with both half-sample flags set a sample is the rounded four-sample mean
// (a + b + c + d + 2) >> 2. Reduced size: quarter-sample horizontal interpolation on the
// half-width grid. The portable kernel is the model; the SSE2 kernel gives the same samples.
#include <emmintrin.h>

#include <array>
#include <utility>

#include "platform/ipp/mpeg2_predict.h"
#include "tv-app/decoders/mpeg2/mpv_context.h"

namespace {

using platform_ipp::mpeg2_predict_rows_C;
using platform_ipp::mpeg2_predict_rows_SSE2;

inline uint8_t avg(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) >> 1); }

struct ChromaParams {
  int64_t pitch, line_step, height, x, y, mv_x, mv_y;
};

inline int64_t half_toward_zero(int64_t v) { return v / 2; }

inline ChromaParams chroma_params(const stPrediction* p, int64_t chroma_format) {
  ChromaParams c{p->pitch, p->line_step, p->height, p->x, p->y, p->mv_x, p->mv_y};
  if (chroma_format == 1) {
    c.pitch >>= 1;
    c.line_step >>= 1;
    c.height >>= 1;
    c.x >>= 1;
    c.y >>= 1;
    c.mv_x = half_toward_zero(c.mv_x);
    c.mv_y = half_toward_zero(c.mv_y);
  } else if (chroma_format == 2) {
    c.pitch >>= 1;
    c.line_step >>= 1;
    c.x >>= 1;
    c.mv_x = half_toward_zero(c.mv_x);
  }
  return c;
}

template <bool Simd>
void form_full(const stPrediction* p, int64_t chroma_format) {
  const int64_t dpitch = p->dst_pitch ? p->dst_pitch : p->pitch;
  const int64_t dstep = p->dst_line_step ? p->dst_line_step : p->line_step;
  const uint8_t* src = p->src_frame[0] + (p->src_field ? p->line_step / 2 : 0);
  uint8_t* dst = p->dst_frame[0] + (p->dst_field ? dstep / 2 : 0);
  if (Simd)
    mpeg2_predict_rows_SSE2<16>(src, dst, p->pitch, p->line_step, dpitch, dstep, p->height, p->x, p->y, p->mv_x, p->mv_y,
                       p->average);
  else
    mpeg2_predict_rows_C(src, dst, p->pitch, p->line_step, dpitch, dstep, p->height, p->x, p->y, p->mv_x, p->mv_y,
                p->average, 16);
  ChromaParams c = chroma_params(p, chroma_format);
  const int64_t cdpitch = p->dst_cpitch ? p->dst_cpitch : c.pitch;
  const int64_t cdstep = p->dst_cline_step ? p->dst_cline_step : c.line_step;
  int cw = chroma_format == 3 ? 16 : 8;
  const int64_t so = p->src_field ? c.line_step / 2 : 0, dof = p->dst_field ? cdstep / 2 : 0;
  if (Simd && cw == 8) {
    mpeg2_predict_rows_SSE2<8, true>(p->src_frame[1] + so, p->dst_frame[1] + dof, c.pitch, c.line_step, cdpitch, cdstep,
                            c.height, c.x, c.y, c.mv_x, c.mv_y, p->average, p->src_frame[2] + so,
                            p->dst_frame[2] + dof);
    return;
  }
  for (int k = 1; k <= 2; ++k) {
    const uint8_t* s = p->src_frame[k] + so;
    uint8_t* d = p->dst_frame[k] + dof;
    if (Simd)
      mpeg2_predict_rows_SSE2<16>(s, d, c.pitch, c.line_step, cdpitch, cdstep, c.height, c.x, c.y, c.mv_x, c.mv_y,
                         p->average);
    else
      mpeg2_predict_rows_C(s, d, c.pitch, c.line_step, cdpitch, cdstep, c.height, c.x, c.y, c.mv_x, c.mv_y, p->average, cw);
  }
}

// The half-sample row predictions of one source for the fused bi-directional kernel, rows
// following each other (line_step == pitch): row() gives the current row's prediction, the
// samples of mpeg2_predict_rows_SSE2, and moves on; a vertical half sample keeps the lower row's loads
// for the next row. 16 samples a row (Width 16) or the 8 of two components in the two halves.
// Kind: 0 full sample, 1 horizontal half sample, 2 vertical, 3 both.
template <int Width, bool Pair, int Kind>
struct HalfSampleRows {
  const uint8_t* s;
  const uint8_t* s2;
  int64_t pitch;
  __m128i t, x;
  HalfSampleRows(const uint8_t* src, const uint8_t* src2, int64_t pitch_) : s(src), s2(src2), pitch(pitch_) {
    if (Kind == 2) {
      t = ld(0);
    } else if (Kind == 3) {
      const __m128i a = ld(0), b = ld(1);
      t = _mm_avg_epu8(a, b);
      x = _mm_xor_si128(a, b);
    }
  }
  __m128i ld(int64_t o) const {
    if (Width == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + o));
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + o));
    if (!Pair) return lo;
    return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(lo), reinterpret_cast<const __m64*>(s2 + o)));
  }
  __m128i row() {
    __m128i v;
    if (Kind == 0) {
      v = ld(0);
    } else if (Kind == 1) {
      v = _mm_avg_epu8(ld(0), ld(1));
    } else if (Kind == 2) {
      const __m128i lower = ld(pitch);
      v = _mm_avg_epu8(t, lower);
      t = lower;
    } else {
      const __m128i c = ld(pitch), e = ld(pitch + 1);
      const __m128i t2 = _mm_avg_epu8(c, e), x2 = _mm_xor_si128(c, e);
      const __m128i fix = _mm_and_si128(_mm_and_si128(_mm_or_si128(x, x2), _mm_xor_si128(t, t2)), _mm_set1_epi8(1));
      v = _mm_sub_epi8(_mm_avg_epu8(t, t2), fix);
      t = t2;
      x = x2;
    }
    s += pitch;
    if (Pair) s2 += pitch;
    return v;
  }
};

// One component of both directions, the sources' row starts at f / f2 and b / b2: each row the
// average of the two predictions, stored once. One loop per pair of kinds keeps the rows free
// of branches.
template <int Width, bool Pair, int KindF, int KindB>
void bi_rows_sse2(const uint8_t* f, const uint8_t* f2, const uint8_t* b, const uint8_t* b2, int64_t pitch,
                  uint8_t* d, uint8_t* d2, int64_t dstep, int64_t height) {
  HalfSampleRows<Width, Pair, KindF> rf(f, f2, pitch);
  HalfSampleRows<Width, Pair, KindB> rb(b, b2, pitch);
  for (int64_t r = 0; r < height; ++r, d += dstep) {
    const __m128i v = _mm_avg_epu8(rf.row(), rb.row());
    if (Width == 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
      if (Pair) {
        _mm_storeh_pi(reinterpret_cast<__m64*>(d2), _mm_castsi128_ps(v));
        d2 += dstep;
      }
    }
  }
}
using BiRowsFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int64_t, uint8_t*,
                          uint8_t*, int64_t, int64_t);
// Indexed by 4 * forward kind + backward kind.
template <int Width, bool Pair, int... K>
constexpr std::array<BiRowsFn, 16> bi_rows_table(std::integer_sequence<int, K...>) {
  return {bi_rows_sse2<Width, Pair, K / 4, K % 4>...};
}
constexpr auto kBiLuma = bi_rows_table<16, false>(std::make_integer_sequence<int, 16>());
constexpr auto kBiChroma = bi_rows_table<8, true>(std::make_integer_sequence<int, 16>());

inline int half_sample_kind(int64_t mv_x, int64_t mv_y) { return int(mv_x & 1) | int(mv_y & 1) << 1; }
// Offset of the first sample a vector reads for the block at (x, y).
inline int64_t source_offset(int64_t pitch, int64_t x, int64_t y, int64_t mv_x, int64_t mv_y) {
  return pitch * (y + (mv_y >> 1)) + x + (mv_x >> 1);
}

// Reduced size: `width` samples per row (4 or 8) on the half-width grid.
void component_half(const uint8_t* src, uint8_t* dst, int64_t pitch, int64_t line_step, int64_t height,
                    int64_t x, int64_t y, int64_t mv_x, int64_t mv_y, int64_t average, int width) {
  const int64_t xi = mv_x >> 2, yi = mv_y >> 1;
  const int xq = int(mv_x & 3), yh = int(mv_y & 1);
  const uint8_t* s = src + pitch * (y + yi) + x + xi;
  uint8_t* d = dst + pitch * y + x;
  auto H = [xq](const uint8_t* r, int i) -> uint8_t {
    switch (xq) {
      case 0: return r[i];
      case 1: return avg(r[i], avg(r[i], r[i + 1]));
      case 2: return avg(r[i], r[i + 1]);
      default: return avg(r[i + 1], avg(r[i], r[i + 1]));
    }
  };
  for (int64_t r = 0; r < height; ++r, s += line_step, d += line_step)
    for (int i = 0; i < width; ++i) {
      uint8_t v = yh ? avg(H(s, i), H(s + pitch, i)) : H(s, i);
      d[i] = average ? avg(d[i], v) : v;
    }
}

}  // namespace

void form_prediction_C(const stPrediction* p, int64_t chroma_format) { form_full<false>(p, chroma_format); }
void form_prediction_SSE2(const stPrediction* p, int64_t chroma_format) { form_full<true>(p, chroma_format); }

// The model: the forward prediction, then the backward one averaged into it.
void form_bi_prediction_C(const stPrediction* fwd, const stPrediction* bwd, int64_t chroma_format) {
  form_full<false>(fwd, chroma_format);
  form_full<false>(bwd, chroma_format);
}

void form_bi_prediction_SSE2(const stPrediction* fwd, const stPrediction* bwd, int64_t chroma_format) {
  // The fused pass covers predictions whose rows follow each other in the sources (frame
  // prediction of a frame picture, field prediction of a field picture, each source from either
  // field) into one destination, with 4:2:0 chroma; the others take the two passes.
  if (chroma_format != 1 || fwd->line_step != fwd->pitch || bwd->pitch != fwd->pitch || bwd->line_step != bwd->pitch ||
      fwd->dst_field != bwd->dst_field || fwd->dst_pitch != bwd->dst_pitch || fwd->dst_line_step != bwd->dst_line_step ||
      fwd->dst_cpitch != bwd->dst_cpitch || fwd->dst_cline_step != bwd->dst_cline_step || fwd->height != bwd->height) {
    form_full<true>(fwd, chroma_format);
    form_full<true>(bwd, chroma_format);
    return;
  }
  const stPrediction& p = *fwd;
  const int64_t dpitch = p.dst_pitch ? p.dst_pitch : p.pitch;
  const int64_t dstep = p.dst_line_step ? p.dst_line_step : p.line_step;
  // A field's rows start half a line step into the frame's, as in form_full.
  const int64_t fo = source_offset(p.pitch, p.x, p.y, fwd->mv_x, fwd->mv_y) + (fwd->src_field ? p.line_step / 2 : 0);
  const int64_t bo = source_offset(p.pitch, p.x, p.y, bwd->mv_x, bwd->mv_y) + (bwd->src_field ? p.line_step / 2 : 0);
  const int64_t ldoff = dpitch * p.y + p.x + (p.dst_field ? dstep / 2 : 0);
  kBiLuma[4 * half_sample_kind(fwd->mv_x, fwd->mv_y) + half_sample_kind(bwd->mv_x, bwd->mv_y)](
      fwd->src_frame[0] + fo, nullptr, bwd->src_frame[0] + bo, nullptr, p.pitch, p.dst_frame[0] + ldoff, nullptr, dstep,
      p.height);
  const ChromaParams f = chroma_params(fwd, chroma_format), b = chroma_params(bwd, chroma_format);
  const int64_t cdpitch = p.dst_cpitch ? p.dst_cpitch : f.pitch;
  const int64_t cdstep = p.dst_cline_step ? p.dst_cline_step : f.line_step;
  const int64_t doff = cdpitch * f.y + f.x + (p.dst_field ? cdstep / 2 : 0);
  const int64_t cfo = source_offset(f.pitch, f.x, f.y, f.mv_x, f.mv_y) + (fwd->src_field ? f.line_step / 2 : 0);
  const int64_t cbo = source_offset(f.pitch, f.x, f.y, b.mv_x, b.mv_y) + (bwd->src_field ? f.line_step / 2 : 0);
  kBiChroma[4 * half_sample_kind(f.mv_x, f.mv_y) + half_sample_kind(b.mv_x, b.mv_y)](
      fwd->src_frame[1] + cfo, fwd->src_frame[2] + cfo, bwd->src_frame[1] + cbo, bwd->src_frame[2] + cbo, f.pitch,
      p.dst_frame[1] + doff, p.dst_frame[2] + doff, cdstep, f.height);
}

void form_prediction_half_C(const stPrediction* p, int64_t chroma_format) {
  const uint8_t* src = p->src_frame[0] + (p->src_field ? p->line_step / 4 : 0);
  uint8_t* dst = p->dst_frame[0] + (p->dst_field ? p->line_step / 4 : 0);
  component_half(src, dst, p->pitch / 2, p->line_step / 2, p->height, p->x / 2, p->y, p->mv_x, p->mv_y,
                 p->average, 8);
  ChromaParams c = chroma_params(p, chroma_format);
  int cw = chroma_format == 3 ? 8 : 4;
  for (int k = 1; k <= 2; ++k) {
    const uint8_t* s = p->src_frame[k] + (p->src_field ? c.line_step / 4 : 0);
    uint8_t* d = p->dst_frame[k] + (p->dst_field ? c.line_step / 4 : 0);
    component_half(s, d, c.pitch / 2, c.line_step / 2, c.height, c.x / 2, c.y, c.mv_x, c.mv_y, p->average, cw);
  }
}

void Setup_form_prediction_Functions(_MPEGVIDEO* ctx, bool reduced) {
  uint32_t level = setupUNIT();
  const bool simd = (level & (kMpvCpuSse2 | kMpvCpuMmx)) != 0;
  if (reduced) {
    ctx->form_prediction = form_prediction_half_C;
    ctx->form_bi_prediction = nullptr;
  } else {
    ctx->form_prediction = simd ? form_prediction_SSE2 : form_prediction_C;
    ctx->form_bi_prediction = simd ? form_bi_prediction_SSE2 : form_bi_prediction_C;
  }
}
