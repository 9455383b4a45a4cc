#include "tv-app/decoders/h264/hp/deblocking.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <bit>

#include "platform/ipp/ipp.h"
#include "tv-app/decoders/h264/common/deblock_tables.h"

using h264_deblock::kAlphaTable;
using h264_deblock::kBetaTable;
using h264_deblock::kClipThreshold;

namespace {

inline bool is_intra(const Macroblock& mb) { return (mb.mbType & 0x10) != 0; }
inline bool is_coded(const Macroblock& mb) { return mb.sliceId >= 0 && mb.mbType != MB_NONE; }

// Bit k set for each non-zero byte k of the eight in v (k counted from the lowest address): the
// top bit of each byte is gathered by one multiplication, whose partial products never meet.
inline uint32_t nonzero_bytes(uint64_t v) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kTop = 0x8080808080808080ull;
  const uint64_t top = (((v & kLow7) + kLow7) | v) & kTop;  // byte k's top bit: byte k non-zero
  return static_cast<uint32_t>((top * 0x0002040810204081ull) >> 56);
}

// Bit 4y + x: luma 4x4 block (x, y) lies in a transform block with non-zero coefficients.
uint16_t coefficient_mask(const DecodeParam* d, int32_t addr) {
  const uint8_t* nz = d->nzCountLuma + static_cast<size_t>(addr) * 16;
  uint64_t lo, hi;
  memcpy(&lo, nz, 8);
  memcpy(&hi, nz + 8, 8);
  if constexpr (std::endian::native == std::endian::big) lo = __builtin_bswap64(lo), hi = __builtin_bswap64(hi);
  uint16_t m = static_cast<uint16_t>(nonzero_bytes(lo) | nonzero_bytes(hi) << 8);
  if (d->mbs[addr].transformSize8x8Flag) {
    uint16_t e = 0;
    for (int q = 0; q < 4; ++q) {
      const uint16_t quad = static_cast<uint16_t>(0x33u << ((q & 1) * 2 + (q >> 1) * 8));
      if (m & quad) e = static_cast<uint16_t>(e | quad);
    }
    m = e;
  }
  return m;
}

// The grid entry of a block's motion for the vector compare, in a form under which the
// kernel's rule (pictures paired in order or crossed, every paired vector close) gives exactly
// DeblockMotionStrength: a block with two pictures (both ids not 0) as it is; any other block
// with the picture and vector that rule compares (list 0's when its id is not 0, else list
// 1's, even a lost reference's id 0) in list 0, and in list 1 a picture no block has (~0) with
// the vector 0. So a two-picture block never matches another block, and two others compare
// their one picture and vector whatever lists they came from.
constexpr uint64_t kNoSecondPicture = ~uint64_t(0);

inline uint32_t packed_vector(const int16_t* v) { return uint32_t(uint16_t(v[0])) | uint32_t(uint16_t(v[1])) << 16; }

// The motion of the blocks of quadrant q of macroblock addr: its pictures, and where its
// vectors are read (nullptr: vector 0).
struct QuadrantMotion {
  uint64_t ref0, ref1;
  const int16_t *mv0, *mv1;
};

inline QuadrantMotion quadrant_motion(const StorablePicture* p, const Macroblock& mb, int32_t addr, int q) {
  const size_t at = static_cast<size_t>(addr) * 4 + q, mv = static_cast<size_t>(addr) * 32;
  const int dir = mb.predDir[q];
  const uint64_t r0 = dir != PRED_L1 ? p->refPicIdL0[at] : 0, r1 = dir != PRED_L0 ? p->refPicIdL1[at] : 0;
  const int16_t* m0 = dir != PRED_L1 ? p->mvL0 + mv : nullptr;
  const int16_t* m1 = dir != PRED_L0 ? p->mvL1 + mv : nullptr;
  if (r0 && r1) return QuadrantMotion{r0, r1, m0, m1};
  if (r0) return QuadrantMotion{r0, kNoSecondPicture, m0, nullptr};
  return QuadrantMotion{r1, kNoSecondPicture, m1, nullptr};
}

inline void put_block(IppiEdgeMotion_H264& g, int entry, const QuadrantMotion& m, int blk) {
  g.ref[0][entry] = m.ref0;
  g.ref[1][entry] = m.ref1;
  g.mv[0][entry] = m.mv0 ? packed_vector(m.mv0 + 2 * blk) : 0;
  g.mv[1][entry] = m.mv1 ? packed_vector(m.mv1 + 2 * blk) : 0;
}

