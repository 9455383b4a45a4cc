// The motion searches and the motion-estimation driver: visiting orders and tie rules through a
// recording kernel table, the thresholds of the searches and the decisions, searches on pictures
// shifted by known vectors, pattern searches along the picture edges with the reference planes
// between inaccessible pages, and band results independent of the worker count.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "disc-writer/video-transcoder/encoder/dist_kernels.h"
#include "disc-writer/video-transcoder/threads/aligned_malloc.h"
#include "disc-writer/video-transcoder/encoder/motion_search.h"
#include "disc-writer/video-transcoder/encoder/tests/encoder_handle.h"
#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "tools/testing/testing.h"

namespace {

// ---- A recording kernel table: costs by position, every call counted ----

struct Recorder {
  const uint8_t* base = nullptr;
  int32_t stride = 1;
  std::vector<std::pair<int32_t, int32_t>> calls;
  std::function<int32_t(int32_t, int32_t, int32_t)> cost;  // (x, y, half-sample flags)
  int32_t at(const uint8_t* p, int32_t flags) {
    const ptrdiff_t o = p - base;
    const int32_t x = int32_t(o % stride), y = int32_t(o / stride);
    calls.push_back({x, y});
    return cost ? cost(x, y, flags) : 0;
  }
};
Recorder* g_rec = nullptr;

int32_t rec_d00(const uint8_t* r, const uint8_t*, int32_t, int32_t, int32_t) { return g_rec->at(r, 0); }
int32_t rec_d01(const uint8_t* r, const uint8_t*, int32_t, int32_t) { return g_rec->at(r, 1); }
int32_t rec_d10(const uint8_t* r, const uint8_t*, int32_t, int32_t) { return g_rec->at(r, 2); }
int32_t rec_d11(const uint8_t* r, const uint8_t*, int32_t, int32_t) { return g_rec->at(r, 3); }
int32_t rec_small(const uint8_t* r, const uint8_t*, int32_t, int32_t h) { return h == 4 ? 0 : g_rec->at(r, 0); }
int32_t rec_any(const uint8_t* r, const uint8_t*, int32_t, int32_t) { return g_rec->at(r, 0); }
int32_t zero_fixed(const uint8_t*, const uint8_t*, int32_t) { return 0; }

class Searches : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_dist1(0);
    setup_rezSearch(0);
    setup_rez4Search(0);
  }
  void TearDown() override {
    setup_dist1(0);
    g_rec = nullptr;
  }
  void record(const uint8_t* base, int32_t stride) {
    rec.base = base;
    rec.stride = stride;
    rec.calls.clear();
    g_rec = &rec;
    mve_dist.dist1_00.store(rec_d00);
    mve_dist.dist1_01.store(rec_d01);
    mve_dist.dist1_10.store(rec_d10);
    mve_dist.dist1_11.store(rec_d11);
  }
  Recorder rec;
};

using Pos = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(Searches, SpiralFromTheTopLeftCornerVisitsRightColumnThenBottomRow) {
  std::vector<uint8_t> plane(64 * 64);
  record(plane.data(), 64);
  rec.cost = [](int32_t x, int32_t y, int32_t) { return 100 + x + y; };
  Tmv_tag out;
  DoFullSearch(plane.data(), plane.data(), {0, 0, 2, 2, 0, 2, 0, 2}, 64, 16, &out);
  EXPECT_EQ(rec.calls, (Pos{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}}));
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.cost, 100);
  // An exact match at the centre ends the search before any ring.
  rec.calls.clear();
  rec.cost = [](int32_t, int32_t, int32_t) { return 0; };
  DoFullSearch(plane.data(), plane.data(), {8, 8, 4, 4, 4, 12, 4, 12}, 64, 16, &out);
  EXPECT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, 0);
  EXPECT_EQ(out.cost, 0);
}

TEST_F(Searches, HalfPelAtTheLeftEdgeHasNoLeftColumnAndTiesGoLeft) {
  std::vector<uint8_t> plane(64 * 64);
  record(plane.data(), 64);
  // Every candidate costs 100 except the two upper ones, equal at 50.
  rec.cost = [](int32_t, int32_t y, int32_t f) { return y == 4 && (f & 2) ? 50 : 100; };
  int32_t hx = 0, hy = 0;
  const int32_t best = DoHalfPelSearch(plane.data(), plane.data(), 64, 0, 0, 16, {0, 5, 4, 4, 0, 8, 1, 9}, &hx, &hy);
  // Columns X and X + 1 only (X = 0 lies on the left edge); rows Y - 1 .. Y + 1.
  EXPECT_EQ(rec.calls.size(), 6u);
  EXPECT_EQ(best, 50);
  EXPECT_EQ(hx, 0);
  EXPECT_EQ(hy, 9);
}

// A small encoder record with the geometry the searches read.
struct Geometry {
  stMpegVideoEncoder h{};
  Geometry(int32_t w, int32_t ht) {
    h.fix.width = w;
    h.fix.height = ht;
    h.fix.mb_width = w / 16;
    h.fix.mb_height = ht / 16;
    h.fix.mb_count = h.fix.mb_width * h.fix.mb_height;
    h.fix.chrom_width2 = w / 2;
    h.workers = 1;
  }
};

