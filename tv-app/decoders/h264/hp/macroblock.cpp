#include "tv-app/decoders/h264/hp/macroblock.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "platform/ipp/ipp.h"
#include "tv-app/decoders/h264/hp/cabac.h"
#include "tv-app/decoders/h264/hp/cavlc.h"
#include "tv-app/decoders/h264/hp/inter_prediction.h"
#include "tv-app/decoders/h264/hp/param_types.h"
#include "tv-app/decoders/h264/hp/parameter_sets.h"
#include "tv-app/decoders/h264/hp/quant.h"
#include "tv-app/decoders/h264/hp/slice_decode.h"

namespace {

[[noreturn]] void refuse(DecodeParam* d) {
  d->errorCode = -3;
  ErrorExit(-3);
}

inline int blk_x(int b) { return (b & 1) + ((b >> 2) & 1) * 2; }
inline int blk_y(int b) { return ((b >> 1) & 1) + ((b >> 3) & 1) * 2; }

// A neighbouring location (6.4.12): the macroblock that holds it, or -1, and the position in it.
struct Loc {
  int32_t addr;
  int xW, yW;
};

struct Ctx {
  DecodeParam* d;
  Bitstream* s;
  int32_t addr, sliceId;
  Macroblock* mb;
  uint8_t* nz;        // nzCountLuma of this macroblock
  uint8_t* nzChroma;  // nzCountChroma of this macroblock
  ArithmeticDecoder* ad = nullptr;  // the CABAC engine of the slice, null for CAVLC
  mutable int32_t column = -1;      // the macroblock's (MBAFF: its pair's) column once found
  // The macroblocks A and B (holding luma (-1, 0) and (0, -1)), addr -1 when unavailable, as
  // found with the macroblock's field flag abField (-1: not yet found). In an MBAFF frame the flag
  // may change once after mb_skip_flag is read with the inferred one.
  // Their locations: A's of (-1, 0), B's of (0, -1).
  mutable Loc locA{-1, 0, 0}, locB{-1, 0, 0};
  mutable int abField = -1;
  // The luma locations (-1, 4 * band) left of the macroblock for the same field flag, bit band
  // of leftFound set once found (band 0 is A's).
  mutable Loc leftBand[4]{};
  mutable uint8_t leftFound = 0;
};


// Field scans (the standard's 4x4 and 8x8 field scans), raster position by scan index.
const uint8_t kFieldScan4x4[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
const uint8_t kFieldScan8x8[64] = {
    0,  8,  16, 1,  9,  24, 32, 17, 2,  25, 40, 48, 56, 33, 10, 3,  18, 41, 49, 57, 26, 11,
    4,  19, 34, 42, 50, 58, 27, 12, 5,  20, 35, 43, 51, 59, 28, 13, 6,  21, 36, 44, 52, 60,
    29, 14, 22, 37, 45, 53, 61, 30, 7,  15, 38, 46, 54, 62, 23, 31, 39, 47, 55, 63};

// The neighbouring location (xN, yN) of macroblock addr (defined below) stored into out.
void locate_to(Loc& out, const DecodeParam* d, int32_t addr, int32_t sliceId, int xN, int yN, int maxW, int maxH,
               int32_t column);

// locate_to() as a value. It stores the fields one by one where the caller keeps them: a value
// returned from it would be put together through the stack, a store-to-load stall on every
// search.
inline Loc locate(const DecodeParam* d, int32_t addr, int32_t sliceId, int xN, int yN, int maxW, int maxH,
                  int32_t column) {
  Loc r;
  locate_to(r, d, addr, sliceId, xN, yN, maxW, maxH, column);
  return r;
}

// The context's macroblock's column (its pair's in an MBAFF frame), worked out once.
inline int32_t mb_column(const Ctx& c) {
  if (c.column < 0) c.column = (c.d->mbAffFrameFlag ? c.addr / 2 : c.addr) % c.d->widthInMbs;
  return c.column;
}

// The neighbouring location (xN, yN) of the context's macroblock: inside the macroblock
// answered here, without the call (most of its inner blocks' neighbours are); outside with its
// column worked out once per macroblock (the remainder is a division, and a macroblock asks
// for its neighbours a dozen times).
inline Loc locate_near(const Ctx& c, int xN, int yN, int maxW, int maxH) {
  if (static_cast<unsigned>(xN) < static_cast<unsigned>(maxW) && static_cast<unsigned>(yN) < static_cast<unsigned>(maxH))
    return Loc{c.addr, xN, yN};
  return locate(c.d, c.addr, c.sliceId, xN, yN, maxW, maxH, mb_column(c));
}

// pair is a neighbour (left, above, above-left or above-right) of the pair being decoded,
// whose address the slice's decoding holds inside the picture: never past it, only before the
// picture's start.
bool pair_usable(const DecodeParam* d, int32_t pair, int32_t sliceId) {
  return pair >= 0 && d->mbs[2 * pair].sliceId == sliceId;
}

// (xN, yN) relative to the macroblock's upper-left sample, in a block of maxW x maxH (16 luma,
// 8 chroma); frames without MBAFF by 6.4.12.1, MBAFF frames by Table 6-4. maxW and maxH are
// powers of two (8 or 16), so the wrap of a position into the block is a mask.
// column is the macroblock's column in the picture (its pair's in an MBAFF frame), or -1 to
// work it out here.
void locate_to(Loc& out, const DecodeParam* d, int32_t addr, int32_t sliceId, int xN, int yN, int maxW, int maxH,
               int32_t column) {
  // Inside the macroblock itself (most neighbours of its inner blocks), MBAFF or not.
  if (static_cast<unsigned>(xN) < static_cast<unsigned>(maxW) && static_cast<unsigned>(yN) < static_cast<unsigned>(maxH)) {
    out = Loc{addr, xN, yN};
    return;
  }
  const int32_t w = d->widthInMbs;
  Loc r{-1, (xN + maxW) & (maxW - 1), 0};
  auto usable = [&](int32_t a) { return a >= 0 && d->mbs[a].sliceId == sliceId; };
  if (!d->mbAffFrameFlag) {
    const int32_t x = column >= 0 ? column : addr % w;
    int32_t n = -1;
    if (xN < 0 && yN < 0) n = x > 0 ? addr - w - 1 : -1;
    else if (xN < 0 && yN < maxH) n = x > 0 ? addr - 1 : -1;
    else if (xN < maxW && yN < 0) n = addr - w;
    else if (xN < maxW && yN < maxH) n = addr;
    else if (yN < 0) n = x < w - 1 ? addr - w + 1 : -1;
    if (n >= 0 && (n == addr || usable(n))) r.addr = n;
    r.yW = (yN + maxH) & (maxH - 1);
    { out = r; return; }
  }
  const int32_t pair = addr / 2, px = column >= 0 ? column : pair % w;
  const bool top = (addr & 1) == 0, frame = !d->mbs[addr].fieldFlag;
  const int32_t pA = px > 0 ? pair - 1 : -1, pB = pair - w, pC = px < w - 1 ? pair - w + 1 : -1,
                pD = px > 0 ? pair - w - 1 : -1;
  auto isFrame = [&](int32_t p) { return !d->mbs[2 * p].fieldFlag; };
  int32_t n = -1, yM = 0;
  int32_t X = -1;
  if (xN < 0 && yN < 0) {
    if (frame) {
      if (top) {
        X = pD;
        n = 1;
        yM = yN;
      } else {
        // The sample diagonally next to it: the top macroblock's last row of a frame pair, the
        // bottom field's middle row of a field pair.
        X = pA;
        const bool field = X >= 0 && pair_usable(d, X, sliceId) && !isFrame(X);
        n = field ? 1 : 0;
        yM = field ? (yN + maxH) >> 1 : yN;
      }
    } else {
      X = pD;
      if (top) {
        if (X >= 0 && pair_usable(d, X, sliceId) && isFrame(X)) {
          n = 1;
          yM = 2 * yN;
        } else {
          n = 0;
          yM = yN;
        }
      } else {
        n = 1;
        yM = yN;
      }
    }
  } else if (xN < 0 && yN < maxH) {
    X = pA;
    const bool xf = X >= 0 && pair_usable(d, X, sliceId) && isFrame(X);
    if (frame) {
      if (top) {
        if (xf) { n = 0; yM = yN; }
        else { n = yN % 2; yM = yN >> 1; }
      } else {
        if (xf) { n = 1; yM = yN; }
        else { n = yN % 2; yM = (yN + maxH) >> 1; }
      }
    } else {
      if (top) {
        if (xf) { n = yN < maxH / 2 ? 0 : 1; yM = yN < maxH / 2 ? yN << 1 : (yN << 1) - maxH; }
        else { n = 0; yM = yN; }
      } else {
        if (xf) { n = yN < maxH / 2 ? 0 : 1; yM = yN < maxH / 2 ? (yN << 1) + 1 : (yN << 1) + 1 - maxH; }
        else { n = 1; yM = yN; }
      }
    }
  } else if (xN < maxW && yN < 0) {
    if (frame) {
      if (top) { X = pB; n = 1; yM = yN; }
      else { r.addr = addr - 1; r.yW = (yN + maxH) & (maxH - 1); { out = r; return; } }
    } else {
      X = pB;
      if (top) {
        if (X >= 0 && pair_usable(d, X, sliceId) && isFrame(X)) { n = 1; yM = 2 * yN; }
        else { n = 0; yM = yN; }
      } else { n = 1; yM = yN; }
    }
  } else if (xN < maxW && yN < maxH) {
    r.addr = addr;
    r.yW = yN;
    { out = r; return; }
  } else if (yN < 0) {
    X = pC;
    if (frame) {
      if (top) { n = 1; yM = yN; }
      else { out = r; return; }
    } else {
      if (top) {
        if (X >= 0 && pair_usable(d, X, sliceId) && isFrame(X)) { n = 1; yM = 2 * yN; }
        else { n = 0; yM = yN; }
      } else { n = 1; yM = yN; }
    }
  } else {
    { out = r; return; }
  }
  if (X < 0 || !pair_usable(d, X, sliceId)) { out = r; return; }
  r.addr = 2 * X + n;
  r.yW = (yM + maxH) & (maxH - 1);
  { out = r; return; }
}

bool nxn(const Macroblock* m) { return m->mbType == MB_I4x4 || m->mbType == MB_I8x8; }
bool intra(const Macroblock* m) { return m->mbType >= MB_I16x16; }

Loc locate_luma(const Ctx& c, int xN, int yN);

// Predicted Intra_4x4 / Intra_8x8 mode of a block whose top-left 4x4 block is (x4, y4): the
// modes of the 4x4 blocks holding the samples left of and above that block's corner.
int predicted_mode(const Ctx& c, int x4, int y4) {
  int left = -1, up = -1;
  if (x4 > 0) {
    left = c.mb->intraPredModes[y4 * 4 + x4 - 1];
  } else {
    const Loc l = locate_luma(c, -1, 4 * y4);
    if (l.addr >= 0) {
      const Macroblock* n = &c.d->mbs[l.addr];
      if (c.d->constrained_intra_pred_flag && !intra(n)) return 2;
      left = nxn(n) ? n->intraPredModes[(l.yW >> 2) * 4 + 3] : 2;
    }
  }
  if (y4 > 0) {
    up = c.mb->intraPredModes[(y4 - 1) * 4 + x4];
  } else {
    const Loc l = locate_luma(c, 4 * x4, -1);
    if (l.addr >= 0) {
      const Macroblock* n = &c.d->mbs[l.addr];
      if (c.d->constrained_intra_pred_flag && !intra(n)) return 2;
      up = nxn(n) ? n->intraPredModes[(l.yW >> 2) * 4 + x4] : 2;
    }
  }
  if (left < 0 || up < 0) return 2;
  return left < up ? left : up;
}

int read_mode(Ctx& c, int predicted) {
  SyntaxElement e{};
  if (c.ad) {
    ArithmeticDecoder* a = c.ad;
    if (biari_decode_symbol(a, &a->contexts[68])) {
      e.value = -1;
    } else {
      e.value = biari_decode_symbol(a, &a->contexts[69]);
      e.value |= biari_decode_symbol(a, &a->contexts[69]) << 1;
      e.value |= biari_decode_symbol(a, &a->contexts[69]) << 2;
    }
  } else {
    readSyntaxElement_Intra4x4PredictionMode(&e, c.s);
  }
  if (e.value < 0) return predicted;
  return e.value < predicted ? e.value : e.value + 1;
}

int luma_nc(const Ctx& c, int x4, int y4) {
  int nA = -1, nB = -1;
  if (x4 > 0) {
    nA = c.nz[y4 * 4 + x4 - 1];
  } else {
    const Loc l = locate_near(c, -1, 4 * y4, 16, 16);
    if (l.addr >= 0) nA = c.d->nzCountLuma[static_cast<size_t>(l.addr) * 16 + (l.yW >> 2) * 4 + 3];
  }
  if (y4 > 0) {
    nB = c.nz[(y4 - 1) * 4 + x4];
  } else {
    const Loc l = locate_near(c, 4 * x4, -1, 16, 16);
    if (l.addr >= 0) nB = c.d->nzCountLuma[static_cast<size_t>(l.addr) * 16 + (l.yW >> 2) * 4 + x4];
  }
  if (nA >= 0 && nB >= 0) return (nA + nB + 1) >> 1;
  if (nA >= 0) return nA;
  if (nB >= 0) return nB;
  return 0;
}

int chroma_nc(const Ctx& c, int comp, int x, int y) {
  int nA = -1, nB = -1;
  if (x == 1) {
    nA = c.nzChroma[comp * 4 + y * 2];
  } else {
    const Loc l = locate_near(c, -1, 4 * y, 8, 8);
    if (l.addr >= 0) nA = c.d->nzCountChroma[static_cast<size_t>(l.addr) * 8 + comp * 4 + (l.yW >> 2) * 2 + 1];
  }
  if (y == 1) {
    nB = c.nzChroma[comp * 4 + x];
  } else {
    const Loc l = locate_near(c, 4 * x, -1, 8, 8);
    if (l.addr >= 0) nB = c.d->nzCountChroma[static_cast<size_t>(l.addr) * 8 + comp * 4 + (l.yW >> 2) * 2 + x];
  }
  if (nA >= 0 && nB >= 0) return (nA + nB + 1) >> 1;
  if (nA >= 0) return nA;
  if (nB >= 0) return nB;
  return 0;
}

int16_t* append(DecodeParam* d, int n) {
  int16_t* at = d->coeffWrite;
  const int16_t* end = d->coeffStore + static_cast<size_t>(d->macroblockCount) * 408;
  if (at + n > end) refuse(d);
  memset(at, 0, sizeof(int16_t) * static_cast<size_t>(n));
  d->coeffWrite += n;
  return at;
}

// One block; the error exit for a syntax error or a block ending past the RBSP.
int block(Ctx& c, int nC, int start, int maxNum, const uint8_t* scan, int16_t* out) {
  const int n = Cavlc_ReadBlock(c.s, nC, start, maxNum, scan, out);
  if (n < 0 || Cavlc_PastEnd(c.s)) refuse(c.d);
  return n;
}

// CABAC readers of the macroblock layer (clause 9.3.3.1), over the engine in c.ad.
inline int bin(Ctx& c, int ctxIdx) { return biari_decode_symbol(c.ad, &c.ad->contexts[ctxIdx]); }
inline int bypass(Ctx& c) { return biari_decode_symbol_eq_prob(c.ad); }

// A's and B's locations (luma (-1, 0) and (0, -1)) are those the neighbour search gives, worked
// out directly: for these two locations the search's cases come down to a few (about a fifth
// of its instructions; a macroblock of an MBAFF frame asks for them up to twice, and its motion
// vectors' neighbours again). x is the macroblock's column (its pair's in an MBAFF frame).
[[gnu::always_inline]] inline void ab_locations(const DecodeParam* d, int32_t addr, int32_t sliceId, int32_t x, Loc& a, Loc& b) {
  const int32_t w = d->widthInMbs;
  a = Loc{-1, 15, 0};
  b = Loc{-1, 0, 0};
  if (!d->mbAffFrameFlag) {
    b.yW = 15;
    if (x > 0 && d->mbs[addr - 1].sliceId == sliceId) a.addr = addr - 1;
    if (addr - w >= 0 && d->mbs[addr - w].sliceId == sliceId) b.addr = addr - w;
    return;
  }
  const int32_t pair = addr / 2;
  const bool bottom = addr & 1, frame = !d->mbs[addr].fieldFlag;
  if (x > 0 && pair_usable(d, pair - 1, sliceId)) {
    // The left pair's top macroblock, but for a bottom one: a frame bottom beside a frame pair
    // or a field bottom beside a field pair takes the left bottom; a frame bottom beside a
    // field pair its middle row (8), a field bottom beside a frame pair the second row (1).
    const bool leftFrame = !d->mbs[2 * (pair - 1)].fieldFlag;
    a.addr = 2 * (pair - 1);
    if (bottom && frame == leftFrame) a.addr += 1;
    else if (bottom) a.yW = frame ? 8 : 1;
  }
  if (bottom && frame) {
    b = Loc{addr - 1, 0, 15};  // the pair's top macroblock
  } else if (pair_usable(d, pair - w, sliceId)) {
    // The pair above's bottom macroblock, but for a field top: a frame pair's second last row
    // (14), a field pair's top field (the top macroblock's last row).
    const bool aboveFrame = !d->mbs[2 * (pair - w)].fieldFlag;
    if (!bottom && !frame) b = aboveFrame ? Loc{2 * (pair - w) + 1, 0, 14} : Loc{2 * (pair - w), 0, 15};
    else b = Loc{2 * (pair - w) + 1, 0, 15};
  }
}

// The macroblocks A and B of the current one (holding luma (-1, 0) and (0, -1)), or null.
// Found once for the macroblock's field flag (its syntax elements ask for them several times),
// again only if the flag has changed since.
void find_ab(const Ctx& c) {
  if (c.abField == c.mb->fieldFlag) return;
  Loc a, b;
  ab_locations(c.d, c.addr, c.sliceId, mb_column(c), a, b);
  c.locA = a;
  c.locB = b;
  c.abField = c.mb->fieldFlag;
  c.leftFound = 0;
}

// Whether A (found for the macroblock's field flag) lies in a macroblock of the current one's
// kind: any available one in a frame or field picture, in an MBAFF frame one of a pair of the
// same field-ness. Every location left of the macroblock is then in A's macroblock at the same
// row.
inline bool a_alike(const Ctx& c) {
  return c.locA.addr >= 0 && (!c.d->mbAffFrameFlag || c.d->mbs[c.locA.addr & ~1].fieldFlag == c.mb->fieldFlag);
}

// The luma location (xN, yN) of the context's macroblock, for the locations its inter syntax
// elements' contexts ask for: inside it at once, above it (yN -1) from B's macroblock and yW,
// left of it at the top of a 4-row band from that band's location, found once per macroblock;
// others searched.
Loc locate_luma(const Ctx& c, int xN, int yN) {
  if (static_cast<unsigned>(xN) < 16u && static_cast<unsigned>(yN) < 16u) return Loc{c.addr, xN, yN};
  find_ab(c);
  if (yN == -1 && static_cast<unsigned>(xN) < 16u) return Loc{c.locB.addr, xN, c.locB.yW};
  if (xN == -1 && static_cast<unsigned>(yN) < 16u && (yN & 3) == 0) {
    const int band = yN >> 2;
    if (!(c.leftFound & (1u << band))) {
      c.leftBand[band] = !band ? c.locA : a_alike(c) ? Loc{c.locA.addr, 15, yN} : locate_near(c, -1, yN, 16, 16);
      c.leftFound = static_cast<uint8_t>(c.leftFound | (1u << band));
    }
    return c.leftBand[band];
  }
  return locate_near(c, xN, yN, 16, 16);
}
const Macroblock* mb_a(const Ctx& c) {
  find_ab(c);
  return c.locA.addr >= 0 ? &c.d->mbs[c.locA.addr] : nullptr;
}
const Macroblock* mb_b(const Ctx& c) {
  find_ab(c);
  return c.locB.addr >= 0 ? &c.d->mbs[c.locB.addr] : nullptr;
}

int read_skip_flag_cabac(Ctx& c) {
  const Macroblock* a = mb_a(c);
  const Macroblock* b = mb_b(c);
  const int inc = (a && a->mbType != MB_SKIP) + (b && b->mbType != MB_SKIP);
  return bin(c, (c.d->work->slice_type == SLICE_B ? 24 : 11) + inc);
}

int read_field_flag_cabac(Ctx& c) {
  const int32_t pair = c.addr / 2, w = c.d->widthInMbs;
  const int inc = (mb_column(c) > 0 && pair_usable(c.d, pair - 1, c.sliceId) && c.d->mbs[2 * (pair - 1)].fieldFlag) +
                  (pair_usable(c.d, pair - w, c.sliceId) && c.d->mbs[2 * (pair - w)].fieldFlag);
  return bin(c, 70 + inc);
}

// The I-slice mb_type code of an intra macroblock (0 I_NxN, 1..24 I_16x16, 25 I_PCM); `base`
// is 3 in I slices (with the neighbour context), 17 in P and 32 in B slices.
uint32_t read_intra_type_cabac(Ctx& c, int base, bool intraSlice) {
  if (intraSlice) {
    const Macroblock* a = mb_a(c);
    const Macroblock* b = mb_b(c);
    const int inc = (a && !nxn(a)) + (b && !nxn(b));
    if (!bin(c, 3 + inc)) return 0;
    base = 5;
  } else if (!bin(c, base)) {
    return 0;
  }
  if (biari_decode_final(c.ad)) return 25;
  uint32_t t = 1 + 12 * static_cast<uint32_t>(bin(c, base + 1));
  if (bin(c, base + 2)) t += 4 + 4 * static_cast<uint32_t>(bin(c, base + 2 + intraSlice));
  t += 2 * static_cast<uint32_t>(bin(c, base + 3 + intraSlice));
  t += static_cast<uint32_t>(bin(c, base + 3 + 2 * intraSlice));
  return t;
}

// P mb_type: 0..3 (16x16, 16x8, 8x16, 8x8) or 5 + the intra code.
uint32_t read_p_type_cabac(Ctx& c) {
  if (bin(c, 14)) return 5 + read_intra_type_cabac(c, 17, false);
  if (!bin(c, 15)) return bin(c, 16) ? 3 : 0;
  return bin(c, 17) ? 1 : 2;
}

// B mb_type: 0..22 as coded, or 23 + the intra code.
uint32_t read_b_type_cabac(Ctx& c) {
  const Macroblock* a = mb_a(c);
  const Macroblock* b = mb_b(c);
  const int inc = (a && a->mbType != MB_SKIP && !a->direct16x16) + (b && b->mbType != MB_SKIP && !b->direct16x16);
  if (!bin(c, 27 + inc)) return 0;
  if (!bin(c, 30)) return 1 + static_cast<uint32_t>(bin(c, 32));
  uint32_t bits = static_cast<uint32_t>(bin(c, 31)) << 3;
  bits |= static_cast<uint32_t>(bin(c, 32)) << 2;
  bits |= static_cast<uint32_t>(bin(c, 32)) << 1;
  bits |= static_cast<uint32_t>(bin(c, 32));
  if (bits < 8) return bits + 3;
  if (bits == 13) return 23 + read_intra_type_cabac(c, 32, false);
  if (bits == 14) return 11;
  if (bits == 15) return 22;
  bits = (bits << 1) | static_cast<uint32_t>(bin(c, 32));
  return bits - 4;
}

uint32_t read_sub_type_cabac(Ctx& c, bool b) {
  if (!b) {
    if (bin(c, 21)) return 0;
    if (!bin(c, 22)) return 1;
    return bin(c, 23) ? 2 : 3;
  }
  if (!bin(c, 36)) return 0;
  if (!bin(c, 37)) return 1 + static_cast<uint32_t>(bin(c, 39));
  uint32_t t = 3;
  if (bin(c, 38)) {
    if (bin(c, 39)) return 11 + static_cast<uint32_t>(bin(c, 39));
    t += 4;
  }
  t += 2 * static_cast<uint32_t>(bin(c, 39));
  t += static_cast<uint32_t>(bin(c, 39));
  return t;
}

int read_transform_flag_cabac(Ctx& c) {
  const Macroblock* a = mb_a(c);
  const Macroblock* b = mb_b(c);
  return bin(c, 399 + (a && a->transformSize8x8Flag) + (b && b->transformSize8x8Flag));
}

int read_chroma_mode_cabac(Ctx& c) {
  auto cond = [](const Macroblock* n) {
    return n && n->mbType >= MB_I16x16 && n->mbType != MB_IPCM && n->intraChromaPredMode != 0;
  };
  if (!bin(c, 64 + cond(mb_a(c)) + cond(mb_b(c)))) return 0;
  if (!bin(c, 67)) return 1;
  return bin(c, 67) ? 3 : 2;
}

// coded_block_pattern: the luma bits from the 8x8 blocks left of and above each quadrant
// (unavailable counts as coded), the chroma bins from the macroblocks A and B.
uint8_t read_cbp_cabac(Ctx& c) {
  auto cbp_of = [&](int32_t addr) { return addr >= 0 ? c.d->mbs[addr].cbp : 15; };
  int cbp = 0;
  for (int b8 = 0; b8 < 4; ++b8) {
    const int x = 8 * (b8 & 1), y = 8 * (b8 >> 1);
    int condA, condB;
    if (b8 & 1) {
      condA = !((cbp >> (b8 - 1)) & 1);
    } else {
      // (-1, 0) is A's location; (-1, 8) may be in another macroblock (MBAFF).
      find_ab(c);
      const Loc l = b8 == 0 ? c.locA : locate_luma(c, x - 1, y);
      condA = l.addr >= 0 && !((cbp_of(l.addr) >> ((l.yW >> 3) * 2 + (l.xW >> 3))) & 1);
    }
    if (b8 >> 1) {
      condB = !((cbp >> (b8 - 2)) & 1);
    } else {
      // Above the macroblock only xW follows x: the macroblock and yW are B's.
      find_ab(c);
      const Loc l{c.locB.addr, x, c.locB.yW};
      condB = l.addr >= 0 && !((cbp_of(l.addr) >> ((l.yW >> 3) * 2 + (l.xW >> 3))) & 1);
    }
    if (bin(c, 73 + condA + 2 * condB)) cbp |= 1 << b8;
  }
  if (c.d->sps->chroma_format_idc != 0) {
    const Macroblock* a = mb_a(c);
    const Macroblock* b = mb_b(c);
    if (bin(c, 77 + (a && a->cbp > 15) + 2 * (b && b->cbp > 15)))
      cbp |= bin(c, 81 + (a && (a->cbp >> 5)) + 2 * (b && (b->cbp >> 5))) ? 0x20 : 0x10;
  }
  return static_cast<uint8_t>(cbp);
}

int32_t read_qp_delta_cabac(Ctx& c) {
  ArithmeticDecoder* a = c.ad;
  int32_t k = 0;
  if (bin(c, 60 + (a->lastDQuantNonZero != 0))) {
    k = 1;
    int ctx = 62;
    while (bin(c, ctx)) {
      if (++k > 52) refuse(c.d);
      ctx = 63;
    }
  }
  const int32_t delta = (k & 1) ? (k + 1) / 2 : -(k / 2);
  a->lastDQuantNonZero = delta != 0;
  return delta;
}

// The 8x8 block (x8, y8) of the neighbour holding luma (xN, yN), as a reference-index position,
// or -1.
int32_t ref_ctx_cond(Ctx& c, int l, int xN, int yN) {
  const Loc n = locate_luma(c, xN, yN);
  if (n.addr < 0) return 0;
  const Macroblock* m = &c.d->mbs[n.addr];
  if (m->mbType == MB_IPCM || m->mbType == MB_SKIP) return 0;
  const int8_t* refIdx = l ? c.d->picture->refIdxL1 : c.d->picture->refIdxL0;
  if (!refIdx) return 0;
  const int32_t idx = refIdx[static_cast<size_t>(n.addr) * 4 + (n.yW >> 3) * 2 + (n.xW >> 3)];
  const bool frameBesideField = c.d->mbAffFrameFlag && !c.mb->fieldFlag && m->fieldFlag;
  return idx > (frameBesideField ? 1 : 0);
}

int32_t read_ref_idx_cabac(Ctx& c, int l, int x8, int y8) {
  const int inc = ref_ctx_cond(c, l, 8 * x8 - 1, 8 * y8) + 2 * ref_ctx_cond(c, l, 8 * x8, 8 * y8 - 1);
  if (!bin(c, 54 + inc)) return 0;
  int32_t v = 1;
  int ctx = 58;
  while (bin(c, ctx)) {
    if (++v > 64) refuse(c.d);
    ctx = 59;
  }
  return v;
}

// The absolute mvd components of the neighbour holding luma (xN, yN) added into sum[0] and
// sum[1], the vertical one in the current macroblock's frame or field units.
void add_abs_mvd(Ctx& c, int l, int xN, int yN, int32_t sum[2]) {
  const Loc n = locate_luma(c, xN, yN);
  if (n.addr < 0) return;
  const int16_t* mv = l ? c.d->picture->mvL1 : c.d->picture->mvL0;
  if (!mv) return;
  const size_t at = static_cast<size_t>(n.addr) * 32 + (n.yW >> 2) * 8 + (n.xW >> 2) * 2;
  sum[0] += abs(mv[at]);
  int32_t v = abs(mv[at + 1]);
  if (c.d->mbAffFrameFlag) {
    const bool curField = c.mb->fieldFlag, nField = c.d->mbs[n.addr].fieldFlag;
    if (!curField && nField) v *= 2;
    else if (curField && !nField) v /= 2;
  }
  sum[1] += v;
}

// One mvd component whose neighbours' absolute components add up to sum.
int32_t read_mvd_comp_cabac(Ctx& c, int comp, int32_t sum) {
  const int base = comp ? 47 : 40;
  if (!bin(c, base + (sum < 3 ? 0 : sum <= 32 ? 1 : 2))) return 0;
  int32_t v = 1;
  int ctx = base + 3;
  while (v < 9 && bin(c, ctx)) {
    if (v < 4) ++ctx;
    ++v;
  }
  if (v >= 9) v += exp_golomb_decode_eq_prob(c.ad, 3);
  return bypass(c) ? -v : v;
}

// Residual block kinds: Intra16x16 DC, Intra16x16 AC, luma 4x4, chroma DC, chroma AC, luma 8x8.
enum { CAT_I16DC = 0, CAT_I16AC = 1, CAT_LUMA4x4 = 2, CAT_CHROMA_DC = 3, CAT_CHROMA_AC = 4, CAT_LUMA8x8 = 5 };
const uint16_t kSigBase[2][6] = {{105, 120, 134, 149, 152, 402}, {277, 292, 306, 321, 324, 436}};
const uint16_t kLastBase[2][6] = {{166, 181, 195, 210, 213, 417}, {338, 353, 367, 382, 385, 451}};
const uint16_t kAbsBase[6] = {227, 237, 247, 257, 266, 426};
// ctxIdxInc of significant_coeff_flag in 8x8 blocks by position (frame, field), and of
// last_significant_coeff_flag.
const uint8_t kSig8x8[2][63] = {
    {0, 1,  2,  3,  4,  5,  5,  4,  4,  3,  3,  4,  4,  4,  5,  5,  4,  4,  4,  4,  3,
     3, 6,  7,  7,  7,  8,  9,  10, 9,  8,  7,  7,  6,  11, 12, 13, 11, 6,  7,  8,  9,
     14, 10, 9, 8, 6,  11, 12, 13, 11, 6,  9,  14, 10, 9,  11, 12, 13, 11, 14, 10, 12},
    {0, 1,  1,  2,  2,  3,  3,  4,  5,  6,  7,  7,  7,  8,  4,  5,  6,  9,  10, 10, 8,
     11, 12, 11, 9, 9, 10, 10, 8, 11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9,
     10, 10, 8, 13, 13, 9, 9,  10, 10, 8,  13, 13, 9,  9,  10, 10, 14, 14, 14, 14, 14}};
const uint8_t kLast8x8[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                              2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                              4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};

// The coded_block_flag of the block holding the neighbouring location n (of a plane block) at
// bit `bit(xW, yW)` of its macroblock; an unavailable macroblock counts as coded for intra
// macroblocks only, I_PCM as coded.
template <typename Bit>
[[gnu::always_inline]] inline int cbf_cond_at(const Ctx& c, const Loc& n, Bit bit) {
  if (n.addr < 0) return c.mb->mbType >= MB_I16x16;
  const Macroblock* m = &c.d->mbs[n.addr];
  if (m->mbType == MB_IPCM) return 1;
  return static_cast<int>((m->codedBlockFlags >> bit(n.xW, n.yW)) & 1);
}

// The neighbouring locations the coded_block_flag contexts of one macroblock's residual ask
// for, those outside the macroblock found once each: (-1, yN) for yN a multiple of 4 and
// (xN, -1), in the 16x16 luma or the 8x8 chroma block (others are located each time). A
// location above the block differs only in xW with xN: its macroblock and yW are those of
// (0, -1). The residual is read after the macroblock's type and field flag, so its neighbours
// no longer change while it is read.
class EdgeLocations {
 public:
  // The luma locations (-1, 0) and (0, -1) are A's and B's when the macroblock has found them.
  // So are the luma bands' locations left of it that its intra modes or inter contexts found.
  // The chroma locations (-1, 0) and (0, -1) follow from A's and B's as well: the same
  // macroblocks, B's row the same distance above the block's end, A's middle row (luma row 8,
  // of a field pair beside a frame bottom) chroma row 4 and its other rows (0, 1) the same.
  explicit EdgeLocations(const Ctx& c) : c_(c) {
    if (c.abField == c.mb->fieldFlag) {
      left_[0][0] = c.locA;
      up_[0] = c.locB;
      left_[1][0] = Loc{c.locA.addr, 7, c.locA.yW == 8 ? 4 : c.locA.yW};
      up_[1] = Loc{c.locB.addr, 0, c.locB.yW & 7};
      leftDone_ = 1 | 1u << 4;
      upDone_ = 3;
      if (a_alike(c)) {
        // Every band's left location: A's macroblock at the band's own row.
        for (int band = 1; band < 4; ++band) left_[0][band] = Loc{c.locA.addr, 15, 4 * band};
        left_[1][1] = Loc{c.locA.addr, 7, 4};
        leftDone_ = 0x0F | 0x30;  // luma bands 0-3, chroma bands 0-1
        return;
      }
      for (int band = 1; band < 4; ++band)
        if (c.leftFound & (1u << band)) {
          left_[0][band] = c.leftBand[band];
          leftDone_ = static_cast<uint8_t>(leftDone_ | (1u << band));
        }
    }
  }
  // Inlined where the residual asks (a call there spills the engine held in registers); the
  // searches are made out of line, once each.
  [[gnu::always_inline]] Loc at(int xN, int yN, int size) {
    if (static_cast<unsigned>(xN) < static_cast<unsigned>(size) && static_cast<unsigned>(yN) < static_cast<unsigned>(size))
      return Loc{c_.addr, xN, yN};
    const int plane = size == 8;
    if (xN == -1 && yN >= 0 && yN < size && (yN & 3) == 0) {
      const int band = yN >> 2;
      if (!(leftDone_ & (1u << (plane * 4 + band)))) find_left(plane, band, size);
      return left_[plane][band];
    }
    if (yN == -1 && xN >= 0 && xN < size) {
      if (!(upDone_ & (1u << plane))) find_up(plane, size);
      return Loc{up_[plane].addr, xN, up_[plane].yW};
    }
    return locate_near(c_, xN, yN, size, size);
  }

 private:
  [[gnu::noinline]] void find_left(int plane, int band, int size) {
    locate_to(left_[plane][band], c_.d, c_.addr, c_.sliceId, -1, band * 4, size, size, mb_column(c_));
    leftDone_ = static_cast<uint8_t>(leftDone_ | (1u << (plane * 4 + band)));
  }
  [[gnu::noinline]] void find_up(int plane, int size) {
    locate_to(up_[plane], c_.d, c_.addr, c_.sliceId, 0, -1, size, size, mb_column(c_));
    upDone_ = static_cast<uint8_t>(upDone_ | (1u << plane));
  }
  const Ctx& c_;
  Loc left_[2][4];
  Loc up_[2];
  uint8_t leftDone_ = 0, upDone_ = 0;
};

// Each block kind's first coefficient, number of coefficients and size in the store.
template <int kCat>
struct BlockShape {
  static constexpr int start = kCat == CAT_I16AC || kCat == CAT_CHROMA_AC ? 1 : 0;
  static constexpr int maxNum = kCat == CAT_LUMA8x8 ? 64 : kCat == CAT_CHROMA_DC ? 4 : 16 - start;
  static constexpr int size = kCat == CAT_LUMA8x8 ? 64 : kCat == CAT_CHROMA_DC ? 4 : 16;
};

// Zeroes a block of kCount coefficients (a multiple of 8) with one 16-byte store per 8: GCC
// expands the memset of a 64-coefficient block into a string store whose start-up costs more
// than the block. The store's blocks are only 2-byte aligned.
template <int kCount>
inline void zero_coefficients(int16_t* out) {
  static_assert(kCount % 8 == 0, "whole 16-byte chunks");
  typedef int16_t Chunk __attribute__((vector_size(16)));
  const Chunk zero = {};
  [&]<int... kChunk>(std::integer_sequence<int, kChunk...>) {
    (memcpy(out + 8 * kChunk, &zero, sizeof zero), ...);
  }(std::make_integer_sequence<int, kCount / 8>{});
}

// One residual block: coded_block_flag (unless cbfInc < 0: luma 8x8), the significance map and
// the levels, written straight into the coefficient store at its write position (which the
// caller advances by the block's size when it keeps it): zeroed, each level at
// scan[start + i] (scan null: start + i). Returns the number of coefficients; a block without
// them leaves the store untouched. The block kind is a template argument so that each kind's
// context offsets and sizes are constants; the engine e is the macroblock residual's, on locals
// (`field`: the field scans and contexts); storeEnd is the coefficient store's end.
template <int kCat>
[[gnu::always_inline]] inline int residual_block_cabac(CabacLocal& e, Ctx& c, int field, int cbfInc, const uint8_t* scan,
                                                       const int16_t* storeEnd) {
  using Shape = BlockShape<kCat>;
  uint8_t* const ctx = e.contexts();
  if (kCat != CAT_LUMA8x8 && !e.decode(ctx + 85 + 4 * kCat + cbfInc)) return 0;
  uint8_t* const sig = ctx + kSigBase[field][kCat];
  uint8_t* const last = ctx + kLastBase[field][kCat];
  uint8_t* const abs = ctx + kAbsBase[kCat];
  const uint8_t* const sig8 = kSig8x8[field];
  // Store positions of the significant coefficients in scan order.
  uint8_t pos[64];
  int n = 0, i = 0;
  for (; i < Shape::maxNum - 1; ++i) {
    const int inc = kCat == CAT_LUMA8x8 ? sig8[i] : kCat == CAT_CHROMA_DC ? std::min(i, 2) : i;
    if (!e.decode(sig + inc)) continue;
    pos[n++] = static_cast<uint8_t>(kCat == CAT_CHROMA_DC ? i : scan[Shape::start + i]);
    const int lastInc = kCat == CAT_LUMA8x8 ? kLast8x8[i] : kCat == CAT_CHROMA_DC ? std::min(i, 2) : i;
    if (e.decode(last + lastInc)) break;
  }
  if (i == Shape::maxNum - 1) pos[n++] = static_cast<uint8_t>(kCat == CAT_CHROMA_DC ? i : scan[Shape::start + i]);
  int16_t* const out = c.d->coeffWrite;
  if (out + Shape::size > storeEnd) {
    e.store();
    refuse(c.d);
  }
  if constexpr (Shape::size % 8 == 0) zero_coefficients<Shape::size>(out);
  else memset(out, 0, sizeof(int16_t) * Shape::size);
  int eq1 = 0, gt1 = 0;
  constexpr int gt1Cap = kCat == CAT_CHROMA_DC ? 3 : 4;
  for (int k = n - 1; k >= 0; --k) {
    int32_t v = 0;
    if (e.decode(abs + (gt1 ? 0 : std::min(4, 1 + eq1)))) {
      uint8_t* const gtx = abs + 5 + std::min(gt1Cap, gt1);
      v = 1;
      while (v < 14 && e.decode(gtx)) ++v;
      if (v == 14) v += e.exp_golomb(0);
      ++gt1;
    } else {
      ++eq1;
    }
    out[pos[k]] = static_cast<int16_t>(e.signed_bypass(v + 1));
  }
  return n;
}

void residual_cabac(Ctx& c, bool i16) {
  Macroblock* mb = c.mb;
  DecodeParam* d = c.d;
  mb->lumaCoeffs = static_cast<int32_t>(d->coeffWrite - d->coeffStore);
  const int16_t* const storeEnd = d->coeffStore + static_cast<size_t>(d->macroblockCount) * 408;
  const bool field = mb->fieldFlag || d->structure != STRUCTURE_FRAME;
  const uint8_t* scan4 = field ? kFieldScan4x4 : kZigzag4x4;
  const uint8_t* scan8 = field ? kFieldScan8x8 : kZigzag8x8;
  EdgeLocations edges(c);
  // Inside the macroblock (most blocks' neighbours) its own flags, read here without a search.
  auto cbf_cond = [&](int xN, int yN, int size, auto bit) __attribute__((always_inline)) {
    if (static_cast<unsigned>(xN) < static_cast<unsigned>(size) && static_cast<unsigned>(yN) < static_cast<unsigned>(size))
      return mb->mbType == MB_IPCM ? 1 : static_cast<int>((mb->codedBlockFlags >> bit(xN, yN)) & 1);
    return cbf_cond_at(c, edges.at(xN, yN, size), bit);
  };
  // One engine on locals for all the macroblock's blocks, written back once at the end (the
  // searches above never touch the engine).
  CabacLocal e(c.ad);
  const int fieldCtx = field;
  auto luma_bit = [](int xW, int yW) { return 1 + (yW >> 2) * 4 + (xW >> 2); };
  if (i16) {
    auto dc_bit = [](int, int) { return 0; };
    const int inc = cbf_cond(-1, 0, 16, dc_bit) + 2 * cbf_cond(0, -1, 16, dc_bit);
    if (residual_block_cabac<CAT_I16DC>(e, c, fieldCtx, inc, scan4, storeEnd) > 0) {
      mb->codedBlockFlags |= 1;
      mb->storedBlocks |= 1;
      d->coeffWrite += 16;
    }
  }
  if (mb->transformSize8x8Flag) {
    for (int b8 = 0; b8 < 4; ++b8) {
      if (!(mb->cbp & (1 << b8))) continue;
      // An 8x8 block has no coded_block_flag: it always holds a coefficient.
      const int n = residual_block_cabac<CAT_LUMA8x8>(e, c, fieldCtx, -1, scan8, storeEnd);
      const int x4 = 2 * (b8 & 1), y4 = b8 & 2;
      for (int i = 0; i < 4; ++i) {
        const int at = (y4 + (i >> 1)) * 4 + x4 + (i & 1);
        c.nz[at] = static_cast<uint8_t>(n);
        mb->codedBlockFlags |= 1u << (1 + at);
      }
      mb->storedBlocks |= 1u << (1 + b8);
      d->coeffWrite += 64;
    }
  } else {
    // The coded_block_flag conditions of the blocks on a 5 x 5 grid, bit 5 (y4 + 1) + x4 + 1 for
    // block (x4, y4), row and column -1 the neighbouring macroblocks' blocks: each block's two
    // conditions are then two shifts, without a branch on whether its neighbours lie inside the
    // macroblock (a pattern of the block index the branch predictor learnt poorly). The
    // neighbours outside are looked up only beside coded quadrants, as each block would.
    uint32_t grid = 0;
    for (int k = 0; k < 4; ++k) {
      if (mb->cbp & (1 << (2 * (k >> 1)))) grid |= static_cast<uint32_t>(cbf_cond(-1, 4 * k, 16, luma_bit)) << (5 * (k + 1));
      if (mb->cbp & (1 << (k >> 1))) grid |= static_cast<uint32_t>(cbf_cond(4 * k, -1, 16, luma_bit)) << (k + 1);
    }
    for (int b = 0; b < 16; ++b) {
      const int b8 = b >> 2;
      if (!(mb->cbp & (1 << b8))) continue;
      const int x4 = blk_x(b), y4 = blk_y(b);
      const int at = 5 * (y4 + 1) + x4 + 1;
      const int inc = static_cast<int>((grid >> (at - 1)) & 1) + 2 * static_cast<int>((grid >> (at - 5)) & 1);
      const int n = i16 ? residual_block_cabac<CAT_I16AC>(e, c, fieldCtx, inc, scan4, storeEnd)
                        : residual_block_cabac<CAT_LUMA4x4>(e, c, fieldCtx, inc, scan4, storeEnd);
      c.nz[y4 * 4 + x4] = static_cast<uint8_t>(n);
      if (n > 0) {
        grid |= 1u << at;
        mb->codedBlockFlags |= 1u << (1 + y4 * 4 + x4);
        mb->storedBlocks |= 1u << (1 + b);
        d->coeffWrite += 16;
      }
    }
  }
  mb->chromaCoeffs = static_cast<int32_t>(d->coeffWrite - d->coeffStore);
  if (d->sps->chroma_format_idc == 0) {
    e.store();
    return;
  }
  if (mb->cbp & 0x30) {
    for (int k = 0; k < 2; ++k) {
      auto dc_bit = [k](int, int) { return 17 + k; };
      const int inc = cbf_cond(-1, 0, 8, dc_bit) + 2 * cbf_cond(0, -1, 8, dc_bit);
      if (residual_block_cabac<CAT_CHROMA_DC>(e, c, fieldCtx, inc, nullptr, storeEnd) > 0) {
        mb->codedBlockFlags |= 1u << (17 + k);
        mb->storedBlocks |= 1u << (17 + k);
        d->coeffWrite += 4;
      }
    }
  }
  if (mb->cbp & 0x20) {
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 4; ++j) {
        const int x = j & 1, y = j >> 1;
        auto ac_bit = [k](int xW, int yW) { return 19 + 4 * k + (yW >> 2) * 2 + (xW >> 2); };
        const int inc = cbf_cond(4 * x - 1, 4 * y, 8, ac_bit) + 2 * cbf_cond(4 * x, 4 * y - 1, 8, ac_bit);
        const int n = residual_block_cabac<CAT_CHROMA_AC>(e, c, fieldCtx, inc, scan4, storeEnd);
        c.nzChroma[k * 4 + j] = static_cast<uint8_t>(n);
        if (n > 0) {
          mb->codedBlockFlags |= 1u << (19 + 4 * k + j);
          mb->storedBlocks |= 1u << (19 + 4 * k + j);
          d->coeffWrite += 16;
        }
      }
  }
  e.store();
}

void residual(Ctx& c, bool i16) {
  if (c.ad) return residual_cabac(c, i16);
  Macroblock* mb = c.mb;
  DecodeParam* d = c.d;
  mb->lumaCoeffs = static_cast<int32_t>(d->coeffWrite - d->coeffStore);
  const bool field = mb->fieldFlag || d->structure != STRUCTURE_FRAME;
  const uint8_t* scan4 = field ? kFieldScan4x4 : kZigzag4x4;
  const uint8_t* scan8 = field ? kFieldScan8x8 : kZigzag8x8;
  int16_t tmp[16];
  if (i16) {
    memset(tmp, 0, sizeof tmp);
    if (block(c, luma_nc(c, 0, 0), 0, 16, scan4, tmp) > 0) {
      mb->storedBlocks |= 1;
      memcpy(append(d, 16), tmp, sizeof tmp);
    }
  }
  if (mb->transformSize8x8Flag) {
    for (int b8 = 0; b8 < 4; ++b8) {
      if (!(mb->cbp & (1 << b8))) continue;
      int16_t t64[64] = {};
      bool any = false;
      for (int i = 0; i < 4; ++i) {
        const int x4 = 2 * (b8 & 1) + (i & 1), y4 = (b8 & 2) + (i >> 1);
        memset(tmp, 0, sizeof tmp);
        const int n = block(c, luma_nc(c, x4, y4), 0, 16, nullptr, tmp);
        c.nz[y4 * 4 + x4] = static_cast<uint8_t>(n);
        for (int k = 0; k < 16; ++k) t64[4 * k + i] = tmp[k];
        any = any || n > 0;
      }
      if (any) {
        mb->storedBlocks |= 1u << (1 + b8);
        int16_t* out = append(d, 64);
        for (int k = 0; k < 64; ++k) out[scan8[k]] = t64[k];
      }
    }
  } else {
    for (int b = 0; b < 16; ++b) {
      const int b8 = b >> 2;
      if (!(mb->cbp & (1 << b8))) continue;
      const int x4 = blk_x(b), y4 = blk_y(b);
      memset(tmp, 0, sizeof tmp);
      const int n = block(c, luma_nc(c, x4, y4), i16 ? 1 : 0, i16 ? 15 : 16, scan4, tmp);
      c.nz[y4 * 4 + x4] = static_cast<uint8_t>(n);
      if (n > 0) {
        mb->storedBlocks |= 1u << (1 + b);
        memcpy(append(d, 16), tmp, sizeof tmp);
      }
    }
  }
  mb->chromaCoeffs = static_cast<int32_t>(d->coeffWrite - d->coeffStore);
  if (d->sps->chroma_format_idc == 0) return;
  if (mb->cbp & 0x30) {
    for (int k = 0; k < 2; ++k) {
      int16_t dc[4] = {};
      if (block(c, -1, 0, 4, nullptr, dc) > 0) {
        mb->storedBlocks |= 1u << (17 + k);
        memcpy(append(d, 4), dc, sizeof dc);
      }
    }
  }
  if (mb->cbp & 0x20) {
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 4; ++j) {
        memset(tmp, 0, sizeof tmp);
        const int n = block(c, chroma_nc(c, k, j & 1, j >> 1), 1, 15, scan4, tmp);
        c.nzChroma[k * 4 + j] = static_cast<uint8_t>(n);
        if (n > 0) {
          mb->storedBlocks |= 1u << (19 + 4 * k + j);
          memcpy(append(d, 16), tmp, sizeof tmp);
        }
      }
  }
}

