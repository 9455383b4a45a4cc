// The H.264 parser: RBSP extraction, Exp-Golomb codes, access unit delimiters across packets,
// sequence parameter sets and their changes, and the SEI user data of the modified DV pack.
#include <gtest/gtest.h>

#include <chrono>

#include "disc-writer/bdav/seek/avc_parser.h"
#include "disc-writer/bdav/seek/tests/ts_build.h"

namespace {

using namespace PARSE_MP4AVC;
using seektest::Bytes;

TEST(AvcParser, EmulationPreventionIsRemovedAndNotTakenForAStartCode) {
  CGetRBSP g;
  const Bytes raw = {0x67, 0x42, 0x00, 0x00, 0x03, 0x01, 0x2A, 0x00, 0x00, 0x00, 0x01, 0x68};
  const uint8_t* out = nullptr;
  size_t n = 0;
  g.GetRBSP(raw.data(), raw.size(), &out, &n);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x67, 0x42, 0x00, 0x00, 0x01, 0x2A}));

  // An SPS whose RBSP holds 0x00 0x00 0x01 (level 0, seq_parameter_set_id 127) parses whole.
  seektest::SpsSpec params;
  params.profile = 66;
  params.level = 0;
  params.sps_id = 127;
  params.width_mbs_minus1 = 44;
  params.height_map_units_minus1 = 29;
  params.frame_mbs_only = true;
  const Bytes nal = seektest::sps_nal(params);
  ASSERT_EQ(Bytes(nal.begin() + 5, nal.begin() + 10), (Bytes{0x42, 0x00, 0x00, 0x03, 0x01}));
  CSeekMPEG4AVC p;
  p.Init();
  const Bytes stream = seektest::cat({seektest::aud(0), nal, seektest::pps_nal(), seektest::slice_nal(true)});
  p.Parse(stream.data(), stream.size());
  ASSERT_TRUE(p.sps_parsed());
  EXPECT_EQ(p.sps().seq_parameter_set_id, 127u);
  EXPECT_EQ(p.sps().pic_width_in_mbs_minus1, 44u);
  EXPECT_EQ(p.sps().pic_height_in_map_units_minus1, 29u);
  EXPECT_EQ(p.sps().vui.time_scale, 60000u);
}

TEST(AvcParser, ExpGolombCodes) {
  struct Case {
    Bytes bits;
    uint32_t value;
  } cases[] = {
      {{0x80}, 0},
      {{0x40}, 1},
      {{0x28}, 4},
      {{0x00, 0x00, 0x00, 0x00, 0x80}, 0},  // 32 zeros: 0
      {{0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}, 0xFFFFFFFEu},  // 31 zeros: the largest value
      {{0x00}, 0},  // no 1 before the end
  };
  for (const Case& c : cases) {
    _stBitStruct r;
    CParseBitCtrl::Init(&r, c.bits.data(), static_cast<uint32_t>(c.bits.size()));
    EXPECT_EQ(CParseBitCtrl::ue(&r), c.value);
  }
  const uint8_t se_bits[] = {0x38, 0x80};  // 00111 -> 6 -> -3, then 1 -> 0
  _stBitStruct r;
  CParseBitCtrl::Init(&r, se_bits, 2);
  EXPECT_EQ(CParseBitCtrl::se(&r), -3);
  // Reads past the end fail and stay failed.
  CParseBitCtrl::Init(&r, se_bits, 1);
  EXPECT_EQ(CParseBitCtrl::GetBits(&r, 9), 0u);
  EXPECT_EQ(r.state, kBitError);
  EXPECT_EQ(CParseBitCtrl::GetBits(&r, 1), 0u);
}

TEST(AvcParser, ADelimiterCutAcrossPacketsIsCompletedByTheNext) {
  seektest::SpsSpec params;
  const Bytes au = seektest::cat({seektest::aud(0), seektest::sps_nal(params), seektest::pps_nal()});
  // Whole: the type and the SPS behind it.
  CSeekMPEG4AVC p;
  p.Init();
  bool sps_follows = false, cut = false;
  EXPECT_EQ(p.GetAVCHDAUDelimiterInfo(au.data(), au.size(), &sps_follows, &cut), 0);
  EXPECT_TRUE(sps_follows);
  EXPECT_FALSE(cut);
  // Cut after every byte up to the SPS's header: the next payload completes it.
  for (size_t at = 1; at <= 10; ++at) {
    p.Init();
    sps_follows = false;
    const int first = p.GetAVCHDAUDelimiterInfo(au.data(), at, &sps_follows, &cut);
    EXPECT_TRUE(cut) << "cut at " << at;
    EXPECT_EQ(first, at >= 6 ? 0 : -1) << "cut at " << at;
    EXPECT_EQ(p.GetAVCHDAUDelimiterInfoForMore(au.data() + at, au.size() - at, &sps_follows), 0) << "cut at " << at;
    EXPECT_TRUE(sps_follows) << "cut at " << at;
  }
  // A P access unit (type 1) with a slice behind it.
  const Bytes p_unit = seektest::cat({seektest::aud(1), seektest::slice_nal(false)});
  EXPECT_EQ(p.GetAVCHDAUDelimiterInfo(p_unit.data(), p_unit.size(), &sps_follows, &cut), 1);
  EXPECT_FALSE(sps_follows);
}

