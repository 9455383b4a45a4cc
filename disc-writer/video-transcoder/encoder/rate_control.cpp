// The encoder's rate control: GOP budget and per-type picture size sets, TM5 targets and
// virtual buffers, the VBV model (vbv_delay, decoding time, buffer room, stuffing, overflow
// check), the per-macroblock quantiser from a bit model, and the content measures (block
// variance, Laplacian magnitude, estimated coefficient bits). Totals over the stream are
// formed in 64 bits or doubles and truncated only at the difference they finally give, so a
// recording of hours keeps the same arithmetic as its first minutes.
#include "disc-writer/video-transcoder/encoder/rate_control.h"

#include <immintrin.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "disc-writer/video-transcoder/encoder/laplacian_avx2.h"
#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "disc-writer/video-transcoder/encoder/scan_mask.h"
#include "disc-writer/video-transcoder/encoder/transform_kernels.h"
#include "disc-writer/video-transcoder/threads/qvx_job_manager.h"
#include "tv-app/decoders/mpeg2/mpv_vlc.h"

namespace {

// derive uses this factor for the high mark of a size set: a base of 300000 bits gets a high mark
// of about 404000. rc_init_pict goes to its top picture level when the estimate passes that mark.
constexpr double kHighMark = 1.3466666666666667;
constexpr double kFractions[8] = {0.3124593151933342, 0.02256650609729636, 0.15833333333333333, 0.22166666666666668,
                                  0.05225,            0.06333333333333334, 0.020583333333333332, 0.0475};
// Ceiling for the complexities Xi, Xp and Xb. rc_limit_d may double them picture after picture, so
// without a cap they could grow without bound.
constexpr double kMaxX = 2147483647.0;

// Halves round towards plus infinity, also for negative input: 2.5 gives 3 and -2.5 gives -2.
inline int64_t rnd(double x) { return int64_t(floor(x + 0.5)); }
inline int64_t clamp32(int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }
inline double limit_x(double x) { return std::min(x, kMaxX); }

RcSizeSet derive(int64_t v) { return RcSizeSet{v, int64_t(double(v) * kHighMark), v}; }

// Expected bits of a macroblock of each size class at quantiser 2, 4, ..., 62, interpolated
// between the rows the model is anchored on: geometric between the entries at quantisers 2, 32
// and 62, the fewest bits at entry 33, the class's complexity bounds at entries 31 and 32.
struct LapTables {
  // First index 0 is inter and 1 is intra. Entry e, up to 30, belongs to quantiser 2e + 2, the
  // relation RCMB_ComputeQScale uses to turn an entry back into a quantiser.
  int32_t row[2][28][37] = {};
  LapTables() {
    // Anchors (entries 0, 15, 30, 33) at classes; linear between them.
    struct Anchor {
      int cls;
      double e0, e15, e30, e33;
    };
    const Anchor intra[] = {{0, 70, 36, 36, 47}, {27, 2342, 512, 311, 541}};
    const Anchor inter[] = {{0, 37, 13, 12, 13}, {13, 1074, 56, 26, 31}, {27, 2595, 459, 213, 271}};
    auto fill = [&](int32_t (&rows)[28][37], const Anchor* a, int n) {
      for (int g = 0; g < 28; ++g) {
        // Picks the anchor pair around class g. With the three inter anchors, classes 0 to 13 use
        // the first pair and 14 to 27 the second; the two intra anchors leave one pair for every
        // class.
        int k = 0;
        while (k + 1 < n - 1 && g > a[k + 1].cls) ++k;
        const Anchor& lo = a[k];
        const Anchor& hi = a[k + 1];
        const double t = double(g - lo.cls) / double(hi.cls - lo.cls);
        auto mix = [&](double x, double y) { return x + (y - x) * t; };
        const double e0 = mix(lo.e0, hi.e0), e15 = mix(lo.e15, hi.e15), e30 = mix(lo.e30, hi.e30);
        int32_t* r = rows[g];
        for (int e = 0; e <= 30; ++e) {
          // bits = A + B / q through the two anchors around the entry (quantiser q = 2e + 2):
          // a block's coefficient bits fall about as the reciprocal of the quantiser.
          const double q = 2.0 * e + 2, qa = e <= 15 ? 2 : 32, qb = e <= 15 ? 32 : 62;
          const double ya = e <= 15 ? e0 : e15, yb = e <= 15 ? e15 : e30;
          // B and yb solve the curve through both anchors. For intra class 0 the anchors are 70
          // bits at quantiser 2 and 36 at 32, so B is about 72.5, and quantiser 4 gives 36 + 72.5
          // x (1/4 - 1/32), about 51.9, stored as 52.
          const double B = (ya - yb) / (1 / qa - 1 / qb);
          const double v = yb + B * (1 / q - 1 / qb);
          r[e] = int32_t(v + 0.5);
        }
        // The anchor entries are stored again straight from their interpolated values, so rounding
        // in the reciprocal formula cannot shift them.
        r[0] = int32_t(e0 + 0.5);
        r[15] = int32_t(e15 + 0.5);
        r[30] = int32_t(e30 + 0.5);
        // Forces the row to be non-increasing. RCMB_ComputeQScale stops at the first entry not
        // above its target, which finds the right place only in a row that never rises.
        for (int e = 1; e <= 30; ++e) r[e] = std::min(r[e], r[e - 1]);
        r[31] = g <= 1 ? 500 * g : g <= 20 ? 1000 * (g - 2) + 1001 : 5000 * (g - 21) + 20001;
        r[32] = g >= 27 ? INT32_MAX : g <= 1 ? 500 * g + 499 : g <= 20 ? 1000 * (g - 1) + 1000 : 5000 * (g - 20) + 20000;
        // Entry 33 is the floor that RCMB_InitPict lifts the targets of below-average macroblocks
        // to.
        r[33] = int32_t(mix(lo.e33, hi.e33) + 0.5);
        r[35] = r[30];
      }
    };
    fill(row[0], inter, 3);
    fill(row[1], intra, 2);
  }
};
const LapTables& lap_tables() {
  // Built on the first call. The language runs this initialiser once even when threads race for
  // it, and nothing writes to the tables afterwards.
  static const LapTables t;
  return t;
}

// Code lengths of the run/level codes of the non-intra table with the sign bit, [level][run].
struct VlcLength {
  // A length of 0 means the table has no code for that level and run; ComputeNonIntraMBBits then
  // counts 24 bits instead.
  uint8_t len[16][16] = {};
  constexpr VlcLength() {
    int idx = 0;
    // The code table is packed by run, with kMaxLevel[run] entries for each, so idx has to advance
    // by that count for every run, stored or not.
    for (int run = 0; run < 32; ++run) {
      for (int a = 1; a <= mpv_vlc::kMaxLevel[run]; ++a)
        if (run < 16 && a < 16) len[a][run] = uint8_t(mpv_vlc::kTableZero[idx + a - 1].len + 1);
      idx += mpv_vlc::kMaxLevel[run];
    }
  }
};
constexpr VlcLength kVlcLength;

using LapFn = int32_t (*)(const uint8_t* p, int32_t stride);
using RcLapFn = double (*)(const int16_t* block);

void var_sblk_core_C(int32_t* sum, int64_t* sumSq, const uint8_t* p, int32_t stride) {
  int32_t s = 0;
  int64_t q = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int32_t v = p[ptrdiff_t(y) * stride + x];
      s += v;
      q += v * v;
    }
  *sum = s;
  *sumSq = q;
}

// Sum over the 64 pixels of |sum of the neighbours inside the block - n x pixel|: the 3x3 box
// sums of a zero-bordered copy, less the pixel, less n times the pixel.
template <typename T>
int64_t laplacian(const T* p, int32_t stride) {
  // The zero border lets the box sum run over the edges without special cases, because positions
  // outside the block add nothing.
  int32_t pad[10][10] = {};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) pad[y + 1][x + 1] = p[ptrdiff_t(y) * stride + x];
  int32_t rows[10][8];
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 8; ++x) rows[y][x] = pad[y][x] + pad[y][x + 1] + pad[y][x + 2];
  static constexpr int8_t kCount[8] = {2, 3, 3, 3, 3, 3, 3, 2};
  // Each term is below 2^17 (nine values of magnitude below 2^12 and the centre's multiple),
  // so the sum of 64 fits 32 bits.
  int32_t total = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int32_t box = rows[y][x] + rows[y + 1][x] + rows[y + 2][x];
      const int32_t c = pad[y + 1][x + 1];
      // The number of neighbours inside the block: 3 at a corner, 5 on an edge, 8 elsewhere. A
      // flat block therefore sums to 0, while a single interior pixel of 10 among zeros gives 80
      // at itself and 10 at each of its 8 neighbours, 160 in all.
      const int32_t n = kCount[y] * kCount[x] - 1;
      total += abs(box - c - n * c);
    }
  return total;
}
int32_t ComputeLaplacian_C(const uint8_t* p, int32_t stride) { return int32_t(laplacian(p, stride)); }

