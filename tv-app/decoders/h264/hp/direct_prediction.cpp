/*
 * Fills in the motion that B blocks coded as direct leave out of the stream, writing reference
 * indices, picture ids and vectors into the current picture and prediction directions into its
 * macroblock records. Spatial prediction takes one motion per macroblock from its neighbours and
 * clears vectors where the co-located block is nearly still; temporal prediction scales the
 * co-located block's own vector by picture distance. Both first map a 4x4 block to its co-located
 * block, with separate mappings for plain pictures and for MBAFF frames. The neighbours' motion
 * and that of the co-located picture must be final before this runs. Unusable references are
 * recorded in the picture's badReference.
 */
#include "tv-app/decoders/h264/hp/direct_prediction.h"

#include <stddef.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Both ends count: -1, 0 and 1 pass, 2 does not.
bool small(int16_t v) { return v >= -1 && v <= 1; }

}  // namespace

// Smallest reference index among the neighbours that have one, or -1 when none has. For (2, -1, 0)
// the inner step gives 0 and the outer one min(2, 0) = 0; for (-1, -1, 3) the result is 3.
int8_t DirectMinPositive(int a, int b, int c) {
  // With one negative operand the larger is taken, which is the usable index; a plain minimum
  // would let a missing neighbour win.
  auto minPositive = [](int x, int y) { return x >= 0 && y >= 0 ? (x < y ? x : y) : (x > y ? x : y); };
  const int r = minPositive(a, minPositive(b, c));
  // Folds every negative result into -1, the one value this function returns for "no reference".
  return static_cast<int8_t>(r < 0 ? -1 : r);
}

// One index per list and one predicted vector per used list, from neighbours A, B, C of the whole
// macroblock in n[list]. Split from the neighbour lookup so that plain and MBAFF pictures share
// it.
SpatialDirectMotion DeriveSpatialDirectFrom(const MvNeighbour (&n)[2][3]) {
  SpatialDirectMotion d{{-1, -1}, {{0, 0}, {0, 0}}, false};
  for (int l = 0; l < 2; ++l) d.refIdx[l] = DirectMinPositive(n[l][0].refIdx, n[l][1].refIdx, n[l][2].refIdx);
  // No neighbour uses either list: the block becomes bi-predicted from index 0 of both lists with
  // zero vectors. The flag tells later steps to skip the co-located test, which could change
  // nothing.
  if (d.refIdx[0] < 0 && d.refIdx[1] < 0) {
    d.refIdx[0] = d.refIdx[1] = 0;
    d.zeroPrediction = true;
    return d;
  }
  // Prediction is for the full 16x16 area (4 by 4 blocks from 0, 0), even when just one quadrant
  // is direct. A list with index -1 keeps its zero vector.
  for (int l = 0; l < 2; ++l)
    if (d.refIdx[l] >= 0) PredictMotionVector(n[l][0], n[l][1], n[l][2], 0, 0, 4, 4, d.refIdx[l], d.mvp[l]);
  return d;
}

SpatialDirectMotion DeriveSpatialDirect(const StorablePicture* p, const Macroblock* mbs, int32_t w, int32_t mbAddr) {
  MvNeighbour n[2][3];
  for (int l = 0; l < 2; ++l) GetMotionNeighbours(p, mbs, w, mbAddr, l, 0, 0, 4, &n[l][0], &n[l][1], &n[l][2]);
  return DeriveSpatialDirectFrom(n);
}

// True when the co-located block barely moves relative to its reference 0. Its list 0 motion
// decides, and list 1 only when list 0 is unused: indices (-1, 0) with list 1 vector (1, -1) give
// true, with (2, 0) false. An intra block has both indices negative, so ref == 0 fails.
bool DirectColZero(bool list1FirstIsShortTerm, int colRefIdxL0, const int16_t colMvL0[2], int colRefIdxL1,
                   const int16_t colMvL1[2]) {
  if (!list1FirstIsShortTerm) return false;
  const bool useL0 = colRefIdxL0 >= 0;
  const int ref = useL0 ? colRefIdxL0 : colRefIdxL1;
  const int16_t* mv = useL0 ? colMvL0 : colMvL1;
  return ref == 0 && small(mv[0]) && small(mv[1]);
}

int DirectColocatedBlock(int x4, int y4, bool direct8x8Inference) {
  // With 8x8 inference a quadrant is represented by its block at the macroblock's outer corner:
  // coordinates 0 and 1 become 0, 2 and 3 become 3. Block (1, 2) maps to (0, 3), index 12.
  if (direct8x8Inference) x4 = (x4 >> 1) * 3, y4 = (y4 >> 1) * 3;
  return 4 * y4 + x4;
}