void set_chroma_qp(DecodeParam* d, Macroblock* mb, int32_t qp) {
  mb->qpCb = static_cast<int8_t>(QP_SCALE_CR[QPClip(qp + d->chroma_qp_index_offset)]);
  mb->qpCr = static_cast<int8_t>(QP_SCALE_CR[QPClip(qp + d->second_chroma_qp_index_offset)]);
}

void read_qp_delta(Ctx& c) {
  const int32_t delta = c.ad ? read_qp_delta_cabac(c) : se_v(c.s);
  if (delta < -26 || delta > 25) refuse(c.d);
  int32_t qp = c.d->qp + delta;
  if (qp > 51) qp -= 52;
  if (qp < 0) qp += 52;
  c.d->qp = qp;
}

void pcm(Ctx& c) {
  Macroblock* mb = c.mb;
  DecodeParam* d = c.d;
  const bool chroma = d->sps->chroma_format_idc != 0;
  if (c.ad) {
    // The samples are whole bytes after the engine's position; the engine starts again after them.
    c.s->bitOffset = static_cast<int32_t>(cabac_pcm_start(c.ad) - c.s->rbspData) * 8;
  } else {
    c.s->bitOffset = (c.s->bitOffset + 7) & ~7;
  }
  mb->lumaCoeffs = static_cast<int32_t>(d->coeffWrite - d->coeffStore);
  int16_t* luma = append(d, 256);
  for (int i = 0; i < 256; ++i) luma[i] = static_cast<int16_t>(u_v(8, c.s));
  mb->chromaCoeffs = static_cast<int32_t>(d->coeffWrite - d->coeffStore);
  if (chroma) {
    int16_t* cs = append(d, 128);
    for (int i = 0; i < 128; ++i) cs[i] = static_cast<int16_t>(u_v(8, c.s));
  }
  if (c.ad) {
    arideco_start_decoding(c.ad, c.s->rbspData, c.s->byteLength, c.s->bitOffset >> 3, &d->errorCode);
    c.ad->lastDQuantNonZero = 0;
  }
  mb->codedBlockFlags = 0x7FFFFFF;
  memset(c.nz, 16, 16);
  memset(c.nzChroma, 16, 8);
  mb->cbp = 63;
  for (auto& m : mb->intraPredModes) m = 2;
  mb->intraChromaPredMode = 0;
  mb->qp = 0;
  set_chroma_qp(d, mb, 0);
}

