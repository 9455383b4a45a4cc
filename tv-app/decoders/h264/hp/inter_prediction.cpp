#include "tv-app/decoders/h264/hp/inter_prediction.h"

#include <stddef.h>

#include "platform/ipp/ipp.h"
#include "tv-app/decoders/h264/hp/pictures.h"

namespace {

const uint8_t kStep[8][2] = {{1, 1}, {4, 4}, {4, 2}, {2, 4}, {2, 2}, {2, 1}, {1, 2}, {1, 1}};

// The vertical chroma offset (in eighth samples) of a field picture referencing a field of the
// other parity.
int chroma_adjustment(int32_t curStructure, const StorablePicture* ref) {
  if (curStructure == STRUCTURE_BOTTOM && ref->structure != STRUCTURE_BOTTOM) return 2;
  if (curStructure == STRUCTURE_TOP && ref->structure != STRUCTURE_TOP) return -2;
  return 0;
}

// One block from one reference into dst (luma) and dstCb / dstCr.
bool predict_block(int32_t curStructure, const StorablePicture* ref, const int16_t* mv, int32_t x, int32_t y,
                   int w, int h, uint8_t* dst, int32_t dstPitch, uint8_t* dstCb, uint8_t* dstCr,
                   int32_t dstCPitch) {
  const ImageView* r = ref->image;
  if (!r) return false;
  const int mvx = mv[0], mvy = mv[1];
  int32_t px = x + (mvx >> 2), dx = mvx & 3;
  if (px < -19) px = -19, dx = 0;
  if (px > r->yWidth + 2) px = r->yWidth + 2, dx = 0;
  const int32_t py = y + (mvy >> 2), dy = mvy & 3, bottom = py + h, H = r->yHeight;
  // Pointer arithmetic in integers: the block's source row may lie outside the plane, where
  // the edge variants read only plane rows.
  const Ipp8u* src = reinterpret_cast<const Ipp8u*>(reinterpret_cast<uintptr_t>(r->y) +
                                                    static_cast<intptr_t>(py) * r->yPitch + px);
  const IppiSize size{w, h};
  // The reference may still be under reconstruction (in another worker): wait for the rows the
  // filters read, luma to 3 rows below the block and chroma 1, both within the planes.
  int32_t need = py + h + 3;
  if (dstCb && r->cbHeight > 0) {
    const int32_t chromaRows = y / 2 + ((mvy + chroma_adjustment(curStructure, ref)) >> 3) + h / 2 + 1;
    const int32_t c = chromaRows < 1 ? 1 : chromaRows > r->cbHeight ? r->cbHeight : chromaRows;
    // The rows as luma rows, rounded up: twice them for 4:2:0, themselves for 4:2:2 and 4:4:4,
    // without the division those take every block.
    const int32_t CH = r->cbHeight;
    const int32_t asLuma =
        H == 2 * CH ? 2 * c : H == CH ? c : static_cast<int32_t>((int64_t{c} * H + CH - 1) / CH);
    if (asLuma > need) need = asLuma;
  }
  WaitRowsReconstructed(ref, need < 1 ? 1 : need > H ? H : need);
  IppStatus st;
  if (dy ? py < 2 : py < 0)
    st = ippiInterpolateLumaTop_H264_8u_C1R(src, r->yPitch, dst, dstPitch, dx, dy, -py, size);
  else if (dy ? bottom >= H - 2 : bottom > H)
    st = ippiInterpolateLumaBottom_H264_8u_C1R(src, r->yPitch, dst, dstPitch, dx, dy, bottom - H, size);
  else
    st = ippiInterpolateLuma_H264_8u_C1R(src, r->yPitch, dst, dstPitch, dx, dy, size);
  if (st < 0) return false;
  if (!dstCb) return true;

  const int cmvy = mvy + chroma_adjustment(curStructure, ref);
  int32_t cx = x / 2 + (mvx >> 3), cdx = mvx & 7;
  if (cx < -19) cx = -19, cdx = 0;
  if (cx > r->cbWidth + 2) cx = r->cbWidth + 2, cdx = 0;
  const int32_t cy = y / 2 + (cmvy >> 3), cdy = cmvy & 7, ch = h / 2, CH = r->cbHeight;
  const IppiSize csize{w / 2, ch};
  const Ipp8u* planes[2] = {r->cb, r->cr};
  const int32_t pitches[2] = {r->cbPitch, r->crPitch};
  uint8_t* dsts[2] = {dstCb, dstCr};
  for (int k = 0; k < 2; ++k) {
    const Ipp8u* s = reinterpret_cast<const Ipp8u*>(reinterpret_cast<uintptr_t>(planes[k]) +
                                                    static_cast<intptr_t>(cy) * pitches[k] + cx);
    if (cy < 0)
      st = ippiInterpolateChromaTop_H264_8u_C1R(s, pitches[k], dsts[k], dstCPitch, cdx, cdy, -cy, csize);
    else if (cy + ch + (cdy ? 1 : 0) > CH)
      st = ippiInterpolateChromaBottom_H264_8u_C1R(s, pitches[k], dsts[k], dstCPitch, cdx, cdy, cy + ch - CH, csize);
    else
      st = ippiInterpolateChroma_H264_8u_C1R(s, pitches[k], dsts[k], dstCPitch, cdx, cdy, csize);
    if (st < 0) return false;
  }
  return true;
}

// Explicit weighting in place of a block predicted from list l with reference index refIdx.
bool weigh(const SliceWeights* sw, int l, int refIdx, uint8_t* y, int32_t yPitch, uint8_t* cb, uint8_t* cr,
           int32_t cPitch, int w, int h) {
  if (!sw || !sw->apply) return true;
  if (refIdx < 0 || refIdx >= kWeightRefs) return false;
  const int32_t* wt = sw->weight[l][refIdx];
  const int32_t* of = sw->offset[l][refIdx];
  if (ippiUniDirWeightBlock_H264_8u_C1R(y, yPitch, sw->lumaDenom, wt[0], of[0], {w, h}) < 0) return false;
  if (!cb) return true;
  return ippiUniDirWeightBlock_H264_8u_C1R(cb, cPitch, sw->chromaDenom, wt[1], of[1], {w / 2, h / 2}) >= 0 &&
         ippiUniDirWeightBlock_H264_8u_C1R(cr, cPitch, sw->chromaDenom, wt[2], of[2], {w / 2, h / 2}) >= 0;
}

// Explicit or implicit weighting of a two-list block: the predictions l0, l1 (pitch w) and
// their chroma c0, c1 (pitch w / 2) into the picture.
bool weigh_two(const SliceWeights* sw, int ref0, int ref1, int fieldParity, const uint8_t* l0, const uint8_t* l1, const uint8_t (*c0)[64],
               const uint8_t (*c1)[64], uint8_t* y, int32_t yPitch, uint8_t* cb, uint8_t* cr, int32_t cPitch, int w,
               int h, bool chroma) {
  if (ref0 < 0 || ref1 < 0) return false;
  int32_t w0[3], w1[3], o0[3] = {0, 0, 0}, o1[3] = {0, 0, 0};
  uint32_t denom[2];
  if (sw->biMode == 2) {
    // Field macroblocks of MBAFF frames (fieldParity 0 top, 1 bottom) by their field indices.
    const int limit = fieldParity >= 0 ? 2 * kWeightRefs : kWeightRefs;
    if (ref0 >= limit || ref1 >= limit) return false;
    const int32_t w = fieldParity >= 0 ? sw->implicitFieldW0[fieldParity][ref0][ref1] : sw->implicitW0[ref0][ref1];
    for (int c = 0; c < 3; ++c) {
      w0[c] = w;
      w1[c] = 64 - w;
    }
    denom[0] = denom[1] = 5;
  } else {
    // Explicit weights of field macroblocks by half their indices.
    if (fieldParity >= 0) ref0 >>= 1, ref1 >>= 1;
    if (ref0 >= kWeightRefs || ref1 >= kWeightRefs) return false;
    for (int c = 0; c < 3; ++c) {
      w0[c] = sw->weight[0][ref0][c];
      w1[c] = sw->weight[1][ref1][c];
      o0[c] = sw->offset[0][ref0][c];
      o1[c] = sw->offset[1][ref1][c];
    }
    denom[0] = sw->lumaDenom;
    denom[1] = sw->chromaDenom;
  }
  if (ippiBiDirWeightBlock_H264_8u_P2P1R(l0, l1, y, w, yPitch, denom[0], w0[0], o0[0], w1[0], o1[0], {w, h}) < 0)
    return false;
  if (!chroma) return true;
  uint8_t* dsts[2] = {cb, cr};
  for (int k = 0; k < 2; ++k)
    if (ippiBiDirWeightBlock_H264_8u_P2P1R(c0[k], c1[k], dsts[k], w / 2, cPitch, denom[1], w0[1 + k], o0[1 + k],
                                           w1[1 + k], o1[1 + k], {w / 2, h / 2}) < 0)
      return false;
  return true;
}

// One partition of macroblock addr at (lumaX, lumaY) of the view v (the picture's own, or for a
// field macroblock of an MBAFF frame the view of its field, whose structure curStructure gives);
// refShift halves the reference indices that select explicit weights (field macroblocks).
bool predict(const StorablePicture* p, const ImageView* v, int32_t curStructure, int refShift, const Macroblock* mb,
             int32_t addr, int32_t lumaX, int32_t lumaY, int bx, int by, int w4, int h4, const SliceWeights* sw) {
  const int q = 2 * (by >> 1) + (bx >> 1);
  const bool chroma = p->chromaFormatIdc != 0;
  const int32_t x = lumaX + 4 * bx, y = lumaY + 4 * by, w = 4 * w4, h = 4 * h4;
  uint8_t* dst = v->y + static_cast<ptrdiff_t>(y) * v->yPitch + x;
  const ptrdiff_t coff = static_cast<ptrdiff_t>(y / 2) * v->cbPitch + x / 2;
  uint8_t* dcb = chroma ? v->cb + coff : nullptr;
  uint8_t* dcr = chroma ? v->cr + coff : nullptr;
  const size_t at = static_cast<size_t>(addr) * 4 + q;
  const size_t mvAt = (static_cast<size_t>(addr) * 16 + 4 * by + bx) * 2;
  const StorablePicture* r0 = reinterpret_cast<const StorablePicture*>(static_cast<uintptr_t>(p->refPicIdL0[at]));
  const StorablePicture* r1 = reinterpret_cast<const StorablePicture*>(static_cast<uintptr_t>(p->refPicIdL1[at]));
  switch (mb->predDir[q]) {
    case PRED_L0:
      return r0 && predict_block(curStructure, r0, p->mvL0 + mvAt, x, y, w, h, dst, v->yPitch, dcb, dcr, v->cbPitch) &&
             weigh(sw, 0, p->refIdxL0[at] >> refShift, dst, v->yPitch, dcb, dcr, v->cbPitch, w, h);
    case PRED_L1:
      return r1 && predict_block(curStructure, r1, p->mvL1 + mvAt, x, y, w, h, dst, v->yPitch, dcb, dcr, v->cbPitch) &&
             weigh(sw, 1, p->refIdxL1[at] >> refShift, dst, v->yPitch, dcb, dcr, v->cbPitch, w, h);
    default: {
      if (!r0 || !r1) return false;
      uint8_t l0[256], l1[256], c0[2][64], c1[2][64];
      if (!predict_block(curStructure, r0, p->mvL0 + mvAt, x, y, w, h, l0, w, chroma ? c0[0] : nullptr, c0[1], w / 2) ||
          !predict_block(curStructure, r1, p->mvL1 + mvAt, x, y, w, h, l1, w, chroma ? c1[0] : nullptr, c1[1], w / 2))
        return false;
      if (sw && sw->biMode) return weigh_two(sw, p->refIdxL0[at], p->refIdxL1[at], refShift ? curStructure - 1 : -1, l0, l1, c0, c1, dst, v->yPitch,
                                             dcb, dcr, v->cbPitch, w, h, chroma);
      if (ippiInterpolateBlock_H264_8u_P3P1R(l0, l1, dst, w, h, w, w, v->yPitch) < 0) return false;
      if (chroma &&
          (ippiInterpolateBlock_H264_8u_P3P1R(c0[0], c1[0], dcb, w / 2, h / 2, w / 2, w / 2, v->cbPitch) < 0 ||
           ippiInterpolateBlock_H264_8u_P3P1R(c0[1], c1[1], dcr, w / 2, h / 2, w / 2, w / 2, v->crPitch) < 0))
        return false;
      return true;
    }
  }
}

}  // namespace

