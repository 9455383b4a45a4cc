// The EIT schedule collector: which schedule tables a programme table's halves and extension
// subscribe, eight days of basic and extended events landing in their day, segment and slot,
// a short segment clearing the slots it no longer has, other-stream tables on BS, the argument
// and state refusals, and the SDT schedule flags and BIT schedule ranges reaching an observer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/jst.h"
#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_eit_schedule_collector.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/sections/eit_managers.h"
#include "tv-app/receiver/vantor/epg_event.h"

namespace {

using core_test::CoreRig;
using core_test::Part;
namespace tsgen = quarn::tsgen;

// A local midnight (MJD 58614) and the ids of the service whose schedule is collected.
constexpr int64_t kDay0 = (58614LL - 40587LL) * 86400;
constexpr uint16_t kSid = 0x0400;
const tsgen::EitIds kIds{kSid, 0x7FE0, 0x7FE0};

// One section's worth of events. Basic and extended events live in separate lists, so a basic
// section and an extended section for the same slot can both be stored without one replacing the
// other.
struct Slot : IVantorProgramSection {
  Slot() {
    basic.initialize(true);
    extended.initialize(true);
  }
  IUList* events() override { return &basic; }
  IUList* extensions() override { return &extended; }
  CUList basic, extended;
};

// A segment whose lock is a real one, so that readers beside deliveries are checked.
struct Segment : IVantorProgramSegment {
  // The count changes after the mutex is taken and before it is given back, so it is touched only
  // by the thread holding the lock. Balanced use brings it back to 0, which the first test checks.
  void lock() override {
    mutex.lock();
    ++locks;
  }
  void unlock() override {
    --locks;
    mutex.unlock();
  }
  uint32_t getCountOfSections() override { return 8; }
  IVantorProgramSection* getSectionAt(uint32_t i) override { return i < 8 ? &slots[i] : nullptr; }
  // The index counts three-hour segments from the first midnight, eight to a day. Index 43 is
  // interval 43 % 8 = 3 on day 43 / 8 = 5, which is the span from 09:00 to 12:00.
  eVantorProgramTableTimeInterval getTimeInterval() override { return eVantorProgramTableTimeInterval(index % 8); }
  eVantorProgramTableDate getDate() override { return eVantorProgramTableDate(index / 8); }
  Slot slots[8];
  int index = 0;
  int locks = 0;
  std::recursive_mutex mutex;
};

// A programme table of eight days, with segments 0-31 for the first half and 32-63 for the second.
// The duration is a bit mask: 1 is the first half, 2 the second, 3 both. The collector addresses a
// segment by half and an index within that half, while the tests use the flat number.
struct Table : IVantorProgramTable {
  Table(int duration, bool extension) : duration(duration), extension(extension) {
    for (int i = 0; i < 64; ++i) segments[i].index = i;
  }
  VantorBroadcastType getBroadcastType() override { return 0; }
  uint16_t getTransportStreamId() override { return kIds.transport_stream_id; }
  uint16_t getServiceId() override { return kSid; }
  eVantorProgramTableDuration getDuration() override { return eVantorProgramTableDuration(duration); }
  bool isWithExtension() override { return extension; }
  IVantorProgramSegment* getSegmentFor(eVantorProgramTableDuration half, uint32_t index) override {
    // A half that is not in the mask has no segments, so a table of duration 1 gives null for the
    // second half even though the array behind it has room for both.
    if ((duration & half) == 0 || index >= 32) return nullptr;
    return &segments[(half == kVantorProgramTableSecondHalf ? 32 : 0) + index];
  }
  uint32_t notify(eVantorProgramTableDuration half, uint32_t index, IVantorProgramTableObserver::eEventType kind) override {
    // The half and index are folded into the flat segment number, so index 11 of the second half
    // is noted as 43. The vector has no lock of its own; the tests read it after feeding, and the
    // reader thread below stays away from it.
    notes.push_back({(half == kVantorProgramTableSecondHalf ? 32 : 0) + int(index), kind});
    return 0;
  }
  uint32_t addObserver(IVantorProgramTableObserver*) override { return 0; }
  uint32_t removeObserver(IVantorProgramTableObserver*) override { return 0; }

