#include "tv-app/decoders/h264/hp/motion_vectors.h"

#include <stddef.h>

namespace {

int median3(int a, int b, int c) {
  const int lo = a < b ? a : b, hi = a < b ? b : a;
  return c < lo ? lo : c > hi ? hi : c;
}

// Index of 4x4 block (x4, y4) of macroblock addr in the vector arrays (two values per block).
size_t mv_at(int32_t addr, int x4, int y4) { return (static_cast<size_t>(addr) * 16 + 4 * y4 + x4) * 2; }
size_t ref_at(int32_t addr, int x4, int y4) { return static_cast<size_t>(addr) * 4 + 2 * (y4 >> 1) + (x4 >> 1); }

// The 4x4 block at (x4, y4) relative to macroblock mbAddr, which may lie in its neighbours A
// (left), B (above), C (above right) or D (above left). `inside` says whether a block of the
// current macroblock counts as decoded.
MvNeighbour neighbour(const StorablePicture* p, const Macroblock* mbs, int32_t w, int32_t mbAddr, int l, int x4,
                      int y4, bool inside) {
  MvNeighbour n{false, -1, {0, 0}};
  const Macroblock& cur = mbs[mbAddr];
  int32_t addr = mbAddr;
  bool avail = inside;
  if (y4 < 0) {
    if (x4 < 0) addr = mbAddr - w - 1, avail = cur.availD;
    else if (x4 >= 4) addr = mbAddr - w + 1, avail = cur.availC;
    else addr = mbAddr - w, avail = cur.availB;
    y4 += 4;
  } else if (x4 < 0) {
    addr = mbAddr - 1, avail = cur.availA;
  }
  if (!avail) return n;
  x4 &= 3;
  n.available = true;
  const int8_t* refIdx = l ? p->refIdxL1 : p->refIdxL0;
  const int16_t* mv = l ? p->mvL1 : p->mvL0;
  n.refIdx = refIdx[ref_at(addr, x4, y4)];
  if (n.refIdx >= 0) {  // intra and unused lists keep a zero vector
    n.mv[0] = mv[mv_at(addr, x4, y4)];
    n.mv[1] = mv[mv_at(addr, x4, y4) + 1];
  }
  return n;
}

// The same in an MBAFF frame, through the neighbour locations of Table 6-4: (xN, yN) is a luma
// location relative to the macroblock, and the neighbour's index and vertical component are
// brought to the current macroblock's frame or field units. Stored into n field by field: a
// value returned was put together through the stack, a store-forwarding stall on each of a
// partition's three or four neighbours.
// One macroblock of an MBAFF frame: its parameters and the locations of its neighbours A and B
// (luma (-1, 0) and (0, -1)), found at the first ask. Every location above the macroblock
// (xN 0..15, yN -1) lies in B's macroblock at B's row, so a partition's neighbours B (and C
// inside the top row) need no search.
struct AffMacroblock {
  const DecodeParam* d;
  bool found = false;
  NeighbourLocation a{}, b{};
};

NeighbourLocation locate_aff(AffMacroblock& m, int32_t mbAddr, int32_t sliceId, int xN, int yN) {
  const bool left = xN == -1 && static_cast<unsigned>(yN) < 16u, above = yN == -1 && static_cast<unsigned>(xN) < 16u;
  if (!left && !above) return LocateNeighbour(m.d, mbAddr, sliceId, xN, yN, 16, 16);
  if (!m.found) {
    LocateNeighboursAB(m.d, mbAddr, sliceId, &m.a, &m.b);
    m.found = true;
  }
  if (above) return NeighbourLocation{m.b.addr, xN, m.b.yW};
  if (yN == 0) return m.a;
  // Beside a pair of the same field-ness every location left of the macroblock is in A's
  // macroblock at the same row; else searched.
  if (m.a.addr >= 0 && m.d->mbs[m.a.addr & ~1].fieldFlag == m.d->mbs[mbAddr].fieldFlag)
    return NeighbourLocation{m.a.addr, 15, yN};
  return LocateNeighbour(m.d, mbAddr, sliceId, xN, yN, 16, 16);
}

void neighbour_aff(MvNeighbour& n, const StorablePicture* p, AffMacroblock& m, int32_t mbAddr, int l, int xN,
                   int yN, bool inside) {
  n = MvNeighbour{false, -1, {0, 0}};
  const DecodeParam* d = m.d;
  const Macroblock& cur = d->mbs[mbAddr];
  const NeighbourLocation loc = locate_aff(m, mbAddr, cur.sliceId, xN, yN);
  if (loc.addr < 0 || (loc.addr == mbAddr && !inside)) return;
  n.available = true;
  const int x4 = loc.xW >> 2, y4 = loc.yW >> 2;
  const int8_t* refIdx = l ? p->refIdxL1 : p->refIdxL0;
  const int16_t* mv = l ? p->mvL1 : p->mvL0;
  n.refIdx = refIdx[ref_at(loc.addr, x4, y4)];
  if (n.refIdx < 0) return;
  n.mv[0] = mv[mv_at(loc.addr, x4, y4)];
  n.mv[1] = mv[mv_at(loc.addr, x4, y4) + 1];
  const bool curField = cur.fieldFlag != 0, nField = d->mbs[loc.addr].fieldFlag != 0;
  if (curField && !nField) {
    n.refIdx = static_cast<int8_t>(n.refIdx * 2);
    n.mv[1] = static_cast<int16_t>(n.mv[1] / 2);
  } else if (!curField && nField) {
    n.refIdx = static_cast<int8_t>(n.refIdx >> 1);
    n.mv[1] = static_cast<int16_t>(n.mv[1] * 2);
  }
}

// Neighbours A, B and C (or D) of a partition, in frames without MBAFF (aff null) or with it.
void neighbours(const StorablePicture* p, const Macroblock* mbs, int32_t w, AffMacroblock* aff, int32_t mbAddr,
                int l, int x4, int y4, int w4, MvNeighbour* a, MvNeighbour* b, MvNeighbour* c) {
  if (!aff) return GetMotionNeighbours(p, mbs, w, mbAddr, l, x4, y4, w4, a, b, c);
  neighbour_aff(*a, p, *aff, mbAddr, l, 4 * x4 - 1, 4 * y4, true);
  neighbour_aff(*b, p, *aff, mbAddr, l, 4 * x4, 4 * y4 - 1, true);
  const bool cInside = !((x4 + w4 == 4 && y4 > 0) || (x4 + w4 == 2 && (y4 & 1)));
  neighbour_aff(*c, p, *aff, mbAddr, l, 4 * (x4 + w4), 4 * y4 - 1, cInside);
  if (!c->available) neighbour_aff(*c, p, *aff, mbAddr, l, 4 * x4 - 1, 4 * y4 - 1, true);
}

bool unusable(const StorablePicture* r) { return !r || r->skipped || r->broken; }

// mvp + mvd for every list the partition's direction uses, written to all its 4x4 blocks.
void make_partition(StorablePicture* p, const Macroblock* mbs, int32_t w, AffMacroblock* aff, int32_t mbAddr,
                    int x4, int y4, int w4, int h4) {
  const Macroblock& mb = mbs[mbAddr];
  const int q = 2 * (y4 >> 1) + (x4 >> 1);
  for (int l = 0; l < 2; ++l) {
    if (mb.predDir[q] != PRED_BI && mb.predDir[q] != l) continue;
    MvNeighbour a, b, c;
    neighbours(p, mbs, w, aff, mbAddr, l, x4, y4, w4, &a, &b, &c);
    const int8_t refIdx = (l ? p->refIdxL1 : p->refIdxL0)[ref_at(mbAddr, x4, y4)];
    int16_t mvp[2];
    PredictMotionVector(a, b, c, x4, y4, w4, h4, refIdx, mvp);
    int16_t* mv = l ? p->mvL1 : p->mvL0;
    const size_t first = mv_at(mbAddr, x4, y4);
    const int16_t mx = static_cast<int16_t>(static_cast<uint16_t>(mv[first]) + static_cast<uint16_t>(mvp[0]));
    const int16_t my = static_cast<int16_t>(static_cast<uint16_t>(mv[first + 1]) + static_cast<uint16_t>(mvp[1]));
    for (int y = y4; y < y4 + h4; ++y)
      for (int x = x4; x < x4 + w4; ++x) {
        mv[mv_at(mbAddr, x, y)] = mx;
        mv[mv_at(mbAddr, x, y) + 1] = my;
      }
  }
}

// Extent in 4x4 blocks of the partition codes.
const uint8_t kStep[8][2] = {{1, 1}, {4, 4}, {4, 2}, {2, 4}, {2, 2}, {2, 1}, {1, 2}, {1, 1}};

}  // namespace

