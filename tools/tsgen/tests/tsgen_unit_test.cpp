// Unit tests of the generator's pieces: checksums, sections, 8-unit text, time fields, the
// multiplexer and the deliberate faults. Streams are read back with the test's own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/png.h"
#include "tools/tsgen/jst.h"
#include "tools/tsgen/media.h"
#include "tools/tsgen/mux.h"
#include "tools/tsgen/pes.h"
#include "tools/tsgen/sections.h"
#include "tools/tsgen/tests/ts_reader.h"
#include "platform/broadcast/aribtext_tables.h"
#include "platform/broadcast/crc.h"
#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"

namespace quarn::tsgen {
namespace {

using broadcast::crc16_xmodem;
using broadcast::crc32_mpeg2;
using testing::reference_crc32;

// The low four bits of byte 1 and byte 2 form a 12-bit length. It counts what follows these three
// bytes, CRC included, so a whole section is this value plus 3.
size_t section_length(const Bytes& s) { return static_cast<size_t>((s[1] & 0x0F) << 8 | s[2]); }
// Reads big-endian and does not check the range: the caller must know that at + 1 lies inside the
// section. Fields narrower than 16 bits are masked at the call, such as 0x1FFF for a PID and
// 0x0FFF for a loop length.
uint16_t u16(const Bytes& s, size_t at) { return static_cast<uint16_t>(s[at] << 8 | s[at + 1]); }

// 2026-12-15 18:00:00 JST.
constexpr int64_t kNowUtc = 1797325200;

TEST(Checksums, MatchTheCheckValues) {
  const char* nine = "123456789";
  const auto* d = reinterpret_cast<const uint8_t*>(nine);
  // The reader's own CRC is held to the same check value as the generator's, because later tests
  // judge generated sections by reference_crc32 alone.
  EXPECT_EQ(crc32_mpeg2(d, 9), 0x0376E6E7u);
  EXPECT_EQ(reference_crc32(d, 9), 0x0376E6E7u);
  EXPECT_EQ(crc16_xmodem(d, 9), 0x31C3u);
}

TEST(Sections, EveryBuilderWritesLengthAndCrc) {
  const PatProgram programs[] = {{0, 0x10}, {0x400, 0x1F0}};
  const PmtStream streams[] = {{0x02, 0x101, stream_identifier_descriptor(0)}, {0x0F, 0x102, {}}};
  const NitTransportStream nts[] = {{1, 2, service_list_descriptor(std::vector<ServiceEntry>{{1, 1}})}};
  const SdtService svc[] = {{0x400, true, true, 4, false, service_descriptor(1, "局", "サービス")}};
  const EitEvent ev{1, jst_seconds(kNowUtc), 3600, 4, false, short_event_descriptor("番組", "説明")};
  const EitIds ids{0x400, 1, 2};
  const BitBroadcaster bb[] = {{1, broadcaster_name_descriptor("放送局")}};
  const SdttContent content[] = {SdttContent{}};
  const NbitInformation info[] = {{1, 2, 1, 0xFF, {0x100}, board_information_descriptor("題", "本文")}};
  const CarouselModule module{1, 1, Bytes(5000, 0xAB), {}};
  // The indexes choose telling sections. Section 1 of the p/f has a null following event, so it is
  // empty. The schedule starts 64800 s (18 hours) before the event, and 18 / 3 = 6 is its segment,
  // with one section for each empty segment before it. Block 1 of the 5000-byte module is the
  // short last one, 5000 - 4066 = 934 bytes.
  std::vector<std::pair<std::string, Section>> all = {
      {"pat", pat(1, 0, programs)},
      {"pmt", pmt(0x400, 0, 0x1FF, {}, streams)},
      {"nit", nit(true, 2, 0, network_name_descriptor("網"), nts)[0]},
      {"sdt", sdt(true, 1, 2, 0, svc)[0]},
      {"eit p/f", eit_present_following(true, ids, 0, &ev, nullptr)[1]},
      {"eit schedule", eit_schedule(0x50, ids, 0, jst_seconds(kNowUtc) - 64800, std::span(&ev, 1))[6]},
      {"tot", tot(jst_seconds(kNowUtc), local_time_offset_descriptor(0))},
      {"bit", bit(2, 0, true, {}, bb)[0]},
      {"cdt", cdt(1, 2, 0, 0, 0, 1, {}, logo_data_module(5, 1, 1, Bytes(100, 1)))},
      {"sdtt", sdtt(0xFF, 0, 0, 1, 2, 3, content)},
      {"nbit", nbit(true, 2, 0, info)[0]},
      {"dii", dii(0x80000002, 1, 4066, std::span(&module, 1))},
      {"ddb", ddb(1, 4066, module)[1]},
  };
  for (const auto& [name, s] : all) {
    SCOPED_TRACE(name);
    ASSERT_GE(s.size(), 8u);
    EXPECT_EQ(section_length(s) + 3, s.size());
    EXPECT_EQ(reference_crc32(s.data(), s.size()), 0u);  // CRC over a sealed section is 0
    // The TOT is the one table here in the short section form, with the top bit of byte 1 clear.
    // It still ends in a CRC, so the checks above hold for it as well.
    const bool short_form = name == "tot";
    EXPECT_EQ((s[1] & 0x80) != 0, !short_form);
  }
}

TEST(Descriptors, FieldsLandOnTheirBits) {
  // An area code takes 12 bits and the four below it are set to ones in the emergency descriptor:
  // 0x5A5 becomes 0x5A 0x5F. In the terrestrial delivery descriptor those four bits carry the two
  // small arguments instead: 1 and 2 give binary 01 10, so 0x5A 0x56.
  const uint16_t areas[] = {0x5A5, 0x123};
  const uint16_t freqs[] = {3900};
  struct Case { const char* name; Bytes got, want; };
  // The expected bytes are tag, body length, body. In video decode control, 0x53 is binary 0 1
  // 0100 11: the two flags, the format 4 and two reserved ones. In the local time offset, 90
  // minutes is BCD 01 30, and -540 minutes sets the low bit of 0x02 to give 0x03 while the amount
  // stays positive, 09 00.
  const Case cases[] = {
      {"stream identifier", stream_identifier_descriptor(0x30), {0x52, 1, 0x30}},
      {"video decode control", video_decode_control_descriptor(false, true, 4), {0xC8, 1, 0x53}},
      {"hierarchical transmission", hierarchical_transmission_descriptor(true, 0x101), {0xC0, 3, 0xFF, 0xE1, 0x01}},
      {"emergency information", emergency_information_descriptor(0x400, true, false, areas),
       {0xFC, 8, 0x04, 0x00, 0xBF, 4, 0x5A, 0x5F, 0x12, 0x3F}},
      {"terrestrial delivery", terrestrial_delivery_system_descriptor(0x5A5, 1, 2, freqs), {0xFA, 4, 0x5A, 0x56, 0x0F, 0x3C}},
      {"linkage", linkage_descriptor(0x7FE1, 0x7FE1, 0x400, 0x01), {0x4A, 7, 0x7F, 0xE1, 0x7F, 0xE1, 0x04, 0x00, 0x01}},
      {"logo transmission", logo_transmission_descriptor_cdt(0x101, 2, 0x7FE1), {0xCF, 7, 1, 0xFF, 0x01, 0xF0, 0x02, 0x7F, 0xE1}},
      {"local time offset", local_time_offset_descriptor(jst_seconds(kNowUtc)),
       {0x58, 13, 'J', 'P', 'N', 0x02, 0x00, 0x00, 0xEF, 0xCD, 0x18, 0x00, 0x00, 0x00, 0x00}},
      {"local time offset +01:30", local_time_offset_descriptor(jst_seconds(kNowUtc), 90),
       {0x58, 13, 'J', 'P', 'N', 0x02, 0x01, 0x30, 0xEF, 0xCD, 0x18, 0x00, 0x00, 0x01, 0x30}},
      {"local time offset -09:00", local_time_offset_descriptor(jst_seconds(kNowUtc), -540),
       {0x58, 13, 'J', 'P', 'N', 0x03, 0x09, 0x00, 0xEF, 0xCD, 0x18, 0x00, 0x00, 0x09, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Sections, PatAndPmtCarryTheirEntries) {
  const PatProgram programs[] = {{0, 0x10}, {0x400, 0x1F0}, {0x598, 0x1FC8}};
  Section p = pat(0x7FE1, 3, programs);
  EXPECT_EQ(p[0], 0x00);
  EXPECT_EQ(u16(p, 3), 0x7FE1);
  EXPECT_EQ((p[5] >> 1) & 0x1F, 3);
  // Eight header bytes and the four of the CRC make 12, and each programme adds four: its number,
  // then three reserved bits and a 13-bit PID. The third entry is therefore at 8 + 4 * 2 = 16.
  ASSERT_EQ(p.size(), 12u + 4 * 3);
  EXPECT_EQ(u16(p, 8 + 4 * 2), 0x598);
  EXPECT_EQ(u16(p, 8 + 4 * 2 + 2) & 0x1FFF, 0x1FC8);

  const PmtStream streams[] = {{0x02, 0x101, stream_identifier_descriptor(0x00)}, {0x0F, 0x102, {}}};
  Section m = pmt(0x400, 0, 0x1FF, {}, streams);
  EXPECT_EQ(u16(m, 8) & 0x1FFF, 0x1FF);
  // With no programme descriptors the stream loop starts at byte 12. The first stream takes 5
  // fixed bytes and a 3-byte descriptor, so the second starts at 20, and with its own 5 bytes and
  // the CRC the section is 29 bytes long.
  EXPECT_EQ(u16(m, 10) & 0x0FFF, 0);
  EXPECT_EQ(m[12], 0x02);
  EXPECT_EQ(u16(m, 13) & 0x1FFF, 0x101);
  EXPECT_EQ(u16(m, 15) & 0x0FFF, 3);
  EXPECT_EQ(m[17], 0x52);
  EXPECT_EQ(m[19], 0x00);
  EXPECT_EQ(m[20], 0x0F);
  EXPECT_EQ(m.size(), 20u + 5 + 4);
}

TEST(Sections, TablesOutgrowingOneSectionAreSplitAndNumbered) {
  std::vector<SdtService> services;
  for (uint16_t i = 0; i < 120; ++i)
    services.push_back({static_cast<uint16_t>(i + 1), true, true, 4, false,
                        service_descriptor(1, "放送局", "サービス名" + std::to_string(i))});
  std::vector<Section> sdts = sdt(true, 1, 2, 0, services);
  ASSERT_GT(sdts.size(), 1u);
  uint16_t next_id = 1;
  for (size_t n = 0; n < sdts.size(); ++n) {
    const Section& s = sdts[n];
    EXPECT_LE(section_length(s), kMaxPsiSectionLength);
    EXPECT_EQ(s[6], n);
    EXPECT_EQ(s[7], sdts.size() - 1);
    // Walks the service loop from byte 11. After the last entry, at is exactly four bytes before
    // the end, where the CRC begins, so at + 4 < s.size() turns false there.
    for (size_t at = 11; at + 4 < s.size();) {
      // next_id runs on across the sections, so a service that is lost, doubled or moved at a
      // section border shows up as a wrong id. The macro evaluates its argument once, which makes
      // the increment inside it sound.
      EXPECT_EQ(u16(s, at), next_id++);
      at += 5 + (u16(s, at + 3) & 0x0FFF);
    }
  }
  EXPECT_EQ(next_id, 121);

  // The network loop of the NIT stays in section 0.
  std::vector<NitTransportStream> many;
  // Each entry is 6 fixed bytes and 30 of descriptors, so 60 of them need 2160 bytes, more than a
  // section limited to kMaxPsiSectionLength holds.
  for (uint16_t i = 0; i < 60; ++i) many.push_back({i, 2, Bytes(30, 0)});
  std::vector<Section> nits = nit(true, 2, 0, network_name_descriptor("網"), many);
  ASSERT_GT(nits.size(), 1u);
  EXPECT_GT(u16(nits[0], 8) & 0x0FFF, 0);
  EXPECT_EQ(u16(nits[1], 8) & 0x0FFF, 0);
  // So does the first loop of the BIT.
  std::vector<BitBroadcaster> broadcasters;
  for (uint8_t i = 0; i < 40; ++i) broadcasters.push_back({i, Bytes(40, 0)});
  const SiTableDescription params[] = {{0x40, Bytes{1}}};
  std::vector<Section> bits = bit(2, 0, true, si_parameter_descriptor(1, 0xEFCD, params), broadcasters);
  ASSERT_GT(bits.size(), 1u);
  EXPECT_GT(u16(bits[0], 8) & 0x0FFF, 0);
  EXPECT_EQ(u16(bits[1], 8) & 0x0FFF, 0);
}

// Loop entries of a NIT, SDT, SDTT or BIT section.
size_t loop_entries(const Section& s) {
  // at is where the loop starts and step the fixed size of an entry. In the three tables walked
  // this way, the last two bytes of the fixed part hold the descriptor length, so a single loop
  // can serve them all.
  size_t at = 0, step = 0, n = 0;
  switch (s[0]) {
    // The NIT has 8 header bytes, a 2-byte length with the network descriptors, and another 2-byte
    // length before its stream loop, hence 12 plus the first length. The BIT has no second length,
    // hence 10.
    case 0x40: at = 12 + (u16(s, 8) & 0x0FFF); step = 6; break;
    case 0x42: at = 11; step = 5; break;
    // The SDTT states its number of entries in byte 14, so that byte is taken as the count and the
    // loop is not walked.
    case 0xC3: return s[14];
    case 0xC4: at = 10 + (u16(s, 8) & 0x0FFF); step = 3; break;
    default: return 0;
  }
  // The descriptor length is read at at + step - 2. For an SDT entry at 11 with 20 descriptor
  // bytes that is bytes 14 and 15, and the next entry is at 11 + 5 + 20 = 36. The walk ends at the
  // CRC.
  for (; at + 4 < s.size(); at += step + (u16(s, at + step - 2) & 0x0FFF)) ++n;
  return n;
}

TEST(Sections, ASectionLimitSplitsNitSdtBitAndSdttAndKeepsEveryEntry) {
  constexpr size_t kLimit = 48;
  GenerateOptions o;
  o.seconds = 4;
  o.media = false;
  o.section_limit = kLimit;
  const BroadcastSpec spec = default_preset(kNowUtc);
  const size_t bs = 2;  // the BS stream with the download triggers
  GeneratedStream g = generate_transport_stream(spec, bs, o);
  ASSERT_EQ(g.error, "");
  std::vector<testing::Packet> packets;
  ASSERT_TRUE(testing::split_packets(g.data, 188, packets));
  // The BS NIT lists both BS streams; the SDT counted is the actual one (0x42).
  const std::map<uint16_t, size_t> wanted = {{0x10, 2}, {0x11, spec.streams[bs].services.size()}, {0x23, 3}, {0x24, 1}};
  for (const auto& [pid, entries] : wanted) {
    SCOPED_TRACE(pid);
    // The tables repeat during the four seconds. Keying by section number lets a later cycle
    // overwrite the earlier one, so entries are counted once however often the table was sent.
    std::map<uint8_t, Section> one_cycle;  // by section_number
    uint8_t last = 0;
    for (const auto& s : testing::sections_of(packets, pid)) {
      // Other tables may share these PIDs. Letting them in would mix their section numbers with
      // those of the table under test and spoil the count.
      if (s[0] != 0x40 && s[0] != 0x42 && s[0] != 0xC3 && s[0] != 0xC4) continue;
      // At most the limit, unless one entry alone outgrows it.
      EXPECT_TRUE(s.size() <= kLimit || loop_entries(s) == 1) << s.size();
      EXPECT_EQ(reference_crc32(s.data(), s.size()), 0u);
      last = s[7];
      one_cycle[s[6]] = s;
    }
    ASSERT_GT(one_cycle.size(), 1u);
    // Section numbers run from 0 to last, so a map of last + 1 entries means that none of them is
    // absent from the stream. The total below would otherwise come out short without showing why.
    EXPECT_EQ(one_cycle.size(), last + 1u);
    size_t total = 0;
    for (const auto& [n, s] : one_cycle) total += loop_entries(s);
    EXPECT_EQ(total, entries);
  }
}

TEST(EitSchedule, EightDaysInThreeHourSegmentsOverTwoTables) {
  // kNowUtc is 18:00 in Japan, so 18 hours earlier is midnight. The segments are counted from
  // there, which is why the schedule must begin at the start of a day.
  const int64_t day0 = jst_seconds(kNowUtc) - 18 * 3600;
  std::vector<EitEvent> events;
  // Half-hour programmes over eight days make 384 events, six to a segment.
  for (int64_t t = day0; t < day0 + 8 * 86400; t += 1800)
    events.push_back({static_cast<uint16_t>(events.size()), t, 1800, 1, false,
                      short_event_descriptor("番組" + std::to_string(events.size()), std::string(150, 'x'))});
  const EitIds ids{0x400, 1, 2};
  std::vector<Section> s = eit_schedule(0x50, ids, 0, day0, events);
  std::set<std::pair<int, int>> segments;
  size_t seen_events = 0;
  for (const Section& x : s) {
    ASSERT_TRUE(x[0] == 0x50 || x[0] == 0x51);
    EXPECT_LE(section_length(x), kMaxLongSectionLength);
    const int sec = x[6], last = x[7], seg_last = x[12], last_table = x[13];
    EXPECT_EQ(last_table, 0x51);
    // Eight section numbers are set aside for each segment, so the number shifted right by 3 is
    // the segment within the table. The segment's last section must lie in the same group of eight
    // as the section itself.
    EXPECT_EQ(seg_last >> 3, sec >> 3);
    EXPECT_GE(seg_last, sec);
    EXPECT_LE(sec, last);
    // A table holds 32 segments, or four days. Its last section number therefore falls in segment
    // 31, between 248 and 255, even when numbers inside earlier segments are left out.
    EXPECT_EQ(last >> 3, 31);
    const int segment = (x[0] - 0x50) * 32 + (sec >> 3);
    segments.insert({x[0], sec >> 3});
    for (size_t at = 14; at + 4 < x.size();) {
      // Each event starts inside its segment's three hours.
      const int hour = (x[at + 4] >> 4) * 10 + (x[at + 4] & 0x0F);
      // Days are counted from the start of the guide by the difference of the date fields. An
      // event on day 4 at 07:30 gives (4 * 24 + 7) / 3 = 34, which is table 0x51, segment 2.
      // Minutes can be ignored because segments begin on whole hours.
      const int day = u16(x, at + 2) - mjd_of(day0);
      EXPECT_EQ((day * 24 + hour) / 3, segment);
      at += 12 + (u16(x, at + 10) & 0x0FFF);
      ++seen_events;
    }
  }
  EXPECT_EQ(segments.size(), 64u);  // every segment sent, none twice-numbered
  EXPECT_EQ(seen_events, events.size());

  // An empty guide still gives one section per segment.
  EXPECT_EQ(eit_schedule(0x58, ids, 0, day0, {}).size(), 64u);
}

TEST(Carousel, ModuleIsCutIntoBlocksOfTheAnnouncedSize) {
  // 10000 bytes in blocks of 4066 leave 1868 for the third block, so both full blocks and a short
  // last one are covered.
  CarouselModule m{0x0001, 1, Bytes(10000), {}};
  // The pattern repeats after 256 bytes, which does not divide 4066. Blocks 0, 1 and 2 start with
  // 0, 226 and 196, so blocks joined in the wrong order would not match.
  for (size_t i = 0; i < m.data.size(); ++i) m.data[i] = static_cast<uint8_t>(i);
  std::vector<Section> blocks = ddb(7, 4066, m);
  ASSERT_EQ(blocks.size(), 3u);
  const size_t sizes[] = {4066, 4066, 1868};
  Bytes joined;
  for (size_t b = 0; b < 3; ++b) {
    const Section& s = blocks[b];
    EXPECT_EQ(s[0], 0x3C);
    EXPECT_EQ(u16(s, 20), 0x0001);  // moduleId
    EXPECT_EQ(u16(s, 24), b);       // blockNumber
    // Before the data stand 8 bytes of section header, 12 of message header and 6 that name the
    // module, its version and the block. With the CRC that makes 30 bytes around the data, which
    // starts at 26.
    ASSERT_EQ(s.size() - 30, sizes[b]);
    joined.insert(joined.end(), s.begin() + 26, s.end() - 4);
  }
  EXPECT_EQ(joined, m.data);
  Section d = dii(0x80000002, 7, 4066, std::span(&m, 1));
  EXPECT_EQ(d[0], 0x3B);
  EXPECT_EQ((d[5] >> 1) & 0x1F, 0);
  EXPECT_EQ(u16(d, 8 + 12 + 4), 4066);  // blockSize after downloadId
  const size_t modules_at = 8 + 12 + 16 + 4;  // message header, fixed part, compatibility descriptor
  // At this point come the number of modules, then the id of the first, then its size in four
  // bytes. Both first values are 1 here, since the carousel has a single module whose id is 1.
  EXPECT_EQ(u16(d, modules_at), 1);
  EXPECT_EQ(u16(d, modules_at + 2), 1);
  // The first byte is widened to uint32_t before its shift by 24, because a byte above 0x7F
  // promoted to int would reach the sign bit.
  EXPECT_EQ((uint32_t{d[modules_at + 4]} << 24 | d[modules_at + 5] << 16 | d[modules_at + 6] << 8 | d[modules_at + 7]), 10000u);
}

TEST(Media, ElementaryStreamsSplitIntoAccessUnits) {
  // MPEG-2: sequence + GOP + I picture + slice, then a P picture + slice.
  const Bytes m2v = {0, 0, 1, 0xB3, 9, 9, 0, 0, 1, 0xB8, 8, 0, 0, 1, 0x00, 0x00, 0x08, 0xFF, 0, 0, 1, 0x01, 7,
                     0, 0, 1, 0x00, 0x00, 0x10, 0xFF, 0, 0, 1, 0x01, 6};
  auto v = split_mpeg2_video(m2v, 30);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(v[0].key);
  EXPECT_FALSE(v[1].key);
  // The sequence and GOP headers must stay with the picture they precede. Equal totals show that
  // the cut drops no bytes, and the next check that the second unit begins at its own picture
  // start code.
  EXPECT_EQ(v[0].data.size() + v[1].data.size(), m2v.size());
  EXPECT_EQ(v[1].data[3], 0x00);
  EXPECT_DOUBLE_EQ(v[1].time, 1.0 / 30);
  // H.264 with four-byte start codes: AUD SPS PPS IDR, then AUD and a P slice.
  const Bytes h264 = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65, 0x88, 3,
                      0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41, 0x9A, 4};
  auto h = split_h264(h264, 15);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_TRUE(h[0].key);
  EXPECT_FALSE(h[1].key);
  // The first unit is 6 + 6 + 6 + 7 = 25 bytes long. The comparison from byte 25 also shows that
  // the extra zero of a four-byte start code goes to the unit it opens, not to the end of the one
  // before.
  EXPECT_EQ(h[1].data, Bytes(h264.begin() + 25, h264.end()));
  // ADTS: two frames at 48 kHz, then a truncated one that is dropped.
  auto adts_frame = [](size_t len) {
    Bytes f(len, 0);
    f[0] = 0xFF; f[1] = 0xF1; f[2] = 0x4C;  // 48 kHz
    // The 13-bit frame length, header included, is spread over three bytes: two bits here, eight
    // in the next and three at the top of f[5]. A length of 20 gives 0x80, 0x02 and 0x9F.
    f[3] = static_cast<uint8_t>(0x80 | ((len >> 11) & 3));
    f[4] = static_cast<uint8_t>(len >> 3);
    f[5] = static_cast<uint8_t>((len & 7) << 5 | 0x1F);
    return f;
  };
  Bytes aac = adts_frame(20);
  const Bytes second = adts_frame(30);
  aac.insert(aac.end(), second.begin(), second.end());
  const Bytes third = adts_frame(40);
  // Only 10 of the 40 bytes announced by the third header are present, so the splitter must
  // compare the stated length with what is left before it takes a frame.
  aac.insert(aac.end(), third.begin(), third.begin() + 10);
  auto a = split_adts(aac);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].data.size(), 30u);
  // An AAC frame here stands for 1024 samples, so the second starts 1024 / 48000 s, about 21.3 ms,
  // after the first. The time depends on the rate read from the header.
  EXPECT_DOUBLE_EQ(a[1].time, 1024.0 / 48000);
}

TEST(AribText, SwitchesSetsAndSizesAsNeeded) {
  struct Case { const char* text; TextStart start; Bytes want; };
  // A two-byte code is row and cell, each plus 0x20: 0x7A 0x56 is row 90, cell 54. The same code
  // has its top bit clear in GL and set in GR, so cell 2 of the hiragana set, 0x22, is sent as
  // 0xA2. The start state matters because a set already in place needs no switching code.
  const Case cases[] = {
      {"あい", TextStart::kPsiSi, {0xA2, 0xA4}},                               // hiragana in GR
      {"アイ", TextStart::kPsiSi, {0x1B, 0x7C, 0xA2, 0xA4}},                   // LS3R to katakana
      {"漢", TextStart::kPsiSi, {0x34, 0x41}},                                 // kanji in GL
      {"AB", TextStart::kPsiSi, {0x89, 0x0E, 0x41, 0x42}},                     // MSZ, LS1
      {"A漢", TextStart::kPsiSi, {0x89, 0x0E, 0x41, 0x8A, 0x0F, 0x34, 0x41}},  // back: NSZ, LS0
      {"あー", TextStart::kPsiSi, {0xA2, 0xF9}},                               // long vowel of the kana set
      // Additional symbols and kanji as rows 85 to 94 of the kanji set.
      {"①ア", TextStart::kPsiSi, {0x7E, 0x61, 0x1B, 0x7C, 0xA2}},
      {"\U0001F211", TextStart::kPsiSi, {0x7A, 0x56}},                          // [字]
      {"あ\U0001F213", TextStart::kPsiSi, {0xA2, 0x7A, 0x58}},                  // [デ]
      {"﨑", TextStart::kPsiSi, {0x75, 0x40}},
      {"\U00020BB7", TextStart::kPsiSi, {0x75, 0x2F}},                          // 𠮷
      {"㈱№", TextStart::kPsiSi, {0x7C, 0x4D, 0x7D, 0x2D}},
      {"海", TextStart::kPsiSi, {0x33, 0x24}},  // an ordinary kanji stays in its JIS X 0208 row
      {"ｱ", TextStart::kPsiSi, {0x1B, 0x2B, 0x49, 0x1B, 0x7C, 0xB1}},
      {"ア", TextStart::kCaption, {0x1B, 0x2B, 0x31, 0x1B, 0x7C, 0xA2}},  // G3 holds the macro set
      {"a\nb", TextStart::kPsiSi, {0x89, 0x0E, 0x61, 0x0D, 0x62}},
      {"　", TextStart::kPsiSi, {0x21, 0x21}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EncodedText e = encode_arib_text(c.text, c.start);
    EXPECT_EQ(e.bytes, c.want);
    EXPECT_EQ(e.substituted, 0);
  }
}

// Every additional symbol and kanji the generator writes reads back as itself, and those that
// JIS X 0208 lacks are written in the kanji set's rows 85 to 94.
TEST(AribText, AdditionalSymbolsAndKanjiReadBack) {
  int in_symbol_rows = 0;
  for (int row : quarn::broadcast::aribtext::kSymbolRows) {
    for (int cell = 1; cell <= 94; ++cell) {
      const char32_t cp = quarn::broadcast::aribtext::symbol_unicode(row, cell);
      // The UTF-8 form is put together by hand, in two, three or four bytes by the size of the
      // code point, so the expected text does not rest on the encoder or decoder under test.
      std::string text;
      if (cp < 0x800) {
        text = {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
      } else if (cp < 0x10000) {
        text = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
      } else {
        text = {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)),
                char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
      }
      SCOPED_TRACE(std::to_string(row) + "-" + std::to_string(cell));
      const EncodedText e = encode_arib_text(text);
      ASSERT_EQ(e.substituted, 0);
      char out[16];
      const int n = EightUnitCodeToUTF8(out, sizeof out, e.bytes.data(), int(e.bytes.size()));
      // A result of 0 or less becomes an empty string. Passed on as it is, a negative count would
      // turn into a huge size_t.
      EXPECT_EQ(std::string(out, size_t(n > 0 ? n : 0)), text);
      // Row 85 is sent as 0x75, so this counts the characters written as one two-byte code in rows
      // 85 to 94. Those that JIS X 0208 also has go out in their ordinary rows and are not
      // counted.
      if (e.bytes.size() == 2 && e.bytes[0] >= 0x75) ++in_symbol_rows;
    }
  }
  EXPECT_GT(in_symbol_rows, 450);
}

TEST(AribText, UnknownAndMalformedInputBecomesTheGetaMark) {
  // The first character is valid UTF-8 but has no code in the broadcast sets; the byte 0xFF cannot
  // occur in UTF-8 at all. Each counts as one substitution and leaves one geta mark, 0x22 0x2E.
  EncodedText e = encode_arib_text("\U0001F600\xFF");
  EXPECT_EQ(e.substituted, 2);
  EXPECT_EQ(e.bytes, (Bytes{0x22, 0x2E, 0x22, 0x2E}));
  // Both forms of a position that converters disagree on land on the same code.
  EXPECT_EQ(arib_two_byte_code(0x301C), arib_two_byte_code(0xFF5E));
  EXPECT_EQ(arib_two_byte_code(0x00A5), 0x42014Fu);
}

TEST(JapanTime, FieldsAreJapanTimeWhateverTheHostZone) {
  ByteWriter w;
  // The date is a 16-bit day number, 61389 or 0xEFCD for this day, followed by the time as three
  // BCD bytes. Adding 6:30:05 to 18:00 passes midnight in Japan, so the day below must go up by
  // one although in UTC it is still the same date.
  put_mjd_time(w, jst_seconds(kNowUtc));
  EXPECT_EQ(w.data(), (Bytes{0xEF, 0xCD, 0x18, 0x00, 0x00}));
  ByteWriter late;
  put_mjd_time(late, jst_seconds(kNowUtc + 6 * 3600 + 30 * 60 + 5));  // 00:30:05 the next day
  EXPECT_EQ(late.data(), (Bytes{0xEF, 0xCE, 0x00, 0x30, 0x05}));
  ByteWriter d;
  put_bcd_duration(d, 5400);
  EXPECT_EQ(d.data(), (Bytes{0x01, 0x30, 0x00}));

  struct Case { const char* text; bool ok; int64_t utc; };
  // A time without a zone is read as Japan time, and +09:00, Z and a count of seconds after @ are
  // accepted too. Another offset is refused rather than converted, and so is anything left over
  // after the number.
  const Case cases[] = {
      {"2026-12-15T18:00:00", true, kNowUtc},  {"2026-12-15T18:00:00+09:00", true, kNowUtc},
      {"2026-12-15T09:00:00Z", true, kNowUtc}, {"@1797325200", true, kNowUtc},
      {"2026-12-15 18:00", false, 0},          {"2026-12-15T18:00:00+01:00", false, 0},
      {"@12x", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t got = 0;
    EXPECT_EQ(parse_time(c.text, got), c.ok);
    if (c.ok) {
      EXPECT_EQ(got, c.utc);
    }
  }
}

TEST(Captions, PesCarriesADataGroupWithItsCrc16) {
  Bytes pes = caption_text_pes(123456, "こんにちは");
  ASSERT_GT(pes.size(), 20u);
  EXPECT_EQ(pes[3], 0xBD);
  // The PES length counts what follows the first six bytes.
  EXPECT_EQ(u16(pes, 4), pes.size() - 6);
  EXPECT_EQ(pes[7] & 0xC0, 0x80);  // PTS only
  // The 33-bit PTS is sent in parts of 3, 15 and 15 bits, each followed by a marker bit that the
  // shift by 1 removes. 123456 is 3 * 32768 + 25152, so the middle part is 3 and the low part
  // 25152.
  const uint64_t pts = uint64_t{(pes[9] >> 1) & 7u} << 30 | uint64_t{u16(pes, 10)} >> 1 << 15 | (u16(pes, 12) >> 1);
  EXPECT_EQ(pts, 123456u);
  const size_t body = 9 + pes[8];
  EXPECT_EQ(pes[body], 0x80);      // synchronised PES data
  // Nine fixed bytes and the optional header, whose length is in byte 8, come before the body.
  // Three more bytes, starting with the data identifier, stand before the data group.
  const Bytes group(pes.begin() + static_cast<std::ptrdiff_t>(body + 3), pes.end());
  EXPECT_EQ(group[0] >> 2, 0x01);  // statement, language 1, group A
  // The group's size field leaves out its own 5-byte header and the 2-byte CRC, hence the 7.
  EXPECT_EQ(u16(group, 3) + 7u, group.size());
  EXPECT_EQ(crc16_xmodem(group.data(), group.size()), 0);  // the CRC closes the group
  const size_t unit = 5 + 1 + 3;  // group header, TMD, data unit loop length
  EXPECT_EQ(group[unit], 0x1F);
  EXPECT_EQ(group[unit + 1], 0x20);
  // A data unit starts with a separator, its kind and a 3-byte size, so the text itself begins
  // five bytes in.
  EXPECT_EQ(group[unit + 5], 0x0C);  // the statement clears the screen first

  Bytes sup = superimpose_text_pes("お知らせ");
  // Superimposed text goes in a stream type without the optional PES header, so there is no PTS
  // and the data identifier follows the length directly, at byte 6.
  EXPECT_EQ(sup[3], 0xBF);
  EXPECT_EQ(sup[6], 0x81);
}

// Small muxer fixture: a section that ends one byte short of a packet end (the next must not
// start on the last byte), a run of tiny sections sharing packets, a PCR and three PES units.
TEST(Mux, PacketsReassembleIntoWhatWentIn) {
  MuxConfig cfg;
  cfg.seconds = 0.5;
  cfg.packet_size = 192;
  cfg.bitrate = 2'000'000;
  Muxer mux(cfg);
  // Twelve bytes of header and CRC are added to the body, giving 366. The first packet holds a
  // pointer byte and 183 bytes, the second the other 183 and one spare. Starting a section needs a
  // pointer byte as well as data, so that spare byte cannot be used for the next one.
  const Section big = long_section(0x42, 1, 0, 0, 0, Bytes(366 - 12, 0x11));  // 183 + 183 bytes
  const Section small = long_section(0x42, 2, 0, 0, 0, Bytes(20, 0x22));
  ASSERT_EQ(big.size(), 366u);
  // The lambda holds references to big and small, so both must live until run() has returned.
  mux.add_table(0x11, 0.1, [&](double) { return std::vector<Section>{big, small, small, small}; });
  mux.add_pcr(0x1FF, 0.04);
  std::vector<PesUnit> units;
  Bytes expected;
  for (int i = 0; i < 3; ++i) {
    // The units are due at 0.2, 0.3 and 0.4 s, all inside the 0.5 s run, and grow from 700 to 900
    // payload bytes so that they end at different places in a packet.
    Bytes pes = pes_packet(0xE0, mux.clock_90k(0.1 * i + 0.2), std::nullopt, Bytes(700 + 100 * i, static_cast<uint8_t>(i)));
    expected.insert(expected.end(), pes.begin(), pes.end());
    units.push_back({0.1 * i + 0.2, pes, i == 0});
  }
  mux.add_pes(0x101, units);
  Bytes ts = mux.run();

  std::vector<testing::Packet> packets;
  ASSERT_TRUE(testing::split_packets(ts, 192, packets));
  EXPECT_TRUE(testing::continuity_gaps(packets).empty());
  auto sections = testing::sections_of(packets, 0x11);
  ASSERT_GE(sections.size(), 8u);
  // Each cycle sends one big section and then three small ones, so the position modulo 4 tells
  // which to expect. Eight sections or more mean at least two full cycles.
  for (size_t i = 0; i < sections.size(); ++i) EXPECT_EQ(sections[i], i % 4 == 0 ? big : small) << i;

  Bytes payload;
  int unit_starts = 0;
  bool first_random_access = false;
  uint32_t last_stamp = 0;
  for (const auto& p : packets) {
    // The four bytes before each 188-byte packet hold its arrival time, which must not run
    // backwards. It counts on the same 27 MHz clock as the PCR, so on a packet with a PCR the two
    // must agree.
    EXPECT_GE(p.timestamp, last_stamp);
    last_stamp = p.timestamp;
    if (p.has_pcr()) {
      EXPECT_EQ(static_cast<uint32_t>(p.pcr_27mhz()), p.timestamp);
    }
    if (p.pid() != 0x101) continue;
    if (p.pusi()) {
      ++unit_starts;
      // Only the first unit was marked for random access. The flag is bit 0x40 of byte 5, which
      // exists only if the adaptation field is present, so that is tested first.
      if (unit_starts == 1) first_random_access = (p.afc() & 2) && (p.p[5] & 0x40);
    }
    // Adding from payload_offset() leaves out headers and stuffing. The joined bytes can equal the
    // input only if stuffing sits in adaptation fields and not behind the PES data.
    payload.insert(payload.end(), p.p + p.payload_offset(), p.p + 188);
  }
  EXPECT_EQ(unit_starts, 3);
  EXPECT_TRUE(first_random_access);
  EXPECT_EQ(payload, expected);
}

// The fault options, each on a short tables-only stream of the default preset.
class FaultTest : public ::testing::Test {
 protected:
  std::vector<testing::Packet> make(const Faults& f) {
    GenerateOptions o;
    o.seconds = 2;
    o.media = false;
    o.faults = f;
    GeneratedStream g = generate_transport_stream(default_preset(kNowUtc), 0, o);
    EXPECT_EQ(g.error, "");
    // The stream moves into the fixture before it is split, so its bytes live on after this call
    // together with the packets returned.
    data_ = std::move(g.data);
    std::vector<testing::Packet> packets;
    EXPECT_TRUE(testing::split_packets(data_, 188, packets));
    return packets;
  }
  Bytes data_;
};

TEST_F(FaultTest, BadCrcSpoilsEveryRepetitionOfTheTable) {
  Faults f;
  f.bad_crc_table = "sdt";
  auto sdts = testing::sections_of(make(f), 0x11);
  ASSERT_FALSE(sdts.empty());
  for (const auto& s : sdts) EXPECT_NE(reference_crc32(s.data(), s.size()), 0u);
}

TEST_F(FaultTest, OversizeSectionPrecedesTheValidOne) {
  Faults f;
  f.oversize_table = "pmt";
  auto pmts = testing::sections_of(make(f), 0x1F0);
  ASSERT_GE(pmts.size(), 2u);
  // The section breaks only the length rule; its CRC is right, as the next check shows. A receiver
  // must therefore turn it down by its length, and the checksum gives no help.
  EXPECT_GT(section_length(pmts[0]), kMaxPsiSectionLength);
  EXPECT_EQ(reference_crc32(pmts[0].data(), pmts[0].size()), 0u);
  EXPECT_LE(section_length(pmts[1]), kMaxPsiSectionLength);
}

// The download carousel's blocks (PID 0x0120 of the BS stream) under each carousel fault.
TEST(CarouselFaults, EachFaultPrecedesOrChangesTheBlocks) {
  struct Block { uint8_t version; uint16_t number; size_t size; uint8_t adaptation; };
  auto blocks_of = [](const std::string& fault) {
    GenerateOptions o;
    o.seconds = 2;
    o.media = false;
    o.faults.carousel_fault = fault;
    const BroadcastSpec spec = default_preset(kNowUtc);
    GeneratedStream g = generate_transport_stream(spec, 2, o);  // the BS stream with the carousel
    EXPECT_EQ(g.error, "");
    std::vector<testing::Packet> packets;
    EXPECT_TRUE(testing::split_packets(g.data, 188, packets));
    std::vector<Block> out;
    for (const auto& s : testing::sections_of(packets, 0x0120)) {
      if (s[0] != 0x3C) continue;
      EXPECT_EQ(reference_crc32(s.data(), s.size()), 0u);
      // Byte 17 is the length of the adaptation part, which pushes the module fields back: they
      // start at 20 without it and at 24 with the four bytes of the "adaptation" fault. Six bytes
      // there name the module, version and block, and then the data runs up to the CRC.
      const size_t head = 20 + s[17];
      out.push_back({s[head + 2], u16(s, head + 4), s.size() - 4 - head - 6, s[17]});
      if (out.size() == 8) break;
    }
    return out;
  };
  const auto plain = blocks_of("");
  ASSERT_GE(plain.size(), 3u);
  // The first three blocks are one whole module of 10000 bytes. The cases below rely on this
  // order, with plain[0] as the first block and plain[2] as the last.
  EXPECT_EQ(plain[0].size + plain[1].size + plain[2].size, 10000u);
  const auto stale = blocks_of("stale-version");
  ASSERT_GE(stale.size(), 5u);
  // Two blocks of the version before come first and the current ones follow. A receiver that joins
  // blocks without looking at the version would mix the two.
  EXPECT_EQ(stale[0].version, plain[0].version - 1);
  EXPECT_EQ(stale[1].version, plain[0].version - 1);
  EXPECT_EQ(stale[2].version, plain[0].version);
  const auto beyond = blocks_of("beyond-count");
  // The module's blocks are numbered 0 to 2, so 3 is the first number past the end.
  EXPECT_EQ(beyond[0].number, 3);
  const auto short_block = blocks_of("short-block");
  // Block 0 loses 100 bytes, block 1 is not sent next, and the last block gains 100. A receiver
  // that only adds up sizes, or places a block by number times size, is put to the test.
  EXPECT_EQ(short_block[0].number, 0);
  EXPECT_EQ(short_block[0].size, plain[0].size - 100);
  EXPECT_EQ(short_block[1].number, 2);
  EXPECT_EQ(short_block[1].size, plain[2].size + 100);
  const auto adapted = blocks_of("adaptation");
  ASSERT_GE(adapted.size(), 3u);
  EXPECT_EQ(adapted[0].adaptation, 4);
  EXPECT_EQ(adapted[0].size + adapted[1].size + adapted[2].size, 10000u);
}

TEST_F(FaultTest, DiscontinuityScramblingAndEmptyPidEachHappen) {
  Faults f;
  f.discontinuity = true;
  f.scrambled = true;
  f.empty_pid = true;
  auto packets = make(f);
  auto gaps = testing::continuity_gaps(packets);
  // The map goes from PID to the number of breaks. Exactly one entry with a count of 1 shows that
  // the fault hits one place on the PMT's PID and leaves the counters of the other PIDs whole.
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps.begin()->first, 0x1F0);
  EXPECT_EQ(gaps.begin()->second, 1);
  int scrambled = 0, empty = 0;
  for (const auto& p : packets) {
    if (p.scrambling()) { ++scrambled; EXPECT_EQ(p.pid(), 0x1F0); }
    // The value 2 means an adaptation field and no payload, so this PID has packets but never any
    // data.
    if (p.pid() == kEmptyFaultPid) { ++empty; EXPECT_EQ(p.afc(), 2u); }
  }
  EXPECT_EQ(scrambled, 1);
  EXPECT_GT(empty, 5);
  auto pmts = testing::sections_of(packets, 0x1F0);
  ASSERT_FALSE(pmts.empty());
  bool listed = false;
  // Walks the PMT's streams from behind the programme descriptors, with the PID one byte into each
  // entry. The empty PID has to be listed there, or a receiver would have no reason to wait for
  // it.
  for (size_t at = 12 + (u16(pmts[0], 10) & 0x0FFF); at + 4 < pmts[0].size(); at += 5 + (u16(pmts[0], at + 3) & 0x0FFF))
    listed |= (u16(pmts[0], at + 1) & 0x1FFF) == kEmptyFaultPid;
  EXPECT_TRUE(listed);
}

TEST(Preset, PresentFollowingAndTotFollowTheStreamTime) {
  // Start two seconds before a programme ends.
  const ServiceSpec svc = default_preset(kNowUtc).streams[0].services[0];
  const auto guide = programme_guide(kNowUtc, svc);
  // The first programme to start after now. The guide begins at midnight and now is 18:00, so
  // there is one before it, and next - 1 is the programme on air.
  auto next = std::find_if(guide.begin(), guide.end(), [](const Programme& p) { return p.start_jst > jst_seconds(kNowUtc); });
  ASSERT_NE(next, guide.end());
  // Programme starts are in Japan time while the preset takes UTC, so the offset comes off first.
  // Of the four seconds made, two then lie before the change and two after.
  const int64_t start_utc = next->start_jst - kJstOffsetSeconds - 2;
  GenerateOptions o;
  o.seconds = 4;
  o.media = false;
  GeneratedStream g = generate_transport_stream(default_preset(start_utc), 0, o);
  std::vector<testing::Packet> packets;
  ASSERT_TRUE(testing::split_packets(g.data, 188, packets));
  std::vector<uint16_t> presents;
  std::set<int> versions;
  for (const auto& s : testing::sections_of(packets, 0x0012)) {
    if (s[0] != 0x4E || u16(s, 3) != svc.service_id || s[6] != 0) continue;
    // A present section without an event is 18 bytes long, so a greater size is needed before the
    // event id at byte 14 can be read.
    ASSERT_GT(s.size(), 18u);
    if (presents.empty() || presents.back() != u16(s, 14)) presents.push_back(u16(s, 14));
    versions.insert((s[5] >> 1) & 0x1F);
  }
  EXPECT_EQ(presents, (std::vector<uint16_t>{(next - 1)->event_id, next->event_id}));
  EXPECT_EQ(versions.size(), 2u);
  std::set<uint64_t> tot_times;
  for (const auto& s : testing::sections_of(packets, 0x0014)) {
    uint64_t t = 0;
    // The TOT uses the short form, without id, version or section numbers, so its five time bytes
    // follow straight after the length. They are packed into one number to be told apart in the
    // set.
    for (size_t i = 3; i < 8; ++i) t = t << 8 | s[i];
    tot_times.insert(t);
  }
  EXPECT_GE(tot_times.size(), 3u);  // one TOT a second, each with its own time
}

// A held programme on air outlasts the hold by whole half hours, the later ones move with it,
// and one that lasts long enough (or a hold of 0) leaves the guide as it was.
TEST(Preset, HoldPresentLengthensTheProgrammeOnAirByHalfHours) {
  const ServiceSpec svc = default_preset(kNowUtc).streams[0].services[0];
  const auto guide = programme_guide(kNowUtc, svc);
  auto next = std::find_if(guide.begin(), guide.end(), [](const Programme& p) { return p.start_jst > jst_seconds(kNowUtc); });
  ASSERT_NE(next, guide.end());
  const size_t on = size_t(next - guide.begin()) - 1;
  const int64_t end = guide[on].start_jst + guide[on].duration;
  // The programme must last until hold seconds from now, and the lack is rounded up to 1800. With
  // 2 s left and a hold of 1200 it lacks 1198, so it gets 1800. With 60 left, a hold of 3660 lacks
  // exactly 3600, while 3661 lacks 3601 and gets 5400.
  struct Case { int64_t before_end, hold, longer; } cases[] = {
      {2, 1200, 1800}, {2, 0, 0}, {1200, 1200, 0}, {1199, 1200, 1800}, {60, 3600, 3600}, {60, 3660, 3600}, {60, 3661, 5400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before_end) + " s before the end, hold " + std::to_string(c.hold));
    std::vector<Programme> held = guide;
    // The guide is changed in place, so each case starts from a fresh copy; lengthenings would
    // otherwise add up from case to case.
    hold_present(&held, end - c.before_end, c.hold);
    ASSERT_EQ(held.size(), guide.size());
    EXPECT_EQ(held[on].duration, guide[on].duration + c.longer);
    for (size_t k = 0; k < guide.size(); ++k)
      EXPECT_EQ(held[k].start_jst, guide[k].start_jst + (k > on ? c.longer : 0)) << k;
  }

  // In the stream made two seconds before the end with a hold, the present stays that programme.
  GenerateOptions o;
  o.seconds = 4;
  o.media = false;
  o.hold_present_seconds = 1200;
  // Without the hold this start would show two present programmes, as in the test before. The
  // lengthened one now ends far beyond the four seconds, so a single event id is expected.
  GeneratedStream g = generate_transport_stream(default_preset(end - kJstOffsetSeconds - 2), 0, o);
  std::vector<testing::Packet> packets;
  ASSERT_TRUE(testing::split_packets(g.data, 188, packets));
  std::set<uint16_t> presents;
  for (const auto& s : testing::sections_of(packets, 0x0012))
    if (s[0] == 0x4E && u16(s, 3) == svc.service_id && s[6] == 0 && s.size() > 18) presents.insert(u16(s, 14));
  EXPECT_EQ(presents, (std::set<uint16_t>{guide[on].event_id}));
}

TEST(Preset, DefaultBroadcastAndItsGuide) {
  BroadcastSpec b = default_preset(kNowUtc);
  ASSERT_EQ(b.streams.size(), 5u);
  for (int i = 0; i < 2; ++i) {
    const auto& s = b.streams[static_cast<size_t>(i)].services;
    EXPECT_EQ(b.streams[static_cast<size_t>(i)].wave, Wave::kTerrestrial);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(std::count_if(s.begin(), s.end(), [](auto& x) { return x.one_segment; }), 1);
  }
  EXPECT_EQ(b.streams[2].wave, Wave::kBs);
  EXPECT_EQ(b.streams[2].transport_stream_id, 0x4010);
  EXPECT_EQ(b.streams[3].wave, Wave::kBs);
  EXPECT_EQ(b.streams[3].transport_stream_id, 0x40F1);
  // The converter's local oscillator runs at 10,678 MHz, and 11,996 - 10,678 = 1,318.
  EXPECT_EQ(b.streams[3].frequency_khz, 11996000u) << "BS-15: 1,318 MHz after the converter";
  EXPECT_EQ(b.streams[4].wave, Wave::kCs);
  EXPECT_EQ(b.streams[4].network_id, 7);
  EXPECT_EQ(b.streams[4].transport_stream_id, 0x7040);

  const auto guide = programme_guide(kNowUtc, b.streams[0].services[0]);
  const int64_t day0 = jst_seconds(kNowUtc) - 18 * 3600;
  ASSERT_FALSE(guide.empty());
  EXPECT_EQ(guide.front().start_jst, day0);
  // Each programme must start exactly where the one before it ends. Present/following depends on
  // this: a gap would leave no programme on air and an overlap would leave two.
  for (size_t i = 1; i < guide.size(); ++i) EXPECT_EQ(guide[i].start_jst, guide[i - 1].start_jst + guide[i - 1].duration);
  EXPECT_GE(guide.back().start_jst + guide.back().duration, day0 + 8 * 86400);

  GenerateOptions o;
  o.seconds = 1;
  o.media = false;
  const std::string map = channel_map_json(b, o, {1, 2, 3});
  for (const auto& ts : b.streams) {
    EXPECT_NE(map.find("\"file\": \"" + ts.file_name + "\""), std::string::npos);
    // The comma is part of the text searched for, so that an id such as 1024 is not found inside a
    // longer number that begins with the same digits.
    for (const auto& s : ts.services) EXPECT_NE(map.find("\"service_id\": " + std::to_string(s.service_id) + ","), std::string::npos);
  }
  // A fixed start time gives the same bytes again.
  EXPECT_EQ(generate_transport_stream(b, 2, o).data, generate_transport_stream(b, 2, o).data);
}

// --emergency FROM-TO[:AREA].
TEST(TsgenEmergency, WindowText) {
  struct Case {
    const char* text;
    bool ok;
    double from, to;
    uint16_t area;
  } cases[] = {
      {"3-6", true, 3, 6, 845},   {"0.5-2:23", true, 0.5, 2, 23}, {"3-6:4095", true, 3, 6, 4095},
      {"6-3", false, 0, 0, 0},    {"3-6:0", false, 0, 0, 0},      {"3-6:4096", false, 0, 0, 0},
      {"3", false, 0, 0, 0},      {"-6", false, 0, 0, 0},         {"3-x", false, 0, 0, 0},
      {"3-6:", false, 0, 0, 0},
  };
  // Without an area the code is 845. A given one must be 1 to 4095, what 12 bits hold without 0,
  // and a colon with nothing after it is refused instead of falling back to 845. The window must
  // also have both ends, in rising order.
  for (const Case& c : cases) {
    EmergencyWindow w;
    EXPECT_EQ(parse_emergency(c.text, &w), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_TRUE(w.on);
    EXPECT_DOUBLE_EQ(w.from, c.from) << c.text;
    EXPECT_DOUBLE_EQ(w.to, c.to) << c.text;
    EXPECT_EQ(w.area_code, c.area) << c.text;
  }
}

// Broadcast logos: 8-bit indexed PNG without a PLTE chunk, deflated to fit the receivers'
// slots (972 bytes for type 2 at 48x27, 1,152 bytes for type 5 at 64x36).
TEST(TsgenLogos, LogosCarryNoPaletteAndFitTheirSlots) {
  for (auto [w, h, room] : {std::tuple{48, 27, 972u}, std::tuple{64, 36, 1152u}}) {
    const Bytes png = logo_png(w, h, 0x2255AA);
    ASSERT_GT(png.size(), 8u);
    EXPECT_LE(png.size(), room);
    std::vector<std::string> chunks;
    // After the 8-byte signature, a chunk is a 4-byte data length, a 4-byte type, the data and a
    // 4-byte CRC, so the next one is 12 + n bytes on. The exact list compared below leaves no room
    // for a PLTE.
    for (size_t at = 8; at + 8 <= png.size();) {
      const uint32_t n = uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
      chunks.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
      at += 12 + n;
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  }
  EXPECT_EQ(common_colour_index(0x2255AA), 4);
  EXPECT_EQ(common_colour_index(0xCC3322), 1);
}

// --downloads: the update for this receiver with its engineering service and carousel and the
// frequency change on the first terrestrial stream, the logo triggers and carousels on BS;
// without it no SDTT names this receiver.
TEST(TsgenDownloads, DownloadsAddTheirTriggersAndCarousels) {
  auto tables = [](size_t stream, bool downloads) {
    GenerateOptions o;
    o.seconds = 4;
    o.media = false;
    o.downloads = downloads;
    GeneratedStream g = generate_transport_stream(default_preset(kNowUtc), stream, o);
    EXPECT_EQ(g.error, "");
    std::vector<testing::Packet> packets;
    EXPECT_TRUE(testing::split_packets(g.data, 188, packets));
    std::map<uint16_t, std::set<std::pair<uint8_t, uint16_t>>> out;  // pid -> (table id, extension)
    for (uint16_t pid : {uint16_t(0x0000), uint16_t(0x0023), uint16_t(0x0028), kEngineeringPmtPid,
                         kEngineeringCarouselPid, kLogoCarouselPid, kCsLogoCarouselPid})
      for (const auto& sec : testing::sections_of(packets, pid)) {
        EXPECT_EQ(reference_crc32(sec.data(), sec.size()), 0u);
        // The 16 bits at byte 3 mean something else in each table: maker and model or a special
        // value in an SDTT, the service in a PMT, the module in a carousel block. One set of pairs
        // is thus enough to look for all of them.
        out[pid].insert({sec[0], u16(sec, 3)});
      }
    return out;
  };
  const uint16_t receiver = uint16_t(kReceiverMakerId << 8 | kReceiverModelId);
  auto tr = tables(0, true);
  EXPECT_TRUE(tr[0x0023].count({0xC3, receiver}));
  EXPECT_TRUE(tr[0x0028].count({0xC3, 0xFFF8}));
  EXPECT_TRUE(tr[kEngineeringPmtPid].count({0x02, kEngineeringServiceId}));
  EXPECT_TRUE(tr[kEngineeringCarouselPid].count({0x3B, uint16_t(kUpdateDownloadId & 0xFFFF)}));
  EXPECT_TRUE(tr[kEngineeringCarouselPid].count({0x3C, 0x0001}));
  auto bs = tables(2, true);
  EXPECT_TRUE(bs[0x0023].count({0xC3, 0xFFFE}));
  EXPECT_TRUE(bs[0x0023].count({0xC3, 0xFFFC}));
  EXPECT_TRUE(bs[kLogoCarouselPid].count({0x3C, 0x0002}));
  EXPECT_TRUE(bs[kCsLogoCarouselPid].count({0x3C, 0x0001}));
  auto plain = tables(0, false);
  EXPECT_FALSE(plain[0x0023].count({0xC3, receiver}));
  // Indexing the map adds an empty set for a PID that had no sections, so this holds only if
  // nothing was sent on 0x0028.
  EXPECT_TRUE(plain[0x0028].empty());
}

TEST(Preset, SdtLinksTheSecondServiceToTheFirstWithAMessage) {
  GenerateOptions o;
  o.seconds = 1;
  o.media = false;
  const BroadcastSpec b = default_preset(kNowUtc);
  GeneratedStream g = generate_transport_stream(b, 0, o);
  std::vector<testing::Packet> packets;
  ASSERT_TRUE(testing::split_packets(g.data, 188, packets));
  const Bytes text = arib("クアーン総合でご覧ください");
  // The length byte counts 7 bytes of ids and linkage type, one further byte (0x01) and the text.
  // The ids name stream 0x7FE1 and service 0x0400, and the type is 0x04.
  Bytes want = {0x4A, uint8_t(7 + 1 + text.size()), 0x7F, 0xE1, 0x7F, 0xE1, 0x04, 0x00, 0x04, 0x01};
  want.insert(want.end(), text.begin(), text.end());
  bool found = false;
  for (const auto& s : testing::sections_of(packets, 0x0011)) {
    if (s[0] != 0x42) continue;
    // The whole section is searched for the descriptor, since its position depends on the length
    // of the entries before it.
    found = found || std::search(s.begin(), s.end(), want.begin(), want.end()) != s.end();
  }
  EXPECT_TRUE(found);
}

// --temporary-service FROM-TO: the PAT lists the temporary service only inside the window
// (versions 0, 1, 2), the NIT and SDT always name it with type 0xA1, its PMT is sent; without
// the option the stream keeps its bytes.
TEST(TsgenTemporaryService, ThePatListsItInsideTheWindow) {
  TemporaryWindow w;
  EXPECT_TRUE(parse_temporary("1-2.5", &w));
  EXPECT_TRUE(w.on);
  EXPECT_DOUBLE_EQ(w.from, 1);
  EXPECT_DOUBLE_EQ(w.to, 2.5);
  // Refused are a window that runs backwards, a single number, a missing start or end, and an end
  // that is not a number.
  for (const char* bad : {"2-1", "3", "-2", "1-x", "1-"}) EXPECT_FALSE(parse_temporary(bad, &w)) << bad;

  GenerateOptions o;
  o.seconds = 3;
  o.media = false;
  const BroadcastSpec b = default_preset(kNowUtc);
  const Bytes plain = generate_transport_stream(b, 0, o).data;
  o.temporary.on = true;
  o.temporary.from = 1;
  o.temporary.to = 2;
  GeneratedStream g = generate_transport_stream(b, 0, o);
  ASSERT_EQ(g.error, "");
  EXPECT_NE(g.data, plain);
  o.temporary = TemporaryWindow{};
  // Clearing the window must bring back the first stream byte for byte. This needs a generator
  // that gives the same output for the same input and keeps nothing from the run in between.
  EXPECT_EQ(generate_transport_stream(b, 0, o).data, plain);

  std::vector<testing::Packet> packets;
  ASSERT_TRUE(testing::split_packets(g.data, 188, packets));
  std::vector<std::pair<uint8_t, bool>> pats;  // version, lists the temporary service
  for (const auto& s : testing::sections_of(packets, 0x0000)) {
    const uint8_t version = (s[5] >> 1) & 0x1F;
    bool listed = false;
    // An entry is four bytes and the CRC four more, so both must fit behind at before the
    // programme number is compared.
    for (size_t at = 8; at + 4 + 4 <= s.size(); at += 4) listed = listed || u16(s, at) == kTemporaryServiceId;
    // Only the first PAT of each version is recorded. The list therefore shows the order of
    // states: absent, listed from second 1, absent again from second 2, each with a version of its
    // own.
    if (pats.empty() || pats.back().first != version) pats.push_back({version, listed});
  }
  EXPECT_EQ(pats, (std::vector<std::pair<uint8_t, bool>>{{0, false}, {1, true}, {2, false}}));
  // The NIT's service list entry (id, type) and the SDT's service descriptor (tag, length, type).
  auto carries = [&](uint16_t pid, uint8_t table, auto match) {
    // Tries match at each byte offset of the table's sections, so the entry is found wherever it
    // lies. Only three bytes from at on are assured; a match that reads further must check the
    // size itself, as the SDT one does with at + 8.
    for (const auto& sec : testing::sections_of(packets, pid))
      for (size_t at = 0; sec[0] == table && at + 3 <= sec.size(); ++at)
        if (match(sec, at)) return true;
    return false;
  };
  EXPECT_TRUE(carries(0x0010, 0x40, [](const Bytes& sec, size_t at) {
    return u16(sec, at) == kTemporaryServiceId && sec[at + 2] == kTemporaryServiceType;
  }));
  EXPECT_TRUE(carries(0x0011, 0x42, [](const Bytes& sec, size_t at) {
    // In the SDT the service id is followed by one byte of flags and two of length, so the first
    // descriptor's tag (0x48) is at at + 5, its length at at + 6 and the service type at at + 7.
    return u16(sec, at) == kTemporaryServiceId && at + 8 <= sec.size() && sec[at + 5] == 0x48 &&
           sec[at + 7] == kTemporaryServiceType;
  }));
  EXPECT_FALSE(testing::sections_of(packets, kTemporaryPmtPid).empty());
}

}  // namespace
}  // namespace quarn::tsgen
