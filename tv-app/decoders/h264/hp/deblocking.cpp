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

// The motion of block blk, stored into m field by field (the gathering below fills an array
// with it: a returned value would be copied there through a store-forwarding stall).
void block_motion_to(DeblockBlockMotion& m, const StorablePicture* p, const Macroblock& mb, int32_t addr, int blk) {
  const int q = ((blk >> 3) << 1) | ((blk & 3) >> 1);
  const size_t at = static_cast<size_t>(addr) * 4 + q;
  const size_t mv = (static_cast<size_t>(addr) * 16 + blk) * 2;
  m = DeblockBlockMotion{};
  const int dir = mb.predDir[q];
  if (dir != PRED_L1) {
    m.ref[0] = p->refPicIdL0[at];
    m.mv[0][0] = p->mvL0[mv];
    m.mv[0][1] = p->mvL0[mv + 1];
  }
  if (dir != PRED_L0) {
    m.ref[1] = p->refPicIdL1[at];
    m.mv[1][0] = p->mvL1[mv];
    m.mv[1][1] = p->mvL1[mv + 1];
  }
}

DeblockBlockMotion block_motion(const StorablePicture* p, const Macroblock& mb, int32_t addr, int blk) {
  DeblockBlockMotion m;
  block_motion_to(m, p, mb, addr, blk);
  return m;
}

inline bool far_apart(const int16_t a[2], const int16_t b[2], int mvLimit) {
  return abs(a[0] - b[0]) >= 4 || abs(a[1] - b[1]) >= mvLimit;
}

struct Side {
  const Macroblock* mb;
  int32_t addr;
  uint16_t coeffs;
  const DeblockBlockMotion* motion = nullptr;  // the 16 blocks' motion when gathered beforehand
};

// The current macroblock's side with the motion of its 16 blocks gathered once: its inner edges
// compare every block with up to four neighbours. A quadrant of a partition of 8x8 or larger
// (not direct) has one motion, written to each of its four blocks: its first block's is copied
// to the other three.
Side inner_side(const StorablePicture* p, const DecodeParam* d, const Macroblock& mb, int32_t addr,
                DeblockBlockMotion (&motion)[16]) {
  for (int q = 0; q < 4; ++q) {
    const int first = 8 * (q >> 1) + 2 * (q & 1);  // raster index of its upper-left block
    block_motion_to(motion[first], p, mb, addr, first);
    const bool whole = mb.subMbType[q] >= SUB_16x16 && mb.subMbType[q] <= SUB_8x8;
    for (const int k : {1, 4, 5}) {
      if (whole)
        motion[first + k] = motion[first];
      else
        block_motion_to(motion[first + k], p, mb, addr, first + k);
    }
  }
  return Side{&mb, addr, coefficient_mask(d, addr), motion};
}

inline DeblockBlockMotion motion_of(const StorablePicture* p, const Side& s, int blk) {
  return s.motion ? s.motion[blk] : block_motion(p, *s.mb, s.addr, blk);
}

// The same pictures and vectors.
inline bool same_motion(const DeblockBlockMotion& a, const DeblockBlockMotion& b) {
  return a.ref[0] == b.ref[0] && a.ref[1] == b.ref[1] && a.mv[0][0] == b.mv[0][0] && a.mv[0][1] == b.mv[0][1] &&
         a.mv[1][0] == b.mv[1][0] && a.mv[1][1] == b.mv[1][1];
}

uint8_t segment(const StorablePicture* p, const Side& a, int blkA, const Side& b, int blkB, int mvLimit) {
  if (((a.coeffs >> blkA) & 1) || ((b.coeffs >> blkB) & 1)) return 2;
  const DeblockBlockMotion ma = motion_of(p, a, blkA), mb = motion_of(p, b, blkB);
  // The same pictures and vectors (most neighbours inside one partition): strength 0.
  if (same_motion(ma, mb)) return 0;
  return DeblockMotionStrength(ma, mb, mvLimit);
}