namespace {

bool predict_macroblock(const StorablePicture* p, const ImageView* v, int32_t curStructure, int refShift,
                        const Macroblock* mb, int32_t addr, int32_t lumaX, int32_t lumaY, int32_t direct8x8Inference,
                        const SliceWeights* weights) {
  if (!v || !p->refPicIdL0 || !p->refPicIdL1 || !p->mvL0 || !p->mvL1) return false;
  if (mb->partitionShape == MB_PART_SMALL) {
    for (int q = 0; q < 4; ++q) {
      const int code = mb->subMbType[q];
      const int sw = code == SUB_DIRECT && direct8x8Inference ? 2 : kStep[code][0];
      const int sh = code == SUB_DIRECT && direct8x8Inference ? 2 : kStep[code][1];
      for (int y = 0; y < 2; y += sh)
        for (int x = 0; x < 2; x += sw)
          if (!predict(p, v, curStructure, refShift, mb, addr, lumaX, lumaY, 2 * (q & 1) + x, 2 * (q >> 1) + y, sw,
                       sh, weights))
            return false;
    }
    return true;
  }
  static const uint8_t kOrigins[4][4][2] = {{{0, 0}}, {{0, 0}, {0, 2}}, {{0, 0}, {2, 0}}, {{0, 0}, {2, 0}, {0, 2}, {2, 2}}};
  static const uint8_t kCount[4] = {1, 2, 2, 4};
  const int shape = mb->partitionShape;
  for (int i = 0; i < kCount[shape]; ++i)
    if (!predict(p, v, curStructure, refShift, mb, addr, lumaX, lumaY, kOrigins[shape][i][0], kOrigins[shape][i][1],
                 kStep[SUB_16x16 + shape][0], kStep[SUB_16x16 + shape][1], weights))
      return false;
  return true;
}

}  // namespace