// A 4:2:0 picture with its reduced images.
struct Picture {
  int32_t W, H;
  std::vector<uint8_t> y, cb, cr, half, quarter;
  TrezImage_tag rh{}, rq{};
  TpictureData_tag p{};
  Picture(int32_t w, int32_t ht)
      : W(w), H(ht), y(size_t(w) * ht), cb(size_t(w) * ht / 4), cr(size_t(w) * ht / 4),
        half(size_t(w) * ht / 4 * 3 / 2), quarter(size_t(w) * ht / 16 * 3 / 2) {
    rh = {half.data(), half.data() + size_t(w) * ht / 4, w / 2, ht / 2};
    rq = {quarter.data(), quarter.data() + size_t(w) * ht / 16, w / 4, ht / 4};
    p.Y = y.data();
    p.Cb = cb.data();
    p.Cr = cr.data();
    p.rez_half = &rh;
    p.rez_quarter = &rq;
  }
  void reduce(stMpegVideoEncoder* h) {
    ConvertToRezImage(h, &p);
    ConvertToRez16Image(h, &p);
  }
};

// Smooth noise: random samples blurred by a 9x9 box (rows, then columns), twice.
std::vector<uint8_t> texture(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> a(size_t(w) * h), b(a.size());
  for (auto& v : a) v = int32_t(rng() % 256);
  for (int pass = 0; pass < 4; ++pass) {
    const bool rows = pass % 2 == 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        int32_t s = 0;
        for (int32_t d = -4; d <= 4; ++d)
          s += rows ? a[size_t(y) * w + std::clamp(x + d, 0, w - 1)] : a[size_t(std::clamp(y + d, 0, h - 1)) * w + x];
        b[size_t(y) * w + x] = s / 9;
      }
    a.swap(b);
  }
  // Stretch the contrast back to the full range.
  int32_t lo = 255, hi = 0;
  for (int32_t v : a) lo = std::min(lo, v), hi = std::max(hi, v);
  std::vector<uint8_t> out(a.size());
  for (size_t k = 0; k < a.size(); ++k) out[k] = uint8_t((a[k] - lo) * 255 / std::max(1, hi - lo));
  return out;
}

TEST_F(Searches, ReducedMacroblockImagesCopiedEqualComputed) {
  Geometry g(64, 48);
  Picture pic(64, 48);
  std::mt19937 rng(7);
  for (auto* v : {&pic.y, &pic.cb, &pic.cr})
    for (auto& s : *v) s = uint8_t(rng());
  pic.reduce(&g.h);
  for (int32_t y = 0; y < 48; y += 16)
    for (int32_t x = 0; x < 64; x += 16) {
      MveBandScratch a{}, b{};
      ConvertToRezImageMB(&g.h, &a.image, &pic.p, x, y);
      ConvertToRez16ImageMB(&g.h, &a.image, &pic.p, x, y);
      CopyToRezImageMB(&b.image, &pic.p, x, y);
      CopyToRez16ImageMB(&b.image, &pic.p, x, y);
      EXPECT_EQ(memcmp(&a.image, &b.image, sizeof(TmbImage_tag)), 0) << x << "," << y;
    }
  // The quad luma rounds, the rez16 luma truncates.
  std::fill(pic.y.begin(), pic.y.end(), 0);
  pic.y[0] = pic.y[1] = 1;
  pic.y[64] = 1;
  pic.reduce(&g.h);
  EXPECT_EQ(pic.rh.Y[0], 1);  // (3 + 2) >> 2
  EXPECT_EQ(pic.rq.Y[0], 0);  // 3 >> 4
}

TEST_F(Searches, CoarseTieRules) {
  Geometry g(128, 96);
  Picture ref(128, 96);
  MveBandScratch s{};
  record(ref.rh.Y, ref.rh.width);
  mve_dist.dist1_8.store(rec_small);
  // Quad: (-2, 0) and (2, 0) equal: the earlier stays; with (0, 0) equal too, (0, 0) wins.
  struct QuadCase {
    std::vector<std::pair<int32_t, int32_t>> lowest;
    int32_t dx, dy;
  };
  const QuadCase quad[] = {{{{-2, 0}, {2, 0}}, -2, 0}, {{{-2, 0}, {2, 0}, {0, 0}}, 0, 0}, {{{2, 2}, {-2, -2}}, -2, -2}};
  for (const QuadCase& c : quad) {
    rec.cost = [&](int32_t x, int32_t y, int32_t) {
      for (auto [dx, dy] : c.lowest)
        if (x == (32 + dx) / 2 && y == (32 + dy) / 2) return 10;
      return 50;
    };
    int32_t dx = 99, dy = 99;
    const int32_t cost = FullSearchQuad_C(&g.h, &s.image, &ref.p, 32, 32, 4, 4, 0, 0, 112, 80, &dx, &dy);
    EXPECT_EQ(cost, 10);
    EXPECT_EQ(dx, c.dx);
    EXPECT_EQ(dy, c.dy);
    int32_t rx = 99, ry = 99;
    FullSearchRez4ByBlock_C(&g.h, &s.image, &ref.p, 32, 32, 0, 0, 112, 80, &rx, &ry);
    EXPECT_EQ(rx, c.dx);
    EXPECT_EQ(ry, c.dy);
  }
  // An empty vertical range: no candidate.
  int32_t dx = 0, dy = 0;
  EXPECT_EQ(FullSearchQuad_C(&g.h, &s.image, &ref.p, 32, 32, 4, 4, 0, 40, 112, 30, &dx, &dy), kCostNone);
  EXPECT_EQ(dx, kMvUnset);
  EXPECT_EQ(FullSearchRez4ByBlock_C(&g.h, &s.image, &ref.p, 32, 32, 0, 40, 112, 30, &dx, &dy), kCostNone);
  EXPECT_EQ(dx, 65534);

  // Rez16: (8, -4) and (-8, 0) equal: the smaller signed sum, (-8, 0), wins.
  record(ref.rq.Y, ref.rq.width);
  mve_dist.dist1_4.store(rec_any);
  mve_dist.dist1_42.store(zero_fixed);
  std::vector<std::pair<int32_t, int32_t>> coarse;
  rec.cost = [&](int32_t x, int32_t y, int32_t) {
    coarse.push_back({x * 4 - 32, y * 4 - 32});
    return (x * 4 - 32 == 8 && y * 4 - 32 == -4) || (x * 4 - 32 == -8 && y * 4 - 32 == 0) ? 5 : 40;
  };
  mve_dist.dist1_00.store(dist1_00_C);  // the refinement around the coarse winner
  Tmv_tag out;
  DoStepRez16Search(&g.h, &s.image, &ref.p, 32, 32, 8, 8, ref.y.data() + 32 * 128 + 32, &out);
  ASSERT_FALSE(coarse.empty());
  EXPECT_EQ(coarse.front(), std::make_pair(-8, -8));  // row by row from the top left
  EXPECT_EQ(out.x, -8);  // the refinement sees a flat picture: the coarse winner stands
  EXPECT_EQ(out.y, 0);
}

