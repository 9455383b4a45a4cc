// Kernels: the SSE2 transform against a scalar model of its arithmetic, the AVX2 transforms
// against the SSE2 one, both full-size transforms against the IEEE 1180 accuracy limits, and
// every SIMD kernel (prediction, reduced transforms, frame writers) against its portable form on
// random and extreme inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tools/testing/ieee1180.h"
#include "tv-app/decoders/mpeg2/mpv_context.h"

namespace {

// ---- a context with frame stores, for calling kernels directly ----------------------------------
struct Ctx {
  _MPEGVIDEO* c = nullptr;
  _VideoCtrl vc;
  Ctx(int w, int h, int chroma = 1) {
    EXPECT_EQ(DCD_InitVideoDecoder(&c, nullptr), 0);
    c->video_ctrl = &vc;
    c->mpeg2 = 1;
    c->horizontal_size = w;
    c->vertical_size = h;
    c->chroma_format = chroma;
    c->progressive_sequence = 1;
    EXPECT_EQ(DCD_Initialize_Sequence(c), 0);
    c->picture_structure = MPV_FRAME;
    for (int k = 0; k < 3; ++k) c->current_frame[k] = c->backward_ref_frame[k];
  }
  ~Ctx() { DCD_DisposeVideoDecoder(&c); }
  void fill_random(uint8_t* const* f, std::mt19937& rng) {
    for (int64_t i = 0; i < c->luma_width * c->luma_height; ++i) f[0][i] = uint8_t(rng());
    for (int64_t i = 0; i < 2 * c->chroma_width * c->chroma_height; ++i) f[1][i] = uint8_t(rng());
  }
};

// ---- scalar model of the AP-922 arithmetic ---------------------------------------------------------
int16_t sat16(int64_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
int16_t adds(int a, int b) { return sat16(int64_t(a) + b); }
int16_t subs(int a, int b) { return sat16(int64_t(a) - b); }
int16_t mulh(int a, int c) { return int16_t((a * c) >> 16); }

const int16_t kT[4][32] = {
    {16384, 21407, 16384, 8867, 16384, -8867, 16384, -21407, 16384, 8867, -16384, -21407, -16384, 21407, 16384, -8867,
     22725, 19266, 19266, -4520, 12873, -22725, 4520, -12873, 12873, 4520, -22725, -12873, 4520, 19266, 19266, -22725},
    {22725, 29692, 22725, 12299, 22725, -12299, 22725, -29692, 22725, 12299, -22725, -29692, -22725, 29692, 22725, -12299,
     31521, 26722, 26722, -6270, 17855, -31521, 6270, -17855, 17855, 6270, -31521, -17855, 6270, 26722, 26722, -31521},
    {21407, 27969, 21407, 11585, 21407, -11585, 21407, -27969, 21407, 11585, -21407, -27969, -21407, 27969, 21407, -11585,
     29692, 25172, 25172, -5906, 16819, -29692, 5906, -16819, 16819, 5906, -29692, -16819, 5906, 25172, 25172, -29692},
    {19266, 25172, 19266, 10426, 19266, -10426, 19266, -25172, 19266, 10426, -19266, -25172, -19266, 25172, 19266, -10426,
     26722, 22654, 22654, -5315, 15137, -26722, 5315, -15137, 15137, 5315, -26722, -15137, 5315, 22654, 22654, -26722}};

void ap922_model(const int16_t* x, int16_t* out) {
  static const int tab[8] = {0, 1, 2, 3, 0, 3, 2, 1};
  int16_t R[8][8];
  for (int r = 0; r < 8; ++r) {
    const int16_t* T = kT[tab[r]];
    const int16_t* c = x + 8 * r;
    for (int k = 0; k < 4; ++k) {
      int32_t a = int32_t(uint32_t(c[0] * T[2 * k]) + uint32_t(c[2] * T[2 * k + 1]) + uint32_t(c[4] * T[8 + 2 * k]) +
                          uint32_t(c[6] * T[9 + 2 * k]) + 2048u);
      int32_t b = int32_t(uint32_t(c[1] * T[16 + 2 * k]) + uint32_t(c[3] * T[17 + 2 * k]) +
                          uint32_t(c[5] * T[24 + 2 * k]) + uint32_t(c[7] * T[25 + 2 * k]));
      R[r][k] = sat16(int32_t(uint32_t(a) + uint32_t(b)) >> 12);
      R[r][7 - k] = sat16(int32_t(uint32_t(a) - uint32_t(b)) >> 12);
    }
  }
  for (int col = 0; col < 8; ++col) {
    int R0 = R[0][col], R1 = R[1][col], R2 = R[2][col], R3 = R[3][col], R4 = R[4][col], R5 = R[5][col],
        R6 = R[6][col], R7 = R[7][col];
    const int tg1 = 13036, tg2 = 27146, tg3 = -21746, c4 = -19195;
    int P35 = adds(adds(mulh(R5, tg3), R5), R3), M35 = subs(R5, adds(mulh(R3, tg3), R3));
    int P17 = adds(mulh(R7, tg1), R1), M17 = subs(mulh(R1, tg1), R7);
    int b0 = adds(P35, P17), b3 = adds(M17, M35), d = subs(P17, P35), e = adds(subs(M17, M35), 1);
    int s1 = adds(d, e), s2 = subs(d, e);
    int b1 = adds(mulh(s1, c4), s1), b2 = adds(mulh(s2, c4), s2);
    int P26 = adds(mulh(R6, tg2), R2), M26 = subs(mulh(R2, tg2), R6);
    int tp = adds(R4, R0), tm = subs(R0, R4);
    int a0 = adds(adds(tp, P26), 16), a3 = adds(subs(tp, P26), 15), a1 = adds(adds(tm, M26), 16),
        a2 = adds(subs(tm, M26), 15);
    b0 = adds(b0, 1);
    b1 = int16_t(b1 | 1);
    b2 = int16_t(b2 | 1);
    const int o[8] = {adds(b0, a0), adds(a1, b1), adds(a2, b2), adds(b3, a3),
                      subs(a3, b3), subs(a2, b2), subs(a1, b1), subs(a0, b0)};
    for (int r = 0; r < 8; ++r) out[8 * r + col] = int16_t(o[r] >> 5);
  }
}

// Coefficient block n of a test series: dense, sparse, any 16-bit value (saturation paths),
// extreme alternating, and moderate blocks in turn.
void test_block(int n, std::mt19937& rng, int16_t* in) {
  const int kind = n % 5;
  for (int i = 0; i < 64; ++i) {
    if (kind == 0) in[i] = int16_t(int(rng() % 4096) - 2048);
    else if (kind == 1) in[i] = (rng() % 8 == 0) ? int16_t(int(rng() % 4096) - 2048) : 0;
    else if (kind == 2) in[i] = int16_t(rng());
    else if (kind == 3) in[i] = (n & 8) ? 2047 : ((i & 1) ? 2047 : -2048);
    else in[i] = int16_t(int(rng() % 600) - 300);
  }
}

bool have_avx2() { return __builtin_cpu_supports("avx2"); }

TEST(Kernels, Sse2TransformIsItsArithmetic) {
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    alignas(16) int16_t in[64] = {}, a[64], b[64];
    test_block(n, rng, in);
    idct_M128ASM(in, a);
    ap922_model(in, b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "block " << n;
  }
}

// The AVX2 transforms, one block and two adjacent blocks, give the SSE2 transform's values.
TEST(Kernels, Avx2TransformsMatchSse2) {
  if (!have_avx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(17);
  for (int n = 0; n < 20000; ++n) {
    alignas(16) int16_t in[128], want[128], one[64], two[128];
    test_block(n, rng, in);
    test_block(n + 1, rng, in + 64);
    idct_M128ASM(in, want);
    idct_M128ASM(in + 64, want + 64);
    idct_AVX2(in, one);
    idct_pair_AVX2(in, two);
    ASSERT_EQ(0, std::memcmp(one, want, sizeof one)) << "block " << n;
    ASSERT_EQ(0, std::memcmp(two, want, sizeof two)) << "pair " << n;
  }
}

// Blocks whose rows 1..6 are zero take shorter paths in the AVX2 transforms: against the model
// for row 0 alone (DC only, one coefficient, full rows at any 16-bit value and at the saturation
// edges), for row 0 with a lone coefficient 63 or a full row 7 (any value, extremes), for a lone
// coefficient in a later row (the full path again), and for pairs that mix them, in both orders.
TEST(Kernels, Avx2SparseBlocksMatchModel) {
  if (!have_avx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(29);
  auto sparse = [&](int kind, int16_t* in) {
    std::memset(in, 0, 64 * sizeof(int16_t));
    switch (kind) {
      case 0: in[0] = int16_t(rng()); break;                                        // DC only
      case 1: in[rng() % 8] = int16_t(rng()); break;                                // one in row 0
      case 2: for (int i = 0; i < 8; ++i) in[i] = int16_t(rng()); break;            // row 0, any value
      case 3: for (int i = 0; i < 8; ++i) in[i] = (rng() & 1) ? 32767 : -32768; break;  // row 0 extremes
      case 4: for (int i = 0; i < 8; ++i) in[i] = int16_t(int(rng() % 600) - 300); break;
      case 5: in[0] = int16_t(rng()); in[8 + rng() % 56] = int16_t(rng() | 1); break;   // one outside row 0
      case 6:  // row 0 and a lone coefficient 63
        for (int i = 0; i < 8; ++i) in[i] = int16_t(int(rng() % 600) - 300);
        in[63] = int16_t(rng() | 1);
        break;
      case 7: for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 56, 57, 58, 59, 60, 61, 62, 63}) in[i] = int16_t(rng()); break;
      case 8:  // rows 0 and 7 at the saturation edges
        for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 56, 57, 58, 59, 60, 61, 62, 63}) in[i] = (rng() & 1) ? 32767 : -32768;
        break;
      default: break;  // all zero
    }
  };
  constexpr int kKinds = 10;
  for (int n = 0; n < 20000; ++n) {
    alignas(32) int16_t in[128], want[128], one[64], two[128];
    sparse(n % kKinds, in);
    sparse((n / kKinds) % kKinds, in + 64);
    ap922_model(in, want);
    ap922_model(in + 64, want + 64);
    idct_AVX2(in, one);
    idct_pair_AVX2(in, two);
    ASSERT_EQ(0, std::memcmp(one, want, sizeof one)) << "block " << n;
    ASSERT_EQ(0, std::memcmp(two, want, sizeof two)) << "pair " << n;
    idct_M128ASM(in, one);
    ASSERT_EQ(0, std::memcmp(one, want, sizeof one)) << "sse2 block " << n;
  }
}

