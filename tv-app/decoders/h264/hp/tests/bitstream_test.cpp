// The bit reader: Exp-Golomb limits, fixed-length reads across bytes, the end-of-RBSP test and
// the coded_block_pattern mappings, with every failure leaving through the error exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tv-app/decoders/h264/hp/bitstream.h"
#include "tv-app/decoders/h264/hp/hp_types.h"

namespace {

// Bytes from a string of '0' and '1' (padded with zeros to whole bytes).
std::vector<uint8_t> bits(const std::string& s) {
  std::vector<uint8_t> out((s.size() + 7) / 8, 0);
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
  return out;
}

template <class F>
int fault_of(F f) {
  try {
    f();
  } catch (const DecodeFault& e) {
    return e.code;
  }
  return 0;
}

TEST(BitReader, ExpGolombCodesAndTheirLimits) {
  struct Case {
    std::string code;
    int64_t ue;
    int32_t se;
  } cases[] = {{"1", 0, 0}, {"010", 1, 1}, {"011", 2, -1}, {"00100", 3, 2}, {"00101", 4, -2},
               {"0001000", 7, 4}, {"0001111", 14, -7}};
  for (const auto& c : cases) {
    auto d = bits(c.code + "1");
    Bitstream s;
    int32_t err = 0;
    InitBitstream(&s, d.data(), int32_t(d.size()), &err);
    EXPECT_EQ(ue_v(&s), uint32_t(c.ue)) << c.code;
    EXPECT_EQ(s.bitOffset, int32_t(c.code.size()));
    InitBitstream(&s, d.data(), int32_t(d.size()), &err);
    EXPECT_EQ(se_v(&s), c.se) << c.code;
  }
  // 31 leading zeros with their info bits inside the data: codeNum 2^31 - 1 + info.
  {
    auto d = bits(std::string(31, '0') + "1" + std::string(30, '0') + "1");
    Bitstream s;
    int32_t err = 0;
    InitBitstream(&s, d.data(), int32_t(d.size()), &err);
    EXPECT_EQ(ue_v(&s), 0x80000000u);
    EXPECT_EQ(s.bitOffset, 63);
  }
  // 32 leading zeros and a read at the end are stream errors.
  for (const std::string& code : {std::string(32, '0') + "1" + std::string(32, '0'), std::string("")}) {
    auto d = bits(code);
    Bitstream s;
    int32_t err = 0;
    InitBitstream(&s, d.data(), int32_t(d.size()), &err);
    EXPECT_EQ(fault_of([&] { ue_v(&s); }), -3) << code;
    EXPECT_EQ(err, -3);
  }
  {
    const uint8_t d[1] = {0x02};  // 0000 0010: six info bits wanted, one left
    Bitstream s;
    int32_t err = 0;
    InitBitstream(&s, d, 1, &err);
    EXPECT_EQ(fault_of([&] { ue_v(&s); }), -3);
  }
}

TEST(BitReader, FixedLengthReads) {
  const uint8_t d[5] = {0xA5, 0x3C, 0xF0, 0x0F, 0x81};
  Bitstream s;
  int32_t err = 0;
  InitBitstream(&s, d, 5, &err);
  EXPECT_EQ(u_v(3, &s), 5u);           // 101
  EXPECT_EQ(u_v(32, &s), 0x29E7807Cu);  // the next 32 bits span five bytes
  EXPECT_EQ(u_1(&s), 0u);
  EXPECT_EQ(u_v(0, &s), 0u);
  EXPECT_EQ(s.bitOffset, 36);
  EXPECT_EQ(u_v(4, &s), 1u);
  EXPECT_EQ(fault_of([&] { u_v(1, &s); }), -3);
  EXPECT_EQ(err, -3);
  InitBitstream(&s, d, 5, &err);
  EXPECT_EQ(fault_of([&] { u_v(33, &s); }), -3);
  uint32_t v = 0;
  EXPECT_EQ(GetBits(d, 0, &v, 5, 33), -1);
  EXPECT_EQ(GetBits(d, 39, &v, 5, 1), 1);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(GetBits(d, 39, &v, 5, 2), -1);
}

TEST(BitReader, MoreRbspDataFindsTheStopBit) {
  const uint8_t d[2] = {0xFF, 0x28};  // last byte 0010 1000
  EXPECT_EQ(more_rbsp_data(d, 3, 2), 1);   // not the last byte
  EXPECT_EQ(more_rbsp_data(d, 8, 2), 1);   // current bit 0
  EXPECT_EQ(more_rbsp_data(d, 10, 2), 1);  // a 1 with a lower 1 after it
  EXPECT_EQ(more_rbsp_data(d, 12, 2), 0);  // the stop bit
  EXPECT_EQ(more_rbsp_data(d, 13, 2), 1);  // zeros after the stop bit read as bit 0
  EXPECT_EQ(more_rbsp_data(d, 16, 2), -1);
  Bitstream s;
  int32_t err = 0;
  InitBitstream(&s, d, 2, &err);
  s.bitOffset = 16;
  EXPECT_EQ(fault_of([&] { MoreRbspData(&s); }), -3);
}

TEST(BitReader, CodedBlockPatternAndIntraModes) {
  // codeNum 16 (000010001) in monochrome gives 0, 47 is the last 4:2:0 entry, 48 is refused.
  struct Case {
    uint32_t codeNum;
    void (*read)(SyntaxElement*, Bitstream*);
    int32_t cbp;  // -1: stream error
  } cases[] = {
      {0, readSyntaxElement_VLC_Cbp_Intra_YUV420, 47},  {0, readSyntaxElement_VLC_Cbp_Inter_YUV420, 0},
      {3, readSyntaxElement_VLC_Cbp_Intra_YUV400, 11},  {9, readSyntaxElement_VLC_Cbp_Inter_YUV400, 15},
      {16, readSyntaxElement_VLC_Cbp_Intra_YUV400, 0},  {47, readSyntaxElement_VLC_Cbp_Inter_YUV400, 0},
      {47, readSyntaxElement_VLC_Cbp_Inter_YUV420, 41}, {12, readSyntaxElement_VLC_Cbp_Inter_YUV420, 47},
      {48, readSyntaxElement_VLC_Cbp_Intra_YUV420, -1}, {48, readSyntaxElement_VLC_Cbp_Inter_YUV400, -1},
  };
  for (const auto& c : cases) {
    const uint32_t k = c.codeNum + 1;
    int n = 0;
    while ((k >> (n + 1)) != 0) ++n;
    std::string code(size_t(n), '0');
    for (int i = n; i >= 0; --i) code += ((k >> i) & 1) ? '1' : '0';
    auto d = bits(code + "1");
    Bitstream s;
    int32_t err = 0;
    InitBitstream(&s, d.data(), int32_t(d.size()), &err);
    SyntaxElement e{};
    const int fault = fault_of([&] { c.read(&e, &s); });
    if (c.cbp < 0) {
      EXPECT_EQ(fault, -3) << c.codeNum;
    } else {
      EXPECT_EQ(fault, 0);
      EXPECT_EQ(e.value, c.cbp) << c.codeNum;
      int32_t v = -5;
      const int row420 = c.read == readSyntaxElement_VLC_Cbp_Intra_YUV420 || c.read == readSyntaxElement_VLC_Cbp_Inter_YUV420;
      const bool intra = c.read == readSyntaxElement_VLC_Cbp_Intra_YUV420 || c.read == readSyntaxElement_VLC_Cbp_Intra_YUV400;
      auto f = intra ? (row420 ? linfo_cbp_intra_has_chroma : linfo_cbp_intra_not_has_chroma)
                     : (row420 ? linfo_cbp_inter_has_chroma : linfo_cbp_inter_not_has_chroma);
      EXPECT_EQ(f(e.bitCount, e.codeInfo, &v), 1);
      EXPECT_EQ(v, c.cbp);
    }
  }
  int32_t v = 7;
  EXPECT_EQ(linfo_cbp_inter_has_chroma(13, 17, &v), 0);  // codeNum 80
  EXPECT_EQ(v, 0);
  EXPECT_EQ(linfo_ue(64, 0, &v), 0);

  const uint8_t d[1] = {0x5E};  // 0101 1110: mode 5, two flags 1, then a 0 whose remainder is cut short
  Bitstream s;
  int32_t err = 0;
  InitBitstream(&s, d, 1, &err);
  SyntaxElement e{};
  readSyntaxElement_Intra4x4PredictionMode(&e, &s);
  EXPECT_EQ(e.value, 5);
  readSyntaxElement_Intra4x4PredictionMode(&e, &s);
  EXPECT_EQ(e.value, -1);
  readSyntaxElement_Intra4x4PredictionMode(&e, &s);
  EXPECT_EQ(s.bitOffset, 6);
  readSyntaxElement_Intra4x4PredictionMode(&e, &s);
  EXPECT_EQ(s.bitOffset, 7);
  EXPECT_EQ(fault_of([&] { readSyntaxElement_Intra4x4PredictionMode(&e, &s); }), -3);
}

}  // namespace
