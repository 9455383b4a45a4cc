// The programme scanner over fake Vantor programme tables (the Vantor layer's own is not built
// yet): the EPG note, the nearest-24-hours list and its queries, shared events, the 32-service
// cut; then the board scanner and the channel history.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/broadcast/civil_date.h"
#include "tv-app/receiver-control/scanners/board_scanner.h"
#include "tv-app/receiver-control/scanners/history_manager.h"
#include "tv-app/receiver-control/scanners/program_scanner.h"

namespace {

struct FakeSection : IVantorProgramSection {
  CUList basic, extended;
  IUList* events() override { return &basic; }
  IUList* extensions() override { return &extended; }
};

struct FakeSegment : IVantorProgramSegment {
  int date = 0, interval = 0;
  FakeSection section;
  void lock() override {}
  void unlock() override {}
  uint32_t getCountOfSections() override { return 1; }
  IVantorProgramSection* getSectionAt(uint32_t i) override { return i == 0 ? &section : nullptr; }
  eVantorProgramTableTimeInterval getTimeInterval() override { return eVantorProgramTableTimeInterval(interval); }
  eVantorProgramTableDate getDate() override { return eVantorProgramTableDate(date); }
};

struct FakeTable final : IVantorProgramTable {
  VantorBroadcastType type = 0;
  uint16_t tsid = 0, sid = 0;
  IVantorProgramTableObserver* observer = nullptr;
  VantorBroadcastType getBroadcastType() override { return type; }
  uint16_t getTransportStreamId() override { return tsid; }
  uint16_t getServiceId() override { return sid; }
  eVantorProgramTableDuration getDuration() override { return kVantorProgramTableBothHalves; }
  bool isWithExtension() override { return true; }
  IVantorProgramSegment* getSegmentFor(eVantorProgramTableDuration, uint32_t) override { return nullptr; }
  uint32_t notify(eVantorProgramTableDuration, uint32_t, IVantorProgramTableObserver::eEventType) override { return 0; }
  uint32_t addObserver(IVantorProgramTableObserver* o) override {
    observer = o;
    return 0;
  }
  uint32_t removeObserver(IVantorProgramTableObserver*) override {
    observer = nullptr;
    return 0;
  }
};

std::mutex g_tables_lock;
std::map<uint16_t, FakeTable*> g_tables;  // by service id
int g_allocated = 0;

}  // namespace

uint32_t VantorProgramTableAllocate(VantorBroadcastType type, uint16_t tsid, uint16_t sid,
                                    eVantorProgramTableDuration, bool, IVantorProgramTable** table) {
  std::lock_guard g(g_tables_lock);
  auto* t = new FakeTable;
  t->type = type;
  t->tsid = tsid;
  t->sid = sid;
  g_tables[sid] = t;
  ++g_allocated;
  *table = t;
  return 0;
}

void VantorProgramTableDeallocate(IVantorProgramTable* table) {
  std::lock_guard g(g_tables_lock);
  auto* t = static_cast<FakeTable*>(table);
  if (g_tables[t->sid] == t) g_tables.erase(t->sid);
  --g_allocated;
  delete t;
}

