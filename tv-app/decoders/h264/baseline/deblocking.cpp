// In-loop deblocking (H.264 8.7), run once per picture when it is closed: edge flags,
// boundary strengths, thresholds and QP averages from the macroblock records; the sample
// filtering through the kernel stand-in's luma edge filters and its two-plane chroma filters.
#include <string.h>

#include <algorithm>
#include <bit>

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

// Without branches: whether two blocks' motion differs depends on the data and is hard to
// predict. |d| >= 4 is d + 3 outside 0..6.
inline uint32_t motion_differs(const MotionEntry& a, const MotionEntry& b) {
  const int dx = a.mvx - b.mvx, dy = a.mvy - b.mvy;
  return uint32_t(a.refIdx != b.refIdx) | uint32_t(uint32_t(dx + 3) > 6u) | uint32_t(uint32_t(dy + 3) > 6u);
}

// Byte k of entry n is bit k of n: four segments' flags as four bytes. Words made from these
// entries are combined by small multiples only, so no byte carries into the next and the
// result does not depend on the byte order.
struct SpreadTable {
  uint8_t b[16][4];
};
constexpr SpreadTable make_spread() {
  SpreadTable t{};
  for (int n = 0; n < 16; ++n)
    for (int k = 0; k < 4; ++k) t.b[n][k] = uint8_t(n >> k & 1);
  return t;
}
constexpr SpreadTable kSpread = make_spread();

inline uint32_t spread(uint32_t nibble) {
  uint32_t w;
  memcpy(&w, kSpread.b[nibble], 4);
  return w;
}

// The 4x4 bit matrix of a block mask (bit 4y + x) transposed (to bit 4x + y).
constexpr uint32_t transpose_mask(uint32_t m) {
  uint32_t t = (m ^ (m >> 3)) & 0x0A0A;
  m ^= t ^ (t << 3);
  t = (m ^ (m >> 6)) & 0x00CC;
  return m ^ t ^ (t << 6);
}
constexpr bool transpose_is_exact() {
  for (uint32_t m = 0; m < 0x10000; m += 0x0101 + 2) {
    uint32_t ref = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) ref |= (m >> (4 * y + x) & 1) << (4 * x + y);
    if (transpose_mask(m) != ref) return false;
  }
  return true;
}
static_assert(transpose_is_exact(), "block mask transpose");

// Records what the edges of a macroblock that is not intra depend on (MacroBlock::codedBlocks
// and the rest). An inter macroblock's coded blocks were recorded as its levels were read,
// others' are read off their coefficient counts; a skip or a 16x16 partition has one motion.
void record_blocks(MacroBlock* mb) {
  uint32_t coded = mb->codedBlocks;
  if (mb->mbMode != kMbModeInter) {
    coded = 0;
    for (int k = 0; k < 16; ++k) coded |= uint32_t(mb->totalCoeffs[k] != 0) << k;
    mb->codedBlocks = uint16_t(coded);
  }
  mb->codedBlocksT = uint16_t(transpose_mask(coded));
  if (mb->mbMode == kMbModeInter && mb->numMbPart == 1) {
    mb->oneMotion = 1;
    return;
  }
  // Each entry's vector pair and reference as one key (the availability byte left out).
  const auto key = [](const MotionEntry& m) {
    uint32_t mv;
    memcpy(&mv, &m, 4);  // mvx and mvy, the first four bytes
    return uint64_t(mv) | uint64_t(uint8_t(m.refIdx)) << 32;
  };
  const uint64_t k0 = key(mb->blockMVs[0]);
  uint64_t differ = 0;
  for (int k = 1; k < 16; ++k) differ |= key(mb->blockMVs[k]) ^ k0;
  mb->oneMotion = differ == 0;
}

// Strengths of one direction as masks over its segments, bit 4e + s for segment s of edge e
// (edge 0 the macroblock edge; vertical edges pair blocks across columns, horizontal across
// rows): bS 2 in `two`, bS 1 in `one`, and bS 4 on all of edge 0 when `strongEdge`. An intra
// macroblock (bS 4 on its edge when filtered, 3 inside) is marked `intra`.
struct StrengthMasks {
  uint32_t two, one;
  bool strongEdge, intra;
};

