// PMT parsing, change detection, stream removal and the partial-stream PMT's classification.
#include <gtest/gtest.h>

#include "disc-writer/move/partial-ts/tests/ts_packets.h"

namespace parts_test {
namespace {

using PARTS::SectionEvent;

// Program 0x0400 has its PMT on PID 0x01F0, the PID on which Feeder sends its PMT sections.
const Bytes kPat = pat(0, {{0, 0x0010}, {0x0400, 0x01F0}});
const std::vector<PmtStream> kBase = {{0x02, 0x0111, {0x52, 0x01, 0x00}}, {0x0F, 0x0112, {0x52, 0x01, 0x10}}};

// Feeds a creator the PAT first, so that the PMT PID is known before a PMT arrives. Each PID has
// its own continuity counter, which runs on from one call to the next.
struct Feeder {
  Creator run;
  uint8_t cc = 0, pat_cc = 0;
  explicit Feeder(uint32_t mode = 1) : run(mode) { EXPECT_EQ(run.feed(table(0, {kPat}, &pat_cc)), 0); }
  explicit Feeder(const PARTS::_PARTS_INIT_PARAMS& p) : run(p) { EXPECT_EQ(run.feed(table(0, {kPat}, &pat_cc)), 0); }
  // Takes a finished section, so that a test can also send a malformed or spoiled one.
  void pmt_section(const Bytes& s) { EXPECT_EQ(run.feed(table(0x01F0, {s}, &cc)), 0); }
  void pmt(uint8_t version, const Bytes& program_descriptors, std::vector<PmtStream> streams, uint16_t pcr = 0x01FF) {
    pmt_section(parts_test::pmt(0x0400, version, pcr, program_descriptors, streams));
  }
};

// Flattens each difference to kind, stream type and PID, which EXPECT_EQ can compare as a whole.
// In these tests kind 0 reports a stream or a PCR PID, the latter with stream type 0, and kind 1
// reports the program descriptors.
std::vector<std::array<int, 3>> diff(const PARTS::CMPEGHeader& m) {
  std::vector<std::array<int, 3>> out;
  for (const auto& d : m.differences) out.push_back({d.kind, d.stream_type, d.PID});
  return out;
}

TEST(PmtChange, CasesOfChangeAndDifferences) {
  // The moved list changes the video PID from 0x0111 to 0x0121 and keeps the audio entry as it
  // was.
  std::vector<PmtStream> added = kBase, removed = {kBase[0]}, moved = {{0x02, 0x0121, {}}, kBase[1]};
  added.push_back({0x02, 0x0113, {}});
  struct Case {
    const char* name;
    uint32_t mode;
    uint8_t version;
    Bytes program_descriptors;
    std::vector<PmtStream> streams;
    uint16_t pcr;
    bool changed;
    std::vector<std::array<int, 3>> differences;
  } cases[] = {
      {"an added MPEG-2 video stream", 1, 0, {}, added, 0x01FF, true, {{0, 0x02, 0x0113}}},
      {"a removed stream", 1, 0, {}, removed, 0x01FF, true, {}},
      {"a new program descriptor", 1, 0, {0xC1, 0x01, 0x84}, kBase, 0x01FF, true, {{1, 0, 0}}},
      {"same tag and length, new body", 1, 0, {0xFD, 0x01, 0x22}, kBase, 0x01FF, false, {}},
      {"a new PCR PID", 1, 0, {}, kBase, 0x01FE, true, {{0, 0, 0x01FE}}},
      {"a moved video PID", 1, 0, {}, moved, 0x01FF, true, {{0, 0x02, 0x0121}}},
      {"only the version, mode 1", 1, 1, {}, kBase, 0x01FF, false, {}},
      {"only the version, mode 6", 6, 1, {}, kBase, 0x01FF, true, {}},
      {"only the version, mode 5", 5, 1, {}, kBase, 0x01FF, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feeder f(c.mode);
    // The first PMT carries a descriptor of tag 0xFD, so that only a new body is tried above.
    f.pmt(0, {0xFD, 0x01, 0x11}, kBase);
    // An empty field in the table means that the first program descriptor is sent again. Sending
    // no descriptor at all would itself alter the loop and hide what the case is about.
    f.pmt(c.version, c.program_descriptors.empty() ? Bytes{0xFD, 0x01, 0x11} : c.program_descriptors, c.streams, c.pcr);
    auto& m = f.run.parser();
    ASSERT_EQ(f.run.count(SectionEvent::kAccepted, PARTS::kTablePMT), 2u);
    EXPECT_EQ(f.run.events.back().kind == SectionEvent::kPartialPMT || f.run.events.back().changed, c.changed);
    // The first PMT yields one partial PMT in each case; a second one appears just when the new
    // PMT counts as changed.
    EXPECT_EQ(f.run.count(SectionEvent::kPartialPMT, PARTS::kTablePMT), c.changed ? 2u : 1u);
    // An unchanged PMT starts no transition, so there are no differences or histories to compare.
    if (!c.changed) continue;
    EXPECT_EQ(diff(m), c.differences);
    EXPECT_EQ(m.es_transition, c.streams.empty() ? 0 : 1);
    // The replaced PMT is in the history once, while the partial history holds two entries, the
    // old and the new, between which a transition runs.
    EXPECT_EQ(m.pmt_history.size(), 1u);
    EXPECT_EQ(m.partial_pmt_history.size(), 2u);
  }
}

// The lookups change state: asking for a PID of the new PMT completes its part of the transition
// and retires the old PID. The order of the calls below is therefore part of the test.
TEST(PmtChange, TransitionToTheNewStreams) {
  Feeder f;
  auto& m = f.run.parser();
  f.pmt(0, {}, kBase);
  uint8_t type = 0, done = 0;
  // With one partial PMT, a PID outside it is refused even while a transition is flagged.
  m.es_transition = 1;
  EXPECT_FALSE(m.IsElementaryPID_inPAR_PMT(0x0121, &type, &done));
  m.es_transition = 0;
  // Video moves from 0x0111 to 0x0121 and the PCR from 0x01FF to 0x0121, while the audio on 0x0112
  // stays.
  f.pmt(1, {}, {{0x02, 0x0121, {}}, kBase[1]}, 0x0121);
  EXPECT_TRUE(m.IsElementaryPID_inPAR_PMT(0x0111, &type, &done));  // the old video, still
  EXPECT_EQ(type, 0x02);
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(m.IsPCR_PID_inPAR_PMT(0x01FF, &done));  // the old PCR PID, still
  EXPECT_TRUE(m.IsElementaryPID_inPAR_PMT(0x0112, &type, &done));
  EXPECT_EQ(done, 0);  // the audio did not change
  // This first lookup of the new video PID reports done, and from here on the old PID 0x0111 is
  // refused.
  EXPECT_TRUE(m.IsElementaryPID_inPAR_PMT(0x0121, &type, &done));
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(m.IsElementaryPID_inPAR_PMT(0x0111, &type, &done));
  // The PCR PID has a transition of its own: the video lookup above did not end it, although both
  // now use 0x0121.
  EXPECT_TRUE(m.IsPCR_PID_inPAR_PMT(0x0121, &done));
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(m.IsPCR_PID_inPAR_PMT(0x01FF, &done));

  // A change of program descriptors alone: the first packet of any kept stream ends it.
  f.pmt(2, {0xC1, 0x01, 0x84}, {{0x02, 0x0121, {}}, kBase[1]}, 0x0121);
  ASSERT_EQ(diff(m), (std::vector<std::array<int, 3>>{{1, 0, 0}}));
  EXPECT_TRUE(m.IsElementaryPID_inPAR_PMT(0x0112, &type, &done));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(m.es_transition, 0);
  // One event each for the video, the PCR PID and the program descriptors, matching the three
  // lookups that set done to 1.
  EXPECT_EQ(f.run.count(SectionEvent::kTransition, PARTS::kTablePMT), 3u);
}

TEST(PmtChange, PartialPmtKeepsItsDescriptorSetsAndFindsTheDefaultAvc) {
  Feeder f;
  auto& m = f.run.parser();
  // Both streams share PID 0x0111 and differ in their component tag, 0x40 and 0x00, so entries
  // must not be merged by PID.
  f.pmt(0, {0x09, 0x04, 0x00, 0x05, 0xE0, 0x30, 0xC1, 0x01, 0x84, 0xFC, 0x01, 0x00},
        {{0x1B, 0x0111, {0x52, 0x01, 0x40, 0x09, 0x04, 0x00, 0x05, 0xE0, 0x31}},
         {0x1B, 0x0111, {0x52, 0x01, 0x00, 0xC8, 0x01, 0x33}}});
  const auto& partial = m.partial_pmt;
  ASSERT_EQ(partial.descriptors.size(), 1u);  // CA (0x09) and 0xC1 stay out, 0xFC is kept
  EXPECT_EQ(partial.descriptors[0].descriptor_tag, 0xFC);
  EXPECT_EQ(partial.bytes, Bytes{0x00});
  ASSERT_EQ(partial.streams.size(), 2u);
  ASSERT_EQ(partial.streams[0].descriptors.size(), 1u);
  EXPECT_EQ(partial.streams[0].descriptors[0].descriptor_tag, 0x52);
  EXPECT_EQ(partial.streams[0].bytes, Bytes{0x40});
  // The bytes field joins the descriptor bodies without tags and lengths: 0x00 from tag 0x52, then
  // 0x33 from tag 0xC8.
  EXPECT_EQ(partial.streams[1].bytes, (Bytes{0x00, 0x33}));
  uint8_t type = 0;
  EXPECT_TRUE(m.IsElementaryPID_inPAR_PMT_DefaultAVC(0x0111, &type));
  EXPECT_EQ(type, 0x1B);
  EXPECT_FALSE(m.IsElementaryPID_inPAR_PMT_DefaultAVC(0x0112, &type));
}

TEST(PmtRemoval, SwitchesOverStreamTypesAndComponentTags) {
  // The low bit of the third body byte region 0xF0 is the quality level, and the low 13 bits of
  // the last two bytes are the reference PID: 0xE111 gives 0x0111.
  const Bytes low_layer = {0xC0, 0x03, 0xF0, 0xE1, 0x11};   // quality level 0, reference 0x0111
  const Bytes no_ref = {0xC0, 0x03, 0xF0, 0xFF, 0xFF};      // reference 0x1FFF
  const Bytes high_layer = {0xC0, 0x03, 0xF1, 0xE1, 0x11};  // quality level 1
  auto tag = [](uint8_t t) { return Bytes{0x52, 0x01, t}; };
  // The last three streams carry no 0x52 descriptor, so the main video switch has no component tag
  // to judge them by and keeps them. Tags 0x00 and 0x80 survive that switch, and 0x10 and 0x83
  // survive the audio one.
  const std::vector<PmtStream> streams = {
      {0x02, 0x0111, tag(0x00)}, {0x02, 0x0121, tag(0x01)}, {0x1B, 0x0131, tag(0x80)}, {0x1B, 0x0141, tag(0x81)},
      {0x0F, 0x0112, tag(0x10)}, {0x0F, 0x0122, tag(0x11)}, {0x0F, 0x0132, tag(0x83)}, {0x0D, 0x0150, tag(0x40)},
      {0x06, 0x0160, tag(0x30)}, {0x02, 0x0171, low_layer}, {0x02, 0x0181, no_ref},  {0x02, 0x0191, high_layer},
  };
  struct Case {
    const char* name;
    uint8_t video, audio, carousel, low;
    std::vector<uint16_t> kept;
  } cases[] = {
      {"all off", 0, 0, 0, 0,
       {0x0111, 0x0121, 0x0131, 0x0141, 0x0112, 0x0122, 0x0132, 0x0150, 0x0160, 0x0171, 0x0181, 0x0191}},
      {"main video only", 1, 0, 0, 0, {0x0111, 0x0131, 0x0112, 0x0122, 0x0132, 0x0150, 0x0160, 0x0171, 0x0181, 0x0191}},
      {"main audio only", 0, 1, 0, 0,
       {0x0111, 0x0121, 0x0131, 0x0141, 0x0112, 0x0132, 0x0150, 0x0160, 0x0171, 0x0181, 0x0191}},
      {"drop data carousel", 0, 0, 1, 0,
       {0x0111, 0x0121, 0x0131, 0x0141, 0x0112, 0x0122, 0x0132, 0x0160, 0x0171, 0x0181, 0x0191}},
      {"drop low layer", 0, 0, 0, 1,
       {0x0111, 0x0121, 0x0131, 0x0141, 0x0112, 0x0122, 0x0132, 0x0150, 0x0160, 0x0181, 0x0191}},
      {"switch bytes of 2 count as 0", 2, 2, 2, 2,
       {0x0111, 0x0121, 0x0131, 0x0141, 0x0112, 0x0122, 0x0132, 0x0150, 0x0160, 0x0171, 0x0181, 0x0191}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PARTS::_PARTS_INIT_PARAMS p;
    p.mode = 1;
    p.main_video_only = c.video;
    p.main_audio_only = c.audio;
    p.drop_data_carousel = c.carousel;
    p.drop_low_layer = c.low;
    Feeder f(p);
    f.pmt(0, {}, streams);
    std::vector<uint16_t> kept;
    // Reads the parsed PMT and not the partial one: the switches take streams out of the record
    // itself.
    for (const auto& s : f.run.parser().pmt.streams) kept.push_back(s.elementary_PID);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(PmtParse, LastDescriptorOverrunningTheSectionEndsItsLoop) {
  // A valid CRC over a stream loop whose last descriptor claims 200 bytes that the section
  // does not hold, at the very end of the packet: nothing past the section may be read.
  Feeder f;
  Bytes section = parts_test::pmt(0x0400, 0, 0x01FF, {}, {{0x02, 0x0111, {0x52, 0x01, 0x00, 0xC6, 0xC8, 0x01}}});
  quarn::tsgen::reseal(section);
  // Stuffing goes in front of the section, so that the section ends with the packet. The section
  // has 12 + 5 + 6 + 4 = 27 bytes, which leaves 157 in front, and a pointer_field of 156 skips the
  // rest of them.
  Bytes payload(184 - section.size(), 0xFF);
  payload[0] = static_cast<uint8_t>(payload.size() - 1);
  append(payload, section);
  ASSERT_EQ(payload.size(), 184u);
  ASSERT_EQ(f.run.feed(packet(0x01F0, true, payload, 0)), 0);
  const auto& m = f.run.parser();
  ASSERT_EQ(f.run.count(SectionEvent::kAccepted, PARTS::kTablePMT), 1u);
  ASSERT_EQ(m.pmt.streams.size(), 1u);
  ASSERT_EQ(m.pmt.streams[0].descriptors.size(), 1u);  // the one before it stays
  EXPECT_EQ(m.pmt.streams[0].bytes, Bytes{0x00});
  // In the program loop too.
  Feeder g;
  // The last descriptor claims 240 bytes and has none. It must be dropped before its tag 0x05 is
  // interpreted, or a format_identifier would be taken from bytes that follow the loop.
  Bytes overrun = parts_test::pmt(0x0400, 0, 0x01FF, {0xFC, 0x01, 0x00, 0x05, 0xF0}, {});
  g.pmt_section(overrun);
  ASSERT_EQ(g.run.count(SectionEvent::kAccepted, PARTS::kTablePMT), 1u);
  EXPECT_EQ(g.run.parser().pmt.descriptors.size(), 1u);
  EXPECT_TRUE(g.run.parser().extension.program_registration.format_identifier == 0);
}

TEST(PmtParse, BadCrcPmtLeavesTheRecord) {
  Feeder f;
  f.pmt(0, {}, kBase);
  // The spoiled section differs in version, PCR PID and stream count, so a partly stored one would
  // show in the checks below.
  f.pmt_section(spoiled(parts_test::pmt(0x0400, 1, 0x0100, {}, {{0x02, 0x0100, {}}})));
  const auto& m = f.run.parser();
  EXPECT_EQ(f.run.count(SectionEvent::kBadCrc, PARTS::kTablePMT), 1u);
  EXPECT_EQ(m.pmt.PCR_PID, 0x01FF);
  EXPECT_EQ(m.pmt.streams.size(), 2u);
  EXPECT_EQ(m.es_transition, 0);
}

}  // namespace
}  // namespace parts_test
