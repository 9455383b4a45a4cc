// The Vantor programme table: segment lookup by half and position, the segments' date and
// interval, observer notification marking the judge only while someone watches, clearTable,
// and the judge's days and completeness cases at several TOT hours.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tv-app/receiver/vantor/vantor_program_table_impl.h"

namespace {

// Records notifications in order and counts clears. Equality is by address and neither ordering
// ever holds, so two observers in one test never compare equal.
struct Observer : IVantorProgramTableObserver {
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  uint32_t notify(IVantorProgramSegment* segment, eEventType kind, IVantorProgramTable*) override {
    seen.push_back({segment, kind});
    return 0;
  }
  void clearTable() override { ++cleared; }
  struct Seen {
    IVantorProgramSegment* segment;
    eEventType kind;
  };
  std::vector<Seen> seen;
  int cleared = 0;
};

// Owns one table for the length of a scope: allocated in the constructor, given back in the
// destructor. The pointer is set to null before the constructor body runs, so its initializer does
// not undo the allocation. A failed allocation is recorded as a failure, but the test goes on.
struct Table {
  Table(VantorBroadcastType type, eVantorProgramTableDuration duration, bool extension) {
    EXPECT_EQ(VantorProgramTableAllocate(type, 0x7FE0, 0x0400, duration, extension, &table), 0u);
  }
  ~Table() { VantorProgramTableDeallocate(table); }
  // Tests call through the concrete class, while IsComplete gets the interface pointer from the
  // table member.
  CVantorProgramTable* operator->() { return static_cast<CVantorProgramTable*>(table); }
  IVantorProgramTable* table = nullptr;
};

// Only the hour differs between calls; the date is the default CUDate.
CUDateTime at(int hour) { return CUDateTime(CUDate(), CUTime(hour, 0, 0, 0)); }

TEST(VantorProgramTable, SegmentsByHalfAndPosition) {
  Table one(0, kVantorProgramTableFirstHalf, false);
  EXPECT_EQ(one->getSegmentFor(kVantorProgramTableSecondHalf, 0), nullptr);
  // A half holds 32 segments, so 31 is the last position and 32 gives null.
  ASSERT_NE(one->getSegmentFor(kVantorProgramTableFirstHalf, 31), nullptr);
  EXPECT_EQ(one->getSegmentFor(kVantorProgramTableFirstHalf, 32), nullptr);
  EXPECT_EQ(one->getCountOfSegmentsFor(kVantorProgramTableFirstHalf), 32u);

  Table both(2, kVantorProgramTableBothHalves, true);
  auto* s = static_cast<CVantorProgramSegment*>(both->getSegmentFor(kVantorProgramTableSecondHalf, 13));
  ASSERT_NE(s, nullptr);
  // The one-argument lookup counts through both halves: position 13 of the second half is 32 + 13
  // = 45.
  EXPECT_EQ(s, both->getSegmentFor(32 + 13));
  EXPECT_EQ(s->getDate(), 5);  // (13 + 32) / 8
  // Eight intervals make a day, so 45 = 5 * 8 + 5 gives day 5, interval 5.
  EXPECT_EQ(s->getTimeInterval(), 5);
  // The index stays relative to the half: 13, not 45.
  EXPECT_EQ(s->index(), 13u);
  EXPECT_EQ(s->duration(), kVantorProgramTableSecondHalf);
  EXPECT_EQ(both->getSegmentFor(64u), nullptr);
  EXPECT_EQ(s->getCountOfSections(), 8u);
  EXPECT_EQ(s->getSectionAt(8), nullptr);
  ASSERT_NE(s->getSectionAt(7)->events(), nullptr);
  ASSERT_NE(s->getSectionAt(7)->extensions(), nullptr);
  EXPECT_TRUE(s->getSectionAt(7)->events()->isOwner());
  EXPECT_EQ(both->getBroadcastType(), 2);
  EXPECT_TRUE(both->isWithExtension());
  EXPECT_EQ(both->getTransportStreamId(), 0x7FE0);
  EXPECT_EQ(both->getServiceId(), 0x0400);
}

TEST(VantorProgramTable, NotifyMarksOnlyWhileObservedAndClearTable) {
  Table t(0, kVantorProgramTableBothHalves, true);
  CTableJudge* judge = t->judge();
  t->notify(kVantorProgramTableFirstHalf, 3, IVantorProgramTableObserver::kBasicSegmentUpdated);
  EXPECT_EQ(judge->getCollectStatus(kVantorProgramTableFirstHalf, false), 0u);  // nobody watched

  Observer a, b;
  t->addObserver(&a);
  t->addObserver(&b);
  t->notify(kVantorProgramTableFirstHalf, 3, IVantorProgramTableObserver::kBasicSegmentUpdated);
  t->notify(kVantorProgramTableSecondHalf, 4, IVantorProgramTableObserver::kExtendedSegmentUpdated);
  // This kind still reaches the observers, hence the three entries in seen below, but it sets no
  // bit in the basic or the extended mask.
  t->notify(kVantorProgramTableSecondHalf, 5, IVantorProgramTableObserver::kUnmarkedEvent);
  EXPECT_EQ(judge->getCollectStatus(kVantorProgramTableFirstHalf, false), 1u << 3);
  EXPECT_EQ(judge->getCollectStatus(kVantorProgramTableSecondHalf, true), 1u << 4);
  EXPECT_EQ(judge->getCollectStatus(kVantorProgramTableSecondHalf, false), 0u);
  ASSERT_EQ(a.seen.size(), 3u);
  EXPECT_EQ(a.seen[0].segment, t->getSegmentFor(3u));
  EXPECT_EQ(a.seen[1].segment, t->getSegmentFor(32u + 4));
  EXPECT_EQ(b.seen.size(), 3u);

  // b leaves before clearTable, so its count must stay 0 while a's becomes 1.
  t->removeObserver(&b);
  auto* e = new CUList();  // an event stand-in in a slot, to see clearTable empty it
  e->initialize(true);
  IVantorProgramSegment* seg = t->getSegmentFor(10u);
  // The event list is an owner, as the first test checks, so this test does not delete e itself.
  seg->getSectionAt(0)->events()->addObjectAtLast(e);
  EXPECT_EQ(seg->getSectionAt(0)->events()->getSize(), 1u);
  t->clearTable();
  EXPECT_EQ(seg->getSectionAt(0)->events()->getSize(), 0u);
  EXPECT_EQ(a.cleared, 1);
  EXPECT_EQ(b.cleared, 0);
  // Both masks held a bit from the notifications above, so these checks show that clearTable
  // resets the judge along with the sections.
  EXPECT_TRUE(judge->isEmpty(false));
  EXPECT_TRUE(judge->isEmpty(true));
}

TEST(VantorProgramTable, JudgeDaysAndCompleteness) {
  CTableJudge days;
  // Indexed by service type. Type 0 expects 8 days, which at 8 segments a day is the full 64; type
  // 1 expects 3 days, or 24 segments; 0 means that nothing has to arrive.
  const uint32_t expected[] = {8, 3, 2, 0, 0, 0, 0, 8, 3, 2, 2, 0, 2, 0, 0};
  for (int type = 0; type < 15; ++type) {
    days.setServiceType(type);
    EXPECT_EQ(days.getDaysExpected(), expected[type]) << type;
  }

  // Basic bits from `from` to 63 set.
  auto fill = [](CTableJudge* j, uint32_t from, bool extended) {
    // Bits number the segments through both halves: bit 45 becomes position 13 of the second half.
    for (uint32_t bit = from; bit < 64; ++bit)
      j->setCollectStatus(bit < 32 ? kVantorProgramTableFirstHalf : kVantorProgramTableSecondHalf, bit % 32, extended);
  };
  // A segment covers three hours, and those already over today are not waited for. At 14:00, 14 /
  // 3 = 4, so bits 0 to 3 may be missing: a start at 4 passes and one at 5 fails. At 00:00 nothing
  // is over, so a start at 4 fails; at 23:00, 23 / 3 = 7 is early enough.
  struct Case {
    const char* what;
    VantorBroadcastType type;
    bool extension;
    VantorServiceType service;
    int hour;
    uint32_t basicFrom;  // 64: none
    uint32_t extendedFrom;
    // Decides the two broadcast type 3 cases: the extended bits are missing in both, and only the
    // one with the LDT is complete.
    bool ldt;
    bool complete;
  } cases[] = {
      {"TV at 14:00, basic 4-63, no extension", 0, false, 0, 14, 4, 64, false, true},
      {"TV at 14:00, basic 5-63", 0, false, 0, 14, 5, 64, false, false},
      {"TV at 00:00, basic 4-63", 0, false, 0, 0, 4, 64, false, false},
      {"TV at 23:00, basic 7-63", 0, false, 0, 23, 7, 64, false, true},
      {"TV with extension, extended missing", 0, true, 0, 14, 4, 64, false, false},
      {"TV with extension, both full", 0, true, 0, 14, 4, 4, false, true},
      {"radio (3 days) at 03:00, basic 1-23", 0, false, 1, 3, 1, 64, false, true},
      {"service type 3: nothing expected", 0, false, 3, 12, 64, 64, false, true},
      {"CS with extension waits for the LDT", 3, true, 0, 14, 4, 64, false, false},
      {"CS with extension and the LDT", 3, true, 0, 14, 4, 64, true, true},
  };
  for (const Case& c : cases) {
    Table t(c.type, kVantorProgramTableBothHalves, c.extension);
    CTableJudge* j = t->judge();
    j->setServiceType(c.service);
    if (c.basicFrom < 64) fill(j, c.basicFrom, false);
    if (c.extendedFrom < 64) fill(j, c.extendedFrom, true);
    j->setLdtReceived(c.ldt);
    const CUDateTime now = at(c.hour);
    EXPECT_EQ(j->IsComplete(t.table, &now), c.complete) << c.what;
  }

  // The time-out: no basic section at all counts as complete; no extended one releases the
  // extension condition.
  Table t(0, kVantorProgramTableBothHalves, true);
  CTableJudge* j = t->judge();
  j->setServiceType(0);
  const CUDateTime noon = at(12);
  EXPECT_FALSE(j->IsComplete(t.table, &noon));
  // Without a table or a time the answer is complete, even though nothing has been collected.
  EXPECT_EQ(j->IsComplete(nullptr, &noon), true);
  EXPECT_EQ(j->IsComplete(t.table, nullptr), true);
  // Noon gives 12 / 3 = 4, so the basic condition is now met and only the missing extended
  // segments hold the answer back.
  fill(j, 4, false);
  EXPECT_FALSE(j->IsComplete(t.table, &noon));
  EXPECT_EQ(j->checkTimeout(), 0u);
  EXPECT_TRUE(j->IsComplete(t.table, &noon));
  // Drops the marks, so the next time-out finds no basic bit and takes the other path.
  j->clearJudgeState();
  EXPECT_EQ(j->checkTimeout(), 0u);  // no basic now either
  EXPECT_TRUE(j->IsComplete(t.table, &noon));
  j->clearJudgeState();
  // With judging off the answer is complete, although the marks were just cleared.
  j->setJudgingEnabled(false);
  EXPECT_TRUE(j->IsComplete(t.table, &noon));
  j->clearAll();
  // clearAll resets the service type too: 14 is the last entry of the table above and expects 0
  // days.
  EXPECT_EQ(j->getServiceType(), 14);
}

}  // namespace

