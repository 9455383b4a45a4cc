// The table parser: section assembly with CRC, the PAT's network PID, the PMT's lookups, and
// the descriptors of BDAV and HDMV streams.
#include <gtest/gtest.h>

#include <map>

#include "disc-writer/bdav/seek/mpeg_header.h"
#include "disc-writer/bdav/seek/seek_utility.h"
#include "disc-writer/bdav/seek/tests/ts_build.h"
#include "tools/tsgen/broadcast.h"

namespace {

using namespace _BDAV_SEEK_LIB;
using seektest::Bytes;

// The payloads of the packets of one PID (with the unit-start flag).
std::vector<std::pair<Bytes, bool>> payloads(const Bytes& ts, uint16_t pid) {
  std::vector<std::pair<Bytes, bool>> out;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    if (((p[1] & 0x1F) << 8 | p[2]) != pid) continue;
    size_t head = 4;
    if (p[3] & 0x20) head += 1 + p[4];
    if (!(p[3] & 0x10) || head >= 188) continue;
    out.push_back({Bytes(p + head, p + 188), (p[1] & 0x40) != 0});
  }
  return out;
}

// Feeds the section's packets to TS_PMT_Field; the results of the calls.
std::vector<bool> feed_pmt(CMPEGHeader& h, const Bytes& section, uint16_t pid = 0x1F0) {
  seektest::Mux mux;
  mux.section(pid, section);
  std::vector<bool> done;
  for (const auto& p : payloads(mux.ts(), pid)) done.push_back(h.TS_PMT_Field(p.first.data(), p.first.size(), p.second, pid));
  return done;
}

void feed_pat(CMPEGHeader& h, const Bytes& section) {
  seektest::Mux mux;
  mux.section(0, section);
  for (const auto& p : payloads(mux.ts(), 0)) h.TS_PAT_Field(p.first.data(), p.first.size(), p.second);
}