// An intra macroblock with its I-slice mb_type code.
void decode_intra(Ctx& c, uint32_t mbType) {
  DecodeParam* d = c.d;
  Macroblock* mb = c.mb;
  if (mbType > 25) refuse(d);
  if (mbType == 25) {
    mb->mbType = MB_IPCM;
    pcm(c);
    return;
  }
  const bool i16 = mbType != 0;
  if (i16) {
    mb->mbType = MB_I16x16;
    const uint32_t t = mbType - 1;
    mb->intra16x16PredMode = static_cast<uint8_t>(t % 4);
    mb->cbp = static_cast<uint8_t>((((t / 4) % 3) << 4) | (t >= 12 ? 15 : 0));
    for (auto& m : mb->intraPredModes) m = 2;
  } else {
    mb->transformSize8x8Flag = d->pps->transform_8x8_mode_flag
                                   ? static_cast<uint8_t>(c.ad ? read_transform_flag_cabac(c) : u_1(c.s))
                                   : 0;
    mb->mbType = mb->transformSize8x8Flag ? MB_I8x8 : MB_I4x4;
    if (mb->transformSize8x8Flag) {
      for (int b8 = 0; b8 < 4; ++b8) {
        const int x4 = 2 * (b8 & 1), y4 = b8 & 2;
        const int mode = read_mode(c, predicted_mode(c, x4, y4));
        for (int i = 0; i < 4; ++i) mb->intraPredModes[(y4 + (i >> 1)) * 4 + x4 + (i & 1)] = static_cast<int8_t>(mode);
      }
    } else {
      for (int b = 0; b < 16; ++b) {
        const int x4 = blk_x(b), y4 = blk_y(b);
        mb->intraPredModes[y4 * 4 + x4] = static_cast<int8_t>(read_mode(c, predicted_mode(c, x4, y4)));
      }
    }
  }
  if (d->sps->chroma_format_idc != 0) {
    const uint32_t chromaMode = c.ad ? static_cast<uint32_t>(read_chroma_mode_cabac(c)) : ue_v(c.s);
    if (chromaMode > 3) refuse(d);
    mb->intraChromaPredMode = static_cast<uint8_t>(chromaMode);
  }
  if (!i16 && c.ad) {
    mb->cbp = read_cbp_cabac(c);
  } else if (!i16) {
    SyntaxElement e{};
    if (d->sps->chroma_format_idc != 0)
      readSyntaxElement_VLC_Cbp_Intra_YUV420(&e, c.s);
    else
      readSyntaxElement_VLC_Cbp_Intra_YUV400(&e, c.s);
    mb->cbp = static_cast<uint8_t>(e.value);
  }
  if (mb->cbp || i16) read_qp_delta(c);
  else if (c.ad) c.ad->lastDQuantNonZero = 0;
  mb->qp = static_cast<int8_t>(d->qp);
  set_chroma_qp(d, mb, d->qp);
  if (mb->cbp || i16) residual(c, i16);
}