StrengthMasks strength_masks(const MacroBlock* mb, const MacroBlock* n, bool filterEdge, bool vertical) {
  StrengthMasks m{0, 0, false, false};
  if (is_intra(mb)) {
    m.intra = true;
    return m;
  }
  // Rows of `c` are this direction's edges: bit 4e + s is the block after segment s of edge e.
  const uint32_t c = vertical ? mb->codedBlocksT : mb->codedBlocks;
  m.two = (c | c << 4) & 0xFFF0;
  if (filterEdge) {
    if (is_intra(n)) {
      m.strongEdge = true;
    } else {
      // The neighbour's last row of blocks across the edge, recorded before this macroblock.
      const uint32_t coded = (c | (vertical ? n->codedBlocksT : n->codedBlocks) >> 12) & 15;
      m.two |= coded;
      if (coded != 15) {
        if (mb->oneMotion && n->oneMotion) {
          if (motion_differs(n->blockMVs[0], mb->blockMVs[0])) m.one |= ~coded & 15;
        } else {
          uint32_t differ = 0;
          for (int s = 0; s < 4; ++s) {
            const int qb = vertical ? s * 4 : s;
            const int pb = vertical ? s * 4 + 3 : 12 + s;
            differ |= motion_differs(n->blockMVs[pb], mb->blockMVs[qb]) << s;
          }
          m.one |= differ & ~coded;
        }
      }
    }
  }
  if (!mb->oneMotion) {
    // Every segment of the edges the motion can change on worked out, those with bS 2 then
    // masked off; inside a partition the entries are all the same.
    const int across = vertical ? 1 : 4;
    const uint32_t edges = (vertical ? mb->motionEdges : mb->motionEdges >> 4) & 7;
    uint32_t differ = 0;
    for (int e = 1; e < 4; ++e) {
      if (!(edges >> (e - 1) & 1)) continue;
      for (int s = 0; s < 4; ++s) {
        const int qb = vertical ? s * 4 + e : e * 4 + s;
        differ |= motion_differs(mb->blockMVs[qb - across], mb->blockMVs[qb]) << (4 * e + s);
      }
    }
    m.one |= differ & ~m.two;
  }
  return m;
}

// bS and tC0 of the four segments of edge `e` as words, byte s for segment s; tc is the
// threshold row of the edge's indexA.
inline void edge_words(const StrengthMasks& m, bool filterEdge, int e, const uint8_t* tc, uint32_t& bsWord,
                       uint32_t& tcWord) {
  if (m.intra || (e == 0 && m.strongEdge)) {
    const uint32_t v = e ? 3 : (filterEdge ? 4 : 0);
    bsWord = v * 0x01010101u;
    tcWord = tc[v] * 0x01010101u;
    return;
  }
  const uint32_t w2 = spread(m.two >> (4 * e) & 15), w1 = spread(m.one >> (4 * e) & 15);
  bsWord = w2 * 2 | w1;
  tcWord = w2 * tc[2] | w1 * tc[1];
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
                      int32_t lumaLineWidth, int32_t chromaLineWidth) {
  const StrengthMasks m = strength_masks(mb, n, filterEdge, vertical);
  // Most inter macroblocks of P pictures have nothing to filter in a direction.
  if (!m.intra && !m.strongEdge && !(m.two | m.one)) return;
  EdgeParams e;
  edge_params(mb, filterEdge ? n : nullptr, e);
  // The strengths and thresholds are put together as 64-bit words in registers (edges 0 and 1
  // in word 0, 2 and 3 in word 1; byte s of an edge's half is segment s) and stored whole:
  // arrays written an edge at a time and read back 16 bytes at once stall on the read. Every
  // edge by name, not in a loop over arrays, so that the words stay in registers.
  static_assert(std::endian::native == std::endian::little, "edge words packed little-endian");
  const uint8_t* const tcEdge = kClipThreshold[e.indexA];
  const uint8_t* const tcInside = kClipThreshold[e.internalIndexA];
  // Chroma edges' strengths are luma edges 0 and 2's (chromaBs is not used).
  uint32_t bs0, bs1, bs2, bs3, tc0w, tc1w, tc2w, tc3w, chromaBs, chromaTc0, chromaTc2;
  edge_words(m, filterEdge, 0, tcEdge, bs0, tc0w);
  edge_words(m, filterEdge, 1, tcInside, bs1, tc1w);
  edge_words(m, filterEdge, 2, tcInside, bs2, tc2w);
  edge_words(m, filterEdge, 3, tcInside, bs3, tc3w);
  edge_words(m, filterEdge, 0, kClipThreshold[e.chromaIndexA], chromaBs, chromaTc0);
  edge_words(m, filterEdge, 2, kClipThreshold[e.chromaInternalIndexA], chromaBs, chromaTc2);
  const uint64_t bsWords[2] = {bs0 | uint64_t(bs1) << 32, bs2 | uint64_t(bs3) << 32};
  const uint64_t tcWords[2] = {tc0w | uint64_t(tc1w) << 32, tc2w | uint64_t(tc3w) << 32};
  const uint64_t tcChromaWord = chromaTc0 | uint64_t(chromaTc2) << 32;
  // With alpha or beta 0 (low QP) no line of an edge passes the sample tests: its strengths are
  // cleared for that plane's call, and a call with none left is not made. Chroma edges 0 and 1
  // take the strengths of luma edges 0 and 2 (bytes 0-3 and 8-11).
  uint64_t luma[2] = {bsWords[0], bsWords[1]}, chroma[2] = {bsWords[0], bsWords[1]};
  if (!(e.alpha[0] && e.beta[0])) luma[0] &= ~uint64_t(0xFFFFFFFF);
  if (!(e.alpha[1] && e.beta[1])) luma[0] &= 0xFFFFFFFF, luma[1] = 0;
  if (!(e.chromaAlpha[0] && e.chromaBeta[0])) chroma[0] &= ~uint64_t(0xFFFFFFFF);
  if (!(e.chromaAlpha[1] && e.chromaBeta[1])) chroma[1] &= ~uint64_t(0xFFFFFFFF);
  const bool lumaOn = (luma[0] | luma[1]) != 0;
  const bool chromaOn = ((chroma[0] | chroma[1]) & 0xFFFFFFFF) != 0;
  uint8_t lumaBS[16], chromaBS[16], tc0[16], tcChroma[8];
  memcpy(lumaBS, luma, 16);
  memcpy(chromaBS, chroma, 16);
  memcpy(tc0, tcWords, 16);
  memcpy(tcChroma, &tcChromaWord, 8);
  if (vertical) {
    if (lumaOn) ippiFilterDeblockingLuma_VerEdge_H264_8u_C1IR(mb->lumaTop, lumaLineWidth, e.alpha, e.beta, tc0, lumaBS);
    if (chromaOn)
      ippiFilterDeblockingChroma_VerEdge_H264_8u_P2IR(mb->chromabTop, mb->chromarTop, chromaLineWidth,
                                                      e.chromaAlpha, e.chromaBeta, tcChroma, chromaBS);
  } else {
    if (lumaOn) ippiFilterDeblockingLuma_HorEdge_H264_8u_C1IR(mb->lumaTop, lumaLineWidth, e.alpha, e.beta, tc0, lumaBS);
    if (chromaOn)
      ippiFilterDeblockingChroma_HorEdge_H264_8u_P2IR(mb->chromabTop, mb->chromarTop, chromaLineWidth,
                                                      e.chromaAlpha, e.chromaBeta, tcChroma, chromaBS);
  }
}

