/*
 * Scores how well a predicted block matches a current block by summing absolute or squared sample
 * differences. The portable kernels build each predicted sample from one, two or four reference
 * samples and set the exact rounding. The SSE2 kernels reach the same values with byte averages
 * plus a correction, so a rounding change on one side must be made on the other. Runtime
 * half-sample flags are mostly turned into template arguments before the row loops start.
 * setup_dist1 has to run before anything is called through mve_dist, since it stores the chosen
 * function for each entry.
 */
#include "disc-writer/video-transcoder/encoder/dist_kernels.h"

#include <emmintrin.h>
#include <stdlib.h>

#include "disc-writer/video-transcoder/encoder/mve_internal.h"

// Static storage starts zeroed, so calling through an entry before setup_dist1 has run would jump
// through a null pointer.
MveDistTable mve_dist;

namespace {

// Halves round up: samples 10 and 11 give (10 + 11 + 1) >> 1 = 11, and 10, 11, 11, 11 give (43 +
// 2) >> 2 = 11. Samples to the right or below are read only when their flag is set, so a
// whole-sample block needs no extra column or row.
inline int pred_sample(const uint8_t* r, int32_t lx, int x, int hx, int hy) {
  if (!hx && !hy) return r[x];
  if (hx && !hy) return (r[x] + r[x + 1] + 1) >> 1;
  if (!hx) return (r[x] + r[x + lx] + 1) >> 1;
  return (r[x] + r[x + 1] + r[x + lx] + r[x + lx + 1] + 2) >> 2;
}

// The reference advances by lx and the current block by curStep, so the same loop serves blocks
// lying in a picture (curStep equal to lx) and packed ones (curStep equal to W). A height of zero
// or less returns 0.
template <int W>
int32_t sad_wide(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h, int hx, int hy, int32_t curStep) {
  uint32_t s = 0;
  for (int32_t r = 0; r < h; ++r, ref += lx, cur += curStep)
    for (int x = 0; x < W; ++x) s += uint32_t(abs(pred_sample(ref, lx, x, hx, hy) - cur[x]));
  return int32_t(s);
}

template <int W>
int32_t ssd_wide(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h, int hx, int hy, int32_t curStep) {
  uint32_t s = 0;
  for (int32_t r = 0; r < h; ++r, ref += lx, cur += curStep)
    for (int x = 0; x < W; ++x) {
      const int d = pred_sample(ref, lx, x, hx, hy) - cur[x];
      // A 16x16 block reaches at most 256 x 255 x 255 = 16,646,400, far inside the int32_t result.
      s += uint32_t(d * d);
    }
  return int32_t(s);
}

// The four-point rule of one direction (the sample itself with no flag, the two-point rule
// with one).
inline int bi_point(const uint8_t* p, int32_t lx, int x, int hx, int hy) {
  // hx and hy act as offsets here, so they must be exactly 0 or 1. With both 0 the sample counts
  // four times and (4p + 2) >> 2 gives p back; with one set, (2a + 2b + 2) >> 2 equals (a + b + 1)
  // >> 1.
  return (p[x] + p[x + hx] + p[x + lx * hy] + p[x + lx * hy + hx] + 2) >> 2;
}

template <bool Square>
int32_t bdist(const uint8_t* fwd, const uint8_t* bwd, const uint8_t* cur, int32_t lx, int32_t hxf, int32_t hyf,
              int32_t hxb, int32_t hyb, int32_t h) {
  uint32_t s = 0;
  for (int32_t r = 0; r < h; ++r, fwd += lx, bwd += lx, cur += lx)
    for (int x = 0; x < 16; ++x) {
      // Rounding happens twice, first within each direction and then between the two. Summing all
      // eight samples and rounding once would give other values than the SSE2 loop, which also
      // averages the finished predictions.
      const int avg = (bi_point(fwd, lx, x, hxf, hyf) + bi_point(bwd, lx, x, hxb, hyb) + 1) >> 1;
      const int d = avg - cur[x];
      s += Square ? uint32_t(d * d) : uint32_t(abs(d));
    }
  return int32_t(s);
}

// The reference may start at any column, so its loads must accept any address.
inline __m128i ldu(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Used for the current block only: the aligned load can fault when the address is not a multiple
// of 16.
inline __m128i lda(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
// For results of _mm_sad_epu8, which leaves one partial sum in each 64-bit half. Only the low 32
// bits of each half are read, which is ample for block sums.
inline int32_t hsum64(__m128i v) { return int32_t(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8))); }
// Folds the upper half onto the lower, then the second lane onto the first: lanes 1, 2, 3, 4
// become 4 and 6 in the low two, then 10.
inline int32_t hsum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return _mm_cvtsi128_si32(v);
}