namespace {

constexpr uint16_t kTsid = 0x7FE1;
constexpr int64_t kToday = 20805;  // 2026-12-18 as days since 1970

uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// An event of `sid` starting `hour`:`minute` of day 0 (today) or 1, lasting `minutes`.
CEPGEvent* event(uint16_t sid, uint16_t eid, int day, int hour, int minute, int minutes, const char* name) {
  auto* e = new CEPGEvent;
  e->initialize();
  e->serviceId = sid;
  e->eventId = eid;
  e->status = 2;
  const int64_t mjd = kToday + day + quarn::broadcast::kMjdOfUnixEpoch;
  e->startTime[0] = uint8_t(mjd >> 8);
  e->startTime[1] = uint8_t(mjd);
  e->startTime[2] = bcd(hour);
  e->startTime[3] = bcd(minute);
  e->startTime[4] = 0;
  e->duration[0] = bcd(minutes / 60);
  e->duration[1] = bcd(minutes % 60);
  std::vector<uint8_t> d = {0x4D, 0, 'j', 'p', 'n', uint8_t(strlen(name))};
  d.insert(d.end(), name, name + strlen(name));
  d.push_back(0);
  d[1] = uint8_t(d.size() - 2);
  EXPECT_EQ(e->setDescriptor(d.data(), uint32_t(d.size())), 0u);
  return e;
}

void addShare(CEPGEvent* e, std::vector<std::pair<uint16_t, uint16_t>> entries) {
  std::vector<uint8_t> d = {0xD6, 0, uint8_t(0x10 | entries.size())};
  for (auto [sid, eid] : entries) {
    d.push_back(uint8_t(sid >> 8));
    d.push_back(uint8_t(sid));
    d.push_back(uint8_t(eid >> 8));
    d.push_back(uint8_t(eid));
  }
  d[1] = uint8_t(d.size() - 2);
  EXPECT_EQ(e->setDescriptor(d.data(), uint32_t(d.size())), 0u);
}

std::string name(const CEPGEvent* e) {
  const CShortEventDescriptor* s = e->getShortEventDescriptor();
  if (s == nullptr) return {};
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  s->getPrivateData(&bytes, &size);
  return std::string(reinterpret_cast<const char*>(bytes + 6), bytes[5]);
}

// Delivers one received segment of a service's table (the events become the table's).
void deliver(uint16_t sid, int date, int interval, std::vector<CEPGEvent*> events = {}) {
  FakeTable* t;
  {
    std::lock_guard g(g_tables_lock);
    t = g_tables.at(sid);
  }
  FakeSegment s;
  s.date = date;
  s.interval = interval;
  for (CEPGEvent* e : events) s.section.basic.addObjectAtLast(e);
  ASSERT_NE(t->observer, nullptr);
  t->observer->notify(&s, IVantorProgramTableObserver::kBasicSegmentUpdated, t);
}

struct Notes : IReceiverObserver {
  std::mutex m;
  std::vector<note_msg_t> all;
  uint32_t notify(const note_msg_t* n) override {
    std::lock_guard g(m);
    all.push_back(*n);
    return 0;
  }
};

struct DummyLibrary : VantorUncounted<IVantorProgramScanner> {};
struct DummyPrefs : VantorUncounted<IVantorPreferenceManager> {
  uint32_t getAreaCode(eAreaCode*) override { return 0; }
  uint32_t setAreaCode(eAreaCode) override { return 0; }
  uint32_t lockChannelList(VantorBroadcastType) override { return 0; }
  uint32_t getChannelList(VantorBroadcastType, IUList**) override { return 0; }
  uint32_t unlockChannelList(VantorBroadcastType) override { return 0; }
  uint32_t clearChannelList(VantorBroadcastType) override { return 0; }
  uint32_t setChannelList(VantorBroadcastType, IUList*) override { return 0; }
};

struct Rig {
  explicit Rig(std::vector<uint16_t> sids = {0x0400, 0x0408}) {
    EXPECT_EQ(scanner.init(&library, &prefs), 0u);
    EXPECT_EQ(scanner.addObserver(&notes), 0u);
    std::vector<CVantorChannel> channels(sids.size());
    for (size_t i = 0; i < sids.size(); ++i) {
      channels[i].transport_stream_id = kTsid;
      channels[i].service_id = sids[i];
    }
    EXPECT_EQ(scanner.setChannelList(channels.data(), uint32_t(channels.size())), 0u);
  }
  ~Rig() { scanner.term(); }
  std::vector<std::string> list(uint16_t sid, uint32_t max = 0, int64_t end = 0, int64_t start = 0) {
    ProgramScanner::_EpgEvents* out = nullptr;
    EXPECT_EQ(scanner.getProgramList(0, &out, sid, max, end, start), 0u);
    std::vector<std::string> names;
    if (out == nullptr) return names;
    for (uint32_t i = 0; i < out->count; ++i) names.push_back(name(out->events[i]));
    delete out;
    return names;
  }
  size_t epgNotes() {
    std::lock_guard g(notes.m);
    size_t n = 0;
    for (auto& m : notes.all) {
      if (m.type != 17) continue;
      EXPECT_EQ(m.word1, 1u);
      EXPECT_EQ(m.word2, kTsid);
      ++n;
    }
    return n;
  }
  DummyLibrary library;
  DummyPrefs prefs;
  Notes notes;
  ProgramScanner scanner;
};

uint32_t at(int day, int hour) { return uint32_t((kToday + day) * 86400 + hour * 3600); }

TEST(ProgramScannerEpg, NotesOnceWhenTodayAndTomorrowArrived) {
  Rig rig;
  rig.scanner.setTOT(at(0, 13));  // segment 4
  for (int i = 4; i <= 7; ++i) deliver(0x0400, 0, i);
  for (int i = 0; i <= 3; ++i) deliver(0x0400, 1, i);
  EXPECT_EQ(rig.epgNotes(), 0u);
  deliver(0x0400, 2, 0);  // day 2 does not count
  EXPECT_EQ(rig.epgNotes(), 0u);
  deliver(0x0400, 1, 4);
  EXPECT_EQ(rig.epgNotes(), 1u);
  deliver(0x0408, 1, 4);
  deliver(0x0400, 0, 4);
  EXPECT_EQ(rig.epgNotes(), 1u);
  // A new channel list starts over.
  CVantorChannel c;
  c.transport_stream_id = kTsid;
  c.service_id = 0x0400;
  ASSERT_EQ(rig.scanner.setChannelList(&c, 1), 0u);
  for (int i = 4; i <= 7; ++i) deliver(0x0400, 0, i);
  for (int i = 0; i <= 4; ++i) deliver(0x0400, 1, i);
  EXPECT_EQ(rig.epgNotes(), 2u);
}

struct PfCase {
  int streamHour;          // -1: no stream time
  int presentHour;         // present event's start (lasting 60 min); -1 none
  int followingEndHour;    // following event's end; -1 none
  uint16_t pfService;
  std::vector<std::pair<int, int>> deliveries;  // (date, interval) of service 0x0400
  bool noted;
};

class ProgramScannerEpgCases : public ::testing::TestWithParam<PfCase> {};

TEST_P(ProgramScannerEpgCases, CompletionRule) {
  const PfCase c = GetParam();
  Rig rig;
  if (c.streamHour >= 0) rig.scanner.setTOT(at(0, c.streamHour));
  std::unique_ptr<CEPGEvent> present, following;
  if (c.presentHour >= 0) present.reset(event(c.pfService, 1, 0, c.presentHour, 0, 60, "p"));
  if (c.followingEndHour >= 0) following.reset(event(c.pfService, 2, 0, c.followingEndHour - 1, 0, 60, "f"));
  if (present || following) {
    ASSERT_EQ(rig.scanner.setPFEvent(present.get(), following.get(), c.pfService), 0u);
  }
  for (auto [d, i] : c.deliveries) deliver(0x0400, d, i);
  EXPECT_EQ(rig.epgNotes(), c.noted ? 1u : 0u);
}

std::vector<std::pair<int, int>> segments(int fromToday, int toTomorrow) {
  std::vector<std::pair<int, int>> v;
  for (int i = fromToday; i <= 7; ++i) v.push_back({0, i});
  for (int i = 0; i <= toTomorrow; ++i) v.push_back({1, i});
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramScannerEpgCases,
    ::testing::Values(
        // Segment 4 may be missing while the following event ends in segment 5.
        PfCase{13, 13, 16, 0x0400, segments(5, 4), true},
        // ... but not when it ends within segment 4.
        PfCase{13, 12, 14, 0x0400, segments(5, 4), false},
        // Without a stream time the present event's start gives the segment (21:00: 7).
        PfCase{-1, 21, -1, 0x0400, segments(7, 7), true},
        // At segment 7 with the following event ending after midnight, segment 7 may be missing.
        PfCase{22, 22, 24, 0x0400, segments(8, 7), true},
        // Only the present/following service's table counts.
        PfCase{13, 13, -1, 0x0408, segments(4, 4), false}));

TEST(ProgramScannerEpg, SameUnderAnyHostZone) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    setenv("TZ", zone, 1);
    tzset();
    Rig rig;
    rig.scanner.setTOT(at(0, 13));
    deliver(0x0400, 0, 4, {event(0x0400, 7, 0, 13, 0, 60, "news")});
    for (int i = 5; i <= 7; ++i) deliver(0x0400, 0, i);
    for (int i = 0; i <= 4; ++i) deliver(0x0400, 1, i);
    EXPECT_EQ(rig.epgNotes(), 1u) << zone;
    EXPECT_EQ(rig.list(0x0400), std::vector<std::string>{"news"}) << zone;
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(ProgramScannerList, NearestEventsAndBounds) {
  Rig rig;
  rig.scanner.setTOT(at(0, 13));
  deliver(0x0400, 0, 3, {event(0x0400, 1, 0, 10, 0, 60, "before")});
  deliver(0x0400, 0, 5, {event(0x0400, 2, 0, 15, 0, 60, "a"), event(0x0400, 3, 0, 16, 0, 60, "b")});
  deliver(0x0400, 0, 6, {event(0x0400, 4, 0, 18, 0, 60, "c")});
  deliver(0x0400, 1, 0, {event(0x0400, 5, 1, 1, 0, 60, "after the gap")});
  // Segment 4 is empty and passed over; the empty segment 7 ends the list.
  EXPECT_EQ(rig.list(0x0400), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(rig.list(0x0400, 2), (std::vector<std::string>{"a", "b"}));
  // start 0 ignores end.
  EXPECT_EQ(rig.list(0x0400, 0, 1), (std::vector<std::string>{"a", "b", "c"}));
  const int64_t h16 = int64_t(at(0, 16));
  EXPECT_EQ(rig.list(0x0400, 0, h16, h16), (std::vector<std::string>{"b"}));
  EXPECT_EQ(rig.list(0x0400, 0, h16 + 7200, h16 - 1), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(rig.list(0x0408).empty());
  ProgramScanner::_EpgEvents* out = nullptr;
  EXPECT_EQ(rig.scanner.getProgramList(0, &out, 0x0999, 0, 0, 0), 0x80000001u);
  EXPECT_EQ(rig.scanner.getProgramList(4, &out, 0x0400, 0, 0, 0), 0x80000001u);
  EXPECT_EQ(out, nullptr);
}

TEST(ProgramScannerList, SharedEventsBorrowTheSourceDescription) {
  Rig rig;
  rig.scanner.setTOT(at(0, 13));
  CEPGEvent* shared = event(0x0408, 20, 0, 12, 0, 30, "");  // no name of its own
  addShare(shared, {{0x0400, 10}});
  CEPGEvent* source = event(0x0400, 10, 0, 13, 0, 90, "drama");
  addShare(source, {{0x0400, 10}, {0x0408, 20}});
  deliver(0x0400, 0, 4, {source});
  deliver(0x0408, 0, 4, {shared});
  ProgramScanner::_EpgEvents* out = nullptr;
  ASSERT_EQ(rig.scanner.getProgramList(0, &out, 0x0408, 0, 0, 0), 0u);
  ASSERT_EQ(out->count, 1u);
  const CEPGEvent* e = out->events[0];
  EXPECT_EQ(e->eventId, 20);
  EXPECT_EQ(e->serviceId, 0x0408);
  EXPECT_EQ(ProgramScanner::eventStart(e), int64_t(at(0, 13)));
  EXPECT_EQ(ProgramScanner::eventEnd(e), int64_t(at(0, 13)) + 5400);
  EXPECT_EQ(e->getCount(CEPGEvent::kEventGroup), 1);  // the source's group is not taken over
  EXPECT_EQ(e->getCount(CEPGEvent::kShortEvent), 2);
  CDescriptor* d = nullptr;
  ASSERT_EQ(e->getDescriptorFromTag(0x4D, 1, &d), 0u);
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  d->getPrivateData(&bytes, &size);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 6), bytes[5]), "drama");
  delete out;
  // The source itself borrows nothing.
  ASSERT_EQ(rig.scanner.getProgramList(0, &out, 0x0400, 0, 0, 0), 0u);
  ASSERT_EQ(out->count, 1u);
  EXPECT_EQ(out->events[0]->getCount(CEPGEvent::kShortEvent), 1);
  delete out;
}

