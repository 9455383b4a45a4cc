// The BDAV source packetizer: arrival times from the PCR, the stream without PCR, the aligned
// end, the wrap of the arrival time stamp, discontinuity points, source-packet input, and the
// same bytes whatever the chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disc-writer/bdav/source_packetizer.h"
#include "disc-writer/bdav/testing/recording.h"
#include "disc-writer/bdav/tests/ts_builders.h"

namespace {

using namespace bdav_test;
using BDAV_SP::CBDAVSourcePacketizer;

// Packetizes `stream` in chunks of `chunk` bytes and a final call; the whole output.
std::vector<uint8_t> packetize(CBDAVSourcePacketizer& p, const std::vector<uint8_t>& stream, size_t chunk,
                               std::vector<size_t>* outputs = nullptr) {
  std::vector<uint8_t> all;
  uint8_t* out = nullptr;
  uint32_t length = 0;
  int64_t progress = 0;
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const size_t n = std::min(chunk, stream.size() - at);
    EXPECT_EQ(p.PacketizeData(stream.data() + at, uint32_t(n), &out, &length, &progress, 0), S_OK);
    all.insert(all.end(), out, out + length);
    if (outputs) outputs->push_back(length);
  }
  EXPECT_EQ(p.PacketizeData(nullptr, 0, &out, &length, &progress, 1), S_OK);
  all.insert(all.end(), out, out + length);
  if (outputs) outputs->push_back(length);
  EXPECT_EQ(progress, p.GetProgressTime());
  return all;
}
std::vector<uint8_t> packetize(const std::vector<uint8_t>& stream, size_t chunk) {
  CBDAVSourcePacketizer p;
  return packetize(p, stream, chunk);
}

uint16_t pid_of_source(const std::vector<uint8_t>& out, size_t i) {
  return uint16_t((out[i * 192 + 5] & 0x1F) << 8 | out[i * 192 + 6]);
}

TEST(SourcePacketizer, AConstantRateFollowsThePcrAtTheStepBelowItsSpacing) {
  // PCRs every 100 ms with 1,000 packets from one to the next: 2,700 ticks a packet on
  // average, spaced at 2,031 (the step below) from each PCR packet.
  const std::vector<uint8_t> stream = paced_stream(12, 1000, 2700000);
  const std::vector<uint8_t> out = packetize(stream, 1203200);
  ASSERT_EQ(out.size() % 6144, 0u);
  for (size_t segment = 0; segment + 1 < 11; ++segment) {
    const size_t at = segment * 1000;
    SCOPED_TRACE(segment);
    EXPECT_EQ(ats(out.data(), at + 1000) - ats(out.data(), at), 2700000u) << "the PCR difference";
    for (size_t i = 1; i < 1000; ++i) ASSERT_EQ(ats(out.data(), at + i) - ats(out.data(), at + i - 1), 2031u) << i;
  }
  // The payload is the input's, with a zero TP_extra_header written over by the stamp.
  for (size_t i = 0; i < stream.size() / 188; ++i)
    ASSERT_EQ(std::memcmp(out.data() + i * 192 + 4, stream.data() + i * 188, 188), 0) << i;
}

TEST(SourcePacketizer, WithoutPcrTheStreamIsHeldToFiveMebibytesThenStepped) {
  // No PCR: nothing comes out until more than 5 MiB of source packets wait; then they go out
  // in whole units 2,031 ticks apart. PCRs that come later go on from there.
  std::vector<uint8_t> stream;
  for (int i = 0; i < 30000; ++i) append(stream, packet(kFillPid, false, 0, true, uint8_t(i)));
  const std::vector<uint8_t> later = paced_stream(3, 100, 270000);
  stream.insert(stream.end(), later.begin(), later.end());
  CBDAVSourcePacketizer p;
  std::vector<size_t> outputs;
  const std::vector<uint8_t> out = packetize(p, stream, 188 * 1024, &outputs);
  size_t calls = 0;
  while (calls < outputs.size() && outputs[calls] == 0) ++calls;
  ASSERT_LT(calls, outputs.size());
  EXPECT_LE(calls * 1024 * 192, 5u * 1024 * 1024);
  EXPECT_GT((calls + 1) * 1024 * 192, 5u * 1024 * 1024);
  const size_t stepped = outputs[calls] / 192;
  EXPECT_EQ(stepped, (calls + 1) * 1024);
  for (size_t i = 1; i < stepped; ++i) ASSERT_EQ(ats(out.data(), i) - ats(out.data(), i - 1), 2031u) << i;
  // The packets still held and those after the first PCR go on forward from there.
  for (size_t i = stepped; i < 30300; ++i) ASSERT_GT(ats(out.data(), i), ats(out.data(), i - 1)) << i;
}

