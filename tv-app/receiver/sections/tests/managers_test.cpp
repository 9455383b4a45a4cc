// The managers that keep several sections (SDT, NBIT, LDT, CDT, EIT) and the individual EMM
// manager, fed through the section server from hand-built tsgen sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "tools/tsgen/sections.h"
#include "tv-app/receiver/sections/eit_managers.h"
#include "tv-app/receiver/sections/tests/section_server_fixture.h"

using namespace sections_test;
namespace tsgen = quarn::tsgen;

namespace {

using Kind = CEventDispatcher::eEventType;

std::vector<Kind> kinds(const std::vector<Event>& events) {
  std::vector<Kind> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

TEST(SdtManager, KeepsEverySectionOfASplitSubTablePerTransportStream) {
  std::vector<tsgen::SdtService> services;
  for (uint16_t id = 0x0400; id < 0x0410; ++id) services.push_back({id, true, true, 4, false, {}});
  const auto v0 = tsgen::sdt(true, 0x7FE1, 0x7FE1, 0, services, 40);  // split into small sections
  ASSERT_GE(v0.size(), 3u);
  const auto other = tsgen::sdt(true, 0x7FE2, 0x7FE1, 0, std::vector<tsgen::SdtService>{{0x0500, true, true, 4, false, {}}});
  const auto v1 = tsgen::sdt(true, 0x7FE1, 0x7FE1, 1, std::vector<tsgen::SdtService>(services.begin(), services.begin() + 4), 40);
  std::vector<std::pair<uint16_t, Bytes>> order;
  for (const auto& s : v0) order.push_back({0x11, s});
  for (const auto& s : v0) order.push_back({0x11, s});  // a repetition posts nothing
  order.push_back({0x11, other[0]});
  Rig rig(packetize(order));
  Recorder o;
  std::vector<std::set<uint16_t>> seen;
  o.inspect = [&](Event& e) {
    const CSdt** views = nullptr;
    unsigned count = 0;
    ASSERT_EQ(e.manager->getSection(&views, &count, e.key, 0), 0u);
    e.count = count;
    std::set<uint16_t> ids;
    int last_number = -1;
    for (unsigned i = 0; i < count; ++i) {
      EXPECT_GT(views[i]->getSectionNumber(), last_number);  // in section order
      last_number = views[i]->getSectionNumber();
      for (uint32_t k = 0; k < views[i]->getNumberOfServiceLoopEntities(); ++k) {
        LoopHandle h = kLoopHandleUnset;
        views[i]->getServiceLoopHandle(k, &h);
        ids.insert(views[i]->getServiceId(h));
      }
    }
    seen.push_back(ids);
  };
  ASSERT_EQ(rig.server.subscribe(kSectionSdtActual, &o, 0), 0u);
  rig.run({&o});
  const auto events = o.events();
  ASSERT_EQ(events.size(), v0.size() + 1);
  EXPECT_EQ(seen[v0.size() - 1].size(), services.size());  // every section's services
  EXPECT_EQ(events[v0.size() - 1].count, v0.size());
  EXPECT_EQ(events.back().key, 0x7FE2);
  EXPECT_EQ(seen.back(), std::set<uint16_t>{0x0500});
  ISectionManager* m = rig.server.proxy(kSectionSdtActual)->findManager(0);
  const CSdt** all = nullptr;
  unsigned count = 0;
  EXPECT_EQ(m->getSection(&all, &count, 0, 0), 0u);
  EXPECT_EQ(count, v0.size() + 1);
  EXPECT_EQ(m->getSection(&all, &count, 0x7FE3, 0), kSectionTooLong);
  EXPECT_EQ(m->getSection(&all, &count, 0x7FE1, 1), kSectionNotSupported);
  m->release();
  rig.server.unsubscribe(kSectionSdtActual, &o, 0);

  // A new version drops the sub-table's old sections.
  std::vector<std::pair<uint16_t, Bytes>> first, second;
  for (const auto& s : v0) first.push_back({0x11, s});
  for (const auto& s : v1) second.push_back({0x11, s});
  Rig rig2(Bytes{});
  Recorder o2;
  seen.clear();
  o2.inspect = o.inspect;
  ASSERT_EQ(rig2.server.subscribe(kSectionSdtActual, &o2, 0), 0u);
  rig2.feed({first, second}, {&o2});
  ASSERT_EQ(o2.events().size(), v0.size() + v1.size());
  EXPECT_EQ(o2.events().back().count, v1.size());
  EXPECT_EQ(seen.back().size(), 4u);
  rig2.server.unsubscribe(kSectionSdtActual, &o2, 0);
}

Bytes nbit_section(bool reference, uint16_t id, uint8_t number, uint8_t last) {
  tsgen::NbitInformation info;
  info.information_id = id;
  info.keys = {static_cast<uint16_t>(0x100 + id)};
  info.descriptors = {0xD9, 0x01, 0x00};  // one small descriptor per entry
  const tsgen::NbitInformation infos[] = {info};
  return renumber(tsgen::nbit(reference, 0x0007, 0, infos)[0], number, last);
}

TEST(NbitManager, JoinsTheSectionsInOrderAndSkipsThoseOutOfOrder) {
  // Message table in order; reference table out of order (1, 0, 2, 1, 2).
  std::vector<std::vector<std::pair<uint16_t, Bytes>>> parts;
  for (uint8_t n = 0; n < 3; ++n) parts.push_back({{0x25, nbit_section(false, n + 1, n, 2)}});
  for (uint8_t n : {1, 0, 2, 1, 2}) parts.push_back({{0x25, nbit_section(true, n + 1, n, 2)}});
  Rig rig(Bytes{});
  Recorder message, reference;
  auto inspect = [](Event& e) {
    const CNbit* view = nullptr;
    if (e.manager->getSection(&view) != 4) return;
    e.count = view->getNumberOfLoopEntities();
    for (uint32_t i = 0; i < e.count; ++i) {
      LoopHandle h = kLoopHandleUnset;
      view->getLoopHandle(i, &h);
      e.data.push_back(static_cast<uint8_t>(view->getInformationId(h)));
    }
  };
  message.inspect = reference.inspect = inspect;
  ASSERT_EQ(rig.server.subscribe(kSectionNbitMessage, &message, 0), 0u);
  ASSERT_EQ(rig.server.subscribe(kSectionNbitReference, &reference, 0), 0u);
  EXPECT_EQ(rig.demux->filters_created(), 2u);  // each NBIT manager has its own filter
  rig.feed(parts, {&message, &reference});
  const auto m = message.events();
  EXPECT_EQ(kinds(m), (std::vector<Kind>{CEventDispatcher::kPartial, CEventDispatcher::kPartial, CEventDispatcher::kUpdate}));
  ASSERT_EQ(m.back().count, 3u);
  EXPECT_EQ(m.back().data, (Bytes{1, 2, 3}));
  EXPECT_EQ(m.back().key, 0x0007);
  const auto r = reference.events();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().kind, CEventDispatcher::kUpdate);
  EXPECT_EQ(reference.count(CEventDispatcher::kUpdate), 1u);
  EXPECT_EQ(r.back().data, (Bytes{1, 2, 3}));
  rig.server.unsubscribe(kSectionNbitMessage, &message, 0);
  rig.server.unsubscribe(kSectionNbitReference, &reference, 0);
}

TEST(LdtManager, CollectsTheArrayOfEachOriginalServiceOfItsTransportStream) {
  const tsgen::LdtDescription d[] = {{1, {}}, {2, {}}};
  const Bytes base = tsgen::ldt(0x0400, 0x7FE1, 0x7FE1, 0, d);
  const Bytes foreign = tsgen::ldt(0x0408, 0x7FE2, 0x7FE1, 0, d);
  Rig rig(Bytes{});
  Recorder o;
  o.inspect = [](Event& e) {
    const CLdt** views = nullptr;
    unsigned count = 0;
    EXPECT_EQ(e.manager->getSection(&views, &count, e.key), 0u);
    e.count = count;
    for (unsigned i = 0; i < count; ++i) e.data.push_back(views[i] != nullptr);
  };
  ASSERT_EQ(rig.server.subscribe(kSectionLdt, &o, 0x7FE1), 0u);
  rig.feed({{{0x25, renumber(base, 0, 1)}, {0x25, foreign}}, {{0x25, renumber(base, 1, 1)}}, {{0x25, renumber(base, 0, 1)}}},
           {&o});
  const auto events = o.events();
  EXPECT_EQ(kinds(events), (std::vector<Kind>{CEventDispatcher::kPartial, CEventDispatcher::kUpdate, CEventDispatcher::kUpdate}));
  for (const auto& e : events) EXPECT_EQ(e.key, 0x0400);
  EXPECT_EQ(events[0].data, (Bytes{1, 0}));
  EXPECT_EQ(events[1].data, (Bytes{1, 1}));
  EXPECT_EQ(events[1].section, 0);
  rig.server.unsubscribe(kSectionLdt, &o, 0x7FE1);
}

TEST(CdtManager, CollectsSixSlotsOfOneVersion) {
  const Bytes module(200, 0x5A);
  auto cdt = [&](uint8_t version, uint8_t n, uint8_t last, uint16_t id = 0x0001) {
    return tsgen::cdt(id, 0x7FE1, version, n, last, 0x01, {}, module);
  };
  std::vector<std::pair<uint16_t, Bytes>> order;
  order.push_back({0x29, cdt(0, 0, 4)});  // refused: not a six-section set
  order.push_back({0x29, cdt(0, 0, 5, 0x0002)});  // another download_data_id
  for (uint8_t n = 0; n < 6; ++n) order.push_back({0x29, cdt(0, n, 5)});
  order.push_back({0x29, cdt(0, 3, 5)});  // repeated: nothing
  // Then a new version, which empties the other five.
  const std::vector<std::pair<uint16_t, Bytes>> newer = {{0x29, cdt(1, 2, 5)}};
  Rig rig(Bytes{});
  Recorder o;
  o.inspect = [](Event& e) {
    const CCdt** views = nullptr;
    unsigned count = 6;
    ASSERT_EQ(e.manager->getSection(&views, &count), 0u);
    for (unsigned i = 0; i < 6; ++i) e.count += views[i]->length() > 0;
    unsigned wrong = 5;
    EXPECT_EQ(e.manager->getSection(&views, &wrong), kSectionNullArgument);
  };
  ASSERT_EQ(rig.server.subscribe(kSectionCdt, &o, 0x0001), 0u);
  rig.feed({order, newer}, {&o});
  const auto events = o.events();
  ASSERT_EQ(events.size(), 7u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(events[i].kind, CEventDispatcher::kPartial);
  EXPECT_EQ(events[5].kind, CEventDispatcher::kUpdate);
  EXPECT_EQ(events[5].count, 6u);
  EXPECT_EQ(events[6].kind, CEventDispatcher::kPartial);
  EXPECT_EQ(events[6].count, 1u);
  EXPECT_EQ(events[6].section, 2);
  rig.server.unsubscribe(kSectionCdt, &o, 0x0001);
}

Bytes with_segment_last(Bytes s, uint8_t number, uint8_t segment_last, uint8_t version = 0) {
  s[6] = number;
  s[12] = segment_last;
  s[5] = static_cast<uint8_t>((s[5] & 0xC1) | (version << 1));
  tsgen::reseal(s);
  return s;
}

TEST(EitManager, PresentFollowingSegmentsCompleteEvenWhenTheLastSectionPointsPastThem) {
  const tsgen::EitEvent present{1, 0, 3600, 0, false, {}}, following{2, 3600, 3600, 0, false, {}};
  const auto pf = tsgen::eit_present_following(true, {0x0400, 0x7FE1, 0x7FE1}, 0, &present, &following);
  ASSERT_EQ(pf.size(), 2u);
  struct Case {
    const char* name;
    std::vector<Bytes> sections;
    std::vector<Kind> expected;
  } cases[] = {
      {"plain, repeated", {pf[0], pf[1], pf[0], pf[1]}, {CEventDispatcher::kUpdate, CEventDispatcher::kPartial}},
      // segment_last_section_number 7 is past the two sections a present/following segment holds
      {"last past the maximum", {with_segment_last(pf[0], 0, 7), with_segment_last(pf[1], 1, 7)},
       {CEventDispatcher::kUpdate, CEventDispatcher::kPartial}},
      // a new version of section 1 restarts the segment with section 1 alone
      {"new version", {pf[0], with_segment_last(pf[1], 1, 1, 3)}, {CEventDispatcher::kUpdate, CEventDispatcher::kUpdate}},
      {"section 5 ignored", {with_segment_last(pf[0], 5, 1)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One section at a time; a section of another service on the shared filter is ignored.
    std::vector<std::vector<std::pair<uint16_t, Bytes>>> parts;
    for (const auto& s : c.sections) parts.push_back({{0x12, s}});
    parts.push_back({{0x12, tsgen::eit_present_following(true, {0x0401, 0x7FE1, 0x7FE1}, 0, &present, &following)[0]}});
    Rig rig(Bytes{});
    Recorder o;
    ASSERT_EQ(rig.server.subscribe(kSectionEitPfActual, &o, 0x0400), 0u);
    rig.feed(parts, {&o});
    EXPECT_EQ(kinds(o.events()), c.expected);
    rig.server.unsubscribe(kSectionEitPfActual, &o, 0x0400);
  }
}

TEST(EitScheduleManager, CompletesAllThirtyTwoSegmentsOfEightDays) {
  const int64_t day0 = 1'800'000'000 - 1'800'000'000 % 86400;
  std::vector<tsgen::EitEvent> events;
  for (int64_t t = 0; t < 8 * 86400; t += 5400) events.push_back({static_cast<uint16_t>(events.size() + 1), day0 + t, 5400, 0, false, {}});
  const auto schedule = tsgen::eit_schedule(0x50, {0x0400, 0x7FE1, 0x7FE1}, 0, day0, events, 8);
  std::vector<std::pair<uint16_t, Bytes>> order;
  for (const auto& s : schedule) order.push_back({0x12, s});
  // Sections 16 and 17 of a segment whose last section (5) lies before them: the segment is
  // complete with the sections it has.
  const auto other = tsgen::eit_schedule(0x50, {0x0401, 0x7FE1, 0x7FE1}, 0, day0, events, 1);
  order.push_back({0x12, with_segment_last(other[0], 16, 5)});
  order.push_back({0x12, with_segment_last(other[0], 17, 5)});
  Rig rig(packetize(order));
  Recorder first, later, fault;
  auto inspect = [](Event& e) {
    const CEit** eits = nullptr;
    unsigned count = 0;
    ASSERT_EQ(e.manager->getSection(&eits, &count), 0u);
    e.count = count;
    e.version = static_cast<CEitScheduleManager*>(e.manager)->getSegmentIndex();
  };
  first.inspect = later.inspect = fault.inspect = inspect;
  ASSERT_EQ(rig.server.subscribe(kSectionEitScheduleActual, &first, 0x0400), 0u);
  ASSERT_EQ(rig.server.subscribe(kSectionEitScheduleActualLater, &later, 0x0400), 0u);
  ASSERT_EQ(rig.server.subscribe(kSectionEitScheduleActual, &fault, 0x0401), 0u);
  rig.run({&first, &later, &fault});
  for (Recorder* r : {&first, &later}) {
    std::set<int> segments;
    for (const auto& e : r->events()) {
      if (e.kind != CEventDispatcher::kPartial) continue;
      EXPECT_EQ(e.version, e.section / 8);  // named by the segment's own manager
      EXPECT_GE(e.count, 1u);
      segments.insert(e.section / 8);
    }
    EXPECT_EQ(segments.size(), 32u);
  }
  const auto f = fault.events();
  ASSERT_EQ(kinds(f), (std::vector<Kind>{CEventDispatcher::kPartial, CEventDispatcher::kPartial}));
  EXPECT_EQ(f[1].section, 17);
  EXPECT_EQ(f[1].version, 2);
  EXPECT_EQ(f[1].count, 2u);
  rig.server.unsubscribe(kSectionEitScheduleActual, &first, 0x0400);
  rig.server.unsubscribe(kSectionEitScheduleActualLater, &later, 0x0400);
  rig.server.unsubscribe(kSectionEitScheduleActual, &fault, 0x0401);
}

TEST(EmmIndividualManager, KeepsOnlySectionsCarryingAStoredCardId) {
  tsgen::EmmMessage theirs, ours;
  theirs.card_id = 0x111111111111;
  ours.card_id = 0x123456789ABC;
  const tsgen::EmmMessage both[] = {theirs, ours}, none[] = {theirs};
  Rig rig(packetize({{0x30, tsgen::emm_individual(0, none)}, {0x30, tsgen::emm_individual(0, both)},
                     {0x30, tsgen::emm_individual(0, both)}}));
  Recorder o;
  ASSERT_EQ(rig.server.subscribe(kSectionEmmIndividual, &o, 0), 0u);
  unsigned long long ids[] = {0x123456789ABCull};
  EXPECT_EQ(rig.server.setCardId(ids, 1), 0u);
  EXPECT_EQ(rig.server.setEmmPid(0x30), 0u);
  rig.run({&o});
  EXPECT_EQ(o.count(CEventDispatcher::kUpdate), 2u);  // no version check: each repetition
  rig.server.unsubscribe(kSectionEmmIndividual, &o, 0);
}

std::vector<std::string> g_log;
void capture(const char* line) { g_log.emplace_back(line); }

TEST(SectionManager, DropsASectionShorterThanItsHeaderWithALogLine) {
  g_log.clear();
  SectionLog_setSink(capture);
  const Bytes stub = {0x00, 0xB0, 0x02, 0x7F, 0xE1};  // section_length 2
  Rig rig(packetize({{0, stub}}));
  Recorder o;
  ASSERT_EQ(rig.server.subscribe(kSectionPat, &o, 0), 0u);
  rig.run({&o});
  SectionLog_setSink(nullptr);
  EXPECT_EQ(o.events().size(), 0u);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_NE(g_log[0].find("PID 0x0000"), std::string::npos);
  EXPECT_NE(g_log[0].find("table id 0x00"), std::string::npos);
  EXPECT_NE(g_log[0].find("length 5"), std::string::npos);
  rig.server.unsubscribe(kSectionPat, &o, 0);
}

}  // namespace