TEST(ProgramScannerList, CrossSharingRequestsDoNotDeadlock) {
  Rig rig;
  rig.scanner.setTOT(at(0, 13));
  CEPGEvent* a = event(0x0400, 1, 0, 13, 0, 60, "a");
  addShare(a, {{0x0408, 2}});
  CEPGEvent* b = event(0x0408, 2, 0, 13, 0, 60, "b");
  addShare(b, {{0x0400, 1}});
  deliver(0x0400, 0, 4, {a});
  deliver(0x0408, 0, 4, {b});
  auto ask = [&](uint16_t sid) {
    for (int i = 0; i < 2000; ++i) {
      ProgramScanner::_EpgEvents* out = nullptr;
      EXPECT_EQ(rig.scanner.getProgramList(0, &out, sid, 0, 0, 0), 0u);
      delete out;
    }
  };
  std::thread one(ask, 0x0400), two(ask, 0x0408);
  one.join();
  two.join();
}

TEST(ProgramScannerChannels, KeepsAtMost32Services) {
  ProgramScanner scanner;
  DummyLibrary library;
  DummyPrefs prefs;
  EXPECT_EQ(scanner.init(nullptr, &prefs), 0x80000001u);
  EXPECT_EQ(scanner.setPFEvent(nullptr, nullptr, 1), 0x80000001u);
  ASSERT_EQ(scanner.init(&library, &prefs), 0u);
  EXPECT_EQ(scanner.setChannelList(nullptr, 0), 0x80000001u);
  std::vector<CVantorChannel> channels(40);
  for (size_t i = 0; i < channels.size(); ++i) channels[i].service_id = uint16_t(0x0400 + i);
  const int before = g_allocated;
  ASSERT_EQ(scanner.setChannelList(channels.data(), 40), 0u);
  CProgramTable* tables = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(scanner.getProgramTable(0, &tables, n), 0u);
  EXPECT_EQ(n, 32u);
  EXPECT_EQ(tables[31].getServiceId(), 0x0400 + 31);
  EXPECT_EQ(g_allocated - before, 32);
  EXPECT_EQ(scanner.getProgramTable(4, &tables, n), 0x80000001u);
  EXPECT_FALSE(scanner.isActive());
  scanner.term();
  EXPECT_EQ(g_allocated, before);
}