// Every 16-bit value of a lone coefficient 63 beside each of several row 0 contents (none, DC
// at its limits, moderate, any value, extremes), one block and two adjacent blocks against the
// model: the shortened column pass must hold for each value, not only for sampled ones.
TEST(Kernels, Avx2LoneLastCoefficientEveryValue) {
  if (!have_avx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(31);
  constexpr int kRows = 6;
  int16_t row0[kRows][8] = {{0}, {-2048}, {2047}};
  for (int i = 0; i < 8; ++i) {
    row0[3][i] = int16_t(int(rng() % 600) - 300);
    row0[4][i] = int16_t(rng());
    row0[5][i] = (rng() & 1) ? 32767 : -32768;
  }
  for (int v = -32768; v < 32768; ++v)
    for (int k = 0; k < kRows; ++k) {
      alignas(32) int16_t in[128] = {}, want[128], one[64], two[128];
      std::memcpy(in, row0[k], sizeof row0[k]);
      std::memcpy(in + 64, row0[(k + 1) % kRows], sizeof row0[k]);
      in[63] = int16_t(v);
      in[127] = int16_t(-v - 1);
      ap922_model(in, want);
      ap922_model(in + 64, want + 64);
      idct_AVX2(in, one);
      idct_pair_AVX2(in, two);
      ASSERT_EQ(0, std::memcmp(one, want, sizeof one)) << "coefficient 63 = " << v << ", row 0 kind " << k;
      ASSERT_EQ(0, std::memcmp(two, want, sizeof two)) << "pair, coefficient 63 = " << v << ", row 0 kind " << k;
    }
}

// The AVX2 add kernels reconstruct as the SSE2 ones: every block position of a macroblock, both
// DCT types, on a random prediction; the Cb and Cr pair as the SSE2 kernel on each block in turn.
// Every eighth pair of blocks has only row 0 set (the shortened transform).
TEST(Kernels, Avx2ReconstructionMatchesSse2) {
  if (!have_avx2()) GTEST_SKIP() << "no AVX2";
  using Fn = void (*)(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
  enum Kind { kOne, kAdjacent, kPlanes };
  struct Pair {
    Fn sse2, avx2;
    Kind kind;
  };
  const Fn planes0 = [](int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) {
    Fast_IDCT_ADD0_SSE2(c, i, x, y, t, ctx);
    Fast_IDCT_ADD0_SSE2(c + 64, i + 1, x, y, t, ctx);
  };
  const Fn planes1 = [](int16_t* c, int i, int64_t x, int64_t y, int t, _MPEGVIDEO* ctx) {
    Fast_IDCT_ADD1_SSE2(c, i, x, y, t, ctx);
    Fast_IDCT_ADD1_SSE2(c + 64, i + 1, x, y, t, ctx);
  };
  const Pair kernels[] = {{Fast_IDCT_ADD0_SSE2, Fast_IDCT_ADD0_AVX2, kOne},
                          {Fast_IDCT_ADD1_SSE2, Fast_IDCT_ADD1_AVX2, kOne},
                          {Fast_IDCT_ADD0_2block_SSE2, Fast_IDCT_ADD0_2block_AVX2, kAdjacent},
                          {Fast_IDCT_ADD1_2block_SSE2, Fast_IDCT_ADD1_2block_AVX2, kAdjacent},
                          {planes0, Fast_IDCT_ADD0_2plane_AVX2, kPlanes},
                          {planes1, Fast_IDCT_ADD1_2plane_AVX2, kPlanes}};
  constexpr int kKernels = sizeof kernels / sizeof kernels[0];
  std::mt19937 rng(23);
  Ctx a(32, 32), b(32, 32);
  const size_t luma = 32 * 32, chroma = 2 * 16 * 16;
  for (int n = 0; n < 100 * kKernels; ++n) {
    const Pair& k = kernels[n % kKernels];
    a.fill_random(a.c->current_frame, rng);
    std::memcpy(b.c->current_frame[0], a.c->current_frame[0], luma);
    std::memcpy(b.c->current_frame[1], a.c->current_frame[1], chroma);
    alignas(16) int16_t ca[128], cb[128];
    test_block(n, rng, ca);
    test_block(n + 3, rng, ca + 64);
    if ((n / kKernels) % 8 == 7) {
      std::fill(ca + 8, ca + 64, int16_t(0));
      std::fill(ca + 72, ca + 128, int16_t(0));
    }
    std::memcpy(cb, ca, sizeof cb);
    const int blk = k.kind == kPlanes ? 4 : (k.kind == kAdjacent ? 2 * int(rng() % 2) : int(rng() % 6));
    const int64_t x = 16 * (rng() % 2), y = 16 * (rng() % 2);
    const int dct_type = int(rng() % 2);
    k.sse2(ca, blk, x, y, dct_type, a.c);
    k.avx2(cb, blk, x, y, dct_type, b.c);
    ASSERT_EQ(0, std::memcmp(a.c->current_frame[0], b.c->current_frame[0], luma)) << "case " << n;
    ASSERT_EQ(0, std::memcmp(a.c->current_frame[1], b.c->current_frame[1], chroma)) << "case " << n;
  }
}

// ---- IEEE 1180 ---------------------------------------------------------------------------------------
using quarn::testing::ieee1180::check_idct;
using Ieee1180Rand = quarn::testing::ieee1180::Rand;

TEST(Kernels, TransformsMeetIeee1180) {
  Ctx ctx(16, 16);
  check_idct([&](const int16_t* in, int16_t* out) {
    std::memcpy(out, in, 128);
    idct_chen_wang_C(out, ctx.c->idct_table);
  }, "portable");
  check_idct([](const int16_t* in, int16_t* out) { idct_M128ASM(in, out); }, "sse2");
}

TEST(Kernels, PortableAndSse2TransformsDifferByAtMostOne) {
  Ctx ctx(16, 16);
  Ieee1180Rand rnd;
  int differing = 0;
  for (int n = 0; n < 2000; ++n) {
    alignas(16) int16_t in[64], a[64], b[64];
    for (int i = 0; i < 64; ++i) in[i] = int16_t((i < 16 || rnd(1, 1) == 0) ? rnd(256, 255) : 0);
    std::memcpy(a, in, sizeof a);
    idct_chen_wang_C(a, ctx.c->idct_table);
    idct_M128ASM(in, b);
    for (int i = 0; i < 64; ++i) {
      int bb = b[i] < -256 ? -256 : (b[i] > 255 ? 255 : b[i]);
      ASSERT_LE(std::abs(a[i] - bb), 1);
      differing += a[i] != bb;
    }
  }
  EXPECT_LT(differing, 2000 * 64 / 10);
}

// Reconstruction through the kernels, portable and SSE2: intra around 128, saturated, never
// wrapped; an all-zero residual leaves the prediction.
TEST(Kernels, IntraAndResidualReconstructionEdges) {
  struct Case {
    int16_t dc;
    int16_t ac;  // every AC coefficient
    bool intra;
    int expect;  // -1: the transform output through a saturation; -2: prediction unchanged
  };
  const Case cases[] = {{0, 0, true, 128}, {1024, 0, true, 255}, {-1024, 0, true, 0},
                        {0, 0, false, -2}, {2047, 2047, true, -1}, {-2048, -2048, false, -1}};
  using Fn = void (*)(int16_t*, int, int64_t, int64_t, int, _MPEGVIDEO*);
  const Fn intra[2] = {Fast_IDCT_ADD1_C, Fast_IDCT_ADD1_SSE2}, inter[2] = {Fast_IDCT_ADD0_C, Fast_IDCT_ADD0_SSE2};
  for (const Case& c : cases)
    for (int k = 0; k < 2; ++k) {
      Ctx ctx(16, 16);
      std::memset(ctx.c->current_frame[0], 77, 256);
      alignas(16) int16_t blk[64], r[64];
      for (int i = 0; i < 64; ++i) blk[i] = c.ac;
      blk[0] = c.dc;
      if (k == 0) {
        std::memcpy(r, blk, sizeof r);
        idct_chen_wang_C(r, ctx.c->idct_table);
      } else {
        idct_M128ASM(blk, r);
        for (int16_t v : r) EXPECT_LE(std::abs(v), 1024);
      }
      (c.intra ? intra[k] : inter[k])(blk, 0, 0, 0, 0, ctx.c);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          int p = ctx.c->current_frame[0][y * 16 + x];
          int want = c.expect;
          if (c.expect == -1) want = std::clamp(r[8 * y + x] + (c.intra ? 128 : 77), 0, 255);
          if (c.expect == -2) want = 77;
          EXPECT_EQ(p, want) << "kernel " << k << " dc " << c.dc << " at " << x << "," << y;
        }
    }
}

// ---- prediction ------------------------------------------------------------------------------------
// The shapes of the prediction tests in 64x64 pictures: 0 frame 16x16, 1 field rows of a frame
// (16x8), 2 field picture 16x16, 3 one field of a frame read with the frame's vector (rows two
// apart from a frame-pitch source); a random block position, and random vectors that keep the
// rows read inside the picture.
struct PredShape {
  int64_t pitch, step, height, x, y, maxy;
  PredShape(int shape, std::mt19937& rng) {
    constexpr int64_t W = 64;
    pitch = (shape == 0 || shape == 3) ? W : 2 * W;
    step = shape == 3 ? 2 * W : pitch;
    height = (shape == 1 || shape == 3) ? 8 : 16;
    const int64_t rows = (shape == 0 || shape == 3) ? 64 : 32;
    x = 16 * (rng() % 4);
    y = shape == 1 ? 8 * (rng() % 4) : 16 * (rng() % (rows / 16));
    // Shape 3 spans 2 * height rows, one more for the bottom field.
    maxy = shape == 3 ? 2 * rows - 4 * height - 2 * y - 2 : 2 * rows - 2 * height - 2 * y;
  }
  void vector(std::mt19937& rng, int64_t& mvx, int64_t& mvy) const {
    constexpr int64_t W = 64;
    mvx = std::max<int64_t>(-2 * x, std::min<int64_t>(int64_t(rng() % 64) - 2 * x, 2 * W - 32 - 2 * x));
    mvy = std::max<int64_t>(-2 * y, std::min<int64_t>(int64_t(rng() % 64) - 32, maxy));
  }
};

TEST(Kernels, PredictionSse2MatchesPortable) {
  std::mt19937 rng(11);
  for (int chroma : {1, 2, 3}) {
    Ctx a(64, 64, chroma), b(64, 64, chroma);
    a.fill_random(a.c->forward_ref_frame, rng);
    std::memcpy(b.c->forward_ref_frame[0], a.c->forward_ref_frame[0], 64 * 64);
    std::memcpy(b.c->forward_ref_frame[1], a.c->forward_ref_frame[1], size_t(2 * a.c->chroma_width * a.c->chroma_height));
    for (int n = 0; n < 3000; ++n) {
      const int shape = n % 4;
      const PredShape g(shape, rng);
      int64_t mvx, mvy;
      g.vector(rng, mvx, mvy);
      stPrediction p{nullptr, int64_t(rng() & 1) * (shape != 0), nullptr, int64_t(rng() & 1) * (shape != 0),
                     g.pitch, g.step, 16, g.height, g.x, g.y, mvx, mvy, int64_t(rng() & 1)};
      p.src_frame = a.c->forward_ref_frame;
      p.dst_frame = a.c->current_frame;
      form_prediction_C(&p, chroma);
      p.src_frame = b.c->forward_ref_frame;
      p.dst_frame = b.c->current_frame;
      form_prediction_SSE2(&p, chroma);
      ASSERT_EQ(0, std::memcmp(a.c->current_frame[0], b.c->current_frame[0], 64 * 64)) << n;
      ASSERT_EQ(0, std::memcmp(a.c->current_frame[1], b.c->current_frame[1],
                               size_t(2 * a.c->chroma_width * a.c->chroma_height)))
          << n;
    }
  }
}

// Both directions in one call: the SSE2 kernel (one pass for 4:2:0 predictions whose rows follow
// each other, frame prediction of a frame picture or field prediction of a field picture with
// each direction from either field; the two passes otherwise) writes what the model's forward pass followed by its averaged
// backward pass writes, for every half-sample case of each direction, into rows of the source's
// pitch and into rows of their own step, and nothing beside the rows.
TEST(Kernels, BiPredictionSse2MatchesTwoPasses) {
  std::mt19937 rng(13);
  constexpr int64_t W = 64, T = 80;
  for (int chroma : {1, 2, 3}) {
    Ctx ctx(64, 64, chroma);
    // Forward from the forward store, backward from the B store; the destination is the test's.
    for (uint8_t* const* source : {ctx.c->forward_ref_frame, ctx.c->b_frame}) ctx.fill_random(source, rng);
    const int64_t CW = ctx.c->chroma_width, CH = ctx.c->chroma_height;
    for (int n = 0; n < 4000; ++n) {
      // The shapes of PredictionSse2MatchesPortable, shape 0 (the one-pass case) half the time.
      const int shape = (n & 1) ? 0 : (n >> 1) % 4;
      const bool texture = (n >> 3) & 1;
      const PredShape g(shape, rng);
      const int64_t pitch = g.pitch, step = g.step;
      int64_t fx, fy, bx, by;
      g.vector(rng, fx, fy);
      g.vector(rng, bx, by);
      const int64_t sf = int64_t(rng() & 1) * (shape != 0), df = int64_t(rng() & 1) * (shape != 0);
      const int64_t sb = int64_t(rng() & 1) * (shape != 0);
      // Destination rows T apart (the texture) or at the stores' pitch; 0xEE around them.
      const int64_t ls = texture ? T : W, cs = texture ? T : CW;
      std::vector<uint8_t> want[3], got[3];
      for (int k = 0; k < 3; ++k) {
        want[k].assign(size_t(k ? cs * CH : ls * 64), 0xEE);
        got[k] = want[k];
      }
      auto run = [&](std::vector<uint8_t>* dst, bool fused) {
        uint8_t* d[3] = {dst[0].data(), dst[1].data(), dst[2].data()};
        stPrediction f{ctx.c->forward_ref_frame, sf, d, df, pitch, step, 16, g.height, g.x, g.y, fx, fy, 0};
        stPrediction b{ctx.c->b_frame, sb, d, df, pitch, step, 16, g.height, g.x, g.y, bx, by, 1};
        for (stPrediction* p : {&f, &b})
          if (texture) {
            p->dst_pitch = p->dst_cpitch = pitch / W * T;
            p->dst_line_step = p->dst_cline_step = step / W * T;
          }
        fused ? form_bi_prediction_SSE2(&f, &b, chroma) : form_bi_prediction_C(&f, &b, chroma);
      };
      run(want, false);
      run(got, true);
      for (int k = 0; k < 3; ++k) ASSERT_EQ(want[k], got[k]) << "chroma " << chroma << " case " << n << " plane " << k;
    }
  }
}

// A destination whose rows lie apart otherwise than the source's (a B picture decoded into the
// caller's texture, luma and chroma rows T apart): every kernel writes there what the portable
// kernel writes into a store, averaging with what the destination held, and nothing to the
// right of the block or between the rows it writes.
TEST(Kernels, PredictionIntoRowsOfTheirOwnStep) {
  std::mt19937 rng(12);
  constexpr int64_t W = 64, T = 80;
  for (int chroma : {1, 2, 3}) {
    Ctx ctx(64, 64, chroma);
    ctx.fill_random(ctx.c->forward_ref_frame, rng);
    const int64_t CW = ctx.c->chroma_width, CH = ctx.c->chroma_height;
    for (auto fn : {form_prediction_C, form_prediction_SSE2}) {
      for (int n = 0; n < 600; ++n) {
        const int shape = n % 4;
        const PredShape g(shape, rng);
        const int64_t pitch = g.pitch, step = g.step;
        int64_t mvx, mvy;
        g.vector(rng, mvx, mvy);
        // The store and the texture start alike (random samples, 0xEE beside the rows).
        ctx.fill_random(ctx.c->current_frame, rng);
        std::vector<uint8_t> ty(size_t(T * 64), 0xEE), tcb(size_t(T * CH), 0xEE), tcr(size_t(T * CH), 0xEE);
        for (int64_t r = 0; r < 64; ++r) std::memcpy(&ty[size_t(r * T)], ctx.c->current_frame[0] + r * W, W);
        for (int64_t r = 0; r < CH; ++r) {
          std::memcpy(&tcb[size_t(r * T)], ctx.c->current_frame[1] + r * CW, size_t(CW));
          std::memcpy(&tcr[size_t(r * T)], ctx.c->current_frame[2] + r * CW, size_t(CW));
        }
        uint8_t* tex[3] = {ty.data(), tcb.data(), tcr.data()};
        stPrediction p{ctx.c->forward_ref_frame, int64_t(rng() & 1) * (shape != 0), ctx.c->current_frame,
                       int64_t(rng() & 1) * (shape != 0), pitch, step, 16, g.height, g.x, g.y, mvx, mvy,
                       int64_t(rng() & 1)};
        form_prediction_C(&p, chroma);
        p.dst_frame = tex;
        p.dst_pitch = p.dst_cpitch = pitch / W * T;
        p.dst_line_step = p.dst_cline_step = step / W * T;
        fn(&p, chroma);
        for (int64_t r = 0; r < 64; ++r) {
          ASSERT_EQ(0, std::memcmp(&ty[size_t(r * T)], ctx.c->current_frame[0] + r * W, W)) << n << " row " << r;
          for (int64_t i = W; i < T; ++i) ASSERT_EQ(ty[size_t(r * T + i)], 0xEE) << n;
        }
        for (int64_t r = 0; r < CH; ++r) {
          ASSERT_EQ(0, std::memcmp(&tcb[size_t(r * T)], ctx.c->current_frame[1] + r * CW, size_t(CW))) << n;
          ASSERT_EQ(0, std::memcmp(&tcr[size_t(r * T)], ctx.c->current_frame[2] + r * CW, size_t(CW))) << n;
          for (int64_t i = CW; i < T; ++i) {
            ASSERT_EQ(tcb[size_t(r * T + i)], 0xEE) << n;
            ASSERT_EQ(tcr[size_t(r * T + i)], 0xEE) << n;
          }
        }
      }
    }
  }
}

// Both half-sample flags: the rounded mean of the four neighbours, (a + b + c + d + 2) >> 2,
// also where the two diagonal pairs differ most, and averaged into a first prediction.
TEST(Kernels, DiagonalHalfSampleIsFourSampleMean) {
  for (auto fn : {form_prediction_C, form_prediction_SSE2}) {
    Ctx ctx(32, 32);
    uint8_t* ref = ctx.c->forward_ref_frame[0];
    ref[0] = 10, ref[1] = 20, ref[32] = 30, ref[33] = 41;
    ref[2] = 0, ref[3] = 255, ref[34] = 255, ref[35] = 0;
    stPrediction p{ctx.c->forward_ref_frame, 0, ctx.c->current_frame, 0, 32, 32, 16, 16, 0, 0, 1, 1, 0};
    fn(&p, 1);
    EXPECT_EQ(ctx.c->current_frame[0][0], 25);
    EXPECT_EQ(ctx.c->current_frame[0][2], 128);
    ctx.c->current_frame[0][0] = 0;
    ctx.c->current_frame[0][2] = 255;
    p.average = 1;
    fn(&p, 1);
    EXPECT_EQ(ctx.c->current_frame[0][0], 13);   // avg(0, 25)
    EXPECT_EQ(ctx.c->current_frame[0][2], 192);  // avg(255, 128)
  }
}

// ---- reduced-size transforms -----------------------------------------------------------------------
TEST(Kernels, ReducedTransformsSse2MatchPortableWithinOne) {
  std::mt19937 rng(5);
  using K = void (*)(const int16_t*, uint8_t*, int64_t);
  const K c8[2] = {Idct4x8_ref_C, Idct4x8_128_C}, s8[2] = {Idct4x8_ref_SSE2, Idct4x8_128_SSE2};
  const K c4[2] = {Idct4x4_ref_C, Idct4x4_128_C}, s4[2] = {Idct4x4_ref_SSE2, Idct4x4_128_SSE2};
  for (int n = 0; n < 20000; ++n) {
    alignas(16) int16_t raster[64] = {}, translated[64] = {};
    // Ranges whose row results fit in 16 bits, where the two evaluations agree within one.
    int range = (n % 3 == 0) ? 1000 : ((n % 3 == 1) ? 300 : 20);
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 4; ++u) {
        int16_t val = (rng() % 3 == 0) ? int16_t(int(rng() % (2 * range)) - range) : 0;
        raster[8 * v + u] = val;
        translated[16 * (v >= 4) + 2 * (v % 4) + 8 * (u % 2) + u / 2] = val;
      }
    for (int kind = 0; kind < 2; ++kind)
      for (int four = 0; four < 2; ++four) {
        uint8_t a[8 * 4], b[8 * 4];
        for (int i = 0; i < 32; ++i) a[i] = b[i] = uint8_t(rng());
        (four ? c4 : c8)[kind](raster, a, 4);
        (four ? s4 : s8)[kind](translated, b, 4);
        for (int i = 0; i < (four ? 16 : 32); ++i) ASSERT_LE(std::abs(a[i] - b[i]), 1) << n << " kind " << kind;
        for (int i = four ? 16 : 32; i < 32; ++i) ASSERT_EQ(a[i], b[i]);
      }
  }
}