TEST(SourcePacketizer, TheLastOutputEndsOnAnAlignedUnit) {
  std::vector<uint8_t> stream;
  for (int i = 0; i < 33; ++i) append(stream, packet(kFillPid, false, 0, true, uint8_t(i)));
  const std::vector<uint8_t> out = packetize(stream, stream.size());
  ASSERT_EQ(out.size(), 64u * 192);
  size_t nulls = 0;
  for (size_t i = 0; i < 64; ++i) nulls += pid_of_source(out, i) == 0x1FFF;
  EXPECT_EQ(nulls, 31u);
  const uint8_t null_ts[] = {0x47, 0x1F, 0xFF, 0x10, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(out.data() + 63 * 192 + 4, null_ts, sizeof null_ts), 0);
  // A second final call gives nothing more.
  uint8_t* more = nullptr;
  uint32_t length = 1;
  int64_t progress = 0;
  CBDAVSourcePacketizer p;
  packetize(p, stream, stream.size());
  EXPECT_EQ(p.PacketizeData(stream.data(), 188, &more, &length, &progress, 1), S_OK);
  EXPECT_EQ(length, 0u);
}

TEST(SourcePacketizer, TheArrivalTimeStampWrapsWhileTheProgressTimeGoesOn) {
  // 45 s at 10 packets a 100 ms: past 2^30 ticks (39.8 s).
  const std::vector<uint8_t> stream = paced_stream(450, 10, 2700000);
  CBDAVSourcePacketizer p;
  const std::vector<uint8_t> out = packetize(p, stream, 6016);
  size_t wraps = 0;
  for (size_t i = 1; i < stream.size() / 188; ++i) wraps += ats(out.data(), i) < ats(out.data(), i - 1);
  EXPECT_EQ(wraps, 1u);
  // The first PCR packet is at 0; the progress time runs to the last packet stamped.
  const size_t last = out.size() / 192 - 1;
  EXPECT_EQ(p.GetProgressTime(), int64_t{1} << 30 | ats(out.data(), last));
  EXPECT_GT(p.GetProgressTime(), int64_t{449} * 2700000);
}

TEST(SourcePacketizer, DiscontinuityPointsNeedMoreThanAHundredPacketsBetween) {
  // Source packets 1,000 ticks apart with a DIT's first packet at 10 and 10 + gap: 50 packets
  // apart give one point, 101 apart two.
  for (const size_t gap : {size_t(50), size_t(101)}) {
    SCOPED_TRACE(gap);
    std::vector<uint8_t> source(400 * 192);
    const Packet dit = packet(0x001E, false, 0, false);
    for (size_t i = 0; i < 400; ++i) {
      uint8_t* sp = source.data() + i * 192;
      const uint32_t t = uint32_t(i * 1000);
      sp[0] = uint8_t(t >> 24), sp[1] = uint8_t(t >> 16), sp[2] = uint8_t(t >> 8), sp[3] = uint8_t(t);
      const Packet ts = (i == 10 || i == 10 + gap) ? dit : packet(kFillPid, false, 0, true, uint8_t(i));
      std::memcpy(sp + 4, ts.data(), 188);
    }
    CBDAVSourcePacketizer p;
    packetize(p, source, source.size());
    EXPECT_EQ(p.GetDITTime(), gap == 50 ? 10000 : int64_t(10 + gap) * 1000);
  }
}