struct FakeBoard : VantorUncounted<IVantorBoardScanner> {
  uint32_t answer = 0;
  int starts = 0, stops = 0;
  uint32_t start() override {
    ++starts;
    return answer;
  }
  uint32_t stop() override {
    ++stops;
    return 0;
  }
  uint32_t getBoardInformation(IUList*) override { return 0xC0040008u; }
};

TEST(BoardScanner, StartStopAndList) {
  BoardScanner b;
  FakeBoard lib;
  CUList list;
  EXPECT_EQ(b.start(), 0x80000002u);
  EXPECT_EQ(b.getBoardList(&list), 0x80000002u);
  EXPECT_EQ(b.init(nullptr), 0x80000001u);
  ASSERT_EQ(b.init(&lib), 0u);
  EXPECT_EQ(b.stop(), 0x80000002u);
  lib.answer = 0xC0040023u;
  EXPECT_EQ(b.start(), 0x80000002u);
  EXPECT_FALSE(b.isActive());
  lib.answer = 0;
  EXPECT_EQ(b.start(), 0u);
  EXPECT_TRUE(b.isActive());
  EXPECT_EQ(b.stop(), 0u);
  EXPECT_FALSE(b.isActive());
  EXPECT_EQ(b.getBoardList(nullptr), 0x80000001u);
  EXPECT_EQ(b.getBoardList(&list), 0x80000003u);  // library 8: not available
  EXPECT_EQ(b.term(), 0u);
  EXPECT_EQ(b.start(), 0x80000002u);
}

