// The Vantor programme scanner's CS LDT merge over the real LDT collector (a core factory on
// the section-by-section test double): two events of one section link to descriptions of an
// original service; merging after each of two LDT arrivals (as two passes over the same stream
// do) attaches each description once, and the filled segment is told once.
#include <gtest/gtest.h>

#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_ldt_collector.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/vantor/epg_event.h"
#include "tv-app/receiver/vantor/vantor_program_scanner.h"
#include "tv-app/receiver/vantor/vantor_program_table_impl.h"

namespace {

namespace tsgen = quarn::tsgen;
using core_test::Bytes;
using core_test::CoreRig;

constexpr uint16_t kTsid = 0x6020, kOnid = 0x0007, kOriginal = 0x0500, kService = 0x0600;

struct Counter : IVantorProgramTableObserver {
  uint32_t notify(IVantorProgramSegment*, eEventType kind, IVantorProgramTable*) override {
    if (kind == kExtendedSegmentUpdated) ++extended;
    return 0;
  }
  void clearTable() override {}
  bool operator==(const IUContainerContent& o) const override { return this == &o; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  int extended = 0;
};

CEPGEvent* linking(uint16_t eventId, uint16_t description) {
  auto* e = new CEPGEvent();
  e->initialize();
  e->serviceId = kService;
  e->eventId = eventId;
  e->status = 2;
  const Bytes d = {0xDC, 10, uint8_t(kOriginal >> 8), uint8_t(kOriginal), uint8_t(kTsid >> 8), uint8_t(kTsid),
                   uint8_t(kOnid >> 8), uint8_t(kOnid), uint8_t(description >> 8), uint8_t(description), 0xF0, 0x00};
  EXPECT_EQ(e->setDescriptor(d.data(), static_cast<uint32_t>(d.size())), 0u);
  return e;
}

Bytes extended(char text) { return {0x4E, 8, 0x00, 'j', 'p', 'n', 0, 2, static_cast<uint8_t>(text), 'x'}; }

TEST(VantorProgramScannerLdt, EachLinkedDescriptionIsAttachedOnceOverTwoPasses) {
  CoreRig rig;
  CVantorStatus status;
  CUNotificationCenter centre;
  centre.initialize(45, 0);
  auto* scanner = new CVantorProgramScanner(&status);
  ASSERT_EQ(scanner->initialize(rig.factory, &centre), 0u);
  IVantorProgramTable* table = nullptr;
  ASSERT_EQ(VantorProgramTableAllocate(3, kTsid, kService, kVantorProgramTableBothHalves, true, &table), 0u);
  Counter counter;
  table->addObserver(&counter);
  IVantorProgramSegment* segment = table->getSegmentFor(kVantorProgramTableFirstHalf, 2);
  IVantorProgramSection* section = segment->getSectionAt(1);
  segment->lock();
  section->events()->addObjectAtLast(linking(0x0001, 0x0010));
  section->events()->addObjectAtLast(linking(0x0002, 0x0011));
  segment->unlock();

  ICoreComponentBase* face = nullptr;
  rig.factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, 18, ""), &face);
  auto* ldt = static_cast<ICoreAribLdtCollector*>(face);
  ASSERT_EQ(ldt->start(kTsid, scanner->ldtScan()), 0u);
  scanner->ldtScan()->setActive(true);
  const tsgen::LdtDescription descriptions[] = {{0x0010, extended('a')}, {0x0011, extended('b')}};
  for (uint8_t version : {1, 2}) {
    rig.feed({{0x0025, tsgen::ldt(kOriginal, kTsid, kOnid, version, descriptions)}});
    scanner->mergeLdtInto({table});
  }
  EXPECT_EQ(section->extensions()->getSize(), 2u);  // not 4
  EXPECT_EQ(counter.extended, 1);                   // the segment was told when it was complete
  ldt->stop();
  table->removeObserver(&counter);
  scanner->finalize();
  scanner->release();
  VantorProgramTableDeallocate(table);
}

}  // namespace
