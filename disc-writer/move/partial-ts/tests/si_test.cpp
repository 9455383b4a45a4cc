// NIT, SIT, SDT and EIT on their PIDs: histories, change of the present event, long loops,
// a source SIT and an EIT that ends in the pointer_field bytes of the next.
#include <gtest/gtest.h>

#include "disc-writer/move/partial-ts/tests/ts_packets.h"

namespace parts_test {
namespace {

using PARTS::SectionEvent;
using quarn::tsgen::long_section;

Bytes sdt_section(uint8_t version, uint8_t number, uint8_t last, uint16_t service, uint8_t running = 4) {
  Bytes body = {0x7F, 0xE1, 0xFF, static_cast<uint8_t>(service >> 8), static_cast<uint8_t>(service), 0xFF,
                static_cast<uint8_t>(running << 5 | 0x00), 0x03, 0xC1, 0x01, 0x84};
  return long_section(0x42, 0x7FE1, version, number, last, body);
}

Bytes event(uint16_t id, uint8_t hour, uint32_t duration_bcd, size_t descriptor_bytes = 0) {
  Bytes e = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0xEA, 0x60, hour, 0x00, 0x00,
             static_cast<uint8_t>(duration_bcd >> 16), static_cast<uint8_t>(duration_bcd >> 8),
             static_cast<uint8_t>(duration_bcd)};
  const size_t loop = descriptor_bytes ? descriptor_bytes + 2 : 0;
  e.push_back(static_cast<uint8_t>(0x80 | loop >> 8));
  e.push_back(static_cast<uint8_t>(loop));
  if (descriptor_bytes) {
    e.push_back(0x4D);
    e.push_back(static_cast<uint8_t>(descriptor_bytes));
    e.insert(e.end(), descriptor_bytes, 0x41);
  }
  return e;
}

Bytes eit_section(uint16_t service, uint8_t version, uint8_t number, const Bytes& events) {
  Bytes body = {0x7F, 0xE1, 0x7F, 0xE1, 0x01, 0x4E};
  append(body, events);
  return long_section(0x4E, service, version, number, 1, body);
}

// A creator that has read the PAT and the PMT of service 0x0400.
struct Tuned {
  Creator run;
  uint8_t cc = 0;
  explicit Tuned(uint16_t network_pid = 0x0010) {
    EXPECT_EQ(run.feed(table(0, {pat(0, {{0, network_pid}, {0x0400, 0x01F0}})}, &cc)), 0);
    EXPECT_EQ(run.feed(table(0x01F0, {pmt(0x0400, 0, 0x01FF, {}, {{0x02, 0x0111, {}}})}, &cc)), 0);
    // The rebuilt PAT left the parser's record with program 0 on PID 0x001F until the next
    // input PAT restores it.
    EXPECT_EQ(run.feed(table(0, {pat(0, {{0, network_pid}, {0x0400, 0x01F0}})}, &cc)), 0);
    run.events.clear();
  }
  void send(uint16_t pid, const Bytes& section) { EXPECT_EQ(run.feed(table(pid, {section}, &cc)), 0); }
};

TEST(ServiceTables, SdtHistoryStartsAtSectionZeroAndKeepsTen) {
  Tuned t;
  auto& m = t.run.parser();
  t.send(0x0011, sdt_section(0, 1, 1, 0x0401));
  EXPECT_EQ(t.run.count(SectionEvent::kAccepted, PARTS::kTableSDT), 1u);
  EXPECT_TRUE(m.sdt_history.empty());
  t.send(0x0011, sdt_section(0, 0, 1, 0x0400));
  ASSERT_EQ(m.sdt_history.size(), 1u);
  t.send(0x0011, sdt_section(0, 1, 1, 0x0401));
  EXPECT_EQ(m.sdt_history.size(), 2u);
  for (uint8_t v = 1; v <= 9; ++v) t.send(0x0011, sdt_section(v, 0, 1, 0x0400));
  ASSERT_EQ(m.sdt_history.size(), 10u);  // the eleventh append dropped the oldest
  EXPECT_EQ(m.sdt_history.front().section_number, 1);
  EXPECT_EQ(m.sdt_history.back().version_number, 9);
  ASSERT_EQ(m.sdt.services.size(), 1u);
  EXPECT_EQ(m.sdt.services[0].running_status, 4);
  EXPECT_EQ(m.sdt.services[0].bytes, Bytes{0x84});
  EXPECT_TRUE(t.run.events.back().changed);
}

TEST(ServiceTables, PresentEventChangesAndSectionOne) {
  Tuned t;
  auto& m = t.run.parser();
  t.send(0x0012, eit_section(0x0400, 0, 0, event(0x1001, 0x10, 0x003000)));
  ASSERT_EQ(m.eit_history.size(), 1u);
  EXPECT_TRUE(m.ServiceIDExist(0x0400));
  EXPECT_EQ(m.reference_eit_set_, 1);  // the router took it as the reference
  t.send(0x0012, eit_section(0x0400, 1, 0, event(0x1001, 0x10, 0x003000)));  // unchanged event
  EXPECT_EQ(m.eit_history.size(), 1u);
  EXPECT_EQ(m.eit_changed, 0);
  t.send(0x0012, eit_section(0x0400, 1, 1, event(0x1002, 0x10, 0x003000)));  // section 1
  EXPECT_EQ(t.run.count(SectionEvent::kAccepted, PARTS::kTableEIT), 3u);
  EXPECT_EQ(m.eit_history.size(), 1u);
  t.send(0x0012, eit_section(0x0401, 0, 0, event(0x2001, 0x10, 0x003000)));  // another service
  EXPECT_EQ(m.eit_history.size(), 1u);
  t.send(0x0012, eit_section(0x0400, 2, 0, event(0x1001, 0x10, 0x010000)));  // longer
  EXPECT_EQ(m.eit_history.size(), 2u);
  EXPECT_EQ(m.eit_changed, 1);
  EXPECT_TRUE(t.run.events.back().changed);
  EXPECT_EQ(m.eit.events[0].duration, 0x010000u);
}

TEST(ServiceTables, NitNetworkLoopAbove255AndItsSystemManagement) {
  Tuned t;
  Bytes network(2 + 250, 0x20);
  network[0] = 0x40;  // network name
  network[1] = 250;
  append(network, Bytes(2 + 60, 0x20));
  network[252] = 0xCD;
  network[253] = 60;
  append(network, {0xFE, 0x02, 0x03, 0x01});
  ASSERT_GT(network.size(), 255u);
  const auto sections = quarn::tsgen::nit(true, 0x7FE1, 0, network, {});
  ASSERT_EQ(sections.size(), 1u);
  t.send(0x0010, sections[0]);
  auto& m = t.run.parser();
  ASSERT_EQ(t.run.count(SectionEvent::kAccepted, PARTS::kTableNIT), 1u);
  EXPECT_EQ(m.nit.network_id, 0x7FE1);
  EXPECT_EQ(m.nit_received, 1);
  EXPECT_EQ(m.extension.system_management.parsed, 1);
  EXPECT_EQ(m.extension.system_management.broadcasting_identifier, 3);
}

TEST(ServiceTables, SitOnTheNetworkPidOfAPartialStreamSource) {
  Tuned t(0x001F);
  Bytes body = {0xF0, 0x00};
  Bytes first_loop = {0x63, 0x08, 0xC0, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 20; ++i) append(first_loop, {0xC3, 0x08, 1, 2, 3, 4, 5, 6, 7, 8});
  body[0] = static_cast<uint8_t>(0xF0 | first_loop.size() >> 8);
  body[1] = static_cast<uint8_t>(first_loop.size());
  append(body, first_loop);
  append(body, {0x04, 0x00, 0xC0, 0x04, 0x54, 0x02, 0x11, 0x22});
  const Bytes section = long_section(0x7F, 0xFFFF, 3, 0, 0, body);
  ASSERT_GT(section.size(), 184u);
  t.send(0x001F, section);
  const auto& m = t.run.parser();
  ASSERT_EQ(t.run.count(SectionEvent::kAccepted, PARTS::kTableSIT), 1u);
  EXPECT_EQ(m.sit.version_number, 3);
  EXPECT_EQ(m.sit.descriptors.size(), 21u);
  ASSERT_EQ(m.sit.services.size(), 1u);
  EXPECT_EQ(m.sit.services[0].service_id, 0x0400);
  EXPECT_EQ(m.sit.services[0].descriptors.size(), 1u);
  EXPECT_EQ(m.extension.partial_transport_stream.peak_rate, 0x001234u);
}

TEST(ServiceTables, PointerField20EndsThePendingEitThenReadsTheNext) {
  Tuned t;
  const Bytes first = eit_section(0x0400, 0, 0, event(0x1001, 0x10, 0x003000, 171));
  ASSERT_EQ(first.size() - 183, 20u);  // 183 bytes in the first packet, 20 in the second
  const Bytes second = eit_section(0x0400, 1, 0, event(0x1003, 0x11, 0x004500, 10));
  Bytes p1{0};
  append(p1, Bytes(first.begin(), first.begin() + 183));
  Bytes p2{20};
  append(p2, Bytes(first.begin() + 183, first.end()));
  append(p2, second);
  Bytes ts = packet(0x0012, true, p1, 0);
  append(ts, packet(0x0012, true, p2, 1));
  ASSERT_EQ(t.run.feed(ts), 0);
  const auto& m = t.run.parser();
  ASSERT_EQ(t.run.count(SectionEvent::kAccepted, PARTS::kTableEIT), 2u);
  ASSERT_EQ(m.eit.events.size(), 1u);
  EXPECT_EQ(m.eit.events[0].event_id, 0x1003);
  EXPECT_EQ(m.eit.events[0].bytes.size(), 10u);
  ASSERT_EQ(m.eit_history.size(), 2u);
  EXPECT_EQ(m.eit_history.front().events[0].event_id, 0x1001);
}

}  // namespace
}  // namespace parts_test
