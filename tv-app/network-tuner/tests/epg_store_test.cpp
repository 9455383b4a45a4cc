// The programme-guide store over streams built here: the stream's sections and what ends them,
// the merge cases (split filler, cut, moved followers, moved events, removed events), the text
// caps and lengths, the 8-day limits, references, the per-service event limit, the counted
// initialisations and the refusal of unknown sources.
#include <string.h>

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tv-app/network-tuner/guide/epg_store.h"

namespace {

constexpr int64_t kBase = 20000LL * 86400;  // a UTC midnight on the store's injected clock
constexpr int64_t kHour = 3600;
int64_t g_now = kBase + 5 * kHour;
int64_t fixed_clock() { return g_now; }

struct Event {
  int64_t start;
  int32_t duration;
  uint16_t sid, eid;
  uint8_t state = 2;
  std::vector<uint8_t> name = {}, description = {};
  bool extended = false;
};

class Stream {
 public:
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) { u8(uint8_t(v >> 8)), u8(uint8_t(v)); }
  void u32(uint32_t v) { u16(uint16_t(v >> 16)), u16(uint16_t(v)); }
};

// One stream: transport streams, services (stream id, service id) and events.
std::vector<uint8_t> stream(uint8_t source, const std::vector<uint16_t>& streams,
                            const std::vector<std::pair<uint16_t, uint16_t>>& services,
                            const std::vector<Event>& events) {
  Stream s;
  s.u32(0xAAAAAAAA);
  for (uint16_t id : streams) s.u16(1), s.u16(id), s.u32(100), s.u32(7);
  s.u32(0xBBBBBBBB);
  for (auto [ts, sid] : services) {
    s.u16(0), s.u16(ts), s.u16(sid), s.u16(0), s.u32(100);
    if (source != 1) {
      s.u8(1);  // one block, skipped
      s.u16(0), s.u8(0), s.u8(3), s.u8(9), s.u8(9), s.u8(9);
    }
  }
  s.u32(0xCCCCCCCC);
  for (const Event& e : events) {
    s.u32(uint32_t(e.start)), s.u32(uint32_t(e.duration)), s.u16(e.sid), s.u16(e.eid);
    s.u8(2), s.u8(e.state), s.u8(0), s.u8(0);  // kind, state, status, no groups
    s.u8(1), s.u8(1), s.u8(0), s.u8(0);        // one video, one audio component
    s.u8(e.extended ? 1 : 0), s.u8(0);
    s.u8(0xB3), s.u8(0x00);
    for (int i = 0; i < 14; ++i) s.u8(uint8_t(i));
    if (e.extended) {
      s.u8(uint8_t(e.name.size())), s.u8(uint8_t(e.description.size()));
      s.b.insert(s.b.end(), e.name.begin(), e.name.end());
      s.b.insert(s.b.end(), e.description.begin(), e.description.end());
      for (int i = 0; i < 11; ++i) s.u8(uint8_t(0x10 + i));
    }
    if (source != 1) {
      s.u8(0);  // no rating
      s.u8(0);  // no blocks
    }
  }
  // Padding so the last event is followed by more than nothing: the loop reads while more
  // than 21 bytes remain.
  return s.b;
}

void load(const std::vector<uint8_t>& bytes, uint8_t source = 1) {
  NtEpg_load_epg_data(source, bytes.data(), uint32_t(bytes.size()));
}

// The service's ring from its first event: (offset from the base, duration, event id, state).
using Ring = std::vector<std::tuple<int64_t, int32_t, uint16_t, uint8_t>>;
Ring ring(uint16_t sid, uint8_t source = 1) {
  Ring out;
  NtEpgService* s = nullptr;
  if (NtEpg_DRTPF_Model_EPG_GetEpgService(source, sid, &s) != 0) return out;
  if (NtEpgEvent* e = s->first) do {
      out.emplace_back(e->start - kBase, e->duration, e->event_id, e->event_id_state);
      e = e->next;
    } while (e != s->first && out.size() < 70000);
  EXPECT_EQ(out.size(), s->event_count);
  NtEpg_DRTPF_Model_EPG_ReleaseEpgService(source);
  return out;
}

// An 8-unit text of n alphanumeric characters (locking shift into the alphanumeric set).
std::vector<uint8_t> alnum(size_t n, uint8_t c = 'A') {
  std::vector<uint8_t> t(n, c);
  if (n) t[0] = 0x0E;
  return t;
}