// The same sum on eight 16-bit columns at once: 3-sums across by shifting, down by adding rows.
int32_t ComputeLaplacian_SSE2(const uint8_t* p, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i r[8], h[10];
  for (int y = 0; y < 8; ++y) {
    r[y] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + ptrdiff_t(y) * stride)), zero);
    // The byte shifts move the row by one column and bring in a zero, which does the work of the
    // scalar version's zero border. The rows h[0] and h[9] do the same above and below the block.
    h[y + 1] = _mm_add_epi16(r[y], _mm_add_epi16(_mm_slli_si128(r[y], 2), _mm_srli_si128(r[y], 2)));
  }
  h[0] = h[9] = zero;
  const __m128i kx = _mm_setr_epi16(2, 3, 3, 3, 3, 3, 3, 2);
  const __m128i ones = _mm_set1_epi16(1);
  __m128i total = zero;
  for (int y = 0; y < 8; ++y) {
    const __m128i box = _mm_add_epi16(h[y], _mm_add_epi16(h[y + 1], h[y + 2]));
    // The weight is the neighbour count plus one because box still contains the centre pixel: box
    // - w x c equals (box - c) - n x c. Both terms are at most 9 x 255 = 2295 and fit 16 bits.
    const __m128i w = _mm_mullo_epi16(kx, _mm_set1_epi16(int16_t(y == 0 || y == 7 ? 2 : 3)));
    const __m128i d = _mm_sub_epi16(box, _mm_mullo_epi16(r[y], w));
    // The larger of d and -d is the magnitude; SSE2 has no 16-bit absolute value instruction.
    const __m128i a = _mm_max_epi16(d, _mm_sub_epi16(zero, d));
    // Multiplying by ones adds neighbouring 16-bit magnitudes into 32-bit lanes, so the running
    // total cannot overflow its lanes.
    total = _mm_add_epi32(total, _mm_madd_epi16(a, ones));
  }
  total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4E));
  total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xB1));
  return _mm_cvtsi128_si32(total);
}
double rc_ComputeLaplacian_C(const int16_t* b) { return double(laplacian(b, 8)); }

// The same sum on a coefficient block: the 3 x 3 sums in 16 bits (nine magnitudes below 2^12),
// the centre's multiple and the differences in 32 bits.
double rc_ComputeLaplacian_SSE2(const int16_t* b) {
  const __m128i zero = _mm_setzero_si128();
  __m128i r[8], h[10];
  for (int y = 0; y < 8; ++y) {
    r[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * y));
    h[y + 1] = _mm_add_epi16(r[y], _mm_add_epi16(_mm_slli_si128(r[y], 2), _mm_srli_si128(r[y], 2)));
  }
  h[0] = h[9] = zero;
  const __m128i kx = _mm_setr_epi16(2, 3, 3, 3, 3, 3, 3, 2);
  __m128i total = zero;
  auto absolute = [](__m128i v) {
    // The arithmetic shift yields 0 or -1, and (v xor sign) - sign then negates just the negative
    // lanes.
    const __m128i sign = _mm_srai_epi32(v, 31);
    return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
  };
  for (int y = 0; y < 8; ++y) {
    const __m128i box = _mm_add_epi16(h[y], _mm_add_epi16(h[y + 1], h[y + 2]));
    const __m128i w = _mm_mullo_epi16(kx, _mm_set1_epi16(int16_t(y == 0 || y == 7 ? 2 : 3)));
    // The low and high halves of the product are interleaved below into full 32-bit products,
    // since the difference from box may not fit 16 bits for coefficients.
    const __m128i lo = _mm_mullo_epi16(r[y], w), hi = _mm_mulhi_epi16(r[y], w);
    const __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
    // Doubling each 16-bit value into a 32-bit lane and shifting right by 16 sign-extends it,
    // which box needs because coefficients can be negative.
    const __m128i b0 = _mm_srai_epi32(_mm_unpacklo_epi16(box, box), 16);
    const __m128i b1 = _mm_srai_epi32(_mm_unpackhi_epi16(box, box), 16);
    total = _mm_add_epi32(total, _mm_add_epi32(absolute(_mm_sub_epi32(b0, p0)), absolute(_mm_sub_epi32(b1, p1))));
  }
  total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4E));
  total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xB1));
  return double(_mm_cvtsi128_si32(total));
}

// The sums and sums of squares of the four 8x8 blocks of a 16-wide area: block 2r + c starts
// at p + r x rowOffset + 8c, its rows `stride` apart (frame blocks: rowOffset 8 x stride;
// field blocks: rowOffset one line, stride two).
using Var4Fn = void (*)(int32_t sum[4], int64_t sumSq[4], const uint8_t* p, ptrdiff_t rowOffset, ptrdiff_t stride);

void var4_C(int32_t sum[4], int64_t sumSq[4], const uint8_t* p, ptrdiff_t rowOffset, ptrdiff_t stride) {
  for (int n = 0; n < 4; ++n)
    var_sblk_core_C(&sum[n], &sumSq[n], p + (n >> 1) * rowOffset + 8 * (n & 1), int32_t(stride));
}

// One 16-byte row feeds both blocks of a pair: the two halves of one SAD against zero are the
// blocks' row sums, the squares of each half come from its own multiply-add.
void var4_SSE2(int32_t sum[4], int64_t sumSq[4], const uint8_t* p, ptrdiff_t rowOffset, ptrdiff_t stride) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 2; ++r) {
    const uint8_t* q = p + r * rowOffset;
    __m128i s = zero, ql = zero, qh = zero;
    for (int y = 0; y < 8; ++y) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + y * stride));
      // The SAD against zero leaves the sum of the left eight bytes in the low 64-bit half and of
      // the right eight in the high half, one per block.
      s = _mm_add_epi64(s, _mm_sad_epu8(a, zero));
      const __m128i lo = _mm_unpacklo_epi8(a, zero), hi = _mm_unpackhi_epi8(a, zero);
      ql = _mm_add_epi32(ql, _mm_madd_epi16(lo, lo));
      qh = _mm_add_epi32(qh, _mm_madd_epi16(hi, hi));
    }
    // Sums of squares of 64 bytes stay below 2^22.
    const __m128i t = _mm_add_epi32(_mm_unpacklo_epi32(ql, qh), _mm_unpackhi_epi32(ql, qh));  // l0+l2 h0+h2 l1+l3 h1+h3
    const __m128i u = _mm_add_epi32(t, _mm_srli_si128(t, 8));
    sum[2 * r] = _mm_cvtsi128_si32(s);
    sum[2 * r + 1] = _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
    sumSq[2 * r] = _mm_cvtsi128_si32(u);
    sumSq[2 * r + 1] = _mm_cvtsi128_si32(_mm_srli_si128(u, 4));
  }
}

// The Laplacian magnitudes of an intra macroblock's six blocks summed (the four luminance
// blocks of the 16x16 area at Y, then the chroma blocks at cb and cr).
using MbLapFn = int64_t (*)(const uint8_t* Y, int32_t w, const uint8_t* cb, const uint8_t* cr, int32_t cw);

// The block kernel is a template argument, so each instance calls its kernel directly and the
// dispatch through mb_lap_core happens once per macroblock instead of six times.
template <LapFn Lap>
int64_t mb_laplacian(const uint8_t* Y, int32_t w, const uint8_t* cb, const uint8_t* cr, int32_t cw) {
  int64_t c = 0;
  for (int n = 0; n < 4; ++n) c += Lap(Y + ptrdiff_t(8 * (n >> 1)) * w + 8 * (n & 1), w);
  return c + Lap(cb, cw) + Lap(cr, cw);
}

// Lets the marked functions use AVX2 while the rest of the file keeps the build's baseline. They
// may run only on a processor that has it, which setup_ratectl and setup_rcCompute test before
// storing them.
#define QUARN_RC_AVX2 __attribute__((target("avx2")))

// ComputeLaplacian_SSE2's arithmetic on two blocks at once: rows of block a at pa, of block b
// at pb.
QUARN_RC_AVX2 int32_t laplacian_pair_AVX2(const uint8_t* pa, int32_t sa, const uint8_t* pb, int32_t sb) {
  __m256i r[8];
  for (int y = 0; y < 8; ++y) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa + ptrdiff_t(y) * sa));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb + ptrdiff_t(y) * sb));
    // Block a fills the low 128-bit lane and block b the high one. The value returned covers both
    // blocks, as mb_laplacian_AVX2 relies on when it adds three pairs for six blocks.
    r[y] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(a, b));
  }
  return mve_laplacian_rows_AVX2(r);
}

QUARN_RC_AVX2 int64_t mb_laplacian_AVX2(const uint8_t* Y, int32_t w, const uint8_t* cb, const uint8_t* cr, int32_t cw) {
  int64_t c = laplacian_pair_AVX2(Y, w, Y + 8, w);
  c += laplacian_pair_AVX2(Y + ptrdiff_t(8) * w, w, Y + ptrdiff_t(8) * w + 8, w);
  return c + laplacian_pair_AVX2(cb, cw, cr, cw);
}

// var4_SSE2 with both pairs of blocks at once: the upper pair's row in the low lane, the lower
// pair's in the high one.
QUARN_RC_AVX2 void var4_AVX2(int32_t sum[4], int64_t sumSq[4], const uint8_t* p, ptrdiff_t rowOffset,
                             ptrdiff_t stride) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i s = zero, ql = zero, qh = zero;
  for (int y = 0; y < 8; ++y) {
    const __m256i a = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + rowOffset + y * stride)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + y * stride)));
    s = _mm256_add_epi64(s, _mm256_sad_epu8(a, zero));
    const __m256i lo = _mm256_unpacklo_epi8(a, zero), hi = _mm256_unpackhi_epi8(a, zero);
    ql = _mm256_add_epi32(ql, _mm256_madd_epi16(lo, lo));
    qh = _mm256_add_epi32(qh, _mm256_madd_epi16(hi, hi));
  }
  // Per lane: left block's and right block's squares (sums of 64 bytes' squares stay below 2^22).
  const __m256i t = _mm256_add_epi32(_mm256_unpacklo_epi32(ql, qh), _mm256_unpackhi_epi32(ql, qh));
  const __m256i u = _mm256_add_epi32(t, _mm256_srli_si256(t, 8));
  const __m128i s0 = _mm256_castsi256_si128(s), s1 = _mm256_extracti128_si256(s, 1);
  const __m128i u0 = _mm256_castsi256_si128(u), u1 = _mm256_extracti128_si256(u, 1);
  sum[0] = _mm_cvtsi128_si32(s0);
  sum[1] = _mm_cvtsi128_si32(_mm_srli_si128(s0, 8));
  sum[2] = _mm_cvtsi128_si32(s1);
  sum[3] = _mm_cvtsi128_si32(_mm_srli_si128(s1, 8));
  sumSq[0] = _mm_cvtsi128_si32(u0);
  sumSq[1] = _mm_cvtsi128_si32(_mm_srli_si128(u0, 4));
  sumSq[2] = _mm_cvtsi128_si32(u1);
  sumSq[3] = _mm_cvtsi128_si32(_mm_srli_si128(u1, 4));
}