// The section dispatcher marks the segments that arrived while the programme scanner judges
// the same table: every mark is seen once both are done, and the judge's state is never read
// half-written (ThreadSanitizer checks the second).
TEST(VantorProgramTable, SegmentsMarkedOnOneThreadWhileAnotherJudges) {
  // Marks are set only while someone observes, so a watcher is needed. It ignores the
  // notifications, which would otherwise add 200 * 64 = 12800 entries to seen.
  struct Quiet : Observer {
    uint32_t notify(IVantorProgramSegment*, eEventType, IVantorProgramTable*) override { return 0; }
  } watcher;
  Table t(0, kVantorProgramTableBothHalves, false);
  CTableJudge* judge = t->judge();
  judge->setServiceType(0);
  t->addObserver(&watcher);
  // Set before the thread starts and cleared after its last mark, so the judging loop below ends
  // once marking is over. That loop discards its results, since either answer can be right while
  // marks still arrive.
  std::atomic<bool> marking{true};
  std::thread dispatcher([&] {
    for (uint32_t round = 0; round < 200; ++round)
      for (uint32_t i = 0; i < 32; ++i) {
        t->notify(kVantorProgramTableFirstHalf, i, IVantorProgramTableObserver::kBasicSegmentUpdated);
        t->notify(kVantorProgramTableSecondHalf, i, IVantorProgramTableObserver::kBasicSegmentUpdated);
      }
    marking = false;
  });
  // At hour 0 no interval is over, so all 64 basic segments are needed for the final check.
  const CUDateTime now = at(0);
  while (marking) (void)judge->IsComplete(t.table, &now);
  // The lambda refers to locals of this test, so the thread must end before they go. The join also
  // makes its marks visible to the checks below.
  dispatcher.join();
  EXPECT_EQ(judge->getCollectStatus(kVantorProgramTableFirstHalf, false), 0xFFFFFFFFu);
  EXPECT_EQ(judge->getCollectStatus(kVantorProgramTableSecondHalf, false), 0xFFFFFFFFu);
  EXPECT_TRUE(judge->IsComplete(t.table, &now));
  t->removeObserver(&watcher);
}
