// The encoder's kernels: every distortion kernel's edge cases in both variants and the SSE2
// forms against the plain ones on random blocks at every alignment of the reference; the
// prediction, transform and quantisation kernels SSE2 against plain as far as they agree,
// the transforms against IEEE 1180; the quantisers over all levels and quantisers; the input
// conversions and the platform's RGB/BGR to YCbCr 4:2:0 against a double-precision model.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "disc-writer/video-transcoder/encoder/dist_kernels.h"
#include "disc-writer/video-transcoder/encoder/input_conversion.h"
#include "disc-writer/video-transcoder/encoder/motion_search.h"
#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "disc-writer/video-transcoder/encoder/rate_control.h"
#include "disc-writer/video-transcoder/encoder/scan_mask.h"
#include "disc-writer/video-transcoder/encoder/transform_kernels.h"
#include "platform/ipp/ipp.h"
#include "platform/ipp/mpeg2_idct.h"
#include "platform/ipp/rgb_to_ycbcr420.h"
#include "tools/testing/ieee1180.h"

namespace {

constexpr int kLx = 48;  // line length of the test planes (a multiple of 16)

// A plane of 40 rows of kLx samples, 16-byte aligned.
struct Plane {
  alignas(16) uint8_t p[40 * kLx];
  void fill(uint8_t v) { memset(p, v, sizeof p); }
  void random(std::mt19937& rng) {
    for (uint8_t& v : p) v = uint8_t(rng());
  }
};

// ---- Distortion kernels ----

struct Variant {
  const char* name;
  uint32_t word;
};
const Variant kVariants[] = {{"plain", 0}, {"sse2", 0x20}};

TEST(DistKernels, EdgeCasesOfEveryEntryInBothVariants) {
  for (const Variant& v : kVariants) {
    setup_dist1(v.word);
    SCOPED_TRACE(v.name);
    Plane a, b;
    a.fill(77);
    b.fill(77);
    alignas(16) uint8_t packed[64];
    memset(packed, 77, sizeof packed);
    for (int h : {8, 16}) {
      EXPECT_EQ(mve_dist.dist1_00.load()(a.p, b.p, kLx, h, 65536), 0);
      EXPECT_EQ(mve_dist.dist1_01.load()(a.p, b.p, kLx, h), 0);
      EXPECT_EQ(mve_dist.dist1_10.load()(a.p, b.p, kLx, h), 0);
      EXPECT_EQ(mve_dist.dist1_11.load()(a.p, b.p, kLx, h), 0);
      for (int f = 0; f < 4; ++f) EXPECT_EQ(mve_dist.dist2.load()(a.p, b.p, kLx, f & 1, f >> 1, h), 0);
      EXPECT_EQ(mve_dist.bdist1.load()(a.p, a.p, b.p, kLx, 1, 0, 0, 1, h), 0);
      EXPECT_EQ(mve_dist.bdist2.load()(a.p, a.p, b.p, kLx, 1, 1, 0, 1, h), 0);
    }
    EXPECT_EQ(mve_dist.variance.load()(a.p, kLx), 0);
    EXPECT_EQ(mve_dist.dist1_4.load()(a.p, packed, kLx, 4), 0);
    EXPECT_EQ(mve_dist.dist1_44.load()(a.p, packed, kLx), 0);
    EXPECT_EQ(mve_dist.dist1_42.load()(a.p, packed, kLx), 0);
    EXPECT_EQ(mve_dist.dist1_8.load()(a.p, packed, kLx, 8), 0);
    EXPECT_EQ(mve_dist.dist2_4.load()(a.p, packed, kLx, 4), 0);
    EXPECT_EQ(mve_dist.dist2_8.load()(a.p, packed, kLx, 8), 0);

    // 255 against 0: complete sums, whatever the limit.
    a.fill(255);
    b.fill(0);
    for (int h : {8, 16}) {
      for (int limit : {1, 512, 2147483647}) EXPECT_EQ(mve_dist.dist1_00.load()(a.p, b.p, kLx, h, limit), 16 * h * 255);
      EXPECT_EQ(mve_dist.dist2.load()(a.p, b.p, kLx, 0, 0, h), 16 * h * 65025);
    }

    // Half samples round up: 1 and 2 predict 2; four points 1, 1, 1, 2 predict 1 and 1, 2, 2, 2
    // predict 2.
    for (int r = 0; r < 40; ++r)
      for (int x = 0; x < kLx; ++x) a.p[r * kLx + x] = uint8_t(1 + (x & 1));
    b.fill(2);
    EXPECT_EQ(mve_dist.dist1_01.load()(a.p, b.p, kLx, 16), 0);
    for (int r = 0; r < 40; ++r)
      for (int x = 0; x < kLx; ++x) a.p[r * kLx + x] = uint8_t((r & 1) && (x & 1) ? 2 : 1);
    b.fill(1);
    EXPECT_EQ(mve_dist.dist1_11.load()(a.p, b.p, kLx, 16), 0);
    for (int r = 0; r < 40; ++r)
      for (int x = 0; x < kLx; ++x) a.p[r * kLx + x] = uint8_t(!(r & 1) && !(x & 1) ? 1 : 2);
    b.fill(2);
    EXPECT_EQ(mve_dist.dist1_11.load()(a.p, b.p, kLx, 16), 0);
    EXPECT_EQ(mve_dist.dist2.load()(a.p, b.p, kLx, 1, 1, 16), 0);

    // Bidirectional average: forward 1, backward 2 give 2.
    Plane f, w;
    f.fill(1);
    w.fill(2);
    b.fill(2);
    EXPECT_EQ(mve_dist.bdist1.load()(f.p, w.p, b.p, kLx, 0, 0, 0, 0, 16), 0);
    EXPECT_EQ(mve_dist.bdist2.load()(f.p, w.p, b.p, kLx, 0, 0, 0, 0, 16), 0);

    // Variance: 128 samples of 255 and 128 of 0.
    for (int r = 0; r < 16; ++r)
      for (int x = 0; x < 16; ++x) a.p[r * kLx + x] = r < 8 ? 255 : 0;
    EXPECT_EQ(mve_dist.variance.load()(a.p, kLx), 4161600);

    // The chroma forms at the macroblock's own position compare co-located blocks.
    std::mt19937 rng(5);
    Plane cb0, cr0, cb1, cr1;
    cb0.random(rng);
    cr0.random(rng);
    cb1.random(rng);
    cr1.random(rng);
    TpictureData_tag ref{}, cur{};
    ref.Cb = cb0.p;
    ref.Cr = cr0.p;
    cur.Cb = cb1.p;
    cur.Cr = cr1.p;
    uint32_t sad = 0, ssd = 0;
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < 8; ++x) {
        const int o = (8 + r) * kLx + 8 + x;
        for (auto [p, q] : {std::pair{cb0.p, cb1.p}, std::pair{cr0.p, cr1.p}}) {
          const int d = p[o] - q[o];
          sad += uint32_t(std::abs(d));
          ssd += uint32_t(d * d);
        }
      }
    EXPECT_EQ(uint32_t(mve_dist.dist1CC.load()(&ref, &cur, 16, 16, kLx, 32, 32)), sad);
    EXPECT_EQ(uint32_t(mve_dist.dist2CC.load()(&ref, &cur, 16, 16, kLx, 32, 32)), ssd);
  }
}