class EpgStore : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = kBase + 5 * kHour;
    NtEpg_Epg_SetClock(fixed_clock);
    NtEpg_Epg_Initialize();
  }
  void TearDown() override {
    NtEpg_Epg_Finalize();
    NtEpg_Epg_SetClock(nullptr);
  }
  std::vector<uint8_t> one(const std::vector<Event>& events) {
    return stream(1, {0x7fe0}, {{0x7fe0, 0x400}}, events);
  }
};

constexpr int64_t kSpan = NtEpg_kSpan;
const auto F = [](int64_t from, int64_t to) { return std::make_tuple(from, int32_t(to - from), uint16_t(0), uint8_t(0)); };
const auto E = [](int64_t from, int64_t to, uint16_t id) { return std::make_tuple(from, int32_t(to - from), id, uint8_t(2)); };
const int64_t h10 = 10 * kHour, h11 = 11 * kHour, h12 = 12 * kHour, h13 = 13 * kHour;

TEST_F(EpgStore, MergeCasesAsATable) {
  struct Case {
    const char* what;
    std::vector<std::vector<Event>> loads;  // one stream per load, in order
    Ring expected;
  };
  const Case cases[] = {
      {"an event splits the covering filler",
       {{{kBase + h10, int32_t(kHour), 0x400, 1}}},
       {F(0, h10), E(h10, h11, 1), F(h11, kSpan)}},
      {"a later overlapping event cuts the earlier one",
       {{{kBase + h10, int32_t(kHour), 0x400, 1}, {kBase + h10 + 1800, int32_t(kHour), 0x400, 2}}},
       {F(0, h10), E(h10, h10 + 1800, 1), E(h10 + 1800, h11 + 1800, 2), F(h11 + 1800, kSpan)}},
      {"followers inside a new event move to its end; one left without time goes",
       {{{kBase + h10 + 1800, 1800, 0x400, 1}, {kBase + h11, int32_t(2 * kHour), 0x400, 2}},
        {{kBase + h10, int32_t(2 * kHour), 0x400, 3}}},
       {F(0, h10), E(h10, h12, 3), E(h12, h13, 2), F(h13, kSpan)}},
      {"an event whose times changed is moved",
       {{{kBase + h10, int32_t(kHour), 0x400, 1}}, {{kBase + 14 * kHour, int32_t(kHour), 0x400, 1}}},
       {F(0, h10), F(h11, 14 * kHour), E(14 * kHour, 15 * kHour, 1), F(15 * kHour, kSpan)}},
      {"the same event twice changes nothing",
       {{{kBase + h10, int32_t(kHour), 0x400, 1}}, {{kBase + h10, int32_t(kHour), 0x400, 1}}},
       {F(0, h10), E(h10, h11, 1), F(h11, kSpan)}},
      {"events without time, without broadcast id or outside the 8 days are dropped",
       {{{kBase + h10, 0, 0x400, 1},
         {kBase + h11, int32_t(kHour), 0x400, 2, 0},
         {kBase - 2 * kHour, int32_t(kHour), 0x400, 3},
         {kBase + kSpan, 60, 0x400, 4}}},
       {F(0, kSpan)}},
      {"an event running at the base day is kept; the last second is inside",
       {{{kBase - kHour, int32_t(2 * kHour), 0x400, 1}, {kBase + kSpan - 1, 1, 0x400, 2}}},
       {E(-kHour, kHour, 1), F(kHour, kSpan - 1), E(kSpan - 1, kSpan, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NtEpg_Epg_Finalize();
    NtEpg_Epg_Initialize();
    for (const auto& events : c.loads) load(one(events));
    EXPECT_EQ(ring(0x400), c.expected);
  }
}

TEST_F(EpgStore, QueriesByIdAndByTime) {
  load(one({{kBase + h10, int32_t(kHour), 0x400, 0x81}, {kBase + h12, 0, 0x400, 1}}));
  NtEpgResult r{};
  // By id (kind 3, and kind 1 falling back to it).
  ASSERT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(1, 3, 0x400, 0x81, 0, &r), 0u);
  EXPECT_EQ(r.event->start, kBase + h10);
  NtEpg_DRTPF_Model_EPG_ReleaseEpgEvent(1, 0x400);
  ASSERT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(1, 1, 0x400, 0x81, 0, &r), 0u);
  NtEpg_DRTPF_Model_EPG_ReleaseEpgEvent(1, 0x400);
  EXPECT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(1, 3, 0x400, 0x01, 0, &r), NtEpg_kRefused);
  EXPECT_EQ(r.event, nullptr);
  EXPECT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(1, 3, 0x401, 0x81, 0, &r), NtEpg_kNothing);
  // The present record is left empty by the store: it has ended.
  EXPECT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(1, 0, 0x400, 0, 0, &r), NtEpg_kRefused);
  EXPECT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(1, 9, 0x400, 0, 0, &r), NtEpg_kRefused);

  // By time (kind 2): inside the event, inside the fillers, the index's edges.
  struct At {
    int64_t t;
    uint32_t rc;
    int64_t start;
  } const times[] = {
      {kBase + h10 + 59 * 60, 0, kBase + h10},
      {kBase + h10 - 1, 0, kBase},
      {kBase + 3 * 86400, 0, kBase + h11},
      {kBase + kSpan - 1, 0, kBase + h11},
      {kBase + kSpan, NtEpg_kRefused, 0},
      {kBase - 1, NtEpg_kRefused, 0},
  };
  for (const At& a : times) {
    SCOPED_TRACE(a.t - kBase);
    EXPECT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(1, 2, 0x400, 0, a.t, &r), a.rc);
    if (a.rc == 0) {
      EXPECT_EQ(r.event->start, a.start);
      NtEpg_DRTPF_Model_EPG_ReleaseEpgEvent(1, 0x400);
    }
  }
  // The lock-free twin under the caller's own lock.
  ASSERT_EQ(NtEpg_DRTPF_Model_EPG_LockEpgData(1), 0u);
  EXPECT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent_WithoutLock(1, 2, 0x400, 0, kBase + h10, &r), 0u);
  EXPECT_EQ(r.event->event_id, 0x81);
  EXPECT_EQ(NtEpg_DRTPF_Model_EPG_UnLockEpgData(1), 0u);
}

