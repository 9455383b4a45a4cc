// The layer's Vantor programme scanner over the real core components and programme tables, on
// the file-fed test double playing one generated terrestrial stream: a pass over the stream's
// services fills their tables, notifications 35, 36, 37 come in order on the notifier thread;
// a pass without registered channels posts 34 and 37; complete tables end a visit at the first
// check; a stream time of 00:00:30-59 restarts the collection once; the collect days by service
// type; the date-time query; callers changing the table lists while the dispatcher walks the
// current tables.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/tsgen/broadcast.h"
#include "tv-app/receiver/vantor/tests/scan_layer.h"
#include "tv-app/receiver/vantor/vantor_layer.h"
#include "tv-app/receiver/vantor/vantor_program_scanner.h"
#include "tv-app/receiver/vantor/vantor_program_table_impl.h"

namespace {

namespace tsgen = quarn::tsgen;

struct Notes {
  static void record(void* self, IUNotification* n) {
    auto* r = static_cast<Notes*>(self);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->notes.push_back({n->getType(), n->getValue()});
    r->threads.push_back(std::this_thread::get_id());
    r->changed.notify_all();
  }
  bool waitFor(uint32_t type) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] {
      for (auto& n : notes)
        if (n.first == type) return true;
      return false;
    });
  }
  std::vector<uint32_t> types() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint32_t> t;
    for (auto& n : notes) t.push_back(n.first);
    return t;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<uint32_t, uint32_t>> notes;
  std::vector<std::thread::id> threads;
};

// The JST midnight of today plus `second` seconds, as UTC seconds: the stream's TOT then reads
// 00:00:`second` at its first packet.
int64_t jstMidnightPlus(int second) {
  constexpr int64_t kJst = 9 * 3600, kDay = 86400;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  return (now + kJst) / kDay * kDay - kJst + second;
}