TEST(DistKernels, Sse2EqualsPlainAtEveryReferenceAlignment) {
  std::mt19937 rng(11);
  Plane ref, cur, bwd;
  for (int round = 0; round < 20; ++round) {
    ref.random(rng);
    cur.random(rng);
    bwd.random(rng);
    for (int off = 0; off < 16; ++off) {
      const uint8_t* r = ref.p + kLx + off;
      const uint8_t* w = bwd.p + kLx + (15 - off);
      const uint8_t* c = cur.p + 2 * kLx;  // aligned rows
      for (int h : {8, 16}) {
        SCOPED_TRACE(testing::Message() << "offset " << off << " height " << h);
        ASSERT_EQ(dist1_00_SSE2(r, c, kLx, h, 0), dist1_00_C(r, c, kLx, h, 0));
        ASSERT_EQ(dist1_01_SSE2(r, c, kLx, h), dist1_01_C(r, c, kLx, h));
        ASSERT_EQ(dist1_10_SSE2(r, c, kLx, h), dist1_10_C(r, c, kLx, h));
        ASSERT_EQ(dist1_11_SSE2(r, c, kLx, h), dist1_11_C(r, c, kLx, h));
        for (int f = 0; f < 4; ++f) ASSERT_EQ(dist2_SSE2(r, c, kLx, f & 1, f >> 1, h), dist2_C(r, c, kLx, f & 1, f >> 1, h));
        for (int f = 0; f < 16; ++f)
          ASSERT_EQ(bdist2_SSE2(r, w, c, kLx, f & 1, (f >> 1) & 1, (f >> 2) & 1, f >> 3, h),
                    bdist2_C(r, w, c, kLx, f & 1, (f >> 1) & 1, (f >> 2) & 1, f >> 3, h))
              << "flags " << f;
      }
      ASSERT_EQ(variance_SSE2(c, kLx), variance_C(c, kLx));
      for (int f = 0; f < 4; ++f)
        ASSERT_EQ(dist2CC_8x8_SSE2(r, c, kLx, f & 1, f >> 1), dist2CC_8x8_C(r, c, kLx, f & 1, f >> 1));
    }
  }
}

