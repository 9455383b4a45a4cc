// Coefficient decoding of one block: run/level codes (tables B.14 and B.15), inverse scan and
// inverse quantisation into the block's 64 16-bit values. MPEG-2 blocks get saturation to
// [-2048, 2047] and mismatch control (coefficient 63's lowest bit toggled when the sum of the
// block is even), as the encoder's reconstruction has them: without them the transforms'
// rounding drifts apart from the encoder's over each chain of predicted pictures. The intra DC
// is relative to the middle level because the DC predictors start at 0 (the intra transforms
// add 128).
#include <type_traits>

#include "tv-app/decoders/mpeg2/mpv_context.h"
#include "tv-app/decoders/mpeg2/mpv_vlc.h"

namespace {

constexpr mpv_vlc::DctTables kDctZero = mpv_vlc::build_dct(mpv_vlc::kTableZero, 0x2, 2);
constexpr mpv_vlc::DctTables kDctOne = mpv_vlc::build_dct(mpv_vlc::kTableOne, 0x6, 4);

// The context's bit reader held in locals while a block is decoded.
struct Reader {
  _MPEGVIDEO* ctx;
  uint64_t w;
  int64_t n;
  explicit Reader(_MPEGVIDEO* c) : ctx(c), w(c->bit_window), n(c->bit_count) {}
  ~Reader() {
    ctx->bit_window = w;
    ctx->bit_count = n;
  }
  uint32_t show(int k) const { return uint32_t(w >> (64 - k)); }
  void flush(int k) {
    w <<= k;
    n -= k;
    if (n <= 32) {
      w |= uint64_t(mpv_read32(ctx)) << (32 - n);
      n += 32;
    }
  }
  uint32_t get(int k) {
    uint32_t v = show(k);
    flush(k);
    return v;
  }
};

// The reader of MPEG-2 blocks that start at least kFastMargin bytes before the end of the
// input: it refills without a branch where its user calls refill() (after every second code).
// The window's next bytes are loaded at `p` (the byte the count ends on) and ORed in below the
// valid bits; the window then holds 56 to 63 valid bits, and the bits below them are the
// stream's next bits, so a later load of the same bytes ORs in what is already there. One block
// reads at most 65 codes of at most 24 bits (about 200 bytes) and each load 8 bytes, so no load
// passes the end. On leaving, the window is refilled (the context's reader keeps more than 32
// valid bits), the bits below the count are cleared and the context's reader goes on from the
// same position.
constexpr int64_t kFastMargin = 256;
struct FastReader {
  _MPEGVIDEO* ctx;
  uint64_t w;
  int64_t n;
  const uint8_t* p;
  explicit FastReader(_MPEGVIDEO* c) : ctx(c), w(c->bit_window), n(c->bit_count), p(c->video_ctrl->read_ptr) {
    if (n < 64) refill();
  }
  ~FastReader() {
    if (n < 64) refill();
    ctx->bit_window = n >= 64 ? w : w & ~(~uint64_t(0) >> n);
    ctx->bit_count = n;
    ctx->video_ctrl->read_ptr = p;
  }
  FastReader(const FastReader&) = delete;
  FastReader& operator=(const FastReader&) = delete;
  // Needs n < 64: after any flush.
  void refill() {
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    w |= __builtin_bswap64(v) >> n;
    p += (63 - n) >> 3;
    n |= 56;
  }
  uint32_t show(int k) const { return uint32_t(w >> (64 - k)); }
  void flush(int k) {
    w <<= k;
    n -= k;
  }
  uint32_t get(int k) {
    uint32_t v = show(k);
    flush(k);
    return v;
  }
};
inline bool fast_reader_fits(const _MPEGVIDEO* ctx) {
  return ctx->video_ctrl->end_ptr - ctx->video_ctrl->read_ptr >= kFastMargin;
}

// Reads one code: returns run (kRunEob, kRunEscape or 0..31) and level; -1 on an invalid code.
// For an ordinary coefficient the sign bit that follows the code is taken in the same step.
inline int read_code(Reader& br, const mpv_vlc::DctTables& t, bool first, int& level, bool& negative) {
  uint32_t c = br.show(17);
  if (first && (c & 0x10000)) {
    negative = (c >> 15) & 1;
    br.flush(2);
    level = 1;
    return 0;
  }
  c >>= 1;
  const mpv_vlc::DctEntry* e;
  if (c >= 0x0200)
    e = &t.shortc[c >> 6];
  else
    e = &t.longc[c & 0x1FF];
  if (e->len == 0) return -1;
  if (e->run >= mpv_vlc::kRunEob) {
    br.flush(e->len);
    return e->run;
  }
  negative = (br.w >> (63 - e->len)) & 1;
  br.flush(e->len + 1);
  level = e->level;
  return e->run;
}

template <class R>
__attribute__((always_inline)) inline int dc_diff(R& br, bool luma) {
  uint32_t c = br.show(10);
  int size;
  if (luma) {
    static constexpr auto t = mpv_vlc::build<9>(mpv_vlc::kDcLuma);
    auto e = t[c >> 1];
    br.flush(e.len);
    size = e.value;
  } else {
    static constexpr auto t = mpv_vlc::build<10>(mpv_vlc::kDcChroma);
    auto e = t[c];
    br.flush(e.len);
    size = e.value;
  }
  if (size == 0) return 0;
  int v = int(br.get(size));
  if (!(v & (1 << (size - 1)))) v -= (1 << size) - 1;
  return v;
}

// The coefficient tables again for the MPEG-2 block loops, one 4-byte entry per pattern: an
// ordinary code holds its step (run + 1: from one past the previous coefficient to one past
// its own), its length with the sign bit, its level and 2 * level + 1 (the non-intra scaling's
// factor); EOB, escape and patterns that are no code hold a step of 65 or more (kStepEob,
// kStepEscape, kStepInvalid) and their own length, so that adding the step to the scan
// position sends all three off the common path with the runs past the block.
constexpr int kStepEob = mpv_vlc::kRunEob + 1, kStepEscape = mpv_vlc::kRunEscape + 1, kStepInvalid = 67;
static_assert(kStepInvalid > kStepEscape);
struct FastEntry {
  uint8_t step, len, level, odd_level;
};
struct FastTables {
  FastEntry shortc[1024];
  FastEntry longc[512];
};
constexpr FastEntry fast_entry(const mpv_vlc::DctEntry& e) {
  if (e.len == 0) return FastEntry{uint8_t(kStepInvalid), 0, 0, 0};
  if (e.run >= mpv_vlc::kRunEob) return FastEntry{uint8_t(e.run + 1), e.len, 0, 0};
  return FastEntry{uint8_t(e.run + 1), uint8_t(e.len + 1), e.level, uint8_t(2 * e.level + 1)};
}
constexpr FastTables fast_tables(const mpv_vlc::DctTables& t) {
  FastTables f{};
  for (int i = 0; i < 1024; ++i) f.shortc[i] = fast_entry(t.shortc[i]);
  for (int i = 0; i < 512; ++i) f.longc[i] = fast_entry(t.longc[i]);
  return f;
}
constexpr FastTables kFastZero = fast_tables(kDctZero);
constexpr FastTables kFastOne = fast_tables(kDctOne);

inline int saturate(int v) { return v > 2047 ? 2047 : (v < -2048 ? -2048 : v); }

// The branch-free reader takes two codes between refills: a refill leaves at least 56 valid
// bits (54 after the short first code of a non-intra block) and a code with its sign or an
// escape takes at most 24. The other reader refills inside flush and ignores refill_pair.
inline void refill_pair(Reader&) {}
inline void refill_pair(FastReader& br) { br.refill(); }

// The run/level loop of an MPEG-2 block from coefficient i on, as read_code and its callers
// read it (the same flushes in the same order, so the reader ends where they left it). Intra
// blocks scale level * q >> 4, the others (2 * level + 1) * q >> 5. parity holds the lowest
// bits of the values before i, XORed: the sum's parity, for mismatch control at the end of the
// block (a translated block keeps only coefficients 0..31, so not coefficient 63). Returns 0
// at the end of the block, 1 on an invalid code or a run past the block.
template <bool Intra, bool Translated, class R>
__attribute__((always_inline)) inline int mpeg2_coefficients(R& br, const FastTables& t, int16_t* bp,
                                                             const int32_t* q, const uint8_t* scan, int i,
                                                             int parity) {
  // One code: kMore to go on, otherwise the block's result.
  constexpr int kMore = -1;
  auto code = [&]() __attribute__((always_inline)) {
    // Short codes index by the window's top 10 bits directly, so that the next lookup waits on
    // one shift after the flush; the same index tells them from the long codes (at least 8).
    const uint64_t top10 = br.w >> 54;
    const FastEntry e = top10 >= 8 ? t.shortc[top10] : t.longc[(br.w >> 48) & 0x1FF];
    uint32_t mag;
    int64_t sign;  // 0 or -1
    // i is one past the coefficient set last, then one past the one this code sets, at the
    // scan position i - 1: no increment after the store.
    i += e.step;
    if (__builtin_expect(i <= 64, 1)) {
      // An ordinary code inside the block: its sign bit is the last of its e.len bits.
      sign = int64_t(br.w << (e.len - 1)) >> 63;
      br.flush(e.len);
      mag = Intra ? (uint32_t(e.level) * uint32_t(q[scan[i - 1]])) >> 4
                  : (uint32_t(e.odd_level) * uint32_t(q[scan[i - 1]])) >> 5;
    } else {
      const int step = e.step;
      i -= step;
      if (step == kStepInvalid) return 1;
      br.flush(e.len);
      if (step < kStepEob) return 1;  // an ordinary code past the block
      if (step == kStepEob) {
        if (!Translated && (parity & 1) == 0) bp[63] = int16_t(bp[63] ^ 1);
        return 0;
      }
      const int erun = int(br.get(6));
      int lv = int(br.get(12));
      if ((lv & 2047) == 0) return 1;
      if (lv >= 2048) lv -= 4096;
      sign = lv < 0 ? -1 : 0;
      const uint32_t level = uint32_t(lv < 0 ? -lv : lv);
      i += erun + 1;
      if (i > 64) return 1;
      mag = Intra ? (level * uint32_t(q[scan[i - 1]])) >> 4 : ((2 * level + 1) * uint32_t(q[scan[i - 1]])) >> 5;
    }
    // Saturation to [-2048, 2047] before the sign: at most 2047, or 2048 for a negative value.
    int val = int(mag);
    if (__builtin_expect(mag > 2047, 0)) val = 2047 - int(sign);
    val = (val ^ int(sign)) - int(sign);
    parity ^= val;
    const int j = scan[i - 1];
    if (!Translated || j < 32) bp[j] = int16_t(uint16_t(val));
    return kMore;
  };
  for (;;) {
    int r = code();
    if (r != kMore) return r;
    r = code();
    if (r != kMore) return r;
    refill_pair(br);
  }
}

// One block read with br; a fast reader must hold at least 56 valid bits.
template <bool Translated, class R>
__attribute__((always_inline)) inline int mpeg2_intra(R& br, int comp, int64_t dc[3], _MPEGVIDEO* ctx) {
  int16_t* bp = ctx->block[comp];
  int cc = comp < 4 ? 0 : (comp & 1) + 1;
  const int32_t* q = ctx->dequant_current[(comp < 4 || ctx->chroma_format == 1) ? 0 : 2];
  const uint8_t* scan = Translated ? gTransposedScanTable[ctx->alternate_scan ? 1 : 0]
                                   : gScanTable[ctx->alternate_scan ? 1 : 0];
  dc[cc] += dc_diff(br, cc == 0);
  if constexpr (std::is_same_v<R, FastReader>) br.refill();
  bp[0] = int16_t(uint16_t(int16_t(dc[cc])) << (3 - ctx->intra_dc_precision));
  const FastTables& t = (ctx->mpeg2 && ctx->intra_vlc_format) ? kFastOne : kFastZero;
  // The DC counts in the sum as the encoder's absolute value, this one plus 1024: the same
  // parity.
  return mpeg2_coefficients<true, Translated>(br, t, bp, q, scan, 1, bp[0]);
}

template <bool Translated, class R>
__attribute__((always_inline)) inline int mpeg2_non_intra(R& br, int comp, _MPEGVIDEO* ctx) {
  int16_t* bp = ctx->block[comp];
  const int32_t* q = ctx->dequant_current[(comp < 4 || ctx->chroma_format == 1) ? 1 : 3];
  const uint8_t* scan = Translated ? gTransposedScanTable[ctx->alternate_scan ? 1 : 0]
                                   : gScanTable[ctx->alternate_scan ? 1 : 0];
  int i = 0, parity = 0;
  // The first coefficient has a short form: '1s' is run 0, level 1.
  if (br.w >> 63) {
    const bool negative = (br.w >> 62) & 1;
    br.flush(2);
    const int j = scan[0];
    const int val = saturate(int((3u * uint32_t(q[j])) >> 5));
    if (!Translated || j < 32) bp[j] = int16_t(uint16_t(negative ? -val : val));
    parity = val;
    i = 1;
  }
  return mpeg2_coefficients<false, Translated>(br, kFastZero, bp, q, scan, i, parity);
}

inline int mpeg1_level(Reader& br, int& run) {
  run = int(br.get(6));
  int lv = int(br.get(8));
  if (lv == 0) return int(br.get(8));
  if (lv == 0x80) return int(br.get(8)) - 256;
  return lv >= 128 ? lv - 256 : lv;
}

inline int mpeg1_clamp(int v) { return v > 2047 ? 2047 : (v < -2048 ? -2048 : v); }

template <bool Translated>
int mpeg1_intra(int comp, int64_t dc[3], _MPEGVIDEO* ctx) {
  int16_t* bp = ctx->block[comp];
  int cc = comp < 4 ? 0 : (comp & 1) + 1;
  const uint8_t* scan = Translated ? gTransposedScanTable[0] : gScanTable[0];
  Reader br(ctx);
  dc[cc] += dc_diff(br, cc == 0);
  bp[0] = int16_t(dc[cc] * 8);
  if (ctx->picture_coding_type == MPV_D) return 0;
  for (int i = 1;; ++i) {
    int level;
    bool neg = false;
    int run = read_code(br, kDctZero, false, level, neg);
    if (run < 0) break;
    if (run == mpv_vlc::kRunEob) return 0;
    if (run == mpv_vlc::kRunEscape) {
      int lv = mpeg1_level(br, run);
      neg = lv < 0;
      level = neg ? -lv : lv;
    }
    i += run;
    if (i > 63) break;
    int j = scan[i];
    int64_t p = int64_t(level) * ctx->quantiser_scale * ctx->quant_matrix[0][j];
    int v = p < 8 ? 0 : int(((p >> 3) - 1) | 1);
    bp[j] = int16_t(mpeg1_clamp(neg ? -v : v));
  }
  ctx->slice_error = 1;
  return 1;
}

template <bool Translated>
int mpeg1_non_intra(int comp, _MPEGVIDEO* ctx) {
  int16_t* bp = ctx->block[comp];
  const uint8_t* scan = Translated ? gTransposedScanTable[0] : gScanTable[0];
  Reader br(ctx);
  for (int i = 0;; ++i) {
    int level;
    bool neg = false;
    int run = read_code(br, kDctZero, i == 0, level, neg);
    if (run < 0) break;
    if (run == mpv_vlc::kRunEob) return 0;
    if (run == mpv_vlc::kRunEscape) {
      int lv = mpeg1_level(br, run);
      neg = lv < 0;
      level = neg ? -lv : lv;
    }
    i += run;
    if (i > 63) break;
    int j = scan[i];
    int64_t p = int64_t(2 * level + 1) * ctx->quantiser_scale * ctx->quant_matrix[1][j];
    int v = p < 16 ? 0 : int(((p >> 4) - 1) | 1);
    bp[j] = int16_t(mpeg1_clamp(neg ? -v : v));
  }
  ctx->slice_error = 1;
  return 1;
}

// MPEG-2 blocks far from the end of the input take the branch-free reader.
template <bool Translated>
int mpeg2_intra_block(int comp, int64_t dc[3], _MPEGVIDEO* ctx) {
  if (fast_reader_fits(ctx)) {
    FastReader br(ctx);
    return mpeg2_intra<Translated>(br, comp, dc, ctx);
  }
  Reader br(ctx);
  return mpeg2_intra<Translated>(br, comp, dc, ctx);
}
template <bool Translated>
int mpeg2_non_intra_block(int comp, _MPEGVIDEO* ctx) {
  if (fast_reader_fits(ctx)) {
    FastReader br(ctx);
    return mpeg2_non_intra<Translated>(br, comp, ctx);
  }
  Reader br(ctx);
  return mpeg2_non_intra<Translated>(br, comp, ctx);
}

// The coded blocks of a macroblock, highest pattern bit (block 0) first: one step per coded
// block instead of a test per block, whose outcome is as good as random. A macroblock that
// starts at least kMbFastMargin bytes before the end of the input (12 blocks of at most about
// 200 bytes) is read by one branch-free reader kept in locals from block to block; otherwise
// each block picks its reader. Each block read is marked coded; returns 1 at the first block
// that fails.
constexpr int64_t kMbFastMargin = 12 * kFastMargin;
template <bool Translated>
int mpeg2_blocks(uint32_t pattern, int count, bool intra, int64_t dc[3], _MPEGVIDEO* ctx) {
  auto each = [&](auto&& block) __attribute__((always_inline)) {
    for (uint32_t bits = pattern & ((1u << count) - 1); bits;) {
      const int top = 31 - __builtin_clz(bits);
      bits &= ~(1u << top);
      const int i = count - 1 - top;
      if (block(i)) return 1;
      ctx->block_not_coded[i] = 0;
    }
    return 0;
  };
  if (ctx->video_ctrl->end_ptr - ctx->video_ctrl->read_ptr >= kMbFastMargin) {
    FastReader br(ctx);
    // A block read to its end has taken at least 2 bits, so the window takes a refill (a
    // failing block may have taken none from a full window; the reader's exit refills it).
    if (intra)
      return each([&](int i) __attribute__((always_inline)) {
        const int r = mpeg2_intra<Translated>(br, i, dc, ctx);
        if (r == 0) br.refill();
        return r;
      });
    return each([&](int i) __attribute__((always_inline)) {
      const int r = mpeg2_non_intra<Translated>(br, i, ctx);
      if (r == 0) br.refill();
      return r;
    });
  }
  if (intra) return each([&](int i) { return mpeg2_intra_block<Translated>(i, dc, ctx); });
  return each([&](int i) { return mpeg2_non_intra_block<Translated>(i, ctx); });
}

}  // namespace