// Blocks blk and blk + 1 (one row of a quadrant) into entries entry and entry + 1.
inline void put_pair(IppiEdgeMotion_H264& g, int entry, const QuadrantMotion& m, int blk) {
  g.ref[0][entry] = g.ref[0][entry + 1] = m.ref0;
  g.ref[1][entry] = g.ref[1][entry + 1] = m.ref1;
  if constexpr (std::endian::native == std::endian::little) {
    // Two vectors of x, y pairs are the two packed words already.
    const uint64_t zero = 0;
    memcpy(&g.mv[0][entry], m.mv0 ? static_cast<const void*>(m.mv0 + 2 * blk) : &zero, 8);
    memcpy(&g.mv[1][entry], m.mv1 ? static_cast<const void*>(m.mv1 + 2 * blk) : &zero, 8);
  } else {
    for (int k = 0; k < 2; ++k) {
      g.mv[0][entry + k] = m.mv0 ? packed_vector(m.mv0 + 2 * (blk + k)) : 0;
      g.mv[1][entry + k] = m.mv1 ? packed_vector(m.mv1 + 2 * (blk + k)) : 0;
    }
  }
}

inline void clear_entry(IppiEdgeMotion_H264& g, int entry) {
  g.ref[0][entry] = g.ref[1][entry] = 0;
  g.mv[0][entry] = g.mv[1][entry] = 0;
}

// The macroblock's own sixteen blocks into the grid when its four quadrants predict from the
// same lists with a picture on each (nearly every inter macroblock): the entries quadrant_motion
// gives, each list's vectors copied a row of four blocks at a time. False (nothing written) for
// any other macroblock.
bool put_own_alike(IppiEdgeMotion_H264& g, const StorablePicture* p, const Macroblock& mb, int32_t addr) {
  if constexpr (std::endian::native != std::endian::little) return false;  // rows are packed words here only
  const int dir = mb.predDir[0];
  if (mb.predDir[1] != dir || mb.predDir[2] != dir || mb.predDir[3] != dir) return false;
  const size_t at = static_cast<size_t>(addr) * 4, mv = static_cast<size_t>(addr) * 32;
  const bool bi = dir == PRED_BI;
  const uint64_t* first = (dir == PRED_L1 ? p->refPicIdL1 : p->refPicIdL0) + at;
  const uint64_t* second = p->refPicIdL1 + at;
  for (int q = 0; q < 4; ++q)
    if (!first[q] || (bi && !second[q])) return false;
  const int16_t* mvFirst = (dir == PRED_L1 ? p->mvL1 : p->mvL0) + mv;
  const int16_t* mvSecond = p->mvL1 + mv;
  for (int y = 0; y < 4; ++y) {
    const int entry = 5 * (y + 1) + 1, q = 2 * (y >> 1);  // blocks 0, 1 of the row in quadrant q, 2, 3 in q + 1
    g.ref[0][entry] = g.ref[0][entry + 1] = first[q];
    g.ref[0][entry + 2] = g.ref[0][entry + 3] = first[q + 1];
    g.ref[1][entry] = g.ref[1][entry + 1] = bi ? second[q] : kNoSecondPicture;
    g.ref[1][entry + 2] = g.ref[1][entry + 3] = bi ? second[q + 1] : kNoSecondPicture;
    memcpy(&g.mv[0][entry], mvFirst + 8 * y, 16);
    if (bi)
      memcpy(&g.mv[1][entry], mvSecond + 8 * y, 16);
    else
      memset(&g.mv[1][entry], 0, 16);
  }
  return true;
}

// Bit 4y + x of v (h) set where block (x, y) of macroblock addr and the block left of (above)
// it differ in motion; the left and upper neighbours' blocks are read when given (>= 0).
void motion_differences(const StorablePicture* p, const DecodeParam* d, int32_t addr, int32_t left, int32_t top,
                        int mvLimit, uint32_t& v, uint32_t& h) {
  IppiEdgeMotion_H264 g;
  clear_entry(g, 0);
  const Macroblock& mb = d->mbs[addr];
  if (!put_own_alike(g, p, mb, addr)) {
    for (int q = 0; q < 4; ++q) {
      const QuadrantMotion m = quadrant_motion(p, mb, addr, q);
      const int first = 8 * (q >> 1) + 2 * (q & 1);  // raster index of its upper-left block
      for (const int blk : {first, first + 4}) put_pair(g, 5 * ((blk >> 2) + 1) + (blk & 3) + 1, m, blk);
    }
  }
  if (left >= 0) {
    const Macroblock& n = d->mbs[left];
    for (int q = 1; q < 4; q += 2) {
      const QuadrantMotion m = quadrant_motion(p, n, left, q);
      for (int y = 2 * (q >> 1); y < 2 * (q >> 1) + 2; ++y) put_block(g, 5 * (y + 1), m, 4 * y + 3);
    }
  } else {
    for (int y = 0; y < 4; ++y) clear_entry(g, 5 * (y + 1));
  }
  if (top >= 0) {
    const Macroblock& n = d->mbs[top];
    for (int q = 2; q < 4; ++q) {
      const QuadrantMotion m = quadrant_motion(p, n, top, q);
      for (int x = 2 * (q & 1); x < 2 * (q & 1) + 2; ++x) put_block(g, x + 1, m, 12 + x);
    }
  } else {
    for (int x = 0; x < 4; ++x) clear_entry(g, x + 1);
  }
  ippiEdgeMotionDiffers_H264(&g, mvLimit, &v, &h);
}