// The nine half-sample SADs at once equal the four kernels at each position, at every
// alignment of the reference; the refinement picks the same position and SAD through them as
// point by point through the plain kernels, ties (a flat picture) included.
TEST(DistKernels, NineHalfSampleSadsEqualTheKernelsAndTheRefinementPicksTheSame) {
  std::mt19937 rng(23);
  Plane ref, cur;
  for (int round = 0; round < 8; ++round) {
    if (round == 0) {
      ref.fill(90);
      cur.fill(90);
    } else {
      ref.random(rng);
      cur.random(rng);
    }
    for (int off = 0; off < 16; ++off)
      for (int h : {8, 16}) {
        SCOPED_TRACE(testing::Message() << "round " << round << " offset " << off << " height " << h);
        const uint8_t* r = ref.p + 2 * kLx + 1 + off;  // a row above and a column left
        const uint8_t* c = cur.p + 2 * kLx;
        int32_t sads[9];
        half_pel_sads_SSE2(r, c, kLx, h, sads);
        for (int n = 0; n < 9; ++n) {
          const int vy = n / 3 - 1, vx = n % 3 - 1;
          const uint8_t* p = r + (vx < 0 ? -1 : 0) + (vy < 0 ? -kLx : 0);
          const int32_t want = vx && vy ? dist1_11_C(p, c, kLx, h)
                               : vx     ? dist1_01_C(p, c, kLx, h)
                               : vy     ? dist1_10_C(p, c, kLx, h)
                                        : dist1_00_C(p, c, kLx, h, 0);
          ASSERT_EQ(sads[n], want) << "position " << n;
        }
        // The block at (off + 1, 2) of the plane, every neighbour inside the window.
        const TsearchArea_tag area{1 + off, 2, 4, 4, 0, 30, 0, 20};
        int32_t hx[2], hy[2], sad[2];
        for (int v = 0; v < 2; ++v) {
          setup_dist1(v ? 0x20 : 0);
          sad[v] = DoHalfPelSearch(ref.p, c, kLx, 0, 0, h, area, &hx[v], &hy[v]);
        }
        EXPECT_EQ(sad[1], sad[0]);
        EXPECT_EQ(hx[1], hx[0]);
        EXPECT_EQ(hy[1], hy[0]);
        if (round == 0) {
          EXPECT_EQ(hx[0] * 100 + hy[0], (2 * off + 1) * 100 + 3);  // the first of the ties
        }
      }
  }
}

TEST(DistKernels, SetupFillsTheTableByTheSse2Bit) {
  setup_dist1(0xFFFFFFFFu & ~0x20u);
  EXPECT_EQ(mve_dist.dist1_00.load(), &dist1_00_C);
  EXPECT_EQ(mve_dist.dist2.load(), &dist2_C);
  EXPECT_EQ(mve_dist.bdist2.load(), &bdist2_C);
  EXPECT_EQ(mve_dist.variance.load(), &variance_C);
  EXPECT_EQ(mve_dist.dist2CC.load(), &dist2CC_C);
  setup_dist1(0x20);
  EXPECT_EQ(mve_dist.dist1_00.load(), &dist1_00_SSE2);
  EXPECT_EQ(mve_dist.dist1_01.load(), &dist1_01_SSE2);
  EXPECT_EQ(mve_dist.dist1_10.load(), &dist1_10_SSE2);
  EXPECT_EQ(mve_dist.dist1_11.load(), &dist1_11_SSE2);
  EXPECT_EQ(mve_dist.dist2.load(), &dist2_SSE2);
  EXPECT_EQ(mve_dist.bdist2.load(), &bdist2_SSE2);
  EXPECT_EQ(mve_dist.variance.load(), &variance_SSE2);
  EXPECT_EQ(mve_dist.dist2CC.load(), &dist2CC_SSE2);
  // The entries with one variant keep it.
  EXPECT_EQ(mve_dist.bdist1.load(), &bdist1_C);
  EXPECT_EQ(mve_dist.dist1_4.load(), &dist1_4_C);
  EXPECT_EQ(mve_dist.dist1_44.load(), &dist1_44_C);
  EXPECT_EQ(mve_dist.dist1_42.load(), &dist1_42_C);
  EXPECT_EQ(mve_dist.dist1_8.load(), &dist1_8_C);
  EXPECT_EQ(mve_dist.dist2_4.load(), &dist2_4_C);
  EXPECT_EQ(mve_dist.dist2_8.load(), &dist2_8_C);
  EXPECT_EQ(mve_dist.dist1CC.load(), &dist1CC_C);
}

// ---- Prediction and transform kernels ----

// The scan-order mask of a block's nonzero levels, in both scans, against the scan tables read
// directly: from an empty block to a full one (the shuffled form above eight levels, the one
// bit at a time form below), levels at the first and last positions included.
TEST(TransformKernels, ScanMasksOfSparseAndDenseBlocks) {
  std::mt19937 rng(5);
  for (int n = 0; n < 2000; ++n) {
    alignas(16) int16_t block[64] = {};
    const int levels = n % 65;
    for (int i = 0; i < levels; ++i) {
      const int v = int(rng() % 4001) - 2000;
      block[rng() % 64] = int16_t(v ? v : 1);
    }
    if (n % 7 == 0) block[0] = block[63] = -1;
    for (bool alternate : {false, true}) {
      const uint8_t* scan = alternate ? alternate_scan_order : zig_zag_scan;
      uint64_t want = 0;
      for (int i = 0; i < 64; ++i)
        if (block[scan[i]]) want |= uint64_t(1) << i;
      ASSERT_EQ(mve_block_scan_mask(block, alternate), want) << n << " " << alternate;
      if (fdct_avx2_usable()) ASSERT_EQ(scan_mask_AVX2(block, alternate), want) << n << " " << alternate;
    }
  }
}