  CEPGEvent* event(int segment, int slot, bool extended) {
    // Neither this nor count takes the segment lock, so both are for use when no delivery is under
    // way. An empty list gives a null event, hence the count assertions ahead of the uses.
    IUList& list = extended ? segments[segment].slots[slot].extended : segments[segment].slots[slot].basic;
    return static_cast<CEPGEvent*>(list.getFirstObject());
  }
  uint32_t count(int segment, int slot, bool extended) {
    return (extended ? segments[segment].slots[slot].extended : segments[segment].slots[slot].basic).getSize();
  }

  struct Note { int segment; IVantorProgramTableObserver::eEventType kind; };
  int duration;
  bool extension;
  Segment segments[64];
  std::vector<Note> notes;
};

// One event at the start of every three-hour segment of eight days, with a short event
// descriptor and extended event descriptors (which the basic table does not carry).
std::vector<tsgen::EitEvent> week(bool extended) {
  std::vector<tsgen::EitEvent> events;
  for (int s = 0; s < 64; ++s) {
    // Event s begins ten minutes into segment s and lasts an hour, so it stays inside its segment.
    // For s = 9 the offset is 97200 + 600 seconds, which is 03:10 on the second day. The id
    // carries s, so a misplaced event shows up by its id.
    tsgen::EitEvent e{static_cast<uint16_t>(0x1000 + s), kDay0 + s * 10800LL + 600, 3600, 0, false, {}};
    if (extended) {
      const tsgen::ExtendedItem items[] = {{"cast", "someone"}};
      e.descriptors = tsgen::extended_event_descriptors(items);
    } else {
      e.descriptors = tsgen::short_event_descriptor("news", "today");
    }
    events.push_back(e);
  }
  return events;
}

// The sections share one PID whatever their table id, including the other-stream ones of table
// 0x61 further down.
Part part(const std::vector<tsgen::Section>& sections) {
  Part p;
  for (const auto& s : sections) p.push_back({EitPid(kSectionEitScheduleActual), s});
  return p;
}

// An eight-bit section number covers 32 segments of eight sections, which is four days. The 64
// events therefore spread over two tables, the given id and the one after it: 0x50 and 0x51 for
// basic, 0x58 and 0x59 for extended.
std::vector<tsgen::Section> schedule(uint8_t firstTableId, bool extended) {
  const auto events = week(extended);
  return tsgen::eit_schedule(firstTableId, kIds, 1, kDay0, events);
}

TEST(CoreEitScheduleCollector, EightDaysLandInTheirSegments) {
  CoreRig rig;
  auto* c = rig.get<ICoreAribEitScheduleCollector>(14);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->setBroadcastType(0), 0u);
  Table table(3, true);
  EXPECT_FALSE(c->isRunning());
  ASSERT_EQ(c->start(&table, false), 0u);
  EXPECT_TRUE(c->isRunning());
  rig.feed(part(schedule(0x50, false)));
  rig.feed(part(schedule(0x58, true)));
  for (int s = 0; s < 64; ++s) {
    SCOPED_TRACE(s);
    ASSERT_EQ(table.count(s, 0, false), 1u);
    ASSERT_EQ(table.count(s, 0, true), 1u);
    // The generator puts a segment's single event in its first section, so slots 1 to 7 must stay
    // empty in both lists.
    for (int slot = 1; slot < 8; ++slot) EXPECT_EQ(table.count(s, slot, false) + table.count(s, slot, true), 0u);
    CEPGEvent* basic = table.event(s, 0, false);
    EXPECT_EQ(basic->eventId, 0x1000 + s);
    EXPECT_EQ(basic->serviceId, kSid);
    EXPECT_EQ(basic->status, 2);
    const int64_t start = kDay0 + s * 10800LL + 600;
    const uint16_t mjd = tsgen::mjd_of(start);
    // kDay0 is a whole number of days, so the remainder by 86400 is the time of day. For s = 5
    // that is 54600 seconds, hour 15.
    const int hour = int(start % 86400 / 3600);
    EXPECT_EQ(basic->startTime[0], mjd >> 8);
    EXPECT_EQ(basic->startTime[1], mjd & 0xFF);
    // Hours, minutes and seconds are binary coded decimal, one digit per nibble, so hour 15 is
    // 0x15. The minute byte is 0x10 throughout because the events start ten minutes past the hour.
    EXPECT_EQ(basic->startTime[2], ((hour / 10) << 4) | (hour % 10));
    EXPECT_EQ(basic->startTime[3], 0x10);
    EXPECT_EQ(basic->duration[0], 0x01);
    EXPECT_EQ(basic->getCount(CEPGEvent::kShortEvent), 1);
    CEPGEvent* ext = table.event(s, 0, true);
    EXPECT_EQ(ext->eventId, 0x1000 + s);
    EXPECT_EQ(ext->getCount(CEPGEvent::kExtendedEvent), 1);
    EXPECT_EQ(ext->getCount(CEPGEvent::kShortEvent), 0);
    // A count other than 0 here would mean that the collector left the segment locked, or unlocked
    // it too often.
    EXPECT_EQ(table.segments[s].locks, 0);
  }
  // One notification per segment and kind.
  int basic = 0, extended = 0;
  for (const auto& n : table.notes) (n.kind == IVantorProgramTableObserver::kBasicSegmentUpdated ? basic : extended)++;
  EXPECT_EQ(basic, 64);
  EXPECT_EQ(extended, 64);
  EXPECT_EQ(c->setBroadcastType(2), 0xC0030008u);  // not while a table is filled
  EXPECT_EQ(c->stop(&table), 0u);
  EXPECT_FALSE(c->isRunning());
  // Stopped: later sections change nothing.
  table.notes.clear();
  const auto events = week(false);
  // The version goes up from 1 to 2, so the silence that follows cannot be put down to a repeat of
  // a version already collected.
  rig.feed(part(tsgen::eit_schedule(0x50, kIds, 2, kDay0, events)));
  EXPECT_TRUE(table.notes.empty());
  EXPECT_EQ(c->stop(&table), 0u);  // an unknown table is no failure
}

