// The receiver's channel scanner over a fake Vantor channel scanner and preference manager:
// built-in plans and their progress notes, search stops, stop and cancel, the plan's limits and
// the channel-list queries.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "tv-app/receiver-control/scanners/channel_scanner.h"
#include "tv-app/receiver/runtime/frequency_tr.h"

namespace {

CVantorChannel channel(uint16_t network, uint16_t sid) {
  CVantorChannel c;
  c.network_id = network;
  c.transport_stream_id = 0x7FE0;
  c.service_id = sid;
  return c;
}

constexpr uint16_t kGround = 0x7FE0;
constexpr uint16_t kFullSeg = 0x0400;  // television
constexpr uint16_t kOneSeg = 0x0588;   // partial reception

struct FakePrefs : VantorUncounted<IVantorPreferenceManager> {
  std::mutex m;
  eAreaCode area = kAreaCodeUnset;
  CUList lists[4];
  std::vector<int> cleared;
  uint32_t getAreaCode(eAreaCode* out) override {
    std::lock_guard g(m);
    *out = area;
    return 0;
  }
  uint32_t setAreaCode(eAreaCode c) override {
    std::lock_guard g(m);
    area = c;
    return 0;
  }
  uint32_t lockChannelList(VantorBroadcastType) override { return 0; }
  uint32_t getChannelList(VantorBroadcastType t, IUList** out) override {
    *out = &lists[t];
    return 0;
  }
  uint32_t unlockChannelList(VantorBroadcastType) override { return 0; }
  uint32_t clearChannelList(VantorBroadcastType t) override {
    std::lock_guard g(m);
    cleared.push_back(t);
    lists[t].clearAllObjects();
    return 0;
  }
  uint32_t setChannelList(VantorBroadcastType t, IUList* list) override {
    lists[t].clearAllObjects();
    IUIteratorHandle* h = list->createIterator();
    while (h != nullptr) {
      lists[t].addObjectAtLast(new CVantorChannel(*static_cast<CVantorChannel*>(list->getIteratorObject(h))));
      if (list->iteratorNext(&h) != 0) break;
    }
    list->disposeIterator(h);
    return 0;
  }
};

struct Step {
  uint32_t frequency;
  uint16_t tsid;
  int32_t timeout;
};

struct FakeScanner : VantorUncounted<IVantorChannelScanner> {
  std::mutex m;
  std::condition_variable cv;
  std::vector<VantorBroadcastType> starts;
  std::vector<Step> steps;
  int stops = 0, cancels = 0;
  std::map<uint32_t, std::vector<uint16_t>> services;  // channel number -> service ids
  uint32_t answer = 0;                                  // answer of every doScan
  uint32_t blockAt = 0;                                 // channel number whose doScan waits for stop
  bool released = false;
  bool active = false;
  uint32_t start(VantorBroadcastType t, int32_t, const RemoconTable* table, uint32_t count) override {
    std::lock_guard g(m);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(table[0].remocon_number, 0u);
    starts.push_back(t);
    active = true;
    return 0;
  }
  uint32_t stop() override {
    std::lock_guard g(m);
    ++stops;
    released = true;
    cv.notify_all();
    const bool was = active;
    active = false;
    return was ? 0 : kVantorScanNotActive;
  }
  uint32_t cancel() override {
    std::lock_guard g(m);
    ++cancels;
    released = true;
    cv.notify_all();
    active = false;
    return 0;
  }
  uint32_t doScan(uint32_t f, uint16_t tsid, int32_t timeout, IUList* found, IUList*) override {
    std::unique_lock g(m);
    steps.push_back({f, tsid, timeout});
    const uint32_t ch = getChannelNumber(f);
    if (blockAt != 0 && ch == blockAt) cv.wait(g, [&] { return released; });
    for (uint16_t sid : services[ch]) found->addObjectAtLast(new CVantorChannel(channel(kGround, sid)));
    return answer;
  }
};

struct Notes : IReceiverObserver {
  std::mutex m;
  std::condition_variable cv;
  std::vector<note_msg_t> all;
  ChannelScanner* watched = nullptr;
  std::vector<bool> activeAtEnd;  // whether the scanner was still scanning at each end note
  uint32_t notify(const note_msg_t* n) override {
    std::lock_guard g(m);
    if (watched != nullptr && (n->type == 2 || n->type == 42) && n->sub == 3) activeAtEnd.push_back(watched->isActive());
    note_msg_t copy = *n;
    // Scan notes carry the channels found; the receiver frees them, here the check does.
    if (n->type == 2 && n->pointer2 != nullptr) {
      auto* channels = static_cast<CVantorChannel*>(n->pointer2);
      copy.pointer2 = reinterpret_cast<void*>(uintptr_t(channels[0].getServiceID()));
      delete[] channels;
    }
    all.push_back(copy);
    cv.notify_all();
    return 0;
  }
  // Waits for a note of that type and sub; false after 10 s.
  bool waitFor(int32_t type, uint32_t sub) {
    std::unique_lock g(m);
    return cv.wait_for(g, std::chrono::seconds(10), [&] {
      for (auto& n : all)
        if (n.type == type && n.sub == sub) return true;
      return false;
    });
  }
  std::vector<note_msg_t> of(int32_t type, uint32_t sub) {
    std::lock_guard g(m);
    std::vector<note_msg_t> out;
    for (auto& n : all)
      if (n.type == type && n.sub == sub) out.push_back(n);
    return out;
  }
};

struct Rig {
  explicit Rig(int fullseg = 1) : scanner(ReceiverInitParam{0, fullseg, 0, 0, 0}) {
    EXPECT_EQ(scanner.init(0, &library, &prefs), 0u);
    EXPECT_EQ(scanner.addObserver(&notes), 0u);
    notes.watched = &scanner;
  }
  ~Rig() { scanner.term(); }
  // Waits until the scan thread finished the plan.
  bool finished() {
    for (int i = 0; i < 10000 && !scanner.isState(ChannelScanner::kFinished); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return scanner.isState(ChannelScanner::kFinished);
  }
  FakePrefs prefs;
  FakeScanner library;
  Notes notes;
  ChannelScanner scanner;
};

TEST(ChannelScannerPlan, BuiltInFrequencyTables) {
  const auto t = ChannelScanner::builtInFrequencies(0);
  ASSERT_EQ(t.size(), 107u);
  EXPECT_EQ(t[0], 93142857u);
  EXPECT_EQ(t[12], 473142857u);
  EXPECT_EQ(t[51], 707142857u);
  EXPECT_EQ(t[52], 111142857u);
  EXPECT_EQ(t[61], 167142857u);
  EXPECT_EQ(t[106], 251142857u);
  // Channels 104-107 repeat the frequencies of 64-67, which the first match names.
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(getChannelNumber(t[i]), i < 103 ? i + 1 : i + 1 - 40) << i;
  EXPECT_EQ(ChannelScanner::builtInFrequencies(1), std::vector<uint32_t>{216000000u});
  EXPECT_EQ(ChannelScanner::builtInFrequencies(2), (std::vector<uint32_t>{1318000000u, 1318000000u}));
  EXPECT_EQ(ChannelScanner::builtInFrequencies(3), (std::vector<uint32_t>{1613000000u, 1653000000u}));
  EXPECT_TRUE(ChannelScanner::builtInFrequencies(7).empty());
}

TEST(ChannelScannerPlan, RefusalsAndLimits) {
  Rig rig;
  const uint32_t custom[] = {473142857u};
  EXPECT_EQ(rig.scanner.prepare(2, 0, custom, 1, false, false), 0x80000006u);
  EXPECT_EQ(rig.scanner.prepare(3, 0, custom, 1, false, false), 0x80000006u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.scanner.prepare(0, -1, custom, 1, false, false), 0u);
  // A fifth entry is refused and leaves the plan as it was.
  EXPECT_EQ(rig.scanner.prepare(0, -1, custom, 1, false, false), 0x80000002u);
  EXPECT_EQ(rig.scanner.stop(), 0x80000002u);  // not scanning
  EXPECT_EQ(rig.scanner.cancel(), 0x80000002u);
  EXPECT_EQ(rig.scanner.addObserver(&rig.notes), 0x80000002u);
  EXPECT_EQ(rig.scanner.addObserver(nullptr), 0x80000001u);
  Notes other;
  EXPECT_EQ(rig.scanner.removeObserver(&other), 0x80000001u);
  EXPECT_EQ(rig.scanner.setAreaCode(9), 0x80000001u);
  EXPECT_EQ(rig.scanner.setAreaCode(63), 0x80000001u);
  EXPECT_EQ(rig.scanner.setAreaCode(13), 0u);
  EXPECT_EQ(rig.prefs.area, 13);
  ChannelScanner bare(ReceiverInitParam{0, 1, 0, 0, 0});
  EXPECT_EQ(bare.init(0, nullptr, &rig.prefs), 0x80000001u);
  EXPECT_EQ(bare.init(0, &rig.library, nullptr), 0x80000001u);
}

TEST(ChannelScannerScan, TerrestrialProgressThenBs) {
  Rig rig;
  rig.library.services[27] = {kFullSeg, kOneSeg};
  ASSERT_EQ(rig.scanner.prepare(0, -1, nullptr, 0, false, false), 0u);
  ASSERT_EQ(rig.scanner.prepare(2, -1, nullptr, 0, false, false), 0u);
  ASSERT_EQ(rig.scanner.start(), 0u);
  ASSERT_TRUE(rig.notes.waitFor(2, 3));
  EXPECT_TRUE(rig.scanner.isState(ChannelScanner::kFinished));
  EXPECT_EQ(rig.prefs.area, 23);  // an unset area code becomes 23 before a terrestrial run
  EXPECT_EQ(rig.notes.of(2, 1).size(), 1u);
  const auto progress = rig.notes.of(2, 2);
  ASSERT_EQ(progress.size(), 109u);
  for (uint32_t i = 0; i < 109; ++i) {
    EXPECT_EQ(progress[i].word1, i + 1);
    EXPECT_EQ(progress[i].word2, 109u);
  }
  EXPECT_EQ(progress[26].count, getFrequency(27));
  EXPECT_EQ(progress[26].word3, 2u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(progress[26].pointer2), kFullSeg);
  EXPECT_EQ(progress[25].word3, 0u);
  std::lock_guard g(rig.library.m);
  EXPECT_EQ(rig.library.starts, (std::vector<VantorBroadcastType>{0, 2}));
  ASSERT_EQ(rig.library.steps.size(), 109u);
  EXPECT_EQ(rig.library.steps[0].timeout, 6000);
  EXPECT_EQ(rig.library.steps[0].tsid, 0);
  EXPECT_EQ(rig.library.steps[107].tsid, 0x40F1);
  EXPECT_EQ(rig.library.steps[108].tsid, 0x40F2);
  EXPECT_EQ(rig.library.steps[108].timeout, 20000);
  EXPECT_EQ(rig.library.stops, 2);  // each entry's run ended
  // Both used types were cleared at the start.
  EXPECT_EQ(rig.prefs.cleared, (std::vector<int>{0, 2}));
}

TEST(ChannelScannerScan, CustomTableKeepsTimeoutRule) {
  Rig rig;
  const uint32_t custom[] = {getFrequency(13), getFrequency(20)};
  ASSERT_EQ(rig.scanner.prepare(1, 1500, custom, 2, false, false), 0u);
  ASSERT_EQ(rig.scanner.start(), 0u);
  ASSERT_TRUE(rig.notes.waitFor(2, 3));
  const auto progress = rig.notes.of(2, 2);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[1].word1, 2u);
  EXPECT_EQ(progress[1].word2, 2u);
  std::lock_guard g(rig.library.m);
  EXPECT_EQ(rig.library.steps[1].frequency, getFrequency(20));
  EXPECT_EQ(rig.library.steps[1].timeout, 1500);
}

struct SearchCase {
  int fullseg;
  bool stopOnAny;
  uint32_t stopChannel;  // word1 of the last note
  uint32_t match;        // its count
  uint32_t allOneSeg;    // its word3
};

class ChannelScannerSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ChannelScannerSearch, StopsAtTheFirstServiceOfItsKind) {
  const SearchCase c = GetParam();
  Rig rig(c.fullseg);
  rig.library.services[14] = {kOneSeg};
  rig.library.services[16] = {kFullSeg, kOneSeg};
  ASSERT_EQ(rig.scanner.prepare(0, -1, nullptr, 0, true, c.stopOnAny), 0u);
  ASSERT_EQ(rig.scanner.start(), 0u);
  ASSERT_TRUE(rig.notes.waitFor(42, 3));
  ASSERT_TRUE(rig.finished());
  const auto first = rig.notes.of(42, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].word2, 1u);
  EXPECT_EQ(first[0].count, 1u);
  const auto last = rig.notes.of(42, 3);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].word1, c.stopChannel);
  EXPECT_EQ(last[0].count, c.match);
  EXPECT_EQ(last[0].word3, c.allOneSeg);
  {
    // The search has ended when its end note comes: a selection made on it is taken.
    std::lock_guard g(rig.notes.m);
    EXPECT_EQ(rig.notes.activeAtEnd, std::vector<bool>{false});
  }
  const auto steps = rig.notes.of(42, 2);
  ASSERT_EQ(steps.size(), c.stopChannel - 1);
  EXPECT_EQ(steps[0].word1, 1u);
  EXPECT_EQ(steps[0].word2, 2u);
  EXPECT_EQ(steps[0].count, 1u);  // no service on channel 1
  if (c.stopChannel > 14) {
    EXPECT_EQ(steps[13].word1, 14u);
    EXPECT_EQ(steps[13].count, 0u);
    EXPECT_EQ(steps[13].word3, 1u);
  }
  std::lock_guard g(rig.library.m);
  EXPECT_EQ(rig.library.steps.size(), c.stopChannel);
  EXPECT_EQ(rig.library.stops, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelScannerSearch,
                         ::testing::Values(SearchCase{1, false, 16, 1, 0}, SearchCase{1, true, 14, 0, 1},
                                           SearchCase{0, false, 14, 1, 1}));