// Finds the picture, macroblock and 4x4 block co-located with block (x4, y4) when the current
// picture is not MBAFF. mode tells how the vertical units relate: 0 alike, 1 a field over frame
// motion, 2 a frame over field motion. out is written only when the result is true.
bool DirectColocatedNonAff(const StorablePicture* p, const StorablePicture* col, int32_t mbAddr, int x4, int y4,
                           bool inference, DirectColBlock* out) {
  if (!p || !col) return false;
  const int xc = inference ? (x4 >> 1) * 3 : x4;
  // Luma line of the block's top edge: 0, 4, 8 or 12, and just 0 or 12 with inference.
  const int yCol = 4 * (inference ? (y4 >> 1) * 3 : y4);
  const StorablePicture* pic = col;
  int32_t mb = mbAddr;
  int row = yCol / 4, mode = 0;
  const StorablePicture* owner = col->motionOwner;
  if (p->structure != STRUCTURE_FRAME && col->codedFrame && owner && owner != col &&
      owner->structure == STRUCTURE_FRAME) {
    // A field over a field of a frame-coded picture: the frame's macroblock rows 2r and 2r + 1
    // cover field row r; the upper or lower one by the block's row. In an MBAFF frame, pair r
    // covers it: a field pair gives its macroblock of the current parity as it is.
    pic = owner;
    if (owner->mbAffFrameFlag) {
      const int32_t pair = mbAddr;
      // A field macroblock's address equals the index of the pair covering it, so the pair's
      // macroblocks are 2 * pair and 2 * pair + 1; the second must still lie inside the frame.
      if (!owner->mbFieldFlags || static_cast<uint32_t>(2 * pair + 1) >= owner->picSizeInMbs) return false;
      if (owner->mbFieldFlags[2 * pair]) {
        mb = 2 * pair + (p->structure == STRUCTURE_BOTTOM ? 1 : 0);
      } else {
        // Frame macroblocks cover half the field height each, so yCol / 8 picks the upper or lower
        // one and the line doubles inside it. yCol 4 gives the upper one, row 2; yCol 12 gives the
        // lower one, (24 % 16) / 4 = row 2.
        mb = 2 * pair + yCol / 8;
        row = ((2 * yCol) % 16) / 4;
        mode = 1;
      }
    } else {
      const int32_t w = static_cast<int32_t>(owner->widthInMbs);
      if (w <= 0) return false;
      // Field row r starts at frame row 2r. With w = 10 and mbAddr 13 (row 1, column 3) this is
      // 23, or 33 for the block's lower half.
      mb = 2 * w * (mbAddr / w) + mbAddr % w + w * (yCol / 8);
      row = ((2 * yCol) % 16) / 4;
      mode = 1;
    }
  } else if (p->structure == STRUCTURE_FRAME && !col->codedFrame && col->structure == STRUCTURE_FRAME &&
             col->topField && col->bottomField) {
    // A frame over a field pair: the field nearer in POC, whose macroblock row r/2 covers frame
    // row r, the upper or lower half by the row's parity.
    const StorablePicture* top = col->topField;
    const StorablePicture* bottom = col->bottomField;
    const int32_t w = static_cast<int32_t>(p->widthInMbs);
    if (w <= 0) return false;
    // The comparison is strict, so equal distances choose the bottom field. The 64-bit difference
    // keeps distant POC values from overflowing.
    pic = std::abs(int64_t{top->poc} - p->poc) < std::abs(int64_t{bottom->poc} - p->poc) ? top : bottom;
    // Two frame rows share one field row. With w = 10, mbAddr 37 (row 3, column 7) maps to field
    // macroblock 17; the row is odd, so its blocks land in rows 2 and 3.
    mb = w * (mbAddr / (2 * w)) + mbAddr % w;
    row = (8 * ((mbAddr / w) % 2) + 4 * (yCol / 8)) / 4;
    mode = 2;
  }
  if (mb < 0 || (pic->picSizeInMbs && static_cast<uint32_t>(mb) >= pic->picSizeInMbs)) return false;
  // Callers index these four arrays without further checks once this function has returned true.
  if (!pic->refIdxL0 || !pic->refIdxL1 || !pic->mvL0 || !pic->mvL1) return false;
  out->pic = pic;
  out->mb = mb;
  out->blk = 4 * row + xc;
  out->mode = mode;
  return true;
}