TEST(HistoryManager, RingAndCategories) {
  int64_t now = 1000;
  HistoryManager h([&] { return now; });
  CVantorChannel out;
  EXPECT_EQ(h.getChannel(out, 0), 0x80000001u);
  for (uint32_t i = 1; i <= 9; ++i) {
    CVantorChannel c;
    c.network_id = 0x7FE0;
    c.service_id = uint16_t(i);
    now = 1000 + i;
    h.selected(&c, i);
  }
  // Nine selections: the ninth overwrote the first.
  ASSERT_EQ(h.getChannel(out, 0), 0u);
  EXPECT_EQ(out.getServiceID(), 9);
  ASSERT_EQ(h.getChannel(out, 7), 0u);
  EXPECT_EQ(out.getServiceID(), 2);
  EXPECT_EQ(h.getChannel(out, 8), 0x80000001u);
  const HistoryManager::Entry* e = h.getViewChannel(0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->tag, 9u);
  EXPECT_EQ(e->selectedAt, 1009);
  EXPECT_EQ(e->leftAt, 0);
  now = 2000;
  h.selected(nullptr, 0);
  EXPECT_EQ(h.getViewChannel(0)->leftAt, 2000);
  EXPECT_EQ(h.getViewChannel(1)->leftAt, 0);

  struct Case {
    uint16_t network;
    HistoryManager::Category category;
  };
  for (Case c : {Case{4, HistoryManager::kBs}, Case{6, HistoryManager::kCs}, Case{7, HistoryManager::kCs},
                 Case{0x7FE0, HistoryManager::kTerrestrial}}) {
    CVantorChannel ch;
    ch.network_id = c.network;
    ch.service_id = 0x0101;
    h.selected(&ch, 0);
    ASSERT_TRUE(h.lastChannel(c.category, out)) << c.network;
    EXPECT_EQ(out.getNetworkID(), c.network);
  }
  EXPECT_FALSE(h.lastChannel(HistoryManager::kMobile, out));
  HistoryManager* made = createHistoryManager();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getViewChannel(0), nullptr);
  destroyHistoryManager(made);
}

}  // namespace