// A guide that starts after the moment asked for (the programme list's window opens at
// midnight UTC; a broadcaster's guide opens hours later): the time query answers the first
// event that ends after the moment, before the guide, inside an event or in a gap, and
// nothing past the guide's end. The ring without a leading filler comes from an event that
// covered the whole index and then moved to 01:00.
TEST_F(EpgStore, TimeQueryAnswersTheFirstEventEndingAfterTheMoment) {
  load(one({{kBase, int32_t(kSpan), 0x400, 1}}));
  load(one({{kBase + kHour, int32_t(kHour), 0x400, 1}, {kBase + 3 * kHour, int32_t(kHour), 0x400, 2}}));
  ASSERT_EQ(ring(0x400), (Ring{E(kHour, 2 * kHour, 1), E(3 * kHour, 4 * kHour, 2)}));
  struct At {
    int64_t t;
    uint32_t rc;
    uint16_t id;
  } const times[] = {
      {kBase, 0, 1},                  // before the guide: its first programme
      {kBase + kHour + 1800, 0, 1},   // inside the first
      {kBase + 2 * kHour, 0, 2},      // the first has ended: the gap's next
      {kBase + 2 * kHour + 1800, 0, 2},
      {kBase + 4 * kHour - 1, 0, 2},  // the last second of the last
      {kBase + 4 * kHour, NtEpg_kRefused, 0},
      {kBase + 5 * 86400, NtEpg_kRefused, 0},
  };
  for (const At& a : times) {
    SCOPED_TRACE(a.t - kBase);
    NtEpgResult r{};
    EXPECT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(1, 2, 0x400, 0, a.t, &r), a.rc);
    if (a.rc != 0) {
      EXPECT_EQ(r.event, nullptr);
      continue;
    }
    ASSERT_NE(r.event, nullptr);
    EXPECT_EQ(r.event->event_id, a.id);
    // The caller walks the ring from the answer in start order.
    EXPECT_EQ(r.event->next->event_id, a.id == 1 ? 2 : 1);
    NtEpg_DRTPF_Model_EPG_ReleaseEpgEvent(1, 0x400);
  }
}

