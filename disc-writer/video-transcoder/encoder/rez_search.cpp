// The exhaustive spiral search, the half-sample refinement, the reduced images and the
// coarse-to-fine searches over them.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "disc-writer/video-transcoder/encoder/dist_kernels.h"
#include "disc-writer/video-transcoder/encoder/motion_search.h"

// Finds motion vectors for 16x16 blocks by searching reduced images first and then refining at
// full resolution. The conversion functions reduce a whole picture or one block, and the copy
// functions lift a block from a picture already reduced; both must have run before a step search
// compares the two. The step searches pick a coarse offset, partly through the two function
// pointers below, which are null until the setup functions store them, and finish with
// DoFullSearch. DoHalfPelSearch then takes the whole-sample vector down to half samples.
std::atomic<FullSearchQuadFn> FullSearchQuad{nullptr};
std::atomic<FullSearchRez4Fn> FullSearchRez4ByBlock{nullptr};

// A relaxed store is enough because the pointer leads to code and publishes no other data. It must
// still happen before the first search, which calls the loaded pointer without testing it.
void setup_rezSearch(uint32_t) { FullSearchQuad.store(FullSearchQuad_C, std::memory_order_relaxed); }
// Nothing to install: the quarter-size search calls its cost function directly and takes its
// kernels from mve_dist.
void setup_rez16Search(uint32_t) {}
void setup_rez4Search(uint32_t) { FullSearchRez4ByBlock.store(FullSearchRez4ByBlock_C, std::memory_order_relaxed); }

// The cost kCostNone lets the first real candidate win and also marks an entry that never received
// one.
void InitMV(Tmv_tag* mv, int32_t n) {
  for (int32_t k = 0; k < n; ++k) mv[k] = {kMvUnset, kMvUnset, kCostNone};
}

namespace {

// One reduced plane: cells of c x c samples, rounded (quad) or truncated (rez16) means.
void reduce_luma(const uint8_t* src, int32_t lx, uint8_t* dst, int32_t dlx, int32_t w, int32_t h, int32_t c,
                 bool round) {
  // The shift covers just the cell sizes 2 and 4, dividing by 4 or 16 samples. A 2x2 cell summing
  // to 10 gives (10 + 2) >> 2 = 3 when rounded and 10 >> 2 = 2 when truncated.
  const int32_t n = c * c, add = round ? n / 2 : 0, shift = c == 2 ? 2 : 4;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t s = 0;
      for (int32_t r = 0; r < c; ++r)
        for (int32_t k = 0; k < c; ++k) s += src[ptrdiff_t(y * c + r) * lx + x * c + k];
      dst[ptrdiff_t(y) * dlx + x] = uint8_t((s + add) >> shift);
    }
}
// Both chroma planes reduced and interleaved (first component at even bytes).
void reduce_chroma(const uint8_t* cb, const uint8_t* cr, int32_t lx, uint8_t* dst, int32_t dlx, int32_t w, int32_t h,
                   int32_t c, bool round) {
  // The divisor is per component, so it matches the luma case although each output position yields
  // two bytes.
  const int32_t add = round ? c * c / 2 : 0, shift = c == 2 ? 2 : 4;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t s0 = 0, s1 = 0;
      for (int32_t r = 0; r < c; ++r)
        for (int32_t k = 0; k < c; ++k) {
          const ptrdiff_t o = ptrdiff_t(y * c + r) * lx + x * c + k;
          s0 += cb[o];
          s1 += cr[o];
        }
      // w counts pairs, so a row fills 2 * w bytes, while dlx is a stride in bytes.
      dst[ptrdiff_t(y) * dlx + 2 * x] = uint8_t((s0 + add) >> shift);
      dst[ptrdiff_t(y) * dlx + 2 * x + 1] = uint8_t((s1 + add) >> shift);
    }
}

inline const MveDistTable& K() { return mve_dist; }
inline int32_t sad16(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h, int32_t limit) {
  return K().dist1_00.load(std::memory_order_relaxed)(ref, cur, lx, h, limit);
}

// The cast requires mb to be the TmbImage_tag at the start of a MveBandScratch; a free-standing
// TmbImage_tag must not be passed to the quad search.
int32_t* chroma_cache(TmbImage_tag* mb) { return reinterpret_cast<MveBandScratch*>(mb)->chroma_cost; }

