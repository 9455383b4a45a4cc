// Macroblock layer: parsing of one CAVLC macroblock of a P or I slice, its prediction (intra
// through the kernel stand-in, inter with clamped motion compensation), the residual with the
// luma and chroma DC transforms, and the neighbour and motion-vector bookkeeping.
#include <stddef.h>
#include <string.h>

#include <bit>

#include "platform/ipp/ipp.h"
#include "tv-app/decoders/h264/baseline/h264b_internal.h"

namespace {

// Maps decoding order to raster index within the macroblock: levels arrive 8x8 block by 8x8 block,
// while the per-block arrays are indexed as row * 4 + column. The fifth block read (k = 4) is
// raster block 2, the first of the upper right 8x8 block.
const uint8_t kMBBlockOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
const uint8_t kQpiToQPc[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                               14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                               28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36,
                               37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
const int32_t kLevelScaleDC[6] = {10, 11, 13, 14, 16, 18};
// Coded block pattern for each group of four Intra16x16 types: the low four bits are luma (all or
// none), the part above them is the chroma value 0 to 2.
const uint8_t kIntra16x16Cbp[6] = {0, 16, 32, 15, 31, 47};
// P mb_type 0..4: partitions (1: 16x16, 2: 16x8, 2: 8x16, 4: P_8x8, 4: P_8x8ref0).
const uint8_t kPParts[5] = {1, 2, 2, 4, 4};

constexpr int32_t kErr = -1;
// Stands in for a neighbour that cannot be used. Its refIdx of -1 never equals a requested index,
// and available 0 tells it apart from an intra block, which has the same zero vector and refIdx
// but counts as available.
const MotionEntry kMissing = {0, 0, -1, 0};

inline int16_t clip16(int64_t v) {
  return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Reduces reader statuses to this file's results: 0 stays 0, -2 is passed on unchanged so that
// callers can tell it apart, and everything else becomes kErr.
inline int32_t read_fail(int32_t st) { return st ? (st == -2 ? -2 : kErr) : 0; }

// Must run again whenever qpy changes, since chroma_residual scales with qpc. For example, qpy 40
// with an offset of 2 looks up entry 42 and gives 37. Without a slice header the offset is taken
// as 0.
void set_qpc(MacroBlock* mb) {
  const int32_t offset = mb->belongSliceHeader ? mb->belongSliceHeader->pps->chromaQpIndexOffset : 0;
  mb->qpc = kQpiToQPc[ClipQP(mb->qpy + offset)];
}

// Usable for prediction: decoded in this picture, in the same slice; for intra macroblocks
// with constrained intra prediction, not inter.
int32_t usable(const MacroBlock* mb, const MacroBlock* n, bool intra) {
  if (!n || !n->isAvailable || n->belongSliceIndex != mb->belongSliceIndex) return 0;
  // An inter neighbour is refused only while predicting an intra macroblock under the constrained
  // flag; the CAVLC counts go through init_nN instead and still use such a neighbour.
  if (intra && mb->belongSliceHeader->pps->constrainedIntraPredFlag && n->mbMode == kMbModeInter)
    return 0;
  return 1;
}

void set_neighbours(MacroBlock* mb, bool intra) {
  mb->availableA = usable(mb, mb->neighbourMBA, intra);
  mb->availableB = usable(mb, mb->neighbourMBB, intra);
  mb->availableC = usable(mb, mb->neighbourMBC, intra);
  mb->availableD = usable(mb, mb->neighbourMBD, intra);
}

// Marks all blocks as available but without a reference, so that later vector prediction sees a
// zero vector that matches no refIdx, rather than a missing neighbour.
void set_intra_motion(MacroBlock* mb) {
  for (int i = 0; i < 16; ++i) mb->blockMVs[i] = {0, 0, -1, 1};
}

// nC of one neighbour macroblock: -1 read its counts, 0 not available, 16 I_PCM.
int32_t init_nN(const MacroBlock* mb, const MacroBlock* n) {
  if (!n || !n->isAvailable || n->belongSliceIndex != mb->belongSliceIndex) return 0;
  // Concealed macroblocks share this mode with I_PCM but carry mbType 255; they fall through to
  // -1, and their counts, cleared on concealment, are read as zeros.
  if (n->mbMode == kMbModePcmOrConcealed && n->mbType != 255) return 16;
  return -1;
}

int32_t combine_nC(bool availA, int32_t nA, bool availB, int32_t nB) {
  // With both neighbours the mean is rounded up, so 3 and 4 give 4. With one neighbour its count
  // is used as it is, and with none the result is 0.
  if (availA && availB) return (nA + nB + 1) >> 1;
  return (availA ? nA : 0) + (availB ? nB : 0);
}

// init_nN of the left and upper neighbours, worked out once for all blocks of a macroblock.
struct NeighbourCounts {
  int32_t a, b;
};
NeighbourCounts neighbour_counts(const MacroBlock* mb) {
  return {init_nN(mb, mb->neighbourMBA), init_nN(mb, mb->neighbourMBB)};
}

// Reads totals of blocks to the left and above, so each block's total must be stored before the
// next block is parsed, zeros included. In the first column the left neighbour is column 3 of the
// same row: block 4 looks at entry 7 of macroblock A.
int32_t luma_nC(const MacroBlock* mb, int32_t blk, NeighbourCounts nn) {
  const int32_t bx = blk & 3, by = blk >> 2;
  bool aA = true, aB = true;
  int32_t nA, nB;
  if (bx > 0) {
    nA = mb->totalCoeffs[blk - 1];
  } else {
    const int32_t i = nn.a;
    aA = i != 0;
    // The neighbour pointer is followed only for a negative i, which init_nN returns only after
    // checking that the macroblock exists and is available.
    nA = i < 0 ? mb->neighbourMBA->totalCoeffs[by * 4 + 3] : i;
  }
  if (by > 0) {
    nB = mb->totalCoeffs[blk - 4];
  } else {
    const int32_t i = nn.b;
    aB = i != 0;
    nB = i < 0 ? mb->neighbourMBB->totalCoeffs[12 + bx] : i;
  }
  return combine_nC(aA, nA, aB, nB);
}

// The same rule on the 2x2 blocks of one chroma plane, whose counts take four consecutive entries
// per plane. For c = 1 and blk = 2 the left count is entry 7 of macroblock A, the lower right
// block of its second plane.
int32_t chroma_nC(const MacroBlock* mb, int32_t c, int32_t blk, NeighbourCounts nn) {
  const int32_t bx = blk & 1, by = blk >> 1;
  bool aA = true, aB = true;
  int32_t nA, nB;
  if (bx > 0) {
    nA = mb->totalCoeffsChromas[c * 4 + blk - 1];
  } else {
    const int32_t i = nn.a;
    aA = i != 0;
    nA = i < 0 ? mb->neighbourMBA->totalCoeffsChromas[c * 4 + by * 2 + 1] : i;
  }
  if (by > 0) {
    nB = mb->totalCoeffsChromas[c * 4 + blk - 2];
  } else {
    const int32_t i = nn.b;
    aB = i != 0;
    nB = i < 0 ? mb->neighbourMBB->totalCoeffsChromas[c * 4 + 2 + bx] : i;
  }
  return combine_nC(aA, nA, aB, nB);
}

// Takes a raster index: block 6 is row 1, column 2, so it starts four lines down and eight samples
// across.
inline uint8_t* luma_block(MacroBlock* mb, int32_t blk) {
  return mb->lumaTop + (blk >> 2) * 4 * mb->lineWidth + (blk & 3) * 4;
}

// Scaled levels of one 4x4 block added to the picture; dc, when given, is already scaled.
void add_block(uint8_t* dst, int32_t step, int16_t* coeffs, const int16_t* dc, int32_t qp,
               bool ac) {
  ippiDequantTransformResidualAndAdd_H264_16s_C1I(dst, coeffs, dc, dst, step, step, qp, ac ? 1 : 0);
}

// Changes the caller's running QP as well as this macroblock's, because the next delta counts from
// it. The sum wraps within 0 to 51: 51 with a delta of 3 gives 2, and 0 with a delta of -1 gives
// 51. Adding 52 first keeps the dividend from going negative.
int32_t parse_qp_delta(MacroBlock* mb, NALUStream* s, int32_t* runningQP) {
  int32_t st = 0;
  const int32_t delta = NALUStream_GetSEV(s, &st);
  if (st) return read_fail(st);
  if (delta < -26 || delta > 25) return kErr;
  *runningQP = (*runningQP + delta + 52) % 52;
  mb->qpy = uint8_t(*runningQP);
  set_qpc(mb);
  return 0;
}

// Luma residual of the 8x8 blocks whose pattern bit is set, with intra 4x4 prediction before
// each block when modes are given.
int32_t luma_residual(MacroBlock* mb, NALUStream* s, int32_t cbp, bool intra4x4) {
  static const uint8_t kRow[16] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  mb->codedBlocks = 0;
  const NeighbourCounts nn = neighbour_counts(mb);
  for (int32_t k = 0; k < 16; ++k) {
    const int32_t blk = kMBBlockOrder[k];
    if (intra4x4) {
      const int32_t bx = blk & 3, by = kRow[blk];
      int32_t mask = 0;
      if (bx > 0 || mb->availableA) mask |= IPP_LEFT;
      if (by > 0 || mb->availableB) mask |= IPP_UPPER;
      // The corner sample belongs to a different macroblock depending on the position: this one
      // for inner blocks, A in the first column, B in the top row, and D for block 0 alone.
      if (bx > 0 && by > 0) mask |= IPP_UPPER_LEFT;
      else if (bx == 0 && by > 0 && mb->availableA) mask |= IPP_UPPER_LEFT;
      else if (by == 0 && bx > 0 && mb->availableB) mask |= IPP_UPPER_LEFT;
      else if (bx == 0 && by == 0 && mb->availableD) mask |= IPP_UPPER_LEFT;
      if (by == 0) {
        if ((bx < 3 && mb->availableB) || (bx == 3 && mb->availableC)) mask |= IPP_UPPER_RIGHT;
      } else if (bx < 3 && blk != 5 && blk != 13) {
        mask |= IPP_UPPER_RIGHT;
      }
      ippiPredictIntra_4x4_H264_8u_C1IR(luma_block(mb, blk), mb->lineWidth, mb->intra4x4PredModes[blk], mask);
    }
    // One pattern bit covers four consecutive k: k = 4 to 7 test bit 1, the upper right 8x8 block.
    if (!(cbp & (1 << (k >> 2)))) {
      mb->totalCoeffs[blk] = 0;
      // Without a prediction per 4x4 block, the rest of an 8x8 block without levels is passed
      // over at once (k is its first 4x4 block here).
      if (!intra4x4) {
        for (int32_t j = k + 1; j < k + 4; ++j) mb->totalCoeffs[kMBBlockOrder[j]] = 0;
        // The loop's own increment supplies the fourth step, so k lands on the first block of the
        // next 8x8 block.
        k += 3;
      }
      continue;
    }
    int16_t coeffs[16];
    int32_t total = 0;
    int32_t r = Cavlc_GetCodedMatrix4x4(s, luma_nC(mb, blk, nn), coeffs, 16, &total);
    mb->totalCoeffs[blk] = total;
    if (r) return r;
    if (!total) continue;
    // The bit number is the raster index, not the decoding position, and is set only for blocks
    // that have levels.
    mb->codedBlocks = uint16_t(mb->codedBlocks | 1u << blk);
    add_block(luma_block(mb, blk), mb->lineWidth, coeffs, nullptr, mb->qpy, true);
  }
  return 0;
}

// Follows the order of the stream: the DC levels of both planes, then the AC levels of the first
// plane, then those of the second. A pattern of 1 carries DC only, 2 carries both. The prediction
// must already be in the picture, since the residual is added to it.
int32_t chroma_residual(MacroBlock* mb, NALUStream* s, int32_t cbpChroma) {
  // Cleared up front so that with a pattern of 0 or 1 the neighbours' nC and the hasAC test below
  // see zeros.
  for (int i = 0; i < 8; ++i) mb->totalCoeffsChromas[i] = 0;
  if (cbpChroma == 0) return 0;
  if (cbpChroma > 2) return kErr;
  int16_t dc[2][4];
  for (int c = 0; c < 2; ++c) {
    int32_t total = 0;
    int32_t r = Cavlc_GetMatrixChromaDC(s, dc[c], &total);
    if (r) return r;
  }
  // Read only for a block with AC levels, which its CAVLC read writes (the DC-only path only
  // clears them).
  int16_t ac[2][4][16];
  if (cbpChroma == 2) {
    const NeighbourCounts nn = neighbour_counts(mb);
    for (int c = 0; c < 2; ++c) {
      for (int blk = 0; blk < 4; ++blk) {
        int32_t total = 0;
        // At most 15 levels are read here, since the DC level of each block was coded separately.
        int32_t r = Cavlc_GetCodedMatrix4x4(s, chroma_nC(mb, c, blk, nn), ac[c][blk], 15, &total);
        mb->totalCoeffsChromas[c * 4 + blk] = total;
        if (r) return r;
      }
    }
  }
  const int32_t qp = mb->qpc, shift = qp / 6, scale = kLevelScaleDC[qp % 6];
  const int32_t step = mb->lineWidth / 2;
  for (int c = 0; c < 2; ++c) {
    const int32_t c0 = dc[c][0], c1 = dc[c][1], c2 = dc[c][2], c3 = dc[c][3];
    // 2x2 Hadamard transform of the DC levels in raster order; a lone c0 of 4 spreads as 4 to all
    // four blocks.
    const int32_t f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
    uint8_t* plane = c == 0 ? mb->chromabTop : mb->chromarTop;
    for (int blk = 0; blk < 4; ++blk) {
      const int64_t v = int64_t(f[blk]) * scale;
      // Equals (f * scale << shift) >> 1. For qp 26 the shift is 4 and the scale 13, so f = 3
      // gives 39 * 8 = 312. With shift 0 there is no power of two to take the half from, hence the
      // separate right shift.
      const int16_t dcC = clip16(shift > 0 ? v * (int64_t(1) << (shift - 1)) : v >> 1);
      uint8_t* dst = plane + (blk >> 1) * 4 * step + (blk & 1) * 4;
      const bool hasAC = mb->totalCoeffsChromas[c * 4 + blk] != 0;
      // A block with neither AC levels nor a scaled DC value would add nothing, so the prediction
      // is left as it stands.
      if (!hasAC && dcC == 0) continue;
      add_block(dst, step, ac[c][blk], &dcC, qp, hasAC);
    }
  }
  return 0;
}

int32_t predict_chroma(MacroBlock* mb, uint32_t mode) {
  // A mode outside the table is a macroblock error, never an index into the kernels.
  if (mode > 3) return kErr;
  int32_t mask = 0;
  if (mb->availableA) mask |= IPP_LEFT;
  if (mb->availableB) mask |= IPP_UPPER;
  if (mb->availableD) mask |= IPP_UPPER_LEFT;
  ippiPredictIntraChroma8x8_H264_8u_C1IR(mb->chromabTop, mb->lineWidth / 2, int(mode), mask);
  ippiPredictIntraChroma8x8_H264_8u_C1IR(mb->chromarTop, mb->lineWidth / 2, int(mode), mask);
  return 0;
}

// Reads all sixteen modes, the chroma mode and the pattern before any sample is predicted, because
// the stream places them ahead of the residual.
int32_t decode_intra4x4(MacroBlock* mb, NALUStream* s, int32_t* runningQP) {
  int32_t st = 0;
  set_intra_motion(mb);
  for (int32_t k = 0; k < 16; ++k) {
    const int32_t blk = kMBBlockOrder[k];
    const int32_t bx = blk & 3, by = blk >> 2;
    int32_t left, up;
    bool dcPred = false;
    if (bx > 0) {
      left = mb->intra4x4PredModes[blk - 1];
    } else if (!mb->availableA) {
      // A missing neighbour on either side forces the predicted mode to 2 (DC), whatever the other
      // side holds.
      dcPred = true, left = 2;
    } else {
      const MacroBlock* a = mb->neighbourMBA;
      // The neighbour's mode array is only meaningful if it was itself coded as intra 4x4;
      // otherwise it counts as mode 2 without forcing the whole prediction to DC.
      left = (a->mbMode == kMbModeIntra && a->mbPartPredMode == kPredIntra4x4)
                 ? a->intra4x4PredModes[by * 4 + 3]
                 : 2;
    }
    if (by > 0) {
      up = mb->intra4x4PredModes[blk - 4];
    } else if (!mb->availableB) {
      dcPred = true, up = 2;
    } else {
      const MacroBlock* b = mb->neighbourMBB;
      up = (b->mbMode == kMbModeIntra && b->mbPartPredMode == kPredIntra4x4)
               ? b->intra4x4PredModes[12 + bx]
               : 2;
    }
    const int32_t pred = dcPred ? 2 : (left < up ? left : up);
    const uint32_t flag = BSMan_Get1Bit(s, &st);
    if (st) return read_fail(st);
    int32_t mode = pred;
    if (!flag) {
      const int32_t rem = int32_t(BSMan_GetBits(s, 3, &st));
      if (st) return read_fail(st);
      // The predicted mode has its own flag, so the three bits skip over it: with pred 2, rem 1
      // means mode 1 and rem 2 means mode 3. That is how eight codes cover the other eight of the
      // nine modes.
      mode = rem < pred ? rem : rem + 1;
    }
    mb->intra4x4PredModes[blk] = uint8_t(mode);
  }
  const uint32_t chromaMode = NALUStream_GetUEV(s, &st);
  if (st) return read_fail(st);
  const uint32_t cbp = NALUStream_GetMEVforIntra(s, &st);
  if (st) return read_fail(st);
  if (predict_chroma(mb, chromaMode)) return kErr;
  // A zero pattern means that no QP delta is in the stream, so none may be read and the running QP
  // stays. The luma pass still runs because it performs the 4x4 predictions.
  if (cbp == 0) {
    for (int i = 0; i < 16; ++i) mb->totalCoeffs[i] = 0;
    for (int i = 0; i < 8; ++i) mb->totalCoeffsChromas[i] = 0;
    return luma_residual(mb, s, 0, true);
  }
  int32_t r = parse_qp_delta(mb, s, runningQP);
  if (r) return r;
  r = luma_residual(mb, s, int32_t(cbp & 15), true);
  if (r) return r;
  return chroma_residual(mb, s, int32_t(cbp >> 4));
}

int32_t decode_intra16x16(MacroBlock* mb, NALUStream* s, int32_t* runningQP, int32_t type) {
  int32_t st = 0;
  set_intra_motion(mb);
  // The type packs the prediction mode and the pattern together: type 14 gives mode 13 % 4 = 1 and
  // pattern entry 13 / 4 = 3, which is 15, all luma AC and no chroma.
  const int32_t predMode = (type - 1) % 4;
  const int32_t cbp = kIntra16x16Cbp[(type - 1) / 4];
  int32_t mask = 0;
  if (mb->availableA) mask |= IPP_LEFT;
  if (mb->availableB) mask |= IPP_UPPER;
  if (mb->availableD) mask |= IPP_UPPER_LEFT;
  ippiPredictIntra_16x16_H264_8u_C1IR(mb->lumaTop, mb->lineWidth, predMode, mask);
  const uint32_t chromaMode = NALUStream_GetUEV(s, &st);
  if (st) return read_fail(st);
  if (predict_chroma(mb, chromaMode)) return kErr;
  // Unlike the other macroblock types, this one has a QP delta even when its pattern is 0, because
  // the luma DC levels are present in any case.
  int32_t r = parse_qp_delta(mb, s, runningQP);
  if (r) return r;
  int16_t dcLevels[16];
  int32_t total = 0;
  const NeighbourCounts nn = neighbour_counts(mb);
  // The DC block is read with the nC of block 0. Its own total is not kept in totalCoeffs, which
  // holds only AC counts for this macroblock type.
  r = Cavlc_GetMatrix4x4(s, luma_nC(mb, 0, nn), dcLevels, 16, &total);
  if (r) return r;
  // Inverse Hadamard transform of the luma DC levels and their scaling.
  int32_t t[16], f[16];
  // First pass works along the rows, the second along the columns. The result is in raster order,
  // so f[blk] belongs to the 4x4 block with that raster index.
  for (int i = 0; i < 4; ++i) {
    const int16_t* row = dcLevels + 4 * i;
    t[4 * i + 0] = row[0] + row[1] + row[2] + row[3];
    t[4 * i + 1] = row[0] + row[1] - row[2] - row[3];
    t[4 * i + 2] = row[0] - row[1] - row[2] + row[3];
    t[4 * i + 3] = row[0] - row[1] + row[2] - row[3];
  }
  for (int i = 0; i < 4; ++i) {
    f[i] = t[i] + t[4 + i] + t[8 + i] + t[12 + i];
    f[4 + i] = t[i] + t[4 + i] - t[8 + i] - t[12 + i];
    f[8 + i] = t[i] - t[4 + i] - t[8 + i] + t[12 + i];
    f[12 + i] = t[i] - t[4 + i] + t[8 + i] - t[12 + i];
  }
  // Scaling is f * scale * 2^(qp / 6), divided by 4 with rounding: qp 28 and f = 5 give (5 * 16 *
  // 16 + 2) >> 2 = 320. The product is 64 bits wide because sixteen extreme levels at a high QP
  // exceed 32 bits; clip16 then saturates it.
  const int32_t qp = mb->qpy, scale = kLevelScaleDC[qp % 6];
  int16_t dcY[16];
  for (int i = 0; i < 16; ++i)
    dcY[i] = clip16(((int64_t(f[i]) * scale * (int64_t(1) << (qp / 6))) + 2) >> 2);
  for (int32_t k = 0; k < 16; ++k) {
    const int32_t blk = kMBBlockOrder[k];
    int16_t coeffs[16];
    // Without AC levels in the pattern nothing else writes this array, yet it is still passed to
    // add_block when the DC value is not zero.
    memset(coeffs, 0, sizeof coeffs);
    int32_t acTotal = 0;
    if (cbp & 15) {
      r = Cavlc_GetMatrix4x4(s, luma_nC(mb, blk, nn), coeffs, 15, &acTotal);
      mb->totalCoeffs[blk] = acTotal;
      if (r) return r;
    } else {
      mb->totalCoeffs[blk] = 0;
    }
    if (!acTotal && dcY[blk] == 0) continue;
    add_block(luma_block(mb, blk), mb->lineWidth, coeffs, &dcY[blk], qp, acTotal != 0);
  }
  return chroma_residual(mb, s, cbp >> 4);
}

int32_t decode_pcm(MacroBlock* mb, NALUStream* s) {
  int32_t st = 0;
  if (!BSMan_IsByteAligned(s)) {
    // Skips to the next byte boundary, where the raw samples begin: a bitCount of 13 gives 3 bits.
    // They have to be zero, or the macroblock is rejected.
    const uint32_t zeros = BSMan_GetBits(s, (-s->bitCount) & 7, &st);
    if (st) return read_fail(st);
    if (zeros) return kErr;
  }
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      mb->lumaTop[y * mb->lineWidth + x] = uint8_t(BSMan_GetBits(s, 8, &st));
      if (st) return read_fail(st);
    }
  for (int c = 0; c < 2; ++c) {
    uint8_t* plane = c == 0 ? mb->chromabTop : mb->chromarTop;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        plane[y * (mb->lineWidth / 2) + x] = uint8_t(BSMan_GetBits(s, 8, &st));
        if (st) return read_fail(st);
      }
  }
  // Only this macroblock's QP becomes 0. The running QP is not touched, so the next delta counts
  // from the value in force before the raw samples.
  mb->qpy = 0;
  set_qpc(mb);
  mb->mbMode = kMbModePcmOrConcealed;
  mb->mbPartPredMode = kPredIntra16x16;
  set_intra_motion(mb);
  // A raw macroblock counts as having 16 levels in every block, the same value that init_nN gives
  // its neighbours.
  for (int i = 0; i < 16; ++i) mb->totalCoeffs[i] = 16;
  for (int i = 0; i < 8; ++i) mb->totalCoeffsChromas[i] = 16;
  return 0;
}

// --- Motion vectors --------------------------------------------------------------------------

// Entry of the 4x4 block at (bx, by) relative to this macroblock, bx in -1..4, by in -1..3.
// Pointers, not copies: a copy of the six-byte record is put together on the stack in parts and
// read back whole, which stalls on every call.
const MotionEntry* neighbour_entry(const MacroBlock* mb, int32_t bx, int32_t by) {
  // Inside the macroblock the entry is valid only if its partition has already been filled, so
  // callers must go through the partitions in decoding order.
  if (bx >= 0 && bx < 4 && by >= 0) return &mb->blockMVs[by * 4 + bx];
  if (by < 0) {
    // The row above is the bottom row of other macroblocks: D gives its bottom right block 15, C
    // its bottom left block 12, and B the block in the same column.
    if (bx < 0) return mb->availableD ? &mb->neighbourMBD->blockMVs[15] : &kMissing;
    if (bx >= 4) return mb->availableC ? &mb->neighbourMBC->blockMVs[12] : &kMissing;
    return mb->availableB ? &mb->neighbourMBB->blockMVs[12 + bx] : &kMissing;
  }
  if (bx < 0) return mb->availableA ? &mb->neighbourMBA->blockMVs[by * 4 + 3] : &kMissing;
  return &kMissing;
}

// Above-right entry of a partition whose top-right block is (bx, by).
const MotionEntry* above_right(const MacroBlock* mb, int32_t bx, int32_t by) {
  if (by == 0) return neighbour_entry(mb, bx + 1, -1);
  if (bx == 3) return &kMissing;
  const int32_t blk = by * 4 + bx;
  if (blk == 5 || blk == 13) return &kMissing;
  return &mb->blockMVs[(by - 1) * 4 + bx + 1];
}

inline int32_t median3(int32_t a, int32_t b, int32_t c) {
  const int32_t mx = a > b ? (a > c ? a : c) : (b > c ? b : c);
  const int32_t mn = a < b ? (a < c ? a : c) : (b < c ? b : c);
  // Taking the largest and smallest from the sum leaves the middle value: 4, -2 and 7 give 9 - 7 +
  // 2 = 4.
  return a + b + c - mx - mn;
}

// Names the partition shapes that prefer one particular neighbour; kDirNone goes straight to the
// general rule.
enum Direction { kDirNone, kDir16x8Upper, kDir16x8Lower, kDir8x16Left, kDir8x16Right };

// Tries the preferred neighbour of a 16x8 or 8x16 partition first, then a neighbour that alone
// shares the reference, then A if it is the only one available, and last the median of each
// component. Position and width are in 4x4 blocks.
void predict_mv(const MacroBlock* mb, int32_t bx, int32_t by, int32_t w, int32_t refIdx,
                Direction dir, int32_t* px, int32_t* py) {
  const MotionEntry* A = neighbour_entry(mb, bx - 1, by);
  const MotionEntry* B = neighbour_entry(mb, bx, by - 1);
  const MotionEntry* C = above_right(mb, bx + w - 1, by);
  // D replaces C only when C is missing. An intra C is available, so it stays in place with its
  // zero vector and matches nothing.
  if (!C->available) C = neighbour_entry(mb, bx - 1, by - 1);
  const MotionEntry* pick = nullptr;
  // The upper half of 16x8 looks to B and the lower to A; the left half of 8x16 looks to A and the
  // right to C. If that neighbour uses another reference, the general rule below applies.
  if (dir == kDir16x8Upper && B->refIdx == refIdx) pick = B;
  if (dir == kDir16x8Lower && A->refIdx == refIdx) pick = A;
  if (dir == kDir8x16Left && A->refIdx == refIdx) pick = A;
  if (dir == kDir8x16Right && C->refIdx == refIdx) pick = C;
  if (!pick) {
    const int32_t matches = (A->refIdx == refIdx) + (B->refIdx == refIdx) + (C->refIdx == refIdx);
    if (matches == 1) {
      pick = A->refIdx == refIdx ? A : B->refIdx == refIdx ? B : C;
    } else if (!B->available && !C->available && A->available) {
      pick = A;
    }
  }
  if (pick) {
    *px = pick->mvx;
    *py = pick->mvy;
    return;
  }
  *px = median3(A->mvx, B->mvx, C->mvx);
  *py = median3(A->mvy, B->mvy, C->mvy);
}

void fill_entries(MacroBlock* mb, int32_t bx, int32_t by, int32_t w, int32_t h, int16_t mvx,
                  int16_t mvy, int32_t refIdx) {
  // A row of four entries (24 bytes) as three 64-bit words put together in registers and stored
  // as words: a row built on the stack and copied is written in parts and read back whole,
  // which stalls. The entry's bytes in memory order: mvx, mvy, refIdx, available.
  static_assert(std::endian::native == std::endian::little, "entries packed little-endian");
  static_assert(offsetof(MotionEntry, mvy) == 2 && offsetof(MotionEntry, refIdx) == 4 &&
                    offsetof(MotionEntry, available) == 5,
                "entry layout");
  const uint64_t e = uint64_t(uint16_t(mvx)) | uint64_t(uint16_t(mvy)) << 16 |
                     uint64_t(uint8_t(int8_t(refIdx))) << 32 | uint64_t(1) << 40;
  // Four six-byte entries laid over three words: w0 holds entry 0 and the mvx of entry 1, w1 the
  // rest of entry 1 and both vector components of entry 2, w2 the last two bytes of entry 2 and
  // all of entry 3.
  const uint64_t w0 = e | e << 48, w1 = e >> 16 | e << 32, w2 = e >> 32 | e << 16;
  for (int y = by; y < by + h; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(&mb->blockMVs[y * 4 + bx]);
    if (w == 4) {
      memcpy(row, &w0, 8);
      memcpy(row + 8, &w1, 8);
      memcpy(row + 16, &w2, 8);
    } else if (w == 2) {
      // Two entries are 12 bytes, so w0 is followed by only the low half of w1; storing the whole
      // word would run into the next block's entry.
      const uint32_t tail = uint32_t(w1);
      memcpy(row, &w0, 8);
      memcpy(row + 8, &tail, 4);
    } else {
      const uint32_t head = uint32_t(e);
      const uint16_t tail = uint16_t(e >> 32);
      memcpy(row, &head, 4);
      memcpy(row + 4, &tail, 2);
    }
  }
}

// --- Motion compensation ---------------------------------------------------------------------

void compensate(MacroBlock* mb, int32_t bx, int32_t by, int32_t w, int32_t h, int32_t mvx,
                int32_t mvy, const Picture* ref) {
  const int32_t x = mb->coordXInPixels + 4 * bx, y = mb->coordYInPixels + 4 * by;
  const int32_t W = ref->width, H = ref->height;
  // Positions far outside the picture read only replicated border samples, so they are
  // moved to the border's edge with a whole-sample fraction.
  if (x + (mvx >> 2) < -19) mvx = (-19 - x) * 4;
  else if (x + (mvx >> 2) > W + 2) mvx = (W + 2 - x) * 4;
  // The limit of -19 suits the largest block: sixteen rows from there end at -4, and the
  // interpolation filter reaches three further, to -1. A fractional vector at exactly -19 is not
  // moved and reads from -21, so the border has to reach that far.
  if (y + (mvy >> 2) < -19) mvy = (-19 - y) * 4;
  else if (y + (mvy >> 2) > H + 2) mvy = (H + 2 - y) * 4;
  const int32_t lw = ref->lineWidth, cw = lw / 2;
  ippiInterpolateLuma_H264_8u_C1R(ref->lumaPlane + (y + (mvy >> 2)) * lw + x + (mvx >> 2), lw,
                                  mb->lumaTop + 4 * by * lw + 4 * bx, lw, mvx & 3, mvy & 3,
                                  {w, h});
  // The same vector counts eighths of a sample in the half-size chroma planes, so the whole part
  // is mvx >> 3 and the fraction the low three bits. The arithmetic shift rounds down, which keeps
  // the fraction positive for negative vectors.
  const int32_t cx = x / 2 + (mvx >> 3), cy = y / 2 + (mvy >> 3);
  const int32_t off = 2 * by * cw + 2 * bx;
  ippiInterpolateChroma_H264_8u_P2R(ref->cbPlane + cy * cw + cx, ref->crPlane + cy * cw + cx, cw,
                                    mb->chromabTop + off, mb->chromarTop + off, cw, mvx & 7, mvy & 7,
                                    {w / 2, h / 2});
}

const Picture* ref_picture(const MacroBlock* mb, int32_t refIdx) {
  const SliceHeader* slice = mb->belongSliceHeader;
  // Guards the list access; a null result makes the callers fail the macroblock. Entries below
  // l0Count must be valid pointers, since the picture's size is read from them right away.
  if (refIdx < 0 || refIdx >= slice->l0Count) return nullptr;
  const Picture* ref = slice->l0List[refIdx];
  // A reference of another size cannot be read at this macroblock's positions.
  if (ref->width != mb->picture->width || ref->height != mb->picture->height) return nullptr;
  return ref;
}

int32_t read_ref_idx(MacroBlock* mb, NALUStream* s, int32_t* refIdx) {
  const SliceHeader* slice = mb->belongSliceHeader;
  *refIdx = 0;
  // With a single active reference the stream carries no index, so reading one would put the
  // parser out of step.
  if (slice->numRefIdxL0Active <= 1) return 0;
  int32_t st = 0;
  const uint32_t v = NALUStream_GetTEV(s, slice->numRefIdxL0Active == 2, &st);
  if (st) return kErr;
  // An index beyond the list falls back to entry 0 rather than failing the macroblock: with
  // l0Count 2, an index of 3 becomes 0.
  const int8_t asByte = int8_t(uint8_t(v));
  *refIdx = (asByte < 0 || asByte >= slice->l0Count) ? 0 : asByte;
  return 0;
}

int32_t read_mvd(NALUStream* s, int32_t* dx, int32_t* dy) {
  int32_t st = 0;
  *dx = NALUStream_GetSEV(s, &st);
  if (st) return read_fail(st);
  *dy = NALUStream_GetSEV(s, &st);
  return read_fail(st);
}

int32_t residual_after_mc(MacroBlock* mb, NALUStream* s, int32_t* runningQP, uint32_t cbp) {
  // No QP delta follows a zero pattern. The totals are cleared because the macroblocks to the
  // right and below derive their nC from them.
  if (cbp == 0) {
    for (int i = 0; i < 16; ++i) mb->totalCoeffs[i] = 0;
    for (int i = 0; i < 8; ++i) mb->totalCoeffsChromas[i] = 0;
    mb->codedBlocks = 0;
    return 0;
  }
  int32_t r = parse_qp_delta(mb, s, runningQP);
  if (r) return r;
  r = luma_residual(mb, s, int32_t(cbp & 15), false);
  if (r) return r;
  return chroma_residual(mb, s, int32_t(cbp >> 4));
}

// Handles types 0 to 2, which have at most two partitions, enough for the two-element arrays. All
// reference indices come first in the stream, then all vector differences, then the pattern, so
// compensation waits for a second loop.
int32_t decode_inter(MacroBlock* mb, NALUStream* s, int32_t* runningQP, int32_t type) {
  const int32_t parts = kPParts[type];
  if (mb->belongSliceHeader->l0Count <= 0) return kErr;
  int32_t refIdx[2] = {0, 0};
  for (int32_t p = 0; p < parts; ++p)
    if (read_ref_idx(mb, s, &refIdx[p])) return kErr;
  struct Part {
    int32_t bx, by, w, h;
    Direction dir;
  } layout[2];
  if (type == 0) {
    layout[0] = {0, 0, 4, 4, kDirNone};
  } else if (type == 1) {
    layout[0] = {0, 0, 4, 2, kDir16x8Upper};
    layout[1] = {0, 2, 4, 2, kDir16x8Lower};
  } else {
    layout[0] = {0, 0, 2, 4, kDir8x16Left};
    layout[1] = {2, 0, 2, 4, kDir8x16Right};
  }
  // 16x8: the motion can change on horizontal edge 2 only; 8x16: on vertical edge 2.
  mb->motionEdges = type == 1 ? 0x20 : type == 2 ? 0x02 : 0;
  for (int32_t p = 0; p < parts; ++p) {
    int32_t dx, dy, px, py;
    int32_t r = read_mvd(s, &dx, &dy);
    if (r) return r;
    const Part& q = layout[p];
    predict_mv(mb, q.bx, q.by, q.w, refIdx[p], q.dir, &px, &py);
    // Must happen inside this loop: the prediction for the second partition reads the entries of
    // the first. The vector is stored before any clamping to the border, as later predictions need
    // the coded value.
    fill_entries(mb, q.bx, q.by, q.w, q.h, int16_t(px + dx), int16_t(py + dy), refIdx[p]);
  }
  int32_t st = 0;
  const uint32_t cbp = NALUStream_GetMEVforInter(s, &st);
  if (st) return read_fail(st);
  for (int32_t p = 0; p < parts; ++p) {
    const Part& q = layout[p];
    // Every entry of a partition holds the same motion, so its top left block speaks for the
    // whole.
    const MotionEntry& e = mb->blockMVs[q.by * 4 + q.bx];
    const Picture* ref = ref_picture(mb, e.refIdx);
    if (!ref) return kErr;
    compensate(mb, q.bx, q.by, q.w * 4, q.h * 4, e.mvx, e.mvy, ref);
  }
  return residual_after_mc(mb, s, runningQP, cbp);
}

int32_t decode_inter_sub(MacroBlock* mb, NALUStream* s, int32_t* runningQP, int32_t type) {
  int32_t st = 0;
  uint32_t subType[4];
  for (int i = 0; i < 4; ++i) {
    subType[i] = NALUStream_GetUEV(s, &st);
    if (st) return read_fail(st);
    // Also keeps subType within the four-entry shape tables used below.
    if (subType[i] > 3) return kErr;
  }
  if (mb->belongSliceHeader->l0Count <= 0) return kErr;
  int32_t refIdx[4] = {0, 0, 0, 0};
  // Type 4 codes no reference indices; all four 8x8 blocks then use index 0.
  if (type != 4)
    for (int i = 0; i < 4; ++i)
      if (read_ref_idx(mb, s, &refIdx[i])) return kErr;
  // Width, height and number of sub-partitions per sub-type, in 4x4 blocks: sub-type 1 is two
  // blocks of 8x4, sub-type 2 two of 4x8, sub-type 3 four of 4x4.
  static const int32_t kSubW[4] = {2, 2, 1, 1}, kSubH[4] = {2, 1, 2, 1}, kSubN[4] = {1, 2, 2, 4};
  // The motion can change on edge 2 of both directions (between the 8x8 blocks), and inside an
  // 8x8 block split in rows (8x4, 4x4) on its horizontal edge, split in columns (4x8, 4x4) on
  // its vertical edge.
  uint32_t edges = 0x22;
  for (int i = 0; i < 4; ++i) {
    const int32_t ox = (i & 1) * 2, oy = (i >> 1) * 2;
    const uint32_t t = subType[i];
    // Bits 0 to 2 stand for vertical edges 1 to 3 and bits 4 to 6 for horizontal edges 1 to 3. A
    // row split in a lower 8x8 block (oy = 2) therefore sets bit 6, horizontal edge 3.
    if (t == 1 || t == 3) edges |= 1u << (4 + oy);
    if (t == 2 || t == 3) edges |= 1u << ox;
  }
  mb->motionEdges = uint8_t(edges);
  for (int i = 0; i < 4; ++i) {
    const int32_t ox = (i & 1) * 2, oy = (i >> 1) * 2;
    const uint32_t t = subType[i];
    for (int32_t j = 0; j < kSubN[t]; ++j) {
      // Sub-type 3 goes through its blocks in raster order: for i = 3 and j = 2 the block is at bx
      // = 2, by = 3.
      const int32_t bx = ox + (t == 2 || t == 3 ? (j & 1) : 0);
      const int32_t by = oy + (t == 1 ? j : t == 3 ? (j >> 1) : 0);
      int32_t dx, dy, px, py;
      int32_t r = read_mvd(s, &dx, &dy);
      if (r) return r;
      predict_mv(mb, bx, by, kSubW[t], refIdx[i], kDirNone, &px, &py);
      fill_entries(mb, bx, by, kSubW[t], kSubH[t], int16_t(px + dx), int16_t(py + dy), refIdx[i]);
    }
  }
  const uint32_t cbp = NALUStream_GetMEVforInter(s, &st);
  if (st) return read_fail(st);
  // Walks the same shapes again, now with all vectors known. A failure while parsing thus returns
  // before any sample of this macroblock is written.
  for (int i = 0; i < 4; ++i) {
    const int32_t ox = (i & 1) * 2, oy = (i >> 1) * 2;
    const uint32_t t = subType[i];
    for (int32_t j = 0; j < kSubN[t]; ++j) {
      const int32_t bx = ox + (t == 2 || t == 3 ? (j & 1) : 0);
      const int32_t by = oy + (t == 1 ? j : t == 3 ? (j >> 1) : 0);
      const MotionEntry& e = mb->blockMVs[by * 4 + bx];
      const Picture* ref = ref_picture(mb, e.refIdx);
      if (!ref) return kErr;
      compensate(mb, bx, by, kSubW[t] * 4, kSubH[t] * 4, e.mvx, e.mvy, ref);
    }
  }
  return residual_after_mc(mb, s, runningQP, cbp);
}

}  // namespace