// Inter macroblocks. Partition shapes and prediction directions (1 list 0, 2 list 1, 3 both)
// of the P and B mb_type codes, and of the sub_mb_type codes.
struct InterType {
  uint8_t parts;  // 1 (16x16), 2 (16x8 or 8x16), 4 (8x8 sub-macroblocks), 0 direct
  uint8_t wide;   // 1 for 16x8
  uint8_t dir[2];
};
const InterType kPTypes[5] = {{1, 0, {1, 0}}, {2, 1, {1, 1}}, {2, 0, {1, 1}}, {4, 0, {0, 0}}, {4, 0, {0, 0}}};
const InterType kBTypes[23] = {
    {0, 0, {0, 0}}, {1, 0, {1, 0}}, {1, 0, {2, 0}}, {1, 0, {3, 0}}, {2, 1, {1, 1}}, {2, 0, {1, 1}},
    {2, 1, {2, 2}}, {2, 0, {2, 2}}, {2, 1, {1, 2}}, {2, 0, {1, 2}}, {2, 1, {2, 1}}, {2, 0, {2, 1}},
    {2, 1, {1, 3}}, {2, 0, {1, 3}}, {2, 1, {2, 3}}, {2, 0, {2, 3}}, {2, 1, {3, 1}}, {2, 0, {3, 1}},
    {2, 1, {3, 2}}, {2, 0, {3, 2}}, {2, 1, {3, 3}}, {2, 0, {3, 3}}, {4, 0, {0, 0}}};