// The selected kernels start as the C versions, so measuring works before any setup call. Relaxed
// access is enough because a pointer is complete in itself and publishes no other data.
std::atomic<Var4Fn> var4_core{var4_C};
std::atomic<MbLapFn> mb_lap_core{mb_laplacian<ComputeLaplacian_C>};
std::atomic<LapFn> lap_core{ComputeLaplacian_C};
std::atomic<RcLapFn> rc_lap_core{rc_ComputeLaplacian_C};
constexpr auto kRelaxed = std::memory_order_relaxed;

inline Trc_params* P(stMpegVideoEncoder* h) { return static_cast<Trc_params*>(h->ratectl); }
// The buffer size is held in units of 16384 bits: 112 gives 1835008 bits. The widening comes
// before the multiplication so that large sizes do not overflow.
inline int64_t buffer_bits(const stMpegVideoEncoder* h) { return int64_t(h->vbv_buffer_size) * 16384; }
inline bool subgop(const stMpegVideoEncoder* h) { return h->pict_table_in_use != 0; }

// Sets the coefficient magnitudes above which rc_DeterminQMin refuses quantiser 2. L is four times
// the largest level, 255 for MPEG-1 and 2047 for MPEG-2: a matrix weight of 16 gives (16 x 8188 -
// 1) / 32 = 4093 in MPEG-2. A null matrix pointer means the default matrix.
void init_qmin(stMpegVideoEncoder* h, RcState& s) {
  const int32_t L = h->fix.mpeg1 ? 1020 : 8188;
  const uint8_t* iq = h->fix.intra_q ? h->fix.intra_q : default_intra_quantizer_matrix;
  const uint8_t* nq = h->fix.inter_q ? h->fix.inter_q : inter_quantizer_matrices[0];
  const int32_t W[4] = {iq[1], iq[8], nq[0], nq[1]};
  for (int i = 0; i < 4; ++i) s.qmin[i] = (W[i] * L - 1) / 32;
}

}  // namespace

// Tolerance in percent of the target, by size class. In class 5 a target of 200 bits has a margin
// of 40, inside which a quantiser taken over from a neighbour or from the class is kept. Small
// classes get wide margins because their bit counts are small.
const int32_t sgDiffMaginRate[28] = {60, 50, 30, 25, 24, 20, 14, 14, 14, 10, 10, 10, 10, 9,
                                     9,  8,  8,  8,  8,  7,  7,  7,  6,  6,  6,  6,  6,  6};
// Upper limit, by size class, for quantisers that RCMB_ComputeQScale takes over from a result that
// cost too many bits or reads from the curve.
const int32_t sgInterMB_QThreshold[28] = {10, 10, 12, 14, 16, 16, 18, 18, 20, 22, 20, 22, 22, 24,
                                          26, 26, 26, 26, 28, 28, 30, 30, 32, 32, 34, 34, 36, 38};
// Turns the filter level 0 to 15 that the rate control works with into the count rc_calc_mquant
// hands to its caller. Level 15 is reached through force_coarse.
const int32_t sgLFLevel[16] = {0, 1, 3, 6, 10, 15, 21, 28, 36, 43, 49, 45, 54, 58, 61, 63};

// Any nonzero `intra` selects the intra rows, so a masked flag can be passed as it is. The class
// is clamped, so no index leaves the table.
const int32_t* rc_lap_row(int32_t intra, int32_t g) { return lap_tables().row[intra ? 1 : 0][std::clamp(g, 0, 27)]; }

// Classes widen with complexity: steps of 500 up to 1000, of 1000 up to 20000, then of 5000.
// Complexity 700 is class 1, 2500 is (2500 - 1000) / 1000 + 2 = 3, and 30000 is 10000 / 5000 + 21
// = 23. Negative values fall in class 0.
int32_t rc_size_class(double complexity) {
  const int64_t c = int64_t(complexity);
  if (c >= 50001) return 27;
  if (c >= 20001) return int32_t((c - 20000) / 5000 + 21);
  if (c >= 1001) return int32_t((c - 1000) / 1000 + 2);
  return int32_t(std::max<int64_t>(c, 0) / 500);
}

Trc_params* rc_params(stMpegVideoEncoder* h) { return h ? P(h) : nullptr; }

// The cleared record matters: rc_init_seq takes zero in the TM5 fields as not set and fills in
// starting values. Returns -1 and leaves ratectl null when there is no memory.
int32_t SetupRateCtrl(stMpegVideoEncoder* h) {
  if (!h) return -1;
  Trc_params* p = static_cast<Trc_params*>(mie_calloc(1, sizeof(Trc_params)));
  h->ratectl = p;
  if (!p) return -1;
  p->Kp = p->Kp_saved = 1.0;
  p->Kb = p->Kb_saved = 1.4;
  return 0;
}

void TerminateRateCtrl(stMpegVideoEncoder* h) {
  if (!h) return;
  mie_free(h->ratectl);
  h->ratectl = nullptr;
}

// Accepts values above 0 and up to 3. The test is written as !(k > 0) so that a NaN is refused
// too.
int32_t setQuantizeRateKp(stMpegVideoEncoder* h, float k) {
  if (!h || !P(h) || !(k > 0) || k > 3) return 1;
  P(h)->Kp = k;
  return 0;
}
int32_t setQuantizeRateKb(stMpegVideoEncoder* h, float k) {
  if (!h || !P(h) || !(k > 0) || k > 3) return 1;
  P(h)->Kb = k;
  return 0;
}
float getQuantizeRateKp(stMpegVideoEncoder* h) { return h && P(h) ? float(P(h)->Kp) : 0.0f; }
float getQuantizeRateKb(stMpegVideoEncoder* h) { return h && P(h) ? float(P(h)->Kb) : 0.0f; }

// Zeroes the complexities and virtual buffers, which makes the next rc_init_seq derive them afresh
// from the bit rate. Without this call they carry over from the previous sequence.
void init_rctl(stMpegVideoEncoder* h) {
  if (!h || !P(h)) return;
  RcTm5& t = P(h)->s.tm5;
  t.Xi = t.Xp = t.Xb = 0;
  t.r = t.d0i = t.d0p = t.d0b = 0;
}

void rc_init_seq(stMpegVideoEncoder* h) {
  Trc_params* p = P(h);
  if (!p) return;
  RcState& s = p->s;
  RcTm5& t = s.tm5;
  const double br = h->bit_rate, fr = h->frame_rate;
  if (!t.r) t.r = rnd(2 * br / fr);
  t.vbv_delay_sum = 0;
  // Starts at 1 with a sum of 0, so the average in rc_init_GOP has a nonzero divisor.
  t.vbv_delay_count = 1;
  s.R = 0;
  s.bitcnt_EOP = 0;
  s.decoding_time = 0;
  s.next_ip_delay = 0;
  s.size_factor = 1.1;
  if (!t.Xi) t.Xi = double(rnd(160 * br / 115));
  if (!t.Xp) t.Xp = double(rnd(60 * br / 115));
  if (!t.Xb) t.Xb = double(rnd(42 * br / 115));
  if (!t.d0i) t.d0i = rnd(10 * double(t.r) / 31);
  if (!t.d0p) t.d0p = rnd(p->Kp * 10 * double(t.r) / 31);
  if (!t.d0b) t.d0b = rnd(p->Kb * 10 * double(t.r) / 31);
  // Lower limit of the virtual buffer, about -130304 at 6 Mbit/s and 30 pictures per second.
  // rc_limit_d applies it.
  s.d_min = -rnd(br * 0.65152 / fr);
  init_qmin(h, s);
}

void rc_UpdateOnNumPicInGOPChange(stMpegVideoEncoder* h, int64_t bitRate, int32_t nI, int32_t nP, int32_t nB,
                                  double frameRate) {
  Trc_params* p = P(h);
  if (!p) return;
  RcState& s = p->s;
  // The bits per picture are truncated before they are multiplied: 6 Mbit/s at 30 pictures per
  // second with 1 I, 4 P and 10 B pictures gives 200000 x 15 = 3000000.
  const int64_t G = int64_t(double(bitRate) / frameRate) * (nI + nP + nB);
  s.gop_budget = G;
  for (int i = 0; i < 8; ++i) s.frac[i] = int64_t(double(G) * kFractions[i]);
  s.b998 = int64_t(double(G) * 0.998);
  const int64_t ib = int64_t(double(s.b998) / (nB * 25.5 / 120 + nP * 54.0 / 120 + nI));
  s.set[0] = derive(ib);
  s.set[1] = derive(int64_t(double(ib) * 54 / 120));
  s.set[2] = derive(int64_t(double(ib) * 25.5 / 120));
}

void rc_init_OnStart(stMpegVideoEncoder* h, int64_t bitRate, int32_t nI, int32_t nP, int32_t nB, double frameRate) {
  Trc_params* p = P(h);
  if (!p) return;
  RcState& s = p->s;
  // The values that have to outlive the clear are copied out first. A member added to RcState that
  // must survive a restart needs the same treatment.
  const RcTm5 tm5 = s.tm5;
  const double df = s.decoding_time, ip = s.next_ip_delay, sf = s.size_factor;
  memset(&s, 0, sizeof s);
  s.tm5 = tm5;
  // The sequence start's VBV values and virtual-buffer limit survive the clear.
  s.decoding_time = df;
  s.next_ip_delay = ip;
  s.size_factor = sf > 0 ? sf : 1.1;
  s.d_min = -rnd(double(bitRate) * 0.65152 / frameRate);
  init_qmin(h, s);
  s.bits_per_frame = double(bitRate) / frameRate;
  if (h->still) {
    // The size target: the limit, lowered by the still-picture loop while a picture does not fit.
    const int64_t size = h->still_target > 0 ? h->still_target : h->still_size_limit;
    s.gop_budget = 8 * size;
    s.b998 = int64_t(8.0 * double(size) * 0.998);
    s.set[0] = derive(s.b998);
  } else {
    rc_UpdateOnNumPicInGOPChange(h, bitRate, nI, nP, nB, frameRate);
  }
  s.gop_overrun = 0;
  s.reserve = 0;
  if (subgop(h)) rcMBQuant_Init(&s.mbq);
}