void MacroBlock_Initialize(MacroBlock* mb) {
  mb->belongSliceHeader = nullptr;
  mb->isAvailable = 0;
  mb->mbType = 255;
  mb->mbMode = kMbModeNone;
  mb->belongSliceIndex = -1;
  mb->deblockingFilterIdc = 1;
  mb->motionEdges = kAllMotionEdges;
}

// Clearing isAvailable is enough to shut the macroblock out of prediction and nC, so its old
// counts and vectors may stay.
void MacroBlock_Clear(MacroBlock* mb) {
  mb->isAvailable = 0;
  mb->belongSliceHeader = nullptr;
}

// Has to run before any of the decode functions, which rely on the plane pointers, line width and
// slice header set here. The pixel coordinates must already be in place.
void MacroBlock_PreprocessDecode(MacroBlock* mb, Picture* picture, SliceHeader* slice, int32_t qp) {
  mb->picture = picture;
  const int32_t lw = picture->lineWidth;
  mb->lineWidth = lw;
  mb->lumaTop = picture->lumaPlane + mb->coordYInPixels * lw + mb->coordXInPixels;
  // Coordinates and line width are not negative: halves by shifts.
  const int32_t coff = (mb->coordYInPixels >> 1) * (lw >> 1) + (mb->coordXInPixels >> 1);
  mb->chromabTop = picture->cbPlane + coff;
  mb->chromarTop = picture->crPlane + coff;
  mb->belongSliceHeader = slice;
  mb->belongSliceIndex = slice->sliceIndex;
  // The callers' QPs are in range (slice headers are checked, deltas wrap): no wrap to work out.
  mb->qpy = uint8_t(uint32_t(qp) < 52 ? qp : ((qp % 52) + 52) % 52);
  // Comes after belongSliceHeader is assigned, because the chroma offset is taken from that
  // slice's parameter set.
  set_qpc(mb);
  mb->deblockingFilterIdc = slice->disableDeblockingFilterIdc;
}