TEST(TableParser, APmtOverThreePacketsIsParsedOnceAtTheThird) {
  CMPEGHeader h;
  feed_pat(h, seektest::pat(0x7FE1, {{0, 0x10}, {0x400, 0x1F0}}));
  std::vector<seektest::Es> streams;
  for (uint16_t i = 0; i < 30; ++i) streams.push_back({0x06, static_cast<uint16_t>(0x300 + i), Bytes(8, 0x11)});
  streams[0].descriptors = seektest::descriptor(0x52, {0x30});
  const Bytes section = seektest::pmt(0x400, 0x1FF, streams);
  ASSERT_GT(section.size(), 2 * 183u);
  ASSERT_LE(section.size(), 3 * 183u);
  EXPECT_EQ(feed_pmt(h, section), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(h.pmt().streams.size(), 30u);
  EXPECT_EQ(h.pmt().PCR_PID, 0x1FF);
  EXPECT_EQ(h.pmt_version_count(), 1u);
  // The same PMT again is no new version.
  feed_pmt(h, section);
  EXPECT_FALSE(h.new_pmt_version());
  EXPECT_EQ(h.pmt_version_count(), 1u);
}

TEST(TableParser, ASectionWithABadCrcIsNotTakenAndLookupsKeepTheLastIntactPmt) {
  CMPEGHeader h;
  feed_pat(h, seektest::pat(1, {{0x400, 0x1F0}}));
  feed_pmt(h, seektest::pmt(0x400, 0x100, {{0x02, 0x100, {}}}));
  ASSERT_EQ(h.pmt_version_count(), 1u);
  Bytes damaged = seektest::pmt(0x400, 0x101, {{0x1B, 0x101, {}}}, {}, 1);
  damaged[damaged.size() - 1] ^= 0x01;
  EXPECT_EQ(feed_pmt(h, damaged), (std::vector<bool>{false}));
  EXPECT_EQ(h.pmt_version_count(), 1u);
  uint8_t type = 0, added = 0;
  EXPECT_TRUE(h.IsElementaryPID(0x100, &type, &added));
  EXPECT_EQ(type, 0x02);
  EXPECT_FALSE(h.IsElementaryPID(0x101, &type, &added));
  EXPECT_TRUE(h.IsPCR_PID(0x100));
  EXPECT_FALSE(h.IsPCR_PID(0x101));

  // An intact change adds its PID once as new, and the old PCR PID is still answered until a
  // packet of the new one is seen.
  feed_pmt(h, seektest::pmt(0x400, 0x101, {{0x02, 0x100, {}}, {0x1B, 0x101, {}}}, {}, 1));
  EXPECT_TRUE(h.new_pmt_version());
  EXPECT_EQ(h.pmt_version_count(), 2u);
  EXPECT_TRUE(h.IsElementaryPID(0x101, &type, &added));
  EXPECT_EQ(added, 1);
  EXPECT_TRUE(h.IsElementaryPID(0x101, &type, &added));
  EXPECT_EQ(added, 0);
  EXPECT_TRUE(h.IsPCR_PID(0x100));
  EXPECT_TRUE(h.IsPCR_PID(0x101));
  EXPECT_FALSE(h.IsPCR_PID(0x100));
}

TEST(TableParser, ASectionEndingInThePacketOfTheNextIsKept) {
  // A PMT of two packets whose last bytes share a packet with the next PMT's start (behind
  // its pointer_field), in a stream of two programs: the second programme's PMT is not taken.
  CMPEGHeader h;
  feed_pat(h, seektest::pat(1, {{0x400, 0x1F0}, {0x401, 0x1F0}}));
  std::vector<seektest::Es> streams;
  for (uint16_t i = 0; i < 40; ++i) streams.push_back({0x06, static_cast<uint16_t>(0x300 + i), {}});
  const Bytes first = seektest::pmt(0x400, 0x1FF, streams);
  const Bytes other = seektest::pmt(0x401, 0x1FE, {{0x02, 0x200, {}}});
  ASSERT_GT(first.size(), 183u);
  const size_t tail = first.size() - 183;
  Bytes p1(184, 0xFF), p2(184, 0xFF);
  p1[0] = 0;
  std::copy(first.begin(), first.begin() + 183, p1.begin() + 1);
  p2[0] = static_cast<uint8_t>(tail);
  std::copy(first.begin() + 183, first.end(), p2.begin() + 1);
  std::copy(other.begin(), other.end(), p2.begin() + 1 + tail);
  EXPECT_FALSE(h.TS_PMT_Field(p1.data(), p1.size(), true, 0x1F0));
  EXPECT_TRUE(h.TS_PMT_Field(p2.data(), p2.size(), true, 0x1F0));
  EXPECT_EQ(h.pmt().program_number, 0x400);
  EXPECT_EQ(h.pmt().streams.size(), 40u);
  EXPECT_EQ(h.pmt_version_count(), 1u);
}

TEST(TableParser, ThePatsProgramZeroNamesTheNetworkPid) {
  CMPEGHeader h;
  feed_pat(h, seektest::pat(0x4010, {{0, 0x10}, {101, 0x1F0}, {102, 0x1F1}}));
  EXPECT_EQ(h.pat().transport_stream_id, 0x4010);
  EXPECT_TRUE(h.IsNetworkPID(0x10));
  EXPECT_FALSE(h.IsProgramMapPID(0x10));
  EXPECT_TRUE(h.IsProgramMapPID(0x1F1));
  h.InitPayloadFlag();
  EXPECT_EQ(h.network_pids(), (std::vector<uint16_t>{0x10}));
}

TEST(TableParser, SectionAssemblyRefusesWhatPassesItsPayload) {
  struct Case {
    const char* name;
    Bytes payload;
  } cases[] = {
      // pointer_field 200 in a 184-byte payload
      {"pointer past the payload", [] {
         Bytes p(184, 0xFF);
         p[0] = 200;
         return p;
       }()},
      // section_length 4095: 4,098 bytes, more than a section may hold
      {"section longer than 4096 bytes", [] {
         Bytes p(184, 0x00);
         p[0] = 0, p[1] = 0x00, p[2] = 0xBF, p[3] = 0xFF;
         return p;
       }()},
  };
  for (const Case& c : cases) {
    CMPEGHeader h;
    EXPECT_FALSE(h.TS_PAT_Field(c.payload.data(), c.payload.size(), true)) << c.name;
    // What follows is not taken for the rest of that section.
    const Bytes more(184, 0x00);
    EXPECT_FALSE(h.TS_PAT_Field(more.data(), more.size(), false)) << c.name;
    EXPECT_EQ(h.PickupFlag(kTablePAT), kTableIdle) << c.name;
  }
}

// Every section of the packets of ts by PID, as they are carried (several in a packet too).
std::vector<Bytes> sections_of(const Bytes& ts) {
  std::map<uint16_t, Bytes> open;
  std::vector<Bytes> out;
  auto drain = [&](Bytes& b) {
    while (b.size() >= 3 && b[0] != 0xFF) {
      const size_t need = static_cast<size_t>((b[1] & 0x0F) << 8 | b[2]) + 3;
      if (b.size() < need) return;
      out.emplace_back(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(need));
      b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(need));
    }
    if (!b.empty() && b[0] == 0xFF) b.clear();
  };
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    const uint16_t pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
    // Sections ride on the PSI/SI PIDs and the PMT PIDs of the default broadcast.
    if (!(pid < 0x30 || (pid >= 0x1F0 && pid < 0x200))) continue;
    size_t head = 4;
    if (p[3] & 0x20) head += 1 + p[4];
    if (!(p[3] & 0x10) || head >= 188) continue;
    Bytes& b = open[pid];
    const uint8_t* d = p + head;
    size_t n = 188 - head;
    if (p[1] & 0x40) {
      const size_t pointer = d[0];
      if (1 + pointer > n) continue;
      b.insert(b.end(), d + 1, d + 1 + pointer);
      drain(b);
      b.assign(d + 1 + pointer, d + n);
    } else if (!b.empty()) {
      b.insert(b.end(), d, d + n);
    }
    drain(b);
  }
  return out;
}