TEST(TransformKernels, PredictionSubtractionAndCorrelationSse2EqualPlain) {
  std::mt19937 rng(3);
  Plane src, d0, d1, cur;
  for (int round = 0; round < 10; ++round) {
    src.random(rng);
    cur.random(rng);
    d0.random(rng);
    for (int off = 0; off < 16; ++off)
      for (int n = 0; n < 16; ++n)
        for (int lines : {4, 8, 16}) {
          memcpy(d1.p, d0.p, sizeof d0.p);
          Plane e0 = d0;
          pred_comp_C(n, src.p + kLx + off, e0.p + kLx, kLx, lines);
          pred_comp_SSE2(n, src.p + kLx + off, d1.p + kLx, kLx, lines);
          ASSERT_EQ(memcmp(e0.p, d1.p, sizeof d1.p), 0) << "kernel " << n << " offset " << off;
        }
    alignas(16) int16_t a[64], b[64];
    sub_pred_C(src.p + 3, cur.p, kLx, a);
    sub_pred_SSE2(src.p + 3, cur.p, kLx, b);
    ASSERT_EQ(memcmp(a, b, sizeof a), 0);
    int32_t p[5], q[5];
    dct_type_estimation_corr_C(cur.p, src.p, kLx, &p[0], &p[1], &p[2], &p[3], &p[4]);
    dct_type_estimation_corr_SSE2(cur.p, src.p, kLx, &q[0], &q[1], &q[2], &q[3], &q[4]);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(p[i], q[i]);
  }
  // Averaging resolves halves upward: (d, p) = (10, 11) gives 11.
  Plane s, d;
  s.fill(11);
  d.fill(10);
  for (PredCompFn k : {pred_comp_C, pred_comp_SSE2}) {
    Plane t = d;
    k(3, s.p, t.p, kLx, 16);
    EXPECT_EQ(t.p[0], 11);
    EXPECT_EQ(t.p[15 * kLx + 15], 11);
  }
}

TEST(TransformKernels, ForwardDctsAgreeWithinOneAndTheSse2MeetsIeee1180) {
  quarn::testing::ieee1180::Rand rnd;
  int worst = 0;
  for (int n = 0; n < 20000; ++n) {
    alignas(16) int16_t a[64], b[64], scratch[64];
    for (int i = 0; i < 64; ++i) a[i] = int16_t(rnd(256, 255));
    memcpy(b, a, sizeof a);
    fdct_C(a, scratch);
    fdct_SSE2(b, scratch);
    for (int i = 0; i < 64; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  }
  EXPECT_LE(worst, 1);
  quarn::testing::ieee1180::check_fdct(
      [](const int16_t* in, int16_t* out) {
        alignas(16) int16_t scratch[64];
        memcpy(out, in, 128);
        fdct_SSE2(out, scratch);
      },
      "fdct_SSE2");
}

// The AVX2 forward transforms (taken where the processor has AVX2), of one block and of two
// at once, give the SSE2 one's coefficients for every block of 9-bit differences, extremes
// included (the pair's two blocks of different kinds).
TEST(TransformKernels, Avx2ForwardDctMatchesTheSse2One) {
  if (!fdct_avx2_usable()) GTEST_SKIP() << "no AVX2";
  quarn::testing::ieee1180::Rand rnd;
  alignas(16) int16_t previous[64] = {};  // the last block's samples: the pair's first block
  for (int n = 0; n < 20000; ++n) {
    alignas(16) int16_t a[64], b[64], pair[128], first[64], scratch[64];
    for (int i = 0; i < 64; ++i)
      a[i] = int16_t(n < 64 ? ((i + n) & 1 ? 255 : -256) : (n % 3 ? rnd(256, 255) : rnd(5, 5)));
    memcpy(b, a, sizeof a);
    memcpy(pair, previous, sizeof previous);
    memcpy(pair + 64, a, sizeof a);
    memcpy(first, previous, sizeof previous);
    memcpy(previous, a, sizeof a);
    fdct_SSE2(a, scratch);
    fdct_AVX2(b, scratch);
    ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "block " << n;
    fdct_SSE2(first, scratch);
    fdct_pair_AVX2(pair);
    ASSERT_EQ(memcmp(pair, first, sizeof first), 0) << "first of the pair " << n;
    ASSERT_EQ(memcmp(pair + 64, a, sizeof a), 0) << "second of the pair " << n;
  }
  // Two intra blocks from their samples (rows 40 apart, the second block at another place)
  // against the samples less 128 through the SSE2 transform, with the blocks' Laplacian
  // magnitudes as the plain measure gives them; extremes 0 and 255 included.
  setup_rcCompute(0);
  std::mt19937 rng(3);
  for (int n = 0; n < 2000; ++n) {
    uint8_t pixels[8 * 40];
    for (size_t i = 0; i < sizeof pixels; ++i)
      pixels[i] = n < 2 ? uint8_t(255 * n) : n < 4 ? uint8_t(i & 1 ? 255 : 0) : uint8_t(rng());
    const uint8_t* first = pixels;
    const uint8_t* second = pixels + 8 + n % 24;
    alignas(16) int16_t want[128], got[128], scratch[64];
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        want[8 * r + c] = int16_t(first[40 * r + c] - 128);
        want[64 + 8 * r + c] = int16_t(second[40 * r + c] - 128);
      }
    fdct_SSE2(want, scratch);
    fdct_SSE2(want + 64, scratch);
    ASSERT_EQ(fdct_pair_intra_AVX2(first, second, 40, got), ComputeLaplacian(first, 40) + ComputeLaplacian(second, 40))
        << "intra pair " << n;
    ASSERT_EQ(memcmp(got, want, sizeof want), 0) << "intra pair " << n;
  }
}