// A still co-located block clears only the list whose index is 0. With indices {0, 1} and colZero,
// list 0 gets a zero vector while list 1 keeps its prediction.
void SpatialDirectBlockVectors(const SpatialDirectMotion& d, bool colZero, int16_t mvL0[2], int16_t mvL1[2]) {
  int16_t* out[2] = {mvL0, mvL1};
  for (int l = 0; l < 2; ++l) {
    const bool zero = d.zeroPrediction || d.refIdx[l] < 0 || (d.refIdx[l] == 0 && colZero);
    out[l][0] = zero ? 0 : d.mvp[l][0];
    out[l][1] = zero ? 0 : d.mvp[l][1];
  }
}

// Writes one direct quadrant: index and picture id once per list, vectors for each of its four 4x4
// blocks. Returns the prediction direction for the caller to store.
int ApplySpatialDirectQuadrant(StorablePicture* p, int32_t mbAddr, int q, const SpatialDirectMotion& d,
                               const StorablePicture* col, bool colShortTerm, bool inference, StorablePicture* const* refList0,
                               int32_t listSize0, StorablePicture* const* refList1, int32_t listSize1) {
  // Indices and ids hold four entries per macroblock, in raster order: bit 0 of q is the column,
  // bit 1 the row.
  const size_t at = static_cast<size_t>(mbAddr) * 4 + q;
  StorablePicture* const* lists[2] = {refList0, refList1};
  const int32_t sizes[2] = {listSize0, listSize1};
  int8_t* refIdx[2] = {p->refIdxL0, p->refIdxL1};
  uint64_t* refPic[2] = {p->refPicIdL0, p->refPicIdL1};
  for (int l = 0; l < 2; ++l) {
    refIdx[l][at] = d.refIdx[l];
    StorablePicture* r = nullptr;
    if (d.refIdx[l] >= 0) {
      // An index at or beyond its list (a damaged stream) is a bad reference, never a read past it.
      if (d.refIdx[l] < sizes[l] && lists[l]) r = lists[l][d.refIdx[l]];
      // A bad reference marks the picture but does not stop the work, so the quadrant's motion is
      // still completely written.
      if (!r || r->skipped || r->broken) p->badReference = 1;
    }
    // The id is the picture's address, 0 for none. Temporal prediction later turns it back into a
    // pointer, so it can't be replaced by an arbitrary number.
    refPic[l][at] = reinterpret_cast<uintptr_t>(r);
  }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      const int x4 = 2 * (q & 1) + x, y4 = 2 * (q >> 1) + y;
      bool colZero = false;
      DirectColBlock cb;
      if (colShortTerm && !d.zeroPrediction && DirectColocatedNonAff(p, col, mbAddr, x4, y4, inference, &cb)) {
        // The co-located vector as stored (in its own picture's units) decides.
        const StorablePicture* cp = cb.pic;
        // Quadrant holding the co-located 4x4 block, as indices are stored per 8x8. Block 13 is
        // row 3, column 1, so it reads quadrant 2.
        const size_t cq = static_cast<size_t>(cb.mb) * 4 + 2 * ((cb.blk >> 2) >> 1) + ((cb.blk & 3) >> 1);
        // Vectors are stored per 4x4 block, 16 to a macroblock, two components each.
        const size_t cm = (static_cast<size_t>(cb.mb) * 16 + cb.blk) * 2;
        colZero = DirectColZero(true, cp->refIdxL0[cq], cp->mvL0 + cm, cp->refIdxL1[cq], cp->mvL1 + cm);
      }
      const size_t m = (static_cast<size_t>(mbAddr) * 16 + 4 * y4 + x4) * 2;
      SpatialDirectBlockVectors(d, colZero, p->mvL0 + m, p->mvL1 + m);
    }
  // Both indices can't be negative here, since the derivation turns that case into 0 and 0; the
  // last branch therefore means list 1 alone.
  return d.refIdx[0] >= 0 && d.refIdx[1] >= 0 ? PRED_BI : d.refIdx[0] >= 0 ? PRED_L0 : PRED_L1;
}