// (a + b + c + d + 2) >> 2 of 16 bytes from byte averages: the average of the two pair averages
// is one too high exactly where both pairs' sums or the averages' sum had a rounding carry and
// the averages differ in their lowest bit (the same values as the sum in 16-bit lanes).
inline __m128i avg4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i x = _mm_avg_epu8(a, b), y = _mm_avg_epu8(c, d);
  // Example: a, b, c, d = 0, 1, 0, 0 give x = 1 and y = 0, whose average rounds up to 1, while the
  // true value is (1 + 2) >> 2 = 0. Here a ^ b and x ^ y both have their lowest bit set, so odd is
  // 1 and the subtraction restores 0.
  const __m128i odd = _mm_and_si128(_mm_and_si128(_mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d)),
                                                  _mm_xor_si128(x, y)),
                                    _mm_set1_epi8(1));
  return _mm_sub_epi8(_mm_avg_epu8(x, y), odd);
}

// The four-point prediction of 16 samples at p with the flags hx and hy.
inline __m128i four_point(const uint8_t* p, int32_t lx, int hx, int hy) {
  return avg4(ldu(p), ldu(p + hx), ldu(p + lx * hy), ldu(p + lx * hy + hx));
}

// The 16 predicted samples of a row at the flags (byte averages round up as (a + b + 1) >> 1).
inline __m128i predict16(const uint8_t* r, int32_t lx, int hx, int hy) {
  // With constant flags, as the templates below pass them, these tests can be settled at compile
  // time and leave no branch in the row loops.
  if (!hx && !hy) return ldu(r);
  if (hx && !hy) return _mm_avg_epu8(ldu(r), ldu(r + 1));
  if (!hx) return _mm_avg_epu8(ldu(r), ldu(r + lx));
  return four_point(r, lx, 1, 1);
}

// Sum of squared byte differences of two vectors, as four 32-bit lanes.
inline __m128i ssd16(__m128i p, __m128i c) {
  // Bytes are widened to 16 bits first because differences span -255 to 255. _mm_madd_epi16 then
  // squares and adds neighbours, at most 2 x 65,025 per 32-bit lane.
  const __m128i z = _mm_setzero_si128();
  const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(p, z), _mm_unpacklo_epi8(c, z));
  const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(p, z), _mm_unpackhi_epi8(c, z));
  return _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi));
}

template <int HXF, int HYF, int HXB, int HYB>
int32_t bdist2_loop(const uint8_t* fwd, const uint8_t* bwd, const uint8_t* cur, int32_t lx, int32_t h) {
  __m128i acc = _mm_setzero_si128();
  // Rows are taken in pairs, so the last row of an odd height is not counted, unlike in bdist.
  for (int32_t r = 0; r + 2 <= h; r += 2) {
    for (int k = 0; k < 2; ++k) {
      const size_t o = size_t(lx) * (r + k);
      const __m128i f = four_point(fwd + o, lx, HXF, HYF), b = four_point(bwd + o, lx, HXB, HYB);
      acc = _mm_add_epi32(acc, ssd16(_mm_avg_epu8(f, b), lda(cur + o)));
    }
  }
  return hsum32(acc);
}

typedef int32_t (*BLoop)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t);
// Bits 0 to 3 of n are the forward horizontal, forward vertical, backward horizontal and backward
// vertical flags. So n = 9 gives <1, 0, 0, 1>: horizontal half forward, vertical half backward.
// bdist2_SSE2 builds its index in the same bit order, and the two must change together.
#define MVE_BL(n) bdist2_loop<(n) & 1, ((n) >> 1) & 1, ((n) >> 2) & 1, ((n) >> 3) & 1>
const BLoop kBdist2Loops[16] = {MVE_BL(0),  MVE_BL(1),  MVE_BL(2),  MVE_BL(3), MVE_BL(4),  MVE_BL(5),
                                MVE_BL(6),  MVE_BL(7),  MVE_BL(8),  MVE_BL(9), MVE_BL(10), MVE_BL(11),
                                MVE_BL(12), MVE_BL(13), MVE_BL(14), MVE_BL(15)};
#undef MVE_BL

}  // namespace