TEST(AvcParser, AResolutionChangeIsReportedOnceAndARepeatedSpsIsNot) {
  CSeekMPEG4AVC p;
  p.Init();
  seektest::SpsSpec params;
  auto pes = [&](uint32_t height) {
    params.height_map_units_minus1 = height;
    const Bytes au = seektest::cat({seektest::aud(0), seektest::sps_nal(params), seektest::pps_nal(),
                                    seektest::slice_nal(true)});
    p.ResetForAnalyzeSPS();
    // In two pieces, the SPS cut in the middle.
    p.ParseForSPS(au.data(), 12);
    p.ParseForSPS(au.data() + 12, au.size() - 12);
  };
  _stSPS current;
  pes(33);
  EXPECT_EQ(p.check_state(), 1);
  EXPECT_FALSE(p.IsChangeResolution(&current));
  pes(33);
  EXPECT_FALSE(p.IsChangeResolution(&current));
  pes(17);
  EXPECT_TRUE(p.IsChangeResolution(&current));
  EXPECT_EQ(current.pic_height_in_map_units_minus1, 17u);
  p.ResetForCheckResolution();
  EXPECT_FALSE(p.IsChangeResolution(&current));
  pes(17);
  EXPECT_FALSE(p.IsChangeResolution(&current));
}

TEST(AvcParser, ADamagedPocCycleCountIsRefusedAtOnce) {
  struct Case {
    uint64_t count;
    bool parses;
  } cases[] = {{4, true}, {255, false}, {256, false}, {uint64_t{1} << 31, false}, {0xFFFFFFFEull, false}};
  for (const Case& c : cases) {
    seektest::SpsSpec params;
    params.poc_type = 1;
    params.poc_cycle = c.count;
    const Bytes rbsp = seektest::sps_rbsp(params);
    _stSPS sps;
    // A guard against a parser that spins through the count, far above the time it takes.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(sps.set(rbsp.data(), rbsp.size()), c.parses) << c.count;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1)) << c.count;
  }
}

TEST(AvcParser, TheModifiedDvPackIsReadWithinItsMessage) {
  // Payloads under 20 bytes are ignored.
  _stAVCHD_ModifierdDVPack pack;
  const Bytes short_pack(19, 0x4D);
  EXPECT_FALSE(pack.set(short_pack.data(), short_pack.size()));

  // A count of 255 in a 30-byte payload: the one entry that fits.
  const Bytes big_count = seektest::mdpm(255, {{0x18, 0x80202612}, {0x19, 0x0A}});
  ASSERT_GE(big_count.size(), 30u);
  const Bytes thirty(big_count.begin(), big_count.begin() + 30);
  ASSERT_TRUE(pack.set(thirty.data(), thirty.size()));
  EXPECT_EQ(pack.number_of_entries, 255);
  ASSERT_EQ(pack.entries.size(), 1u);
  EXPECT_EQ(pack.entries[0].tag, 0x18);
  EXPECT_EQ(pack.entries[0].value, 0x80202612u);

  // An SEI message whose size passes the unit's end ends the walk; the messages before count.
  _stSEI sei;
  const Bytes overlong = {0x05, 0xFF, 0xFF, 0x10, 0x00, 0x01, 0x02};
  sei.set(overlong.data(), overlong.size());
  EXPECT_TRUE(sei.units.empty());
  const Bytes good = seektest::mdpm(2, {{0x18, 0x80202612}, {0x19, 0x01020304}});
  Bytes two = {0x04, 0x02, 0xAA, 0xBB, 0x05, static_cast<uint8_t>(good.size())};
  two.insert(two.end(), good.begin(), good.end());
  two.push_back(0x80);
  ASSERT_TRUE(sei.set(two.data(), two.size()));
  ASSERT_EQ(sei.units.size(), 2u);
  _stAVCHD_ModifierdDVPack found;
  ASSERT_TRUE(GetAVCHD_ModifierdDVPackInfo(sei, two.data(), two.size(), &found));
  EXPECT_EQ(found.entries.size(), 2u);

  // Fed a byte at a time, the parser finds the SPS and the pack, then stops at a slice.
  CSeekMPEG4AVC p;
  p.Init();
  const Bytes au = seektest::cat({seektest::aud(0), seektest::sps_nal(seektest::SpsSpec()), seektest::pps_nal(),
                                  seektest::sei_user_data(good), seektest::slice_nal(true)});
  for (uint8_t b : au) p.Parse(&b, 1);
  EXPECT_TRUE(p.sps_parsed());
  EXPECT_TRUE(p.dv_pack_found());
  EXPECT_TRUE(p.parse_finished());
}

}  // namespace