void MakeSpatialDirectMacroblock(StorablePicture* p, Macroblock* mbs, int32_t w, int32_t mbAddr,
                                 const StorablePicture* col, bool colShortTerm, bool inference,
                                 StorablePicture* const* refList0, int32_t listSize0,
                                 StorablePicture* const* refList1, int32_t listSize1) {
  Macroblock& mb = mbs[mbAddr];
  if (mb.mbType != MB_INTER && mb.mbType != MB_SKIP) return;  // intra records leave the codes at zero
  bool any = false;
  for (int q = 0; q < 4; ++q) any |= mb.subMbType[q] == SUB_DIRECT;
  if (!any) return;
  // Derived once, before any quadrant is written: all direct quadrants share the macroblock's
  // neighbours, not those of their own 8x8 block.
  const SpatialDirectMotion d = DeriveSpatialDirect(p, mbs, w, mbAddr);
  for (int q = 0; q < 4; ++q)
    if (mb.subMbType[q] == SUB_DIRECT)
      mb.predDir[q] = static_cast<uint8_t>(ApplySpatialDirectQuadrant(p, mbAddr, q, d, col, colShortTerm, inference,
                                                                      refList0, listSize0, refList1, listSize1));
}

// Ratio of the distances current-to-poc0 and poc1-to-poc0, where 256 stands for 1. POCs 4, 0 and 8
// give tb 4, td 8, tx 16388 / 8 = 2048 and (8192 + 32) >> 6 = 128, one half.
int32_t DirectDistScaleFactor(int32_t currPoc, int32_t poc0, int32_t poc1) {
  auto clip = [](int64_t lo, int64_t hi, int64_t v) { return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v); };
  const int32_t tb = clip(-128, 127, int64_t{currPoc} - poc0);
  const int32_t td = clip(-128, 127, int64_t{poc1} - poc0);
  // Equal POCs would divide by zero. 9999 lies outside the clipped range of -1024 to 1023, so it
  // can't be mistaken for a factor; the vector step reads it as "copy".
  if (td == 0) return 9999;
  const int32_t tx = (16384 + (td / 2 < 0 ? -(td / 2) : td / 2)) / td;
  return clip(-1024, 1023, (tb * tx + 32) >> 6);
}

// Splits the co-located vector between the lists. With dsf 128 and component 10, list 0 gets (1280
// + 128) >> 8 = 5 and list 1 gets 5 - 10 = -5. For a copy, list 0 takes the whole vector and list
// 1 zero.
void TemporalDirectBlockVectors(int32_t dsf, bool copy, const int16_t mvCol[2], int16_t mvL0[2], int16_t mvL1[2]) {
  for (int c = 0; c < 2; ++c) {
    if (copy || dsf == 9999) {
      mvL0[c] = mvCol[c];
      mvL1[c] = 0;
    } else {
      const int32_t l0 = (dsf * mvCol[c] + 128) >> 8;
      mvL0[c] = static_cast<int16_t>(l0);
      mvL1[c] = static_cast<int16_t>(l0 - mvCol[c]);
    }
  }
}

