// Packet routing and table insertion, and the SIT parameters: the deferred PAT of mode 1, a PAT
// over two packets, CAT and EMM by the switch, the access-unit gate, other services, the DIT
// of a changed PAT, and when a SIT is built, rebuilt or repeated.
#include <gtest/gtest.h>

#include <map>

#include "disc-writer/move/partial-ts/tests/avc_sps.h"
#include "disc-writer/move/partial-ts/tests/ts_packets.h"
#include "platform/broadcast/crc.h"

namespace parts_test {
namespace {

namespace tsgen = quarn::tsgen;

// The kept service is 0x0400; its PCR travels on the video PID.
constexpr uint16_t kService = 0x0400, kPmtPid = 0x01F0, kVideo = 0x0111, kAudio = 0x0112;
constexpr uint16_t kTsid = 0x7FE1, kOnid = 0x7FE1;

// Sections and packets in input order, each PID with its own continuity counter.
struct Source {
  std::map<uint16_t, uint8_t> cc;
  Bytes ts;
  Source& section(uint16_t pid, const Bytes& s) {
    append(ts, table(pid, {s}, &cc[pid]));
    return *this;
  }
  Source& raw(uint16_t pid, bool unit_start, const Bytes& payload) {
    append(ts, packet(pid, unit_start, payload, cc[pid]++));
    return *this;
  }
  Source& pat(std::vector<PatProgram> programs = {{0, 0x0010}, {kService, kPmtPid}, {0x0401, 0x01F1}},
              uint8_t version = 0) {
    // The qualifier is needed because the member function of the same name hides the section
    // builder.
    return section(0, parts_test::pat(version, programs));
  }
  Source& pmt(uint8_t type = 0x02, uint8_t version = 0) {
    return section(kPmtPid, parts_test::pmt(kService, version, kVideo, {}, {{type, kVideo, {}}, {0x0F, kAudio, {}}}));
  }
  Source& sdt(uint8_t running = 4, uint8_t version = 0, size_t max_section = 0) {
    std::vector<tsgen::SdtService> services = {{kService, true, true, running, false, {0x48, 0x02, 0x01, 0x00}},
                                               {0x0401, true, true, 4, false, {0x48, 0x02, 0x01, 0x00}}};
    // A max_section other than 0 limits the section size, so the services may be spread over
    // several sections; each is sent in its own call.
    for (const auto& s : tsgen::sdt(true, kTsid, kOnid, version, services, max_section)) section(0x0011, s);
    return *this;
  }
  Source& eit(uint16_t service, int64_t start, const Bytes& descriptors, uint8_t version = 0) {
    tsgen::EitEvent present{0x1234, start, 1800, 4, false, descriptors};
    // Just the first section, which carries the present event, is sent.
    section(0x0012, tsgen::eit_present_following(true, {service, kTsid, kOnid}, version, &present, nullptr)[0]);
    return *this;
  }
  // A video PES start on kVideo; with `bit_rate_value` an MPEG-2 sequence header follows the
  // PES header.
  Source& video(uint32_t bit_rate_value = 0, uint16_t pid = kVideo) {
    Bytes es = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F};  // a picture start
    // The 18-bit rate fills two bytes and the top two bits of a third, followed by the marker bit
    // 0x20. For 50000 the bytes are 0x30, 0xD4 and 0x20: 48 * 1024 + 212 * 4 + 0 = 50000. One unit
    // is 400 bit/s.
    if (bit_rate_value)
      es = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24, static_cast<uint8_t>(bit_rate_value >> 10),
            static_cast<uint8_t>(bit_rate_value >> 2), static_cast<uint8_t>((bit_rate_value & 3) << 6 | 0x20), 0x00};
    return raw(pid, true, pes(es));
  }
};

std::vector<uint16_t> pids(const Bytes& out) {
  std::vector<uint16_t> p;
  // The PID is the low five bits of the second byte and the whole third byte. A trailing piece
  // shorter than 188 bytes is not counted.
  for (size_t at = 0; at + 188 <= out.size(); at += 188) p.push_back(static_cast<uint16_t>((out[at + 1] & 0x1F) << 8 | out[at + 2]));
  return p;
}
size_t count(const Bytes& out, uint16_t pid) {
  const auto p = pids(out);
  return static_cast<size_t>(std::count(p.begin(), p.end(), pid));
}
// The sections that start in the output's packets of pid (single-packet sections).
std::vector<Bytes> sections(const Bytes& out, uint16_t pid) {
  std::vector<Bytes> all;
  for (size_t at = 0; at + 188 <= out.size(); at += 188) {
    const uint8_t* p = out.data() + at;
    // Skips packets without a section start or without payload, such as the first of the two DIT
    // packets. The offsets below assume no adaptation field and a pointer_field of 0.
    if (((p[1] & 0x1F) << 8 | p[2]) != pid || !(p[1] & 0x40) || !(p[3] & 0x10)) continue;
    const size_t length = ((p[6] & 0x0F) << 8 | p[7]) + 3u;
    // A section that goes on into another packet is left out of the result, not cut short.
    if (5 + length > 188) continue;
    all.emplace_back(p + 5, p + 5 + length);
  }
  return all;
}