TEST(SourcePacketizer, SourcePacketInputPassesWithItsArrivalTimes) {
  bdav_testing::RecordingSpec spec;
  spec.seconds = 2;
  spec.copy_192 = true;
  const bdav_testing::Recording& r = bdav_testing::make_recording(spec);
  ASSERT_TRUE(r.error.empty()) << r.error;
  const std::vector<uint8_t> out = packetize(r.packets192, 1203200);
  ASSERT_EQ(out.size() % 6144, 0u);
  ASSERT_GE(out.size(), r.packets192.size());
  for (size_t i = 0; i < r.packets192.size(); ++i) {
    // Only the two leading bits of each header are cleared.
    const uint8_t want = (i % 192 == 0) ? (r.packets192[i] & 0x3F) : r.packets192[i];
    ASSERT_EQ(out[i], want) << i;
  }
  for (size_t i = r.packets192.size() / 192; i < out.size() / 192; ++i) EXPECT_EQ(pid_of_source(out, i), 0x1FFF);
}

TEST(SourcePacketizer, APcrJumpKeepsTheArrivalTimesAtTheirPace) {
  // Where the PCR jumps (on or back), the stretch to the next PCR lasts at most 0.1 s of
  // arrival time instead: the clip's arrival times go on without the jump.
  for (const double shift : {5.0, -5.0}) {
    SCOPED_TRACE(shift);
    bdav_testing::RecordingSpec spec;
    spec.seconds = 4;
    spec.pcr_jump = bdav_testing::PcrJump{2, shift};
    const bdav_testing::Recording& r = bdav_testing::make_recording(spec);
    ASSERT_TRUE(r.error.empty()) << r.error;
    // The recording's PCR jumps once by the shift, after two packets of the new time base
    // (the first with the discontinuity indicator).
    size_t jumps = 0;
    int64_t previous = -1;
    for (size_t i = 0; i < r.count(); ++i) {
      const uint8_t* ts = r.packets.data() + i * 188;
      if (!((ts[3] & 0x20) && ts[4] >= 7 && (ts[5] & 0x10))) continue;
      const int64_t pcr = (int64_t{ts[6]} << 25 | int64_t{ts[7]} << 17 | ts[8] << 9 | ts[9] << 1 | ts[10] >> 7) * 300;
      if (previous >= 0 && std::abs(pcr - previous - int64_t(shift * 27e6)) < 27000000 / 2) {
        ++jumps;
        EXPECT_TRUE(ts[5] & 0x80) << "no discontinuity indicator";
      }
      previous = pcr;
    }
    EXPECT_EQ(jumps, 1u);
    CBDAVSourcePacketizer p;
    const std::vector<uint8_t> out = packetize(p, r.packets, 1203200);
    int64_t unwrapped = 0, largest = 0;
    for (size_t i = 1; i < out.size() / 192; ++i) {
      const int64_t step = (ats(out.data(), i) - ats(out.data(), i - 1)) & 0x3FFFFFFF;
      ASSERT_GT(step, 0) << i;
      largest = std::max(largest, step);
      unwrapped += step;
    }
    EXPECT_LE(largest, 2700000);
    EXPECT_LT(unwrapped, int64_t{27000000} * 5) << "the jump went into the arrival times";
    EXPECT_EQ(p.GetProgressTime(), unwrapped);
  }
}

TEST(SourcePacketizer, ARecordingGivesTheSameBytesWhateverItsChunks) {
  bdav_testing::RecordingSpec spec;
  spec.seconds = 3;
  const bdav_testing::Recording& r = bdav_testing::make_recording(spec);
  ASSERT_TRUE(r.error.empty()) << r.error;
  const std::vector<uint8_t> whole = packetize(r.packets, 1203200);
  ASSERT_EQ(whole.size() % 6144, 0u);
  for (size_t i = 0; i < r.count(); ++i) {
    // Every recorded packet in order, its scrambling bits cleared.
    uint8_t ts[188];
    std::memcpy(ts, r.packets.data() + i * 188, 188);
    ts[3] &= 0x3F;
    ASSERT_EQ(std::memcmp(whole.data() + i * 192 + 4, ts, 188), 0) << i;
  }
  EXPECT_EQ(packetize(r.packets, 188), whole);
  EXPECT_EQ(packetize(r.packets, 6016), whole);
}

}  // namespace