// Sub-macroblocks: direction (0 direct), width and height in 4x4 blocks, partition code.
struct SubType {
  uint8_t dir, w4, h4, code;
};
const SubType kPSub[4] = {{1, 2, 2, SUB_8x8}, {1, 2, 1, SUB_8x4}, {1, 1, 2, SUB_4x8}, {1, 1, 1, SUB_4x4}};
const SubType kBSub[13] = {{0, 2, 2, SUB_DIRECT}, {1, 2, 2, SUB_8x8}, {2, 2, 2, SUB_8x8}, {3, 2, 2, SUB_8x8},
                           {1, 2, 1, SUB_8x4},    {1, 1, 2, SUB_4x8}, {2, 2, 1, SUB_8x4}, {2, 1, 2, SUB_4x8},
                           {3, 2, 1, SUB_8x4},    {3, 1, 2, SUB_4x8}, {1, 1, 1, SUB_4x4}, {2, 1, 1, SUB_4x4},
                           {3, 1, 1, SUB_4x4}};
// Direction bits (1 list 0, 2 list 1, 3 both) as a prediction direction; 0 (direct) counts as both.
uint8_t pred_dir(uint8_t bits) { return bits == 1 ? PRED_L0 : bits == 2 ? PRED_L1 : PRED_BI; }