TEST(TransformKernels, InverseDctsMeetIeee1180AndIdctCIsTheSharedKernel) {
  init_idct();
  quarn::testing::ieee1180::check_idct(
      [](const int16_t* in, int16_t* out) {
        memcpy(out, in, 128);
        FastIDCT_SSE2(out);
      },
      "FastIDCT_SSE2");
  std::mt19937 rng(9);
  for (int n = 0; n < 2000; ++n) {
    alignas(16) int16_t a[64], b[64];
    for (int i = 0; i < 64; ++i) a[i] = int16_t(int(rng() % 4096) - 2048);
    memcpy(b, a, sizeof a);
    idct_C(a);
    platform_ipp::idct_chen_wang_C(b, platform_ipp::mpeg2_idct_clip_table());
    ASSERT_EQ(memcmp(a, b, sizeof a), 0);
  }
  // Flat blocks (DC and coefficient 63 only) take a short form with the same samples.
  for (int dc = -2048; dc < 2048; dc += 7)
    for (int t : {-1, 0, 1}) {
      alignas(16) int16_t a[64] = {}, b[64];
      a[0] = int16_t(dc);
      a[63] = int16_t(t);
      memcpy(b, a, sizeof a);
      FastIDCT_SSE2(a);
      idct_C(b);
      ASSERT_EQ(memcmp(a, b, sizeof a), 0) << dc << " " << t;
    }
}

// Blocks whose 64 values sweep [lo, hi] (value lo + 64 * block + position, wrapping).
template <typename F>
void sweep(int lo, int hi, F f) {
  const int span = hi - lo + 1;
  for (int base = 0; base < span; base += 61) {
    alignas(16) int16_t blk[64];
    for (int i = 0; i < 64; ++i) blk[i] = int16_t(lo + (base + i * 67) % span);
    f(blk);
  }
}

// The AVX2 quantisers (taken where the processor has AVX2) give the SSE2 ones' levels and
// results over all levels, quantisers, both maxima and every DC precision, in place as well;
// the intra one with the scan mask gives the same levels and the mask of either scan, and the
// bit estimate's form their capped magnitudes in scan order.
TEST(Quantisers, Avx2EqualSse2OverAllLevelsAndQuantisers) {
  if (!fdct_avx2_usable()) GTEST_SKIP() << "no AVX2";
  const uint8_t* matrices[2] = {default_intra_quantizer_matrix, inter_quantizer_matrices[1]};
  for (int intra = 0; intra < 2; ++intra)
    for (int q = 1; q <= 112; ++q)
      for (int maxLevel : {255, 2047})
        sweep(q == 1 ? -32768 : -2048, q == 1 ? 32767 : 2047, [&](const int16_t* blk) {
          alignas(16) int16_t a[64], b[64];
          const uint8_t* W = matrices[intra];
          const int dcPrecision = q & 3;
          memcpy(b, blk, sizeof b);
          const int ra = intra ? quant_intra_SSE2(blk, a, dcPrecision, W, q, maxLevel)
                               : quant_non_intra_SSE2(blk, a, W, q, maxLevel);
          const int rb = intra ? quant_intra_AVX2(b, b, dcPrecision, W, q, maxLevel)
                               : quant_non_intra_AVX2(b, b, W, q, maxLevel);
          ASSERT_EQ(ra, rb) << "q " << q;
          ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "intra " << intra << " q " << q << " max " << maxLevel;
          if (!intra) return;
          // Six blocks at once: this one, then the same reversed and negated in turn.
          const bool alternate = q & 1;
          alignas(32) int16_t six[6 * 64], c[6 * 64], want[64];
          for (int n = 0; n < 6; ++n)
            for (int i = 0; i < 64; ++i) six[64 * n + i] = int16_t((n & 1 ? -1 : 1) * blk[n & 2 ? 63 - i : i]);
          uint64_t masks[6];
          quant_intra_scan6_AVX2(six, c, dcPrecision, W, q, maxLevel, alternate, masks);
          for (int n = 0; n < 6; ++n) {
            quant_intra_SSE2(six + 64 * n, want, dcPrecision, W, q, maxLevel);
            ASSERT_EQ(memcmp(c + 64 * n, want, sizeof want), 0) << "with the masks, q " << q << " block " << n;
            ASSERT_EQ(masks[n], mve_scan_mask(want, mve_inverse_scan(alternate))) << "q " << q << " block " << n;
          }
          // The capped magnitudes in scan order (the bit estimate's), AC positions only.
          const uint8_t* scan = alternate ? alternate_scan_order : zig_zag_scan;
          for (int cap : {16, 255}) {
            alignas(32) uint8_t mag[6 * 64];
            quant_intra_magnitudes6_AVX2(six, W, q, std::min(cap, maxLevel), alternate, mag, masks);
            for (int n = 0; n < 6; ++n) {
              quant_intra_SSE2(six + 64 * n, want, dcPrecision, W, q, maxLevel);
              for (int i = 1; i < 64; ++i)
                ASSERT_EQ(mag[64 * n + i], std::min(std::abs(int(want[scan[i]])), cap))
                    << "q " << q << " cap " << cap << " block " << n << " scan " << i;
              ASSERT_EQ(masks[n] >> 1, mve_scan_mask(want, mve_inverse_scan(alternate)) >> 1) << "q " << q;
            }
          }
        });
}