void rc_InitGOPPS(stMpegVideoEncoder* h, int32_t N) {
  Trc_params* p = P(h);
  if (!p) return;
  RcState& s = p->s;
  if (subgop(h)) {
    // The budget is what the stream may have used by the end of the next N pictures less what it
    // has used, so savings and overspending carry into the new GOP. With 200000 bits per picture,
    // 30 pictures coded and N = 15 it is 9000000 minus the bit count.
    const int64_t B = int64_t(s.bits_per_frame) * (N + h->coded_pictures) - bitcount(h);
    s.exported[0] = int32_t(clamp32(int64_t(double(B) * 0.998)));
    for (int i = 0; i < 8; ++i) s.exported[i + 1] = int32_t(clamp32(int64_t(double(B) * kFractions[i])));
  } else {
    s.exported[0] = int32_t(clamp32(s.gop_budget));
    for (int i = 0; i < 8; ++i) s.exported[i + 1] = int32_t(clamp32(s.frac[i]));
  }
}

void rc_init_GOP(stMpegVideoEncoder* h, int32_t np, int32_t nb) {
  Trc_params* p = P(h);
  if (!p) return;
  RcState& s = p->s;
  RcTm5& t = s.tm5;
  s.R += rnd((1 + np + nb) * h->bit_rate / h->frame_rate);
  s.gop_bits = 0;
  if (h->fix.fieldpic) {
    s.Np = 2 * np + 1;
    s.Nb = 2 * nb;
  } else {
    s.Np = np;
    s.Nb = nb;
  }
  s.Np0 = s.Np;
  s.Nb0 = s.Nb;
  if (h->coded_pictures >= 1 && t.vbv_delay_count > 0) {
    // Compares the mean vbv_delay of the last GOP with the time a full buffer takes to drain, both
    // in 90 kHz ticks. A mean 10000 ticks short changes size_factor by -0.01; one GOP moves it by
    // at most 0.02 and it is kept at 0.95 or more. rc_init_pict scales its largest target by it.
    double g = (double(t.vbv_delay_sum) / double(t.vbv_delay_count) -
                double(buffer_bits(h)) * 90000.0 / h->bit_rate) * 0.000001;
    g = std::clamp(g, -0.02, 0.02);
    s.size_factor = std::max(0.95, s.size_factor + g);
    t.vbv_delay_sum = 0;
    t.vbv_delay_count = 1;
  }
  s.pict_in_gop = 0;
  s.avg_q_last = 0;
  s.non_i_bits = 0;
}

void rc_init_for_skip(stMpegVideoEncoder* h) {
  Trc_params* p = P(h);
  if (!p) return;
  RcState& s = p->s;
  RcTm5& t = s.tm5;
  if (s.R < 0 || h->skipped_pictures >= 1) {
    // Raises the three virtual buffers to at least 5/31 of r when the budget is overdrawn or
    // skipped pictures are in use, so that the quantiser of rc_start_mb does not begin too fine.
    const int64_t lo = t.r * 5 / 31;
    t.d0i = std::max(t.d0i, lo);
    t.d0p = std::max(t.d0p, lo);
    t.d0b = std::max(t.d0b, lo);
  }
}

// ---- Measures ----

namespace {
// The activity of a macroblock and the sum of its four luminance block sums.
double mb_activity(stMpegVideoEncoder* h, const uint8_t* luma, int32_t stride, int32_t* lumSum) {
  const Var4Fn var = var4_core.load(kRelaxed);
  int64_t v = INT64_MAX;
  int32_t sum[4];
  int64_t sq[4];
  var(sum, sq, luma, ptrdiff_t(8) * stride, stride);
  // 64 x sum of squares - sum squared is 4096 times the block variance, which keeps the comparison
  // in integers. The division at the end gives 1 plus the smallest variance: a variance of 25
  // gives 26, and a flat block gives exactly 1.
  for (int n = 0; n < 4; ++n) v = std::min(v, 64 * sq[n] - int64_t(sum[n]) * sum[n]);
  if (lumSum) *lumSum = sum[0] + sum[1] + sum[2] + sum[3];
  // Interlaced frame pictures also try the blocks made of alternate lines, because a macroblock
  // that moves between fields may be flat within each field. The luminance sum is taken before
  // this step reuses the array.
  if (h && !h->progressive_sequence && h->dyn.picture_structure == 3) {
    var(sum, sq, luma, stride, ptrdiff_t(2) * stride);
    for (int n = 0; n < 4; ++n) v = std::min(v, 64 * sq[n] - int64_t(sum[n]) * sum[n]);
  }
  return double(v + 4096) / 4096.0;
}
}  // namespace

double ComputeMBActj(stMpegVideoEncoder* h, const uint8_t* luma, int32_t stride) {
  return mb_activity(h, luma, stride, nullptr);
}

double rc_mb_activity(stMpegVideoEncoder* h, const uint8_t* luma, int32_t stride, int32_t* lumSum) {
  return mb_activity(h, luma, stride, lumSum);
}

int32_t ComputeLaplacian(const uint8_t* p, int32_t stride) { return lap_core.load(kRelaxed)(p, stride); }
int64_t rc_intra_mb_laplacian(const uint8_t* Y, int32_t w, const uint8_t* cb, const uint8_t* cr, int32_t cw) {
  return mb_lap_core.load(kRelaxed)(Y, w, cb, cr, cw);
}
double rc_ComputeLaplacian(const int16_t* block) { return rc_lap_core.load(kRelaxed)(block); }

namespace {

// The estimated bits of a quantised block's levels in scan order from `first`: cost(level, run)
// for each nonzero level after its run of zeros.
template <typename Cost>
int32_t level_bits(const int16_t* lv, const uint8_t* scan, uint64_t mask, int first, Cost cost) {
  // One step per nonzero level (no branch per zero).
  mask &= ~uint64_t(0) << first;
  int32_t bits = 0, next = first;
  while (mask) {
    const int i = __builtin_ctzll(mask);
    mask &= mask - 1;
    // i - next is the run of zeros since the last nonzero level: levels at scan positions 1 and 4,
    // starting from 1, have runs 0 and 2.
    bits += cost(abs(lv[scan[i]]), i - next);
    next = i + 1;
  }
  return bits;
}

}  // namespace

namespace {
// The intra estimate's cost of a level by its run (0 to 62) and magnitude capped at 16.
struct IntraCostTable {
  uint8_t cost[64][32] = {};
  constexpr IntraCostTable() {
    for (int run = 0; run < 64; ++run)
      for (int l = 1; l <= 16; ++l) cost[run][l] = uint8_t(l * (run + 1) < 16 ? (run + 2) * l : 24);
  }
};
constexpr IntraCostTable kIntraCost;
}  // namespace

// Quantises the six blocks at q and estimates the bits of their levels without writing anything.
// The two paths have to give the same figure, or the quantiser choice would depend on the
// processor.
int32_t ComputeIntraMBBits(stMpegVideoEncoder* h, const int16_t* blocks, int32_t q) {
  const QuantIntraFn qi = mve_kernels.quant_intra.load(kRelaxed);
  const uint8_t* scan = h->dyn.alternate_scan ? alternate_scan_order : zig_zag_scan;
  const bool alternate = h->dyn.alternate_scan;
  // The AVX2 quantiser gives its levels' scan masks at once.
  const bool withMask = qi == quant_intra_AVX2;
  const int32_t maxLevel = h->fix.mpeg1 ? 255 : 2047;
  // The cost of a level of 16 or more is that of 16 (24 bits whatever its run).
  const auto cost = [](int32_t l, int32_t run) { return l * (run + 1) < 16 ? (run + 2) * l : 24; };
  uint64_t masks[6];
  if (withMask) {
    // The AVX2 quantiser's magnitudes capped at 16 as bytes in scan order: no levels stored
    // and no scan table read per level.
    alignas(32) uint8_t mag[6 * 64];
    // Capping the magnitudes at 16 leaves the estimate unchanged, because a level of 16 or more
    // costs 24 after any run, and it keeps the index inside kIntraCost.
    quant_intra_magnitudes6_AVX2(blocks, h->fix.intra_q, q, std::min(maxLevel, 16), alternate, mag, masks);
    int32_t bits = 0;
    for (int n = 0; n < 6; ++n) {
      const uint8_t* b = mag + 64 * n;
      uint64_t mask = masks[n] & ~uint64_t(1);
      for (int32_t next = 1; mask; mask &= mask - 1) {
        const int i = __builtin_ctzll(mask);
        bits += kIntraCost.cost[i - next][b[i]];
        next = i + 1;
      }
    }
    return bits;
  }
  alignas(32) int16_t lv[6 * 64];
  for (int n = 0; n < 6; ++n) {
    qi(blocks + 64 * n, lv + 64 * n, h->dyn.intra_dc_precision, h->fix.intra_q, q, maxLevel);
    masks[n] = mve_block_scan_mask(lv + 64 * n, alternate);
  }
  int32_t bits = 0;
  for (int n = 0; n < 6; ++n)
    bits += level_bits(lv + 64 * n, scan, masks[n], 1, cost);
  return bits;
}