// Per direct quadrant: find the co-located block, translate its reference into an index of the
// current list 0, then scale its vectors. List 1 uses index 0 throughout.
void MakeTemporalDirectMacroblock(StorablePicture* p, Macroblock* mbs, int32_t mbAddr, const TemporalDirectSlice& s) {
  Macroblock& mb = mbs[mbAddr];
  if (mb.mbType != MB_INTER && mb.mbType != MB_SKIP) return;
  bool any = false;
  for (int q = 0; q < 4; ++q) any |= mb.subMbType[q] == SUB_DIRECT;
  if (!any) return;
  const StorablePicture* col = s.col;
  // Frame and frame, field and field, a field over a frame-coded (also MBAFF) picture and a
  // frame over a field pair are derived; an MBAFF frame under a non-MBAFF frame is not.
  const bool alike = col && col->structure == p->structure && !col->mbAffFrameFlag &&
                     (p->structure != STRUCTURE_FRAME || col->codedFrame);
  const bool frameToField = col && p->structure != STRUCTURE_FRAME && col->codedFrame && col->motionOwner &&
                            col->motionOwner != col;
  const bool fieldToFrame = col && p->structure == STRUCTURE_FRAME && col->structure == STRUCTURE_FRAME &&
                            !col->codedFrame && col->topField && col->bottomField;
  // Returns before any quadrant is touched; the picture's flag is the only trace.
  if ((!alike && !frameToField && !fieldToFrame) || col->skipped || col->broken) {
    p->badReference = 1;
    return;
  }
  StorablePicture* r1 = s.listSize1 > 0 && s.refList1 ? s.refList1[0] : nullptr;
  for (int q = 0; q < 4; ++q) {
    if (mb.subMbType[q] != SUB_DIRECT) continue;
    mb.predDir[q] = PRED_BI;
    const size_t at = static_cast<size_t>(mbAddr) * 4 + q;
    // The co-located 8x8 block: that of the quadrant's first (or corner) 4x4 block.
    DirectColBlock cb;
    // The quadrant's first block is passed; with inference the lookup itself moves it to the
    // corner.
    if (!DirectColocatedNonAff(p, col, mbAddr, 2 * (q & 1), 2 * (q >> 1), s.direct8x8Inference, &cb) ||
        !cb.pic->refPicIdL0 || !cb.pic->refPicIdL1 || cb.pic->skipped || cb.pic->broken) {
      p->badReference = 1;
      return;
    }
    const StorablePicture* cp = cb.pic;
    const size_t cq = static_cast<size_t>(cb.mb) * 4 + 2 * ((cb.blk >> 2) >> 1) + ((cb.blk & 3) >> 1);
    // The co-located block's own list 0, else its list 1.
    const bool useL0 = cp->refIdxL0[cq] >= 0;
    const int colRef = useL0 ? cp->refIdxL0[cq] : cp->refIdxL1[cq];
    // An intra co-located block (colRef below 0) keeps index 0 and gets zero vectors below.
    int refIdx0 = 0;
    if (colRef >= 0) {
      const uint64_t target = useL0 ? cp->refPicIdL0[cq] : cp->refPicIdL1[cq];
      const auto* R = reinterpret_cast<const StorablePicture*>(static_cast<uintptr_t>(target));
      // The search stays within both the entries present and the active count. It stops at the
      // first match, so a picture listed twice gets its lowest index.
      const int32_t n = s.listSize0 < s.numRefIdxActive0 ? s.listSize0 : s.numRefIdxActive0;
      refIdx0 = -1;
      // Between a field and a frame, list 0 names the field of the referenced frame with the
      // current parity, or the frame holding the referenced field.
      for (int32_t i = 0; i < n && i < MAX_REF_LIST && R; ++i) {
        const StorablePicture* e = s.refList0[i];
        const bool match = !e             ? false
                           : cb.mode == 1 ? e->frame == R && e->structure == p->structure
                           : cb.mode == 2 ? e == R->frame
                                          : reinterpret_cast<uintptr_t>(e) == target;
        if (match) {
          refIdx0 = i;
          break;
        }
      }
      // The index is used to address list 0 from here on, so control must not pass this point with
      // -1.
      if (refIdx0 < 0) {
        p->badReference = 1;
        ErrorExit(-3);
      }
    }
    StorablePicture* r0 = refIdx0 < s.listSize0 ? s.refList0[refIdx0] : nullptr;
    p->refIdxL0[at] = static_cast<int8_t>(refIdx0);
    p->refIdxL1[at] = 0;
    p->refPicIdL0[at] = reinterpret_cast<uintptr_t>(r0);
    p->refPicIdL1[at] = reinterpret_cast<uintptr_t>(r1);
    if (!r0 || r0->skipped || r0->broken || !r1 || r1->skipped || r1->broken) p->badReference = 1;
    // Distance scaling has no meaning for a long-term reference, so its vector is copied.
    const bool copy = refIdx0 < MAX_REF_LIST && s.list0IsLongTerm && s.list0IsLongTerm[refIdx0];
    // An index past the 32 factors, or a missing table, falls back to 9999 and thus to a copy.
    const int32_t dsf = refIdx0 < 32 && s.distScaleFactor ? s.distScaleFactor[refIdx0] : 9999;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        const int x4 = 2 * (q & 1) + x, y4 = 2 * (q >> 1) + y;
        const size_t m = (static_cast<size_t>(mbAddr) * 16 + 4 * y4 + x4) * 2;
        if (colRef < 0) {
          p->mvL0[m] = p->mvL0[m + 1] = p->mvL1[m] = p->mvL1[m + 1] = 0;
          continue;
        }
        DirectColBlock bb;
        if (!DirectColocatedNonAff(p, col, mbAddr, x4, y4, s.direct8x8Inference, &bb)) bb = cb;
        // The list chosen for the quadrant serves all four blocks, so that vectors and the
        // translated reference belong together.
        const int16_t* src = (useL0 ? bb.pic->mvL0 : bb.pic->mvL1) + (static_cast<size_t>(bb.mb) * 16 + bb.blk) * 2;
        int16_t mvCol[2] = {src[0], src[1]};
        // Vertical components in the current picture's units.
        if (cb.mode == 1) mvCol[1] = static_cast<int16_t>(mvCol[1] / 2);
        if (cb.mode == 2) mvCol[1] = static_cast<int16_t>(mvCol[1] * 2);
        TemporalDirectBlockVectors(dsf, copy, mvCol, p->mvL0 + m, p->mvL1 + m);
      }
  }
}