TEST(Quantisers, Sse2EqualPlainOrOneLessOnExactQuotientsOverAllLevelsAndQuantisers) {
  const uint8_t* matrices[2] = {default_intra_quantizer_matrix, inter_quantizer_matrices[1]};
  for (int intra = 0; intra < 2; ++intra)
    for (int q = 1; q <= 112; ++q)
      for (int maxLevel : {255, 2047})
        sweep(-2048, 2047, [&](const int16_t* blk) {
          alignas(16) int16_t a[64], b[64];
          const uint8_t* W = matrices[intra];
          int ra, rb;
          if (intra) {
            ra = quant_intra_C(blk, a, 0, W, q, maxLevel);
            rb = quant_intra_SSE2(blk, b, 0, W, q, maxLevel);
          } else {
            ra = quant_non_intra_C(blk, a, W, q, maxLevel);
            rb = quant_non_intra_SSE2(blk, b, W, q, maxLevel);
          }
          const int k = intra ? (((3 * q + 2) >> 1) | 1) : 1;
          for (int i = 0; i < 64; ++i) {
            if (a[i] == b[i]) continue;
            const int num = 64 * std::abs(blk[i]) + k * W[i], den = 4 * q * W[i];
            ASSERT_TRUE(!(intra && i == 0) && num % den == 0 && std::abs(b[i]) == std::abs(a[i]) - 1)
                << "q " << q << " x " << blk[i] << " position " << i << ": " << a[i] << " vs " << b[i];
          }
          if (!intra) ASSERT_EQ(ra != 0, rb != 0);
        });
  // Intra DC with intra_dc_precision 0: 12 gives 2 and -12 gives -2; an all-zero non-intra block
  // reports no level.
  alignas(16) int16_t blk[64] = {}, out[64];
  for (QuantIntraFn f : {quant_intra_C, quant_intra_SSE2}) {
    blk[0] = 12;
    f(blk, out, 0, default_intra_quantizer_matrix, 8, 2047);
    EXPECT_EQ(out[0], 2);
    blk[0] = -12;
    f(blk, out, 0, default_intra_quantizer_matrix, 8, 2047);
    EXPECT_EQ(out[0], -2);
  }
  memset(blk, 0, sizeof blk);
  EXPECT_EQ(quant_non_intra_C(blk, out, inter_quantizer_matrices[1], 8, 2047), 0);
  EXPECT_EQ(quant_non_intra_SSE2(blk, out, inter_quantizer_matrices[1], 8, 2047), 0);
}

TEST(Quantisers, InverseQuantisersOverAllLevelsAndQuantisersWithMismatchControl) {
  const uint8_t* matrices[2] = {default_intra_quantizer_matrix, inter_quantizer_matrices[1]};
  for (int m = 0; m < 2; ++m)
    for (int q = 1; q <= 112; ++q)
      sweep(-2047, 2047, [&](const int16_t* blk) {
        alignas(16) int16_t a[64], b[64];
        iquant2_intra_C(blk, a, 0, matrices[m], q);
        iquant2_intra_SSE2(blk, b, 0, matrices[m], q);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "intra q " << q;
        int sum = 0;
        for (int i = 0; i < 64; ++i) {
          sum += a[i];
          if (i) ASSERT_TRUE(a[i] >= -2048 && a[i] <= 2047);
        }
        ASSERT_TRUE(sum & 1);  // mismatch control leaves an odd sum
        iquant2_non_intra_C(blk, a, matrices[m], q);
        iquant2_non_intra_SSE2(blk, b, matrices[m], q);
        ASSERT_EQ(memcmp(a, b, sizeof a), 0) << "non-intra q " << q;
      });
  // The plain rules at one point each: MPEG-2 intra 3 x 8 x 16 / 16 = 24; non-intra
  // (2 + 1) x 8 x 16 / 32 = 12; MPEG-1 makes even results odd toward zero.
  alignas(16) int16_t blk[64] = {}, out[64];
  blk[1] = 3;
  iquant2_intra_C(blk, out, 0, inter_quantizer_matrices[0], 8);
  EXPECT_EQ(out[1], 24);
  iquant1_intra_C(blk, out, 0, inter_quantizer_matrices[0], 8);
  EXPECT_EQ(out[1], 23);
  blk[1] = 1;
  iquant2_non_intra_C(blk, out, inter_quantizer_matrices[0], 8);
  EXPECT_EQ(out[1], 12);
  iquant1_non_intra_C(blk, out, inter_quantizer_matrices[0], 8);
  EXPECT_EQ(out[1], 11);
  // An all-zero non-intra block still gets mismatch control, and its reconstruction with
  // idct_C is the prediction.
  memset(blk, 0, sizeof blk);
  for (IquantNonIntraFn f : {iquant2_non_intra_C, iquant2_non_intra_SSE2}) {
    f(blk, out, inter_quantizer_matrices[1], 8);
    EXPECT_EQ(out[63], 1);
    for (int i = 0; i < 63; ++i) EXPECT_EQ(out[i], 0);
  }
  init_idct();
  alignas(16) uint8_t predp[8 * 8], dst[8 * 8];
  for (int i = 0; i < 64; ++i) predp[i] = uint8_t(i * 3);
  iquant2_non_intra_C(blk, out, inter_quantizer_matrices[1], 8);
  idct_add_pred_C(predp, dst, 8, out, nullptr);
  EXPECT_EQ(memcmp(predp, dst, 64), 0);
}