// The halves and extension of a table decide which of the four schedule tables fill it.
TEST(CoreEitScheduleCollector, HalvesAndExtensionChooseTheTables) {
  struct Case { int duration; bool extension; bool first_basic, second_basic, first_ext, second_ext; };
  const Case cases[] = {
      {1, false, true, false, false, false},
      {2, false, false, true, false, false},
      {2, true, false, true, false, true},
      {3, false, true, true, false, false},
      {1, true, true, false, true, false},
  };
  CoreRig rig;
  auto* c = rig.get<ICoreAribEitScheduleCollector>(14);
  // The same bytes, with the same version, are fed to table after table. Starting on a new table
  // must therefore forget which versions were collected before, or the later cases would stay
  // empty.
  const auto basic = part(schedule(0x50, false));
  const auto extended = part(schedule(0x58, true));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.duration * 10 + k.extension);
    Table table(k.duration, k.extension);
    ASSERT_EQ(c->start(&table, false), 0u);
    rig.feed(basic);
    rig.feed(extended);
    // The four probes sit on the edges of the halves: 0 and 31 belong to the first, 32 and 63 to
    // the second. An index off by one half would land in the wrong pair.
    EXPECT_EQ(table.count(0, 0, false), k.first_basic ? 1u : 0u);
    EXPECT_EQ(table.count(32, 0, false), k.second_basic ? 1u : 0u);
    EXPECT_EQ(table.count(31, 0, true), k.first_ext ? 1u : 0u);
    EXPECT_EQ(table.count(63, 0, true), k.second_ext ? 1u : 0u);
    // The collector holds the address of a table local to this loop pass, so it has to let go
    // before the pass ends.
    ASSERT_EQ(c->stop(&table), 0u);
  }
}

