// Packets and section assembly of the table parser, with the PAT and its change detection.
#include <gtest/gtest.h>

#include "disc-writer/move/partial-ts/tests/ts_packets.h"

namespace parts_test {
namespace {

using PARTS::SectionEvent;

const std::vector<PatProgram> kTwo = {{0, 0x0010}, {0x0400, 0x01F0}};

// A PAT packet whose pointer_field is `pointer`, then the section, cut at the packet's end;
// the rest of the section (if any) in a continuation packet.
Bytes pat_at(uint8_t pointer, const Bytes& section) {
  Bytes payload(1 + pointer, 0xFF);
  payload[0] = pointer;
  append(payload, section);
  Bytes out = packet(0, true, payload, 0);
  if (payload.size() > 184) append(out, packet(0, false, Bytes(payload.begin() + 184, payload.end()), 1));
  return out;
}

TEST(SectionAssembly, SectionEndingAtTheLastByteOrOneLater) {
  const Bytes section = pat(0, kTwo);  // 20 bytes
  ASSERT_EQ(section.size(), 20u);
  for (uint8_t pointer : {163, 164}) {
    SCOPED_TRACE(pointer);
    Creator run;
    const Bytes ts = pat_at(pointer, section);
    ASSERT_EQ(run.feed(ts.data(), 188), 0);
    EXPECT_EQ(run.count(SectionEvent::kAccepted, PARTS::kTablePAT), pointer == 163 ? 1u : 0u);
    ASSERT_EQ(run.feed(ts.data() + 188, static_cast<uint32_t>(ts.size() - 188)), 0);
    EXPECT_EQ(run.count(SectionEvent::kAccepted, PARTS::kTablePAT), 1u);
    EXPECT_EQ(run.parser().pat.programs.size(), 2u);
  }
}

TEST(SectionAssembly, PatOverThreePacketsTwoInOneAndStrayContinuations) {
  std::vector<PatProgram> many;
  for (uint16_t i = 1; i <= 100; ++i) many.push_back({i, static_cast<uint16_t>(0x100 + i)});
  uint8_t cc = 0;
  const Bytes big = table(0, {pat(3, many)}, &cc);
  ASSERT_EQ(big.size(), 3 * 188u);
  Creator run;
  // A continuation before any start changes nothing.
  ASSERT_EQ(run.feed(Bytes(big.begin() + 188, big.begin() + 376)), 0);
  EXPECT_TRUE(run.events.empty());
  ASSERT_EQ(run.feed(Bytes(big.begin(), big.begin() + 376)), 0);
  EXPECT_TRUE(run.events.empty());
  ASSERT_EQ(run.feed(Bytes(big.begin() + 376, big.end())), 0);
  ASSERT_EQ(run.count(SectionEvent::kAccepted, PARTS::kTablePAT), 1u);
  EXPECT_EQ(run.parser().pat.programs.size(), 100u);
  EXPECT_EQ(run.parser().pat.version_number, 3);

  // Two sections in one packet: both are read, the second's values stay.
  Creator two;
  ASSERT_EQ(two.feed(table(0, {pat(1, kTwo), pat(2, {{0x0401, 0x01F1}})}, &cc)), 0);
  EXPECT_EQ(two.count(SectionEvent::kAccepted, PARTS::kTablePAT), 2u);
  EXPECT_EQ(two.parser().pat.version_number, 2);
  ASSERT_EQ(two.parser().pat.programs.size(), 1u);
  EXPECT_EQ(two.parser().pat.programs[0].PID, 0x01F1);
}

TEST(SectionAssembly, PatChangeDetection) {
  struct Case {
    const char* name;
    std::vector<PatProgram> next;
    bool changed;
  } cases[] = {
      {"same programs, new version", kTwo, false},
      {"a program added", {{0, 0x0010}, {0x0400, 0x01F0}, {0x0402, 0x01F3}}, true},
      {"a program dropped", {{0x0400, 0x01F0}}, false},
      {"a PID moved", {{0, 0x0010}, {0x0400, 0x01F5}}, true},
      {"no programs (section_length 9)", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Creator run;
    uint8_t cc = 0;
    ASSERT_EQ(run.feed(table(0, {pat(0, kTwo)}, &cc)), 0);
    const Bytes next = pat(1, c.next);
    if (c.next.empty()) ASSERT_EQ(((next[1] & 0x0F) << 8 | next[2]), 9);
    ASSERT_EQ(run.feed(table(0, {next}, &cc)), 0);
    ASSERT_EQ(run.events.size(), 2u);
    EXPECT_FALSE(run.events[0].changed);
    EXPECT_EQ(run.events[1].changed, c.changed);
    EXPECT_EQ(run.parser().pat_history.size(), 1u);  // only the newest is kept
    EXPECT_EQ(run.parser().pat_history.back().version_number, c.changed ? 1 : 0);
  }
}

TEST(SectionAssembly, ContainerNeverHoldsMoreThanOneSectionAndAPacket) {
  // A section that claims 4,093 bytes and never ends: continuation packets keep coming.
  Bytes start = {0x00, 0x00, 0xBF, 0xFD, 0x00, 0x01, 0xC1, 0x00, 0x00};
  Creator run;
  uint8_t cc = 0;
  ASSERT_EQ(run.feed(packet(0, true, start, cc++)), 0);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(run.feed(packet(0, false, Bytes(184, 0x11), cc++)), 0);
  EXPECT_LE(run.parser().ContainerLength(PARTS::kTablePAT), PARTS::kSectionContainerLimit);
  EXPECT_GE(run.parser().ContainerLength(PARTS::kTablePAT), 4096u);
  // Checked again with each packet that added bytes, never once the container is full.
  const size_t tries = run.count(SectionEvent::kBadCrc, PARTS::kTablePAT);
  EXPECT_GE(tries, 1u);
  ASSERT_EQ(run.feed(packet(0, false, Bytes(184, 0x11), cc++)), 0);
  EXPECT_EQ(run.count(SectionEvent::kBadCrc, PARTS::kTablePAT), tries);
  // The next section start empties it.
  ASSERT_EQ(run.feed(table(0, {pat(0, kTwo)}, &cc)), 0);
  EXPECT_EQ(run.parser().ContainerLength(PARTS::kTablePAT), 0u);
  EXPECT_EQ(run.count(SectionEvent::kAccepted, PARTS::kTablePAT), 1u);
}

TEST(SectionAssembly, AdaptationFieldLengthsZeroAnd189) {
  const Bytes section = pat(0, kTwo);
  Bytes payload{0};
  append(payload, section);
  Creator run;
  Bytes zero = packet(0, true, payload, 0, 0);  // length byte 0, then the payload
  ASSERT_EQ(run.feed(zero), 0);
  EXPECT_EQ(run.count(SectionEvent::kAccepted, PARTS::kTablePAT), 1u);
  EXPECT_EQ(run.parser().adaptation.adaptation_field_length, 0);
  Bytes long_field = packet(0, true, {}, 1, 183);
  long_field[3] = 0x30 | 1;
  long_field[4] = 189;
  long_field[5] = 0xFF;  // flags that must not be read
  run.out.clear();
  ASSERT_EQ(run.feed(long_field), 0);
  EXPECT_EQ(run.parser().adaptation.adaptation_field_length, 189);
  EXPECT_EQ(run.parser().adaptation.discontinuity_indicator, 0);
  EXPECT_EQ(run.parser().adaptation.PCR_flag, 0);
  EXPECT_TRUE(run.out.empty());  // longer than the packet: dropped
  EXPECT_EQ(run.creator().packet_count(), 2u);
}

TEST(SectionAssembly, RequestedServiceSelectsItsPmtPid) {
  Creator run(1, 0x0402);
  uint8_t cc = 0;
  ASSERT_EQ(run.feed(table(0, {pat(0, {{0, 0x10}, {0x0400, 0x01F0}, {0x0402, 0x01F2}})}, &cc)), 0);
  auto& m = run.parser();
  EXPECT_FALSE(m.IsProgramMapPID(0x01F0));
  EXPECT_FALSE(m.IsProgramMapPID(0x0010));  // the network entry is no PMT
  EXPECT_TRUE(m.IsProgramMapPID(0x01F2));
  EXPECT_FALSE(m.IsProgramMapPID(0x01F0));
  EXPECT_EQ(m.selected_pmt_pid, 0x01F2);
}

TEST(SectionAssembly, BadCrcPatBetweenTwoGoodOnesChangesNoClassification) {
  // A damaged PAT naming the video PID as the network PID and another PMT PID must not take
  // effect: the video would be taken for NIT and the PMT lost.
  Creator run;
  uint8_t cc = 0;
  Bytes ts = table(0, {pat(0, kTwo)}, &cc);
  append(ts, table(0, {spoiled(pat(1, {{0, 0x0111}, {0x0400, 0x01F7}}))}, &cc));
  ASSERT_EQ(run.feed(ts), 0);
  auto& m = run.parser();
  EXPECT_EQ(run.count(SectionEvent::kBadCrc, PARTS::kTablePAT), 1u);
  EXPECT_FALSE(m.IsNetworkPID(0x0111));
  EXPECT_TRUE(m.IsNetworkPID(0x0010));
  EXPECT_TRUE(m.IsProgramMapPID(0x01F0));
  EXPECT_EQ(m.pat.version_number, 0);
  ASSERT_EQ(run.feed(table(0, {pat(2, kTwo)}, &cc)), 0);
  EXPECT_EQ(run.count(SectionEvent::kAccepted, PARTS::kTablePAT), 2u);
  EXPECT_FALSE(run.events.back().changed);
  EXPECT_TRUE(m.IsProgramMapPID(0x01F0));
}

}  // namespace
}  // namespace parts_test
