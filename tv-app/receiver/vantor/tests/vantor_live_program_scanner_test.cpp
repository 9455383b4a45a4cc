// The live programme scanner over the real EIT schedule and LDT collectors (core factory on a
// test double of the platform layer fed section by section): table registration, a second
// start refused, the viewed stream's table filled and judged complete, the link map rebuilt on the event loop after a basic segment was filled, and
// CS LDT descriptions attached once per linked event, also when several events of one original
// service link to it and when the LDT comes again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "tools/tsgen/jst.h"
#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/vantor/epg_event.h"
#include "tv-app/receiver/vantor/vantor_live_program_scanner.h"
#include "tv-app/receiver/vantor/vantor_program_table_impl.h"

namespace {

namespace tsgen = quarn::tsgen;
using core_test::Bytes;
using core_test::CoreRig;
using core_test::Part;

constexpr uint16_t kTsid = 0x6020, kOnid = 0x0007, kOriginal = 0x0500;

// Counts the notifications of extended segments (the scanner's attachments).
struct Watcher : IVantorProgramTableObserver {
  uint32_t notify(IVantorProgramSegment*, eEventType kind, IVantorProgramTable*) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (kind == kExtendedSegmentUpdated) ++extended;
    changed.notify_all();
    return 0;
  }
  void clearTable() override {}
  bool operator==(const IUContainerContent& o) const override { return this == &o; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  bool waitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return extended >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex);
    return extended;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int extended = 0;
};

// A programme event of service 0x0600 linking to descriptions of the original service.
CEPGEvent* linkingEvent(uint16_t eventId, std::vector<uint16_t> descriptions) {
  auto* e = new CEPGEvent();
  e->initialize();
  e->serviceId = 0x0600;
  e->eventId = eventId;
  e->status = 2;
  Bytes d = {0xDC, 0, uint8_t(kOriginal >> 8), uint8_t(kOriginal), uint8_t(kTsid >> 8), uint8_t(kTsid),
             uint8_t(kOnid >> 8), uint8_t(kOnid)};
  for (uint16_t id : descriptions) d.insert(d.end(), {uint8_t(id >> 8), uint8_t(id), 0xF0, 0x00});
  d[1] = static_cast<uint8_t>(d.size() - 2);
  EXPECT_EQ(e->setDescriptor(d.data(), static_cast<uint32_t>(d.size())), 0u);
  return e;
}

Bytes extended(char text) { return {0x4E, 8, 0x00, 'j', 'p', 'n', 0, 2, static_cast<uint8_t>(text), 'x'}; }

TEST(VantorLiveProgramScanner, RegistrationAndASecondStart) {
  CoreRig rig;
  CVantorLiveProgramScanner scanner;
  ASSERT_EQ(scanner.initialize(rig.factory), 0u);
  IVantorProgramTable *own = nullptr, *other = nullptr;
  ASSERT_EQ(VantorProgramTableAllocate(0, 0x7FE1, 0x0400, kVantorProgramTableFirstHalf, false, &own), 0u);
  ASSERT_EQ(VantorProgramTableAllocate(0, 0x7FE1, 0x0401, kVantorProgramTableFirstHalf, false, &other), 0u);
  EXPECT_EQ(scanner.registerTable(own, false), 0u);
  EXPECT_EQ(scanner.registerTable(other, true), 0u);
  EXPECT_EQ(scanner.unregisterTable(other), 0u);
  EXPECT_EQ(scanner.unregisterTable(other), 0xC0040004u);
  EXPECT_EQ(scanner.setBroadcastType(0), 0u);
  ASSERT_EQ(scanner.start(0x7FE1), 0u);
  EXPECT_EQ(scanner.start(0x7FE1), 0xC0040008u);  // not started twice
  EXPECT_TRUE(scanner.eventLoop()->isQopen());
  EXPECT_EQ(scanner.stop(), 0u);
  EXPECT_FALSE(scanner.eventLoop()->isQopen());
  // Closed queue: nothing is queued.
  EXPECT_EQ(scanner.eventLoop()->sendEvent(&CVantorLiveProgramScanner::updateLdt, nullptr, "x"), 0u);
  ASSERT_EQ(scanner.start(0x7FE1), 0u);  // and again after a stop
  EXPECT_EQ(scanner.stop(), 0u);
  EXPECT_EQ(scanner.unregisterTable(own), 0u);
  scanner.finalize();
  VantorProgramTableDeallocate(own);
  VantorProgramTableDeallocate(other);
}