TEST_F(Searches, ZeroVectorThresholdsOfMixedAndDiamondSearches) {
  Geometry g(128, 96);
  Picture ref(128, 96);
  ref.reduce(&g.h);
  MveBandScratch s{};
  const uint8_t* cur = ref.y.data() + 32 * 128 + 32;
  struct Case {
    int32_t zero;
    bool ends;
  };
  for (const Case& c : {Case{511, true}, Case{512, false}}) {
    SCOPED_TRACE(c.zero);
    record(ref.y.data(), 128);
    rec.cost = [&](int32_t, int32_t, int32_t) { return c.zero; };
    Tmv_tag out{};
    DoStepRezMixedSearch(&g.h, &s.image, &ref.p, {32, 32, 16, 16, 16, 48, 16, 48}, cur, &out);
    EXPECT_EQ(rec.calls.size() == 1, c.ends);
    if (c.ends) {
      EXPECT_EQ(out.cost, 511);
    }
    rec.calls.clear();
    const MveSearchBlock b = {ref.y.data(), cur, 128, 16, 128, 96, 32, 32, 16, 16};
    std::vector<mbinfo> mbi(48);
    diamondsearchOld(b, 0, 0, kMbMotionForward, mbi.data(), &out, 96);
    EXPECT_EQ(rec.calls.size() == 1, c.ends);
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.cost, c.zero);
  }
}

TEST_F(Searches, PredictorsClassesAndStartPoint) {
  // Classes by the largest |x| + |y|.
  struct Cls {
    Tmv_tag p;
    int32_t cls;
  };
  for (const Cls& c : {Cls{{2, 0, 0}, 1}, Cls{{1, -2, 0}, 2}, Cls{{0, 3, 0}, 2}, Cls{{-4, 0, 0}, 3}, Cls{{2, 2, 0}, 3}}) {
    const Tmv_tag p[4] = {{0, 0, 0}, c.p, {0, 0, 0}, {1, 0, 0}};
    EXPECT_EQ(DetermineMotionActivity(p), c.cls) << c.p.x << "," << c.p.y;
  }
  // Neighbours: 3 macroblocks a row, bands of 2 rows; every record forward with vector (2k, 2k).
  std::vector<mbinfo> mbi(12);
  for (int k = 0; k < 12; ++k) {
    mbi[k].mb_type = kMbMotionForward;
    mbi[k].MV[0][0][0] = mbi[k].MV[0][0][1] = 2 * (k + 1) + 1;  // halved toward zero: k + 1
  }
  mbi[4].mb_type = kMbMotionBackward;  // without the flag: (0, 0)
  struct Nb {
    int32_t i, j;
    int32_t left, up, upright;  // the neighbours' halved x components
  };
  const Nb table[] = {
      {0, 0, 0, 0, 0},    // first macroblock of a band
      {16, 0, 1, 0, 0},   // first row of a band: the left neighbour only
      {0, 16, 0, 1, 2},   // first column: upper and upper-right
      {32, 16, 0, 3, 0},  // last column: no upper-right; the left record lacks the flag
      {16, 16, 4, 2, 3},
      {16, 32, 7, 0, 0},  // row 2 starts the second band
  };
  for (const Nb& n : table) {
    Tmv_tag p[4];
    GetSurroundVectorOld(n.i, n.j, mbi.data(), 0, 0, 3, kMbMotionForward, p, 32);
    EXPECT_EQ(p[0].x, 0);
    EXPECT_EQ(p[1].x, n.left) << n.i << "," << n.j;
    EXPECT_EQ(p[2].x, n.up) << n.i << "," << n.j;
    EXPECT_EQ(p[3].x, n.upright) << n.i << "," << n.j;
  }
  // The high-activity start: a predictor left of the picture is clamped to x = 0 and tested,
  // one holding the unset value is dropped.
  std::vector<uint8_t> plane(128 * 96);
  record(plane.data(), 128);
  rec.cost = [](int32_t x, int32_t, int32_t) { return 1000 - x; };
  const MveSearchBlock b = {plane.data(), plane.data(), 128, 16, 128, 96, 16, 32, 40, 40};
  const Tmv_tag p[4] = {{0, 0, 0}, {-40, 2, 0}, {kMvUnset, kMvUnset, 0}, {8, -40, 0}};
  int32_t x = -1, y = -1;
  DecideSearchCenter(b, 3, p, &x, &y);
  EXPECT_EQ(rec.calls, (Pos{{16, 32}, {0, 34}, {24, 0}}));
  EXPECT_EQ(x, 24);
  EXPECT_EQ(y, 0);
}