TEST(Kernels, ReducedTransformExamples) {
  alignas(16) int16_t blk[64] = {};
  blk[0] = 64;
  for (auto k : {Idct4x8_ref_C, Idct4x8_ref_SSE2, Idct4x4_ref_C, Idct4x4_ref_SSE2}) {
    uint8_t px[32];
    std::memset(px, 100, sizeof px);
    k(blk, px, 4);
    int rows = (k == Idct4x4_ref_C || k == Idct4x4_ref_SSE2) ? 4 : 8;
    for (int i = 0; i < 4 * rows; ++i) EXPECT_EQ(px[i], 108);
  }
  blk[0] = -1024;
  for (auto k : {Idct4x8_128_C, Idct4x8_128_SSE2}) {
    uint8_t px[32];
    k(blk, px, 4);
    for (uint8_t p : px) EXPECT_EQ(p, 0);
  }
  EXPECT_EQ(gTransposedScanTable[0][2], 2);  // zigzag position 2 is row 1, column 0
}

// ---- frame writers -----------------------------------------------------------------------------------
TEST(Kernels, WritersSse2MatchPortable) {
  std::mt19937 rng(3);
  struct Case {
    int w, h, n;
    bool reduced;
    int progressive;
  };
  const Case cases[] = {{720, 480, 480, false, 0}, {720, 480, 240, false, 0}, {1440, 1088, 1080, false, 0},
                        {720, 480, 240, true, 0},  {720, 480, 240, true, 1},  {1440, 1080, 540, true, 0},
                        {720, 480, 3, true, 0},    {720, 480, 2, true, 0},   {720, 480, 2, false, 0}};
  for (const Case& c : cases) {
    Ctx ctx(c.w, c.h);
    ctx.c->progressive_sequence = c.progressive;
    ctx.c->progressive_frame = c.progressive;
    ctx.fill_random(ctx.c->backward_ref_frame, rng);
    ctx.vc.display_width = c.w * 2;
    ctx.vc.display_height = c.n;
    const uint64_t size = 4096u * 4096u;
    std::vector<uint8_t> a(size, 1), b(size, 1);
    auto run = [&](OutputFrameFn fn, std::vector<uint8_t>& buf) {
      ctx.vc.output_buffer = buf.data();
      ctx.vc.output_size = size;
      ctx.vc.frame_written = 0;
      fn(ctx.c, ctx.c->backward_ref_frame);
      EXPECT_EQ(ctx.vc.frame_written, 1);
    };
    if (c.reduced) {
      run(OutputFrameBufferDS_YUY2_Progressive_C, a);
      run(OutputFrameBufferDS_YUY2_Progressive_EMMX, b);
    } else {
      run(OutputFrameBuffer_NV12_Bob_C, a);
      run(OutputFrameBuffer_NV12_Bob_EMMX, b);
    }
    ASSERT_EQ(a, b) << c.w << "x" << c.h << " n " << c.n;
    if (!c.reduced && c.n == c.h) {
      const uint8_t* y = ctx.c->backward_ref_frame[0];
      const int64_t W = ctx.c->luma_width, P = c.w * 2;
      EXPECT_EQ(a[5 * P + 3], uint8_t((((y[4 * W + 3] + y[6 * W + 3] + 1) >> 1) + y[5 * W + 3] + 1) >> 1));
      EXPECT_EQ(0, std::memcmp(a.data(), y, size_t(c.w)));
    }
    if (c.reduced && c.n < 4) {
      // Fewer than four rows walk progressively: chroma rows 0, 0, 1 (in steps of l rows).
      const uint8_t* cb = ctx.c->backward_ref_frame[1];
      const int64_t P8 = (c.w * 2) & ~7, CP = ctx.c->luma_width / 4, l = c.h / c.n;
      const int64_t chroma_row[3] = {0, 0, l};
      for (int r = 0; r < c.n; ++r)
        for (int k : {0, 7, 100}) EXPECT_EQ(a[r * P8 + 4 * k + 1], cb[chroma_row[r] * CP + k]) << "row " << r;
    }
  }
}