// Returns 0, kErr, or -2 from the reader. isAvailable is set only on success, so a macroblock that
// fails halfway is not marked as decoded by this call.
int32_t MacroBlock_Decode(MacroBlock* mb, NALUStream* s, int32_t* runningQP) {
  int32_t st = 0;
  const uint32_t mbType = NALUStream_GetUEV(s, &st);
  if (st) return read_fail(st);
  if (mbType > 30) return kErr;
  const bool pSlice = mb->belongSliceHeader->sliceType == 0;
  int32_t intraType;  // I-slice numbering
  if (pSlice) {
    if (mbType < 5) {
      mb->mbType = uint8_t(mbType);
      mb->mbMode = kMbModeInter;
      mb->numMbPart = kPParts[mbType];
      mb->mbPartPredMode = mbType < 3 ? kPredL0 : kPredSubMb;
      set_neighbours(mb, false);
      const int32_t r = mbType < 3 ? decode_inter(mb, s, runningQP, int32_t(mbType))
                                   : decode_inter_sub(mb, s, runningQP, int32_t(mbType));
      if (r) return r;
      mb->isAvailable = 1;
      return 0;
    }
    // In P slices the intra types follow the five inter types: 18 becomes 13. The stored mbType is
    // therefore 0 for both P 16x16 and intra 4x4, and mbMode has to tell them apart.
    intraType = int32_t(mbType) - 5;
  } else {
    if (mbType > 25) return kErr;
    intraType = int32_t(mbType);
  }
  mb->mbType = uint8_t(intraType);
  mb->numMbPart = 0;
  // Availability is worked out before parsing, since mode prediction and the sample masks read it;
  // passing true applies the constrained intra rule.
  set_neighbours(mb, true);
  int32_t r;
  if (intraType == 25) {
    r = decode_pcm(mb, s);
  } else {
    mb->mbMode = kMbModeIntra;
    if (intraType == 0) {
      mb->mbPartPredMode = kPredIntra4x4;
      r = decode_intra4x4(mb, s, runningQP);
    } else {
      mb->mbPartPredMode = kPredIntra16x16;
      r = decode_intra16x16(mb, s, runningQP, intraType);
    }
  }
  if (r) return r;
  mb->isAvailable = 1;
  return 0;
}