int32_t ComputeNonIntraMBBits(stMpegVideoEncoder* h, const int16_t* blocks, int32_t q) {
  const QuantNonIntraFn qn = mve_kernels.quant_non_intra.load(kRelaxed);
  const uint8_t* scan = h->dyn.alternate_scan ? alternate_scan_order : zig_zag_scan;
  const bool alternate = h->dyn.alternate_scan;
  alignas(16) int16_t lv[64];
  // A fixed 30 bits are counted for the macroblock before any level, so one with no levels left
  // still has an estimate of 30.
  int32_t bits = 30;
  for (int n = 0; n < 6; ++n) {
    qn(blocks + 64 * n, lv, h->fix.inter_q, q, h->fix.mpeg1 ? 255 : 2047);
    bits += level_bits(lv, scan, mve_block_scan_mask(lv, alternate), 0, [](int32_t l, int32_t run) {
      // Levels or runs above 15, and pairs without a code, count as 24 bits, the length of an
      // MPEG-2 escape code.
      const int32_t len = (l > 15 || run > 15) ? 0 : kVlcLength.len[l][run];
      return len ? int32_t(len) : 24;
    });
  }
  return bits;
}

namespace {

struct ActSums {
  double activity = 0, complexity = 0;
  int64_t est_bits = 0, sum_O = 0;
};

struct ActArgs {
  double avg;
};

constexpr int32_t kMaxActivityJobs = 256;

// Measures the macroblocks on luma lines [first, last) and returns their sums. It writes just the
// records of its own rows, which lets activity_pass run bands in parallel; `first` must be a
// multiple of 16.
ActSums actj_rows(stMpegVideoEncoder* h, double avg, int32_t first, int32_t last) {
  ActSums r;
  const TpictureData_tag* pic = h->current;
  const int32_t w = h->fix.width, cw = h->fix.chrom_width;
  const bool intraPicture = h->dyn.picture_coding_type == 1;
  const bool measured = h->measured_picture && h->measured_picture == pic;
  for (int32_t y = first; y < last; y += 16)
    for (int32_t x = 0; x < w; x += 16) {
      mbinfo& m = h->mbi[(y / 16) * h->fix.mb_width + x / 16];
      const uint8_t* Y = pic->Y + ptrdiff_t(y) * w + x;
      // Read before the measurement below replaces m.act, since the size estimate needs the
      // activity the transform left there, as does the average it is compared with.
      const double transformAct = m.act;
      // The transform of this picture measured its macroblocks already (the same values).
      if (!measured) {
        m.act = mb_activity(h, Y, w, &m.lum_sum);
        if (intraPicture) {
          const ptrdiff_t o = ptrdiff_t(y / 2) * cw + x / 2;
          m.complexity = double(rc_intra_mb_laplacian(Y, w, pic->Cb + o, pic->Cr + o, cw));
        }
      }
      int32_t O = m.bits_q4;
      if (intraPicture && O <= 99) {
        const float a = float(transformAct), v = float(avg);
        const float den = 2 * a + v;
        if (den > 0) O = int32_t(float(O) * (a + 2 * v) / den);
      }
      m.size_O = O;
      const double c = m.complexity;
      // Rough bits by complexity: an intra macroblock at 20000 gets 107 + 50 = 157, a predicted
      // one at 30000 gets 86. The quantiser choice compares this figure with the target when the
      // picture level is raised.
      if (c < 14001)
        m.class_bits = 20;
      else if (m.mb_type & kMbIntra)
        m.class_bits = int32_t(c * 0.0053684 + 0.5) + 50;
      else
        m.class_bits = c > 40000 ? 115 : c > 25000 ? 86 : 50;
      r.activity += m.act;
      r.complexity += c;
      r.est_bits += m.class_bits;
      r.sum_O += O;
    }
  return r;
}

}  // namespace

void* calc_actj_proc(void* arg) {
  MveJobArg* a = static_cast<MveJobArg*>(arg);
  const ActArgs* args = static_cast<const ActArgs*>(a->a[0]);
  ActSums* out = static_cast<ActSums*>(a->a[1]);
  *out = actj_rows(a->handle, args->avg, a->first_line, a->last_line);
  return nullptr;
}

namespace {

ActSums activity_pass(stMpegVideoEncoder* h) {
  double avg = 0;
  // The average has to be formed before any band starts, because the bands may overwrite the
  // activities it is made from.
  for (int32_t k = 0; k < h->fix.mb_count; ++k) avg += h->mbi[k].act;
  avg = h->fix.mb_count ? avg / h->fix.mb_count : 0;
  const int32_t L = h->fix.height;
  if (h->workers < 2 || !h->jobs || !h->job_args[kJobActivity]) return actj_rows(h, avg, 0, L);
  ActArgs args{avg};
  const int32_t per = mve_lines_per_job(L, int32_t(h->workers));
  const int32_t count = (L + per - 1) / per;
  // One sum record per job, on this stack (no allocation per picture).
  ActSums sums[kMaxActivityJobs];
  // More bands than the stack array holds are handled on the calling thread alone; no job has been
  // queued at this point.
  if (count > kMaxActivityJobs) return actj_rows(h, avg, 0, L);
  MveJobArg* a = h->job_args[kJobActivity];
  for (int32_t j = 0; j < count; ++j) {
    a[j].first_line = j * per;
    a[j].last_line = (j + 1) * per < L ? (j + 1) * per : L;
    a[j].a[0] = &args;
    a[j].a[1] = &sums[j];
    if (j + 1 < count) h->jobs->AddTask(uint32_t(kJobActivity), &a[j]);
  }
  // The calling thread takes the last band (the shortest) instead of waiting idle for a worker.
  calc_actj_proc(&a[count - 1]);
  // args and sums lie on this stack frame and the queued jobs point into it, so the wait must come
  // before the sums are read and before the function returns.
  h->jobs->WaitForCompletion(uint32_t(kJobActivity));
  ActSums total;
  // Adding in band order keeps the floating-point totals independent of which worker finished
  // first.
  for (int32_t j = 0; j < count; ++j) {
    total.activity += sums[j].activity;
    total.complexity += sums[j].complexity;
    total.est_bits += sums[j].est_bits;
    total.sum_O += sums[j].sum_O;
  }
  return total;
}

}  // namespace

// ---- Buffer queries ----

int32_t rc_get_buffer_delay(stMpegVideoEncoder* h) {
  const RcState& s = P(h)->s;
  const double br = h->bit_rate;
  return int32_t(s.decoding_time -
                 (double(bitcount(h)) * 90000 / br + 0.2 * double(buffer_bits(h)) * 90000 / br));
}

// The fewest bits the picture may take, counted from bit position c, if the buffer is not to be
// overfull one picture period after the decoding time. Zero or less means there is no lower bound.
// rc_OverFlowPadding applies the same formula at the current position.
int32_t rc_GetMinPictureBits(stMpegVideoEncoder* h, int64_t c) {
  const RcState& s = P(h)->s;
  const double br = h->bit_rate;
  const int64_t total = int64_t(br / h->frame_rate + s.decoding_time * br / 90000);
  return int32_t(clamp32(total - c - buffer_bits(h)));
}

int32_t rc_GetMaxPictureBits(stMpegVideoEncoder* h, int64_t c) {
  const RcState& s = P(h)->s;
  const double br = h->bit_rate;
  const int64_t total = int64_t(s.decoding_time * br / 90000 + 2 * br / h->frame_rate);
  return int32_t(clamp32(total - c));
}

// Nonzero when the picture does not fit the VBV. In mode 2 the test reads peak_fullness, from
// which rc_update_pict takes the picture's bits; otherwise it asks whether the bits written plus
// 1500 arrive before the decoding time.
int32_t check_overflow(stMpegVideoEncoder* h) {
  const RcState& s = P(h)->s;
  if (h->fix.bitrate_mode == 2) return s.peak_fullness < 1000;
  return s.decoding_time < double(bitcount(h) + 1500) * 90000 / h->bit_rate;
}

// Points into the live state: entry 0 is the GOP budget and entries 1 to 8 its shares. The next
// rc_InitGOPPS or rc_rewind_params overwrites them.
const int32_t* GetRateControlInfo(stMpegVideoEncoder* h) { return P(h)->s.exported; }
int32_t GetGOPSize(stMpegVideoEncoder* h) { return P(h)->s.exported[0]; }
double rc_GetDecodingTime(stMpegVideoEncoder* h) { return P(h)->s.decoding_time; }
int64_t rc_GetBitcnt_EOP(stMpegVideoEncoder* h) { return P(h)->s.bitcnt_EOP; }

// Keeps one checkpoint, which a second call replaces. The macroblock records of the handle are not
// part of it; rc_rewind_params brings back the rate-control state and the two ratios alone.
void rc_keep_params(stMpegVideoEncoder* h) {
  Trc_params* p = P(h);
  p->saved = p->s;
  p->Kp_saved = p->Kp;
  p->Kb_saved = p->Kb;
}

void rc_rewind_params(stMpegVideoEncoder* h) {
  Trc_params* p = P(h);
  p->s = p->saved;
  p->Kp = p->Kp_saved;
  p->Kb = p->Kb_saved;
}

// ---- Picture start ----