void PredictMotionVector(const MvNeighbour& a, const MvNeighbour& b, const MvNeighbour& c, int x4, int y4,
                         int w4, int h4, int32_t refIdx, int16_t out[2]) {
  auto take = [&](const MvNeighbour& n) { out[0] = n.mv[0], out[1] = n.mv[1]; };
  if (w4 == 4 && h4 == 2) {
    const MvNeighbour& n = y4 == 0 ? b : a;
    if (n.refIdx == refIdx) return take(n);
  } else if (w4 == 2 && h4 == 4) {
    const MvNeighbour& n = x4 == 0 ? a : c;
    if (n.refIdx == refIdx) return take(n);
  }
  const int matches = (a.refIdx == refIdx) + (b.refIdx == refIdx) + (c.refIdx == refIdx);
  if (matches == 1) return take(a.refIdx == refIdx ? a : b.refIdx == refIdx ? b : c);
  if (!b.available && !c.available) return take(a);  // zero when A is unavailable too
  out[0] = static_cast<int16_t>(median3(a.mv[0], b.mv[0], c.mv[0]));
  out[1] = static_cast<int16_t>(median3(a.mv[1], b.mv[1], c.mv[1]));
}

void GetMotionNeighbours(const StorablePicture* p, const Macroblock* mbs, int32_t w, int32_t mbAddr, int l, int x4,
                         int y4, int w4, MvNeighbour* a, MvNeighbour* b, MvNeighbour* c) {
  *a = neighbour(p, mbs, w, mbAddr, l, x4 - 1, y4, true);
  *b = neighbour(p, mbs, w, mbAddr, l, x4, y4 - 1, true);
  // Inside the macroblock the block above-right is not decoded yet at the right column of the
  // lower rows and at the right half of an 8x8 quadrant's lower row.
  const bool cInside = !((x4 + w4 == 4 && y4 > 0) || (x4 + w4 == 2 && (y4 & 1)));
  *c = neighbour(p, mbs, w, mbAddr, l, x4 + w4, y4 - 1, cInside);
  if (!c->available) *c = neighbour(p, mbs, w, mbAddr, l, x4 - 1, y4 - 1, true);
}