// The viewed stream's table is filled from the actual stream's EIT schedule: every basic
// segment of the eight days arrives, the table's judge marks them and judges the table
// complete; before the schedule it is not.
TEST(VantorLiveProgramScanner, FillsTheViewedStreamsTableUntilItIsJudgedComplete) {
  CoreRig rig;
  CVantorLiveProgramScanner scanner;
  ASSERT_EQ(scanner.initialize(rig.factory), 0u);
  constexpr uint16_t kTerrestrial = 0x7FE1, kService = 0x0400;
  IVantorProgramTable* face = nullptr;
  ASSERT_EQ(VantorProgramTableAllocate(0, kTerrestrial, kService, kVantorProgramTableBothHalves, false, &face), 0u);
  auto* table = static_cast<CVantorProgramTable*>(face);
  Watcher watcher;  // a table nobody watches marks no segment
  table->addObserver(&watcher);
  table->judge()->setServiceType(0);  // television: eight days expected
  ASSERT_EQ(scanner.registerTable(table, false), 0u);
  scanner.setBroadcastType(0);
  ASSERT_EQ(scanner.start(kTerrestrial), 0u);

  const CUDateTime midnight;  // every segment from the first on is wanted
  EXPECT_FALSE(table->judge()->IsComplete(table, &midnight));
  const int64_t day0 = tsgen::jst_seconds(static_cast<int64_t>(std::time(nullptr))) / 86400 * 86400;
  std::vector<tsgen::EitEvent> events;
  for (uint16_t k = 0; k < 64; ++k) events.push_back({uint16_t(k + 1), day0 + int64_t(k) * 10800, 3600});
  const tsgen::EitIds ids{kService, kTerrestrial, kTerrestrial};
  Part schedule;
  for (const auto& section : tsgen::eit_schedule(0x50, ids, 0, day0, events)) schedule.push_back({0x0012, section});
  rig.feed({{0x0014, tsgen::tot(day0 + 60, Bytes{})}});
  rig.feed(schedule);
  EXPECT_EQ(table->judge()->getCollectStatus(kVantorProgramTableFirstHalf, false), 0xFFFFFFFFu);
  EXPECT_EQ(table->judge()->getCollectStatus(kVantorProgramTableSecondHalf, false), 0xFFFFFFFFu);
  EXPECT_TRUE(table->judge()->IsComplete(table, &midnight));
  uint32_t filled = 0;
  for (uint32_t i = 0; i < 32; ++i) {
    IVantorProgramSegment* segment = table->getSegmentFor(kVantorProgramTableFirstHalf, i);
    segment->lock();
    for (uint32_t k = 0; k < segment->getCountOfSections(); ++k) filled += segment->getSectionAt(k)->events()->getSize();
    segment->unlock();
  }
  EXPECT_EQ(filled, 32u);  // one event in each segment of the first half

  EXPECT_EQ(scanner.stop(), 0u);
  scanner.unregisterTable(table);
  scanner.finalize();
  table->removeObserver(&watcher);
  VantorProgramTableDeallocate(table);
}

TEST(VantorLiveProgramScanner, AttachesEachLinkedDescriptionOnce) {
  CoreRig rig;
  CVantorLiveProgramScanner scanner;
  ASSERT_EQ(scanner.initialize(rig.factory), 0u);
  IVantorProgramTable* table = nullptr;
  ASSERT_EQ(VantorProgramTableAllocate(3, kTsid, 0x0600, kVantorProgramTableFirstHalf, false, &table), 0u);
  Watcher watcher;
  table->addObserver(&watcher);
  ASSERT_EQ(scanner.registerTable(table, false), 0u);
  scanner.setBroadcastType(3);
  ASSERT_EQ(scanner.start(kTsid), 0u);

  // Two events of one section link to the same original service; a third links nowhere known.
  IVantorProgramSegment* segment = table->getSegmentFor(kVantorProgramTableFirstHalf, 0);
  IVantorProgramSection* section = segment->getSectionAt(0);
  segment->lock();
  section->events()->addObjectAtLast(linkingEvent(0x0001, {0x0010}));
  section->events()->addObjectAtLast(linkingEvent(0x0002, {0x0011}));
  segment->unlock();

  const tsgen::LdtDescription descriptions[] = {{0x0010, extended('a')}, {0x0011, extended('b')}};
  rig.feed({{0x0025, tsgen::ldt(kOriginal, kTsid, kOnid, 1, descriptions)}});
  EXPECT_EQ(watcher.count(), 0);  // no links known yet
  // The filled basic segment queues the rebuild; both events get their description.
  table->notify(kVantorProgramTableFirstHalf, 0, IVantorProgramTableObserver::kBasicSegmentUpdated);
  ASSERT_TRUE(watcher.waitFor(2));
  segment->lock();
  ASSERT_EQ(section->extensions()->getSize(), 2u);
  std::vector<uint16_t> ids;
  IUIteratorHandle* it = section->extensions()->createIterator();
  while (it != nullptr) {
    auto* e = static_cast<CEPGEvent*>(section->extensions()->getIteratorObject(it));
    ids.push_back(e->eventId);
    EXPECT_EQ(e->serviceId, 0x0600);
    EXPECT_NE(e->getExtendedEventDescriptor(0), nullptr);
    if (section->extensions()->iteratorNext(&it) != 0) break;
  }
  if (it) section->extensions()->disposeIterator(it);
  segment->unlock();
  EXPECT_EQ(ids, (std::vector<uint16_t>{0x0001, 0x0002}));

  // The LDT again (new version): nothing is added twice and nobody is told.
  rig.feed({{0x0025, tsgen::ldt(kOriginal, kTsid, kOnid, 2, descriptions)}});
  EXPECT_EQ(section->extensions()->getSize(), 2u);
  EXPECT_EQ(watcher.count(), 2);

  EXPECT_EQ(scanner.stop(), 0u);
  scanner.unregisterTable(table);
  scanner.finalize();
  table->removeObserver(&watcher);
  VantorProgramTableDeallocate(table);
}

}  // namespace
