// The fast integer-sample searches: predictors from neighbouring macroblocks of the same band,
// the activity class, the start point, the four-point diamond, the hexagon and the 3x3 ring.
// Every point outside the picture is skipped, in the first ring and in every continuation, so
// no search reads outside the reference plane or picks a vector pointing outside the picture.
#include <stdlib.h>

#include <algorithm>

#include "disc-writer/video-transcoder/encoder/dist_kernels.h"
#include "disc-writer/video-transcoder/encoder/motion_search.h"

namespace {

constexpr int32_t kSmall[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
constexpr int32_t kHex[6][2] = {{2, 0}, {1, 2}, {-1, 2}, {-2, 0}, {-1, -2}, {1, -2}};
constexpr int32_t kRing[8][2] = {{1, 1}, {1, 0}, {1, -1}, {0, 1}, {0, -1}, {-1, 1}, {-1, 0}, {-1, -1}};

inline bool in_picture(const MveSearchBlock& b, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x <= b.W - 16 && y <= b.H - 16;
}
inline bool in_range(const MveSearchBlock& b, int32_t x, int32_t y) {
  return abs(x - b.i) <= b.rx && abs(y - b.j) <= b.ry;
}
inline int32_t sad(const MveSearchBlock& b, int32_t x, int32_t y, int32_t limit) {
  return mve_dist.dist1_00.load(std::memory_order_relaxed)(b.ref + x + ptrdiff_t(b.W) * y, b.cur, b.lx, b.h, limit);
}

// Tests the listed pattern points around (x, y) that lie inside the picture; the first with a
// strictly lower SAD than s wins. Returns its index or -1.
template <size_t N>
int32_t best_point(const MveSearchBlock& b, const int32_t (&tab)[N][2], const int32_t* which, int32_t count, int32_t x,
                   int32_t y, int32_t& s) {
  int32_t d = -1;
  for (int32_t n = 0; n < count; ++n) {
    const int32_t k = which[n];
    const int32_t px = x + tab[k][0], py = y + tab[k][1];
    if (!in_picture(b, px, py)) continue;
    const int32_t v = sad(b, px, py, s);
    if (v < s) {
      s = v;
      d = k;
    }
  }
  return d;
}

void from_mbinfo(const mbinfo& m, int32_t vec, int32_t dir, int32_t flag, Tmv_tag& out) {
  if (m.mb_type & flag)
    out = {m.MV[vec][dir][0] / 2, m.MV[vec][dir][1] / 2, 0};
  else
    out = {0, 0, 0};
}
void from_pre(const TpreMBInfo_tag& p, int32_t kind, int32_t dir, int32_t flag, Tmv_tag& out) {
  if (p.type_hint & flag)
    out = {p.mv[kind][dir].x, p.mv[kind][dir].y, 0};
  else
    out = {0, 0, 0};
}

// The neighbour rule shared by both predictor gatherers.
template <typename Rec, typename Take>
void surround(int32_t i, int32_t j, const Rec* recs, int32_t mbw, int32_t band_height, Tmv_tag out[4], Take take) {
  for (int k = 0; k < 4; ++k) out[k] = {0, 0, 0};
  const int32_t col = i / 16, row = j / 16, R = std::max(1, band_height / 16), r = row % R;
  auto at = [&](int32_t rr, int32_t cc) -> const Rec& { return recs[ptrdiff_t(rr) * mbw + cc]; };
  if (col == 0) {
    if (r == 0) return;
    take(at(row - 1, col), out[2]);
    if (col + 1 < mbw) take(at(row - 1, col + 1), out[3]);
  } else if (r == 0) {
    take(at(row, col - 1), out[1]);
  } else {
    take(at(row, col - 1), out[1]);
    take(at(row - 1, col), out[2]);
    if (col + 1 < mbw) take(at(row - 1, col + 1), out[3]);
  }
}

inline void fail(Tmv_tag* result) { *result = {0, 0, kCostNone}; }

}  // namespace

void GetSurroundVectorOld(int32_t i, int32_t j, const mbinfo* mbi, int32_t vec, int32_t dir, int32_t mbw,
                          int32_t flag, Tmv_tag out[4], int32_t band_height) {
  surround(i, j, mbi, mbw, band_height, out,
           [&](const mbinfo& m, Tmv_tag& o) { from_mbinfo(m, vec, dir, flag, o); });
}

void GetSurroundVector(int32_t i, int32_t j, const TpreMBInfo_tag* pre, int32_t kind, int32_t dir, int32_t mbw,
                       int32_t flag, Tmv_tag out[4], int32_t band_height) {
  surround(i, j, pre, mbw, band_height, out,
           [&](const TpreMBInfo_tag& p, Tmv_tag& o) { from_pre(p, kind, dir, flag, o); });
}

int32_t DetermineMotionActivity(const Tmv_tag p[4]) {
  int32_t m = 0;
  for (int k = 0; k < 4; ++k) m = std::max(m, abs(p[k].x) + abs(p[k].y));
  return m < 3 ? 1 : m == 3 ? 2 : 3;
}

void DecideSearchCenter(const MveSearchBlock& b, int32_t cls, const Tmv_tag p[4], int32_t* ox, int32_t* oy,
                        int32_t* cost) {
  *ox = b.i;
  *oy = b.j;
  if (cost) *cost = kCostNone;
  if (cls != 3) return;
  int32_t best = kCostNone;
  for (int k = 0; k < 4; ++k) {
    int32_t x = b.i + p[k].x, y = b.j + p[k].y;
    if (x > 32766 || y > 32766) continue;
    x = std::min(std::max(x, 0), b.W - 16);
    y = std::min(std::max(y, 0), b.H - 16);
    const int32_t s = sad(b, x, y, kCostNone);
    if (s < best) {
      best = s;
      *ox = x;
      *oy = y;
    }
  }
  if (cost) *cost = best;
}

int32_t SmallDiamondSearchOpti(const MveSearchBlock& b, int32_t x, int32_t y, uint32_t steps, Tmv_tag* result,
                               int32_t* cost) {
  if (!in_picture(b, x, y)) return 0;
  int32_t s = sad(b, x, y, kCostNone);
  auto done = [&]() {
    if (!in_range(b, x, y)) return 0;
    *result = {x - b.i, y - b.j, s};
    *cost = s;
    return 1;
  };
  if (s <= 255) return done();
  static constexpr int32_t all[4] = {0, 1, 2, 3};
  int32_t d = best_point(b, kSmall, all, 4, x, y, s);
  if (d < 0) return done();
  x += kSmall[d][0];
  y += kSmall[d][1];
  int32_t c = d;
  for (uint32_t n = 1;; ++n) {
    if (s < 256 || n == steps) break;
    int32_t which[3], count = 0;
    which[count++] = d;
    if (d != (c + 1) % 4) which[count++] = (d + 1) % 4;
    if (c != (d + 1) % 4) which[count++] = (d + 3) % 4;
    const int32_t nd = best_point(b, kSmall, which, count, x, y, s);
    if (nd < 0) break;
    x += kSmall[nd][0];
    y += kSmall[nd][1];
    if (!in_range(b, x, y)) return 0;
    c = d;
    d = nd;
  }
  return done();
}

int32_t LargeDiamondSearchOpti(const MveSearchBlock& b, int32_t x, int32_t y, Tmv_tag* result, int32_t* cost) {
  if (!in_picture(b, x, y)) return 0;
  int32_t s = sad(b, x, y, kCostNone);
  if (s >= 512) {
    static constexpr int32_t all[6] = {0, 1, 2, 3, 4, 5};
    int32_t d = best_point(b, kHex, all, 6, x, y, s);
    if (d >= 0) {
      x += kHex[d][0];
      y += kHex[d][1];
      while (s >= 512) {
        const int32_t which[3] = {d, (d + 1) % 6, (d + 5) % 6};
        const int32_t nd = best_point(b, kHex, which, 3, x, y, s);
        if (nd < 0) break;
        x += kHex[nd][0];
        y += kHex[nd][1];
        if (!in_range(b, x, y)) return 0;
        d = nd;
      }
      if (!in_range(b, x, y)) return 0;
    }
  }
  return SmallDiamondSearchOpti(b, x, y, 2, result, cost);
}

int32_t GridSearch5x5(const MveSearchBlock& b, int32_t x, int32_t y, Tmv_tag* result, int32_t* cost) {
  if (!in_picture(b, x, y)) return 2;
  int32_t s = sad(b, x, y, kCostNone), bx = x, by = y;
  for (const auto& o : kRing) {
    const int32_t px = x + o[0], py = y + o[1];
    if (!in_picture(b, px, py) || !in_range(b, px, py)) continue;
    const int32_t v = sad(b, px, py, s);
    if (v < s) {
      s = v;
      bx = px;
      by = py;
    }
  }
  *result = {bx - b.i, by - b.j, s};
  *cost = s;
  return 1;
}

namespace {

// Steps 3 and 4 of the diamond entries: the pattern by class from a start point.
int32_t run_pattern(const MveSearchBlock& b, int32_t cls, int32_t x, int32_t y, uint32_t steps, Tmv_tag* result) {
  int32_t cost = kCostNone;
  const int32_t ok = cls == 2 ? LargeDiamondSearchOpti(b, x, y, result, &cost)
                              : SmallDiamondSearchOpti(b, x, y, steps, result, &cost);
  if (!ok) fail(result);
  return result->cost;
}

template <typename Gather>
int32_t diamond_entry(const MveSearchBlock& b, Tmv_tag* result, Gather gather) {
  const int32_t s0 = sad(b, b.i, b.j, 512);
  if (s0 <= 511) {
    *result = {0, 0, s0};
    return s0;
  }
  Tmv_tag p[4];
  gather(p);
  const int32_t cls = DetermineMotionActivity(p);
  int32_t x, y;
  DecideSearchCenter(b, cls, p, &x, &y);
  return run_pattern(b, cls, x, y, ~0u, result);
}

}  // namespace

int32_t diamondsearchOld(const MveSearchBlock& b, int32_t vec, int32_t dir, int32_t flag, const mbinfo* mbi,
                         Tmv_tag* result, int32_t band_height) {
  return diamond_entry(b, result, [&](Tmv_tag* p) {
    GetSurroundVectorOld(b.i, b.j, mbi, vec, dir, b.W / 16, flag, p, band_height);
  });
}

int32_t diamondsearch(const MveSearchBlock& b, int32_t kind, int32_t dir, int32_t flag, const TpreMBInfo_tag* pre,
                      Tmv_tag* result, int32_t band_height) {
  return diamond_entry(b, result, [&](Tmv_tag* p) {
    GetSurroundVector(b.i, b.j, pre, kind, dir, b.W / 16, flag, p, band_height);
  });
}

int32_t diamondsearchOldWithSearchCenter(const MveSearchBlock& b, int32_t vec, int32_t dir, int32_t flag,
                                         const mbinfo* mbi, const Tmv_tag& centre, Tmv_tag* result,
                                         int32_t band_height) {
  const int32_t s0 = sad(b, b.i, b.j, 512);
  if (s0 <= 511) {
    *result = {0, 0, s0};
    return s0;
  }
  Tmv_tag p[4];
  GetSurroundVectorOld(b.i, b.j, mbi, vec, dir, b.W / 16, flag, p, band_height);
  const int32_t u = DetermineMotionActivity(p);
  const int32_t c = abs(centre.x) + abs(centre.y);
  const int32_t cls = c > 3 ? 3 : c == 3 ? (u == 3 ? 3 : 2) : u;
  int32_t x, y, start = kCostNone;
  DecideSearchCenter(b, cls, p, &x, &y, &start);
  // The SADs already taken (the start's by the high-activity choice, the centre's by the
  // caller's pre-screen) are not taken again.
  const int32_t cx = b.i + centre.x, cy = b.j + centre.y;
  if (in_picture(b, cx, cy) && in_picture(b, x, y)) {
    const int32_t sc = centre.cost != kCostNone ? centre.cost
                       : cx == b.i && cy == b.j    ? s0
                                                   : sad(b, cx, cy, kCostNone);
    if (start == kCostNone) start = x == b.i && y == b.j ? s0 : sad(b, x, y, kCostNone);
    if (sc < start) {
      x = cx;
      y = cy;
    }
  }
  return run_pattern(b, cls, x, y, 4, result);
}

int32_t adaptivesearch_eachsearch(const MveSearchBlock& b, Tmv_tag* mv) {
  if (abs(mv->x) > b.rx || abs(mv->y) > b.ry) {
    fail(mv);
    return kCostNone;
  }
  const int32_t x = std::min(std::max(b.i + mv->x, 0), b.W - 16);
  const int32_t y = std::min(std::max(b.j + mv->y, 0), b.H - 16);
  Tmv_tag r = {0, 0, kCostNone};
  int32_t cost = kCostNone;
  GridSearch5x5(b, x, y, &r, &cost);
  if (!in_range(b, b.i + r.x, b.j + r.y)) r.x = r.y = 0;
  *mv = r;
  return r.cost;
}

int32_t DiamondSearchByStep(const MveSearchBlock& b, const TpictureData_tag* ref, const TmbImage_tag* mb, int32_t kind,
                            int32_t dir, int32_t flag, const TpreMBInfo_tag* pre, Tmv_tag* result,
                            int32_t band_height) {
  int32_t ox = 0, oy = 0;
  const int32_t s0 = sad(b, b.i, b.j, 512);
  if (s0 > 511 && ref->rez_half) {
    // Half resolution: 8x8 blocks of the quad images, positions (i / 2, j / 2) and halved ranges.
    const TrezImage_tag& q = *ref->rez_half;
    MveSearchBlock hb = {q.Y, mb->quadY, q.width, 8, b.W / 2 + 8, b.H / 2 + 8, b.i / 2, b.j / 2, b.rx / 2, b.ry / 2};
    const auto d8 = mve_dist.dist1_8.load(std::memory_order_relaxed);
    auto hsad = [&](int32_t x, int32_t y) { return d8(q.Y + x + ptrdiff_t(q.width) * y, mb->quadY, q.width, 8); };
    Tmv_tag p[4];
    GetSurroundVector(b.i, b.j, pre, kind, dir, b.W / 16, flag, p, band_height);
    const int32_t cls = DetermineMotionActivity(p);
    int32_t x = hb.i, y = hb.j;
    int32_t s = hsad(x, y);
    if (cls == 3) {
      int32_t best = kCostNone;
      for (int k = 0; k < 4; ++k) {
        if (p[k].x > 32766 || p[k].y > 32766) continue;
        const int32_t px = std::min(std::max(hb.i + p[k].x / 2, 0), q.width - 8);
        const int32_t py = std::min(std::max(hb.j + p[k].y / 2, 0), q.height - 8);
        const int32_t v = hsad(px, py);
        if (v < best) {
          best = v;
          x = px;
          y = py;
          s = v;
        }
      }
    }
    bool ok = true;
    auto hbest = [&](const int32_t (*tab)[2], const int32_t* which, int32_t count, int32_t cx, int32_t cy) {
      int32_t d = -1;
      for (int32_t n = 0; n < count; ++n) {
        const int32_t k = which[n], px = cx + tab[k][0], py = cy + tab[k][1];
        if (px < 0 || py < 0 || px > q.width - 8 || py > q.height - 8) continue;
        const int32_t v = hsad(px, py);
        if (v < s) {
          s = v;
          d = k;
        }
      }
      return d;
    };
    if (cls == 2) {
      static constexpr int32_t all6[6] = {0, 1, 2, 3, 4, 5};
      int32_t d = hbest(kHex, all6, 6, x, y);
      if (d >= 0) {
        x += kHex[d][0];
        y += kHex[d][1];
        for (;;) {
          const int32_t which[3] = {d, (d + 1) % 6, (d + 5) % 6};
          const int32_t nd = hbest(kHex, which, 3, x, y);
          if (nd < 0) break;
          x += kHex[nd][0];
          y += kHex[nd][1];
          d = nd;
          if (!in_range(hb, x, y)) {
            ok = false;
            break;
          }
        }
      }
    }
    if (ok) {
      static constexpr int32_t all4[4] = {0, 1, 2, 3};
      int32_t d = hbest(kSmall, all4, 4, x, y);
      if (d >= 0) {
        x += kSmall[d][0];
        y += kSmall[d][1];
        ok = in_range(hb, x, y);
        int32_t c = d;
        while (ok) {
          int32_t which[3], count = 0;
          which[count++] = d;
          if (d != (c + 1) % 4) which[count++] = (d + 1) % 4;
          if (c != (d + 1) % 4) which[count++] = (d + 3) % 4;
          const int32_t nd = hbest(kSmall, which, count, x, y);
          if (nd < 0) break;
          x += kSmall[nd][0];
          y += kSmall[nd][1];
          ok = in_range(hb, x, y);
          c = d;
          d = nd;
        }
      }
    }
    if (ok) {
      ox = 2 * (x - hb.i);
      oy = 2 * (y - hb.j);
    }
  }
  int32_t cost = kCostNone;
  if (!SmallDiamondSearchOpti(b, b.i + ox, b.j + oy, ~0u, result, &cost)) fail(result);
  return result->cost;
}