// The list a macroblock's indices refer to: 0/1 for frame macroblocks and pictures, 2/3 (top)
// or 4/5 (bottom) for field macroblocks of MBAFF frames.
int list_set(const Ctx& c, int l) {
  if (!c.d->mbAffFrameFlag || !c.mb->fieldFlag) return l;
  return ((c.addr & 1) ? 4 : 2) + l;
}

int32_t read_ref_idx(Ctx& c, int l, int x8, int y8) {
  const int32_t active = c.d->work->numRefIdxActive[l] * (c.mb->fieldFlag ? 2 : 1);
  int32_t v = 0;
  if (c.ad) {
    if (active > 1) v = read_ref_idx_cabac(c, l, x8, y8);
  } else if (active == 2)
    v = 1 - static_cast<int32_t>(u_1(c.s));
  else if (active > 2)
    v = static_cast<int32_t>(std::min<uint32_t>(ue_v(c.s), 64));
  return v;
}

// Index of (x4, y4) for list l: the reference index and the picture go to every covered 8x8.
void store_ref(Ctx& c, const Slice* slice, int l, int x8, int y8, int w8, int h8, int32_t idx) {
  const int set = list_set(c, l);
  if (idx < 0 || idx >= slice->listSize[set] || idx >= MAX_REF_LIST || !slice->refList[set][idx]) refuse(c.d);
  StorablePicture* p = c.d->picture;
  int8_t* refIdx = l ? p->refIdxL1 : p->refIdxL0;
  uint64_t* refPic = l ? p->refPicIdL1 : p->refPicIdL0;
  for (int y = y8; y < y8 + h8; ++y)
    for (int x = x8; x < x8 + w8; ++x) {
      const size_t at = static_cast<size_t>(c.addr) * 4 + y * 2 + x;
      if (refIdx) refIdx[at] = static_cast<int8_t>(idx);
      if (refPic) refPic[at] = reinterpret_cast<uintptr_t>(slice->refList[set][idx]);
    }
}

// mvd of one partition (in 4x4 blocks), written into every 4x4 entry it covers.
void read_mvd(Ctx& c, int l, int x4, int y4, int w4, int h4) {
  int32_t mx, my;
  if (c.ad) {
    // Both components' contexts from one look at each neighbour (A, then B).
    int32_t sum[2] = {0, 0};
    add_abs_mvd(c, l, 4 * x4 - 1, 4 * y4, sum);
    add_abs_mvd(c, l, 4 * x4, 4 * y4 - 1, sum);
    mx = read_mvd_comp_cabac(c, 0, sum[0]);
    my = read_mvd_comp_cabac(c, 1, sum[1]);
  } else {
    mx = se_v(c.s);
    my = se_v(c.s);
  }
  if (mx < -32768 || mx > 32767 || my < -32768 || my > 32767) refuse(c.d);
  int16_t* mv = l ? c.d->picture->mvL1 : c.d->picture->mvL0;
  if (!mv) return;
  for (int y = y4; y < y4 + h4; ++y)
    for (int x = x4; x < x4 + w4; ++x) {
      const size_t at = static_cast<size_t>(c.addr) * 32 + y * 8 + x * 2;
      mv[at] = static_cast<int16_t>(mx);
      mv[at + 1] = static_cast<int16_t>(my);
    }
}

// A macroblock predicted wholly in direct mode (B_Direct_16x16, B_Skip).
void set_direct(const DecodeParam* d, Macroblock* mb) {
  mb->partitionShape = d->direct_8x8_inference_flag ? MB_PART_8x8 : MB_PART_SMALL;
  for (int k = 0; k < 4; ++k) {
    mb->subMbType[k] = SUB_DIRECT;
    mb->predDir[k] = PRED_BI;
  }
}

void decode_inter(Ctx& c, const Slice* slice, const InterType& t, bool ref0) {
  DecodeParam* d = c.d;
  Macroblock* mb = c.mb;
  const bool b = d->work->slice_type == SLICE_B;
  mb->mbType = MB_INTER;
  for (auto& m : mb->intraPredModes) m = 2;
  bool small = false;  // a sub-macroblock partition below 8x8 (or a direct one without 8x8 inference)
  if (t.parts == 4) {
    SubType sub[4];
    for (int k = 0; k < 4; ++k) {
      const uint32_t code = c.ad ? read_sub_type_cabac(c, b) : ue_v(c.s);
      if (code > (b ? 12u : 3u)) refuse(d);
      sub[k] = b ? kBSub[code] : kPSub[code];
      if (sub[k].dir == 0 ? !d->direct_8x8_inference_flag : (sub[k].w4 != 2 || sub[k].h4 != 2)) small = true;
      mb->subMbType[k] = sub[k].code;
      mb->predDir[k] = pred_dir(sub[k].dir);
    }
    mb->partitionShape = small ? MB_PART_SMALL : MB_PART_8x8;
    for (int l = 0; l < 2; ++l)
      for (int k = 0; k < 4; ++k) {
        if (sub[k].dir == 0 || !(sub[k].dir & (1 << l))) continue;
        const int32_t idx = ref0 ? 0 : read_ref_idx(c, l, k & 1, k >> 1);
        store_ref(c, slice, l, k & 1, k >> 1, 1, 1, idx);
      }
    for (int l = 0; l < 2; ++l)
      for (int k = 0; k < 4; ++k) {
        if (sub[k].dir == 0 || !(sub[k].dir & (1 << l))) continue;
        for (int y = 0; y < 2; y += sub[k].h4)
          for (int x = 0; x < 2; x += sub[k].w4)
            read_mvd(c, l, 2 * (k & 1) + x, 2 * (k >> 1) + y, sub[k].w4, sub[k].h4);
      }
  } else if (t.parts > 0) {
    mb->partitionShape = t.parts == 1 ? MB_PART_16x16 : t.wide ? MB_PART_16x8 : MB_PART_8x16;
    for (int k = 0; k < 4; ++k) {
      const int part = t.parts == 1 ? 0 : t.wide ? k >> 1 : k & 1;
      mb->subMbType[k] = static_cast<uint8_t>(SUB_16x16 + mb->partitionShape);
      mb->predDir[k] = pred_dir(t.dir[part]);
    }
    for (int l = 0; l < 2; ++l)
      for (int part = 0; part < t.parts; ++part) {
        if (!(t.dir[part] & (1 << l))) continue;
        const int32_t idx = t.parts == 1 ? read_ref_idx(c, l, 0, 0)
                            : t.wide     ? read_ref_idx(c, l, 0, part)
                                         : read_ref_idx(c, l, part, 0);
        if (t.parts == 1) store_ref(c, slice, l, 0, 0, 2, 2, idx);
        else if (t.wide) store_ref(c, slice, l, 0, part, 2, 1, idx);
        else store_ref(c, slice, l, part, 0, 1, 2, idx);
      }
    for (int l = 0; l < 2; ++l)
      for (int part = 0; part < t.parts; ++part) {
        if (!(t.dir[part] & (1 << l))) continue;
        if (t.parts == 1) read_mvd(c, l, 0, 0, 4, 4);
        else if (t.wide) read_mvd(c, l, 0, 2 * part, 4, 2);
        else read_mvd(c, l, 2 * part, 0, 2, 4);
      }
  } else {
    set_direct(d, mb);
    mb->direct16x16 = 1;
    small = mb->partitionShape == MB_PART_SMALL;  // B_Direct_16x16 without 8x8 inference
  }
  if (c.ad) {
    mb->cbp = read_cbp_cabac(c);
  } else {
    SyntaxElement e{};
    if (d->sps->chroma_format_idc != 0)
      readSyntaxElement_VLC_Cbp_Inter_YUV420(&e, c.s);
    else
      readSyntaxElement_VLC_Cbp_Inter_YUV400(&e, c.s);
    mb->cbp = static_cast<uint8_t>(e.value);
  }
  if ((mb->cbp & 15) && d->pps->transform_8x8_mode_flag && !small)
    mb->transformSize8x8Flag = static_cast<uint8_t>(c.ad ? read_transform_flag_cabac(c) : u_1(c.s));
  if (mb->cbp) read_qp_delta(c);
  else if (c.ad) c.ad->lastDQuantNonZero = 0;
  mb->qp = static_cast<int8_t>(d->qp);
  set_chroma_qp(d, mb, d->qp);
  if (mb->cbp) residual(c, false);
}