TEST_F(Searches, RangeBoundsOfTheDiamond) {
  std::vector<uint8_t> plane(128 * 96);
  record(plane.data(), 128);
  // Costs fall to the right down to a minimum at i + m.
  for (int32_t m : {3, 4}) {
    SCOPED_TRACE(m);
    rec.cost = [m](int32_t x, int32_t y, int32_t) { return 1000 + 10 * std::abs(x - (32 + m)) + std::abs(y - 32); };
    const MveSearchBlock b = {plane.data(), plane.data(), 128, 16, 128, 96, 32, 32, 3, 3};
    Tmv_tag r{};
    int32_t cost = 0;
    const int32_t ok = SmallDiamondSearchOpti(b, 32, 32, ~0u, &r, &cost);
    if (m == 3) {
      EXPECT_EQ(ok, 1);  // reaching |x - i| = range is allowed
      EXPECT_EQ(r.x, 3);
    } else {
      EXPECT_EQ(ok, 0);  // one step further fails the search
    }
  }
  // An adaptive start just outside the range: the zero vector, no cost taken.
  rec.calls.clear();
  const MveSearchBlock b = {plane.data(), plane.data(), 128, 16, 128, 96, 32, 32, 3, 3};
  Tmv_tag v = {4, 0, 0};
  EXPECT_EQ(adaptivesearch_eachsearch(b, &v), kCostNone);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(v.x, 0);
}

// ---- Pictures shifted by known vectors ----

// The current picture: the reference moved by (vx, vy) half samples (the decoder's half-sample
// averaging), so that the vector (vx, vy) predicts it exactly.
void shift(const std::vector<uint8_t>& r, std::vector<uint8_t>& c, int32_t w, int32_t h, int32_t vx, int32_t vy) {
  auto at = [&](int32_t x, int32_t y) { return int32_t(r[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]); };
  const int32_t fx = vx >> 1, fy = vy >> 1, hx = vx & 1, hy = vy & 1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t a = at(x + fx, y + fy), b = at(x + fx + hx, y + fy), cc = at(x + fx, y + fy + hy),
                    d = at(x + fx + hx, y + fy + hy);
      int32_t v = a;
      if (hx && hy)
        v = (a + b + cc + d + 2) >> 2;
      else if (hx)
        v = (a + b + 1) >> 1;
      else if (hy)
        v = (a + cc + 1) >> 1;
      c[size_t(y) * w + x] = uint8_t(v);
    }
}

struct ShiftCase {
  int32_t method;
  int32_t vx, vy;  // half samples
};

class ShiftedSearch : public Searches, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(ShiftedSearch, FindsTheVectorWithinHalfASample) {
  const ShiftCase c = GetParam();
#if defined(__SANITIZE_THREAD__)
  // One thread: nothing for ThreadSanitizer to see (the band test covers the workers).
  GTEST_SKIP();
#elif defined(__SANITIZE_ADDRESS__)
  // The exhaustive search is the slow one under AddressSanitizer; its visiting order and
  // window are covered above.
  if (c.method == 0) GTEST_SKIP();
#endif
  // The exhaustive search on a smaller picture (it visits 89 x 49 positions a macroblock).
  const int32_t W = c.method == 0 ? 160 : 320, H = c.method == 0 ? 96 : 192;
  Geometry g(W, H);
  Picture ref(W, H), cur(W, H);
  ref.y = texture(W, H, 11);
  std::fill(ref.cb.begin(), ref.cb.end(), 128);
  std::fill(ref.cr.begin(), ref.cr.end(), 128);
  cur.cb = ref.cb;
  cur.cr = ref.cr;
  ref.p.Y = ref.y.data();
  shift(ref.y, cur.y, W, H, c.vx, c.vy);
  cur.p.Y = cur.y.data();
  ref.reduce(&g.h);
  cur.reduce(&g.h);
  g.h.me_mode = c.method;
  g.h.dyn.picture_coding_type = 2;
  g.h.dyn.frame_pred_frame_dct = 1;
  alignas(16) static uint8_t scratch[kMveScratchPerWorker];
  g.h.scratch = scratch;
  // The converter's candidates: the true vector first, a wrong one after it.
  std::vector<stMBInfo> src(size_t(g.h.fix.mb_count));
  for (stMBInfo& s : src) {
    s.motion_type = kMotionFrame;
    s.forward_count = 2;
    s.forward_first[0][0] = c.vx;
    s.forward_first[0][1] = c.vy;
    s.forward_first[1][0] = -c.vx;
    s.forward_first[1][1] = 0;
  }
  g.h.source_mbinfo = c.method == 7 ? src.data() : nullptr;
  std::vector<mbinfo> mbi(size_t(g.h.fix.mb_count));
  motion_estimation(&g.h, &ref.p, nullptr, &ref.p, nullptr, &cur.p, &cur.p, 44, 24, 0, 0, mbi.data(), 0, 0);
  int32_t inside = 0, found = 0;
  for (int32_t k = 0; k < g.h.fix.mb_count; ++k) {
    const int32_t i = (k % g.h.fix.mb_width) * 16, j = (k / g.h.fix.mb_width) * 16;
    // Macroblocks whose match lies inside the picture, away from its edge.
    if (i + (c.vx >> 1) < 2 || j + (c.vy >> 1) < 2 || i + (c.vx >> 1) > W - 18 || j + (c.vy >> 1) > H - 18) continue;
    ++inside;
    const mbinfo& m = mbi[k];
    if (m.mb_type == kMbMotionForward && std::abs(m.MV[0][0][0] - c.vx) <= 1 && std::abs(m.MV[0][0][1] - c.vy) <= 1)
      ++found;
  }
  ASSERT_GE(inside, 20);
  EXPECT_GE(found, inside * 95 / 100) << "method " << c.method << " vector " << c.vx << "," << c.vy;
}