TEST(PacketRouting, Mode1DefersThePatUntilThePmtAndDropsOtherServices) {
  Source src;
  src.pat().pat().video().pmt().video();
  // Offset of the second video packet, the one that follows the PMT and is expected in the output.
  const size_t video_at = src.ts.size() - 188;
  src.section(0x01F1, pmt(0x0401, 0, 0x0121, {}, {{0x02, 0x0121, {}}})).video(0, 0x0121).raw(0x1FFF, false, {}).pat();
  Creator run(1);
  ASSERT_EQ(run.feed(src.ts), 0);
  // Nine packets go in and four come out. The two early PATs and the first video packet give
  // nothing; the PMT releases the PAT and itself, and the last PAT repeats the stored one.
  EXPECT_EQ(pids(run.out), (std::vector<uint16_t>{0x0000, kPmtPid, kVideo, 0x0000}));
  // The video packet passes byte for byte, its own continuity counter included.
  EXPECT_TRUE(std::equal(run.out.begin() + 2 * 188, run.out.begin() + 3 * 188, src.ts.begin() + static_cast<long>(video_at)));
  const auto pats = sections(run.out, 0);
  ASSERT_EQ(pats.size(), 2u);
  EXPECT_EQ(pats[0], pats[1]);  // the stored PAT again, its counter advanced
  EXPECT_EQ(run.out[3] & 0x0F, 0);
  EXPECT_EQ(run.out[3 * 188 + 3] & 0x0F, 1);
  // The network entry now points to 0x001F and service 0x0401 is gone. The three reserved bits
  // above each PID are ones, hence 0xE0 and 0xE1.
  EXPECT_EQ(Bytes(pats[0].begin() + 8, pats[0].end() - 4), (Bytes{0x00, 0x00, 0xE0, 0x1F, 0x04, 0x00, 0xE1, 0xF0}));
  // Running the CRC over a section together with its stored CRC leaves 0 when they agree.
  for (const auto& s : {pats[0], sections(run.out, kPmtPid).at(0)})
    EXPECT_EQ(quarn::broadcast::crc32_mpeg2(s.data(), s.size()), 0u);
}

TEST(PacketRouting, PatOverTwoPacketsIsReplacedPacketByPacket) {
  std::vector<PatProgram> many = {{0, 0x0010}, {kService, kPmtPid}};
  // 51 programs make a section of 8 + 51 * 4 + 4 = 216 bytes, more than one packet can carry.
  for (uint16_t i = 1; i < 50; ++i) many.push_back({static_cast<uint16_t>(0x0500 + i), static_cast<uint16_t>(0x0300 + i)});
  Source src;
  src.pat(many).pmt().pat(many).pat(many);
  // Three PATs of two packets each and one PMT.
  ASSERT_EQ(src.ts.size(), 7 * 188u);
  Creator run(1);
  ASSERT_EQ(run.feed(src.ts), 0);
  // The first PAT waits for the PMT and comes out as one packet. After that, each of the four
  // incoming PAT packets is replaced by the short stored PAT, which keeps the packet count.
  EXPECT_EQ(pids(run.out), (std::vector<uint16_t>{0, kPmtPid, 0, 0, 0, 0}));
  EXPECT_EQ(run.creator().route().complete_pats, 3u);
}

TEST(PacketRouting, ChangedPatIsPrecededByTheDitAndAChangedPmtIsRebuilt) {
  Source src;
  // The entry of the kept service is the same as before; a change among the other programs is
  // enough to produce the DIT and a new PAT version.
  src.pat().pmt().pat({{0, 0x0010}, {kService, kPmtPid}, {0x0402, 0x01F2}}).pmt(0x02, 1);
  Creator run(1);
  ASSERT_EQ(run.feed(src.ts), 0);
  EXPECT_EQ(pids(run.out), (std::vector<uint16_t>{0, kPmtPid, 0x001E, 0x001E, 0, kPmtPid}));
  const auto pats = sections(run.out, 0);
  ASSERT_EQ(pats.size(), 2u);
  EXPECT_EQ((pats[1][5] >> 1) & 0x1F, 1);  // rebuilt: the next version
  const auto pmts = sections(run.out, kPmtPid);
  EXPECT_EQ(pmts.size(), 2u);
}

