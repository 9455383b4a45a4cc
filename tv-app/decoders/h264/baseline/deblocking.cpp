// In-loop deblocking (H.264 8.7), run once per picture when it is closed: edge flags,
// boundary strengths, thresholds and QP averages from the macroblock records; the sample
// filtering through the kernel stand-in's luma edge filters and its two-plane chroma filters.
#include <string.h>

#include "platform/ipp/ipp.h"
#include "tv-app/decoders/h264/common/deblock_tables.h"
#include "tv-app/decoders/h264/baseline/h264b_internal.h"

namespace {

using h264_deblock::kAlphaTable;
using h264_deblock::kBetaTable;
using h264_deblock::kClipThreshold;

// Intra for the filter: Intra_4x4, Intra_16x16 and I_PCM; a macroblock concealed by copy is not.
inline bool is_intra(const MacroBlock* mb) {
  return mb->mbMode == kMbModeIntra || (mb->mbMode == kMbModePcmOrConcealed && mb->mbType != 255);
}

inline bool motion_differs(const MotionEntry& a, const MotionEntry& b) {
  if (a.refIdx != b.refIdx) return true;
  const int dx = a.mvx - b.mvx, dy = a.mvy - b.mvy;
  return dx >= 4 || dx <= -4 || dy >= 4 || dy <= -4;
}

inline uint8_t segment_strength(const MacroBlock* p, int32_t pb, const MacroBlock* q, int32_t qb) {
  if (p->totalCoeffs[pb] || q->totalCoeffs[qb]) return 2;
  return motion_differs(p->blockMVs[pb], q->blockMVs[qb]) ? 1 : 0;
}

// What the internal edges of an inter macroblock depend on, read once for both directions:
// the blocks with coefficients (bit k for block k) and whether all 16 blocks share one motion
// (a 16x16 partition or a skip), when no internal segment differs in motion.
struct InnerState {
  uint32_t coded;
  bool sameMotion;
};

InnerState inner_state(const MacroBlock* mb) {
  InnerState st{0, true};
  for (int k = 0; k < 16; ++k) st.coded |= uint32_t(mb->totalCoeffs[k] != 0) << k;
  // Each entry's vector pair and reference as one key (the availability byte left out).
  const auto key = [](const MotionEntry& m) {
    uint32_t mv;
    memcpy(&mv, &m, 4);  // mvx and mvy, the first four bytes
    return uint64_t(mv) | uint64_t(uint8_t(m.refIdx)) << 32;
  };
  const uint64_t k0 = key(mb->blockMVs[0]);
  uint64_t differ = 0;
  for (int k = 1; k < 16; ++k) differ |= key(mb->blockMVs[k]) ^ k0;
  st.sameMotion = differ == 0;
  return st;
}

// Strengths of one direction; vertical edges pair blocks across columns, horizontal across rows.
void strengths(const MacroBlock* mb, const MacroBlock* n, bool filterEdge, bool vertical,
               const InnerState& inner, uint8_t* bS) {
  if (is_intra(mb)) {
    for (int k = 0; k < 16; ++k) bS[k] = k < 4 ? (filterEdge ? 4 : 0) : 3;
    return;
  }
  for (int s = 0; s < 4; ++s) {
    const int qb = vertical ? s * 4 : s;
    if (!filterEdge) {
      bS[s] = 0;
    } else if (is_intra(n)) {
      bS[s] = 4;
    } else {
      const int pb = vertical ? s * 4 + 3 : 12 + s;
      bS[s] = segment_strength(n, pb, mb, qb);
    }
  }
  if (inner.sameMotion && !inner.coded) {
    memset(bS + 4, 0, 12);
    return;
  }
  // Bit qb of `pair`: block qb or the block before it across the edge has coefficients.
  const int across = vertical ? 1 : 4;
  const uint32_t pair = inner.coded | inner.coded << across;
  for (int e = 1; e < 4; ++e) {
    for (int s = 0; s < 4; ++s) {
      const int qb = vertical ? s * 4 + e : e * 4 + s;
      uint8_t v = uint8_t((pair >> qb & 1) << 1);
      if (!v && !inner.sameMotion) v = motion_differs(mb->blockMVs[qb - across], mb->blockMVs[qb]) ? 1 : 0;
      bS[e * 4 + s] = v;
    }
  }
}

struct EdgeParams {
  uint8_t alpha[2], beta[2];
  uint8_t chromaAlpha[2], chromaBeta[2];
  int32_t indexA, internalIndexA, chromaIndexA, chromaInternalIndexA;
};

void edge_params(const MacroBlock* mb, const MacroBlock* n, EdgeParams& e) {
  const SliceHeader* slice = mb->belongSliceHeader;
  const int32_t offA = slice->filterOffsetA, offB = slice->filterOffsetB;
  const MacroBlock* p = n ? n : mb;
  const int32_t qpEdge = (mb->qpy + p->qpy + 1) >> 1;
  const int32_t qpcEdge = (mb->qpc + p->qpc + 1) >> 1;
  e.indexA = ClipQP(qpEdge + offA);
  e.internalIndexA = ClipQP(mb->qpy + offA);
  e.chromaIndexA = ClipQP(qpcEdge + offA);
  e.chromaInternalIndexA = ClipQP(mb->qpc + offA);
  e.alpha[0] = kAlphaTable[e.indexA];
  e.beta[0] = kBetaTable[ClipQP(qpEdge + offB)];
  e.alpha[1] = kAlphaTable[e.internalIndexA];
  e.beta[1] = kBetaTable[ClipQP(mb->qpy + offB)];
  e.chromaAlpha[0] = kAlphaTable[e.chromaIndexA];
  e.chromaBeta[0] = kBetaTable[ClipQP(qpcEdge + offB)];
  e.chromaAlpha[1] = kAlphaTable[e.chromaInternalIndexA];
  e.chromaBeta[1] = kBetaTable[ClipQP(mb->qpc + offB)];
}

void filter_direction(MacroBlock* mb, const MacroBlock* n, bool filterEdge, bool vertical,
                      const InnerState& inner, int32_t lumaLineWidth, int32_t chromaLineWidth) {
  uint8_t bS[16];
  strengths(mb, n, filterEdge, vertical, inner, bS);
  uint64_t half[2];
  memcpy(half, bS, sizeof(bS));
  if (!(half[0] | half[1])) return;
  EdgeParams e;
  edge_params(mb, filterEdge ? n : nullptr, e);
  uint8_t tc0[16], tcChroma[8];
  const uint8_t* edgeTc = kClipThreshold[e.indexA];
  const uint8_t* innerTc = kClipThreshold[e.internalIndexA];
  for (int k = 0; k < 4; ++k) tc0[k] = edgeTc[bS[k]];
  for (int k = 4; k < 16; ++k) tc0[k] = innerTc[bS[k]];
  for (int s = 0; s < 4; ++s) {
    tcChroma[s] = kClipThreshold[e.chromaIndexA][bS[s]];
    tcChroma[4 + s] = kClipThreshold[e.chromaInternalIndexA][bS[8 + s]];
  }
  if (vertical) {
    ippiFilterDeblockingLuma_VerEdge_H264_8u_C1IR(mb->lumaTop, lumaLineWidth, e.alpha, e.beta, tc0, bS);
    ippiFilterDeblockingChroma_VerEdge_H264_8u_P2IR(mb->chromabTop, mb->chromarTop, chromaLineWidth,
                                                    e.chromaAlpha, e.chromaBeta, tcChroma, bS);
  } else {
    ippiFilterDeblockingLuma_HorEdge_H264_8u_C1IR(mb->lumaTop, lumaLineWidth, e.alpha, e.beta, tc0, bS);
    ippiFilterDeblockingChroma_HorEdge_H264_8u_P2IR(mb->chromabTop, mb->chromarTop, chromaLineWidth,
                                                    e.chromaAlpha, e.chromaBeta, tcChroma, bS);
  }
}

void DeblockingMb(MacroBlock* mb, int32_t lumaLineWidth, int32_t chromaLineWidth) {
  // Macroblocks no slice reached keep records of an earlier picture: they are left alone.
  if (!mb->isAvailable || !mb->belongSliceHeader || mb->deblockingFilterIdc == 1) return;
  const MacroBlock* a = mb->neighbourMBA;
  const MacroBlock* b = mb->neighbourMBB;
  bool left = a && a->isAvailable;
  bool top = b && b->isAvailable;
  if (mb->deblockingFilterIdc == 2) {
    left = left && a->belongSliceIndex == mb->belongSliceIndex;
    top = top && b->belongSliceIndex == mb->belongSliceIndex;
  }
  const InnerState inner = is_intra(mb) ? InnerState{} : inner_state(mb);
  filter_direction(mb, a, left, true, inner, lumaLineWidth, chromaLineWidth);
  filter_direction(mb, b, top, false, inner, lumaLineWidth, chromaLineWidth);
}

}  // namespace

void Deblocking(MBMan* mbMan, int32_t lumaLineWidth, int32_t chromaLineWidth) {
  for (uint32_t i = 0; i < mbMan->mbSize; ++i)
    DeblockingMb(&mbMan->macroBlocks[i], lumaLineWidth, chromaLineWidth);
}