// Bit 4x + y set for each bit 4y + x of m (a 4x4 bit matrix transposed).
inline uint32_t transpose4x4(uint32_t m) {
  uint32_t t = (m ^ (m >> 3)) & 0x0A0Au;
  m ^= t ^ (t << 3);
  t = (m ^ (m >> 6)) & 0x00CCu;
  return m ^ t ^ (t << 6);
}

// Byte k (from the lowest address) 1 for each bit k of the eight in m, else 0.
inline uint64_t bits_to_bytes(uint32_t m) {
  const uint64_t x = (uint64_t(m & 0xFFu) * 0x0101010101010101ull) & 0x8040201008040201ull;
  const uint64_t v = ((x + 0x7F7F7F7F7F7F7F7Full) >> 7) & 0x0101010101010101ull;
  return std::endian::native == std::endian::big ? __builtin_bswap64(v) : v;
}

// Sixteen strengths from the segments with strength 2 and those with 1 (bit k for entry k),
// the first four replaced by edgeBS unless it is negative; stored as two words (the filter
// reads them four at a time). Returns whether one is not 0.
inline uint32_t store_strengths(uint32_t two, uint32_t one, int edgeBS, uint8_t* bS) {
  one &= ~two;
  if (edgeBS >= 0) two &= ~0xFu, one &= ~0xFu;
  uint64_t w[2];
  for (int k = 0; k < 2; ++k) w[k] = bits_to_bytes(two >> (8 * k)) * 2 | bits_to_bytes(one >> (8 * k));
  if (edgeBS > 0) {
    const uint64_t first4 = uint64_t(edgeBS) * 0x01010101u;
    w[0] |= std::endian::native == std::endian::big ? first4 << 32 : first4;
  }
  memcpy(bS, w, 16);
  return (w[0] | w[1]) != 0;
}

// The strengths of an inter macroblock's segments from the motion differences (mv, mh) and the
// coefficient masks (cur its own, nl and nt the left and upper neighbours'), and the two
// direction flags. leftBS / topBS: -1 for the strength from coefficients and motion, else the
// strength of every segment of that macroblock edge (0 without the edge, 4 or 3 against an
// intra neighbour); topMixed: the upper edge from coefficients alone (2, else 1).
void inter_strengths(uint32_t cur, uint32_t nl, uint32_t nt, uint32_t mv, uint32_t mh, bool t8, int leftBS, int topBS,
                     bool topMixed, uint8_t* bv, uint8_t* bh, uint32_t* flags) {
  // Bit 4y + x: the segment left of (above) block (x, y) touches coefficients or differs in motion.
  const uint32_t cv = cur | ((cur << 1) & 0xEEEEu) | ((nl >> 3) & 0x1111u);
  const uint32_t ch = cur | ((cur << 4) & 0xFFF0u) | ((nt >> 12) & 0x000Fu);
  if (topMixed) mh |= 0xFu;
  // With the 8x8 transform only the middle inner edges (entries 8..11 of each direction).
  const uint32_t keep = t8 ? 0x0F0Fu : 0xFFFFu;
  // The vertical strengths go edge by edge (entry 4x + y).
  flags[0] = store_strengths(transpose4x4(cv) & keep, transpose4x4(mv) & keep, leftBS, bv);
  flags[1] = store_strengths(ch & keep, mh & keep, topBS, bh);
}

inline bool far_apart(const int16_t a[2], const int16_t b[2], int mvLimit) {
  return abs(a[0] - b[0]) >= 4 || abs(a[1] - b[1]) >= mvLimit;
}

// The edge filter parameters of one direction of one macroblock and one plane: [0] for the
// macroblock edge (the QPs of both sides averaged), [1] for the inner edges.
struct Thresholds {
  uint8_t alpha[2], beta[2];
  int indexA[2];
};

