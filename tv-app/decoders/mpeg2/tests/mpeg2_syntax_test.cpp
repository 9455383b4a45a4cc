// Syntax-level cases: coefficient codes, escapes and scans on hand-made bits, the macroblock
// geometry of a sequence, and the motion vector range check.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <vector>

#include "tv-app/decoders/mpeg2/mpv_context.h"

namespace {

struct Bits {
  std::vector<uint8_t> bytes;
  int n = 0;
  Bits& put(uint32_t v, int len) {
    for (int i = len - 1; i >= 0; --i) {
      if (n % 8 == 0) bytes.push_back(0);
      bytes.back() |= uint8_t(((v >> i) & 1) << (7 - n % 8));
      ++n;
    }
    return *this;
  }
};

struct Ctx {
  _MPEGVIDEO* c = nullptr;
  _VideoCtrl vc;
  std::vector<uint8_t> data;
  Ctx() {
    EXPECT_EQ(DCD_InitVideoDecoder(&c, nullptr), 0);
    c->video_ctrl = &vc;
  }
  ~Ctx() { DCD_DisposeVideoDecoder(&c); }
  // `pad` zero bytes follow the bits (blocks 256 or more bytes before the end take the other
  // bit reader).
  void feed(const Bits& b, size_t pad = 8) {
    data = b.bytes;
    data.insert(data.end(), pad, 0);
    vc.read_ptr = data.data();
    vc.end_ptr = data.data() + data.size();
    DCD_Initialize_Buffer(c, &vc);
    std::memset(c->block[0], 0, 128);
  }
};

// An MPEG-2 context whose non-intra blocks scale by 32 per level step (weight 16, scale 2).
void non_intra_at_32(Ctx& ctx) {
  ctx.c->mpeg2 = 1;
  ctx.c->quantiser_scale = 2;
  ctx.c->dequant_current[1] = ctx.c->dequant_table[1][0][1];
}

// Escape: 000001, run (6 bits), level (12 bits two's complement).
Bits& escape(Bits& b, int run, int level) { return b.put(1, 6).put(uint32_t(run), 6).put(uint32_t(level) & 0xFFF, 12); }

TEST(Syntax, Mpeg2NonIntraCodesAndEscapes) {
  struct Case {
    const char* what;
    int escape_level;  // 0x1000: no escape, the first code is "1s"
    int result;
    int16_t expect0;
  };
  const Case cases[] = {
      {"first code 1s is level 1 at position 0", 0x1000, 0, 0},
      {"escape level 0 fails", 0, 1, 0},
      {"escape level -2048 fails", -2048, 1, 0},
      {"escape level 0x801 is -2047", 0x801 - 4096, 0, 0},
  };
  for (const Case& k : cases) {
    Ctx ctx;
    non_intra_at_32(ctx);
    Bits b;
    if (k.escape_level == 0x1000)
      b.put(0x2, 2);  // "1" then sign 0
    else
      escape(b, 0, k.escape_level);
    b.put(0x2, 2);  // end of block
    ctx.feed(b);
    EXPECT_EQ(Decode_MPEG2_Non_Intra_Block(0, ctx.c), k.result) << k.what;
    if (k.result == 0) {
      int level = k.escape_level == 0x1000 ? 1 : k.escape_level;
      int a = level < 0 ? -level : level;
      int v = ((2 * a + 1) * 32) >> 5;
      v = std::min(v, level < 0 ? 2048 : 2047);  // saturated to [-2048, 2047]
      EXPECT_EQ(ctx.c->block[0][0], level < 0 ? -v : v) << k.what;
      // Mismatch control: an even sum (the saturated -2048) sets coefficient 63's lowest bit.
      EXPECT_EQ(ctx.c->block[0][63], (v & 1) ? 0 : 1) << k.what;
    }
  }
}

// Mismatch control: when the sum of a block's coefficients is even, the lowest bit of
// coefficient 63 is toggled (a zero becomes 1, an odd one loses 1, an even one gains 1).
TEST(Syntax, Mpeg2BlocksGetMismatchControl) {
  struct Case {
    const char* what;
    bool second;      // a second coefficient "11s" (run 0, level 1) at scan position 1
    int last_level;   // an escape to coefficient 63 with this level, or 0 for none
    int16_t expect63;
  };
  const Case cases[] = {
      {"one coefficient: odd sum", false, 0, 0},
      {"two coefficients: even sum sets coefficient 63", true, 0, 1},
      {"coefficient 63 odd in an even sum loses 1", false, 1, 3 - 1},
      {"coefficient 63 odd, negative, in an even sum", false, -1, -3 - 1},
      {"coefficient 63 in an odd sum is kept", true, 1, 3},
  };
  for (const Case& k : cases) {
    Ctx ctx;
    non_intra_at_32(ctx);
    Bits b;
    b.put(0x2, 2);                     // "1s": level 1 at position 0 (value 3)
    if (k.second) b.put(0x6, 3);       // "11s": level 1 at position 1 (value 3)
    if (k.last_level != 0) escape(b, k.second ? 61 : 62, k.last_level);  // to scan position 63
    b.put(0x2, 2);                     // end of block
    ctx.feed(b);
    ASSERT_EQ(Decode_MPEG2_Non_Intra_Block(0, ctx.c), 0) << k.what;
    EXPECT_EQ(ctx.c->block[0][0], 3) << k.what;
    EXPECT_EQ(ctx.c->block[0][63], k.expect63) << k.what;
  }
}

// A block far from the end of the input is read with the branch-free reader, one near the end
// with the one that takes 32 bits at a time: the same coefficients, the same result, and the
// reader left on the same bit (a marker after the block reads back), for intra and non-intra
// blocks, the longest block (an escape at every position), and invalid codes.
TEST(Syntax, Mpeg2BlockReadersAgree) {
  struct Case {
    const char* what;
    bool intra;
    int result;
    void (*bits)(Bits&);
  };
  const Case cases[] = {
      {"non-intra: short codes and escapes", false, 0,
       [](Bits& b) {
         b.put(0x2, 2);           // 1s: run 0, level 1 (first code)
         b.put(0x9, 5);           // 0100 s: run 0, level 2, negative
         b.put(0xC, 8);           // 0000110 s: run 0, level 4
         b.put(0x21, 16);         // 000000000010000 s: run 0, level 40, negative
         b.put(0x20, 17);         // 0000000000010000 s: run 1, level 18
         escape(b, 5, -300);
         escape(b, 3, 2047);
         b.put(0x2, 2);
       }},
      {"non-intra: an escape at every position", false, 0,
       [](Bits& b) {
         for (int i = 0; i < 64; ++i) escape(b, 0, (i & 1) ? -(i + 1) : 2000 - i);
         b.put(0x2, 2);
       }},
      {"non-intra: run past the block fails", false, 1,
       [](Bits& b) {
         escape(b, 40, 5);
         escape(b, 40, 5);
       }},
      {"non-intra: no such code fails", false, 1, [](Bits& b) { b.put(0x2, 2).put(0, 16); }},
      {"intra: DC size 9 then codes", true, 0,
       [](Bits& b) {
         b.put(0xFE, 8).put(0x155, 9);  // dct_dc_size_luminance 9, differential
         b.put(0x6, 3).put(0x6, 4);      // 11s (run 0 level 1), 011s (run 1 level 1)
         escape(b, 2, -1500);
         b.put(0x2, 2);
       }},
      {"intra: an escape at every position", true, 0,
       [](Bits& b) {
         b.put(0x4, 3);
         for (int i = 1; i < 64; ++i) escape(b, 0, (i & 1) ? i : -i);
         b.put(0x2, 2);
       }},
  };
  constexpr uint32_t kMarker = 0xA5C3E187;
  for (const Case& k : cases) {
    int16_t coef[2][64];
    uint32_t after[2];
    int result[2];
    for (int fast = 0; fast < 2; ++fast) {
      Ctx ctx;
      non_intra_at_32(ctx);
      ctx.c->chroma_format = 1;
      ctx.c->dequant_current[0] = ctx.c->dequant_table[0][0][1];
      Bits b;
      k.bits(b);
      b.put(kMarker, 32);
      ctx.feed(b, fast ? 300 : 8);
      std::memset(ctx.c->block[0], 0, 128);
      int64_t dc[3] = {0, 0, 0};
      result[fast] = k.intra ? Decode_MPEG2_Intra_Block(0, dc, ctx.c) : Decode_MPEG2_Non_Intra_Block(0, ctx.c);
      std::memcpy(coef[fast], ctx.c->block[0], sizeof coef[fast]);
      after[fast] = mpv_get(ctx.c, 32);
    }
    EXPECT_EQ(result[0], k.result) << k.what;
    EXPECT_EQ(result[1], result[0]) << k.what;
    EXPECT_EQ(0, std::memcmp(coef[0], coef[1], sizeof coef[0])) << k.what;
    EXPECT_EQ(after[1], after[0]) << k.what;
    if (k.result == 0) {
      EXPECT_EQ(after[0], kMarker) << k.what;
    }
  }
}

// A macroblock's blocks through Decode_MPEG2_Blocks, far from the end of the input (one reader
// for the whole macroblock) and near it (each block its own): the same coefficients, results,
// marks and reader position. Among the cases a first code that is no code while the reader's
// window is full (as it is after a refill from exactly 32 bits), so nothing is read before the
// block fails.
TEST(Syntax, Mpeg2MacroblockBlocksAgree) {
  struct Case {
    const char* what;
    uint32_t pattern;  // of 6 blocks, block 0 the highest bit
    int result;
    int coded;  // blocks marked coded
    void (*bits)(Bits&);
  };
  const Case cases[] = {
      {"blocks 0, 3 and 5", 0x25, 0, 3,
       [](Bits& b) {
         b.put(0x2, 2).put(0x9, 5).put(0x2, 2);  // 1s, run 0 level 2 negative, EOB
         escape(b, 10, -700);
         b.put(0x2, 2);
         b.put(0x21, 16).put(0x2, 2);  // run 0 level 40 negative, EOB
       }},
      {"first code is no code", 0x20, 1, 0, [](Bits& b) { b.put(0, 16); }},
      {"second block fails", 0x30, 1, 1, [](Bits& b) { b.put(0x2, 2).put(0x2, 2).put(0, 16); }},
  };
  constexpr uint32_t kMarker = 0xA5C3E187;
  for (const Case& k : cases) {
    int16_t coef[2][6][64];
    uint32_t after[2][2];
    int result[2], coded[2];
    for (int fast = 0; fast < 2; ++fast) {
      Ctx ctx;
      non_intra_at_32(ctx);
      ctx.c->chroma_format = 1;
      ctx.c->dequant_current[3] = ctx.c->dequant_current[1];
      Bits b;
      k.bits(b);
      b.put(kMarker, 32).put(~kMarker, 32);  // the second word lies past the reader's first load
      ctx.feed(b, fast ? 4096 : 8);
      ASSERT_EQ(ctx.c->bit_count, 64);
      std::memset(ctx.c->block[0], 0, 6 * 128);
      for (int i = 0; i < 6; ++i) ctx.c->block_not_coded[i] = 1;
      int64_t dc[3] = {0, 0, 0};
      result[fast] = Decode_MPEG2_Blocks(k.pattern, 6, false, dc, ctx.c);
      coded[fast] = 0;
      for (int i = 0; i < 6; ++i) {
        coded[fast] += ctx.c->block_not_coded[i] == 0;
        std::memcpy(coef[fast][i], ctx.c->block[i], sizeof coef[fast][i]);
      }
      after[fast][0] = mpv_get(ctx.c, 32);
      after[fast][1] = mpv_get(ctx.c, 32);
    }
    EXPECT_EQ(result[0], k.result) << k.what;
    EXPECT_EQ(result[1], result[0]) << k.what;
    EXPECT_EQ(coded[0], k.coded) << k.what;
    EXPECT_EQ(coded[1], coded[0]) << k.what;
    EXPECT_EQ(0, std::memcmp(coef[0], coef[1], sizeof coef[0])) << k.what;
    EXPECT_EQ(after[1][0], after[0][0]) << k.what;
    EXPECT_EQ(after[1][1], after[0][1]) << k.what;
    if (k.result == 0) {
      EXPECT_EQ(after[0][0], kMarker) << k.what;
      EXPECT_EQ(after[0][1], ~kMarker) << k.what;
    }
  }
}

// Codes from the table saturate as escapes do: with the largest quantiser a level of 40 scales
// past 2047, to 2047 or -2048 by its sign, and mismatch control sees the saturated values. Both
// bit readers, with codes of every length class (the first code's short form, short and long
// table codes, a run).
TEST(Syntax, Mpeg2TableCodesSaturate) {
  struct Coef {
    int pos, level;  // scan position, signed level
  };
  const Coef coefs[] = {{0, 1}, {1, -40}, {2, 40}, {4, 18}, {5, -5}};
  for (int fast = 0; fast < 2; ++fast) {
    Ctx ctx;
    non_intra_at_32(ctx);
    ctx.c->dequant_current[1] = ctx.c->dequant_table[1][1][31];  // non-linear scale 112
    Bits b;
    b.put(0x2, 2);                   // 1s: run 0, level 1 (first code)
    b.put(0x10, 15).put(1, 1);       // run 0, level 40, negative
    b.put(0x10, 15).put(0, 1);       // run 0, level 40
    b.put(0x10, 16).put(0, 1);       // run 1, level 18
    b.put(0x26, 8).put(1, 1);        // run 0, level 5, negative
    b.put(0x2, 2);                   // end of block
    ctx.feed(b, fast ? 300 : 8);
    ASSERT_EQ(Decode_MPEG2_Non_Intra_Block(0, ctx.c), 0) << "fast " << fast;
    const int32_t* q = ctx.c->dequant_current[1];
    int16_t expect[64] = {};
    int sum = 0, saturated = 0;
    for (const Coef& k : coefs) {
      const int j = gScanTable[0][k.pos];
      const int a = k.level < 0 ? -k.level : k.level;
      int v = ((2 * a + 1) * q[j]) >> 5;
      if (v > 2047) ++saturated;
      v = std::min(v, k.level < 0 ? 2048 : 2047);
      expect[j] = int16_t(k.level < 0 ? -v : v);
      sum += expect[j];
    }
    ASSERT_EQ(saturated, 3);
    if ((sum & 1) == 0) expect[63] = int16_t(expect[63] ^ 1);
    for (int j = 0; j < 64; ++j) EXPECT_EQ(ctx.c->block[0][j], expect[j]) << "fast " << fast << " coefficient " << j;
  }
}

TEST(Syntax, Mpeg2IntraDcPrecisionAndAlternateScan) {
  Ctx ctx;
  ctx.c->mpeg2 = 1;
  ctx.c->chroma_format = 1;
  ctx.c->intra_dc_precision = 2;
  ctx.c->alternate_scan = 1;
  ctx.c->dequant_current[0] = ctx.c->dequant_table[0][0][1];
  Bits b;
  b.put(0x4, 3);   // dct_dc_size_luminance 0: differential 0
  b.put(0x6, 3);   // "11s" with s=0: run 0, level 1 (next coefficient, scan position 1)
  b.put(0x2, 2);   // end of block
  ctx.feed(b);
  int64_t dc[3] = {10, 0, 0};
  ASSERT_EQ(Decode_MPEG2_Intra_Block(0, dc, ctx.c), 0);
  EXPECT_EQ(ctx.c->block[0][0], 20);  // predictor 10 << (3 - 2)
  EXPECT_NE(ctx.c->block[0][8], 0);   // alternate scan position 1 is raster 8
  EXPECT_EQ(ctx.c->block[0][1], 0);
}

TEST(Syntax, Mpeg1EscapesAndRounding) {
  struct Case {
    uint32_t first, second;  // 8-bit level field and the optional extension byte
    int bits;                // 8 or 16
    int level;
  };
  const Case cases[] = {{0x00, 0x90, 16, 144}, {0x80, 0x70, 16, -144}, {0x05, 0, 8, 5}, {0xFB, 0, 8, -5}};
  for (const Case& k : cases) {
    Ctx ctx;
    ctx.c->mpeg2 = 0;
    ctx.c->quantiser_scale = 1;
    for (int i = 0; i < 64; ++i) ctx.c->quant_matrix[1][i] = 16;
    Bits b;
    b.put(1, 6).put(0, 6);
    if (k.bits == 16)
      b.put(k.first, 8).put(k.second, 8);
    else
      b.put(k.first, 8);
    b.put(0x2, 2);
    ctx.feed(b);
    ASSERT_EQ(Decode_MPEG1_Non_Intra_Block(0, ctx.c), 0) << k.level;
    int a = k.level < 0 ? -k.level : k.level;
    int p = (2 * a + 1) * 16;
    int v = p < 16 ? 0 : (((p >> 4) - 1) | 1);
    EXPECT_EQ(ctx.c->block[0][0], k.level < 0 ? -v : v) << k.level;
  }
  // Intra AC with level 1, scale 1: weight 16 gives 1, weight 8 gives 1, weight 4 gives 0.
  for (auto [weight, expect] : {std::pair{16, 1}, std::pair{8, 1}, std::pair{4, 0}}) {
    Ctx ctx;
    ctx.c->quantiser_scale = 1;
    for (int i = 0; i < 64; ++i) ctx.c->quant_matrix[0][i] = int16_t(weight);
    Bits b;
    b.put(0x4, 3).put(0x6, 3).put(0x2, 2);  // DC size 0, run 0 level 1, end of block
    ctx.feed(b);
    int64_t dc[3] = {0, 0, 0};
    ASSERT_EQ(Decode_MPEG1_Intra_Block(0, dc, ctx.c), 0);
    EXPECT_EQ(ctx.c->block[0][1], expect) << weight;
  }
}

TEST(Syntax, MacroblockGeometryOfASequence) {
  struct Case {
    int height, progressive, mb_height;
  };
  for (Case k : {Case{1080, 0, 68}, Case{1080, 1, 68}, Case{1088, 0, 68}, Case{1088, 1, 68}, Case{1090, 0, 70}}) {
    Ctx ctx;
    ctx.c->mpeg2 = 1;
    ctx.c->horizontal_size = 1440;
    ctx.c->vertical_size = k.height;
    ctx.c->progressive_sequence = k.progressive;
    ctx.c->chroma_format = 1;
    ASSERT_EQ(DCD_Initialize_Sequence(ctx.c), 0);
    EXPECT_EQ(ctx.c->mb_height, k.mb_height) << k.height << (k.progressive ? "p" : "i");
    EXPECT_EQ(ctx.c->mb_width, 90);
    EXPECT_EQ(ctx.c->luma_buffer[0][0], 16);  // stores start black
    EXPECT_EQ(ctx.c->chroma_buffer[2][0], 128);
  }
}

// A frame vector that needs a sample past the right edge is replaced by (0, 0), in the
// prediction and in the predictor array.
TEST(Syntax, VectorsOutsideTheReferenceAreZeroed) {
  for (int extra : {0, 1}) {
    Ctx ctx;
    ctx.c->mpeg2 = 1;
    ctx.c->horizontal_size = 64;
    ctx.c->vertical_size = 32;
    ctx.c->progressive_sequence = 1;
    ctx.c->chroma_format = 1;
    ASSERT_EQ(DCD_Initialize_Sequence(ctx.c), 0);
    ctx.c->picture_structure = MPV_FRAME;
    ctx.c->picture_coding_type = MPV_P;
    for (int k = 0; k < 3; ++k) ctx.c->current_frame[k] = ctx.c->backward_ref_frame[k];
    for (int i = 0; i < 64 * 32; ++i) ctx.c->forward_ref_frame[0][i] = uint8_t(i % 64);
    const int64_t bx = 16, W = 64;
    int64_t PMV[2][2][2] = {{{2 * (W - 16 - bx) + extra, 0}, {0, 0}}, {{0, 0}, {0, 0}}};
    int64_t mvfs[2][2] = {{0, 0}, {0, 0}};
    int64_t dmv[2] = {0, 0};
    DCD_form_predictions(bx, 0, MB_FORWARD, MC_FRAME, PMV, mvfs, dmv, 0, ctx.c);
    const uint8_t* row = ctx.c->current_frame[0];
    if (extra) {
      EXPECT_EQ(PMV[0][0][0], 0);
      EXPECT_EQ(row[bx], bx);  // copied in place
    } else {
      EXPECT_EQ(PMV[0][0][0], 2 * (W - 16 - bx));
      EXPECT_EQ(row[bx], W - 16);  // from the last 16 columns
    }
  }
}

}  // namespace