// Nothing is read from the stream: the vector is derived from the neighbours, the reference is
// index 0, and there is no residual.
int32_t MacroBlock_DecodeForInterSkip(MacroBlock* mb) {
  mb->mbType = 255;
  mb->mbMode = kMbModeInter;
  mb->numMbPart = 1;
  mb->mbPartPredMode = kPredL0;
  set_neighbours(mb, false);
  for (int i = 0; i < 16; ++i) mb->totalCoeffs[i] = 0;
  for (int i = 0; i < 8; ++i) mb->totalCoeffsChromas[i] = 0;
  mb->codedBlocks = 0;
  const Picture* ref = ref_picture(mb, 0);
  if (!ref) return kErr;
  int32_t mvx = 0, mvy = 0;
  const MotionEntry* A = neighbour_entry(mb, -1, 0);
  const MotionEntry* B = neighbour_entry(mb, 0, -1);
  // The vector is zero when A or B is missing, or when either one is itself still on reference 0.
  // An intra neighbour has refIdx -1, so it does not force zero.
  const bool zero = !mb->availableA || !mb->availableB || !A->available || !B->available ||
                    (A->refIdx == 0 && A->mvx == 0 && A->mvy == 0) ||
                    (B->refIdx == 0 && B->mvx == 0 && B->mvy == 0);
  if (!zero) predict_mv(mb, 0, 0, 4, 0, kDirNone, &mvx, &mvy);
  fill_entries(mb, 0, 0, 4, 4, int16_t(mvx), int16_t(mvy), 0);
  // The skip form clamps the whole quarter-sample position to the border.
  const int32_t x = mb->coordXInPixels, y = mb->coordYInPixels;
  // Limits the block to start between 16 samples left of the picture and its right edge. With x =
  // 0, an mvx of -100 becomes -64, a whole-sample offset of -16. The stored entries keep the
  // unclamped vector.
  int32_t qx = Clip3(-64, 4 * ref->width, 4 * x + int16_t(mvx));
  int32_t qy = Clip3(-64, 4 * ref->height, 4 * y + int16_t(mvy));
  compensate(mb, 0, 0, 16, 16, qx - 4 * x, qy - 4 * y, ref);
  mb->isAvailable = 1;
  return 0;
}