// Fills t in place, field by field: a record built in registers and copied out was read back
// wider than it was stored (a store-forwarding stall on every edge direction).
[[gnu::always_inline]] inline void thresholds_to(Thresholds& t, int qpCur, int qpNeighbour, int offsetA, int offsetB) {
  const int qpAv[2] = {(qpCur + qpNeighbour + 1) >> 1, qpCur};
  for (int e = 0; e < 2; ++e) {
    t.indexA[e] = std::clamp(qpAv[e] + offsetA, 0, 51);
    t.alpha[e] = kAlphaTable[t.indexA[e]];
    t.beta[e] = kBetaTable[std::clamp(qpAv[e] + offsetB, 0, 51)];
  }
}

[[gnu::always_inline]] inline Thresholds thresholds(int qpCur, int qpNeighbour, int offsetA, int offsetB) {
  Thresholds t;
  thresholds_to(t, qpCur, qpNeighbour, offsetA, offsetB);
  return t;
}

// The clipping values of four strengths, stored as one word: the kernels read them four at a
// time, and a word loaded from four byte stores waits for them (a store-forwarding stall).
[[gnu::always_inline]] inline void clip_words(const uint8_t* table, const uint8_t* bS, uint8_t* tc0) {
  const uint32_t w = uint32_t(table[bS[0]]) | uint32_t(table[bS[1]]) << 8 | uint32_t(table[bS[2]]) << 16 |
                     uint32_t(table[bS[3]]) << 24;
  const uint32_t v = std::endian::native == std::endian::big ? __builtin_bswap32(w) : w;
  memcpy(tc0, &v, 4);
}

void filter_direction(const Macroblock& mb, const Macroblock& n, const uint8_t* bS, bool vertical,
                      uint8_t* luma, int32_t yPitch, uint8_t* cb, int32_t cbPitch, uint8_t* cr, int32_t crPitch) {
  Thresholds t;
  thresholds_to(t, mb.qp, n.qp, mb.filterOffsetA, mb.filterOffsetB);
  if (t.alpha[0] || t.alpha[1]) {
    uint8_t tc0[16];
    const uint8_t* const edge = kClipThreshold[t.indexA[0]];
    const uint8_t* const inner = kClipThreshold[t.indexA[1]];
    clip_words(edge, bS, tc0);
    for (int k = 4; k < 16; k += 4) clip_words(inner, bS + k, tc0 + k);
    if (vertical)
      ippiFilterDeblockingLuma_VerEdge_H264_8u_C1IR(luma, yPitch, t.alpha, t.beta, tc0, bS);
    else
      ippiFilterDeblockingLuma_HorEdge_H264_8u_C1IR(luma, yPitch, t.alpha, t.beta, tc0, bS);
  }
  if (!cb) return;
  // Cr's thresholds are Cb's when both planes have the same QPs on both sides (the two chroma
  // QP offsets equal, as in most streams): worked out once for both.
  const bool sameQp = mb.qpCb == mb.qpCr && n.qpCb == n.qpCr;
  uint8_t tc0[8];
  if (sameQp && cbPitch == crPitch) {
    // Both planes through one call, their edges side by side where the kernel can.
    thresholds_to(t, mb.qpCb, n.qpCb, mb.filterOffsetA, mb.filterOffsetB);
    if (!t.alpha[0] && !t.alpha[1]) return;
    clip_words(kClipThreshold[t.indexA[0]], bS, tc0);
    clip_words(kClipThreshold[t.indexA[1]], bS + 8, tc0 + 4);
    if (vertical)
      ippiFilterDeblockingChroma_VerEdge_H264_8u_P2IR(cb, cr, cbPitch, t.alpha, t.beta, tc0, bS);
    else
      ippiFilterDeblockingChroma_HorEdge_H264_8u_P2IR(cb, cr, cbPitch, t.alpha, t.beta, tc0, bS);
    return;
  }
  for (int plane = 0; plane < 2; ++plane) {
    if (plane == 0 || !sameQp) {
      if (plane)
        thresholds_to(t, mb.qpCr, n.qpCr, mb.filterOffsetA, mb.filterOffsetB);
      else
        thresholds_to(t, mb.qpCb, n.qpCb, mb.filterOffsetA, mb.filterOffsetB);
      if (!t.alpha[0] && !t.alpha[1]) {
        if (sameQp) return;
        continue;
      }
      clip_words(kClipThreshold[t.indexA[0]], bS, tc0);
      clip_words(kClipThreshold[t.indexA[1]], bS + 8, tc0 + 4);
    }
    uint8_t* c = plane ? cr : cb;
    const int32_t pitch = plane ? crPitch : cbPitch;
    if (vertical)
      ippiFilterDeblockingChroma_VerEdge_H264_8u_C1IR(c, pitch, t.alpha, t.beta, tc0, bS);
    else
      ippiFilterDeblockingChroma_HorEdge_H264_8u_C1IR(c, pitch, t.alpha, t.beta, tc0, bS);
  }
}