// The unnamed last parameter is ignored: the sum always runs over the full height, with no early
// exit. It is there to match Dist1Fn.
int32_t dist1_00_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h, int32_t) {
  return sad_wide<16>(ref, cur, lx, h, 0, 0, lx);
}
// In these names the first digit is the vertical flag and the second the horizontal, the reverse
// of the hx, hy argument order: _01 passes hx = 1, hy = 0.
int32_t dist1_01_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h) {
  return sad_wide<16>(ref, cur, lx, h, 1, 0, lx);
}
int32_t dist1_10_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h) {
  return sad_wide<16>(ref, cur, lx, h, 0, 1, lx);
}
int32_t dist1_11_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h) {
  return sad_wide<16>(ref, cur, lx, h, 1, 1, lx);
}
int32_t dist2_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t hx, int32_t hy, int32_t h) {
  // The vertical flag is the low bit, so case 1 is vertical only and case 2 horizontal only.
  // dist2_SSE2 uses the same numbering.
  switch (hy + 2 * hx) {
    case 0: return ssd_wide<16>(ref, cur, lx, h, 0, 0, lx);
    case 1: return ssd_wide<16>(ref, cur, lx, h, 0, 1, lx);
    case 2: return ssd_wide<16>(ref, cur, lx, h, 1, 0, lx);
    default: return ssd_wide<16>(ref, cur, lx, h, 1, 1, lx);
  }
}
int32_t bdist1_C(const uint8_t* fwd, const uint8_t* bwd, const uint8_t* cur, int32_t lx, int32_t hxf, int32_t hyf,
                 int32_t hxb, int32_t hyb, int32_t h) {
  return bdist<false>(fwd, bwd, cur, lx, hxf, hyf, hxb, hyb, h);
}
int32_t bdist2_C(const uint8_t* fwd, const uint8_t* bwd, const uint8_t* cur, int32_t lx, int32_t hxf, int32_t hyf,
                 int32_t hxb, int32_t hyb, int32_t h) {
  return bdist<true>(fwd, bwd, cur, lx, hxf, hyf, hxb, hyb, h);
}
int32_t variance_C(const uint8_t* p, int32_t lx) {
  uint32_t s = 0, q = 0;
  for (int r = 0; r < 16; ++r, p += lx)
    for (int x = 0; x < 16; ++x) {
      s += p[x];
      q += uint32_t(p[x]) * p[x];
    }
  // The result is the sum of squared deviations from the mean, that is 256 times the variance.
  // With 128 samples of 0 and 128 of 2, s = 256 and q = 512, giving 512 - 256 = 256. The sum s
  // reaches 65,280, whose square 4,261,478,400 fits uint32_t but would overflow int32_t.
  return int32_t(q - ((s * s) >> 8));
}
// The current block is packed with rows 4 bytes apart, while lx applies to the reference alone.
int32_t dist1_4_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h) {
  return sad_wide<4>(ref, cur, lx, h, 0, 0, 4);
}
int32_t dist1_44_C(const uint8_t* ref, const uint8_t* cur, int32_t lx) { return dist1_4_C(ref, cur, lx, 4); }
int32_t dist1_42_C(const uint8_t* ref, const uint8_t* cur, int32_t lx) { return dist1_4_C(ref, cur, lx, 2); }
int32_t dist1_8_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h) {
  return sad_wide<8>(ref, cur, lx, h, 0, 0, 8);
}
int32_t dist2_4_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h) {
  return ssd_wide<4>(ref, cur, lx, h, 0, 0, 4);
}
int32_t dist2_8_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h) {
  return ssd_wide<8>(ref, cur, lx, h, 0, 0, 8);
}
// Unlike the packed 8-wide kernels, the current block here lies in a picture plane and steps by lx
// too.
int32_t dist1CC_8x8_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t hx, int32_t hy) {
  uint32_t s = 0;
  for (int r = 0; r < 8; ++r, ref += lx, cur += lx)
    for (int x = 0; x < 8; ++x) s += uint32_t(abs(pred_sample(ref, lx, x, hx, hy) - cur[x]));
  return int32_t(s);
}
int32_t dist2CC_8x8_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t hx, int32_t hy) {
  uint32_t s = 0;
  for (int r = 0; r < 8; ++r, ref += lx, cur += lx)
    for (int x = 0; x < 8; ++x) {
      const int d = pred_sample(ref, lx, x, hx, hy) - cur[x];
      s += uint32_t(d * d);
    }
  return int32_t(s);
}