// The quad-level exhaustive search shared by FullSearchQuad and FullSearchRez4ByBlock.
int32_t quad_search(TmbImage_tag* mb, const TpictureData_tag* ref, int32_t x, int32_t y, int32_t rx, int32_t ry,
                    int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax, int32_t* odx, int32_t* ody,
                    int32_t empty) {
  // One sample of the half-size image is two full samples, so offsets move in steps of 2. The
  // window is rounded inwards to even positions, for example 3..9 becomes 4..8, so that no
  // candidate leaves it.
  rx &= ~1;
  ry &= ~1;
  const int32_t xmin2 = (xmin + 1) & ~1, ymin2 = (ymin + 1) & ~1, xmax2 = xmax & ~1, ymax2 = ymax & ~1;
  // L and T count leftwards and upwards. They turn negative when the start lies before the window,
  // and the loops then begin at a positive offset.
  const int32_t L = std::min(rx, x - xmin2), R = std::min(rx, xmax2 - x);
  const int32_t T = std::min(ry, y - ymin2), B = std::min(ry, ymax2 - y);
  int32_t bx = empty, by = empty, best = kCostNone;
  // An empty window returns kCostNone with the caller's marker in both offsets, which is how
  // callers tell it from a real zero offset.
  if (B < -T || R < -L) {
    *odx = bx;
    *ody = by;
    return best;
  }
  const TrezImage_tag* q = ref->rez_half;
  const int32_t qw = q->width;
  const auto d8 = K().dist1_8.load(std::memory_order_relaxed);
  int32_t* cache = chroma_cache(mb);
  // Upper bound on the chroma columns of one row: with L = R = 8 it gives 16 / 4 + 2 = 6 for the 5
  // that occur. A wider row skips the cache rather than overrun it.
  const bool cached = (R + L) / 4 + 2 <= kChromaCacheEntries;
  int32_t last_crow = -1;
  for (int32_t dy = -T; dy <= B; dy += 2) {
    const int32_t crow = (y + dy) / 4;
    // Two successive luma rows share one chroma row, as y + dy = 16 and 18 both give row 4. The
    // second takes its chroma costs from the cache, which works because each row walks the same dx
    // range and so meets the columns in the same order.
    const bool reuse = cached && crow == last_crow;
    int32_t ccol = -1, ccost = 0, n = 0;
    for (int32_t dx = -L; dx <= R; dx += 2) {
      // Chroma bytes are interleaved, so the column must be even to start on a first component.
      // Position 10 gives 5, then 4, the third pair.
      const int32_t cb = ((x + dx) / 2) & ~1;
      if (cb != ccol) {
        ccol = cb;
        if (reuse) {
          ccost = cache[n++];
        } else {
          ccost = d8(q->C + ptrdiff_t(crow) * qw + cb, mb->quadC, qw, 4);
          if (cached) cache[n++] = ccost;
        }
      }
      const int32_t c = d8(q->Y + ptrdiff_t((y + dy) / 2) * qw + (x + dx) / 2, mb->quadY, qw, 8) + ccost;
      // Equal costs go to the shorter offset by absolute sum, unlike the signed rule of
      // better_signed.
      if (c < best || (c == best && abs(dx) + abs(dy) < abs(bx) + abs(by))) {
        best = c;
        bx = dx;
        by = dy;
      }
    }
    last_crow = crow;
  }
  *odx = bx;
  *ody = by;
  return best;
}

}  // namespace

void ConvertToRezImage(stMpegVideoEncoder* h, TpictureData_tag* p) {
  // A picture without a half-size image is skipped, but the searches and copies that read rez_half
  // do not test it.
  if (!p->rez_half) return;
  const int32_t W = h->fix.width, H = h->fix.height, cl = h->fix.chrom_width2;
  TrezImage_tag& r = *p->rez_half;
  reduce_luma(p->Y, W, r.Y, r.width, W / 2, H / 2, 2, true);
  reduce_chroma(p->Cb, p->Cr, cl, r.C, r.width, W / 4, H / 4, 2, true);
}

void ConvertToRez16Image(stMpegVideoEncoder* h, TpictureData_tag* p) {
  if (!p->rez_quarter) return;
  const int32_t W = h->fix.width, H = h->fix.height, cl = h->fix.chrom_width2;
  TrezImage_tag& r = *p->rez_quarter;
  // Truncating here must go with truncating in ConvertToRez16ImageMB; if one side rounded,
  // identical content could get a nonzero cost.
  reduce_luma(p->Y, W, r.Y, r.width, W / 4, H / 4, 4, false);
  reduce_chroma(p->Cb, p->Cr, cl, r.C, r.width, W / 8, H / 8, 4, false);
}