TEST(ChannelScannerSearch, NothingFoundEndsWithTheLastChannel) {
  Rig rig;
  const uint32_t custom[] = {getFrequency(13), getFrequency(14)};
  ASSERT_EQ(rig.scanner.prepare(0, -1, custom, 2, true, false), 0u);
  ASSERT_EQ(rig.scanner.start(), 0u);
  ASSERT_TRUE(rig.notes.waitFor(42, 3));
  const auto last = rig.notes.of(42, 3);
  EXPECT_EQ(last[0].word1, 14u);
  EXPECT_EQ(last[0].count, 1u);
  EXPECT_EQ(rig.notes.of(42, 2).size(), 1u);  // no step note for the last frequency
}

TEST(ChannelScannerControl, StopDuringAStepKeepsResults) {
  Rig rig;
  rig.library.blockAt = 5;
  ASSERT_EQ(rig.scanner.prepare(0, -1, nullptr, 0, false, false), 0u);
  ASSERT_EQ(rig.scanner.start(), 0u);
  for (int i = 0; i < 10000; ++i) {
    {
      std::lock_guard g(rig.library.m);
      if (rig.library.steps.size() == 5) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(rig.scanner.isActive());
  ASSERT_EQ(rig.scanner.stop(), 0u);
  EXPECT_TRUE(rig.scanner.isState(ChannelScanner::kStopped));
  EXPECT_EQ(rig.scanner.stop(), 0x80000002u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard g(rig.library.m);
  EXPECT_LE(rig.library.steps.size(), 6u);
  EXPECT_EQ(rig.library.stops, 1);
  EXPECT_EQ(rig.library.cancels, 0);
  EXPECT_EQ(rig.prefs.cleared, std::vector<int>{0});  // only the clearing at start
}

TEST(ChannelScannerControl, CancelDuringAStepClearsUsedLists) {
  Rig rig;
  rig.library.blockAt = 3;
  ASSERT_EQ(rig.scanner.prepare(0, -1, nullptr, 0, false, false), 0u);
  ASSERT_EQ(rig.scanner.start(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(rig.scanner.cancel(), 0u);
  EXPECT_TRUE(rig.scanner.isState(ChannelScanner::kCancelled));
  std::lock_guard g(rig.library.m);
  EXPECT_EQ(rig.library.cancels, 1);
  EXPECT_EQ(rig.prefs.cleared, (std::vector<int>{0, 0}));
}

TEST(ChannelScannerControl, CancelAfterFinishClearsWithoutLibraryCancel) {
  Rig rig;
  const uint32_t custom[] = {getFrequency(13)};
  ASSERT_EQ(rig.scanner.prepare(0, -1, custom, 1, false, false), 0u);
  ASSERT_EQ(rig.scanner.start(), 0u);
  ASSERT_TRUE(rig.notes.waitFor(2, 3));
  ASSERT_TRUE(rig.finished());
  ASSERT_EQ(rig.scanner.cancel(), 0u);
  std::lock_guard g(rig.library.m);
  EXPECT_EQ(rig.library.cancels, 0);
  EXPECT_EQ(rig.prefs.cleared, (std::vector<int>{0, 0}));
}

TEST(ChannelScannerControl, LibraryEndAnswerFinishesWithoutNote) {
  Rig rig;
  rig.library.answer = 0xC0040027u;
  ASSERT_EQ(rig.scanner.prepare(0, -1, nullptr, 0, false, false), 0u);
  ASSERT_EQ(rig.scanner.start(), 0u);
  ASSERT_TRUE(rig.finished());
  EXPECT_TRUE(rig.notes.of(2, 2).empty());
  EXPECT_TRUE(rig.notes.of(2, 3).empty());
  // The plan is over: a new one can be prepared and run.
  rig.library.answer = 0;
  const uint32_t custom[] = {getFrequency(13)};
  ASSERT_EQ(rig.scanner.prepare(0, -1, custom, 1, false, false), 0u);
  ASSERT_EQ(rig.scanner.start(), 0u);
  ASSERT_TRUE(rig.notes.waitFor(2, 3));
}

TEST(ChannelScannerLists, PresetsThenLibraryLists) {
  Rig rig;
  CVantorChannel out;
  int32_t code = -1;
  EXPECT_EQ(rig.scanner.getChannel(out, code, 4, 0), 0x80000001u);
  EXPECT_EQ(rig.scanner.getChannel(out, code, 0, 0), 0x80000000u);
  EXPECT_EQ(rig.scanner.getChannelNums(4, nullptr), 0u);
  // Library lists: code 0, looked up by network and service id over all types.
  rig.prefs.lists[2].addObjectAtLast(new CVantorChannel(channel(4, 0x0101)));
  rig.prefs.lists[0].addObjectAtLast(new CVantorChannel(channel(kGround, kFullSeg)));
  EXPECT_EQ(rig.scanner.getChannel(out, code, 2, 0), 0u);
  EXPECT_EQ(out.getServiceID(), 0x0101);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rig.scanner.getChannel(out, code, (4u << 16) | 0x0101), 0u);
  EXPECT_EQ(rig.scanner.getChannel(out, code, (4u << 16) | 0x0102), 0x80000000u);
  // A terrestrial preset list answers with its code and is the only one searched by key.
  const CVantorChannel presets[] = {channel(kGround, 0x0410), channel(kGround, 0x0420), channel(kGround, 0x0430)};
  EXPECT_EQ(rig.scanner.setChannelList(4, presets, 3, 2), 0x80000001u);
  EXPECT_EQ(rig.scanner.setChannelList(0, presets, 3, 2), 0u);
  uint32_t n = 0;
  EXPECT_EQ(rig.scanner.getChannelNums(0, &n), 3u);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(rig.prefs.lists[0].getSize(), 3u);  // handed to the preference manager
  EXPECT_EQ(rig.scanner.getChannel(out, code, 0, 1), 0u);
  EXPECT_EQ(out.getServiceID(), 0x0420);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(rig.scanner.getChannel(out, code, 0, 3), 0x80000000u);
  EXPECT_EQ(rig.scanner.getChannel(out, code, (uint32_t(kGround) << 16) | 0x0430), 0u);
  EXPECT_EQ(out.getServiceID(), 0x0430);
  EXPECT_EQ(rig.scanner.getChannel(out, code, (4u << 16) | 0x0101), 0x80000000u);
  EXPECT_EQ(rig.scanner.getChannelNums(2, nullptr), 1u);
  // A scan start empties the used type's preset list.
  const uint32_t custom[] = {getFrequency(13)};
  ASSERT_EQ(rig.scanner.prepare(0, -1, custom, 1, false, false), 0u);
  ASSERT_EQ(rig.scanner.start(), 0u);
  ASSERT_TRUE(rig.notes.waitFor(2, 3));
  EXPECT_EQ(rig.scanner.getChannelNums(0, nullptr), 0u);
}

}  // namespace
