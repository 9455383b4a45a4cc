// H.264 parameter pickup from sequence parameter sets in the form libx264 writes them (High
// profile, VUI with timing), and the pan-scan SEI rewrite of mode 5.
#include <gtest/gtest.h>

#include "disc-writer/move/partial-ts/tests/avc_sps.h"
#include "disc-writer/move/partial-ts/tests/ts_packets.h"

namespace parts_test {
namespace {

// A video PES start with a PTS, then `es`.
TEST(AvcPickup, CodesOfSequenceParameterSets) {
  struct Case {
    const char* name;
    SpsSpec spec;
    bool four_byte_start;
    PARTS::AvcCodes codes;
  } cases[] = {
      {"1920x1080i, square samples", {120, 34, false}, false, {4, 4, 3}},
      {"1440x1080i, Extended_SAR 4:3", {90, 34, false, true, 255, 4, 3}, true, {4, 4, 3}},
      {"720x480i, Extended_SAR 4:3", {45, 15, false, true, 255, 4, 3}, false, {1, 4, 2}},
      {"1280x720p at 59.94", {80, 45, true, true, 1, 0, 0, 1001, 120000}, true, {5, 7, 3}},
      {"no VUI", {120, 34, false, false}, false, {4, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An access unit delimiter first, then the SPS, with 3- or 4-byte start codes.
    Bytes es = c.four_byte_start ? Bytes{0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1} : Bytes{0, 0, 1, 0x09, 0x10, 0, 0, 1};
    append(es, sps(c.spec));
    append(es, {0, 0, 1, 0x68, 0xEE, 0x3C, 0x80});
    Creator run(5);
    run.parser().header.payload_unit_start_indicator = 1;
    const Bytes payload = pes(es);
    run.creator().ParseElementaryAVC(payload.data(), static_cast<uint32_t>(payload.size()), 0x0111, 0x1B);
    ASSERT_EQ(run.creator().avc_parameters().size(), 1u);
    const auto& a = run.creator().avc_parameters()[0];
    EXPECT_EQ(a.video_format, c.codes.video_format);
    EXPECT_EQ(a.frame_rate, c.codes.frame_rate);
    EXPECT_EQ(a.aspect_ratio, c.codes.aspect_ratio);
    // A PID keeps its first record; other stream types are not looked at.
    run.creator().ParseElementaryAVC(payload.data(), static_cast<uint32_t>(payload.size()), 0x0111, 0x1B);
    run.creator().ParseElementaryAVC(payload.data(), static_cast<uint32_t>(payload.size()), 0x0121, 0x02);
    EXPECT_EQ(run.creator().avc_parameters().size(), 1u);
  }
}

// An access unit: delimiter, an SEI NAL unit (a user-data message of `user` bytes, then a
// pan-scan rectangle of 9 bytes, one of them an emulation-prevention byte), a coded slice.
struct AccessUnit {
  Bytes es;
  size_t pan_type_at, pan_payload_at;
};
AccessUnit access_unit(uint8_t user) {
  AccessUnit a;
  a.es = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x06, 0x05, user};
  a.es.insert(a.es.end(), user, 0x11);
  a.pan_type_at = a.es.size();
  append(a.es, {0x02, 0x09});
  a.pan_payload_at = a.es.size();
  append(a.es, {0x10, 0x00, 0x00, 0x03, 0x01, 0x22, 0x33, 0x44, 0x55, 0x80});
  append(a.es, {0, 0, 1, 0x65, 0x88, 0x84});
  return a;
}

TEST(PanScan, TheMessageBecomesFillerOfTheSameSize) {
  // A buffering-period message first, then the pan-scan message.
  Bytes es = {0, 0, 1, 0x06, 0x00, 0x02, 0xA1, 0xB2};
  const size_t type_at = es.size();
  append(es, {0x02, 0x09, 0x10, 0x00, 0x00, 0x03, 0x01, 0x22, 0x33, 0x44, 0x55, 0x80, 0, 0, 1, 0x65, 0x88});
  Bytes expected = es;
  expected[type_at] = 0x03;
  std::fill(expected.begin() + static_cast<long>(type_at) + 2, expected.begin() + static_cast<long>(type_at) + 11, 0xFF);
  EXPECT_EQ(PARTS::CTamperPanScanSEIForAVC::TamperCore(es.data(), static_cast<uint32_t>(es.size())), 3);
  EXPECT_EQ(es, expected);
  // Not all of it yet: more is needed.
  Bytes cut(expected.begin(), expected.begin() + static_cast<long>(type_at) + 6);
  cut[type_at] = 0x02;
  EXPECT_EQ(PARTS::CTamperPanScanSEIForAVC::TamperCore(cut.data(), static_cast<uint32_t>(cut.size())), 2);
  // A slice before any pan-scan message: done, nothing changed.
  Bytes slice = {0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x06, 0x02, 0x01, 0x00};
  const Bytes same = slice;
  EXPECT_EQ(PARTS::CTamperPanScanSEIForAVC::TamperCore(slice.data(), static_cast<uint32_t>(slice.size())), 3);
  EXPECT_EQ(slice, same);
}

// PAT, a PMT with one AVC stream on 0x0111, and a video access unit in two packets split in
// the pan-scan payload; `gap` skips a continuity counter between them.
struct Mode5 {
  Bytes tables, first, second;
  Bytes created;                  // what the creator makes of the tables: the rebuilt PAT and PMT
  Bytes first_done, second_done;  // with the rewrite
  explicit Mode5(bool gap = false) {
    uint8_t cc = 0;
    tables = table(0, {pat(0, {{0, 0x0010}, {0x0400, 0x01F0}})}, &cc);
    append(tables, table(0x01F0, {pmt(0x0400, 0, 0x0111, {}, {{0x1B, 0x0111, {0x52, 0x01, 0x00}}})}, &cc));
    Creator alone(5);
    EXPECT_EQ(alone.feed(tables), 0);
    created = alone.out;
    EXPECT_EQ(created.size(), 2 * 188u);
    const AccessUnit au = access_unit(150);
    const Bytes all = pes(au.es);
    first = packet(0x0111, true, all, 0);
    second = packet(0x0111, false, Bytes(all.begin() + 184, all.end()), gap ? 2 : 1);
    first_done = first;
    second_done = second;
    const size_t type_at = 4 + 14 + au.pan_type_at;  // in the first packet
    EXPECT_LT(type_at + 2, 188u);
    first_done[type_at] = 0x03;
    for (size_t i = 0; i < 9; ++i) {
      const size_t at = 4 + 14 + au.pan_payload_at + i;
      (at < 188 ? first_done[at] : second_done[at - 184]) = 0xFF;
    }
    EXPECT_GT(4 + 14 + au.pan_payload_at + 9, 188u);  // the payload is split
  }
};

TEST(PanScan, SplitMessageIsHeldUntilTheSecondPacketThenRewritten) {
  Mode5 s;
  Creator run(5);
  Bytes chunk = s.tables;
  append(chunk, s.first);
  ASSERT_EQ(run.feed(chunk), 0);
  EXPECT_EQ(run.out, s.created);  // the open access unit waits
  ASSERT_EQ(run.feed(s.second), 0);
  Bytes expected = s.created;
  append(expected, s.first_done);
  append(expected, s.second_done);
  EXPECT_EQ(run.out, expected);
}

TEST(PanScan, ContinuityGapEndsTrackingAndPacketsPassUnchanged) {
  Mode5 s(true);
  Creator run(5);
  Bytes chunk = s.tables;
  append(chunk, s.first);
  ASSERT_EQ(run.feed(chunk), 0);
  ASSERT_EQ(run.feed(s.second), 0);
  Bytes expected = s.created;
  append(expected, s.first);
  append(expected, s.second);
  EXPECT_EQ(run.out, expected);
}

TEST(PanScan, LastChunkReleasesHeldPackets) {
  Mode5 s;
  Creator run(5);
  Bytes chunk = s.tables;
  append(chunk, s.first);
  ASSERT_EQ(run.feed(chunk, PARTS::kChunkLast), 0);
  Bytes released = s.created;
  append(released, s.first);
  EXPECT_EQ(run.out, released);
  // Also when the last chunk is empty.
  Creator other(5);
  ASSERT_EQ(other.feed(chunk), 0);
  EXPECT_EQ(other.out, s.created);
  ASSERT_EQ(other.feed(nullptr, 0, PARTS::kChunkLast), 0);
  EXPECT_EQ(other.out, released);
}

}  // namespace
}  // namespace parts_test