TEST(TableParser, EveryLongSectionOfATsgenBroadcastChecksToZero) {
  quarn::tsgen::GenerateOptions options;
  options.media = false;
  options.seconds = 1;
  const quarn::tsgen::GeneratedStream g =
      quarn::tsgen::generate_transport_stream(quarn::tsgen::default_preset(1796000400), 0, options);
  ASSERT_TRUE(g.error.empty()) << g.error;
  size_t checked = 0;
  std::map<uint8_t, size_t> tables;
  for (Bytes s : sections_of(g.data)) {
    if (!(s[1] & 0x80)) continue;  // short form: no CRC_32
    ++tables[s[0]];
    ASSERT_EQ(CCRC32::Check32BitCRC(s.data(), s.size()), 0u) << "table " << int(s[0]);
    s[s.size() / 2] ^= 0x10;
    EXPECT_NE(CCRC32::Check32BitCRC(s.data(), s.size()), 0u) << "table " << int(s[0]);
    ++checked;
  }
  EXPECT_GT(checked, 20u);
  for (uint8_t t : {0x00, 0x02, 0x40, 0x42}) EXPECT_GT(tables[t], 0u) << "table " << int(t);
  EXPECT_EQ(CCRC32::Check32BitCRC(nullptr, 4), 0xFFFFFFFFu);
}

TEST(Descriptors, FieldsOfEachKindStayInsideTheirDescriptor) {
  // A PMT carrying the descriptors of the table, on their stream types.
  const Bytes ac3_short = seektest::descriptor(0x81, {0x48, 0x39});  // sample_rate 2, bsid 8; bit_rate 14, surround 1
  const Bytes captions = seektest::descriptor(
      0x86, {0xE3, 'j', 'p', 'n', 0xC1, 0x3F, 0xFF, 'e', 'n', 'g', 0x40, 0xFF, 0xFF, 'f', 'r', 'a', 0xC5, 0x3F, 0xFF});
  const Bytes pmsf = seektest::descriptor(0x05, seektest::cat({seektest::be32(0x504D5346), {0x01, 0x1B, 0x43, 0x12}}));
  const Bytes hdmv = seektest::hdmv_video_registration(0x1B, 4, 4, 3);
  // The second descriptor passes the ES_info loop: it ends the loop, the first is kept.
  Bytes overrun = seektest::cat({seektest::descriptor(0x52, {0x10}), {0x81, 0x09, 0x00}});
  CMPEGHeader h;
  feed_pat(h, seektest::pat(1, {{0x400, 0x1F0}}));
  feed_pmt(h, seektest::pmt(0x400, 0x100,
                            {{0x81, 0x110, ac3_short},
                             {0x02, 0x100, captions},
                             {0x1B, 0x101, seektest::cat({hdmv, pmsf})},
                             {0x81, 0x111, overrun},
                             {0x0F, 0x112, {}}}));
  const CBDMpgExtension& e = h.pmt().ext;
  const _AC3_AUDIO_DESCRIPTOR* ac3 = e.Ac3Audio(0x110);
  ASSERT_NE(ac3, nullptr);
  EXPECT_EQ(ac3->sample_rate_code, 2);
  EXPECT_EQ(ac3->bsid, 8);
  EXPECT_EQ(ac3->bit_rate_code, 14);
  EXPECT_EQ(ac3->surround_mode, 1);
  EXPECT_EQ(ac3->bsmod, 0);
  EXPECT_EQ(ac3->num_channels, 0);  // behind the descriptor's two bytes: zeros

  ASSERT_EQ(e.caption_service.size(), 1u);
  const _CAPTION_SERVICE_DESCRIPTOR& c = e.caption_service[0];
  EXPECT_EQ(c.number_of_services, 3);
  ASSERT_EQ(c.services.size(), 3u);
  EXPECT_EQ(c.services[0].language, 0x6A706Eu);
  EXPECT_EQ(c.services[0].digital_cc, 1);
  EXPECT_EQ(c.services[0].caption_service_number, 1);
  EXPECT_EQ(c.services[1].digital_cc, 0);
  EXPECT_EQ(c.services[2].caption_service_number, 5);
  EXPECT_TRUE(e.HasCaptionService(0x100));

  const _ISDB_TRANSCODE_MODE_DCPT* t = e.TranscodeMode(0x101);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->value[1], 0x1B);
  EXPECT_EQ(std::vector<uint8_t>(t->nibble, t->nibble + 4), (std::vector<uint8_t>{4, 3, 1, 2}));
  const _HDMV_VIDEO_REG_DCPT* v = e.HdmvVideo(0x101);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->video_format, 4);
  EXPECT_EQ(v->frame_rate, 4);
  EXPECT_EQ(v->aspect_ratio, 3);

  EXPECT_EQ(e.Ac3Audio(0x111), nullptr);
  const _esFIELDPROP* over = h.pmt().stream(0x111);
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(over->descriptors, seektest::descriptor(0x52, {0x10}));
  EXPECT_NE(h.pmt().stream(0x112), nullptr);  // the stream after it still counts

  // A SIT on the network PID with a partial transport stream descriptor and tag 0x54.
  CMPEGHeader s;
  feed_pat(s, seektest::pat(1, {{0, 0x1F}, {0x400, 0x1F0}}));
  seektest::Mux mux;
  mux.section(0x1F, seektest::sit(seektest::partial_ts_descriptor(0x3FFFF),
                                  {{0x400, seektest::descriptor(0x54, {0x1F, 0x20})}}));
  uint8_t table = 0;
  for (const auto& p : payloads(mux.ts(), 0x1F)) table = s.TS_NIT_Field(p.first.data(), p.first.size(), p.second, 0x1F);
  EXPECT_EQ(table, kTableSIT);
  EXPECT_EQ(s.sit().ext.partial_ts.peak_rate, 0x3FFFFu);
  EXPECT_EQ(s.sit().ext.sit_content.value, 0x20);
}