namespace {

// The chroma blocks of a candidate: current at (x / 2, y / 2), reference at (hx2 / 4, hy2 / 4)
// (truncating toward zero) with the flags of the luma half-sample coordinates.
template <typename Kernel>
int32_t chroma_pair(const TpictureData_tag* ref, const TpictureData_tag* cur, int32_t x, int32_t y, int32_t clx,
                    int32_t hx2, int32_t hy2, Kernel k) {
  // For x = 16, y = 32 the current block starts at chroma column 8, row 16. Both offsets are
  // signed and widened before the multiplication, so a negative reference row moves back from the
  // plane's start.
  const ptrdiff_t co = ptrdiff_t(y / 2) * clx + x / 2;
  const ptrdiff_t ro = ptrdiff_t(hy2 / 4) * clx + hx2 / 4;
  const int hx = hx2 & 1, hy = hy2 & 1;
  // Cb and Cr share the same offsets and flags, and the candidate's cost is the sum of both
  // planes.
  return k(ref->Cb + ro, cur->Cb + co, clx, hx, hy) + k(ref->Cr + ro, cur->Cr + co, clx, hx, hy);
}

}  // namespace

int32_t dist1CC_C(const TpictureData_tag* ref, const TpictureData_tag* cur, int32_t x, int32_t y, int32_t clx,
                  int32_t hx2, int32_t hy2) {
  return chroma_pair(ref, cur, x, y, clx, hx2, hy2, dist1CC_8x8_C);
}
int32_t dist2CC_C(const TpictureData_tag* ref, const TpictureData_tag* cur, int32_t x, int32_t y, int32_t clx,
                  int32_t hx2, int32_t hy2) {
  return chroma_pair(ref, cur, x, y, clx, hx2, hy2, dist2CC_8x8_C);
}

// ---- SSE2 ----

int32_t dist1_00_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h, int32_t) {
  __m128i acc = _mm_setzero_si128();
  // Four rows per pass: a height that is not a multiple of 4 leaves its last rows uncounted,
  // whereas dist1_00_C counts them.
  for (int32_t r = 0; r + 4 <= h; r += 4, ref += 4 * lx, cur += 4 * lx) {
    acc = _mm_add_epi64(acc, _mm_sad_epu8(ldu(ref), lda(cur)));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(ldu(ref + lx), lda(cur + lx)));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(ldu(ref + 2 * lx), lda(cur + 2 * lx)));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(ldu(ref + 3 * lx), lda(cur + 3 * lx)));
  }
  return hsum64(acc);
}

namespace {
template <int HX, int HY, int Step>
int32_t sad_half_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h) {
  __m128i acc = _mm_setzero_si128();
  // Step is the number of rows per pass, and rows beyond the last full group are left out of the
  // sum.
  for (int32_t r = 0; r + Step <= h; r += Step)
    for (int k = 0; k < Step; ++k) {
      const size_t o = size_t(lx) * (r + k);
      acc = _mm_add_epi64(acc, _mm_sad_epu8(predict16(ref + o, lx, HX, HY), lda(cur + o)));
    }
  return hsum64(acc);
}
template <int HX, int HY>
int32_t ssd_half_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h) {
  __m128i acc = _mm_setzero_si128();
  for (int32_t r = 0; r + 2 <= h; r += 2)
    for (int k = 0; k < 2; ++k) {
      const size_t o = size_t(lx) * (r + k);
      acc = _mm_add_epi32(acc, ssd16(predict16(ref + o, lx, HX, HY), lda(cur + o)));
    }
  return hsum32(acc);
}
}  // namespace