int DCD_Get_Luma_DC_dct_diff(_MPEGVIDEO* ctx) {
  Reader br(ctx);
  return dc_diff(br, true);
}
int DCD_Get_Chroma_DC_dct_diff(_MPEGVIDEO* ctx) {
  Reader br(ctx);
  return dc_diff(br, false);
}

int Decode_MPEG2_Intra_Block(int comp, int64_t dc[3], _MPEGVIDEO* ctx) { return mpeg2_intra_block<false>(comp, dc, ctx); }
int Decode_MPEG2_Non_Intra_Block(int comp, _MPEGVIDEO* ctx) { return mpeg2_non_intra_block<false>(comp, ctx); }
int Decode_MPEG1_Intra_Block(int comp, int64_t dc[3], _MPEGVIDEO* ctx) { return mpeg1_intra<false>(comp, dc, ctx); }
int Decode_MPEG1_Non_Intra_Block(int comp, _MPEGVIDEO* ctx) { return mpeg1_non_intra<false>(comp, ctx); }
int Decode_MPEG2_Intra_Block_Translated(int comp, int64_t dc[3], _MPEGVIDEO* ctx) { return mpeg2_intra_block<true>(comp, dc, ctx); }
int Decode_MPEG2_Non_Intra_Block_Translated(int comp, _MPEGVIDEO* ctx) { return mpeg2_non_intra_block<true>(comp, ctx); }
int Decode_MPEG1_Intra_Block_Translated(int comp, int64_t dc[3], _MPEGVIDEO* ctx) { return mpeg1_intra<true>(comp, dc, ctx); }
int Decode_MPEG1_Non_Intra_Block_Translated(int comp, _MPEGVIDEO* ctx) { return mpeg1_non_intra<true>(comp, ctx); }
int Decode_MPEG2_Blocks(uint32_t pattern, int count, bool intra, int64_t dc[3], _MPEGVIDEO* ctx) {
  return mpeg2_blocks<false>(pattern, count, intra, dc, ctx);
}
int Decode_MPEG2_Blocks_Translated(uint32_t pattern, int count, bool intra, int64_t dc[3], _MPEGVIDEO* ctx) {
  return mpeg2_blocks<true>(pattern, count, intra, dc, ctx);
}

void Setup_Decode_Block_Functions(_MPEGVIDEO* ctx, bool reduced) {
  // The 128-bit reduced transforms read the translated layout; the portable ones read raster.
  bool translated = reduced && (setupUNIT() & kMpvCpuSse2);
  if (translated) {
    ctx->decode_mpeg1_intra_block = Decode_MPEG1_Intra_Block_Translated;
    ctx->decode_mpeg1_non_intra_block = Decode_MPEG1_Non_Intra_Block_Translated;
    ctx->decode_mpeg2_blocks = Decode_MPEG2_Blocks_Translated;
  } else {
    ctx->decode_mpeg1_intra_block = Decode_MPEG1_Intra_Block;
    ctx->decode_mpeg1_non_intra_block = Decode_MPEG1_Non_Intra_Block;
    ctx->decode_mpeg2_blocks = Decode_MPEG2_Blocks;
  }
  mpv_relayout_matrices(ctx, translated);
}