TEST(TableParser, AdaptationFieldsAndPesHeaders) {
  // A PCR in an adaptation field, and one whose length passes the packet.
  seektest::Mux mux;
  mux.pcr(0x100, 0x1FFFFFFFFLL, true);
  CMPEGHeader h;
  CBitOperator bits;
  _QV_BIT_STREAM_STRUC c;
  CBitOperator::InitBitSearch(&c, mux.ts().data() + 1, 187);
  h.TSPacket(bits, &c, 1);
  h.TS_AdaptationField(bits, &c, 1);
  EXPECT_EQ(h.ts().PID, 0x100);
  EXPECT_EQ(h.af().program_clock_reference_base, 0x1FFFFFFFFLL);
  EXPECT_EQ(h.af().discontinuity_indicator, 1);
  Bytes bad = mux.ts();
  bad[4] = 185;
  CBitOperator::InitBitSearch(&c, bad.data() + 1, 187);
  h.TSPacket(bits, &c, 1);
  h.TS_AdaptationField(bits, &c, 1);
  EXPECT_EQ(h.af().valid, 0);
  EXPECT_EQ(h.af().PCR_flag, 0);

  // PES headers: PTS and DTS, and a header length that passes the payload.
  seektest::Mux pes;
  pes.pes(0x100, 0xE0, 0x1ABCDEF01LL, 0x123456789LL, {0xAA});
  const auto p = payloads(pes.ts(), 0x100);
  ASSERT_EQ(p.size(), 1u);
  CBitOperator::InitBitSearch(&c, p[0].first.data() + 6, static_cast<int32_t>(p[0].first.size() - 6));
  _PES_HEADER out;
  EXPECT_EQ(h.PacketHeader(bits, &c, 1, &out), 0);
  EXPECT_EQ(out.PTS, 0x1ABCDEF01LL);
  EXPECT_EQ(out.DTS, 0x123456789LL);
  EXPECT_EQ(p[0].first[6 + 3 + 10], 0xAA);
  EXPECT_EQ(CBitOperator::NextByte(&c), 3 + 10);
  const uint8_t cut[] = {0x80, 0xC0, 0x0A, 0x31, 0x00};
  CBitOperator::InitBitSearch(&c, cut, sizeof(cut));
  EXPECT_EQ(h.PacketHeader(bits, &c, 1, &out), -1);
  EXPECT_EQ(out.PTS, 0);
}

}  // namespace