TEST(PacketRouting, CatAndEmmPassUnlessDropped) {
  for (uint8_t drop : {0, 1}) {
    SCOPED_TRACE(drop);
    Source src;
    const tsgen::CaSystem systems[] = {{0x0005, 0x0901, {}}};
    // The CAT names 0x0901 as the EMM PID, so it is sent ahead of the packet on that PID.
    src.pat().pmt().section(0x0001, tsgen::cat(0, systems)).raw(0x0901, true, {0x00, 0x84, 0x30, 0x00});
    PARTS::_PARTS_INIT_PARAMS p;
    p.mode = 1;
    p.drop_cat_emm = drop;
    Creator run(p);
    ASSERT_EQ(run.feed(src.ts), 0);
    EXPECT_EQ(count(run.out, 0x0001), drop ? 0u : 1u);
    EXPECT_EQ(count(run.out, 0x0901), drop ? 0u : 1u);
  }
}

TEST(PacketRouting, AccessUnitGateOpensAtADelimiterOnly) {
  struct Case {
    const char* name;
    Bytes es;
    size_t passed;
  } cases[] = {
      {"no delimiter, limit 0: never", {0x00, 0x00, 0x01, 0x65, 0x88, 0x84}, 0},
      {"a delimiter first", {0x00, 0x00, 0x00, 0x01, 0x09, 0x10, 0x00, 0x00, 0x01, 0x65}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Source src;
    src.pat().pmt(0x1B);
    // Three separate access units tell a gate that stays open, with 3 packets passed, from one
    // that opens for a single packet.
    for (int i = 0; i < 3; ++i) src.raw(kVideo, true, pes(c.es));
    PARTS::_PARTS_INIT_PARAMS p;
    p.mode = 1;
    p.au_gate = 1;
    Creator run(p);
    ASSERT_EQ(run.feed(src.ts), 0);
    EXPECT_EQ(count(run.out, kVideo), c.passed);
  }
}

TEST(PacketRouting, Mode5PutsThePmtWithAvcDescriptorsAheadOfTheFirstVideoPacket) {
  Source src;
  src.pat().pmt(0x1B);
  // The delimiter comes first, and the start code at the end belongs to the SPS appended next.
  Bytes es = {0x00, 0x00, 0x00, 0x01, 0x09, 0x10, 0x00, 0x00, 0x00, 0x01};
  append(es, sps({120, 34, false}));  // 1920x1080i, 29.97 Hz, square samples
  src.raw(kVideo, true, pes(es));
  const Bytes video(src.ts.end() - 188, src.ts.end());
  Creator run(5);
  ASSERT_EQ(run.feed(src.ts, PARTS::kChunkLast), 0);
  // The PMT of the first complete PMT, then the rebuilt one with the AVC descriptors, then the
  // video packet that gave them.
  ASSERT_EQ(pids(run.out), (std::vector<uint16_t>{0, kPmtPid, kPmtPid, kVideo}));
  EXPECT_TRUE(std::equal(video.begin(), video.end(), run.out.end() - 188));
  const auto pmts = sections(run.out, kPmtPid);
  ASSERT_EQ(pmts.size(), 2u);
  // With an empty program loop the first stream entry starts at 12, its 12-bit descriptor length
  // is at 15 and its descriptors at 17. The length 20 is two descriptors of 2 + 8 bytes.
  const Bytes& s = pmts[1];
  EXPECT_EQ(quarn::broadcast::crc32_mpeg2(s.data(), s.size()), 0u);
  ASSERT_EQ(s[12], 0x1B);
  EXPECT_EQ((s[15] & 0x0F) << 8 | s[16], 20);
  EXPECT_EQ(Bytes(s.begin() + 17, s.begin() + 37),
            (Bytes{0x05, 0x08, 'H', 'D', 'M', 'V', 0xFF, 0x1B, 0x44, 0x3F, 0x05, 0x08, 'P', 'M', 'S', 'F', 0x01, 0x1B,
                   0x43, 0x43}));
  // A receiver goes by the version to notice new content, so the PMT with added descriptors must
  // not reuse the number of the first.
  EXPECT_NE((pmts[1][5] >> 1) & 0x1F, (pmts[0][5] >> 1) & 0x1F);
}

TEST(PacketRouting, EitOfAnotherServiceIsDroppedAndFindsNoEvent) {
  Source src;
  src.pat().pmt().eit(0x0401, 1800000000, {});
  Creator run(1);
  ASSERT_EQ(run.feed(src.ts), 0);
  EXPECT_EQ(count(run.out, 0x0012), 0u);
  EXPECT_EQ(run.creator().route().present_event_found, 0);
  Source more;
  // The same creator is fed again, so the counters have to continue from the first source.
  more.cc = src.cc;
  more.eit(kService, 1800000000, {});
  ASSERT_EQ(run.feed(more.ts), 0);
  EXPECT_EQ(run.creator().route().present_event_found, 1);
  // Even the EIT of the kept service is not copied to the output; its event is used for the SIT.
  EXPECT_EQ(count(run.out, 0x0012), 0u);
}

// ---- SIT ----

struct SitView {
  uint8_t version = 0;
  uint32_t peak_rate = 0;
  bool service = false;
  uint16_t service_id = 0;
  uint8_t running_status = 0;
  std::vector<uint8_t> tags;  // of the service loop
};
std::vector<SitView> sits(const Bytes& out) {
  std::vector<SitView> v;
  for (const Bytes& s : sections(out, 0x001F)) {
    EXPECT_EQ(quarn::broadcast::crc32_mpeg2(s.data(), s.size()), 0u);
    SitView x;
    x.version = (s[5] >> 1) & 0x1F;
    // After the 8-byte header and the 2-byte loop length come tag and length of the first
    // descriptor, so the rate is at 12, below two reserved bits.
    x.peak_rate = (s[12] & 0x3F) << 16 | s[13] << 8 | s[14];
    // A SIT without a service is 33 bytes long: 29 up to the end of the transmission loop and 4 of
    // CRC.
    x.service = s.size() > 34;
    if (x.service) {
      x.service_id = static_cast<uint16_t>(s[29] << 8 | s[30]);
      x.running_status = (s[31] >> 4) & 7;
      const size_t end = 33 + ((s[31] & 0x0F) << 8 | s[32]);
      // Steps over each tag, length and body. The second bound keeps the CRC from being read as a
      // descriptor if the loop length is too large.
      for (size_t at = 33; at + 2 <= end && at + 2 <= s.size() - 4; at += 2 + s[at + 1]) x.tags.push_back(s[at]);
    }
    v.push_back(x);
  }
  return v;
}

TEST(SitParameters, WithoutEitTheSitWaitsFor60Pats) {
  Source src;
  src.pat().pmt();
  Creator run(1);
  ASSERT_EQ(run.feed(src.ts), 0);
  int first_sit_at = -1;
  // The PAT fed before the loop is number 1, so i is the number of the PAT sent in each round, and
  // the loop ends at the first SIT.
  for (int i = 2; i <= 70 && first_sit_at < 0; ++i) {
    Source more;
    more.cc = src.cc;
    more.pat().sdt();
    src.cc = more.cc;
    ASSERT_EQ(run.feed(more.ts), 0);
    if (count(run.out, 0x001F)) first_sit_at = i;
  }
  EXPECT_EQ(first_sit_at, 60);
  const auto v = sits(run.out);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].service);
  EXPECT_EQ(v[0].service_id, kService);
  EXPECT_EQ(v[0].tags, (std::vector<uint8_t>{0x48}));  // no present-event descriptors
  // Peak rate estimated: 40,250,000 for the video, 1,978,000 for the audio.
  EXPECT_EQ(v[0].peak_rate, (40250000u + 1978000u) / 400);
  EXPECT_EQ(run.creator().peak_rate_estimated(), 1);
}