bool PredictInterMacroblock(const StorablePicture* p, const Macroblock* mb, int32_t addr, int32_t lumaX,
                            int32_t lumaY, int32_t direct8x8Inference, const SliceWeights* weights) {
  return predict_macroblock(p, p->image, p->structure, 0, mb, addr, lumaX, lumaY, direct8x8Inference, weights);
}

bool PredictInterMacroblockAFF(const StorablePicture* p, const Macroblock* mb, int32_t addr, int32_t lumaX,
                               int32_t pairY, int32_t direct8x8Inference, const SliceWeights* weights) {
  const ImageView* v = p->image;
  if (!v) return false;
  const bool bottom = (addr & 1) != 0;
  if (!mb->fieldFlag)
    return predict_macroblock(p, v, STRUCTURE_FRAME, 0, mb, addr, lumaX, pairY + (bottom ? 16 : 0),
                              direct8x8Inference, weights);
  // A field macroblock is predicted into the view of its field, from fields.
  ImageView f = *v;
  f.yHeight = v->yHeight / 2;
  f.yPitch = 2 * v->yPitch;
  f.cbHeight = v->cbHeight / 2;
  f.cbPitch = 2 * v->cbPitch;
  f.crHeight = v->crHeight / 2;
  f.crPitch = 2 * v->crPitch;
  if (bottom) {
    f.y += v->yPitch;
    if (f.cb) f.cb += v->cbPitch;
    if (f.cr) f.cr += v->crPitch;
  }
  return predict_macroblock(p, &f, bottom ? STRUCTURE_BOTTOM : STRUCTURE_TOP, 1, mb, addr, lumaX, pairY / 2,
                            direct8x8Inference, weights);
}