// The YV12 texture writer: luma rows at the stride, then rows holding Cb and Cr side by side;
// vertical halving takes the top field.
TEST(Kernels, Yv12TextureLayout) {
  std::mt19937 rng(9);
  Ctx ctx(1920, 1080);
  ctx.fill_random(ctx.c->backward_ref_frame, rng);
  ctx.c->texture_stride = 2048;
  ctx.vc.display_height = 540;
  std::vector<uint8_t> buf(2048u * 2048u, 0);
  ctx.vc.output_buffer = buf.data();
  ctx.vc.output_size = buf.size();
  OutputFrameBuffer_YV12_Weave_C(ctx.c, ctx.c->backward_ref_frame);
  const int64_t W = ctx.c->luma_width;
  uint8_t* const* f = ctx.c->backward_ref_frame;
  for (int r : {0, 1, 539}) EXPECT_EQ(0, std::memcmp(&buf[size_t(r) * 2048], f[0] + 2 * r * W, 1920)) << r;
  for (int r : {0, 269}) {
    EXPECT_EQ(0, std::memcmp(&buf[size_t(540 + r) * 2048], f[1] + 2 * r * (W / 2), 960)) << r;
    EXPECT_EQ(0, std::memcmp(&buf[size_t(540 + r) * 2048 + 960], f[2] + 2 * r * (W / 2), 960)) << r;
  }
}

}  // namespace