TEST(SitParameters, NoSdtNoSit) {
  Source src;
  src.pat().pmt();
  // 66 PATs pass the limit of 60 that starts a SIT when an EIT is missing, but there is no SDT to
  // take the service from.
  for (int i = 0; i < 65; ++i) src.pat();
  Creator run(1);
  ASSERT_EQ(run.feed(src.ts), 0);
  EXPECT_EQ(count(run.out, 0x001F), 0u);
  EXPECT_EQ(run.creator().route().complete_pats, 66u);
}

TEST(SitParameters, Mode4BuildsAtTheFirstSdt) {
  Source src;
  src.pat().pmt().sdt();
  // One PAT and one SDT are enough here, with no EIT and no wait for 60 PATs.
  Creator run(4, 0, kPmtPid);
  ASSERT_EQ(run.feed(src.ts), 0);
  ASSERT_EQ(sits(run.out).size(), 1u);
}

// A tuned creator with the present event of the kept service: every SDT request builds or
// repeats the SIT.
struct Tuned {
  Source src;
  Creator run{1};
  Tuned() {
    src.pat().pmt().eit(kService, 1800000000, {0x4D, 0x03, 'j', 'p', 'n', 0x48, 0x02, 0x01, 0x00});
    feed();
  }
  void feed() {
    EXPECT_EQ(run.feed(src.ts), 0);
    // Drops the packets already fed but keeps src.cc, so that the next packets continue the
    // counters.
    src.ts.clear();
  }
};