int32_t dist1_01_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h) {
  return sad_half_SSE2<1, 0, 4>(ref, cur, lx, h);
}
int32_t dist1_10_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h) {
  return sad_half_SSE2<0, 1, 4>(ref, cur, lx, h);
}
// Both half-sample flags: each row's pair average and pair difference serve as the next row's.
int32_t dist1_11_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i acc = _mm_setzero_si128();
  // Row 0 is prepared before the loop and each pass loads the row below, so h + 1 reference rows
  // of 17 samples are read.
  __m128i a = ldu(ref), b = ldu(ref + 1);
  __m128i x = _mm_avg_epu8(a, b), e = _mm_xor_si128(a, b);
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* next = ref + size_t(lx) * (r + 1);
    const __m128i c = ldu(next), d = ldu(next + 1);
    const __m128i y = _mm_avg_epu8(c, d), f = _mm_xor_si128(c, d);
    const __m128i odd = _mm_and_si128(_mm_and_si128(_mm_or_si128(e, f), _mm_xor_si128(x, y)), one);
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_sub_epi8(_mm_avg_epu8(x, y), odd), lda(cur + size_t(lx) * r)));
    // The lower row becomes the next pass's upper row. The xor must move along with the average,
    // or the rounding correction would use bits of the wrong row.
    x = y;
    e = f;
  }
  return hsum64(acc);
}
// Each reference row's three loads (columns -1, 0, +1) and pair averages serve every position;
// each pair of rows serves the row above (offset -1) and the row below (+1) of the current block.
void half_pel_sads_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h, int32_t sads[9]) {
  const __m128i one = _mm_set1_epi8(1);
  struct Row {
    __m128i m, a, ea, b, eb;  // the sample, the left and right pair averages and their xors
  };
  auto load = [&](const uint8_t* p) {
    const __m128i l = ldu(p - 1), m = ldu(p), r = ldu(p + 1);
    return Row{m, _mm_avg_epu8(l, m), _mm_xor_si128(l, m), _mm_avg_epu8(m, r), _mm_xor_si128(m, r)};
  };
  // The four-point average of two rows' pair averages (dist1_11_SSE2's rounding correction).
  auto diagonal = [&](__m128i x, __m128i e, __m128i y, __m128i f) {
    return _mm_sub_epi8(_mm_avg_epu8(x, y), _mm_and_si128(_mm_and_si128(_mm_or_si128(e, f), _mm_xor_si128(x, y)), one));
  };
  __m128i acc[9];
  for (__m128i& v : acc) v = _mm_setzero_si128();
  // The row above the block is loaded first; with the h + 1 rows of the loop, a height of 8 reads
  // 10 reference rows.
  Row up = load(ref - lx);
  __m128i above = _mm_setzero_si128();  // the current block's previous row
  // Pass r holds reference rows r - 1 and r. Their averages lie half a sample above current row r
  // (sums 0 to 2) and half a sample below current row r - 1 (sums 6 to 8). The first pass
  // therefore has no row above to score, and the extra pass r = h only completes the lower sums.
  for (int32_t r = 0; r <= h; ++r) {
    const Row row = load(ref + ptrdiff_t(r) * lx);
    const __m128i v = _mm_avg_epu8(up.m, row.m);
    const __m128i da = diagonal(up.a, up.ea, row.a, row.ea), db = diagonal(up.b, up.eb, row.b, row.eb);
    if (r > 0) {
      acc[6] = _mm_add_epi64(acc[6], _mm_sad_epu8(da, above));
      acc[7] = _mm_add_epi64(acc[7], _mm_sad_epu8(v, above));
      acc[8] = _mm_add_epi64(acc[8], _mm_sad_epu8(db, above));
    }
    if (r < h) {
      const __m128i c = lda(cur + ptrdiff_t(r) * lx);
      acc[0] = _mm_add_epi64(acc[0], _mm_sad_epu8(da, c));
      acc[1] = _mm_add_epi64(acc[1], _mm_sad_epu8(v, c));
      acc[2] = _mm_add_epi64(acc[2], _mm_sad_epu8(db, c));
      acc[3] = _mm_add_epi64(acc[3], _mm_sad_epu8(row.a, c));
      acc[4] = _mm_add_epi64(acc[4], _mm_sad_epu8(row.m, c));
      acc[5] = _mm_add_epi64(acc[5], _mm_sad_epu8(row.b, c));
      above = c;
    }
    up = row;
  }
  for (int k = 0; k < 9; ++k) sads[k] = hsum64(acc[k]);
}
int32_t dist2_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t hx, int32_t hy, int32_t h) {
  switch (hy + 2 * hx) {
    case 0: return ssd_half_SSE2<0, 0>(ref, cur, lx, h);
    case 1: return ssd_half_SSE2<0, 1>(ref, cur, lx, h);
    case 2: return ssd_half_SSE2<1, 0>(ref, cur, lx, h);
    default: return ssd_half_SSE2<1, 1>(ref, cur, lx, h);
  }
}
int32_t bdist2_SSE2(const uint8_t* fwd, const uint8_t* bwd, const uint8_t* cur, int32_t lx, int32_t hxf, int32_t hyf,
                    int32_t hxb, int32_t hyb, int32_t h) {
  // Masking each flag to its lowest bit keeps the index within the table's 16 entries.
  return kBdist2Loops[(hxf & 1) + 2 * (hyf & 1) + 4 * (hxb & 1) + 8 * (hyb & 1)](fwd, bwd, cur, lx, h);
}
int32_t variance_SSE2(const uint8_t* p, int32_t lx) {
  const __m128i z = _mm_setzero_si128();
  __m128i s16 = z, q = z;
  for (int r = 0; r < 16; r += 2)
    for (int k = 0; k < 2; ++k) {
      const __m128i v = lda(p + size_t(lx) * (r + k));
      const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
      // Stays at or below 8,160, so the signed 16-bit _mm_madd_epi16 with ones below can widen the
      // lanes without misreading them as negative.
      s16 = _mm_add_epi16(s16, _mm_add_epi16(lo, hi));  // each lane at most 32 x 255
      q = _mm_add_epi32(q, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
  const uint32_t s = uint32_t(hsum32(_mm_madd_epi16(s16, _mm_set1_epi16(1))));
  return int32_t(uint32_t(hsum32(q)) - ((s * s) >> 8));
}
int32_t dist2CC_8x8_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t hx, int32_t hy) {
  const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  __m128i acc = z;
  // Loads just 8 bytes from any address, so neither block needs alignment and nothing is read past
  // the 8 columns plus the flag's one.
  auto ld8 = [](const uint8_t* a) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)); };
  for (int r = 0; r < 8; r += 2)
    for (int k = 0; k < 2; ++k) {
      const uint8_t* p = ref + size_t(lx) * (r + k);
      // One four-point formula covers every flag combination, because a flag of 0 loads the same
      // samples again. The sum peaks at 4 x 255 + 2 = 1,022, so 16-bit lanes give the exact
      // rounding without avg4's correction.
      const __m128i a = _mm_unpacklo_epi8(ld8(p), z), b = _mm_unpacklo_epi8(ld8(p + hx), z);
      const __m128i c = _mm_unpacklo_epi8(ld8(p + lx * hy), z), d = _mm_unpacklo_epi8(ld8(p + lx * hy + hx), z);
      const __m128i pred =
          _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d)), two), 2);
      const __m128i e = _mm_sub_epi16(pred, _mm_unpacklo_epi8(ld8(cur + size_t(lx) * (r + k)), z));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(e, e));
    }
  return hsum32(acc);
}
int32_t dist2CC_SSE2(const TpictureData_tag* ref, const TpictureData_tag* cur, int32_t x, int32_t y, int32_t clx,
                     int32_t hx2, int32_t hy2) {
  return chroma_pair(ref, cur, x, y, clx, hx2, hy2, dist2CC_8x8_SSE2);
}