// Whether the left (or upper) macroblock edge of mbAddr is filtered: inside the picture, the
// neighbour decoded, and with idc 2 in the same slice.
bool edge_exists(const DecodeParam* d, const Macroblock& mb, int32_t neighbour, bool inPicture, bool sameSlice) {
  if (!inPicture || neighbour < 0) return false;
  if (!is_coded(d->mbs[neighbour]) && d->mbs[neighbour].sliceId != kConcealedSlice) return false;
  return mb.deblockIdc != 2 || sameSlice;
}

// The pieces of an MBAFF frame the strengths and the filter share.
struct AffEdges {
  int32_t left;       // the left pair's macroblock at the same place, or -1 without a left edge
  bool leftMixed;     // the left pair differs in field-ness
  int32_t leftPair;   // the left pair (2 * leftPair, 2 * leftPair + 1), when leftMixed
  int32_t top;        // the macroblock the top edge is filtered against, or -1
  bool topMixed;      // a frame macroblock under a field pair (against both of its macroblocks)
};

bool pair_present(const DecodeParam* d, int32_t pair) {
  const Macroblock& m = d->mbs[2 * pair];
  return is_coded(m) || m.sliceId == kConcealedSlice;
}

// column: the pair's column in the picture.
AffEdges aff_edges(const DecodeParam* d, int32_t addr, int32_t column) {
  const Macroblock& mb = d->mbs[addr];
  const int32_t w = d->widthInMbs, pair = addr / 2;
  const bool bottom = (addr & 1) != 0, field = mb.fieldFlag != 0;
  AffEdges e{-1, false, -1, -1, false};
  const int32_t lp = column ? pair - 1 : -1, ap = pair >= w ? pair - w : -1;
  if (lp >= 0 && pair_present(d, lp) && (mb.deblockIdc != 2 || d->mbs[2 * lp].sliceId == mb.sliceId)) {
    e.leftMixed = (d->mbs[2 * lp].fieldFlag != 0) != field;
    e.leftPair = lp;
    e.left = e.leftMixed ? -1 : 2 * lp + (bottom ? 1 : 0);
  }
  if (!field && bottom) {
    e.top = addr - 1;  // inside the pair
  } else if (ap >= 0 && pair_present(d, ap) && (mb.deblockIdc != 2 || d->mbs[2 * ap].sliceId == mb.sliceId)) {
    const bool aboveField = d->mbs[2 * ap].fieldFlag != 0;
    if (!field) {
      e.topMixed = aboveField;
      e.top = aboveField ? -1 : 2 * ap + 1;
    } else {
      e.top = !bottom && aboveField ? 2 * ap : 2 * ap + 1;
    }
  }
  return e;
}

}  // namespace

void GetBSAff(const StorablePicture* p, DecodeParam* d, int32_t addr, int32_t column) {
  uint8_t* bv = d->bsVertical + static_cast<size_t>(addr) * 16;
  uint8_t* bh = d->bsHorizontal + static_cast<size_t>(addr) * 16;
  uint32_t* flags = d->edgeWords + static_cast<size_t>(addr) * 2;
  memset(bv, 0, 16);
  memset(bh, 0, 16);
  flags[0] = flags[1] = 0;
  const Macroblock& mb = d->mbs[addr];
  if (!is_coded(mb) || mb.deblockIdc == 1) return;
  const bool field = mb.fieldFlag != 0;
  const int mvLimit = field ? 2 : 4;
  const AffEdges e = aff_edges(d, addr, column >= 0 ? column : (addr / 2) % d->widthInMbs);
  const bool t8 = mb.transformSize8x8Flag != 0;
  if (is_intra(mb)) {
    const bool topFrame = e.top >= 0 && !field && !d->mbs[e.top].fieldFlag;
    for (int s = 0; s < 4; ++s) {
      bv[s] = e.left >= 0 ? 4 : 0;
      bh[s] = e.top >= 0 ? (topFrame ? 4 : 3) : 0;
      for (int k = 1; k < 4; ++k) bv[4 * k + s] = bh[4 * k + s] = (t8 && (k & 1)) ? 0 : 3;
    }
    flags[0] = flags[1] = 1;
    return;
  }
  const bool leftInter = e.left >= 0 && !is_intra(d->mbs[e.left]);
  const bool topMixed = e.top >= 0 && (d->mbs[e.top].fieldFlag != 0) != field;
  const bool topInter = e.top >= 0 && !is_intra(d->mbs[e.top]);
  uint32_t mv = 0, mh = 0;
  motion_differences(p, d, addr, leftInter ? e.left : -1, topInter && !topMixed ? e.top : -1, mvLimit, mv, mh);
  const int leftBS = e.left < 0 ? 0 : (leftInter ? -1 : 4);
  const int topBS = e.top < 0 ? 0 : (topInter ? -1 : (!field && !topMixed ? 4 : 3));
  inter_strengths(coefficient_mask(d, addr), leftInter ? coefficient_mask(d, e.left) : 0,
                  topInter ? coefficient_mask(d, e.top) : 0, mv, mh, t8, leftBS, topBS, topMixed && topInter, bv, bh, flags);
}