void ConvertToRezImageMB(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* p, int32_t x, int32_t y) {
  const int32_t W = h->fix.width, cl = h->fix.chrom_width2;
  // The block buffers are packed with a stride of 8 bytes: 8x8 luma and four rows of four chroma
  // pairs. x and y are full-resolution sample positions.
  reduce_luma(p->Y + ptrdiff_t(y) * W + x, W, mb->quadY, 8, 8, 8, 2, true);
  const ptrdiff_t co = ptrdiff_t(y / 2) * cl + x / 2;
  reduce_chroma(p->Cb + co, p->Cr + co, cl, mb->quadC, 8, 4, 4, 2, true);
}

void ConvertToRez16ImageMB(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* p, int32_t x, int32_t y) {
  const int32_t W = h->fix.width, cl = h->fix.chrom_width2;
  reduce_luma(p->Y + ptrdiff_t(y) * W + x, W, mb->rezY, 4, 4, 4, 4, false);
  const ptrdiff_t co = ptrdiff_t(y / 2) * cl + x / 2;
  reduce_chroma(p->Cb + co, p->Cr + co, cl, mb->rezC, 4, 2, 2, 4, false);
}

void CopyToRezImageMB(TmbImage_tag* mb, const TpictureData_tag* p, int32_t x, int32_t y) {
  // Needs ConvertToRezImage to have filled this picture first.
  const TrezImage_tag& r = *p->rez_half;
  for (int32_t k = 0; k < 8; ++k) memcpy(mb->quadY + 8 * k, r.Y + ptrdiff_t(y / 2 + k) * r.width + x / 2, 8);
  // Chroma is a quarter of the luma size each way, but two bytes per pair make the byte column x /
  // 4 * 2, which is x / 2 for x a multiple of 4.
  for (int32_t k = 0; k < 4; ++k) memcpy(mb->quadC + 8 * k, r.C + ptrdiff_t(y / 4 + k) * r.width + x / 2, 8);
}

void CopyToRez16ImageMB(TmbImage_tag* mb, const TpictureData_tag* p, int32_t x, int32_t y) {
  const TrezImage_tag& r = *p->rez_quarter;
  for (int32_t k = 0; k < 4; ++k) memcpy(mb->rezY + 4 * k, r.Y + ptrdiff_t(y / 4 + k) * r.width + x / 4, 4);
  for (int32_t k = 0; k < 2; ++k) memcpy(mb->rezC + 4 * k, r.C + ptrdiff_t(y / 8 + k) * r.width + x / 4, 4);
}

int32_t DoFullSearch(const uint8_t* ref, const uint8_t* cur, const TsearchArea_tag& a, int32_t lx, int32_t h,
                     Tmv_tag* out) {
  const int32_t cx = a.x, cy = a.y;
  int32_t bx = cx, by = cy;
  // The largest 16x16 sum is 256 * 255 = 65280, so a limit of 65536 never cuts the centre's cost
  // short.
  int32_t best = sad16(ref + cx + ptrdiff_t(cy) * lx, cur, lx, h, 65536);
  auto visit = [&](int32_t x, int32_t y) {
    const int32_t c = sad16(ref + x + ptrdiff_t(y) * lx, cur, lx, h, best);
    // The strict comparison keeps the earlier position on a tie, so the nearer ring wins and,
    // within a ring, the walking order decides.
    if (c < best) {
      best = c;
      bx = x;
      by = y;
    }
  };
  // A cost of zero cannot be beaten, so the rings are skipped.
  if (best != 0) {
    // The larger range sets the number of rings for both axes; it is the lowest and highest fields
    // that bound each axis, and callers must set them accordingly.
    const int32_t rings = std::max(a.range_x, a.range_y);
    for (int32_t m = 1; m <= rings; ++m) {
      const int32_t l = std::max(a.lowest_x, cx - m), r = std::min(a.highest_x, cx + m);
      const int32_t t = std::max(a.lowest_y, cy - m), b = std::min(a.highest_y, cy + m);
      // Skips a ring that misses the window; a wider one may still reach it when the centre lies
      // outside.
      if (l > r || t > b) continue;
      const bool top = cy - m >= a.lowest_y, bottom = cy + m <= a.highest_y;
      // The corners belong to the top and bottom rows, so the side columns leave them out. If such
      // a row is clipped away, the columns start at the window edge instead: with cy = 10 and m =
      // 2, a lowest_y of 9 and one of 8 both give c0 = 9.
      const int32_t c0 = top ? cy - m + 1 : t, c1 = bottom ? cy + m - 1 : b;
      if (top)
        for (int32_t x = l; x <= r; ++x) visit(x, cy - m);
      if (cx + m <= a.highest_x)
        for (int32_t y = c0; y <= c1; ++y) visit(cx + m, y);
      if (bottom)
        for (int32_t x = r; x >= l; --x) visit(x, cy + m);
      if (cx - m >= a.lowest_x)
        for (int32_t y = c1; y >= c0; --y) visit(cx - m, y);
    }
  }
  *out = {bx - cx, by - cy, best};
  return best;
}