void setup_dist1(uint32_t word) {
  const bool sse2 = word & 0x20;
  // Relaxed order is enough because each entry is a plain function pointer that publishes no other
  // data. It does not order the entries among themselves, so a thread must not take one filled
  // entry as proof that the others are filled.
  constexpr auto r = std::memory_order_relaxed;
  mve_dist.dist1_00.store(sse2 ? dist1_00_SSE2 : dist1_00_C, r);
  mve_dist.dist1_01.store(sse2 ? dist1_01_SSE2 : dist1_01_C, r);
  mve_dist.dist1_10.store(sse2 ? dist1_10_SSE2 : dist1_10_C, r);
  mve_dist.dist1_11.store(sse2 ? dist1_11_SSE2 : dist1_11_C, r);
  mve_dist.dist2.store(sse2 ? dist2_SSE2 : dist2_C, r);
  // Entries stored without a choice have only a portable form, so their speed and result do not
  // depend on the instruction-set word.
  mve_dist.bdist1.store(bdist1_C, r);
  mve_dist.bdist2.store(sse2 ? bdist2_SSE2 : bdist2_C, r);
  mve_dist.variance.store(sse2 ? variance_SSE2 : variance_C, r);
  mve_dist.dist1_4.store(dist1_4_C, r);
  mve_dist.dist1_44.store(dist1_44_C, r);
  mve_dist.dist1_42.store(dist1_42_C, r);
  mve_dist.dist1_8.store(dist1_8_C, r);
  mve_dist.dist2_4.store(dist2_4_C, r);
  mve_dist.dist2_8.store(dist2_8_C, r);
  mve_dist.dist1CC.store(dist1CC_C, r);
  mve_dist.dist2CC.store(sse2 ? dist2CC_SSE2 : dist2CC_C, r);
}
