// SEI messages: picture timing against FFmpeg's trace_headers on a libx264 HRD stream, and
// hand-made messages for the framing, recovery point, refused values, missing parameter sets
// and the display messages that the decoder type keeps or drops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tv-app/decoders/h264/hp/parameter_sets.h"
#include "tv-app/decoders/h264/hp/pipeline.h"
#include "tv-app/decoders/h264/hp/sei.h"
#include "tv-app/decoders/h264/hp/tests/hp_fixtures.h"
#include "tv-app/decoders/h264/hp/tests/seam.h"
#include "tv-app/decoders/h264/hp/tests/stream_builders.h"

namespace {

using hp_test::BitWriter;

// Feeds single NAL units, each starting at its header byte, to a decoder with one worker and
// checks what the SEI messages leave in its DecoderContext or which result code comes back. The
// first test walks an encoded stream and its trace in step; the others assemble payloads bit by
// bit and frame them with sei_unit. The context keeps its values between units, so parameter sets
// go in before the messages that need them. A refused message shows only as a result code, and
// fatalError stays 0.
uint32_t feed(seam::Decoder& d, const std::vector<uint8_t>& unit) {
  int ready = 0;
  return QvxH264HPDec_Decode(d.h, unit.data(), static_cast<int>(unit.size()), &ready, 0);
}

TEST(Sei, PictureTimingEqualsTheTrace) {
  const auto stream = hp_test::make_stream(
      "testsrc=size=320x240:rate=25", 6,
      "-profile:v high -x264-params tff=1:nal-hrd=vbr:bitrate=500:vbv-maxrate=600:vbv-bufsize=600:"
      "pic-struct=1:bframes=2:open-gop=1:keyint=3");
  ASSERT_FALSE(stream.empty());
  const auto trace = hp_test::trace_headers(stream);
  std::vector<const hp_test::TraceUnit*> seis;
  for (const auto& t : trace)
    if (t.kind == "Supplemental Enhancement Information") seis.push_back(&t);
  seam::Decoder d(1);
  // Pairs the nth SEI unit of the stream with the nth in the trace; the check after the loop shows
  // that none is left over.
  size_t at = 0;
  int timings = 0, recoveries = 0;
  for (const auto& u : hp_test::nal_units(stream)) {
    const int type = u[0] & 0x1f;
    // Slices are left out; the parameter sets are needed because the SPS gives the bit lengths of
    // the timing fields.
    if (type == 7 || type == 8) {
      ASSERT_EQ(feed(d, u), 0u);
    }
    if (type != 6) continue;
    ASSERT_LT(at, seis.size());
    const auto& t = *seis[at++];
    // Cleared before each unit, so that a 1 afterwards comes from this unit and not from an
    // earlier one.
    d.c->picTimingSeen = 0;
    d.c->recoveryPoint = 0;
    ASSERT_EQ(feed(d, u), 0u);
    int64_t v = 0;
    if (t.get("#Buffering Period", &v)) {
      EXPECT_EQ(d.c->newTimingPeriod, 1u);
    }
    if (t.get("#Recovery Point", &v)) {
      ASSERT_TRUE(t.get("recovery_frame_cnt", &v));
      EXPECT_EQ(d.c->recoveryPoint, 1u);
      EXPECT_EQ(d.c->recoveryFrameCnt, uint32_t(v));
      ++recoveries;
    }
    if (!t.get("#Picture Timing", &v)) continue;
    ++timings;
    ASSERT_EQ(d.c->picTimingSeen, 1u);
    const PicTimingCopy& p = d.c->picTiming;
    EXPECT_EQ(p.CpbDpbDelaysPresentFlag, 1u);
    ASSERT_TRUE(t.get("cpb_removal_delay", &v));
    EXPECT_EQ(p.cpb_removal_delay, uint32_t(v));
    ASSERT_TRUE(t.get("dpb_output_delay", &v));
    EXPECT_EQ(p.dpb_output_delay, uint32_t(v));
    ASSERT_TRUE(t.get("pic_struct", &v));
    EXPECT_EQ(p.pic_struct, uint32_t(v));
    for (uint32_t i = 0; i < p.NumClockTS; ++i) {
      const std::string k = "[" + std::to_string(i) + "]";
      ASSERT_TRUE(t.get("clock_timestamp_flag" + k, &v)) << i;
      EXPECT_EQ(p.clock[i].clock_timestamp_flag, uint32_t(v));
    }
  }
  EXPECT_EQ(at, seis.size());
  // Without these counts a stream with no such messages would pass unchecked.
  EXPECT_GT(timings, 3);
  EXPECT_GT(recoveries, 0);
}

// An SEI unit of messages (type, payload bytes), optionally with the trailing byte.
std::vector<uint8_t> sei_unit(const std::vector<std::pair<int, std::vector<uint8_t>>>& messages,
                              bool trailing = true) {
  std::vector<uint8_t> u{0x06};
  for (const auto& [type, payload] : messages) {
    int t = type;
    // Type and size are written as a run of 0xff bytes worth 255 each and a last byte below 255:
    // 300 becomes 0xff, 45, and 255 becomes 0xff, 0.
    for (; t >= 255; t -= 255) u.push_back(0xff);
    u.push_back(uint8_t(t));
    size_t n = payload.size();
    for (; n >= 255; n -= 255) u.push_back(0xff);
    u.push_back(uint8_t(n));
    u.insert(u.end(), payload.begin(), payload.end());
  }
  if (trailing) u.push_back(0x80);
  return u;
}

class HandMadeSei : public ::testing::Test {
 protected:
  // An active SPS with a VUI: no HRD, pic_struct_present_flag set.
  void activate() {
    hp_test::BitWriter w = hp_test::sps_bits(hp_test::SpsDesc{.widthMbs = 2, .heightMapUnits = 2});
    ASSERT_EQ(feed(d, w.trailing().unit(0x67)), 0u);
    ASSERT_EQ(feed(d, hp_test::pps_unit(hp_test::PpsDesc{})), 0u);
    // A new SPS becomes active at an IDR picture, so parameter set 0 is used as if by a slice of
    // type 5.
    NALUnit n{};
    n.nalUnitType = 5;
    try {
      ASSERT_EQ(UseParameterSet(d.h, 0, &n), 1);
    } catch (const DecodeFault& f) {
      FAIL() << f.code;
    }
  }
  seam::Decoder d{1};
};

TEST_F(HandMadeSei, FramingAndRecoveryPoint) {
  BitWriter rp;
  rp.ue(2).u(1, 1).u(1, 0).u(2, 0).trailing();
  // The 300-byte message comes first, so the recovery point is found only if both size bytes are
  // added up and exactly that much is skipped.
  const auto unit = sei_unit({{5, std::vector<uint8_t>(300, 0x11)}, {6, rp.bytes()}});
  EXPECT_EQ(InterpretSEIMessage(d.h, unit.data() + 1, int32_t(unit.size() - 1), d.c), 1);
  EXPECT_EQ(d.c->recoveryPoint, 1u);
  EXPECT_EQ(d.c->recoveryFrameCnt, 2u);
  // A payload size past the end stops reading without an error.
  auto cut = sei_unit({{6, rp.bytes()}}, false);
  // Index 2 is the size byte, after the header and the type. It now claims 40 bytes where one
  // follows.
  cut[2] = 40;
  EXPECT_EQ(InterpretSEIMessage(d.h, cut.data() + 1, int32_t(cut.size() - 1), d.c), -2);
  EXPECT_EQ(feed(d, cut), 0u);
  // A buffering period for SPS 3, never received: the result of a missing parameter set.
  BitWriter bp;
  bp.ue(3).trailing();
  EXPECT_EQ(feed(d, sei_unit({{0, bp.bytes()}})), 0x80000007u);
  BitWriter bad;
  // SPS ids end at 31, so 32 is a refused value and not a missing set.
  bad.ue(32).trailing();
  EXPECT_EQ(feed(d, sei_unit({{0, bad.bytes()}})), 0x8000000au);
  // Picture timing before any SPS is active.
  EXPECT_EQ(feed(d, sei_unit({{1, {0x10}}})), 0x80000007u);
  EXPECT_EQ(d.h->fatalError.load(), 0u);
}

TEST_F(HandMadeSei, PictureTimingStructures) {
  activate();
  // The hand-made SPS has no VUI: nothing is read, both flags 0.
  EXPECT_EQ(feed(d, sei_unit({{1, {}}})), 0u);
  EXPECT_EQ(d.c->picTimingSeen, 1u);
  EXPECT_EQ(d.c->picTiming.pic_struct_present_flag, 0u);
  // With pic_struct_present_flag: pic_struct 7 has two clock timestamps; 9 is refused.
  d.c->activeSps->vui_parameters_present_flag = 1;
  // The active SPS is edited in place, so the next message is read by the new flags without
  // sending another SPS.
  d.c->activeSps->vui.pic_struct_present_flag = 1;
  BitWriter w;
  // Clock 0 carries a full timestamp: 3 frames, 10 seconds, 20 minutes, 4 hours. The hours flag is
  // then not coded, yet hours_flag is expected as 1. The last 24 bits are a signed offset:
  // 0xFFFFFE - 0x1000000 = -2.
  w.u(4, 7).u(1, 1).u(2, 1).u(1, 0).u(5, 0).u(1, 1).u(1, 0).u(1, 0).u(8, 3).u(6, 10).u(6, 20).u(5, 4).u(24, 0xFFFFFE);
  w.u(1, 0).trailing();
  EXPECT_EQ(feed(d, sei_unit({{1, w.bytes()}})), 0u);
  const PicTimingCopy& t = d.c->picTiming;
  EXPECT_EQ(t.pic_struct, 7u);
  EXPECT_EQ(t.NumClockTS, 2u);
  EXPECT_EQ(t.clock[0].ct_type, 1u);
  EXPECT_EQ(t.clock[0].n_frames, 3u);
  EXPECT_EQ(t.clock[0].seconds_value, 10u);
  EXPECT_EQ(t.clock[0].minutes_value, 20u);
  EXPECT_EQ(t.clock[0].hours_value, 4u);
  EXPECT_EQ(t.clock[0].hours_flag, 1u);
  EXPECT_EQ(t.clock[0].time_offset, -2);
  EXPECT_EQ(t.clock[1].clock_timestamp_flag, 0u);
  BitWriter nine;
  nine.u(4, 9).trailing();
  EXPECT_EQ(feed(d, sei_unit({{1, nine.bytes()}})), 0x8000000au);
  EXPECT_EQ(NumClockTsOf(0), 1u);
  EXPECT_EQ(NumClockTsOf(4), 2u);
  EXPECT_EQ(NumClockTsOf(5), 3u);
  EXPECT_EQ(NumClockTsOf(8), 3u);
}

TEST_F(HandMadeSei, DisplayMessagesFollowTheDecoderType) {
  BitWriter fp;
  fp.ue(1).u(1, 0).u(7, 3).u(1, 0).u(6, 1).u(1, 0).u(1, 0).u(1, 0).u(1, 1).u(1, 0).u(1, 0);
  fp.u(4, 1).u(4, 2).u(4, 3).u(4, 4).u(8, 0).ue(1).u(1, 0).trailing();
  BitWriter ps;
  ps.ue(0).u(1, 0).ue(0).se(-16).se(32).se(0).se(48).ue(0).trailing();
  const auto unit = sei_unit({{45, fp.bytes()}, {2, ps.bytes()}});
  ASSERT_EQ(feed(d, unit), 0u);
  EXPECT_EQ(d.c->framePackingPresent, 0u);  // the default decoder type drops them
  EXPECT_EQ(d.c->panScanPending, 0u);
  // The same unit goes to the same decoder again, so the type alone accounts for the difference.
  ASSERT_EQ(QvxH264HPDec_SetDecoderType(d.h, 0), 0u);
  ASSERT_EQ(feed(d, unit), 0u);
  EXPECT_EQ(d.c->framePackingPresent, 1u);
  EXPECT_EQ(d.c->framePacking.frame_packing_arrangement_type, 3u);
  EXPECT_EQ(d.c->framePacking.current_frame_is_frame0_flag, 1u);
  EXPECT_EQ(d.c->framePacking.frame1_grid_position_y, 4u);
  EXPECT_EQ(d.c->framePacking.frame_packing_arrangement_repetition_period, 1u);
  EXPECT_EQ(d.c->panScanPending, 1u);
  EXPECT_EQ(d.c->panScanRect.pan_scan_cnt, 1u);
  EXPECT_EQ(d.c->panScanRect.pan_scan_rect_left_offset[0], -16);
  EXPECT_EQ(d.c->panScanRect.pan_scan_rect_bottom_offset[0], 48);
  // A cancel clears the pending rectangle; three rectangles are the most.
  BitWriter cancel;
  cancel.ue(0).u(1, 1).trailing();
  ASSERT_EQ(feed(d, sei_unit({{2, cancel.bytes()}})), 0u);
  EXPECT_EQ(d.c->panScanPending, 0u);
  BitWriter four;
  // The count is coded minus one, so 3 asks for four rectangles.
  four.ue(0).u(1, 0).ue(3).trailing();
  EXPECT_EQ(feed(d, sei_unit({{2, four.bytes()}})), 0x8000000au);
  EXPECT_EQ(d.h->fatalError.load(), 0u);
}

}  // namespace