uint8_t DeblockMotionStrength(const DeblockBlockMotion& p, const DeblockBlockMotion& q, int mvLimit) {
  const bool pBi = p.ref[0] && p.ref[1], qBi = q.ref[0] && q.ref[1];
  if (pBi != qBi) return 1;
  if (!pBi) {
    const int lp = p.ref[0] ? 0 : 1, lq = q.ref[0] ? 0 : 1;
    if (p.ref[lp] != q.ref[lq]) return 1;
    return far_apart(p.mv[lp], q.mv[lq], mvLimit) ? 1 : 0;
  }
  const bool straight = p.ref[0] == q.ref[0] && p.ref[1] == q.ref[1];
  const bool crossed = p.ref[0] == q.ref[1] && p.ref[1] == q.ref[0];
  if (!straight && !crossed) return 1;
  const bool straightOk =
      straight && !far_apart(p.mv[0], q.mv[0], mvLimit) && !far_apart(p.mv[1], q.mv[1], mvLimit);
  const bool crossedOk = crossed && !far_apart(p.mv[0], q.mv[1], mvLimit) && !far_apart(p.mv[1], q.mv[0], mvLimit);
  return straightOk || crossedOk ? 0 : 1;
}

void GetBSNonAff(const StorablePicture* p, DecodeParam* d, int32_t addr, int32_t column) {
  uint8_t* bv = d->bsVertical + static_cast<size_t>(addr) * 16;
  uint8_t* bh = d->bsHorizontal + static_cast<size_t>(addr) * 16;
  uint32_t* flags = d->edgeWords + static_cast<size_t>(addr) * 2;
  memset(bv, 0, 16);
  memset(bh, 0, 16);
  flags[0] = flags[1] = 0;
  const Macroblock& mb = d->mbs[addr];
  if (!is_coded(mb) || mb.deblockIdc == 1) return;
  const int32_t w = d->widthInMbs;
  const bool field = p->structure != STRUCTURE_FRAME;
  const int mvLimit = field ? 2 : 4;
  const int32_t left = (column >= 0 ? column : addr % w) ? addr - 1 : -1, top = addr >= w ? addr - w : -1;
  const bool leftEdge = edge_exists(d, mb, left, left >= 0, mb.availA != 0);
  const bool topEdge = edge_exists(d, mb, top, top >= 0, mb.availB != 0);
  const bool t8 = mb.transformSize8x8Flag != 0;
  if (is_intra(mb)) {
    for (int s = 0; s < 4; ++s) {
      bv[s] = leftEdge ? 4 : 0;
      bh[s] = topEdge ? (field ? 3 : 4) : 0;
      for (int e = 1; e < 4; ++e) bv[4 * e + s] = bh[4 * e + s] = (t8 && (e & 1)) ? 0 : 3;
    }
    flags[0] = flags[1] = 1;
    return;
  }
  const bool leftInter = leftEdge && !is_intra(d->mbs[left]);
  const bool topInter = topEdge && !is_intra(d->mbs[top]);
  uint32_t mv = 0, mh = 0;
  motion_differences(p, d, addr, leftInter ? left : -1, topInter ? top : -1, mvLimit, mv, mh);
  const int leftBS = !leftEdge ? 0 : (leftInter ? -1 : 4);
  const int topBS = !topEdge ? 0 : (topInter ? -1 : (field ? 3 : 4));
  inter_strengths(coefficient_mask(d, addr), leftInter ? coefficient_mask(d, left) : 0,
                  topInter ? coefficient_mask(d, top) : 0, mv, mh, t8, leftBS, topBS, false, bv, bh, flags);
}