INSTANTIATE_TEST_SUITE_P(Methods, ShiftedSearch,
                         ::testing::Values(ShiftCase{0, 80, 40}, ShiftCase{0, -81, -39}, ShiftCase{2, 80, -40},
                                           ShiftCase{2, -79, 41}, ShiftCase{3, -80, 40}, ShiftCase{3, 81, -40},
                                           ShiftCase{7, 81, 41}, ShiftCase{7, -80, -39}, ShiftCase{1, 7, -5},
                                           ShiftCase{6, 3, 1}));

// Every whole-sample SAD counted.
int64_t g_sad_calls = 0;
int32_t counting_d00(const uint8_t* r, const uint8_t* c, int32_t lx, int32_t h, int32_t limit) {
  ++g_sad_calls;
  return dist1_00_C(r, c, lx, h, limit);
}

// Seeded by candidates that hold the true vector, the seeded search needs no more SADs than the
// diamond from its neighbours, and both find the vector.
TEST_F(Searches, SeededSearchCostsNoMoreThanTheDiamond) {
  constexpr int32_t W = 320, H = 192, vx = 13, vy = -9;
  Geometry g(W, H);
  Picture ref(W, H), cur(W, H);
  ref.y = texture(W, H, 17);
  ref.p.Y = ref.y.data();
  shift(ref.y, cur.y, W, H, vx, vy);
  cur.p.Y = cur.y.data();
  alignas(16) static uint8_t scratch[kMveScratchPerWorker];
  g.h.scratch = scratch;
  g.h.dyn.picture_coding_type = 2;
  g.h.dyn.frame_pred_frame_dct = 1;
  std::vector<stMBInfo> src(size_t(g.h.fix.mb_count));
  for (stMBInfo& s : src) {
    s.motion_type = kMotionFrame;
    s.forward_count = 1;
    s.forward_first[0][0] = vx;
    s.forward_first[0][1] = vy;
  }
  mve_dist.dist1_00.store(counting_d00);
  int64_t calls[2] = {0, 0};
  const int32_t methods[2] = {1, 7};
  for (int n = 0; n < 2; ++n) {
    g.h.me_mode = methods[n];
    g.h.source_mbinfo = methods[n] == 7 ? src.data() : nullptr;
    std::vector<mbinfo> mbi(size_t(g.h.fix.mb_count));
    g_sad_calls = 0;
    motion_estimation(&g.h, &ref.p, nullptr, &ref.p, nullptr, &cur.p, &cur.p, 31, 31, 0, 0, mbi.data(), 0, 0);
    calls[n] = g_sad_calls;
    int32_t found = 0;
    for (const mbinfo& m : mbi) found += m.MV[0][0][0] == vx && m.MV[0][0][1] == vy;
    EXPECT_GE(found, g.h.fix.mb_count * 8 / 10) << "method " << methods[n];
  }
  EXPECT_LE(calls[1], calls[0]);
}

// ---- The edges, with the reference planes between inaccessible pages ----

// A plane of `bytes` (a whole number of pages) between two PROT_NONE pages.
struct Guarded {
  size_t page = size_t(sysconf(_SC_PAGESIZE)), bytes;
  uint8_t* map = nullptr;
  explicit Guarded(size_t n) : bytes(n) {
    map = static_cast<uint8_t*>(mmap(nullptr, bytes + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (map != MAP_FAILED) mprotect(map + page, bytes, PROT_READ | PROT_WRITE);
  }
  ~Guarded() {
    if (map != MAP_FAILED) munmap(map, bytes + 2 * page);
  }
  uint8_t* data() { return map + page; }
};

TEST_F(Searches, PatternSearchesAlongEveryEdgeStayInsideThePicture) {
  constexpr int32_t W = 256, H = 160;  // 40960 bytes: ten pages
  Guarded plane(size_t(W) * H);
  ASSERT_NE(plane.map, MAP_FAILED);
  ASSERT_EQ(size_t(W) * H % plane.page, 0u);
  const std::vector<uint8_t> t = texture(W, H, 5);
  memcpy(plane.data(), t.data(), t.size());
  // Current blocks whose best match lies outside the picture: the texture moved outward. The
  // current block has the reference's line length (16-byte aligned rows).
  std::vector<uint8_t> curPlane(size_t(W) * 16 + 16);
  uint8_t* cb = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(curPlane.data()) + 15) & ~uintptr_t(15));
  struct Edge {
    int32_t i, j, dx, dy;
  };
  const Edge edges[] = {{0, 64, -6, 0}, {W - 16, 64, 6, 0}, {96, 0, 0, -6}, {96, H - 16, 0, 6},
                        {0, 0, -5, -5}, {W - 16, H - 16, 5, 5}};
  std::vector<mbinfo> mbi(size_t(W / 16) * (H / 16));
  // Neighbours pointing further out, so that the high-activity start is tested too.
  for (mbinfo& m : mbi) {
    m.mb_type = kMbMotionForward;
    m.MV[0][0][0] = -20;
    m.MV[0][0][1] = 20;
  }
  for (const Edge& e : edges) {
    for (int32_t r = 0; r < 16; ++r)
      for (int32_t x = 0; x < 16; ++x) {
        const int32_t sx = std::clamp(e.i + x + e.dx, 0, W - 1), sy = std::clamp(e.j + r + e.dy, 0, H - 1);
        cb[size_t(r) * W + x] = t[size_t(sy) * W + sx];
      }
    const MveSearchBlock b = {plane.data(), cb, W, 16, W, H, e.i, e.j, 24, 24};
    auto inside = [&](const Tmv_tag& v) {
      return e.i + v.x >= 0 && e.j + v.y >= 0 && e.i + v.x <= W - 16 && e.j + v.y <= H - 16;
    };
    Tmv_tag r{};
    diamondsearchOld(b, 0, 0, kMbMotionForward, mbi.data(), &r, H);
    EXPECT_TRUE(inside(r)) << e.i << "," << e.j;
    diamondsearchOldWithSearchCenter(b, 0, 0, kMbMotionForward, mbi.data(), {e.dx, e.dy, kCostNone}, &r, H);
    EXPECT_TRUE(inside(r)) << e.i << "," << e.j;
    int32_t cost = 0;
    if (LargeDiamondSearchOpti(b, e.i, e.j, &r, &cost)) {
      EXPECT_TRUE(inside(r));
    }
    Tmv_tag a = {e.dx, e.dy, 0};
    adaptivesearch_eachsearch(b, &a);
    EXPECT_TRUE(inside(a));
    Tmv_tag f;
    DoFullSearch(plane.data(), cb, {e.i, e.j, 8, 8, std::max(0, e.i - 8), std::min(W - 16, e.i + 8),
                                    std::max(0, e.j - 8), std::min(H - 16, e.j + 8)},
                 W, 16, &f);
    int32_t hx = 0, hy = 0;
    DoHalfPelSearch(plane.data(), cb, W, f.x, f.y, 16,
                    {e.i, e.j, 8, 8, std::max(0, e.i - 8), std::min(W - 16, e.i + 8), std::max(0, e.j - 8),
                     std::min(H - 16, e.j + 8)},
                    &hx, &hy);
    EXPECT_TRUE(hx >= 0 && hy >= 0 && hx <= 2 * (W - 16) && hy <= 2 * (H - 16));
  }
}

