#include "platform/tuner-device/ts_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
  ASSERT_EQ(r->read(buf.data(), 3 * kTtsPacket), 3 * kTtsPacket);
  EXPECT_EQ(r->passes(), 1u);
  // The next pass opens with its marks (below): the file's first packet follows the mark of
  // its PID.
  EXPECT_EQ(0, memcmp(&buf[kTtsPacket + 4], &b.ts188[0], kTsPacket));
  // A partial packet of room copies nothing.
  EXPECT_EQ(r->read(buf.data(), kTtsPacket - 1), 0u);
}

// Where the file starts again, every PID's first packet is marked discontinuous: in its own
// adaptation field where it has one (the PCR packets: a time-base break), else by an
// adaptation-field-only packet before it with the counter one behind. Nothing else changes.
TEST(TsFileReader, MarksEveryPidDiscontinuousWhereTheFileStartsAgain) {
  const Broadcast b = make_broadcast(2);
  const std::string path = testing::home() + "/b.ts";
  write_file(path, b.ts192);
  auto r = TsFileReader::open(path, /*loop=*/true, /*fast=*/true);
  ASSERT_TRUE(r);
  std::vector<uint8_t> first(b.packets * kTtsPacket);
  ASSERT_EQ(r->read(first.data(), first.size()), first.size());
  EXPECT_EQ(first, b.ts192);  // the first pass is the file
  std::vector<uint8_t> pass(2 * b.packets * kTtsPacket);
  const size_t got = r->read(pass.data(), pass.size()) / kTtsPacket;
  ASSERT_EQ(r->passes(), 1u);
  std::set<uint16_t> marked;
  size_t in = 0;  // packets of the file matched so far
  for (size_t i = 0; i < got; ++i) {
    const uint8_t* out = &pass[i * kTtsPacket];
    const uint8_t* ts = out + 4;
    const uint8_t* file = &b.ts192[in * kTtsPacket];
    const uint16_t pid = pid_of(ts);
    const bool first_of_pid = marked.insert(pid).second;
    const bool indicator = ((ts[3] >> 4) & 2) && ts[4] > 0 && (ts[5] & 0x80);
    if (first_of_pid && !((file[4 + 3] >> 4) & 2)) {
      // The inserted mark: the file's packet's PID and timestamp, no payload, the counter one
      // before the packet's.
      EXPECT_TRUE(indicator) << i;
      EXPECT_EQ(pid, pid_of(file + 4)) << i;
      EXPECT_EQ(0, memcmp(out, file, 4)) << i;
      EXPECT_EQ((ts[3] >> 4) & 3, 2) << i;
      EXPECT_EQ(ts[3] & 0x0F, (file[4 + 3] - 1) & 0x0F) << i;
      continue;
    }
    EXPECT_EQ(indicator, first_of_pid && ((file[4 + 3] >> 4) & 2)) << i;
    std::vector<uint8_t> want(file, file + kTtsPacket);
    if (first_of_pid) want[4 + 5] |= 0x80;  // the PCR packet's own adaptation field
    EXPECT_EQ(0, memcmp(out, want.data(), kTtsPacket)) << i;
    if (++in == b.packets) break;
  }
  EXPECT_EQ(in, b.packets);
  EXPECT_GT(marked.size(), 5u);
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

// Hand-made packets of PID pid, 192 bytes each: payload bytes cut into packets, PUSI and a
// pointer field where starts says a section begins (byte offsets into payload).
std::vector<uint8_t> section_packets(uint16_t pid, const std::vector<uint8_t>& payload,
                                     const std::vector<size_t>& starts) {
  std::vector<uint8_t> out;
  size_t at = 0;
  uint8_t cc = 0;
  while (at < payload.size()) {
    uint8_t ts[kTtsPacket];
    std::memset(ts, 0xff, sizeof ts);
    std::memset(ts, 0, 4);
    uint8_t* p = ts + 4;
    p[0] = 0x47;
    p[1] = uint8_t(pid >> 8);
    p[2] = uint8_t(pid);
    p[3] = uint8_t(0x10 | (cc++ & 0x0f));
    size_t pos = 4;
    // The first section start inside this packet's span, if any.
    const size_t room = kTsPacket - pos - 1;
    for (size_t start : starts)
      if (start >= at && start < at + room) {
        p[1] |= 0x40;
        p[pos++] = uint8_t(start - at);
        break;
      }
    const size_t n = std::min(kTsPacket - pos, payload.size() - at);
    std::memcpy(p + pos, payload.data() + at, n);
    at += n;
    out.insert(out.end(), ts, ts + kTtsPacket);
  }
  return out;
}

// An EIT-shaped section with a valid CRC: table, service, section number, body bytes.
std::vector<uint8_t> eit_section(uint8_t table, uint16_t sid, uint8_t number, size_t body) {
  std::vector<uint8_t> s = {table, 0, 0, uint8_t(sid >> 8), uint8_t(sid), 0xc3, number, 1,
                            uint8_t(kTsId >> 8), uint8_t(kTsId), 0x7f, 0xe1, number, table};
  for (size_t i = 0; i < body; ++i) s.push_back(uint8_t(i * 7));
  const size_t length = s.size() - 3 + 4;
  s[1] = uint8_t(0xf0 | (length >> 8));
  s[2] = uint8_t(length);
  const uint32_t crc = broadcast::crc32_mpeg2(s.data(), s.size());
  for (int k = 3; k >= 0; --k) s.push_back(uint8_t(crc >> (8 * k)));
  return s;
}

// The recorder of a partial stream reads the clock and the programme running from it: the time
// tables pass, and on the EIT PID only the kept service's present/following sections, each in
// packets of its own; schedules and other services' sections go, also where they share a
// packet with a kept one.
TEST(PartialStreamFilter, KeepsTheTimeTablesAndTheServicesPresentFollowingEit) {
  const std::vector<uint8_t> present = eit_section(0x4e, kSid2, 0, 300);  // over two packets
  const std::vector<uint8_t> other = eit_section(0x4e, kSid1, 0, 20);     // starts in the second
  const std::vector<uint8_t> schedule = eit_section(0x50, kSid2, 0, 40);
  const std::vector<uint8_t> following = eit_section(0x4e, kSid2, 1, 30);  // after the schedule
  std::vector<uint8_t> payload = present;
  payload.insert(payload.end(), other.begin(), other.end());
  payload.resize(2 * (kTsPacket - 5), 0xff);  // stuffing up to the third packet
  const size_t third = payload.size();
  payload.insert(payload.end(), schedule.begin(), schedule.end());
  payload.insert(payload.end(), following.begin(), following.end());
  std::vector<uint8_t> data = make_broadcast(1).ts192;
  const std::vector<uint8_t> eit =
      section_packets(PartialStreamFilter::kEitPid, payload,
                      {0, present.size(), third, third + schedule.size()});
  ASSERT_EQ(eit.size(), 3 * kTtsPacket);
  data.insert(data.end(), eit.begin(), eit.end());
  const std::vector<uint8_t> tot = section_packets(PartialStreamFilter::kTimePid, eit_section(0x73, 0, 0, 10), {0});
  data.insert(data.end(), tot.begin(), tot.end());

  PartialStreamFilter f(kSid2);
  const size_t kept = f.filter(data.data(), data.size());
  std::vector<std::vector<uint8_t>> found;  // the EIT sections, each from its first packet on
  int times = 0, eit_packets = 0, last_cc = -1;
  for (size_t pos = 0; pos < kept; pos += kTtsPacket) {
    const uint8_t* ts = &data[pos + 4];
    if (pid_of(ts) == PartialStreamFilter::kTimePid) ++times;
    if (pid_of(ts) != PartialStreamFilter::kEitPid) continue;
    ++eit_packets;
    if (last_cc >= 0) {
      EXPECT_EQ(ts[3] & 0x0f, (last_cc + 1) & 0x0f);
    }
    last_cc = ts[3] & 0x0f;
    if (ts[1] & 0x40) {
      ASSERT_EQ(ts[4], 0) << "a kept section starts its packet";
      found.emplace_back(ts + 5, ts + kTsPacket);
    } else {
      ASSERT_FALSE(found.empty());
      found.back().insert(found.back().end(), ts + 4, ts + kTsPacket);
    }
  }
  for (std::vector<uint8_t>& section : found) {
    if (section.size() < 3) continue;
    section.resize(std::min<size_t>(section.size(), 3 + (((section[1] & 0x0f) << 8) | section[2])));
  }
  EXPECT_EQ(times, 1);
  EXPECT_EQ(eit_packets, 3);  // the present section in two, the following in one
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], present);
  EXPECT_EQ(found[1], following);
}

}  // namespace
}  // namespace quarn::tuner_device
