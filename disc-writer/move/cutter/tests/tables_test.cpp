// The time-list filter's table tracker and video header readers: PMT versions, the default
// video PID, the PAT's network entry, sections over two packets, cut headers and start codes.
#include <gtest/gtest.h>

#include "disc-writer/move/cutter/tlf_tables.h"
#include "disc-writer/move/cutter/tlf_video.h"
#include "disc-writer/move/cutter/tests/gop_stream.h"

namespace cutter_test {
namespace {

using TLF_LIB::CTableManager;

void feed(CTableManager& t, const Bytes& ts) {
  for (size_t at = 0; at + 188 <= ts.size(); at += 188)
    ASSERT_EQ(t.SetData(static_cast<uint16_t>((ts[at + 1] & 0x1F) << 8 | ts[at + 2]), ts.data() + at, 188), 0);
}

TEST(TableTracker, PmtVersionsAndTheDefaultVideoPid) {
  CTableManager t;
  t.Reset();
  uint8_t cc = 0, pcc = 0;
  // The PAT's first entry is the network PID: passed over.
  feed(t, parts_test::table(0, {parts_test::pat(0, {{0, 0x0010}, {0x0400, kPmtPid}})}, &cc));
  feed(t, parts_test::table(kPmtPid, {parts_test::pmt(0x0400, 0, kVideo, {}, {{0x02, kVideo, {}}})}, &pcc));
  feed(t, parts_test::table(0, {parts_test::pat(0, {{0, 0x0010}, {0x0400, kPmtPid}})}, &cc));
  EXPECT_EQ(t.pmt_pid(), kPmtPid);
  feed(t, parts_test::table(kPmtPid, {parts_test::pmt(0x0400, 0, kVideo, {}, {{0x02, kVideo, {}}})}, &pcc));
  uint8_t type = 0;
  ASSERT_TRUE(t.pmt_known());
  EXPECT_TRUE(t.IsDefaultVideoPID(kVideo, &type));
  EXPECT_TRUE(t.IsSamePID_PCRAndVideoES());
  // Same version, other contents: ignored.
  feed(t, parts_test::table(kPmtPid, {parts_test::pmt(0x0400, 0, 0x0121, {}, {{0x1B, 0x0121, {}}})}, &pcc));
  EXPECT_FALSE(t.IsH264Stream());
  EXPECT_FALSE(t.IsDefaultVideoPID(0x0121, &type));
  // A new version: the old video PID still counts until the next change.
  feed(t, parts_test::table(kPmtPid, {parts_test::pmt(0x0400, 1, 0x0121, {}, {{0x1B, 0x0121, {}}})}, &pcc));
  EXPECT_TRUE(t.IsH264Stream());
  EXPECT_TRUE(t.IsDefaultVideoPID(0x0121, &type));
  EXPECT_EQ(type, 0x1B);
  EXPECT_TRUE(t.IsDefaultVideoPID(kVideo, &type));
  EXPECT_TRUE(t.IsPCRPID(kVideo));
  feed(t, parts_test::table(kPmtPid,
                            {parts_test::pmt(0x0400, 2, 0x01FF, {}, {{0x02, 0x0131, {}}, {0x02, 0x0132, {}}})}, &pcc));
  // Two video streams without component tag 0: no default video PID.
  EXPECT_FALSE(t.IsDefaultVideoPID(0x0131, &type));
  EXPECT_FALSE(t.IsDefaultVideoPID(kVideo, &type));
  EXPECT_FALSE(t.IsSamePID_PCRAndVideoES());
}

TEST(TableTracker, PmtOverTwoPacketsIsKnownAtItsSecondRepetition) {
  CTableManager t;
  t.Reset();
  uint8_t cc = 0, pcc = 0;
  std::vector<parts_test::PmtStream> streams;
  for (uint16_t i = 0; i < 40; ++i) streams.push_back({0x06, static_cast<uint16_t>(0x0200 + i), {}});
  streams.push_back({0x02, kVideo, {}});
  const Bytes pmt = parts_test::table(kPmtPid, {parts_test::pmt(0x0400, 0, kVideo, {}, streams)}, &pcc);
  ASSERT_EQ(pmt.size(), 2 * 188u);
  feed(t, parts_test::table(0, {parts_test::pat(0, {{0x0400, kPmtPid}})}, &cc));
  feed(t, parts_test::table(0, {parts_test::pat(0, {{0x0400, kPmtPid}})}, &cc));
  feed(t, pmt);
  EXPECT_FALSE(t.pmt_known());
  feed(t, parts_test::table(kPmtPid, {parts_test::pmt(0x0400, 0, kVideo, {}, streams)}, &pcc));
  EXPECT_TRUE(t.pmt_known());
  EXPECT_EQ(t.current_pmt().entry_count, 41u);
}

TEST(VideoHeaders, CutHeadersAndStartCodes) {
  // A sequence header cut inside: -1.
  const Bytes whole = sequence_header(7);
  TF_PARSE_MP2VIDEO::CGetSequenceHeaderInfo seq;
  EXPECT_EQ(seq.Parse(whole.data(), static_cast<uint32_t>(whole.size())), 0);
  EXPECT_EQ(seq.sequence_header.frame_rate_code, 7);
  EXPECT_EQ(seq.Parse(whole.data(), 9), -1);
  // Emulation prevention: 00 00 03 01 gives 00 00 01.
  TF_PARSE_MP4AVC::CGetRBSP rbsp;
  const Bytes escaped = {0x11, 0x00, 0x00, 0x03, 0x01, 0x22};
  const uint8_t* out = nullptr;
  uint32_t n = 0;
  rbsp.GetRBSP(escaped.data(), static_cast<uint32_t>(escaped.size()), &out, &n);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x11, 0x00, 0x00, 0x01, 0x22}));
  // After an access unit delimiter, a 4-byte start code is found, a 3-byte one after a
  // non-zero byte is not; an SPS cut before its end is marked incomplete.
  const Bytes sps = {0x67, 0x4D, 0x40, 0x28, 0x96, 0x52, 0x82, 0x83, 0xF6, 0x02, 0x00};
  struct Case {
    Bytes es;
    std::vector<uint8_t> types;
    bool sps_incomplete;
  } cases[] = {
      {{0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x67, 0x4D, 0x40, 0x28, 0x96, 0x52, 0x82, 0x83, 0xF6,
        0x02, 0x00},
       {9, 7}, false},
      {{0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x01, 0x67, 0x4D, 0x40, 0x28}, {9}, false},
      {{0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x67, 0x4D}, {9, 7}, true},
  };
  for (const auto& c : cases) {
    TF_PARSE_MP4AVC::CGetNalUnitInfo nal;
    const auto& units = nal.Parse(c.es.data(), static_cast<uint32_t>(c.es.size()));
    std::vector<uint8_t> types;
    for (const auto& u : units) types.push_back(u.nal_unit_type);
    EXPECT_EQ(types, c.types);
    if (types.size() == 2) EXPECT_EQ(units[1].incomplete, c.sps_incomplete);
  }
  (void)sps;
}

}  // namespace
}  // namespace cutter_test