void rc_init_pict(stMpegVideoEncoder* h, TpictureData_tag* picture) {
  Trc_params* p = P(h);
  if (!p) return;
  RcState& s = p->s;
  RcTm5& t = s.tm5;
  const double br = h->bit_rate, fr = h->frame_rate;
  const int32_t type = h->dyn.picture_coding_type;
  // An eighth of the average picture size is the least target for any type.
  const int64_t Tmin = rnd(br / (8 * fr));
  double k;
  if (type == 1) {
    s.T = rnd(double(s.R) / (1 + s.Np * t.Xp / (t.Xi * p->Kp) + s.Nb * t.Xb / (t.Xi * p->Kb)));
    s.d = t.d0i;
    k = 0.3;
  } else if (type == 2) {
    s.T = rnd(double(s.R) / (s.Np + s.Nb * p->Kp * t.Xb / (p->Kb * t.Xp)));
    s.d = t.d0p;
    k = 0.1;
  } else {
    s.T = rnd(double(s.R) / (s.Nb + s.Np * p->Kb * t.Xp / (p->Kp * t.Xb)));
    s.d = t.d0b;
    k = 0.05;
  }
  const int64_t Tmax = int64_t(floor(h->N * s.size_factor * double(Tmin) * 8 * k));
  if (s.T < Tmin)
    s.T = Tmin;
  else if (!h->still && s.T > Tmax)
    s.T = Tmax;
  // Holds the bit position of the picture's start until rc_update_pict turns it into the picture's
  // size.
  s.S = bitcount(h);
  s.Q = 0;
  // Fills size_O and the complexity of every macroblock, which RCMB_InitPict divides the picture
  // by. This function must therefore run before calc_vbv_delay.
  const ActSums a = activity_pass(h);
  s.est_bits = a.est_bits;
  s.sum_O = a.sum_O;
  s.sum_act = a.activity;
  s.overrun = 0;
  // Current size set.
  if (subgop(h) && picture && picture->lookahead_target > 0)
    s.cur = derive(picture->lookahead_target);
  else
    s.cur = s.set[type == 3 ? 2 : type == 2 ? 1 : 0];
  if (picture && picture->picture_bits && picture->average_bits) {
    const uint64_t v = uint64_t(int64_t(double(picture->picture_bits) * (br / fr) / double(picture->average_bits)));
    s.cur = derive(int64_t(type == 1 ? v * 4 / 3 : v * 3 / 4));
  }
  if (type == 1 && !subgop(h) && !h->still) {
    const int32_t slack = rc_get_buffer_delay(h);
    const int32_t L = s.gop_overrun;
    double f = L >= 4 ? 0.62 : L == 3 ? 0.72 : 0.85;
    if (L < 2 && slack > 9999) f = slack < 15000 ? 0.92 : (L == 0 ? 1.0 : 0.92);
    s.cur.base = rnd(double(s.cur.ref) * f);
    s.cur.high = rnd(double(s.cur.high) * f);
  }
  // Picture level, with boosts from the reserve bank.
  {
    const int64_t E = s.est_bits;
    const int32_t slack = rc_get_buffer_delay(h);
    const int64_t step = rnd(double(s.cur.base) * 0.1);
    int boosts = 0;
    // Each pass rates the estimate against the size set. With a base of 100000 an estimate of
    // 90000 exceeds 88 percent and is level 2; after one boost of 10000 it is level 1 and after
    // two level 0. The boost count ends the loop after five at the latest.
    for (;;) {
      if (E > s.cur.high) {
        s.level = 4, s.level_f_add = 12, s.level_q_add = 14;
      } else if (E > rnd(double(s.cur.base) * 0.95)) {
        s.level = 3, s.level_f_add = 12, s.level_q_add = 12;
      } else if (E > rnd(double(s.cur.base) * 0.88)) {
        s.level = 2, s.level_f_add = 10, s.level_q_add = 8;
      } else if (E > rnd(double(s.cur.base) * 0.8)) {
        s.level = 1, s.level_f_add = 8, s.level_q_add = 4;
      } else {
        s.level = 0, s.level_f_add = 0, s.level_q_add = 0;
      }
      if ((slack >= 20000 || s.level == 0) && boosts <= 4 && s.reserve >= rnd(double(s.set[0].base) * 0.0982046) && s.cur.ref > 0) {
        ++boosts;
        s.reserve -= step;
        const int64_t nref = s.cur.ref + step;
        const double ratio = double(nref) / double(s.cur.ref);
        s.cur.base = rnd(double(s.cur.ref) * ratio);
        s.cur.high = rnd(double(s.cur.high) * ratio);
        s.cur.ref = nref;
      } else {
        break;
      }
    }
  }
  s.delay_level = 0;
  // The first picture is left at 0 because calc_vbv_delay has not yet set the decoding time its
  // slack would be measured from.
  if (!h->still && h->coded_pictures > 0) {
    const int32_t slack = rc_get_buffer_delay(h);
    s.delay_level = slack < 4000 ? 3 : slack < 8000 ? 2 : slack < 12000 ? 1 : 0;
  }
}

// ---- Picture header time ----

int32_t calc_vbv_delay(stMpegVideoEncoder* h) {
  Trc_params* p = P(h);
  if (!p) return 0xFFFF;
  RcState& s = p->s;
  RcTm5& t = s.tm5;
  const double fr = h->frame_rate, br = h->bit_rate;
  const int32_t type = h->dyn.picture_coding_type;
  const bool frame = h->dyn.picture_structure == 3;
  const bool rff = h->dyn.repeat_first_field != 0, tff = h->dyn.top_field_first != 0;
  // The display time of the picture in 90 kHz ticks: two fields, or three with repeat_first_field,
  // so 3003 or 4504.5 at 29.97 pictures per second. In a progressive sequence the flags repeat
  // whole frames, two or three in all.
  auto b_delay = [&]() {
    if (h->progressive_sequence) return rff ? (tff ? 270000 / fr : 180000 / fr) : 90000 / fr;
    if (!frame) return 90000 / (2 * fr);
    return rff ? 270000 / (2 * fr) : 180000 / (2 * fr);
  };
  double delay;
  if (type == 3) {
    delay = b_delay();
  } else if (frame) {
    delay = s.next_ip_delay;
    s.next_ip_delay = b_delay();
  } else {
    const bool firstField = (tff && h->dyn.picture_structure == 1) || (!tff && h->dyn.picture_structure == 2);
    if (firstField) {
      delay = 90000 / (2 * fr);
    } else {
      // The first field already advanced half a picture, so the second takes what is left of the
      // stored display time.
      delay = s.next_ip_delay - 90000 / (2 * fr);
      s.next_ip_delay = b_delay();
    }
  }
  const bool peak = h->fix.bitrate_mode == 2;
  const double peakRate = h->max_bit_rate > 0 ? h->max_bit_rate : br;
  // A decoding time of 0 marks the sequence start. Decoding begins with the buffer 7/8 full (14336
  // of each 16384 bits): size 112 gives 1605632 bits, about 24084 ticks at 6 Mbit/s.
  if (s.decoding_time == 0) {
    const double fill = double(h->vbv_buffer_size) * 14336;
    if (peak) s.peak_fullness = int64_t(fill);
    delay = fill * 90000 / (peak ? peakRate : br);
    if (!frame) s.next_ip_delay = double(int64_t(90000 / fr + 0.5));
  }
  s.decoding_time += delay;
  // Mode 2 refills at the peak rate, and the minimum stops the fullness at the buffer size.
  s.peak_fullness = std::min(int64_t(double(s.peak_fullness) + delay * peakRate / 90000), buffer_bits(h));
  int64_t vbv = int64_t(s.decoding_time - double(bitcount(h)) * 90000 / br);
  // Bits the picture may use before the buffer runs empty, with 2000 held back.
  s.room = (peak ? s.peak_fullness : int64_t(s.decoding_time * br / 90000 - double(bitcount(h)))) - 2000;
  t.vbv_delay_sum += vbv;
  t.vbv_delay_count += 1;
  // A size set larger than the room is rebuilt from three quarters of it: room 200000 under a base
  // of 300000 gives a base of 150000. It has to happen before RCMB_InitPict receives the base.
  if (!h->still && s.room < s.cur.base) s.cur = derive(s.room * 3 / 4);
  // vbv_delay is a 16-bit header field. The unclamped value went into the average above.
  vbv = std::clamp<int64_t>(vbv, 0, 65535);
  h->dyn.vbv_delay = int32_t(vbv);
  RCMB_InitPict(h, s.sum_O, s.cur.base);
  if (subgop(h)) {
    int64_t targets = 0;
    for (int32_t k = 0; k < h->fix.mb_count; ++k) targets += h->mbi[k].target_bits;
    rcMBQuant_InitPict(h, &s.mbq, h->fix.mb_count, targets, s.cur.base, s.room);
  }
  return int32_t(vbv);
}

// ---- Macroblock model ----

void RCMB_InitPict(stMpegVideoEncoder* h, int64_t a, int64_t b) {
  RcState& s = P(h)->s;
  TRCMB_state& m = s.mb;
  memset(&m, 0, sizeof m);
  m.target = b;
  m.start_bits = bitcount(h);
  const int32_t n = h->fix.mb_count;
  if (n <= 0) return;
  const int64_t avg = a / n;
  int64_t e = 0, sumHi = 0;
  for (int32_t i = 0; i < n; ++i) {
    mbinfo& mb = h->mbi[i];
    int64_t share = a > 0 ? b * mb.size_O / a : b / n;
    const int32_t g = rc_size_class(mb.complexity);
    mb.curve = rc_lap_row(mb.mb_type & kMbIntra, g);
    // With a = 1000, b = 2000 and a below-average estimate of 10, the share is 20. In intra class
    // 0 it is lifted to the floor of 47 and 27 bits are added to e.
    if (mb.size_O < avg && share < mb.curve[33]) {
      e += mb.curve[33] - share;
      share = mb.curve[33];
    } else if (mb.size_O >= avg) {
      sumHi += mb.size_O;
    }
    mb.target_bits = share;
    mb.size_class = g;
  }
  if (b <= 0 || e <= 0) return;
  int64_t taken = 0;
  for (int32_t i = 0; i < n && taken < e; ++i) {
    mbinfo& mb = h->mbi[i];
    // This first pass takes from macroblocks of at least average size, when there are any.
    if (sumHi > 0 && mb.size_O < avg) continue;
    int64_t part;
    if (sumHi > 0)
      part = e * mb.size_O / sumHi;
    else
      part = a > 0 ? e * mb.size_O / a : e / n;
    // At most half of a target is taken here, and the next line keeps the total from exceeding e.
    part = std::max<int64_t>(0, std::min(mb.target_bits / 2, part));
    part = std::min(part, e - taken);
    mb.target_bits -= part;
    taken += part;
  }
  while (taken < e) {
    // Takes the rest in even rounds, scaled to what each target can bear. With 3000 bits open and
    // 1000 macroblocks k is 3: a target of 20 gives 4, one of 10 gives 2 and one of 5 gives 1. A
    // target already at zero gives nothing.
    const int64_t k = (e - taken) / n;
    bool any = false;
    for (int32_t i = 0; i < n && taken < e; ++i) {
      mbinfo& mb = h->mbi[i];
      const int64_t t = mb.target_bits;
      int64_t part = 0;
      if (k <= 0)
        part = t > 0 ? 1 : 0;
      else if (4 * k + 4 < t)
        part = k + 1;
      else if (k > 1 && 2 * k + 2 < t)
        part = (k + 1) / 2;
      else if (k > 3 && k + 1 < t)
        part = (k + 1) / 4;
      else if (t > 0)
        part = 1;
      part = std::min(part, e - taken);
      if (part > 0) any = true;
      mb.target_bits -= part;
      taken += part;
    }
    if (!any) break;  // no macroblock has bits left to give
  }
}