struct Watcher : IVantorProgramTableObserver {
  uint32_t notify(IVantorProgramSegment*, eEventType, IVantorProgramTable*) override { return 0; }
  void clearTable() override {}
  bool operator==(const IUContainerContent& o) const override { return this == &o; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
};

struct Rig {
  // `badCrcTable`: a table of the stream that never passes its CRC check.
  // By default the stream starts at 10:00 JST today, far from the restart window.
  explicit Rig(int64_t nowUtc = jstMidnightPlus(10 * 3600), const std::string& badCrcTable = "")
      : spec(tsgen::default_preset(nowUtc)) {
    tsgen::GenerateOptions options;
    options.seconds = 4;
    options.media = false;
    options.faults.bad_crc_table = badCrcTable;
    tsgen::GeneratedStream stream = tsgen::generate_transport_stream(spec, 0, options);
    EXPECT_EQ(stream.error, "");
    pd = std::make_unique<vantor_test::ScanLayer>(std::move(stream.data), 0);
    IVantorLayer* made = nullptr;
    VantorRoot::createVantorLayer(&made);
    layer = static_cast<CVantorLayer*>(made);
    EXPECT_EQ(layer->initialize(0), 0u);
    EXPECT_EQ(layer->setPDLayer(pd.get()), 0u);
    for (uint32_t t : {34u, 35u, 36u, 37u}) layer->getNotificationCenter()->addObserver(Notes::record, &notes, t);
    IVantorProgramScanner* face = nullptr;
    layer->queryProgramScannerInterface(&face);
    scanner = static_cast<CVantorProgramScanner*>(face);
  }
  ~Rig() {
    scanner->stop();
    scanner->unregisterAllTables();
    for (IVantorProgramTable* t : tables) {
      t->removeObserver(&watcher);
      VantorProgramTableDeallocate(t);
    }
    scanner->release();
    for (uint32_t t : {34u, 35u, 36u, 37u}) layer->getNotificationCenter()->removeObserver(Notes::record, &notes, t);
    layer->unsetPDLayer();
    layer->finalize();
    layer->release();
    pd->stop();
  }
  void registerStream(size_t index) {
    const tsgen::TransportStreamSpec& ts = spec.streams[index];
    for (const tsgen::ServiceSpec& s : ts.services) {
      CVantorChannel c;
      c.network_id = ts.network_id;
      c.transport_stream_id = ts.transport_stream_id;
      c.service_id = s.service_id;
      c.physical_frequency = static_cast<int32_t>(ts.frequency_khz);
      c.service_type = s.one_segment ? 2 : 0;
      IVantorProgramTable* t = nullptr;
      ASSERT_EQ(VantorProgramTableAllocate(0, ts.transport_stream_id, s.service_id, kVantorProgramTableBothHalves,
                                           false, &t), 0u);
      tables.push_back(t);
      t->addObserver(&watcher);  // a table nobody watches marks no segment
      ASSERT_EQ(scanner->registerTableFor(&c, t), 0u);
    }
  }
  tsgen::BroadcastSpec spec;
  std::unique_ptr<vantor_test::ScanLayer> pd;
  CVantorLayer* layer = nullptr;
  CVantorProgramScanner* scanner = nullptr;
  std::vector<IVantorProgramTable*> tables;
  Notes notes;
  Watcher watcher;
};

uint32_t eventsIn(IVantorProgramTable* table) {
  uint32_t n = 0;
  for (eVantorProgramTableDuration half : {kVantorProgramTableFirstHalf, kVantorProgramTableSecondHalf})
    for (uint32_t i = 0; i < 32; ++i) {
      IVantorProgramSegment* s = table->getSegmentFor(half, i);
      if (s == nullptr) continue;
      s->lock();
      for (uint32_t k = 0; k < s->getCountOfSections(); ++k) n += s->getSectionAt(k)->events()->getSize();
      s->unlock();
    }
  return n;
}

TEST(VantorProgramScanner, APassWithoutChannelsPosts34And37) {
  Rig r;
  uint8_t date[5];
  uint32_t length = 4;
  EXPECT_EQ(r.scanner->getStreamDateTimeInJst(date, &length), 0xC0040004u);
  length = 5;
  EXPECT_EQ(r.scanner->getStreamDateTimeInJst(date, &length), 0xC0040008u);
  ASSERT_EQ(r.scanner->start(3), 0u);
  ASSERT_TRUE(r.notes.waitFor(37));
  EXPECT_EQ(r.notes.types(), (std::vector<uint32_t>{34, 37}));
  EXPECT_EQ(r.notes.notes[0].second, 0xC004000Au);
  EXPECT_EQ(r.scanner->stop(), 0u);
  EXPECT_EQ(r.scanner->cancelCurrentScanningService(), 0xC0040001u);
}

TEST(VantorProgramScanner, APassFillsTheStreamsTablesOnTheNotifierThread) {
  Rig r;
  r.registerStream(0);
  EXPECT_EQ(r.scanner->getCountOfRegistered(), r.tables.size());
  ASSERT_EQ(r.scanner->start(3), 0u);
  // The busy status is held by the pass.
  eVantorStatus state = kVantorStatusStopped;
  r.layer->busyStatus()->getVantorStatus(&state);
  EXPECT_EQ(state, kVantorStatusStarted);
  ASSERT_TRUE(r.notes.waitFor(37));
  const std::vector<uint32_t> types = r.notes.types();
  // Services of one transport stream are collected in one visit.
  EXPECT_EQ(types, (std::vector<uint32_t>{35, 36, 37}));
  EXPECT_EQ(r.notes.notes[0].second, 0u);
  for (std::thread::id id : r.notes.threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(r.pd->tuner.tunes, 2);  // two tuning attempts
  for (IVantorProgramTable* t : r.tables) EXPECT_GT(eventsIn(t), 0u) << t->getServiceId();
  EXPECT_EQ(r.scanner->stop(), 0u);
  r.layer->busyStatus()->getVantorStatus(&state);
  EXPECT_EQ(state, kVantorStatusStopped);
}

TEST(VantorProgramScanner, CompleteTablesEndTheStreamsVisitAtTheFirstCheck) {
  Rig r;
  r.registerStream(0);
  // A scan time far beyond the notes' wait: only the tables' completion ends the visit early.
  ASSERT_EQ(r.scanner->start(600), 0u);
  ASSERT_TRUE(r.notes.waitFor(37));
  EXPECT_EQ(r.notes.types(), (std::vector<uint32_t>{35, 36, 37}));
  // At midnight every segment of the eight days is wanted, and the broadcast sent them all.
  const CUDateTime midnight;
  for (IVantorProgramTable* t : r.tables) {
    auto* table = static_cast<CVantorProgramTable*>(t);
    EXPECT_TRUE(table->judge()->IsComplete(t, &midnight)) << t->getServiceId();
    EXPECT_EQ(table->judge()->getCollectStatus(kVantorProgramTableFirstHalf, false), 0xFFFFFFFFu);
    EXPECT_EQ(table->judge()->getCollectStatus(kVantorProgramTableSecondHalf, false), 0xFFFFFFFFu);
  }
  EXPECT_EQ(r.scanner->stop(), 0u);
}

TEST(VantorProgramScanner, AStreamTimeOf00_00_30To59RestartsTheCollectionOnce) {
  // The TOT of the stream is the injected clock: 00:00:31 to 00:00:35 JST.
  Rig r(jstMidnightPlus(31));
  r.registerStream(0);
  ASSERT_EQ(r.scanner->start(3), 0u);
  ASSERT_TRUE(r.notes.waitFor(37));
  // The restart tunes again (two attempts each time); the notes do not show it.
  EXPECT_EQ(r.pd->tuner.tunes, 4);
  EXPECT_EQ(r.notes.types(), (std::vector<uint32_t>{35, 36, 37}));
  EXPECT_EQ(r.scanner->stop(), 0u);
}

TEST(VantorProgramScanner, StreamTimesOutsideTheWindowDoNotRestart) {
  // The 4-second streams send TOTs from 00:00:26 to 00:00:29, and from 00:01:00 to 00:01:03.
  for (int second : {26, 60}) {
    SCOPED_TRACE(second);
    Rig r(jstMidnightPlus(second));
    r.registerStream(0);
    ASSERT_EQ(r.scanner->start(3), 0u);
    ASSERT_TRUE(r.notes.waitFor(37));
    EXPECT_EQ(r.pd->tuner.tunes, 2);
    EXPECT_EQ(r.scanner->stop(), 0u);
  }
}

TEST(VantorProgramScanner, CollectDaysFollowTheServiceType) {
  // Without a BIT the broadcast gives no days of its own, so only the call below sets them.
  Rig r(jstMidnightPlus(10 * 3600), "bit");
  r.registerStream(0);
  ASSERT_EQ(r.scanner->start(600), 0u);
  r.scanner->updateCollectDay(5, 4, 1);
  for (IVantorProgramTable* t : r.tables) {
    CTableJudge* judge = static_cast<CVantorProgramTable*>(t)->judge();
    // Full-segment services are television (0), the one-segment one data (2).
    EXPECT_EQ(judge->getDaysExpected(), judge->getServiceType() == 0 ? 5u : 1u) << t->getServiceId();
  }
  EXPECT_EQ(r.scanner->stop(), 0u);
  // Only the current tables of a running visit are changed.
  r.scanner->updateCollectDay(6, 6, 6);
  for (IVantorProgramTable* t : r.tables) EXPECT_NE(static_cast<CVantorProgramTable*>(t)->judge()->getDaysExpected(), 6u);
}

TEST(VantorProgramScanner, ListChangesBesideTheDispatchersWalk) {
  Rig r;
  r.registerStream(0);
  ASSERT_EQ(r.scanner->start(6), 0u);
  std::atomic<bool> done{false};
  // The dispatcher's condition callbacks walk the current tables while callers change them.
  std::thread walker([&] {
    while (!done) {
      r.scanner->updateEitScheduleFlag(r.tables[0]->getServiceId(), true);
      r.scanner->updateCollectDay(8, 3, 2);
    }
  });
  for (int i = 0; i < 200; ++i) {
    IVantorProgramTable* t = r.scanner->getRegisteredTableAt(static_cast<uint32_t>(i) % r.tables.size());
    ASSERT_NE(t, nullptr);
    r.scanner->getCountOfRegistered();
    CVantorChannel c;
    r.scanner->getCurrentScanningChannel(&c);
  }
  r.scanner->unregisterTable(r.tables.back());
  done = true;
  walker.join();
  EXPECT_EQ(r.scanner->getCountOfRegistered(), r.tables.size() - 1);
  EXPECT_EQ(r.scanner->stop(), 0u);
}

}  // namespace