// Three sections of the other stream's second basic table, numbered from 0x58 (segment 11):
// slots 0-2 are rebuilt, the events left in slots 3-7 are cleared, one notification.
TEST(CoreEitScheduleCollector, ShortSegmentOfAnotherStreamClearsTheRest) {
  CoreRig rig;
  auto* c = rig.get<ICoreAribEitScheduleCollector>(14);
  Table table(2, false);
  ASSERT_EQ(c->setBroadcastType(0), 0u);
  EXPECT_EQ(c->start(&table, true), 0xC0030004u);  // terrestrial: no other streams
  ASSERT_EQ(c->setBroadcastType(2), 0u);
  ASSERT_EQ(c->start(&table, true), 0u);
  // Flat segment 43, which is 09:00 to 12:00 on the sixth day.
  Segment& seg = table.segments[32 + 11];
  // An old event goes into all eight slots first. Without them, slots 3 to 7 would be empty from
  // the outset and the check for clearing would prove nothing.
  for (int slot = 0; slot < 8; ++slot) {
    auto* old = new CEPGEvent;
    old->initialize();
    seg.slots[slot].basic.addObjectAtLast(old);
  }
  const int64_t start = kDay0 + (32 + 11) * 10800LL;
  std::vector<tsgen::Section> three;
  for (int n = 0; n < 3; ++n) {
    const tsgen::EitEvent e{static_cast<uint16_t>(0x2000 + n), start + n * 1800, 1800, 0, false,
                            tsgen::short_event_descriptor("x", "")};
    // Each pass builds the whole second-half table around a single event, which is why its first
    // day is four days after kDay0. One section is then picked out of the result.
    auto s = tsgen::eit_schedule(0x61, kIds, 3, kDay0 + 4 * 86400, std::span(&e, 1), 4);
    // The section of segment 11 of that table, renumbered into a three-section segment.
    tsgen::Section one;
    // Byte 6 is the section number, and dividing by 8 gives the segment. A section without events
    // is 18 bytes long, 14 of header and 4 of CRC, so the size test skips the empty ones.
    for (auto& candidate : s)
      if (candidate[6] / 8 == 11 && candidate.size() > 20) one = candidate;
    ASSERT_FALSE(one.empty());
    // Section numbers of segment 11 start at 11 * 8 = 0x58, so the three sections become 0x58,
    // 0x59 and 0x5A.
    one[6] = static_cast<uint8_t>(0x58 + n);
    // Byte 12 is the segment's last section number. 0x5A says that the segment ends after three
    // sections, which is what tells the collector that slots 3 to 7 no longer exist.
    one[12] = 0x5A;
    // The CRC covers both edited bytes, so resealing has to follow the edits.
    tsgen::reseal(one);
    three.push_back(one);
  }
  ASSERT_EQ(three[0][0], 0x61);
  rig.feed(part(three));
  for (int slot = 0; slot < 3; ++slot) {
    ASSERT_EQ(table.count(32 + 11, slot, false), 1u) << slot;
    EXPECT_EQ(table.event(32 + 11, slot, false)->eventId, 0x2000 + slot);
  }
  for (int slot = 3; slot < 8; ++slot) EXPECT_EQ(table.count(32 + 11, slot, false), 0u) << slot;
  // Three sections and five cleared slots still make one notification, as the segment is reported
  // once as a whole.
  ASSERT_EQ(table.notes.size(), 1u);
  EXPECT_EQ(table.notes[0].segment, 32 + 11);
  ASSERT_EQ(c->stop(&table), 0u);
}

TEST(CoreEitScheduleCollector, Refusals) {
  CoreRig rig;
  auto* c = rig.get<ICoreAribEitScheduleCollector>(14);
  struct TypeCase { VantorBroadcastType type; uint32_t result; };
  for (const TypeCase& k : {TypeCase{0, 0}, TypeCase{1, 0xC0030004u}, TypeCase{2, 0}, TypeCase{3, 0},
                            TypeCase{4, 0xC0030004u}, TypeCase{-1, 0xC0030004u}})
    EXPECT_EQ(c->setBroadcastType(k.type), k.result) << k.type;
  EXPECT_EQ(c->start(nullptr, false), 0xC0030005u);
  // A duration of 0 names no half and 4 lies outside the two mask bits. Both get the bad-value
  // result, which differs from the one for a null table.
  for (int duration : {0, 4}) {
    Table table(duration, false);
    EXPECT_EQ(c->start(&table, false), 0xC0030004u) << duration;
  }
  EXPECT_FALSE(c->isRunning());
  EXPECT_EQ(c->stopOtherSection(), 0u);  // nothing watched
}

