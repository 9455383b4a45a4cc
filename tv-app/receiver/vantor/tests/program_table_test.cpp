// The programme table's cells over a fake Vantor programme table (the Vantor layer's own is
// not built yet): allocation, observer registration and the cell replacement rules.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "tv-app/receiver/vantor/program_table.h"

namespace {

// The fake Vantor table: records its arguments and observers; sections hand out lists the
// test fills.
struct FakeSection : IVantorProgramSection {
  // The section owns both lists, and events() and extensions() hand out bare pointers to them, so
  // a section has to outlive each notify that reads it.
  std::unique_ptr<CUList> basic{new CUList}, extended{new CUList};
  // When set, events() answers null even though the basic list still holds its events.
  bool missing_basic = false;
  FakeSection() {
    basic->initialize(true);
    extended->initialize(true);
  }
  IUList* events() override { return missing_basic ? nullptr : basic.get(); }
  IUList* extensions() override { return extended.get(); }
};

// Counts locks and unlocks apart and also keeps the current state, so a test can check that the
// calls balance and that the lock is held at a given moment. It is a plain flag, not a real mutex:
// a second lock() would not block.
struct FakeSegment : IVantorProgramSegment {
  // Plain ints, cast to the enums in the getters, so that a test can also set a value outside the
  // cells, such as date 8.
  int date = 0, interval = 0;
  std::vector<FakeSection*> sections;
  int locks = 0, unlocks = 0;
  bool locked = false;
  void lock() override {
    ++locks;
    locked = true;
  }
  void unlock() override {
    ++unlocks;
    locked = false;
  }
  uint32_t getCountOfSections() override { return static_cast<uint32_t>(sections.size()); }
  IVantorProgramSection* getSectionAt(uint32_t i) override { return i < sections.size() ? sections[i] : nullptr; }
  eVantorProgramTableTimeInterval getTimeInterval() override { return eVantorProgramTableTimeInterval(interval); }
  eVantorProgramTableDate getDate() override { return eVantorProgramTableDate(date); }
};

// getSegmentFor and notify do nothing here, so no update comes from the table itself: a test takes
// the registered observer and calls its notify directly.
struct FakeTable : IVantorProgramTable {
  VantorBroadcastType type = 0;
  uint16_t tsid = 0, sid = 0;
  std::vector<IVantorProgramTableObserver*> observers;
  VantorBroadcastType getBroadcastType() override { return type; }
  uint16_t getTransportStreamId() override { return tsid; }
  uint16_t getServiceId() override { return sid; }
  eVantorProgramTableDuration getDuration() override { return kVantorProgramTableBothHalves; }
  bool isWithExtension() override { return true; }
  IVantorProgramSegment* getSegmentFor(eVantorProgramTableDuration, uint32_t) override { return nullptr; }
  uint32_t notify(eVantorProgramTableDuration, uint32_t, IVantorProgramTableObserver::eEventType) override { return 0; }
  uint32_t addObserver(IVantorProgramTableObserver* o) override {
    observers.push_back(o);
    return 0;
  }
  uint32_t removeObserver(IVantorProgramTableObserver* o) override {
    // Removes each entry equal to the pointer; an observer that was never added changes nothing
    // and still gets 0.
    std::erase(observers, o);
    return 0;
  }
};

// The number of tables now alive: allocation raises it and deallocation lowers it, so 0 at the end
// of a test means that each table was given back.
int g_allocated = 0;
// The newest table. Deallocation does not reset it, so read it only while the CProgramTable that
// allocated it is still initialized.
FakeTable* g_last = nullptr;

}  // namespace

// Stands outside the unnamed namespace to have external linkage, so that CProgramTable's calls
// link to it. The duration and extension arguments are dropped; only type and the two ids are kept
// for the checks.
uint32_t VantorProgramTableAllocate(VantorBroadcastType type, uint16_t tsid, uint16_t sid,
                                    eVantorProgramTableDuration, bool, IVantorProgramTable** table) {
  auto* t = new FakeTable;
  t->type = type;
  t->tsid = tsid;
  t->sid = sid;
  ++g_allocated;
  g_last = t;
  *table = t;
  return 0;
}

void VantorProgramTableDeallocate(IVantorProgramTable* table) {
  --g_allocated;
  // The cast relies on each table having come from VantorProgramTableAllocate above, which makes
  // nothing but FakeTable.
  delete static_cast<FakeTable*>(table);
}