int32_t DoHalfPelSearch(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t dx, int32_t dy, int32_t h,
                        const TsearchArea_tag& a, int32_t* hx2, int32_t* hy2) {
  // Positions are absolute and counted in half samples, and so are the results in hx2 and hy2. For
  // a.x = 32 and dx = 3, X is 70 and the candidates are 69 to 71.
  const int32_t X = 2 * (a.x + dx), Y = 2 * (a.y + dy);
  // At a window edge the outward half position is dropped, since interpolating it would need a
  // sample beyond the edge.
  const int32_t x0 = X > 2 * a.lowest_x ? X - 1 : X, x1 = X < 2 * a.highest_x ? X + 1 : X;
  const int32_t y0 = Y > 2 * a.lowest_y ? Y - 1 : Y, y1 = Y < 2 * a.highest_y ? Y + 1 : Y;
  const MveDistTable& k = K();
  int32_t best = kCostNone, bx = X, by = Y;
  constexpr auto r = std::memory_order_relaxed;
  // The batch kernel computes nine sums regardless, so it is usable only with no position clipped;
  // testing the table keeps a replaced kernel in force.
  if (x0 < X && x1 > X && y0 < Y && y1 > Y && k.dist1_00.load(r) == dist1_00_SSE2 &&
      k.dist1_01.load(r) == dist1_01_SSE2 && k.dist1_10.load(r) == dist1_10_SSE2 &&
      k.dist1_11.load(r) == dist1_11_SSE2) {
    // All nine positions inside the window and the SSE2 kernels in the table: their sums at
    // once, compared in the same order.
    int32_t sads[9];
    half_pel_sads_SSE2(ref + (X >> 1) + ptrdiff_t(Y >> 1) * lx, cur, lx, h, sads);
    for (int32_t n = 0; n < 9; ++n)
      if (sads[n] < best) {
        best = sads[n];
        // Index 5, for example, is column X + 1 of row Y.
        bx = X - 1 + n % 3;
        by = Y - 1 + n / 3;
      }
    *hx2 = bx;
    *hy2 = by;
    return best;
  }
  for (int32_t i = y0; i <= y1; ++i)
    for (int32_t j = x0; j <= x1; ++j) {
      // An odd position rounds down to its left or upper sample and the kernel averages onwards:
      // 69 starts at sample 34 and lies between 34 and 35.
      const uint8_t* p = ref + (j >> 1) + ptrdiff_t(i >> 1) * lx;
      int32_t c;
      switch ((j & 1) | ((i & 1) << 1)) {
        case 0: c = k.dist1_00.load(std::memory_order_relaxed)(p, cur, lx, h, best); break;
        case 1: c = k.dist1_01.load(std::memory_order_relaxed)(p, cur, lx, h); break;
        case 2: c = k.dist1_10.load(std::memory_order_relaxed)(p, cur, lx, h); break;
        default: c = k.dist1_11.load(std::memory_order_relaxed)(p, cur, lx, h); break;
      }
      // Ties keep the first position in raster order, so the whole-sample centre does not win over
      // an equal neighbour above or to its left.
      if (c < best) {
        best = c;
        bx = j;
        by = i;
      }
    }
  *hx2 = bx;
  *hy2 = by;
  return best;
}

int32_t FullSearchQuad_C(stMpegVideoEncoder*, TmbImage_tag* mb, const TpictureData_tag* ref, int32_t x, int32_t y,
                         int32_t rx, int32_t ry, int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax, int32_t* dx,
                         int32_t* dy) {
  return quad_search(mb, ref, x, y, rx, ry, xmin, ymin, xmax, ymax, dx, dy, kMvUnset);
}