void decode_one(Ctx& c, const Slice* slice) {
  const uint32_t code = !c.ad                                 ? ue_v(c.s)
                        : c.d->work->slice_type == SLICE_P ? read_p_type_cabac(c)
                        : c.d->work->slice_type == SLICE_B ? read_b_type_cabac(c)
                                                            : read_intra_type_cabac(c, 3, true);
  switch (c.d->work->slice_type) {
    case SLICE_P:
      if (code < 5) return decode_inter(c, slice, kPTypes[code], code == 4);
      return decode_intra(c, code - 5);
    case SLICE_B:
      if (code < 23) return decode_inter(c, slice, kBTypes[code], false);
      return decode_intra(c, code - 23);
    default:
      return decode_intra(c, code);
  }
}

// A skipped macroblock: no syntax, no coefficients.
void skip_mb(Ctx& c) {
  c.mb->mbType = MB_SKIP;
  for (auto& m : c.mb->intraPredModes) m = 2;
  if (c.d->work->slice_type == SLICE_B) {
    set_direct(c.d, c.mb);
  } else {  // P_Skip: one 16x16 list-0 partition
    c.mb->partitionShape = MB_PART_16x16;
    for (int k = 0; k < 4; ++k) {
      c.mb->subMbType[k] = SUB_16x16;
      c.mb->predDir[k] = PRED_L0;
    }
  }
  c.mb->qp = static_cast<int8_t>(c.d->qp);
  set_chroma_qp(c.d, c.mb, c.d->qp);
}

void set_neighbours(Ctx& c) {
  Macroblock* mb = c.mb;
  find_ab(c);
  mb->availA = c.locA.addr >= 0;
  mb->availB = c.locB.addr >= 0;
  // C and D (holding (16, -1) and (-1, -1)) only for their availability, which is that of
  // the macroblock (MBAFF: the pair) above right and above left, or in an MBAFF frame for a
  // frame bottom macroblock none above right and the pair on the left as D (Table 6-4): no
  // search needed.
  const DecodeParam* d = c.d;
  const int32_t w = d->widthInMbs, x = mb_column(c);
  if (!d->mbAffFrameFlag) {
    auto usable = [&](int32_t a) { return a >= 0 && d->mbs[a].sliceId == c.sliceId; };
    mb->availC = x < w - 1 && usable(c.addr - w + 1);
    mb->availD = x > 0 && usable(c.addr - w - 1);
  } else {
    const int32_t pair = c.addr / 2;
    const bool frameBottom = (c.addr & 1) && !mb->fieldFlag;
    mb->availC = !frameBottom && x < w - 1 && pair_usable(d, pair - w + 1, c.sliceId);
    mb->availD = x > 0 && pair_usable(d, frameBottom ? pair - 1 : pair - w - 1, c.sliceId);
  }
  mb->intraEdgeFlags = static_cast<uint8_t>((mb->availA ? 0 : IPP_EDGE_LEFT) | (mb->availB ? 0 : IPP_EDGE_UPPER) |
                                            (mb->availC ? 0 : IPP_EDGE_UPPER_RIGHT) |
                                            (mb->availD ? 0 : IPP_EDGE_UPPER_LEFT));
}

}  // namespace

NeighbourLocation LocateNeighbour(const DecodeParam* d, int32_t addr, int32_t sliceId, int xN, int yN, int maxW,
                                  int maxH) {
  if (static_cast<unsigned>(xN) < static_cast<unsigned>(maxW) && static_cast<unsigned>(yN) < static_cast<unsigned>(maxH))
    return NeighbourLocation{addr, xN, yN};
  const Loc l = locate(d, addr, sliceId, xN, yN, maxW, maxH, -1);
  return NeighbourLocation{l.addr, l.xW, l.yW};
}

void LocateNeighboursAB(const DecodeParam* d, int32_t addr, int32_t sliceId, NeighbourLocation* a,
                        NeighbourLocation* b) {
  Loc la, lb;
  ab_locations(d, addr, sliceId, (d->mbAffFrameFlag ? addr / 2 : addr) % d->widthInMbs, la, lb);
  *a = NeighbourLocation{la.addr, la.xW, la.yW};
  *b = NeighbourLocation{lb.addr, lb.xW, lb.yW};
}

void CompleteSkippedMB(DecodeParam* d, int32_t from, int32_t to, int32_t) {
  for (int32_t addr = from; addr < to && addr < d->picSizeInMbs; ++addr) {
    Macroblock* mb = &d->mbs[addr];
    memset(mb, 0, sizeof *mb);
    // Of no slice: the next slice was coded with these neighbours unavailable, and its
    // coefficient-count contexts must see them so to parse.
    mb->sliceId = kConcealedSlice;
    mb->deblockIdc = 1;
    mb->mbType = MB_I16x16;
    mb->intra16x16PredMode = 2;
    mb->intraChromaPredMode = 0;
    mb->intraEdgeFlags = IPP_EDGE_LEFT | IPP_EDGE_UPPER | IPP_EDGE_UPPER_LEFT | IPP_EDGE_UPPER_RIGHT;
    mb->qp = mb->qpCb = mb->qpCr = 12;
    for (auto& m : mb->intraPredModes) m = 2;
    mb->lumaCoeffs = mb->chromaCoeffs = static_cast<int32_t>(d->coeffWrite - d->coeffStore);
    memset(d->nzCountLuma + static_cast<size_t>(addr) * 16, 0, 16);
    memset(d->nzCountChroma + static_cast<size_t>(addr) * 8, 0, 8);
  }
  if (to > d->nextMb) d->nextMb = to;
}

void InitMacroblocks(DecodeParam* d) {
  const size_t count = d->macroblockCount;
  if (!d->mbs) {
    d->mbs = static_cast<Macroblock*>(calloc(count ? count : 1, sizeof(Macroblock)));
    if (!d->mbs) ErrorExit(-1);
  }
  if (!d->levelScale) {
    d->levelScale = static_cast<LevelScale*>(calloc(1, sizeof(LevelScale)));
    if (!d->levelScale) ErrorExit(-1);
  }
  for (int32_t i = 0; i < d->picSizeInMbs && static_cast<size_t>(i) < count; ++i) d->mbs[i].sliceId = kNoSlice;
  d->coeffWrite = d->coeffStore;
}

namespace {

// The field decoding flag a skipped pair takes: that of the left pair, else of the upper pair,
// else frame.
uint8_t inferred_field_flag(DecodeParam* d, int32_t addr, int32_t sliceId, int32_t column) {
  const int32_t pair = addr / 2, w = d->widthInMbs;
  if (column > 0 && pair_usable(d, pair - 1, sliceId)) return d->mbs[2 * (pair - 1)].fieldFlag;
  if (pair_usable(d, pair - w, sliceId)) return d->mbs[2 * (pair - w)].fieldFlag;
  return 0;
}

}  // namespace

int32_t DecodeSliceMacroblocksCAVLC(DecodeParam* d, const Slice* slice, int32_t sliceIndex, Bitstream* s) {
  SliceWork* w = d->work;
  int32_t addr = w->startMbNr;
  if (addr < d->nextMb) refuse(d);  // overlapping slices
  if (addr > d->nextMb) CompleteSkippedMB(d, d->nextMb, addr, sliceIndex);
  d->qp = w->qp;
  if (d->qp < 0 || d->qp > 51) refuse(d);
  const bool intraSlice = w->slice_type == SLICE_I;
  int32_t skipRun = -1;
  bool prevSkipped = false;
  for (;;) {
    Macroblock* mb = &d->mbs[addr];
    memset(mb, 0, sizeof *mb);
    Ctx c{d, s, addr, sliceIndex, mb, d->nzCountLuma + static_cast<size_t>(addr) * 16,
          d->nzCountChroma + static_cast<size_t>(addr) * 8};
    memset(c.nz, 0, 16);
    memset(c.nzChroma, 0, 8);
    const bool bottom = d->mbAffFrameFlag && (addr & 1);
    if (!intraSlice && skipRun < 0) {
      const uint32_t run = ue_v(s);
      if (run > static_cast<uint32_t>(d->picSizeInMbs)) refuse(d);
      skipRun = static_cast<int32_t>(run);
    }
    mb->sliceId = sliceIndex;
    mb->deblockIdc = static_cast<uint8_t>(w->disable_deblocking_filter_idc);
    mb->filterOffsetA = static_cast<int8_t>(w->FilterOffsetA);
    mb->filterOffsetB = static_cast<int8_t>(w->FilterOffsetB);
    if (skipRun > 0) {
      // A skipped macroblock. In MBAFF a skipped top whose bottom is coded takes the flag the
      // bottom sends (read ahead and put back); a pair skipped whole infers it.
      if (d->mbAffFrameFlag) {
        if (bottom) {
          mb->fieldFlag = d->mbs[addr - 1].fieldFlag;
        } else if (skipRun == 1 && MoreRbspData(s)) {
          const int32_t at = s->bitOffset;
          mb->fieldFlag = static_cast<uint8_t>(u_1(s));
          s->bitOffset = at;
        } else {
          mb->fieldFlag = inferred_field_flag(d, addr, sliceIndex, (addr / 2) % d->widthInMbs);
        }
      }
      set_neighbours(c);
      skip_mb(c);
      --skipRun;
      prevSkipped = true;
      d->nextMb = addr + 1;
      ++d->decodedMbs;
      const bool more = skipRun > 0 || MoreRbspData(s);
      if (!more && (!d->mbAffFrameFlag || bottom)) break;
      if (++addr >= d->picSizeInMbs) refuse(d);
      continue;
    }
    if (d->mbAffFrameFlag) {
      if (!bottom || prevSkipped)
        mb->fieldFlag = static_cast<uint8_t>(u_1(s));
      else
        mb->fieldFlag = d->mbs[addr - 1].fieldFlag;
      if (bottom && prevSkipped) d->mbs[addr - 1].fieldFlag = mb->fieldFlag;
    }
    set_neighbours(c);
    decode_one(c, slice);
    skipRun = -1;
    prevSkipped = false;
    d->nextMb = addr + 1;
    ++d->decodedMbs;
    // The end of the slice comes only after the bottom macroblock of a pair.
    if ((!d->mbAffFrameFlag || bottom) && !MoreRbspData(s)) break;
    if (++addr >= d->picSizeInMbs) refuse(d);
  }
  w->endMbNr = addr;
  return addr;
}