TEST_F(EpgStore, StreamShapesThatEndTheLoad) {
  const uint8_t tiny[3] = {0xAA, 0xAA, 0xAA};
  g_now = kBase + 86400 + 60;
  NtEpg_load_epg_data(1, tiny, 3);
  EXPECT_EQ(NtEpg_Epg_BaseDay(1), kBase + 86400);  // only the base day moved
  g_now = kBase + 60;

  std::vector<uint8_t> wrongMarker = one({{kBase + h10, int32_t(kHour), 0x400, 1}});
  wrongMarker[0] = 0xBB, wrongMarker[1] = 0xBB, wrongMarker[2] = 0xBB, wrongMarker[3] = 0xBB;
  load(wrongMarker);
  EXPECT_TRUE(ring(0x400).empty());

  // A service of a stream the transport-stream section lacks is skipped; a new service
  // without events answers a time query with its covering filler.
  load(stream(1, {0x7fe0}, {{0x7fe1, 0x500}, {0x7fe0, 0x400}}, {}));
  EXPECT_TRUE(ring(0x500).empty());
  NtEpgResult r{};
  ASSERT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(1, 2, 0x400, 0, kBase + 4 * 86400, &r), 0u);
  EXPECT_EQ(r.event->event_id_state, 0);
  NtEpg_DRTPF_Model_EPG_ReleaseEpgEvent(1, 0x400);

  // An event of an unknown service ends the load: what came before it stays.
  load(one({{kBase + h10, int32_t(kHour), 0x400, 1}, {kBase + h12, int32_t(kHour), 0x999, 2},
            {kBase + h13, int32_t(kHour), 0x400, 3}}));
  EXPECT_EQ(ring(0x400), (Ring{F(0, h10), E(h10, h11, 1), F(h11, kSpan)}));

  // A stream cut inside the last header keeps the events before it.
  std::vector<uint8_t> cut = one({{kBase + h12, int32_t(kHour), 0x400, 4}, {kBase + h13, int32_t(kHour), 0x400, 5}});
  cut.resize(cut.size() - 20);
  load(cut);
  EXPECT_EQ(ring(0x400).size(), 5u);
}

TEST_F(EpgStore, TextsAreCappedConvertedAndMeasuredInSixteenBits) {
  Event e{kBase + h10, int32_t(kHour), 0x400, 1};
  e.extended = true;
  e.name = alnum(120);         // 96 source bytes kept, the rest skipped
  e.description = alnum(161);  // 160 characters and the terminator: the whole 322-byte buffer
  Event after{kBase + h12, int32_t(kHour), 0x400, 2};
  after.extended = true;
  after.description = alnum(200);  // 192 kept: 191 characters do not fit, so no text
  load(stream(2, {0x4010}, {{0x4010, 0x400}}, {e, after}), 2);
  NtEpgResult r{};
  ASSERT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(2, 3, 0x400, 1, 0, &r), 0u);
  const NtEpgEvent* ev = r.event;
  EXPECT_EQ(ev->extended_present, 1);
  EXPECT_EQ(ev->name_length, 95 * 2 + 2);  // the shift byte, 95 characters and the terminator
  EXPECT_EQ(ev->description_length, 322);
  ASSERT_NE(ev->name, nullptr);
  EXPECT_EQ(ev->name[1], 0xFF);  // full-width 'A', U+FF21, little-endian
  EXPECT_EQ(ev->name[0], 0x21);
  EXPECT_EQ(ev->extended[0], 0x10);
  EXPECT_EQ(ev->extended[10], 0x1A);
  ASSERT_EQ(ev->audio_count, 1);
  EXPECT_EQ(ev->audio[0], 0);  // the first two of the fourteen bytes
  EXPECT_EQ(ev->audio[1], 1);
  NtEpg_DRTPF_Model_EPG_ReleaseEpgEvent(2, 0x400);
  // The stream stayed aligned: the next event was read whole.
  ASSERT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(2, 3, 0x400, 2, 0, &r), 0u);
  EXPECT_EQ(r.event->start, kBase + h12);
  EXPECT_EQ(r.event->description_length, 0);
  EXPECT_EQ(r.event->description, nullptr);
  NtEpg_DRTPF_Model_EPG_ReleaseEpgEvent(2, 0x400);
}