// Hands bits saved so far to the coming macroblocks, over 15 of them or over those left near the
// end: 300 saved bits add 20. A deficit is not charged here; it acts through the overrun level
// instead, and the deviation is recomputed after each macroblock.
int64_t RCMB_ComputeTargetMBBit(stMpegVideoEncoder* h, int32_t i) {
  TRCMB_state& m = P(h)->s.mb;
  mbinfo& mb = h->mbi[i];
  int64_t t;
  if (m.deviation < 0) {
    m.deviation = 0;
    t = mb.target_bits;
  } else {
    const int64_t n = h->fix.mb_count - i;
    if (n >= 16)
      t = mb.target_bits + m.deviation / 15;
    else if (n > 0)
      t = mb.target_bits + m.deviation / n;
    else
      t = mb.target_bits + m.deviation;
  }
  mb.target_used = t;
  return t;
}

namespace {

// Derives a quantiser from a coded neighbour by what it cost. In class 5 with a target of 200, a
// neighbour that spent 150 is more than the margin of 40 below, so its quantiser drops by 2.
// Quantiser 2 then becomes 0, which the caller takes as no answer.
int32_t neighbour_q(const mbinfo& n, int32_t g, int64_t t) {
  const int64_t margin = t * sgDiffMaginRate[g] / 100;
  const int64_t diff = t - n.coded_bits;
  if (diff > margin) return n.mquant - 2;
  if (diff < -margin) return std::min(n.mquant, sgInterMB_QThreshold[g]);
  return n.mquant;
}

bool matches(const mbinfo& a, const mbinfo& b) { return abs(a.size_class - b.size_class) <= 1; }

}  // namespace

// Looks for a quantiser in order of trust: the left or upper neighbour of a similar class, the
// last result of the same class in this picture, then the model curve. Each of the first two can
// decline by giving 0.
int32_t RCMB_ComputeQScale(stMpegVideoEncoder* h, int32_t i, int64_t t) {
  const TRCMB_state& st = P(h)->s.mb;
  const mbinfo& m = h->mbi[i];
  const int32_t g = m.size_class, w = h->fix.mb_width;
  const bool firstRow = i < w, rowStart = i % w == 0;
  const mbinfo* use = nullptr;
  // At a row start the record before this one is the far end of the previous row, so the
  // macroblock above is used instead, provided both are intra or both are not.
  if (rowStart) {
    if (!firstRow) {
      const mbinfo& up = h->mbi[i - w];
      if (((up.mb_type ^ m.mb_type) & kMbIntra) == 0 && matches(up, m)) use = &up;
    }
  } else {
    const mbinfo& left = h->mbi[i - 1];
    if (matches(left, m))
      use = &left;
    else if (!firstRow && matches(h->mbi[i - w], m))
      use = &h->mbi[i - w];
  }
  if (use) {
    const int32_t q = neighbour_q(*use, g, t);
    if (q) return q;
  }
  const bool intra = m.mb_type & kMbIntra;
  const int32_t qc = intra ? st.intra_q[g] : st.inter_q[g];
  // Zero means this class has not been coded yet in the picture; RCMB_InitPict clears the memory.
  if (qc) {
    const int64_t bc = intra ? st.intra_bits[g] : st.inter_bits[g];
    const int64_t margin = t * sgDiffMaginRate[g] / 100;
    const int64_t diff = t - bc;
    int32_t cand;
    if (diff > margin)
      cand = qc - 2;
    else if (diff >= -margin)
      return qc;
    else if (qc <= sgInterMB_QThreshold[g])
      return qc;
    else
      cand = sgInterMB_QThreshold[g];
    if (cand) return cand;
  }
  const int32_t* e = m.curve ? m.curve : rc_lap_row(intra, g);
  if (t > e[0]) return 2;
  if (t == e[0]) return std::min(2, sgInterMB_QThreshold[g]);
  int k = 1;
  while (k < 30 && t < e[k]) ++k;
  // Chooses the nearer of the two entries around the target. In intra class 0 the row begins 70,
  // 52: a target of 55 is 3 from the second and 15 from the first, so the quantiser is 4.
  const int32_t q = (t - e[k] <= e[k - 1] - t) ? 2 * k + 2 : 2 * k;
  return std::min(q, sgInterMB_QThreshold[g]);
}

// Returns 4 when a low-frequency coefficient is so large that its level at quantiser 2 could
// exceed the permitted range. The DC of intra blocks is not tested, as MPEG codes it with its own
// precision.
int32_t rc_DeterminQMin(stMpegVideoEncoder* h, int32_t type, int32_t i) {
  const RcState& s = P(h)->s;
  const int16_t* blk = h->blocks + size_t(i) * 6 * 64;
  const bool intra = type & kMbIntra;
  for (int n = 0; n < 6; ++n) {
    const int16_t* b = blk + 64 * n;
    if (intra ? (abs(b[1]) > s.qmin[0] || abs(b[8]) > s.qmin[1]) : (abs(b[0]) > s.qmin[2] || abs(b[1]) > s.qmin[3]))
      return 4;
  }
  return 2;
}

// Gives the quantiser and filter level of macroblock i. The base quantiser is raised by the buffer
// delay, the picture level and the overrun in turn, and limited at the end. Macroblocks must come
// in raster order, since the choice reads their left and upper neighbours.
void rc_ComputeMQuant(stMpegVideoEncoder* h, int32_t i, int32_t* mOut, int32_t* fOut) {
  RcState& s = P(h)->s;
  mbinfo& mb = h->mbi[i];
  int64_t t = RCMB_ComputeTargetMBBit(h, i);
  const int64_t a = int64_t(mb.act);
  const double c = mb.complexity;
  const int32_t type = h->dyn.picture_coding_type;
  int32_t f, q;
  if (t < 0 && !subgop(h)) {
    *fOut = a >= 50 ? 14 : 10;
    *mOut = a >= 50 ? 62 : 8;
    s.mb_start_bits = bitcount(h);
    return;
  }
  f = 0;
  q = RCMB_ComputeQScale(h, i, t);
  if (s.delay_level == 3) {
    if (type == 3) {
      if (s.overrun > 0) f = 10;
      q = std::max(q, 12);
    } else if (type == 2) {
      if (s.overrun > 0) f = 10;
      q = std::max(q, 8);
    }
  }
  // A flat macroblock with no residual complexity costs next to nothing, so it gets the finest
  // quantiser and a nominal 50 bits.
  if (a == 1 && c == 0) {
    f = 0;
    t = 50;
    q = 2;
    mb.target_used = t;
  }
  if (s.level >= 1) {
    f += s.level_f_add;
    q += s.level_q_add;
    if (q > 61 && t < mb.class_bits) f += 3;
  }
  const int32_t g = mb.size_class, D = s.delay_level;
  // The overrun level was set at the last multiple of eight macroblocks. The raise grows with the
  // level, with the class and with a short delay: level 2 adds 2 normally, but 4 or 6 when
  // delay_level is 2 or 3.
  switch (s.overrun) {
    case 0:
      if (s.mb.deviation > 500 && c < 12000) q -= 2;
      break;
    case 1:
      if (D < 2) {
        if (g > 6) q += 2;
      } else {
        if (D == 3) f = std::max(f, 10);
        q += g < 7 ? 2 : 4;
      }
      break;
    case 2:
      if (D < 2) {
        q += 2;
      } else {
        if (D == 3) f = std::max(f, 12);
        q += g < 7 ? 4 : 6;
      }
      break;
    default:
      if (D < 2) {
        q += g < 7 ? 2 : 4;
      } else {
        if (D == 3 && f < 12) f = 13;
        q += g < 7 ? 4 : 6;
      }
      break;
  }
  q = std::min(q, 62);
  // Applied after the cap of 62 so that nothing later in this step undercuts the minimum; the
  // filter level is limited separately.
  q = std::max(q, rc_DeterminQMin(h, mb.mb_type, i));
  f = std::clamp(f, 0, 14);
  // Rounds up to an even quantiser, 7 to 8. The lower bound then depends on the bit rate: at 4
  // Mbit/s a quantiser of 2 becomes 4.
  int32_t m = (q + 1) & ~1;
  const int32_t low = h->bit_rate < 3000000 ? 6 : h->bit_rate < 5500000 ? 4 : 2;
  m = std::clamp(m, low, 32);
  *mOut = m;
  *fOut = f;
  // Marks where the macroblock's bits begin; rc_ExamineEncodeResult subtracts this to get its
  // size.
  s.mb_start_bits = bitcount(h);
}