// Sorts the co-located picture P into a coded frame or a pair of separate fields, and notes which
// field is nearer in POC. This needs no macroblock data, so one result can serve many macroblocks.
// A null P leaves all pointers null, and the block lookup then returns false.
AffColocated DirectColocatedAFF(const StorablePicture* p, const StorablePicture* P) {
  AffColocated c{nullptr, nullptr, nullptr, nullptr, false};
  if (!P) return c;
  auto dist = [&](int32_t poc) { return std::abs(int64_t{poc} - p->poc); };
  if (P->codedFrame) {
    c.frame = P;
    c.topNearer = dist(P->topPoc) < dist(P->bottomPoc);
    return c;
  }
  c.top = P->topField;
  c.bottom = P->bottomField;
  // Without both fields, or at equal distance, the bottom field is taken, so nearer may be null.
  const bool topNearer = c.top && c.bottom && dist(c.top->poc) < dist(c.bottom->poc);
  c.nearer = topNearer ? c.top : c.bottom;
  c.topNearer = topNearer;
  return c;
}

// MBAFF counterpart of the plain lookup. Field-ness is decided per macroblock pair, on the current
// and on the co-located side, which gives four cases for a frame and two for a field pair. Outputs
// are set only on true.
bool DirectColocatedBlockAFF(const AffColocated& col, int32_t mbAddr, bool fieldMb, int x4, int y4, bool inference,
                             const StorablePicture** colPic, int32_t* colMb, int* colBlk) {
  if (inference) x4 = (x4 >> 1) * 3, y4 = (y4 >> 1) * 3;
  const int32_t pair = mbAddr / 2;
  const int bottom = mbAddr & 1;
  const StorablePicture* pic;
  int32_t mb;
  int row;
  if (col.frame) {
    pic = col.frame;
    if (!pic->mbFieldFlags) return false;
    const bool colField = pic->mbFieldFlags[2 * pair] != 0;
    if (!fieldMb) {
      if (colField) {
        // A frame macroblock over a field pair covers half the height of one field macroblock. The
        // pair's bottom macroblock with y4 = 3 reads row 2 + 1 = 3 of the nearer field's
        // macroblock.
        mb = 2 * pair + (col.topNearer ? 0 : 1);
        row = 2 * bottom + y4 / 2;
      } else {
        mb = mbAddr;
        row = y4;
      }
    } else if (colField) {
      mb = mbAddr;
      row = y4;
    } else {
      // A field macroblock spans both frame macroblocks of the pair: y4 = 1 reads row 2 of the
      // upper one, y4 = 3 row 2 of the lower one.
      mb = 2 * pair + (y4 >> 1);
      row = (y4 & 1) * 2;
    }
  } else {
    // In a separately coded field one macroblock covers a whole pair, so the pair index is its
    // address. A field macroblock takes the field of its own parity, a frame macroblock the nearer
    // one.
    pic = fieldMb ? (bottom ? col.bottom : col.top) : col.nearer;
    mb = pair;
    row = fieldMb ? y4 : 2 * bottom + y4 / 2;
  }
  if (!pic || !pic->refIdxL0 || !pic->refIdxL1 || !pic->mvL0 || !pic->mvL1) return false;
  *colPic = pic;
  *colMb = mb;
  *colBlk = 4 * row + x4;
  return true;
}