namespace {

// The mixed left edge of macroblock addr against both macroblocks of the left pair.
void deblock_mixed_vertical(const DecodeParam* d, const Macroblock& mb, int32_t addr, int32_t leftPair, uint8_t* luma,
                            int32_t yPitch, uint8_t* cb, int32_t cbPitch, uint8_t* cr, int32_t crPitch) {
  const bool field = mb.fieldFlag != 0, bottom = (addr & 1) != 0;
  const uint16_t coeffs = is_intra(mb) ? 0 : coefficient_mask(d, addr);
  // Per left macroblock j: four strengths, the lines they cover and the thresholds.
  for (int j = 0; j < 2; ++j) {
    const int32_t la = 2 * leftPair + j;
    const Macroblock& n = d->mbs[la];
    const uint16_t nc = is_intra(n) ? 0 : coefficient_mask(d, la);
    uint8_t bS[4];
    for (int k = 0; k < 4; ++k) {
      int curRow, nRow;
      if (!field) {
        curRow = k;
        nRow = (bottom ? 2 : 0) + k / 2;
      } else {
        curRow = 2 * j + k / 2;
        nRow = k;
      }
      if (is_intra(mb) || is_intra(n))
        bS[k] = 4;
      else
        bS[k] = (((coeffs >> (4 * curRow)) & 1) || ((nc >> (4 * nRow + 3)) & 1)) ? 2 : 1;
    }
    // Frame macroblock: its even (j 0) or odd (j 1) lines; field macroblock: its upper or lower
    // eight lines (its own pitch already steps over the other field).
    const int32_t lineY = field ? 8 * j : j, stepY = field ? yPitch : 2 * yPitch;
    const int32_t lineC = field ? 4 * j : j;
    {
      const Thresholds t = thresholds(mb.qp, n.qp, mb.filterOffsetA, mb.filterOffsetB);
      uint8_t tc0[4];
      for (int k = 0; k < 4; ++k) tc0[k] = kClipThreshold[t.indexA[0]][bS[k]];
      if (t.alpha[0])
        ippiFilterDeblockingLuma_VerEdge_MBAFF_H264_8u_C1IR(luma + static_cast<ptrdiff_t>(lineY) * yPitch, stepY,
                                                            t.alpha[0], t.beta[0], tc0, bS);
    }
    if (!cb) continue;
    for (int plane = 0; plane < 2; ++plane) {
      const Thresholds t = plane ? thresholds(mb.qpCr, n.qpCr, mb.filterOffsetA, mb.filterOffsetB)
                                 : thresholds(mb.qpCb, n.qpCb, mb.filterOffsetA, mb.filterOffsetB);
      if (!t.alpha[0]) continue;
      uint8_t tc0[4];
      for (int k = 0; k < 4; ++k) tc0[k] = kClipThreshold[t.indexA[0]][bS[k]];
      uint8_t* c = plane ? cr : cb;
      const int32_t pitch = plane ? crPitch : cbPitch;
      ippiFilterDeblockingChroma_VerEdge_MBAFF_H264_8u_C1IR(c + static_cast<ptrdiff_t>(lineC) * pitch,
                                                            field ? pitch : 2 * pitch, t.alpha[0], t.beta[0], tc0, bS);
    }
  }
}

// The top edge of a frame macroblock under a field pair: once against each field macroblock
// above, every other line.
void deblock_mixed_horizontal(const DecodeParam* d, const Macroblock& mb, int32_t addr, int32_t abovePair,
                              uint8_t* luma, int32_t yPitch, uint8_t* cb, int32_t cbPitch, uint8_t* cr,
                              int32_t crPitch) {
  const uint16_t coeffs = is_intra(mb) ? 0 : coefficient_mask(d, addr);
  for (int j = 0; j < 2; ++j) {
    const int32_t na = 2 * abovePair + j;
    const Macroblock& n = d->mbs[na];
    const uint16_t nc = is_intra(n) ? 0 : coefficient_mask(d, na);
    uint8_t bS[16] = {};
    for (int s = 0; s < 4; ++s)
      bS[s] = is_intra(mb) || is_intra(n) ? 3 : ((((coeffs >> s) & 1) || ((nc >> (12 + s)) & 1)) ? 2 : 1);
    filter_direction(mb, n, bS, false, luma + static_cast<ptrdiff_t>(j) * yPitch, 2 * yPitch,
                     cb ? cb + static_cast<ptrdiff_t>(j) * cbPitch : nullptr, 2 * cbPitch,
                     cr ? cr + static_cast<ptrdiff_t>(j) * crPitch : nullptr, 2 * crPitch);
  }
}

void deblock_aff(StorablePicture* p, DecodeParam* d, int32_t from, int32_t to) {
  const ImageView* v = p->image;
  const bool chroma = p->chromaFormatIdc != 0;
  const int32_t w = d->widthInMbs;
  // The pair's column and row followed along the walk (a division per macroblock otherwise).
  int32_t column = (from / 2) % w, row = (from / 2) / w;
  for (int32_t addr = from; addr < to; ++addr) {
    if (addr > from && !(addr & 1) && ++column == w) column = 0, ++row;
    const Macroblock& mb = d->mbs[addr];
    if (!is_coded(mb) || mb.deblockIdc == 1) continue;
    const int32_t pair = addr / 2, bottom = addr & 1;
    const bool field = mb.fieldFlag != 0;
    const int32_t x = column * 16, pairY = row * 32;
    const int32_t y = pairY + (field ? bottom : 16 * bottom), cy = pairY / 2 + (field ? bottom : 8 * bottom);
    const int32_t f = field ? 2 : 1;
    const int32_t yPitch = v->yPitch * f, cbPitch = v->cbPitch * f, crPitch = v->crPitch * f;
    uint8_t* luma = v->y + static_cast<ptrdiff_t>(y) * v->yPitch + x;
    uint8_t* cb = chroma ? v->cb + static_cast<ptrdiff_t>(cy) * v->cbPitch + x / 2 : nullptr;
    uint8_t* cr = chroma ? v->cr + static_cast<ptrdiff_t>(cy) * v->crPitch + x / 2 : nullptr;
    const uint32_t* flags = d->edgeWords + static_cast<size_t>(addr) * 2;
    const uint8_t* bv = d->bsVertical + static_cast<size_t>(addr) * 16;
    const uint8_t* bh = d->bsHorizontal + static_cast<size_t>(addr) * 16;
    const AffEdges e = aff_edges(d, addr, column);
    if (e.leftMixed)
      deblock_mixed_vertical(d, mb, addr, e.leftPair, luma, yPitch, cb, cbPitch, cr, crPitch);
    if (flags[0]) {
      const bool used = e.left >= 0 && (bv[0] | bv[1] | bv[2] | bv[3]);
      filter_direction(mb, used ? d->mbs[e.left] : mb, bv, true, luma, yPitch, cb, cbPitch, cr, crPitch);
    }
    if (e.topMixed)
      deblock_mixed_horizontal(d, mb, addr, pair - w, luma, v->yPitch, cb, v->cbPitch, cr, v->crPitch);
    if (flags[1]) {
      const bool used = e.top >= 0 && (bh[0] | bh[1] | bh[2] | bh[3]);
      filter_direction(mb, used ? d->mbs[e.top] : mb, bh, false, luma, yPitch, cb, cbPitch, cr, crPitch);
    }
  }
}

}  // namespace