TEST_F(EpgStore, ReferencesDropAServiceAfterItsReads) {
  const auto bytes = stream(1, {0x7fe0}, {{0x7fe0, 0x400}, {0x7fe0, 0x401}},
                            {{kBase + h10, int32_t(kHour), 0x400, 1}});
  load(bytes);
  NtEpg_increment_epg_data(1, 0x10000 | 0x7fe0);
  load(bytes);
  NtEpg_increment_epg_data(1, 0x10000);  // every transport stream
  EXPECT_EQ(ring(0x400), (Ring{F(0, h10), E(h10, h11, 1), F(h11, kSpan)}));
  NtEpg_clear_epg_data(1, 0x400);
  EXPECT_FALSE(ring(0x400).empty());
  NtEpg_clear_epg_data(1, 0x400);
  EXPECT_TRUE(ring(0x400).empty());
  NtEpgService* s = nullptr;
  ASSERT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgService(1, 0x401, &s), 0u);
  EXPECT_EQ(s->next, s);  // the stream's ring holds the other service alone
  NtEpg_DRTPF_Model_EPG_ReleaseEpgService(1);
  // A service that was never given a reference is not removed by reads.
  load(stream(1, {0x7fe1}, {{0x7fe1, 0x500}}, {}));
  NtEpg_clear_epg_data(1, 0x500);
  EXPECT_FALSE(ring(0x500).empty());
}

TEST_F(EpgStore, ServiceEventCountStopsBeforeItWraps) {
  // Events with gaps: each adds itself and the filler after it, two to the count.
  std::vector<Event> events;
  for (uint32_t i = 0; i < 40000; ++i)
    events.push_back({kBase + int64_t(i) * 10, 5, 0x400, uint16_t(i + 1)});
  load(one(events));
  NtEpgService* s = nullptr;
  ASSERT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgService(1, 0x400, &s), 0u);
  const uint32_t count = s->event_count;
  NtEpg_DRTPF_Model_EPG_ReleaseEpgService(1);
  EXPECT_GE(count, 65530u);
  EXPECT_LE(count, 65535u);
  EXPECT_EQ(ring(0x400).size(), count);
  NtEpgResult q{};
  for (uint16_t id : {1, 32000}) {
    ASSERT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(1, 3, 0x400, id, 0, &q), 0u) << id;
    EXPECT_EQ(q.event->start, kBase + int64_t(id - 1) * 10);
    NtEpg_DRTPF_Model_EPG_ReleaseEpgEvent(1, 0x400);
  }
  EXPECT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(1, 3, 0x400, 40000, 0, &q), NtEpg_kRefused);
}

TEST_F(EpgStore, InitialisationsAreCountedAndUnknownSourcesRefused) {
  load(one({{kBase + h10, int32_t(kHour), 0x400, 1}}));
  NtEpg_Epg_Initialize();  // a second loader
  NtEpg_Epg_Finalize();    // the first goes: the store stays for the second
  EXPECT_EQ(ring(0x400).size(), 3u);
  NtEpg_Epg_Finalize();
  NtEpgService* s = nullptr;
  EXPECT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgService(1, 0x400, &s), NtEpg_kRefused);
  NtEpg_Epg_Initialize();  // for the fixture's finalise

  NtEpgResult r{};
  for (uint8_t source : {0, 4}) {
    SCOPED_TRACE(int(source));
    EXPECT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent(source, 2, 1, 0, kBase, &r), NtEpg_kRefused);
    EXPECT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgEvent_WithoutLock(source, 2, 1, 0, kBase, &r), NtEpg_kRefused);
    EXPECT_EQ(NtEpg_DRTPF_Model_EPG_LockEpgData(source), NtEpg_kRefused);
    EXPECT_EQ(NtEpg_DRTPF_Model_EPG_UnLockEpgData(source), NtEpg_kRefused);
    EXPECT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgService(source, 1, &s), NtEpg_kRefused);
    EXPECT_EQ(NtEpg_DRTPF_Model_EPG_ReleaseEpgService(source), NtEpg_kRefused);
    EXPECT_EQ(NtEpg_DRTPF_Model_EPG_ReleaseEpgEvent(source, 1), NtEpg_kRefused);
    NtEpg_load_epg_data(source, nullptr, 100);
    NtEpg_increment_epg_data(source, 0);
    NtEpg_clear_epg_data(source, 1);
  }
}

}  // namespace