int32_t FullSearchRez4ByBlock_C(stMpegVideoEncoder*, TmbImage_tag* mb, const TpictureData_tag* ref, int32_t x,
                                int32_t y, int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax, int32_t* dx,
                                int32_t* dy) {
  // A reach of 4 in steps of 2 tests at most 5 x 5 offsets. The empty marker differs from that of
  // FullSearchQuad_C, so callers check for both.
  return quad_search(mb, ref, x, y, 4, 4, xmin, ymin, xmax, ymax, dx, dy, 65534);
}

namespace {

// The rez16 cost of offset (dx, dy) from (x, y): luma 4x4 plus the 2x2 interleaved chroma.
int32_t rez16_cost(const TmbImage_tag* mb, const TrezImage_tag& r, int32_t x, int32_t y) {
  // x and y are the candidate's absolute position; callers have already added the offset. Position
  // 20 reads luma column 5 and chroma byte 4.
  const int32_t rw = r.width;
  return K().dist1_4.load(std::memory_order_relaxed)(r.Y + ptrdiff_t(y / 4) * rw + x / 4, mb->rezY, rw, 4) +
         K().dist1_42.load(std::memory_order_relaxed)(r.C + ptrdiff_t(y / 8) * rw + ((x / 4) & ~1), mb->rezC, rw);
}

// Lower cost, or equal cost with the smaller signed sum of the offsets.
inline bool better_signed(int32_t c, int32_t dx, int32_t dy, const Tmv_tag& b) {
  // The sum is signed, so on equal cost (-8, -8) beats (0, 0): ties lean up and left, not towards
  // the shorter vector.
  return c < b.cost || (c == b.cost && dx + dy < b.x + b.y);
}

}  // namespace

int32_t DoStepRez16Search(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* ref, int32_t x, int32_t y,
                          int32_t sx, int32_t sy, const uint8_t* cur, Tmv_tag* out) {
  const int32_t W = h->fix.width, H = h->fix.height;
  // One quarter-size sample is four full samples, so the reach is cut to a multiple of 4: 15
  // becomes 12, giving at most seven offsets per axis.
  const int32_t rx = sx & ~3, ry = sy & ~3;
  const int32_t xlow = std::max(0, x - rx), xhigh = std::min(W - 16, x + rx);
  const int32_t ylow = std::max(0, y - ry), yhigh = std::min(H - 16, y + ry);
  Tmv_tag b = {kMvUnset, kMvUnset, kCostNone};
  for (int32_t dy = -((y - ylow) & ~3); dy <= ((yhigh - y) & ~3); dy += 4)
    for (int32_t dx = -((x - xlow) & ~3); dx <= ((xhigh - x) & ~3); dx += 4) {
      const int32_t c = rez16_cost(mb, *ref->rez_quarter, x + dx, y + dy);
      if (better_signed(c, dx, dy, b)) b = {dx, dy, c};
    }
  // With no candidate the refinement starts from the zero offset instead of the unset marker.
  if (b.cost == kCostNone) b = {0, 0, kCostNone};
  // The refinement walks four rings, closing the gap between coarse steps, and stays within the
  // original range. Its result is relative to the shifted centre, hence the sum of both offsets
  // below.
  const TsearchArea_tag a = {x + b.x, y + b.y, 4, 4, xlow, xhigh, ylow, yhigh};
  Tmv_tag f;
  DoFullSearch(ref->Y, cur, a, W, 16, &f);
  *out = {b.x + f.x, b.y + f.y, f.cost};
  return f.cost;
}

int32_t DoStepRezSearch(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* ref, int32_t x, int32_t y,
                        int32_t sx, int32_t sy, const uint8_t* cur, Tmv_tag* out) {
  const int32_t W = h->fix.width, H = h->fix.height;
  int32_t qdx = 0, qdy = 0;
  FullSearchQuad.load(std::memory_order_relaxed)(h, mb, ref, x, y, sx, sy, 0, 0, W - 16, H - 16, &qdx, &qdy);
  // The unset marker must not enter the position arithmetic below, so an empty search falls back
  // to zero.
  if (qdx == kMvUnset || qdy == kMvUnset) qdx = qdy = 0;
  // The window is cut to two samples around the coarse offset, the requested range and the
  // picture. With sx = 15 and qdx = 14 it spans offsets 12 to 15. The ranges stay at sx and sy,
  // but rings past the second visit nothing.
  const TsearchArea_tag a = {x + qdx,
                             y + qdy,
                             sx,
                             sy,
                             std::max(0, x + std::max(qdx - 2, -sx)),
                             std::min(W - 16, x + std::min(qdx + 2, sx)),
                             std::max(0, y + std::max(qdy - 2, -sy)),
                             std::min(H - 16, y + std::min(qdy + 2, sy))};
  Tmv_tag f;
  DoFullSearch(ref->Y, cur, a, W, 16, &f);
  *out = {qdx + f.x, qdy + f.y, f.cost};
  return f.cost;
}