// ---- The driver: band split and decisions ----

TEST(MotionDriver, BandHeights) {
  struct Case {
    int32_t lines;
    uint32_t workers;
    int32_t height, jobs;
  };
  for (const Case& c : {Case{480, 4, 128, 4}, Case{480, 64, 16, 30}, Case{480, 1, 480, 1}, Case{480, 2, 240, 2},
                        Case{1088, 15, 80, 14}}) {
    const int32_t L = mve_motion_band_height(c.lines, c.workers);
    EXPECT_EQ(L, c.height) << c.workers;
    EXPECT_EQ((c.lines + L - 1) / L, c.jobs) << c.workers;
  }
}

// Decision kernels: the zero vector wins every search (SAD 0), half samples cost more, and the
// squared errors, variance and chroma error come from the case.
struct Decision {
  int32_t var, vmc, vz, chroma;
  int32_t type, error;
};
const Decision* g_dec = nullptr;
int32_t g_dist2_calls = 0;
int32_t dec_d00(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t) { return 0; }
int32_t dec_half(const uint8_t*, const uint8_t*, int32_t, int32_t) { return 1000; }
int32_t dec_var(const uint8_t*, int32_t) { return g_dec->var; }
int32_t dec_dist2(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t) {
  return g_dist2_calls++ % 2 == 0 ? g_dec->vmc : g_dec->vz;
}
int32_t dec_cc(const TpictureData_tag*, const TpictureData_tag*, int32_t, int32_t, int32_t, int32_t, int32_t) {
  return g_dec->chroma;
}

TEST_F(Searches, PictureDecisionThresholds) {
  const Decision table[] = {
      {2303, 2304, 10000, 0, kMbIntra, 2303},           // vmc 2304 above the variance: intra
      {100, 2303, 10000, 0, kMbMotionForward, 2303},    // 2303: never intra by that rule
      {5000, 100, 10000, 11000, kMbMotionForward, 100}, // chroma 11000: not intra
      {5000, 100, 10000, 11001, kMbIntra, 5000},        // 11001: intra although vmc <= var
      {5000, 1000, 2304, 0, kMbMotionForward, 1000},    // vz 2304 and 4 vz > 5 vmc
      {5000, 1000, 2303, 0, 0, 2303},                   // vz 2303: no motion compensation
      {5000, 2000, 2500, 0, 0, 2500},                   // 4 vz = 5 vmc: no motion compensation
      {5000, 1999, 2500, 0, kMbMotionForward, 1999},
  };
  Geometry g(16, 16);
  Picture ref(16, 16), cur(16, 16);
  alignas(16) static uint8_t scratch[kMveScratchPerWorker];
  g.h.scratch = scratch;
  g.h.me_mode = 1;
  g.h.dyn.picture_coding_type = 2;
  mve_dist.dist1_00.store(dec_d00);
  mve_dist.dist1_01.store(dec_half);
  mve_dist.dist1_10.store(dec_half);
  mve_dist.dist1_11.store(dec_half);
  mve_dist.variance.store(dec_var);
  mve_dist.dist2.store(dec_dist2);
  mve_dist.dist2CC.store(dec_cc);
  for (const Decision& d : table) {
    g_dec = &d;
    g_dist2_calls = 0;
    mbinfo m{};
    motion_estimation(&g.h, &ref.p, nullptr, &ref.p, nullptr, &cur.p, &cur.p, 8, 8, 0, 0, &m, 0, 0);
    EXPECT_EQ(m.mb_type, d.type) << d.var << " " << d.vmc << " " << d.vz << " " << d.chroma;
    EXPECT_EQ(m.error, d.error) << d.var << " " << d.vmc << " " << d.vz << " " << d.chroma;
    EXPECT_EQ(m.MV[0][0][0], 0);
  }
  g_dec = nullptr;
}