// The strengths of the macroblock's inner edges (with the 8x8 transform only the middle ones).
// When its 16 blocks share one motion (one partition, most macroblocks) every segment without
// coefficients is 0, as segment() finds it, so only the coefficients are looked at.
void inner_edges(const StorablePicture* p, const Side& cur, bool t8, int mvLimit, uint8_t* bv, uint8_t* bh) {
  bool uniform = true;
  for (int blk = 1; blk < 16 && uniform; ++blk) uniform = same_motion(cur.motion[0], cur.motion[blk]);
  const int step = t8 ? 2 : 1;
  if (uniform) {
    const uint32_t c = cur.coeffs;
    for (int e = step; e < 4; e += step)
      for (int s = 0; s < 4; ++s) {
        bv[4 * e + s] = (((c >> (4 * s + e - 1)) | (c >> (4 * s + e))) & 1) ? 2 : 0;
        bh[4 * e + s] = (((c >> (4 * (e - 1) + s)) | (c >> (4 * e + s))) & 1) ? 2 : 0;
      }
    return;
  }
  for (int e = step; e < 4; e += step)
    for (int s = 0; s < 4; ++s) {
      bv[4 * e + s] = segment(p, cur, 4 * s + e - 1, cur, 4 * s + e, mvLimit);
      bh[4 * e + s] = segment(p, cur, 4 * (e - 1) + s, cur, 4 * e + s, mvLimit);
    }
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

AffEdges aff_edges(const DecodeParam* d, int32_t addr) {
  const Macroblock& mb = d->mbs[addr];
  const int32_t w = d->widthInMbs, pair = addr / 2;
  const bool bottom = (addr & 1) != 0, field = mb.fieldFlag != 0;
  AffEdges e{-1, false, -1, -1, false};
  const int32_t lp = pair % w ? pair - 1 : -1, ap = pair >= w ? pair - w : -1;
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

void GetBSAff(const StorablePicture* p, DecodeParam* d, int32_t addr) {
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
  const AffEdges e = aff_edges(d, addr);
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
  DeblockBlockMotion curMotion[16];
  const Side cur = inner_side(p, d, mb, addr, curMotion);
  if (e.left >= 0) {
    const Macroblock& n = d->mbs[e.left];
    if (is_intra(n)) {
      for (int s = 0; s < 4; ++s) bv[s] = 4;
    } else {
      const Side nb{&n, e.left, coefficient_mask(d, e.left)};
      for (int s = 0; s < 4; ++s) bv[s] = segment(p, nb, 4 * s + 3, cur, 4 * s, mvLimit);
    }
  }
  if (e.top >= 0) {
    const Macroblock& n = d->mbs[e.top];
    const bool mixed = (n.fieldFlag != 0) != field;  // a field macroblock under a frame pair
    if (is_intra(n)) {
      for (int s = 0; s < 4; ++s) bh[s] = !field && !mixed ? 4 : 3;
    } else {
      const Side nb{&n, e.top, coefficient_mask(d, e.top)};
      for (int s = 0; s < 4; ++s)
        bh[s] = mixed ? ((((nb.coeffs >> (12 + s)) & 1) || ((cur.coeffs >> s) & 1)) ? 2 : 1)
                      : segment(p, nb, 12 + s, cur, s, mvLimit);
    }
  }
  inner_edges(p, cur, t8, mvLimit, bv, bh);
  for (int k = 0; k < 16; ++k) {
    if (bv[k]) flags[0] = 1;
    if (bh[k]) flags[1] = 1;
  }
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

void GetBSNonAff(const StorablePicture* p, DecodeParam* d, int32_t addr) {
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
  const int32_t left = addr % w ? addr - 1 : -1, top = addr >= w ? addr - w : -1;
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
  DeblockBlockMotion curMotion[16];
  const Side cur = inner_side(p, d, mb, addr, curMotion);
  if (leftEdge) {
    const Macroblock& n = d->mbs[left];
    if (is_intra(n)) {
      for (int s = 0; s < 4; ++s) bv[s] = 4;
    } else {
      const Side nb{&n, left, coefficient_mask(d, left)};
      for (int s = 0; s < 4; ++s) bv[s] = segment(p, nb, 4 * s + 3, cur, 4 * s, mvLimit);
    }
  }
  if (topEdge) {
    const Macroblock& n = d->mbs[top];
    if (is_intra(n)) {
      for (int s = 0; s < 4; ++s) bh[s] = field ? 3 : 4;
    } else {
      const Side nb{&n, top, coefficient_mask(d, top)};
      for (int s = 0; s < 4; ++s) bh[s] = segment(p, nb, 12 + s, cur, s, mvLimit);
    }
  }
  // Internal edges; with the 8x8 transform only the middle ones.
  inner_edges(p, cur, t8, mvLimit, bv, bh);
  for (int k = 0; k < 16; ++k) {
    if (bv[k]) flags[0] = 1;
    if (bh[k]) flags[1] = 1;
  }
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
  for (int32_t addr = from; addr < to; ++addr) {
    const Macroblock& mb = d->mbs[addr];
    if (!is_coded(mb) || mb.deblockIdc == 1) continue;
    const int32_t pair = addr / 2, bottom = addr & 1;
    const bool field = mb.fieldFlag != 0;
    const int32_t x = (pair % w) * 16, pairY = (pair / w) * 32;
    const int32_t y = pairY + (field ? bottom : 16 * bottom), cy = pairY / 2 + (field ? bottom : 8 * bottom);
    const int32_t f = field ? 2 : 1;
    const int32_t yPitch = v->yPitch * f, cbPitch = v->cbPitch * f, crPitch = v->crPitch * f;
    uint8_t* luma = v->y + static_cast<ptrdiff_t>(y) * v->yPitch + x;
    uint8_t* cb = chroma ? v->cb + static_cast<ptrdiff_t>(cy) * v->cbPitch + x / 2 : nullptr;
    uint8_t* cr = chroma ? v->cr + static_cast<ptrdiff_t>(cy) * v->crPitch + x / 2 : nullptr;
    const uint32_t* flags = d->edgeWords + static_cast<size_t>(addr) * 2;
    const uint8_t* bv = d->bsVertical + static_cast<size_t>(addr) * 16;
    const uint8_t* bh = d->bsHorizontal + static_cast<size_t>(addr) * 16;
    const AffEdges e = aff_edges(d, addr);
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
  for (int32_t addr = from; addr < to; ++addr) {
    const Macroblock& mb = d->mbs[addr];
    if (!is_coded(mb) || mb.deblockIdc == 1) continue;
    const uint32_t* flags = d->edgeWords + static_cast<size_t>(addr) * 2;
    if (!flags[0] && !flags[1]) continue;
    const int32_t x = (addr % w) * 16, y = (addr / w) * 16;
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