void DeblockingMb(MacroBlock* mb, int32_t lumaLineWidth, int32_t chromaLineWidth) {
  if (!mb->isAvailable) return;
  // Recorded even where this macroblock is not filtered: its neighbours may be.
  if (!is_intra(mb)) record_blocks(mb);
  // Macroblocks no slice reached keep records of an earlier picture: they are left alone.
  if (!mb->belongSliceHeader || mb->deblockingFilterIdc == 1) return;
  const MacroBlock* a = mb->neighbourMBA;
  const MacroBlock* b = mb->neighbourMBB;
  bool left = a && a->isAvailable;
  bool top = b && b->isAvailable;
  if (mb->deblockingFilterIdc == 2) {
    left = left && a->belongSliceIndex == mb->belongSliceIndex;
    top = top && b->belongSliceIndex == mb->belongSliceIndex;
  }
  // Below indexA 16 alpha is 0 and no line passes the sample tests: at a low QP neither
  // direction is worked out.
  const auto highest = [](int32_t qp, const MacroBlock* n) {
    return std::max(qp, std::max(int32_t(n->qpy), int32_t(n->qpc)));
  };
  int32_t qp = highest(0, mb);
  if (left) qp = highest(qp, a);
  if (top) qp = highest(qp, b);
  if (qp + mb->belongSliceHeader->filterOffsetA < 16) return;
  filter_direction(mb, a, left, true, lumaLineWidth, chromaLineWidth);
  filter_direction(mb, b, top, false, lumaLineWidth, chromaLineWidth);
}

}  // namespace

void Deblocking(MBMan* mbMan, int32_t lumaLineWidth, int32_t chromaLineWidth) {
  for (uint32_t i = 0; i < mbMan->mbSize; ++i)
    DeblockingMb(&mbMan->macroBlocks[i], lumaLineWidth, chromaLineWidth);
}