namespace {

void make_mv(StorablePicture* p, const Macroblock* mbs, int32_t w, AffMacroblock* aff, int32_t mbAddr,
             StorablePicture* const* refList0, int32_t listSize0) {
  const Macroblock& mb = mbs[mbAddr];
  if (mb.mbType != MB_INTER && mb.mbType != MB_SKIP) return;
  // Direct quadrants were derived before (their motion serves the other quadrants as neighbours).
  if (mb.subMbType[0] == SUB_DIRECT && mb.subMbType[1] == SUB_DIRECT && mb.subMbType[2] == SUB_DIRECT &&
      mb.subMbType[3] == SUB_DIRECT) {
  } else if (mb.mbType == MB_SKIP) {  // P_Skip
    StorablePicture* ref = listSize0 > 0 ? refList0[0] : nullptr;
    for (int q = 0; q < 4; ++q) {
      p->refIdxL0[static_cast<size_t>(mbAddr) * 4 + q] = 0;
      p->refPicIdL0[static_cast<size_t>(mbAddr) * 4 + q] = reinterpret_cast<uintptr_t>(ref);
    }
    MvNeighbour a, b, c;
    neighbours(p, mbs, w, aff, mbAddr, 0, 0, 0, 4, &a, &b, &c);
    const bool zero = !a.available || !b.available || (a.refIdx == 0 && !a.mv[0] && !a.mv[1]) ||
                      (b.refIdx == 0 && !b.mv[0] && !b.mv[1]);
    int16_t mvp[2] = {0, 0};
    if (!zero) PredictMotionVector(a, b, c, 0, 0, 4, 4, 0, mvp);
    for (int k = 0; k < 16; ++k) {
      p->mvL0[(static_cast<size_t>(mbAddr) * 16 + k) * 2] = mvp[0];
      p->mvL0[(static_cast<size_t>(mbAddr) * 16 + k) * 2 + 1] = mvp[1];
    }
  } else if (mb.partitionShape == MB_PART_SMALL) {
    for (int q = 0; q < 4; ++q) {
      if (mb.subMbType[q] == SUB_DIRECT) continue;
      const int sw = kStep[mb.subMbType[q]][0], sh = kStep[mb.subMbType[q]][1];
      for (int y = 0; y < 2; y += sh)
        for (int x = 0; x < 2; x += sw) make_partition(p, mbs, w, aff, mbAddr, 2 * (q & 1) + x, 2 * (q >> 1) + y, sw, sh);
    }
  } else {
    static const uint8_t kOrigins[4][4][2] = {
        {{0, 0}}, {{0, 0}, {0, 2}}, {{0, 0}, {2, 0}}, {{0, 0}, {2, 0}, {0, 2}, {2, 2}}};
    static const uint8_t kCount[4] = {1, 2, 2, 4};
    const int shape = mb.partitionShape;  // 0..3: the codes SUB_16x16 .. SUB_8x8 give the extents
    const int sw = kStep[SUB_16x16 + shape][0], sh = kStep[SUB_16x16 + shape][1];
    for (int i = 0; i < kCount[shape]; ++i)
      if (mb.subMbType[2 * (kOrigins[shape][i][1] >> 1) + (kOrigins[shape][i][0] >> 1)] != SUB_DIRECT)
        make_partition(p, mbs, w, aff, mbAddr, kOrigins[shape][i][0], kOrigins[shape][i][1], sw, sh);
  }
  // Reference check per quadrant; a bi-predicted quadrant with one pointer missing takes the other.
  for (int q = 0; q < 4; ++q) {
    if (mb.subMbType[q] == SUB_DIRECT) continue;  // checked where its motion is derived
    const size_t at = static_cast<size_t>(mbAddr) * 4 + q;
    StorablePicture* r0 = reinterpret_cast<StorablePicture*>(static_cast<uintptr_t>(p->refPicIdL0[at]));
    StorablePicture* r1 = reinterpret_cast<StorablePicture*>(static_cast<uintptr_t>(p->refPicIdL1[at]));
    switch (mb.predDir[q]) {
      case PRED_BI:
        if (!r0 && r1) p->refPicIdL0[at] = p->refPicIdL1[at], r0 = r1;
        if (!r1 && r0) p->refPicIdL1[at] = p->refPicIdL0[at], r1 = r0;
        if (unusable(r0) || unusable(r1)) p->badReference = 1;
        break;
      case PRED_L1:
        if (unusable(r1)) p->badReference = 1;
        break;
      default:
        if (unusable(r0)) p->badReference = 1;
    }
  }
}

}  // namespace