// A reader holding the segment lock sees either the old or the new slot contents, never a
// list being rebuilt.
TEST(CoreEitScheduleCollector, ReadersBesideDeliveries) {
  CoreRig rig;
  auto* c = rig.get<ICoreAribEitScheduleCollector>(14);
  Table table(1, false);
  ASSERT_EQ(c->start(&table, false), 0u);
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  std::thread reader([&] {
    while (!done) {
      Segment& s = table.segments[5];
      s.lock();
      // The slot is empty until the first delivery, so a null event is a valid sight here and is
      // passed over.
      if (auto* e = static_cast<CEPGEvent*>(s.slots[0].basic.getFirstObject())) {
        EXPECT_EQ(s.slots[0].basic.getSize(), 1u);
        EXPECT_EQ(e->eventId, 0x1000 + 5);
        ++seen;
      }
      s.unlock();
    }
  });
  const auto events = week(false);
  // Sixteen different versions make the collector rebuild the segments sixteen times while the
  // reader runs.
  for (uint8_t v = 0; v < 16; ++v) rig.feed(part(tsgen::eit_schedule(0x50, kIds, v, kDay0, events)));
  // The flag has to be set before the join, since the reader loops until it sees it.
  done = true;
  reader.join();
  EXPECT_EQ(c->stop(&table), 0u);
  // The table has the first half only, so each version reports 32 segments although the events
  // cover 64. That makes 16 * 32 = 512 notes.
  EXPECT_EQ(table.notes.size(), 16u * 32u);
}

// Records what the collector reports, in order of arrival. One call to init becomes one entry of
// three day counts, in the order television, audio, data.
struct Judge : ITableJudgeConditionObserver {
  void init(uint8_t tv, uint8_t audio, uint8_t data) override { ranges.push_back({tv, audio, data}); }
  void updateEitScheduleFlag(uint16_t sid, bool flag, CCoreAribEitScheduleCollector*) override {
    flags.push_back({sid, flag});
  }
  std::vector<std::vector<uint8_t>> ranges;
  std::vector<std::pair<uint16_t, bool>> flags;
};

TEST(CoreEitScheduleCollector, ScheduleFlagsAndRangesReachTheJudge) {
  CoreRig rig;
  auto* c = rig.get<ICoreAribEitScheduleCollector>(14);
  Judge judge;
  ASSERT_EQ(c->startOtherSection(&judge), 0u);
  std::vector<tsgen::SdtService> services(2);
  // The two services carry opposite flags, so the checks catch both a swapped order and a flag
  // that is reported for the wrong service.
  services[0].service_id = 0x0400;
  services[0].eit_schedule = true;
  services[1].service_id = 0x0401;
  services[1].eit_schedule = false;
  const auto sdt = tsgen::sdt(true, 0x7FE0, 0x7FE0, 1, services);
  rig.feed({{0x0011, sdt[0]}});
  ASSERT_EQ(judge.flags.size(), 2u);
  EXPECT_EQ(judge.flags[0], std::make_pair(uint16_t{0x0400}, true));
  EXPECT_EQ(judge.flags[1], std::make_pair(uint16_t{0x0401}, false));

  // Media types 1-3 in the table description of 0x50: 5, 2 and 1 days.
  const tsgen::SiTableDescription tables[] = {
      {0x50, {0x40, 5, 0x00, 0x00, 0x80, 2, 0x00, 0x00, 0xC0, 1, 0x00, 0x00}}};
  const auto parameters = tsgen::si_parameter_descriptor(1, 0xE4F6, tables);
  const auto bit = tsgen::bit(0x7FE0, 1, false, parameters, {});
  rig.feed({{0x0024, bit[0]}});
  ASSERT_EQ(judge.ranges.size(), 1u);
  EXPECT_EQ(judge.ranges[0], (std::vector<uint8_t>{5, 2, 1}));
  // A BIT without the descriptor tells nothing.
  const auto bare = tsgen::bit(0x7FE0, 2, false, {}, {});
  rig.feed({{0x0024, bare[0]}});
  EXPECT_EQ(judge.ranges.size(), 1u);

  ASSERT_EQ(c->stopOtherSection(), 0u);
  // A new version of the SDT would be reported if the collector were still watching; the flag
  // count staying at 2 shows that it is not.
  rig.feed({{0x0011, tsgen::sdt(true, 0x7FE0, 0x7FE0, 2, services)[0]}});
  EXPECT_EQ(judge.flags.size(), 2u);
}

}  // namespace