// The quantiser for the slice start, before any macroblock is measured. On the non-linear scale it
// comes from the virtual buffer: d = 129032 with r = 400000 gives 20, which goes through both
// tables. On the linear scale it repeats the last one used, at least 2.
int32_t rc_start_mb(stMpegVideoEncoder* h) {
  RcState& s = P(h)->s;
  if (h->dyn.q_scale_type) {
    const int64_t m = std::clamp<int64_t>(rnd(2.0 * double(s.d) * 31 / double(s.tm5.r)), 1, 112);
    return non_linear_mquant_table[map_non_linear_mquant[m]];
  }
  s.prev_q = std::clamp(s.prev_q, 2, 62);
  return s.prev_q;
}

void rc_calc_mquant(stMpegVideoEncoder* h, int32_t* mOut, int32_t* countOut, int32_t i, int32_t type) {
  RcState& s = P(h)->s;
  int32_t m, f;
  if (!h->dyn.q_scale_type && subgop(h)) {
    // The regression model, raised by the warn level and the picture level's adds.
    mbinfo& mb = h->mbi[i];
    m = rcMBQuant_AdjustMquant_WithWarnLevel(&s.mbq, rcMBQuant_ComputeMquant(&s.mbq, &mb, mb.target_bits));
    f = 0;
    if (s.level >= 1 && mb.class_bits > mb.target_bits) {
      m += s.level_q_add + s.level_f_add;
      if (m >= 62) f = s.level_f_add;
    }
    m = std::clamp(m, 2, 62);
    mb.target_used = mb.target_bits;
    s.mb_start_bits = bitcount(h);
  } else {
    rc_ComputeMQuant(h, i, &m, &f);
  }
  if (h->dyn.q_scale_type) {
    const int32_t v = std::min(std::max(1, 2 * m), 112);
    m = non_linear_mquant_table[map_non_linear_mquant[v]];
  } else {
    // The minimum is applied again with the caller's type, which also covers the regression path.
    // The result is remembered for rc_start_mb.
    m = std::max(m, rc_DeterminQMin(h, type, i));
    s.prev_q = m;
  }
  if (h->force_coarse) {
    // A picture coded again after it broke the VBV: the coarsest quantiser and filter.
    m = h->dyn.q_scale_type ? 112 : 62;
    f = 15;
    if (!h->dyn.q_scale_type) s.prev_q = m;
  }
  // The sum over the picture; rc_update_pict forms the average quantiser and the complexity from
  // it.
  s.Q += m;
  h->mbi[i].est_mquant = m;
  h->mbi[i].filter_level = f;
  h->dyn.mquant_sum += m;
  ++h->dyn.coded_mbs;
  if (mOut) *mOut = m;
  if (countOut) *countOut = sgLFLevel[f];
}

// Must run right after the macroblock's bits are written and before the next quantiser is chosen.
// It settles the bit account, stores the result as the class's memory and updates the overrun
// level.
void rc_ExamineEncodeResult(stMpegVideoEncoder* h, int32_t i, int32_t) {
  RcState& s = P(h)->s;
  TRCMB_state& st = s.mb;
  mbinfo& mb = h->mbi[i];
  const int64_t now = bitcount(h);
  mb.coded_bits = int32_t(clamp32(now - s.mb_start_bits));
  // Counts the planned target, without the share of saved bits that RCMB_ComputeTargetMBBit added;
  // otherwise the same savings would be credited twice.
  st.cumulative += mb.target_bits;
  st.deviation = st.cumulative - (now - st.start_bits);
  const int32_t g = std::clamp(mb.size_class, 0, 27);
  if (mb.mb_type & kMbIntra) {
    st.intra_q[g] = mb.est_mquant;
    st.intra_bits[g] = mb.coded_bits;
  } else {
    st.inter_q[g] = mb.est_mquant;
    st.inter_bits[g] = mb.coded_bits;
  }
  if ((i + 1) % 8 == 0) {
    double k = 0.013 - 0.003 * i / h->fix.mb_count;
    if (s.delay_level > 0) k /= 2;
    // The threshold is about 1.3 percent of the picture at its start and 1 percent near its end,
    // halved when the delay is short and at most 3500 bits. For a base of 200000 it is about 2600
    // at first, so a deficit of 5500 is overrun 2.
    const int64_t th = std::min<int64_t>(int64_t(double(s.cur.base) * k), 3500);
    // Between these checks the level cannot rise; the branch below just clears it as soon as the
    // account is positive again.
    s.overrun = st.deviation < -3 * th ? 3 : st.deviation < -2 * th ? 2 : st.deviation < -th ? 1 : 0;
  } else if (st.deviation > 0 && s.overrun) {
    s.overrun = 0;
  }
}


// ---- Picture end ----

void rc_OverFlowPadding(stMpegVideoEncoder* h) {
  if (h->still || !P(h)) return;
  const RcState& s = P(h)->s;
  const double br = h->bit_rate;
  const int64_t total = int64_t(br / h->frame_rate + s.decoding_time * br / 90000);
  int64_t excess = total - bitcount(h) - buffer_bits(h);
  if (excess <= 0) return;
  if (h->fix.bitrate_mode == 1 || h->fix.bitrate_mode == 2) {
    h->bits->bytes += uint64_t(excess / 8);
    return;
  }
  while (excess > 0) {
    const int n = int(std::min<int64_t>(excess, 32));
    putbits(h, 0, n);
    excess -= n;
  }
}

namespace {

void rc_limit_d(stMpegVideoEncoder* h, RcState& s) {
  RcTm5& t = s.tm5;
  if (h->skipped_pictures < 2) {
    // rc_update_pict calls this before storing the new complexity, so the doubling lasts for the
    // two other picture types and the type just coded gets its measured value.
    if (s.d < s.d_min) {
      s.d = s.d_min;
      t.Xi = limit_x(2 * t.Xi);
      t.Xp = limit_x(2 * t.Xp);
      t.Xb = limit_x(2 * t.Xb);
    }
  } else if (s.d < 0) {
    s.d = 0;
    // With two or more skipped pictures configured, a drained buffer resets the complexities to
    // the starting values of rc_init_seq.
    t.Xi = double(rnd(160 * h->bit_rate / 115));
    t.Xp = double(rnd(60 * h->bit_rate / 115));
    t.Xb = double(rnd(42 * h->bit_rate / 115));
  }
}

}  // namespace

void rc_update_pict(stMpegVideoEncoder* h, TpictureData_tag*) {
  Trc_params* p = P(h);
  if (!p) return;
  RcState& s = p->s;
  RcTm5& t = s.tm5;
  // S changes meaning here, from the start position to the size in bits. A second call for the
  // same picture would give wrong figures.
  const int64_t Sp = bitcount(h) - s.S;
  if (h->fix.bitrate_mode == 2) s.peak_fullness -= Sp;
  s.S = Sp;
  s.gop_bits += Sp;
  s.R -= Sp;
  const int32_t n = std::max(1, h->fix.mb_count);
  // Complexity is half the average quantiser times the size: an average of 10 and 200000 bits give
  // 1000000.
  const double X = limit_x(double(rnd(double(s.Q) * 0.5 / n * double(Sp))));
  // The miss against the target stays in the virtual buffer of this picture type and is where its
  // next picture starts.
  s.d += Sp - s.T;
  rc_limit_d(h, s);
  switch (h->dyn.picture_coding_type) {
    case 1:
      t.Xi = X;
      t.d0i = s.d;
      break;
    case 2:
      t.Xp = X;
      t.d0p = s.d;
      s.Np -= 1;
      break;
    default:
      t.Xb = X;
      t.d0b = s.d;
      s.Nb -= 1;
      break;
  }
  s.avg_q_last = int32_t(s.Q / n);
  // Unspent bits of the size set go into the reserve that pays for boosts in rc_init_pict, and
  // overspending is taken out: ref 300000 and 280000 spent add 20000. The reserve can go negative.
  s.reserve = clamp32(s.reserve + s.cur.ref - Sp);
  if (h->dyn.picture_coding_type != 1) s.non_i_bits += Sp;
  if (s.pict_in_gop == h->N - 1) {
    const double D = double(s.b998 - s.set[0].base);
    const int64_t V = s.non_i_bits;
    s.gop_overrun = V > rnd(1.21 * D)      ? 4
                    : V > rnd(1.12847 * D) ? 3
                    : V > rnd(1.05903 * D) ? 2
                    : V > rnd(1.01042 * D) ? 1
                                           : 0;
  }
  s.pict_in_gop += 1;
}

void vbv_end_of_picture(stMpegVideoEncoder* h) {
  Trc_params* p = P(h);
  if (!p) return;
  // Rounded up to a whole byte, as the stream will be aligned: 1001 bits count as 1008.
  p->s.bitcnt_EOP = (bitcount(h) + 7) & ~int64_t(7);
  h->dyn.overflow = check_overflow(h);
}

// Chooses the variance kernel. Without bit 0x20 in the flags the C version is used whatever the
// processor offers; with it, AVX2 is taken where the processor has it and SSE2 elsewhere.
void setup_ratectl(uint32_t flags) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  var4_core.store((flags & 0x20) ? (avx2 ? var4_AVX2 : var4_SSE2) : var4_C, kRelaxed);
}
// The variants are written to give the same sums, so the choice affects speed and not the
// quantisers. Only the whole-macroblock measure has an AVX2 form here.
void setup_rcCompute(uint32_t flags) {
  lap_core.store((flags & 0x20) ? ComputeLaplacian_SSE2 : ComputeLaplacian_C, kRelaxed);
  static const bool avx2 = __builtin_cpu_supports("avx2");
  mb_lap_core.store((flags & 0x20) ? (avx2 ? mb_laplacian_AVX2 : mb_laplacian<ComputeLaplacian_SSE2>)
                                   : mb_laplacian<ComputeLaplacian_C>,
                    kRelaxed);
  rc_lap_core.store((flags & 0x20) ? rc_ComputeLaplacian_SSE2 : rc_ComputeLaplacian_C, kRelaxed);
}