int32_t DoStepRezMixedSearch(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* ref,
                             const TsearchArea_tag& a, const uint8_t* cur, Tmv_tag* out) {
  const int32_t W = h->fix.width, x = a.x, y = a.y;
  const int32_t zero = sad16(cur, ref->Y + x + ptrdiff_t(y) * W, W, 16, 512);
  // Below 512 the mean difference is under 2 per sample over 256 samples, and the zero vector is
  // taken without a search.
  if (zero < 512) {
    *out = {0, 0, zero};
    return zero;
  }
  // Reach to each side in multiples of 4, then a third of the span, also cut to a multiple of 4.
  // With v = w = 16 the third is 32 / 3 = 10, cut to 8.
  const int32_t v = (x - a.lowest_x) & ~3, w = (a.highest_x - x) & ~3, A = ((v + w) / 3) & ~3;
  const int32_t m = (y - a.lowest_y) & ~3, b = (a.highest_y - y) & ~3, t = ((m + b) / 3) & ~3;
  Tmv_tag zone[9];
  InitMV(zone, 9);
  for (int32_t dy = -m; dy <= b; dy += 4) {
    const int32_t zy = dy <= b - 2 * t ? 0 : dy <= b - t ? 1 : 2;
    for (int32_t dx = -v; dx <= w; dx += 4) {
      // The first zone takes what the rounded thirds leave over: with w = 16 and A = 8 it covers
      // -16 to 0, the second 4 and 8, the third 12 and 16.
      const int32_t zx = dx <= w - 2 * A ? 0 : dx <= w - A ? 1 : 2;
      const int32_t c = rez16_cost(mb, *ref->rez_quarter, x + dx, y + dy);
      // Each zone keeps its own winner, so a false minimum in one region cannot hide a good match
      // in another before full resolution.
      Tmv_tag& z = zone[3 * zy + zx];
      if (better_signed(c, dx, dy, z)) z = {dx, dy, c};
    }
  }
  Tmv_tag best = {512, 512, kCostNone};
  for (Tmv_tag& z : zone) {
    // A zone without candidates (a window narrower than 12 samples) takes no part.
    if (z.cost == kCostNone || z.x == kMvUnset || z.y == kMvUnset) continue;
    // The row decides which pointer is called, not how far it searches: both reach 4 around the
    // zone's winner.
    const int32_t yy = y + z.y;
    int32_t qx = 0, qy = 0;
    if (yy > 8 && yy + 8 < a.highest_y)
      FullSearchRez4ByBlock.load(std::memory_order_relaxed)(h, mb, ref, x + z.x, yy, a.lowest_x, a.lowest_y,
                                                            a.highest_x, a.highest_y, &qx, &qy);
    else
      FullSearchQuad.load(std::memory_order_relaxed)(h, mb, ref, x + z.x, yy, 4, 4, a.lowest_x, a.lowest_y,
                                                     a.highest_x, a.highest_y, &qx, &qy);
    // Either marker means that the window left no candidate here, so the zone drops out.
    if (qx == kMvUnset || qx == 65534 || qy == kMvUnset || qy == 65534) continue;
    const TsearchArea_tag f = {x + z.x + qx, yy + qy, 2, 2, a.lowest_x, a.highest_x, a.lowest_y, a.highest_y};
    Tmv_tag r;
    DoFullSearch(ref->Y, cur, f, W, 16, &r);
    // The three stages add up: 8 from the zone, -2 from the half-size image and 1 from full
    // resolution give 7.
    const int32_t dx = z.x + qx + r.x, dy = z.y + qy + r.y;
    if (better_signed(r.cost, dx, dy, best)) best = {dx, dy, r.cost};
  }
  // No zone reached the full resolution: the zero vector with its cost.
  if (best.cost == kCostNone) best = {0, 0, zero};
  *out = best;
  return best.cost;
}