namespace {

struct Update {
  int date, interval;
  bool extended;
  bool segment_locked;
};

// Keeps the arguments of each call in order. It also samples the segment's lock flag during the
// call, because afterwards the flag would be false again. With no segment set, segment_locked is
// recorded as false.
struct Handler : CProgramTableUpdateHandler {
  std::vector<Update> updates;
  FakeSegment* segment = nullptr;
  void update(CProgramTable*, eVantorProgramTableDate d, eVantorProgramTableTimeInterval i, bool e) override {
    updates.push_back({d, i, e, segment != nullptr && segment->locked});
  }
};

// An event with a short event descriptor, so that it can be copied.
CEPGEvent* event(uint16_t id, bool with_descriptor = true) {
  auto* e = new CEPGEvent;
  e->initialize();
  e->eventId = id;
  e->serviceId = 0x0400;
  e->status = 2;
  e->startTime[0] = 0xE7;
  // Without this step the event has no descriptors at all, and copyEpgEvent refuses it.
  if (with_descriptor) {
    // The second byte is the length of what follows: three letters and two zero bytes make 5, and
    // sizeof d is 7.
    const uint8_t d[] = {0x4D, 5, 'j', 'p', 'n', 0, 0};
    EXPECT_EQ(e->setDescriptor(d, sizeof d), 0u);
  }
  return e;
}

// Reads the ids in list order. The cast expects CEpgContent entries, so pass only a cell's lists,
// not a FakeSection's, which hold CEPGEvent objects.
std::vector<uint16_t> ids(IUList* list) {
  std::vector<uint16_t> out;
  IUIteratorHandle* h = list->createIterator();
  // The loop below reads an object before it advances, so it needs a valid handle; without one the
  // result is an empty vector.
  if (h == nullptr) return out;
  do {
    out.push_back(static_cast<CEpgContent*>(list->getIteratorObject(h))->event.eventId);
  } while (list->iteratorNext(&h) == 0);
  list->disposeIterator(h);
  return out;
}

TEST(ProgramTable, InitializeChecksTheDurationAndRegisters) {
  Handler h;
  {
    // The inner block ends the table's life before the last check, which needs the destructor to
    // have run.
    CProgramTable t;
    EXPECT_EQ(t.getBroadcastType(), kVantorBroadcastTypeNone);
    // Durations 0 and 4 lie on either side of the accepted values. They are refused before a table
    // is allocated and before the ids are stored, hence the count of 0 and service id 0 below.
    EXPECT_EQ(t.initialize(0, 1, 2, eVantorProgramTableDuration(0), false, &h), kProgramTableBadArgument);
    EXPECT_EQ(t.initialize(0, 1, 2, eVantorProgramTableDuration(4), false, &h), kProgramTableBadArgument);
    EXPECT_EQ(g_allocated, 0);
    EXPECT_EQ(t.getServiceId(), 0);
    ASSERT_EQ(t.initialize(0, 0x7FE0, 0x0400, kVantorProgramTableBothHalves, true, &h), 0u);
    EXPECT_EQ(g_allocated, 1);
    EXPECT_EQ(g_last->sid, 0x0400);
    EXPECT_EQ(g_last->observers.size(), 1u);
    EXPECT_EQ(t.getTransportStreamId(), 0x7FE0);
  }
  EXPECT_EQ(g_allocated, 0);  // the destructor finalizes
}

TEST(ProgramTable, NotificationsReplaceOneListOfOneCell) {
  Handler h;
  CProgramTable t;
  ASSERT_EQ(t.initialize(0, 1, 0x0400, kVantorProgramTableFirstHalf, true, &h), 0u);
  // The observer that initialize registered. The test calls it in the fake table's place, and must
  // stop doing so once finalize has run.
  IVantorProgramTableObserver* obs = g_last->observers.at(0);

  FakeSection s1, s2;
  s1.basic->addObjectAtLast(event(1));
  s1.basic->addObjectAtLast(event(2, false));  // no descriptors: not copied
  s2.basic->addObjectAtLast(event(3));
  s2.basic->addObjectAtLast(event(1));  // a second copy of id 1
  s1.extended->addObjectAtLast(event(9));
  FakeSegment seg;
  seg.date = 2;
  seg.interval = 5;
  seg.sections = {&s1, &s2};
  h.segment = &seg;

  // The extended update goes first, so the basic one after it also shows that the extended list is
  // left alone.
  ASSERT_EQ(obs->notify(&seg, IVantorProgramTableObserver::kExtendedSegmentUpdated, g_last), 0u);
  ASSERT_EQ(obs->notify(&seg, IVantorProgramTableObserver::kBasicSegmentUpdated, g_last), 0u);
  CEpgSegment* cell = t.segment(2, 5);
  ASSERT_NE(cell, nullptr);
  // Events follow section order, then their order in the section: s1 gives 1 (2 is dropped), s2
  // gives 3 and 1. Equal ids are not merged.
  EXPECT_EQ(ids(cell->basicContents()), (std::vector<uint16_t>{1, 3, 1}));
  EXPECT_EQ(ids(cell->extendedContents()), (std::vector<uint16_t>{9}));
  ASSERT_EQ(h.updates.size(), 2u);
  EXPECT_TRUE(h.updates[0].extended);
  EXPECT_FALSE(h.updates[1].extended);
  EXPECT_EQ(h.updates[1].date, 2);
  EXPECT_EQ(h.updates[1].interval, 5);
  // The handler runs before the segment is unlocked, so a handler must not count on the segment
  // being free.
  EXPECT_TRUE(h.updates[1].segment_locked);
  // One lock and one unlock for each of the two notifications.
  EXPECT_EQ(seg.locks, 2);
  EXPECT_EQ(seg.unlocks, 2);
  // The copy has descriptors of its own and the fixed fields.
  CEpgContent* c = cell->getEpgBasicContent(3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->event.serviceId, 0x0400);
  EXPECT_EQ(c->event.startTime[0], 0xE7);
  EXPECT_NE(c->event.getShortEventDescriptor(), nullptr);
  // Event 2 was dropped while copying and 77 was never sent; a look-up answers null for both.
  EXPECT_EQ(cell->getEpgBasicContent(2), nullptr);
  EXPECT_EQ(cell->getEpgBasicContent(77), nullptr);
  // Other cells are untouched.
  EXPECT_EQ(t.segment(2, 4)->basicContents()->getSize(), 0u);

  // A new basic update replaces the basic list only.
  s1.basic->clearAllObjects();
  s2.basic->clearAllObjects();
  s2.basic->addObjectAtLast(event(4));
  ASSERT_EQ(obs->notify(&seg, IVantorProgramTableObserver::kBasicSegmentUpdated, g_last), 0u);
  EXPECT_EQ(ids(cell->basicContents()), (std::vector<uint16_t>{4}));
  EXPECT_EQ(ids(cell->extendedContents()), (std::vector<uint16_t>{9}));

  // An unknown kind changes nothing and tells no one.
  ASSERT_EQ(obs->notify(&seg, IVantorProgramTableObserver::eEventType(7), g_last), 0u);
  // Still three: the extended update, the first basic one and the replacement with event 4.
  EXPECT_EQ(h.updates.size(), 3u);

  // A section without an event list: the events before it stay, the handler is not told.
  s2.missing_basic = true;
  // s1 now offers 5, while s2 still holds 4 but answers null for its list. The old content is
  // dropped first and sections are read in order, so 5 is stored before s2 stops the update.
  s1.basic->addObjectAtLast(event(5));
  ASSERT_EQ(obs->notify(&seg, IVantorProgramTableObserver::kBasicSegmentUpdated, g_last), 0u);
  EXPECT_EQ(ids(cell->basicContents()), (std::vector<uint16_t>{5}));
  EXPECT_EQ(h.updates.size(), 3u);

  // A segment outside the 8 x 8 cells is ignored.
  FakeSegment outside;
  // Indexes run from 0 to 7, so 8 is the first date outside; the interval stays at 0, which is
  // valid.
  outside.date = 8;
  outside.sections = {&s1};
  ASSERT_EQ(obs->notify(&outside, IVantorProgramTableObserver::kBasicSegmentUpdated, g_last), 0u);
  EXPECT_EQ(h.updates.size(), 3u);

  // Empties both lists of the cell, but the cell object stays, so the pointer taken earlier can
  // still be read.
  obs->clearTable();
  EXPECT_EQ(cell->basicContents()->getSize(), 0u);
  EXPECT_EQ(cell->extendedContents()->getSize(), 0u);
  EXPECT_EQ(t.finalize(), 0u);
  EXPECT_EQ(g_allocated, 0);
}

TEST(ProgramTable, CopyNeedsDescriptorsAndKeepsTheirOrder) {
  // event() returns a bare new object; the unique_ptr frees it, as copyEpgEvent only reads its
  // source.
  std::unique_ptr<CEPGEvent> src(event(1));
  const uint8_t content[] = {0x54, 2, 0x10, 0x00};
  ASSERT_EQ(src->setDescriptor(content, sizeof content), 0u);
  CEPGEvent dst;
  ASSERT_EQ(dst.initialize(), 0u);
  ASSERT_EQ(CEpgSegment::copyEpgEvent(&dst, src.get()), 0u);
  ASSERT_EQ(dst.getCountOfDescriptors(), 2u);
  CDescriptor* d = nullptr;
  ASSERT_EQ(dst.getDescriptorObject(1, &d), 0u);
  // The short event descriptor was set first and takes index 0, so the content descriptor must
  // come out at index 1.
  EXPECT_EQ(d->getDescriptorTag(), 0x54);
  EXPECT_NE(dst.getContentDescriptor(), nullptr);
  std::unique_ptr<CEPGEvent> bare(event(2, false));
  CEPGEvent dst2;
  ASSERT_EQ(dst2.initialize(), 0u);
  // An event without descriptors and a null source get the same answer, so a caller cannot tell
  // them apart by the code.
  EXPECT_EQ(CEpgSegment::copyEpgEvent(&dst2, bare.get()), kProgramTableBadArgument);
  EXPECT_EQ(CEpgSegment::copyEpgEvent(&dst2, nullptr), kProgramTableBadArgument);
  CEpgSegment cell;
  ASSERT_EQ(cell.initalize(), 0u);
  EXPECT_EQ(cell.addEpgBasicContent(nullptr), kProgramTableBadArgument);
  // The refused event still belongs to the unique_ptr, and nothing is added to the list, not even
  // an empty entry.
  EXPECT_EQ(cell.addEpgBasicContent(bare.get()), kProgramTableBadArgument);
  EXPECT_EQ(cell.basicContents()->getSize(), 0u);
}

}  // namespace