void MakeMVOneMacroblockNonAFF(StorablePicture* p, const Macroblock* mbs, int32_t w, int32_t mbAddr,
                               StorablePicture* const* refList0, int32_t listSize0) {
  make_mv(p, mbs, w, nullptr, mbAddr, refList0, listSize0);
}

void GetMotionNeighboursAFF(const StorablePicture* p, const DecodeParam* d, int32_t mbAddr, int l, int x4, int y4,
                            int w4, MvNeighbour* a, MvNeighbour* b, MvNeighbour* c) {
  AffMacroblock m{d};
  neighbours(p, d->mbs, d->widthInMbs, &m, mbAddr, l, x4, y4, w4, a, b, c);
}

void MakeMVOneMacroblockAFF(StorablePicture* p, const DecodeParam* d, int32_t mbAddr, const Slice& slice) {
  const Macroblock& mb = d->mbs[mbAddr];
  if (mb.mbType != MB_INTER && mb.mbType != MB_SKIP) return;
  // Direct quadrants were derived before, or (temporal direct, not derived in these frames) keep
  // no motion and are left unpredicted.
  const int set = mb.fieldFlag ? ((mbAddr & 1) ? 4 : 2) : 0;
  AffMacroblock m{d};
  make_mv(p, d->mbs, d->widthInMbs, &m, mbAddr, slice.refList[set], slice.listSize[set]);
}