// Fills in a macroblock without reading the stream. Samples are copied from the same place in
// lastPicture only if the picture is marked as reusing and lastPicture is a different one;
// otherwise they stay as they are.
void MacroBlock_DecodeForIntraSkip(MacroBlock* mb, Picture* lastPicture) {
  mb->mbType = 255;
  mb->mbPartPredMode = 255;
  mb->motionEdges = kAllMotionEdges;  // the entries are those left from before
  set_neighbours(mb, true);
  for (int i = 0; i < 16; ++i) mb->totalCoeffs[i] = 0;
  for (int i = 0; i < 8; ++i) mb->totalCoeffsChromas[i] = 0;
  if (lastPicture && mb->picture->reusing && lastPicture != mb->picture) {
    // Keeps the 16x16 source inside lastPicture, whose size may differ: with a width of 176, a
    // macroblock at 192 copies from 160.
    const int32_t sx = Clip3(0, lastPicture->width - 16, mb->coordXInPixels);
    const int32_t sy = Clip3(0, lastPicture->height - 16, mb->coordYInPixels);
    const int32_t lw = lastPicture->lineWidth;
    for (int r = 0; r < 16; ++r)
      memcpy(mb->lumaTop + r * mb->lineWidth, lastPicture->lumaPlane + (sy + r) * lw + sx, 16);
    const int32_t cw = lw / 2, coff = (sy / 2) * cw + sx / 2;
    for (int r = 0; r < 8; ++r) {
      memcpy(mb->chromabTop + r * (mb->lineWidth / 2), lastPicture->cbPlane + coff + r * cw, 8);
      memcpy(mb->chromarTop + r * (mb->lineWidth / 2), lastPicture->crPlane + coff + r * cw, 8);
    }
  }
  mb->qpy = 0;
  set_qpc(mb);
  mb->mbMode = kMbModePcmOrConcealed;
  // The value 1 switches deblocking off for this macroblock, whatever its slice header says.
  mb->deblockingFilterIdc = 1;
  mb->isAvailable = 1;
}