TEST_F(Searches, SeededCandidatesClampedPerComponentAndNone) {
  Geometry g(64, 64);
  Picture ref(64, 64), cur(64, 64);
  alignas(16) static uint8_t scratch[kMveScratchPerWorker];
  g.h.scratch = scratch;
  g.h.me_mode = 7;
  g.h.dyn.picture_coding_type = 2;
  std::vector<stMBInfo> src(16);
  src[5].forward_count = 2;
  src[5].motion_type = kMotionFrame;
  src[5].forward_first[0][0] = -200;  // (-100, +3): x clamped to the window, y kept
  src[5].forward_first[0][1] = 6;
  src[5].forward_first[1][0] = 4;  // (2, 100): y clamped
  src[5].forward_first[1][1] = 200;
  g.h.source_mbinfo = src.data();
  record(ref.y.data(), 64);
  rec.cost = [](int32_t, int32_t, int32_t) { return 600; };  // the zero vector never ends it
  std::vector<mbinfo> mbi(16);
  motion_estimation(&g.h, &ref.p, nullptr, &ref.p, nullptr, &cur.p, &cur.p, 8, 8, 0, 0, mbi.data(), 0, 0);
  // Macroblock 5 sits at (16, 16): window x [8, 24], y [8, 24].
  const Pos& calls = rec.calls;
  auto has = [&](int32_t x, int32_t y) { return std::find(calls.begin(), calls.end(), std::make_pair(x, y)) != calls.end(); };
  EXPECT_TRUE(has(8, 19));
  EXPECT_TRUE(has(18, 24));
  // Every position costed lies inside the picture.
  for (auto [x, y] : calls) EXPECT_TRUE(x >= 0 && y >= 0 && x <= 48 && y <= 48) << x << "," << y;
  for (const mbinfo& m : mbi) EXPECT_EQ(m.mb_type & kMbIntra, 0);
}

// Methods 2 and 3 on a real handle: one worker and every worker give the same vectors.
TEST(MotionDriverBands, ReducedImageSearchesIndependentOfWorkers) {
  mvt_test::ScopedProcessors narrow(std::min(8, mvt_test::usable_processors()));
  // A DVD size with enough macroblock rows for eight bands.
  constexpr int32_t W = 352, H = 240;
  const std::vector<uint8_t> source = texture(W, H, 3);
  std::vector<uint8_t> moved(source.size());
  shift(source, moved, W, H, 23, -13);
  for (int32_t method : {2, 3}) {
    SCOPED_TRACE(method);
    mve_test::Handle hd;
    hd.front_end(1, W, H);
    hd.set(15, method);
    ASSERT_EQ(hd.detect(), 0);
    stMpegVideoEncoder* h = hd.h;
    ASSERT_EQ(hd.h->fix.width, W);
    ASSERT_EQ(hd.h->fix.height, H);
    Picture ref(W, H), cur(W, H);
    ref.y = source;
    ref.p.Y = ref.y.data();
    cur.y = moved;
    cur.p.Y = cur.y.data();
    ref.reduce(h);
    cur.reduce(h);
    h->dyn.picture_coding_type = 2;
    std::vector<mbinfo> one(size_t(h->fix.mb_count)), many(one.size());
    const uint32_t workers = h->workers;
    h->workers = 1;
    motion_estimation(h, &ref.p, nullptr, &ref.p, nullptr, &cur.p, &cur.p, 31, 31, 0, 0, one.data(), 0, 0);
    h->workers = workers;
    motion_estimation(h, &ref.p, nullptr, &ref.p, nullptr, &cur.p, &cur.p, 31, 31, 0, 0, many.data(), 0, 0);
    int32_t moved = 0;
    for (size_t k = 0; k < one.size(); ++k) {
      EXPECT_EQ(memcmp(one[k].MV, many[k].MV, sizeof one[k].MV), 0) << k;
      EXPECT_EQ(one[k].mb_type, many[k].mb_type) << k;
      moved += one[k].MV[0][0][0] == 23 && one[k].MV[0][0][1] == -13;
    }
    EXPECT_GT(moved, int32_t(one.size()) / 2);
  }
}