void MakeSpatialDirectMacroblockAFF(StorablePicture* p, DecodeParam* d, int32_t mbAddr, const Slice& slice,
                                    const AffColocated& col) {
  Macroblock& mb = d->mbs[mbAddr];
  if (mb.mbType != MB_INTER && mb.mbType != MB_SKIP) return;
  bool any = false;
  for (int q = 0; q < 4; ++q) any |= mb.subMbType[q] == SUB_DIRECT;
  if (!any) return;
  const bool field = mb.fieldFlag != 0;
  // First list of the macroblock's set: 0 for frame macroblocks, 2 for top and 4 for bottom field
  // macroblocks. List 1 is the next entry, so set + l selects a list.
  const int set = field ? ((mbAddr & 1) ? 4 : 2) : 0;
  MvNeighbour n[2][3];
  for (int l = 0; l < 2; ++l) GetMotionNeighboursAFF(p, d, mbAddr, l, 0, 0, 4, &n[l][0], &n[l][1], &n[l][2]);
  const SpatialDirectMotion dm = DeriveSpatialDirectFrom(n);
  // An empty list 1 counts as not short-term, which leaves the predicted vectors in place.
  const bool shortTerm = slice.listSize[set + 1] > 0 && !slice.listIsLongTerm[set + 1][0];
  const bool inference = d->direct_8x8_inference_flag != 0;
  int8_t* refIdx[2] = {p->refIdxL0, p->refIdxL1};
  uint64_t* refPic[2] = {p->refPicIdL0, p->refPicIdL1};
  for (int q = 0; q < 4; ++q) {
    if (mb.subMbType[q] != SUB_DIRECT) continue;
    const size_t at = static_cast<size_t>(mbAddr) * 4 + q;
    for (int l = 0; l < 2; ++l) {
      refIdx[l][at] = dm.refIdx[l];
      StorablePicture* r = nullptr;
      if (dm.refIdx[l] >= 0) {
        // An index at or beyond its list (a damaged stream) is a bad reference, never a read past it.
        if (dm.refIdx[l] < slice.listSize[set + l] && dm.refIdx[l] < MAX_REF_LIST) r = slice.refList[set + l][dm.refIdx[l]];
        if (!r || r->skipped || r->broken) p->badReference = 1;
      }
      refPic[l][at] = reinterpret_cast<uintptr_t>(r);
    }
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        const int x4 = 2 * (q & 1) + x, y4 = 2 * (q >> 1) + y;
        bool colZero = false;
        const StorablePicture* cp = nullptr;
        int32_t cmb = 0;
        int cblk = 0;
        if (!dm.zeroPrediction && shortTerm && DirectColocatedBlockAFF(col, mbAddr, field, x4, y4, inference, &cp, &cmb, &cblk)) {
          const size_t cq = static_cast<size_t>(cmb) * 4 + 2 * ((cblk >> 2) >> 1) + ((cblk & 3) >> 1);
          const size_t cm = (static_cast<size_t>(cmb) * 16 + cblk) * 2;
          // The co-located vector is tested in its stored units; unlike in temporal prediction, no
          // field or frame conversion comes first.
          colZero = DirectColZero(true, cp->refIdxL0[cq], cp->mvL0 + cm, cp->refIdxL1[cq], cp->mvL1 + cm);
        }
        const size_t m = (static_cast<size_t>(mbAddr) * 16 + 4 * y4 + x4) * 2;
        SpatialDirectBlockVectors(dm, colZero, p->mvL0 + m, p->mvL1 + m);
      }
    mb.predDir[q] = static_cast<uint8_t>(dm.refIdx[0] >= 0 && dm.refIdx[1] >= 0 ? PRED_BI
                                         : dm.refIdx[0] >= 0                    ? PRED_L0
                                                                                : PRED_L1);
  }
}