TEST(SitParameters, EventDescriptorsFollowTheServiceOnesOnceEach) {
  Tuned t;
  t.src.sdt();
  t.feed();
  const auto v = sits(t.run.out);
  ASSERT_EQ(v.size(), 1u);
  // 0x48 of the SDT, then the event's 0x4D (its 0x48 is not repeated) and the time descriptor.
  EXPECT_EQ(v[0].tags, (std::vector<uint8_t>{0x48, 0x4D, 0xC3}));
}

// The steps run on one creator and each builds on the last. A measured rate replaces the estimate
// even when it is lower, 55570 after 105570; later a lower one does not cause a rebuild by itself.
// The 40000 is remembered all the same: when running_status forces a rebuild, the peak rate
// becomes 45570.
TEST(SitParameters, RebuiltOrRepeatedAsTheTablesChange) {
  struct Step {
    const char* name;
    uint32_t bit_rate_value;  // 0: none picked up
    uint8_t running;
    bool rebuilt;
    uint32_t peak_rate;
  } steps[] = {
      {"first: estimated", 0, 4, true, (40250000 + 1978000) / 400},
      {"unchanged", 0, 4, false, (40250000 + 1978000) / 400},
      {"measured after estimated", 50000, 4, true, (50000 * 400 + 250000 + 1978000) / 400},
      {"a larger rate", 60000, 4, true, (60000 * 400 + 250000 + 1978000) / 400},
      {"a smaller rate: kept", 40000, 4, false, (60000 * 400 + 250000 + 1978000) / 400},
      {"running_status changed", 0, 2, true, (40000 * 400 + 250000 + 1978000) / 400},
  };
  Tuned t;
  uint8_t sdt_version = 0, running = 4;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.bit_rate_value) t.src.video(s.bit_rate_value);
    // A changed SDT needs a new version number; with the old one it would look like a repeat.
    if (s.running != running) ++sdt_version;
    running = s.running;
    t.src.sdt(s.running, sdt_version);
    const size_t before = sits(t.run.out).size();
    t.feed();
    const auto v = sits(t.run.out);
    ASSERT_EQ(v.size(), before + 1);
    EXPECT_EQ(v.back().peak_rate, s.peak_rate);
    EXPECT_EQ(v.back().running_status, s.running);
    // A SIT comes out in every step, so a rebuild shows in the version number and not in the
    // count. The first step has no earlier SIT to compare with.
    if (before) EXPECT_EQ(v.back().version != v[before - 1].version, s.rebuilt);
  }
}

TEST(SitParameters, ServiceComesFromSectionZero) {
  {
    const tsgen::SdtService two[] = {{kService, true, true, 4, false, {0x48, 0x02, 0x01, 0x00}},
                                      {0x0401, true, true, 4, false, {0x48, 0x02, 0x01, 0x00}}};
    // Confirms that a limit of 32 bytes really splits the SDT, since otherwise the test below
    // would prove nothing.
    ASSERT_EQ(tsgen::sdt(true, kTsid, kOnid, 0, two, 32).size(), 2u);
  }
  Tuned t;
  // Sections of one service each: 0 holds the kept service, 1 (the newest) the other.
  t.src.sdt(4, 0, 32);
  t.feed();
  const auto v = sits(t.run.out);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().service_id, kService);
  ASSERT_GE(t.run.parser().sdt_history.size(), 2u);
  // The newest SDT entry is section 1 with the other service, so taking the service from the back
  // of the history would give 0x0401.
  EXPECT_EQ(t.run.parser().sdt_history.back().section_number, 1);
}

}  // namespace
}  // namespace parts_test