int32_t DecodeSliceMacroblocksCABAC(DecodeParam* d, const Slice* slice, int32_t sliceIndex, Bitstream* s) {
  SliceWork* w = d->work;
  int32_t addr = w->startMbNr;
  if (addr < d->nextMb) refuse(d);  // overlapping slices
  if (addr > d->nextMb) CompleteSkippedMB(d, d->nextMb, addr, sliceIndex);
  d->qp = w->qp;
  if (d->qp < 0 || d->qp > 51) refuse(d);
  const bool intraSlice = w->slice_type == SLICE_I;
  // The data starts at the byte after the header's cabac_alignment_one_bits.
  ArithmeticDecoder ad;
  arideco_start_decoding(&ad, s->rbspData, s->byteLength, (s->bitOffset + 7) >> 3, &d->errorCode);
  init_contexts(&ad, intraSlice, w->cabac_init_idc, w->qp);
  bool prevSkipped = false;
  int bottomSkipped = 0;  // a skipped top's bottom: its mb_skip_flag, read right after the top's
  // The macroblock's (pair's) column followed along the slice instead of divided out for each.
  if (d->widthInMbs <= 0) refuse(d);
  int32_t column = (d->mbAffFrameFlag ? addr / 2 : addr) % d->widthInMbs;
  for (;;) {
    Macroblock* mb = &d->mbs[addr];
    memset(mb, 0, sizeof *mb);
    Ctx c{d, s, addr, sliceIndex, mb, d->nzCountLuma + static_cast<size_t>(addr) * 16,
          d->nzCountChroma + static_cast<size_t>(addr) * 8, &ad};
    c.column = column;
    memset(c.nz, 0, 16);
    memset(c.nzChroma, 0, 8);
    const bool bottom = d->mbAffFrameFlag && (addr & 1);
    mb->sliceId = sliceIndex;
    mb->deblockIdc = static_cast<uint8_t>(w->disable_deblocking_filter_idc);
    mb->filterOffsetA = static_cast<int8_t>(w->FilterOffsetA);
    mb->filterOffsetB = static_cast<int8_t>(w->FilterOffsetB);
    // Until a pair's mb_field_decoding_flag is read, its contexts see the inferred one.
    if (d->mbAffFrameFlag) mb->fieldFlag = bottom ? d->mbs[addr - 1].fieldFlag : inferred_field_flag(d, addr, sliceIndex, column);
    bool skipped = false;
    if (!intraSlice) skipped = bottom && prevSkipped ? bottomSkipped != 0 : read_skip_flag_cabac(c) != 0;
    if (skipped) {
      mb->mbType = MB_SKIP;
      if (d->mbAffFrameFlag && !bottom) {
        // The bottom's mb_skip_flag follows, and when it is coded its mb_field_decoding_flag,
        // which the skipped top takes as well.
        if (addr + 1 >= d->picSizeInMbs) refuse(d);
        Macroblock* next = &d->mbs[addr + 1];
        memset(next, 0, sizeof *next);
        next->sliceId = sliceIndex;
        next->fieldFlag = mb->fieldFlag;
        Ctx nc{d, s, addr + 1, sliceIndex, next, nullptr, nullptr, &ad};
        nc.column = column;
        bottomSkipped = read_skip_flag_cabac(nc);
        if (!bottomSkipped) mb->fieldFlag = static_cast<uint8_t>(read_field_flag_cabac(c));
      }
      set_neighbours(c);
      skip_mb(c);
      ad.lastDQuantNonZero = 0;
      prevSkipped = true;
    } else {
      if (d->mbAffFrameFlag && !bottom) mb->fieldFlag = static_cast<uint8_t>(read_field_flag_cabac(c));
      set_neighbours(c);
      decode_one(c, slice);
      prevSkipped = false;
    }
    d->nextMb = addr + 1;
    ++d->decodedMbs;
    // end_of_slice_flag comes only after the bottom macroblock of a pair.
    if ((!d->mbAffFrameFlag || bottom) && biari_decode_final(&ad)) break;
    if (++addr >= d->picSizeInMbs) refuse(d);
    if ((!d->mbAffFrameFlag || !(addr & 1)) && ++column == d->widthInMbs) column = 0;
  }
  w->endMbNr = addr;
  return addr;
}

void ReconstructPicture(StorablePicture* p, DecodeParam* d) {
  if (d) ReconstructMacroblocks(p, d, 0, d->picSizeInMbs);
}

void ReconstructMacroblocks(StorablePicture* p, DecodeParam* d, int32_t from, int32_t to) {
  if (!d || !d->mbs || !p->image) return;
  const ImageView* v = p->image;
  const LevelScale* ls = d->levelScale;
  const bool chroma = p->chromaFormatIdc != 0;
  if (from < 0) from = 0;
  if (to > d->picSizeInMbs) to = d->picSizeInMbs;
  if (d->widthInMbs <= 0) return;
  // The macroblock's (pair's) column and row followed along the walk, not divided out for each.
  const int32_t w = d->widthInMbs, first = d->mbAffFrameFlag ? from / 2 : from;
  int32_t column = first % w, row = first / w;
  for (int32_t addr = from; addr < to; ++addr) {
    if (addr > from && (!d->mbAffFrameFlag || !(addr & 1)) && ++column == w) column = 0, ++row;
    const Macroblock* mb = &d->mbs[addr];
    if (mb->sliceId == kNoSlice || mb->mbType == MB_NONE) continue;
    int32_t x, y, cy, factor = 1;
    x = column * 16;
    if (d->mbAffFrameFlag) {
      const int32_t bottom = addr & 1;
      const int32_t py = row * 32;
      factor = mb->fieldFlag ? 2 : 1;
      y = py + (mb->fieldFlag ? bottom : 16 * bottom);
      cy = py / 2 + (mb->fieldFlag ? bottom : 8 * bottom);
    } else {
      y = row * 16;
      cy = y / 2;
    }
    const int32_t yPitch = v->yPitch * factor, cbPitch = v->cbPitch * factor, crPitch = v->crPitch * factor;
    uint8_t* luma = v->y + static_cast<ptrdiff_t>(y) * v->yPitch + x;
    uint8_t* cb = chroma ? v->cb + static_cast<ptrdiff_t>(cy) * v->cbPitch + x / 2 : nullptr;
    uint8_t* cr = chroma ? v->cr + static_cast<ptrdiff_t>(cy) * v->crPitch + x / 2 : nullptr;
    int16_t* lumaCoeffs = d->coeffStore + mb->lumaCoeffs;
    int16_t* chromaCoeffs = d->coeffStore + mb->chromaCoeffs;
    if (mb->mbType == MB_IPCM) {
      for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 16; ++k) luma[r * yPitch + k] = static_cast<uint8_t>(lumaCoeffs[16 * r + k]);
      if (chroma)
        for (int r = 0; r < 8; ++r)
          for (int k = 0; k < 8; ++k) {
            cb[r * cbPitch + k] = static_cast<uint8_t>(chromaCoeffs[8 * r + k]);
            cr[r * crPitch + k] = static_cast<uint8_t>(chromaCoeffs[64 + 8 * r + k]);
          }
      continue;
    }
    const int qp = mb->qp, m = qp % 6;
    IppStatus st = ippStsNoErr;
    const bool inter = mb->mbType == MB_INTER || mb->mbType == MB_SKIP;
    if (inter) {
      // A block whose references are missing keeps what the
      // picture held; the motion step has marked the picture.
      const SliceWeights* weights =
          mb->sliceId >= 0 && mb->sliceId < d->sliceWeightsCapacity ? &d->sliceWeights[mb->sliceId] : nullptr;
      const bool predicted =
          d->mbAffFrameFlag
              ? PredictInterMacroblockAFF(p, mb, addr, x, row * 32, d->direct_8x8_inference_flag,
                                          weights)
              : PredictInterMacroblock(p, mb, addr, x, y, d->direct_8x8_inference_flag, weights);
      if (!predicted) continue;
      if (mb->mbType == MB_SKIP) continue;
      if (mb->transformSize8x8Flag)
        st = ippiReconstructLumaInter8x8MB_H264_16s8u_C1R(&lumaCoeffs, luma, yPitch, (mb->storedBlocks >> 1) & 15, qp,
                                                          ls->list8x8[1][m], 0);
      else
        st = ippiReconstructLumaInter4x4MB_H264_16s8u_C1R(&lumaCoeffs, luma, yPitch, mb->storedBlocks, qp,
                                                          ls->list4x4[3][m], 0);
      if (st == ippStsNoErr && chroma)
        st = ippiReconstructChromaInter4x4MB_H264_16s8u_P2R(&chromaCoeffs, cb, cr, cbPitch, mb->storedBlocks, mb->qpCb,
                                                            mb->qpCr, ls->list4x4[4][mb->qpCb % 6],
                                                            ls->list4x4[5][mb->qpCr % 6], 0);
    } else if (mb->mbType == MB_I8x8) {
      const Ipp32s modes[4] = {mb->intraPredModes[0], mb->intraPredModes[2], mb->intraPredModes[8],
                               mb->intraPredModes[10]};
      st = ippiReconstructLumaIntra8x8MB_H264_16s8u_C1R(&lumaCoeffs, luma, yPitch, modes,
                                                        (mb->storedBlocks >> 1) & 15, qp, mb->intraEdgeFlags,
                                                        ls->list8x8[0][m], 0);
    } else if (mb->mbType == MB_I4x4) {
      Ipp32s modes[16];
      for (int b = 0; b < 16; ++b) modes[b] = mb->intraPredModes[blk_y(b) * 4 + blk_x(b)];
      st = ippiReconstructLumaIntra4x4MB_H264_16s8u_C1R(&lumaCoeffs, luma, yPitch, modes, mb->storedBlocks, qp,
                                                        mb->intraEdgeFlags, ls->list4x4[0][m], 0);
    } else {
      st = ippiReconstructLumaIntra_16x16MB_H264_16s8u_C1R(&lumaCoeffs, luma, yPitch, mb->intra16x16PredMode,
                                                           mb->storedBlocks, qp,
                                                           static_cast<Ipp8u>(mb->intraEdgeFlags & ~IPP_EDGE_UPPER_RIGHT),
                                                           ls->list4x4[0][m], 0);
    }
    if (st == ippStsNoErr && chroma && !inter)
      st = ippiReconstructChromaIntra4x4MB_H264_16s8u_P2R(
          &chromaCoeffs, cb, cr, cbPitch, mb->intraChromaPredMode, mb->storedBlocks, mb->qpCb, mb->qpCr,
          static_cast<Ipp8u>(mb->intraEdgeFlags & ~IPP_EDGE_UPPER_RIGHT), ls->list4x4[1][mb->qpCb % 6],
          ls->list4x4[2][mb->qpCr % 6], 0);
    if (st != ippStsNoErr) {
      d->errorCode = -3;
      ErrorExit(-3);
    }
  }
}