// Works as the plain version does, but chooses lists, factors and unit conversion by the
// field-ness of each macroblock.
void MakeTemporalDirectMacroblockAFF(StorablePicture* p, DecodeParam* d, int32_t mbAddr, const Slice& slice,
                                     const AffColocated& col, int32_t numRefIdxActive0, const int32_t* dsfFrame,
                                     const int32_t (*dsfField)[64]) {
  Macroblock& mb = d->mbs[mbAddr];
  if (mb.mbType != MB_INTER && mb.mbType != MB_SKIP) return;
  bool any = false;
  for (int q = 0; q < 4; ++q) any |= mb.subMbType[q] == SUB_DIRECT;
  if (!any) return;
  const StorablePicture* whole = col.frame ? col.frame : col.nearer;
  if (!whole || whole->skipped || whole->broken) {
    p->badReference = 1;
    return;
  }
  const bool field = mb.fieldFlag != 0, bottom = (mbAddr & 1) != 0;
  const int set = field ? (bottom ? 4 : 2) : 0;
  const bool inference = d->direct_8x8_inference_flag != 0;
  // Field macroblocks index single fields, two per frame: 3 active frames make 6 entries.
  const int32_t active = numRefIdxActive0 * (field ? 2 : 1);
  const int32_t n = std::min(std::min(slice.listSize[set], active), int32_t{MAX_REF_LIST});
  const int32_t* dsf = field ? dsfField[bottom ? 1 : 0] : dsfFrame;
  const int32_t dsfCount = field ? 64 : 32;
  StorablePicture* r1 = slice.listSize[set + 1] > 0 ? slice.refList[set + 1][0] : nullptr;
  for (int q = 0; q < 4; ++q) {
    if (mb.subMbType[q] != SUB_DIRECT) continue;
    mb.predDir[q] = PRED_BI;
    const size_t at = static_cast<size_t>(mbAddr) * 4 + q;
    // The co-located 8x8 block: that of the quadrant's first (or corner) 4x4 block.
    const StorablePicture* cp = nullptr;
    int32_t cmb = 0;
    int cblk = 0;
    if (!DirectColocatedBlockAFF(col, mbAddr, field, 2 * (q & 1), 2 * (q >> 1), inference, &cp, &cmb, &cblk) ||
        cp->skipped || cp->broken || !cp->refPicIdL0 || !cp->refPicIdL1) {
      p->badReference = 1;
      return;
    }
    // Field motion comes either from a separately coded field or from a field macroblock inside an
    // MBAFF frame.
    const bool colField = cp->structure != STRUCTURE_FRAME || (cp->mbFieldFlags && cp->mbFieldFlags[cmb]);
    const int mode = colField && !field ? 2 : !colField && field ? 1 : 0;
    // The lookup never moves a block across the macroblock's vertical middle, so q & 1 is still
    // its column half; cblk >> 3 is its row half.
    const size_t cq = static_cast<size_t>(cmb) * 4 + 2 * (cblk >> 3) + (q & 1);
    const bool useL0 = cp->refIdxL0[cq] >= 0;
    const int colRef = useL0 ? cp->refIdxL0[cq] : cp->refIdxL1[cq];
    int refIdx0 = 0;
    if (colRef >= 0) {
      const auto* R = reinterpret_cast<const StorablePicture*>(
          static_cast<uintptr_t>(useL0 ? cp->refPicIdL0[cq] : cp->refPicIdL1[cq]));
      const int32_t parity = bottom ? STRUCTURE_BOTTOM : STRUCTURE_TOP;
      refIdx0 = -1;
      for (int32_t i = 0; i < n && R; ++i) {
        const StorablePicture* e = slice.refList[set][i];
        if (!e) continue;
        // Alike units need the very same picture. A frame macroblock looks for the frame owning
        // the referenced field, a field macroblock for the field of its own parity in the
        // referenced frame.
        const bool match = mode == 0   ? e == R
                           : mode == 2 ? e == R->motionOwner
                                       : e->motionOwner == R && e->structure == parity;
        if (match) {
          refIdx0 = i;
          break;
        }
      }
      if (refIdx0 < 0) {
        p->badReference = 1;
        ErrorExit(-3);
      }
    }
    StorablePicture* r0 = refIdx0 < slice.listSize[set] ? slice.refList[set][refIdx0] : nullptr;
    p->refIdxL0[at] = static_cast<int8_t>(refIdx0);
    p->refIdxL1[at] = 0;
    p->refPicIdL0[at] = reinterpret_cast<uintptr_t>(r0);
    p->refPicIdL1[at] = reinterpret_cast<uintptr_t>(r1);
    if (!r0 || r0->skipped || r0->broken || !r1 || r1->skipped || r1->broken) p->badReference = 1;
    const bool copy = refIdx0 < MAX_REF_LIST && slice.listIsLongTerm[set][refIdx0];
    // The limit follows the table chosen above, 64 factors for field and 32 for frame macroblocks;
    // an index past it means a copy.
    const int32_t factor = refIdx0 < dsfCount ? dsf[refIdx0] : 9999;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        const int x4 = 2 * (q & 1) + x, y4 = 2 * (q >> 1) + y;
        const size_t m = (static_cast<size_t>(mbAddr) * 16 + 4 * y4 + x4) * 2;
        if (colRef < 0) {
          p->mvL0[m] = p->mvL0[m + 1] = p->mvL1[m] = p->mvL1[m + 1] = 0;
          continue;
        }
        const StorablePicture* bp = nullptr;
        int32_t bmb = 0;
        int bblk = 0;
        if (!DirectColocatedBlockAFF(col, mbAddr, field, x4, y4, inference, &bp, &bmb, &bblk)) bp = cp, bmb = cmb, bblk = cblk;
        const int16_t* src = (useL0 ? bp->mvL0 : bp->mvL1) + (static_cast<size_t>(bmb) * 16 + bblk) * 2;
        int16_t mvCol[2] = {src[0], src[1]};
        // mode was fixed from the quadrant's first block and applies to its four vectors: a
        // vertical 6 becomes 3 in a field macroblock over frame motion, and 12 in the opposite
        // case.
        if (mode == 1) mvCol[1] = static_cast<int16_t>(mvCol[1] / 2);
        if (mode == 2) mvCol[1] = static_cast<int16_t>(mvCol[1] * 2);
        TemporalDirectBlockVectors(factor, copy, mvCol, p->mvL0 + m, p->mvL1 + m);
      }
  }
}