// ---- Vectors, low-pass filter, work split ----

TEST(EncoderHelpers, DualPrimeVectorsAndLowPassFilter) {
  stMpegVideoEncoder h{};
  h.dyn.picture_structure = 3;
  h.dyn.top_field_first = 1;
  const int32_t dmv[2] = {0, 0};
  int32_t DMV[2][2];
  calc_DMV(&h, DMV, dmv, -1, -1);
  EXPECT_EQ(DMV[0][0], -1);  // h(-1)
  EXPECT_EQ(DMV[1][0], -2);  // t(-1)
  EXPECT_EQ(DMV[0][1], -1 - 1);
  EXPECT_EQ(DMV[1][1], -2 + 1);
  h.dyn.top_field_first = 0;
  const int32_t dmv2[2] = {1, -1};
  calc_DMV(&h, DMV, dmv2, 5, 3);
  EXPECT_EQ(DMV[0][0], ((15 + 1) >> 1) + 1);
  EXPECT_EQ(DMV[1][1], ((3 + 1) >> 1) - 1 + 1);

  struct Case {
    int count;
    int firstCleared;
  };
  for (const Case& c : {Case{1, 64}, Case{0, 64}, Case{36, 29}, Case{63, 2}}) {
    int16_t blk[64];
    for (int i = 0; i < 64; ++i) blk[i] = 1;
    EXPECT_EQ(DoLowPassFilter(&h, blk, c.count), 1);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(blk[zig_zag_scan[i]], i >= c.firstCleared ? 0 : 1) << c.count << " " << i;
  }
  int16_t blk[64] = {};
  blk[0] = 5;
  blk[zig_zag_scan[40]] = 3;
  EXPECT_EQ(DoLowPassFilter(&h, blk, 36), 0);  // only DC survives
}

TEST(EncoderHelpers, WorkSplitBandsCoverThePictureInMacroblockRows) {
  for (int workers : {1, 2, 7, 64})
    for (int lines : {480, 576, 1088}) {
      const int per = mve_lines_per_job(lines, workers);
      const int jobs = (lines + per - 1) / per;
      EXPECT_EQ(per % 16, 0);
      EXPECT_LE(jobs, workers);
      EXPECT_GE(per * jobs, lines);
      EXPECT_LT(per * (jobs - 1), lines);
    }
  EXPECT_EQ(mve_lines_per_job(480, 1), 480);
  EXPECT_EQ(mve_lines_per_job(480, 2), 240);
  EXPECT_EQ(mve_lines_per_job(480, 7), 80);  // 69 + 15 rounded down: 6 jobs of 80 lines
  EXPECT_EQ(mve_lines_per_job(480, 64), 16);
  EXPECT_EQ(mve_lines_per_job(1088, 7), 160);  // 7 jobs, the last 128 lines
}

// ---- Input conversion ----