// The bands that predict and transform their own rows after their searches leave what the
// separate passes (motion estimation, prediction, DCT type, transform) leave: vectors,
// decisions, coefficients and figures, for P and B pictures with frame and field DCT.
TEST(MotionDriverBands, BandsThatTransformMatchTheSeparatePasses) {
  mvt_test::ScopedProcessors narrow(std::min(8, mvt_test::usable_processors()));
  constexpr int32_t W = 352, H = 240;
  Picture past(W, H), future(W, H), cur(W, H), predA(W, H), predB(W, H);
  const std::vector<uint8_t> scene = texture(W + 64, H + 64, 5);
  // The bottom field of each picture 6 samples to the right of the top one: field DCT wins.
  auto cut = [&](Picture& p, int32_t dx, int32_t dy) {
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        p.y[size_t(y) * W + x] = scene[size_t(y + 32 + dy) * (W + 64) + x + 26 + (y & 1) * 12 + dx];
    for (size_t k = 0; k < p.cb.size(); ++k) {
      p.cb[k] = uint8_t(p.y[(k / (W / 2)) * 2 * W + (k % (W / 2)) * 2] / 2 + 64);
      p.cr[k] = uint8_t(255 - p.cb[k]);
    }
  };
  cut(past, -12, 6);
  cut(cur, 0, 0);
  cut(future, 9, -5);
  mve_test::Handle hd;
  hd.front_end(1, W, H);
  ASSERT_EQ(hd.detect(), 0);
  stMpegVideoEncoder* h = hd.h;
  ASSERT_GE(h->workers, 2u);
  const size_t blockCount = size_t(h->fix.mb_count) * 6 * 64;
  for (int32_t type : {2, 3})
    for (int32_t frameDct : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " frame_pred_frame_dct " << frameDct);
      h->dyn.picture_coding_type = type;
      h->dyn.picture_structure = 3;
      h->dyn.frame_pred_frame_dct = frameDct;
      TpictureData_tag* fwd = &past.p;
      TpictureData_tag* bwd = type == 3 ? &future.p : nullptr;
      std::vector<mbinfo> a(size_t(h->fix.mb_count)), b(a.size());
      std::vector<int16_t> blocksA(blockCount), blocksB(blockCount);
      motion_estimation(h, fwd, bwd, fwd, bwd, &cur.p, &cur.p, 31, 31, 31, 31, a.data(), 0, 0);
      predict_picture(h, fwd, bwd, &predA.p, 0, a.data());
      dct_type_estimation(h, &predA.p, &cur.p, a.data());
      const double activityA = transform(h, &predA.p, &cur.p, a.data(), blocksA.data());
      h->dyn.activity_sum = -1;
      const MveCodeRows code{fwd, bwd, &predB.p, &cur.p, b.data(), blocksB.data()};
      motion_estimation_and_transform(h, fwd, bwd, fwd, bwd, &cur.p, &cur.p, 31, 31, 31, 31, code);
      EXPECT_EQ(h->dyn.activity_sum, activityA);
      int32_t fieldDct = 0;
      for (size_t k = 0; k < a.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(memcmp(a[k].MV, b[k].MV, sizeof a[k].MV), 0);
        EXPECT_EQ(a[k].mb_type, b[k].mb_type);
        EXPECT_EQ(a[k].motion_type, b[k].motion_type);
        EXPECT_EQ(a[k].dct_type, b[k].dct_type);
        EXPECT_EQ(a[k].bits_q4, b[k].bits_q4);
        EXPECT_EQ(a[k].act, b[k].act);
        EXPECT_EQ(a[k].complexity, b[k].complexity);
        fieldDct += a[k].dct_type;
      }
      EXPECT_EQ(predA.y, predB.y);
      EXPECT_EQ(predA.cb, predB.cb);
      EXPECT_EQ(blocksA, blocksB);
      if (!frameDct) {
        EXPECT_GT(fieldDct, int32_t(a.size()) / 2);
      }
    }
}

}  // namespace

namespace {

// Interlaced frame tools on fields that move apart (the top field still, the bottom one
// panning, where only field prediction fits): the field vectors the driver chooses decode in
// FFmpeg and mpeg2dec, and the pictures come back close to the source.
TEST(MotionDriverStream, InterlacedToolsDecodeCleanly) {
  constexpr int32_t W = 352, H = 480, kPictures = 13;
  const std::vector<uint8_t> big = texture(W + 64, H + 64, 9);
  std::vector<std::vector<uint8_t>> frames;
  for (int32_t n = 0; n < kPictures; ++n) {
    std::vector<uint8_t> f(size_t(W) * H * 3 / 2, 128);
    for (int32_t y = 0; y < H; ++y) {
      const int32_t t = (y & 1) ? 2 * n : 0;  // the top field still, the bottom one moving
      for (int32_t x = 0; x < W; ++x) f[size_t(y) * W + x] = big[size_t(y + t) * (W + 64) + x + t];
    }
    frames.push_back(std::move(f));
  }
  mve_test::Handle e;
  e.front_end(1, W, H);
  e.set(30, 0);  // an interlaced sequence
  e.set(23, 2);
  e.set(15, 1);
  ASSERT_EQ(e.detect(), 0);
  ASSERT_EQ(e.h->dyn.frame_pred_frame_dct, 0);
  std::vector<uint8_t> es;
  int32_t fieldMbs = 0;  // macroblocks predicted by field motion, over the pictures coded
  uint8_t* buf = static_cast<uint8_t*>(AlignedMalloc(frames[0].size(), 16));
  for (const auto& f : frames) {
    memcpy(buf, f.data(), f.size());
    uint8_t* d = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(MVE_makeGOP(e.h, buf, &d, &len), 0);
    for (int32_t k = 0; k < e.h->fix.mb_count; ++k)
      fieldMbs += e.h->mbi[k].motion_type == 1 && (e.h->mbi[k].mb_type & (kMbMotionForward | kMbMotionBackward));
    if (d) es.insert(es.end(), d, d + len);
    if (!len && MVE_getOutput(e.h, &d, &len) == 0 && d) es.insert(es.end(), d, d + len);
  }
  AlignedFree(buf);
  uint8_t* d = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(MVE_releaseConfigure(e.h, &d, &len), 0);
  if (d) es.insert(es.end(), d, d + len);
  const std::string path = mvt_test::write_temp(es, "interlaced.m2v");
  int status = -1;
  quarn::testing::command_output("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null - 2>&1", &status);
  EXPECT_EQ(status, 0);
  const mvt_test::Frames ff = mvt_test::ffmpeg_frames(path, W, H);
  ASSERT_GE(ff.frames.size(), 10u);
  EXPECT_GE(mvt_test::compare(mvt_test::mpeg2dec_frames(path, W, H), ff).mean, 45.0);
  mvt_test::Frames src;
  src.width = W;
  src.height = H;
  src.frames = frames;
  EXPECT_GE(mvt_test::compare(ff, src).worst, 30.0);
  EXPECT_GT(fieldMbs, 0);
}

}  // namespace