void DeblockAllMB(StorablePicture* p, DecodeParam* d) {
  if (d) DeblockMacroblocks(p, d, 0, d->picSizeInMbs);
}

void DeblockMacroblocks(StorablePicture* p, DecodeParam* d, int32_t from, int32_t to) {
  if (!d || !d->mbs || !p->image) return;
  if (from < 0) from = 0;
  if (to > d->picSizeInMbs) to = d->picSizeInMbs;
  if (d->mbAffFrameFlag) return deblock_aff(p, d, from, to);
  const ImageView* v = p->image;
  const bool chroma = p->chromaFormatIdc != 0;
  const int32_t w = d->widthInMbs;
  int32_t column = from % w, row = from / w;
  for (int32_t addr = from; addr < to; ++addr) {
    if (addr > from && ++column == w) column = 0, ++row;
    const Macroblock& mb = d->mbs[addr];
    if (!is_coded(mb) || mb.deblockIdc == 1) continue;
    const uint32_t* flags = d->edgeWords + static_cast<size_t>(addr) * 2;
    if (!flags[0] && !flags[1]) continue;
    const int32_t x = column * 16, y = row * 16;
    uint8_t* luma = v->y + static_cast<ptrdiff_t>(y) * v->yPitch + x;
    uint8_t* cb = chroma ? v->cb + static_cast<ptrdiff_t>(y / 2) * v->cbPitch + x / 2 : nullptr;
    uint8_t* cr = chroma ? v->cr + static_cast<ptrdiff_t>(y / 2) * v->crPitch + x / 2 : nullptr;
    // The neighbour's QPs count only where its edge has strengths; elsewhere the macroblock's own.
    const uint8_t* bv = d->bsVertical + static_cast<size_t>(addr) * 16;
    const uint8_t* bh = d->bsHorizontal + static_cast<size_t>(addr) * 16;
    const bool leftUsed = bv[0] | bv[1] | bv[2] | bv[3], topUsed = bh[0] | bh[1] | bh[2] | bh[3];
    if (flags[0])
      filter_direction(mb, leftUsed ? d->mbs[addr - 1] : mb, bv, true, luma, v->yPitch, cb, v->cbPitch, cr,
                       v->crPitch);
    if (flags[1])
      filter_direction(mb, topUsed ? d->mbs[addr - w] : mb, bh, false, luma, v->yPitch, cb, v->cbPitch, cr,
                       v->crPitch);
  }
}