TEST(InputConversion, EdgeCasesOfTheFormats) {
  constexpr int W = 4, H = 2;
  std::vector<uint8_t> out(W * H * 3 / 2, 0xAA);
  uint8_t* y = out.data();
  uint8_t* cb = y + W * H;
  uint8_t* cr = cb + (W / 2) * (H / 2);
  // Format 5 copies; formats 7 and -1 leave the picture as it was.
  std::vector<uint8_t> planar(out.size());
  for (size_t i = 0; i < planar.size(); ++i) planar[i] = uint8_t(i * 7);
  convertInputToYUV420(5, planar.data(), y, cb, cr, W, H);
  EXPECT_EQ(out, planar);
  for (int format : {7, -1}) {
    convertInputToYUV420(format, std::vector<uint8_t>(W * H * 4, 1).data(), y, cb, cr, W, H);
    EXPECT_EQ(out, planar) << format;
  }
  // RGBA: white gives Y 255 and chroma 128; blue gives Y 29, Cb 255, Cr 107.
  auto rgba = [&](std::initializer_list<uint8_t> topLeft) {
    std::vector<uint8_t> s(W * H * 4, 0);
    std::copy(topLeft.begin(), topLeft.end(), s.begin());
    convertInputToYUV420(2, s.data(), y, cb, cr, W, H);
  };
  rgba({255, 255, 255, 0});
  EXPECT_EQ(y[0], 255);
  EXPECT_EQ(cb[0], 128);
  EXPECT_EQ(cr[0], 128);
  rgba({0, 0, 255, 0});
  EXPECT_EQ(y[0], 29);
  EXPECT_EQ(cb[0], 255);
  EXPECT_EQ(cr[0], 107);
  // Only the top-left pixel of a 2x2 block gives its chroma: red there, black elsewhere.
  rgba({255, 0, 0, 0});
  std::vector<uint8_t> red(W * H * 4, 0);
  for (int i = 0; i < W * H; ++i) red[4 * i] = 255;
  std::vector<uint8_t> all(out.size());
  convertRGBAtoYUV420_C(red.data(), all.data(), all.data() + W * H, all.data() + W * H + 2, W, H);
  EXPECT_EQ(cb[0], all[W * H]);
  EXPECT_EQ(cr[0], all[W * H + 2]);
  // YUY2: U 100 above U 101 gives Cb 101.
  std::vector<uint8_t> yuy2(W * H * 2, 0);
  yuy2[1] = 100;
  yuy2[W * 2 + 1] = 101;
  convertInputToYUV420(4, yuy2.data(), y, cb, cr, W, H);
  EXPECT_EQ(cb[0], 101);
  // A bitmap of height 2 puts the source's second row into picture row 0.
  std::vector<uint8_t> bmp(W * H * 3, 0);
  for (int x = 0; x < W; ++x) bmp[W * 3 + 3 * x] = bmp[W * 3 + 3 * x + 1] = bmp[W * 3 + 3 * x + 2] = 255;
  convertInputToYUV420(6, bmp.data(), y, cb, cr, W, H);
  EXPECT_EQ(y[0], 255);
  EXPECT_EQ(y[W], 0);
  // The inverse to YUY2 and the bitmap swap.
  std::vector<uint8_t> back(W * H * 2);
  convertYUV420toYUY2(y, cb, cr, back.data(), W, H);
  EXPECT_EQ(back[0], y[0]);
  EXPECT_EQ(back[1], cb[0]);
  EXPECT_EQ(back[W * 2 + 1], cb[0]);
  const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
  uint8_t rgb[6];
  convertBMPtoRGB_C(px, rgb, 1, 2, 0);
  EXPECT_EQ(rgb[0], 6);
  EXPECT_EQ(rgb[2], 4);
  EXPECT_EQ(rgb[3], 3);
}

TEST(InputConversion, PlatformRgbToYCbCr420MatchesTheBt601ModelAndItsSse2Form) {
  constexpr int W = 38, H = 6;  // a width that leaves the SSE2 form a tail
  std::mt19937 rng(21);
  for (int layout = 0; layout < 3; ++layout) {
    const int bpp = layout == 2 ? 4 : 3;
    std::vector<uint8_t> src(size_t(W) * H * bpp);
    for (uint8_t& v : src) v = uint8_t(rng());
    // Corners of the colour cube in the first pixels.
    for (int i = 0; i < 8 && i < W; ++i)
      for (int c = 0; c < 3; ++c) src[size_t(i) * bpp + c] = (i >> c) & 1 ? 255 : 0;
    const int r = layout == 0 ? 0 : 2, b = layout == 0 ? 2 : 0;
    std::vector<uint8_t> outs[2];
    for (int level = 0; level < 2; ++level) {
      if (ippSetKernelLevel(level) != level) continue;
      std::vector<uint8_t>& out = outs[level];
      out.assign(size_t(W) * H * 3 / 2, 0);
      Ipp8u* planes[3] = {out.data(), out.data() + W * H, out.data() + W * H + (W / 2) * (H / 2)};
      const Ipp32s steps[3] = {W, W / 2, W / 2};
      const IppiSize roi{W, H};
      const IppStatus st = layout == 0   ? ippiRGBToYCbCr420_8u_C3P3R(src.data(), W * 3, planes, steps, roi)
                           : layout == 1 ? ippiBGRToYCbCr420_8u_C3P3R(src.data(), W * 3, planes, steps, roi)
                                         : ippiBGRToYCbCr420_8u_AC4P3R(src.data(), W * 4, planes, steps, roi);
      ASSERT_EQ(st, ippStsNoErr);
      for (int yy = 0; yy < H; ++yy)
        for (int x = 0; x < W; ++x) {
          const uint8_t* p = &src[(size_t(yy) * W + x) * bpp];
          const double model = 16 + 0.257 * p[r] + 0.504 * p[1] + 0.098 * p[b];
          ASSERT_LE(std::fabs(planes[0][yy * W + x] - model), 1.0) << layout << " " << x << "," << yy;
        }
      for (int yy = 0; yy < H / 2; ++yy)
        for (int x = 0; x < W / 2; ++x) {
          double R = 0, G = 0, B = 0;
          for (int k = 0; k < 4; ++k) {
            const uint8_t* p = &src[(size_t(2 * yy + (k >> 1)) * W + 2 * x + (k & 1)) * bpp];
            R += p[r] / 4.0;
            G += p[1] / 4.0;
            B += p[b] / 4.0;
          }
          ASSERT_LE(std::fabs(planes[1][yy * (W / 2) + x] - (128 - 0.148 * R - 0.291 * G + 0.439 * B)), 1.0);
          ASSERT_LE(std::fabs(planes[2][yy * (W / 2) + x] - (128 + 0.439 * R - 0.368 * G - 0.071 * B)), 1.0);
        }
    }
    if (!outs[1].empty()) EXPECT_EQ(outs[0], outs[1]) << "layout " << layout;
  }
  ippSetKernelLevel(-1);
}

}  // namespace
