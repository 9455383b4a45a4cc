#include "platform/tuner-device/ts_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "platform/broadcast/crc.h"
#include "platform/tuner-device/tests/ts_fixture.h"
#include "tools/testing/testing.h"

namespace quarn::tuner_device {
namespace {

using namespace quarn::tuner_test;

TEST(TsFileReader, AddsTimestampsTo188BytePacketsAndLoopsWithoutCrossingTheEnd) {
  const Broadcast b = make_broadcast(3);
  const std::string path = testing::home() + "/b.ts";
  write_file(path, b.ts188);
  auto r = TsFileReader::open(path, /*loop=*/true, /*fast=*/true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->packet_size(), kTsPacket);
  std::vector<uint8_t> buf((b.packets + 5) * kTtsPacket);
  ASSERT_EQ(r->read(buf.data(), buf.size() + 100), b.packets * kTtsPacket);  // stops at the end
  uint32_t last_stamp = 0;
  for (size_t i = 0; i < b.packets; ++i) {
    ASSERT_EQ(0, memcmp(&buf[i * kTtsPacket + 4], &b.ts188[i * kTsPacket], kTsPacket)) << i;
    const uint8_t* s = &buf[i * kTtsPacket];
    const uint32_t stamp = uint32_t(s[0] << 24 | s[1] << 16 | s[2] << 8 | s[3]);
    EXPECT_LE(stamp, 0x3fffffffu);
    EXPECT_GE(stamp, last_stamp) << "timestamps go forward within a pass, packet " << i;
    last_stamp = stamp;
  }
  EXPECT_EQ(r->passes(), 0u);
  ASSERT_EQ(r->read(buf.data(), 2 * kTtsPacket), 2 * kTtsPacket);
  EXPECT_EQ(r->passes(), 1u);
  EXPECT_EQ(0, memcmp(&buf[4], &b.ts188[0], kTsPacket));
  // A partial packet of room copies nothing.
  EXPECT_EQ(r->read(buf.data(), kTtsPacket - 1), 0u);
}

TEST(TsFileReader, PacedReadHoldsBackPacketsWhosePcrIsAhead) {
  // Rounds one hour apart: only the first round is due at once.
  const Broadcast b = make_broadcast(2, 90000ull * 3600);
  const std::string path = testing::home() + "/b.ts";
  write_file(path, b.ts192);
  auto r = TsFileReader::open(path, false, /*fast=*/false);
  ASSERT_TRUE(r);
  std::vector<uint8_t> buf(b.ts192.size());
  const size_t got = r->read(buf.data(), buf.size());
  const size_t per_round = b.packets / 2;
  // Everything before the second round's first PCR packet (5 PSI packets into the round).
  EXPECT_EQ(got, (per_round + 5) * kTtsPacket);
  EXPECT_EQ(0, memcmp(buf.data(), b.ts192.data(), got));
  EXPECT_EQ(r->read(buf.data(), buf.size()), 0u);
}

TEST(TsFileReader, PacedReadSleepsUntilTheNextPacketIsDue) {
  // Rounds 30 ms apart: a read that finds nothing due waits for the next round, as a tuner
  // delivering in real time does, instead of answering 0 at once.
  const Broadcast b = make_broadcast(4, 2700);
  const std::string path = testing::home() + "/b.ts";
  write_file(path, b.ts192);
  // Pacing counts from the start of the stream, so the time is taken from the open: a slow
  // first read (a loaded machine, a sanitizer build) must not shorten what the test sees.
  const auto opened = std::chrono::steady_clock::now();
  auto r = TsFileReader::open(path, false, /*fast=*/false);
  ASSERT_TRUE(r);
  std::vector<uint8_t> buf(b.ts192.size());
  const size_t first = r->read(buf.data(), buf.size());
  ASSERT_GT(first, 0u);
  const auto t0 = std::chrono::steady_clock::now();
  const size_t next = r->read(buf.data(), buf.size());
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(next, b.packets / 4 * kTtsPacket);  // the next round, up to the PCR after it
  EXPECT_EQ(0, memcmp(buf.data(), b.ts192.data() + first, next));
  EXPECT_GE(now - opened, std::chrono::milliseconds(25));
  EXPECT_LT(now - t0, std::chrono::milliseconds(TsFileReader::kMaxPacedWaitMs + 200));
}

TEST(TsFileReader, SeekFindsTheFirstPcrAtOrAfterTheOffset) {
  const Broadcast b = make_broadcast(5, 9000);
  const std::string path = testing::home() + "/b.ts";
  write_file(path, b.ts192);
  auto r = TsFileReader::open(path, false, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->seek_90k(0), 0u);
  EXPECT_EQ(r->seek_90k(9000), 9000u);
  EXPECT_EQ(r->seek_90k(9001), 18000u);
  std::vector<uint8_t> buf(kTtsPacket);
  ASSERT_EQ(r->read(buf.data(), buf.size()), kTtsPacket);
  EXPECT_EQ(packet_pcr(&buf[4]), int64_t(18000) * 300);
  EXPECT_EQ(r->seek_90k(1000000), 36000u);  // past the end: the last PCR
  EXPECT_TRUE(r->at_end());
  EXPECT_EQ(r->read(buf.data(), buf.size()), 0u);
}

TEST(TsFileReader, RefusesFilesWithoutPackets) {
  const std::string path = testing::home() + "/junk.ts";
  write_file(path, std::vector<uint8_t>(400, 0x11));
  EXPECT_FALSE(TsFileReader::open(path, true, true));
  EXPECT_FALSE(TsFileReader::open(testing::home() + "/missing.ts", true, true));
}

TEST(PartialStreamFilter, KeepsOneServiceWithARewrittenPat) {
  const Broadcast b = make_broadcast(4);
  std::vector<uint8_t> data = b.ts192;
  PartialStreamFilter f(kSid2);
  const size_t kept = f.filter(data.data(), data.size());
  ASSERT_GT(kept, 0u);
  ASSERT_EQ(kept % kTtsPacket, 0u);
  std::set<uint16_t> pids;
  int pats = 0;
  for (size_t pos = 0; pos < kept; pos += kTtsPacket) {
    const uint8_t* ts = &data[pos + 4];
    pids.insert(pid_of(ts));
    if (pid_of(ts) != 0) continue;
    ++pats;
    const uint8_t* s = ts + 5;
    const size_t len = 3 + (((s[1] & 0x0f) << 8) | s[2]);
    ASSERT_EQ(len, 16u);
    EXPECT_EQ(broadcast::crc32_mpeg2(s, len), 0u);
    EXPECT_EQ((s[3] << 8) | s[4], kTsId);
    EXPECT_EQ((s[8] << 8) | s[9], kSid2);
    EXPECT_EQ(((s[10] & 0x1f) << 8) | s[11], kPmt2);
  }
  EXPECT_EQ(pids, (std::set<uint16_t>{0, kPmt2, kVideo2, kAudio2}));
  EXPECT_EQ(pats, 3);  // the first PAT comes before the PMT is known

  // A service the PAT does not list lets nothing through.
  data = b.ts192;
  PartialStreamFilter none(0x0999);
  EXPECT_EQ(none.filter(data.data(), data.size()), 0u);
}

}  // namespace
}  // namespace quarn::tuner_device
