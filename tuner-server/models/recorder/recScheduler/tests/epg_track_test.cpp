// EPG tracking against a small programme guide behind the scheduler's guide operations: moved
// programmes found again by series name within 4 h, the closest episode, names that match on
// their first five characters, extensions of a programme being recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/broadcast.h"
#include "tuner-server/models/recorder/recScheduler/epg_track_manager.h"
#include "tuner-server/models/recorder/recScheduler/tests/scheduler_double.h"

namespace resv_test {
namespace {

constexpr int32_t kStartOfTest = 1797102000;  // 2026-12-12 19:00:00 Japan time

int32_t now() { return static_cast<int32_t>(pmo_time_getsystem()); }

// Names in 8-unit code: two-byte hiragana of the default Kanji set (row 0x24).
std::vector<uint8_t> name(std::initializer_list<uint8_t> cells) {
  std::vector<uint8_t> v;
  for (uint8_t c : cells) {
    v.push_back(0x24);
    v.push_back(c);
  }
  return v;
}
const std::vector<uint8_t> kSeriesA = name({0x22, 0x24, 0x26, 0x28, 0x2A, 0x2B});  // 6 characters
const std::vector<uint8_t> kSeriesA2 = name({0x22, 0x24, 0x26, 0x28, 0x2A, 0x2D});  // same first 5
const std::vector<uint8_t> kShort = name({0x22, 0x24, 0x26, 0x28});                 // 4 characters
const std::vector<uint8_t> kShort2 = name({0x22, 0x24, 0x26, 0x2A});

RecSchedEpgEvent programme(uint16_t event_id, int32_t start, int32_t duration, const std::vector<uint8_t>& n) {
  RecSchedEpgEvent e{};
  e.startTime = start;
  e.duration = duration;
  e.serviceId = 0x400;
  e.eventId = event_id;
  e.nameLength = static_cast<uint8_t>(n.size());
  std::memcpy(e.name, n.data(), n.size());
  e.videoComponentType = 0xB3;
  e.audioComponentType = 0x03;
  return e;
}

struct Guide {
  std::vector<RecSchedEpgEvent> events;  // in start order
  RecSchedEpgEvent onAir{};
  bool hasOnAir = false;
  RecSchedEpgEvent following{};
  bool hasFollowing = false;
  std::vector<uint32_t> detectEnd;
};
Guide& guide() {
  static Guide g;
  return g;
}

void* Begin(uint8_t, uint16_t, int32_t from) {
  for (size_t i = 0; i < guide().events.size(); ++i)
    if (guide().events[i].startTime + guide().events[i].duration > from)
      return reinterpret_cast<void*>(i + 1);
  return nullptr;
}
void* Next(void* it) {
  const size_t i = reinterpret_cast<size_t>(it);
  return i < guide().events.size() ? reinterpret_cast<void*>(i + 1) : nullptr;
}
uint32_t Deref(void* it, RecSchedEpgEvent* out) {
  *out = guide().events[reinterpret_cast<size_t>(it) - 1];
  return 0;
}
uint32_t CurrentRec(uint16_t, RecSchedEpgEvent* out) {
  if (!guide().hasOnAir) return 1;
  *out = guide().onAir;
  return 0;
}
uint32_t LatestPf(uint16_t, RecSchedEpgEvent* present, RecSchedEpgEvent* following) {
  if (!guide().hasFollowing) return 1;
  *present = guide().onAir;
  *following = guide().following;
  return 0;
}
uint32_t DetectEnd(uint32_t on) {
  guide().detectEnd.push_back(on);
  return 0;
}

class EpgTrack : public ::testing::Test {
 protected:
  void SetUp() override {
    start_scheduler_test(kStartOfTest - PMO_TIME_JST_OFFSET);
    ASSERT_FALSE(HasFatalFailure());
    guide() = Guide{};
    host_ = host_interface();
    host_.EpgSearchBegin = Begin;
    host_.EpgSearchNext = Next;
    host_.EpgSearchDereference = Deref;
    host_.GetCurrentRecEpgEvent = CurrentRec;
    host_.GetLatestRecEpgPfEvent = LatestPf;
    host_.RequestDetectEventEnd = DetectEnd;
    ASSERT_EQ(RecScheduler_Initialize(nullptr, 100, &host_), 0u);
    ASSERT_EQ(RecScheduler_LoadRecReservationList(), 0u);
  }
  void TearDown() override { end_scheduler_test(); }
  void advance(int64_t seconds) {
    tick(seconds);
    deliver();
  }
  // An EPG reservation of a programme in the guide.
  uint32_t reserve(const RecSchedEpgEvent& ev) {
    d().epg[ev.eventId] = ev;
    RecScheduler_AddReservation(1, ev.serviceId, ev.eventId, 0, 0, 1, 0, 1, nullptr, nullptr, 0);
    return d().addResults.back() == 0 ? d().addIds.back() : 0;
  }
  static ReservationInfo own(uint32_t id) {
    ReservationList* list = nullptr;
    ReservationInfo copy{};
    ReservationInfo* r = nullptr;
    if (RecScheduler_AcquireList(&list) == 0) {
      if (ReservationList_Search(list, id, &r)) copy = *r;
      RecScheduler_ReleaseList();
    }
    return copy;
  }
  static TimerSet last_timer(uint32_t type) {
    std::lock_guard<std::mutex> lock(d().mutex);
    for (auto it = d().timersSet.rbegin(); it != d().timersSet.rend(); ++it)
      if (it->type == type) return *it;
    return {0, 0, 0, 0};
  }
  // Runs the nearest reservation to REC.
  void record(int32_t start) {
    advance(start - 15 - now());
    RecSchedTunerNotification t{0, 0, 1};
    RecScheduler_TunerNotify(&t);
    advance(start - 5 - now());
    RecSchedRecorderNotification r{0, {0, 0, 0}};
    RecScheduler_RecorderNotify(&r);
    ASSERT_EQ(RecScheduler_DebugState(), RecReservationState_REC);
  }

  RecSchedulerHostInterface host_{};
};

TEST_F(EpgTrack, SeriesNamesMatchWholeOrOnTheirFirstFiveCharacters) {
  char a[130], b[130];
  const uint32_t la = EpgTrackManager_SeriesName(kSeriesA.data(), kSeriesA.size(), a);
  const uint32_t lb = EpgTrackManager_SeriesName(kSeriesA2.data(), kSeriesA2.size(), b);
  ASSERT_EQ(la, 10u);  // five two-byte characters
  EXPECT_EQ(std::string(a, la), std::string(b, lb));
  const uint32_t ls = EpgTrackManager_SeriesName(kShort.data(), kShort.size(), a);
  const uint32_t ls2 = EpgTrackManager_SeriesName(kShort2.data(), kShort2.size(), b);
  EXPECT_EQ(ls, 8u);
  EXPECT_NE(std::string(a, ls), std::string(b, ls2));
}

// Titles of one series that differ only in their decorations (a free prefix, a bracketed
// sub-title, an episode number) share one series name, so a moved episode is found by it.
TEST_F(EpgTrack, DecoratedTitlesOfOneSeriesShareTheirName) {
  namespace tg = quarn::tsgen;
  auto series = [](const char* title) {
    const tg::Bytes n = tg::arib(title);
    char out[130];
    const uint32_t length = EpgTrackManager_SeriesName(n.data(), static_cast<uint32_t>(n.size()), out);
    return std::string(out, length);
  };
  const std::string plain = series("映画劇場");
  EXPECT_FALSE(plain.empty());
  for (const char* title : {"[無料]映画劇場", "映画劇場「前編」", "映画劇場＃１２", "映画劇場【新】", "映画劇場#3"})
    EXPECT_EQ(series(title), plain) << title;
  EXPECT_NE(series("映画劇場【字】"), plain);

  const int32_t s = now() + 3600;
  const tg::Bytes first = tg::arib("映画劇場「前編」");
  const tg::Bytes moved_name = tg::arib("[無料]映画劇場「後編」");
  const uint32_t id = reserve(programme(0x10, s, 1800, std::vector<uint8_t>(first.begin(), first.end())));
  ASSERT_NE(id, 0u);
  guide().events = {programme(0x12, s + 3600, 1800, std::vector<uint8_t>(moved_name.begin(), moved_name.end()))};
  EXPECT_EQ(RecScheduler_UpdateReservations(1), 0u);
  EXPECT_EQ(own(id).eventId, 0x12u);
  EXPECT_EQ(own(id).startTime, s + 3600);
}

// A programme moved by 3 h 59 min is followed (times, event id, name; the selection re-armed);
// by 4 h 1 min it is not found and the reservation is no longer determinate.
TEST_F(EpgTrack, MovedProgrammesWithinFourHours) {
  const int32_t s = now() + 3600;
  const uint32_t id = reserve(programme(0x10, s, 1800, kSeriesA));
  ASSERT_NE(id, 0u);
  ASSERT_EQ(own(id).determinate, 1u);
  const int32_t moved = s + 3 * 3600 + 59 * 60;
  guide().events = {programme(0x11, s + 1800, 1800, kShort), programme(0x12, moved, 2400, kSeriesA2)};
  EXPECT_EQ(RecScheduler_UpdateReservations(1), 0u);
  ReservationInfo r = own(id);
  EXPECT_EQ(r.startTime, moved);
  EXPECT_EQ(r.endTime, moved + 2400);
  EXPECT_EQ(r.eventId, 0x12u);
  EXPECT_EQ(std::memcmp(r.epgInfo.eventName, kSeriesA2.data(), kSeriesA2.size()), 0);
  EXPECT_EQ(r.determinate, 1u);
  EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_SELECT_CHANNEL).seconds, uint32_t(moved - now() - 15));

  // Moved again, now 4 h 1 min away from the reservation's start.
  guide().events = {programme(0x12, moved + 4 * 3600 + 60, 2400, kSeriesA)};
  EXPECT_EQ(RecScheduler_UpdateReservations(1), 0u);
  r = own(id);
  EXPECT_EQ(r.startTime, moved);
  EXPECT_EQ(r.determinate, 0u);
}

// The default test broadcast's guide (as tsgen sends it in the EIT schedule, names in 8-unit
// code): a programme moved by 3 h 59 min is followed, by 4 h 1 min it is lost.
TEST_F(EpgTrack, TracksTheTestBroadcastsGuide) {
  namespace tg = quarn::tsgen;
  const tg::BroadcastSpec spec = tg::default_preset(kStartOfTest - PMO_TIME_JST_OFFSET);
  const tg::ServiceSpec& svc = spec.streams[0].services[0];
  std::vector<tg::Programme> programmes = tg::programme_guide(kStartOfTest - PMO_TIME_JST_OFFSET, svc);
  auto to_guide = [&] {
    guide().events.clear();
    for (const auto& p : programmes) {
      const tg::Bytes name = tg::arib(p.name);
      guide().events.push_back(programme(p.event_id, static_cast<int32_t>(p.start_jst), static_cast<int32_t>(p.duration),
                                         std::vector<uint8_t>(name.begin(), name.end())));
      guide().events.back().serviceId = svc.service_id;
    }
    std::sort(guide().events.begin(), guide().events.end(),
              [](const RecSchedEpgEvent& a, const RecSchedEpgEvent& b) { return a.startTime < b.startTime; });
  };
  // The first programme starting at least two hours from now.
  size_t k = 0;
  while (programmes[k].start_jst < now() + 7200) ++k;
  to_guide();
  RecSchedEpgEvent ev{};
  for (const auto& e : guide().events)
    if (e.eventId == programmes[k].event_id) ev = e;
  const uint32_t id = reserve(ev);
  ASSERT_NE(id, 0u);
  const int32_t start = ev.startTime;

  programmes[k].start_jst += 3 * 3600 + 59 * 60;
  to_guide();
  EXPECT_EQ(RecScheduler_UpdateReservations(1), 0u);
  ReservationInfo r = own(id);
  EXPECT_EQ(r.startTime, start + 3 * 3600 + 59 * 60);
  EXPECT_EQ(r.endTime, r.startTime + static_cast<int32_t>(programmes[k].duration));
  EXPECT_EQ(r.eventId, programmes[k].event_id);
  EXPECT_EQ(r.determinate, 1u);
  EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_SELECT_CHANNEL).seconds, uint32_t(r.startTime - now() - 15));

  programmes[k].start_jst += 4 * 3600 + 60;
  to_guide();
  EXPECT_EQ(RecScheduler_UpdateReservations(1), 0u);
  r = own(id);
  EXPECT_EQ(r.startTime, start + 3 * 3600 + 59 * 60);
  EXPECT_EQ(r.determinate, 0u);
}

TEST_F(EpgTrack, TheClosestEpisodeWinsAndAnOpenDurationKeepsTheLength) {
  const int32_t s = now() + 3600;
  const uint32_t id = reserve(programme(0x10, s, 1800, kSeriesA));
  guide().events = {programme(0x20, s - 1200, 600, kSeriesA), programme(0x21, s + 600, 1800, kSeriesA),
                    programme(0x22, s + 3000, 1800, kSeriesA)};
  RecScheduler_UpdateReservations(1);
  EXPECT_EQ(own(id).eventId, 0x21u);
  // The guide gives the new start without an end yet: the stored length stays.
  guide().events = {programme(0x21, s + 900, -1, kSeriesA)};
  RecScheduler_UpdateReservations(1);
  const ReservationInfo r = own(id);
  EXPECT_EQ(r.startTime, s + 900);
  EXPECT_EQ(r.endTime, s + 900 + 1800);
  EXPECT_EQ(r.determinate, 1u);
}

// A reservation being recorded is left alone.
TEST_F(EpgTrack, TheRecordingReservationIsNotTouched) {
  const int32_t s = now() + 60;
  const uint32_t id = reserve(programme(0x10, s, 1800, kSeriesA));
  record(s);
  guide().events = {programme(0x10, s + 600, 1800, kSeriesA)};
  RecScheduler_UpdateReservations(1);
  EXPECT_EQ(own(id).startTime, s);
}

// At the stop timer: 31 s longer extends the stop, 30 s does not; an open end starts end
// detection; an overrun with the reserved programme following within 10 s adds 15 s.
TEST_F(EpgTrack, ExtensionsWhileRecording) {
  struct Case {
    const char* name;
    int32_t onAirStart, onAirDuration;
    uint16_t onAirEvent;
    int32_t followingStart;  // 0: no following programme
    int expectStopIn;        // seconds until the new stop timer; -1 stopped; -2 end detection
  } cases[] = {
      {"31 s longer", 0, 631, 0x10, 0, 631 - 602 + 2},
      {"30 s longer", 0, 630, 0x10, 0, -1},
      {"open end", 0, -1, 0x10, 0, -2},
      {"previous programme overruns, ours follows within 10 s", -1200, 1200 + 605, 0x0F, 608, 15 + 2},
      {"previous programme overruns, ours follows later", -1200, 1200 + 605, 0x0F, 620, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecScheduler_Clear();
    reset_double();
    guide() = Guide{};
    const int32_t s = now() + 60;
    const uint32_t id = reserve(programme(0x10, s, 600, kSeriesA));
    ASSERT_NE(id, 0u);
    record(s);
    guide().onAir = programme(c.onAirEvent, s + c.onAirStart, c.onAirDuration, kSeriesA);
    guide().hasOnAir = true;
    if (c.followingStart) {
      guide().following = programme(0x10, s + c.followingStart, 600, kSeriesA);
      guide().hasFollowing = true;
    }
    advance(s + 600 + 2 - now());  // the stop timer
    if (c.expectStopIn == -1) {
      EXPECT_EQ(d().recStops, 1);
      EXPECT_EQ(RecScheduler_DebugState(), RecReservationState_STOPPING_REC);
    } else if (c.expectStopIn == -2) {
      EXPECT_EQ(d().recStops, 0);
      EXPECT_EQ(guide().detectEnd, std::vector<uint32_t>{1});
      // The recorder reports the end it detected: the programme ran 700 s.
      guide().onAir = programme(0x10, s, 700, kSeriesA);
      pmo_clock_advance_ms(int64_t(s + 700 - now()) * 1000);
      RecSchedRecorderNotification end{3, {0, 0, 0}};
      RecScheduler_RecorderNotify(&end);
      EXPECT_EQ(d().recStops, 1);
    } else {
      EXPECT_EQ(d().recStops, 0);
      EXPECT_EQ(RecScheduler_DebugState(), RecReservationState_REC);
      EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_STOP_RECORDING).seconds, uint32_t(c.expectStopIn));
    }
    RecSchedRecorderNotification fin{1, {0, 0, 0}};
    RecScheduler_RecorderNotify(&fin);
  }
}

// The debug listing of a reservation's series: every programme of the series from now on, with
// its times, event id and name; others and past ones are left out.
TEST_F(EpgTrack, SeriesListingFromNowOn) {
  const int32_t s = now() + 3600;  // 2026/12/12 20:00:00, a Saturday
  const uint32_t id = reserve(programme(0x10, s, 1800, kSeriesA));
  ASSERT_NE(id, 0u);
  guide().events = {programme(0x0F, s - 7200, 600, kSeriesA),  // over before now
                    programme(0x10, s, 1800, kSeriesA), programme(0x11, s + 1800, 1800, kShort),
                    programme(0x12, s + 86400, 1800, kSeriesA2), programme(0x13, s + 90000, -1, kSeriesA)};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RecScheduler_SearchEpgSeries(id), 0u);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("2026/12/12 20:00:00 (SAT) -- 2026/12/12 20:30:00 (SAT)\n    (eventId=0x0010)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("2026/12/13 20:00:00 (SUN) -- 2026/12/13 20:30:00 (SUN)\n    (eventId=0x0012)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("2026/12/13 21:00:00 (SUN) -- undetermined\n    (eventId=0x0013)\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("eventId=0x000f"), std::string::npos) << out;
  EXPECT_EQ(out.find("eventId=0x0011"), std::string::npos) << out;
  // The name follows in Shift-JIS: hiragana "a" is 0x82 0xA0.
  EXPECT_NE(out.find("    \x82\xA0"), std::string::npos) << out;

  // A reservation by time has no series; an unknown id is refused.
  RecScheduler_AddTimerReservation(1, 0x400, s + 7200, s + 7800, 0, 1, nullptr, nullptr, 0);
  ASSERT_EQ(d().addResults.back(), 0u);
  EXPECT_EQ(RecScheduler_SearchEpgSeries(d().addIds.back()), 0x80000001u);
  EXPECT_EQ(RecScheduler_SearchEpgSeries(0x7777), 0x80000001u);
}

TEST_F(EpgTrack, OneTouchExtensions) {
  EpgTrackManager m;
  EpgTrackManager_Initialize(&m, &host_, nullptr);
  uint32_t ext = 0;
  EXPECT_FALSE(EpgTrackManager_IsOtrEventExtended(&m, 0x400, now() + 60, &ext));  // nothing on air
  guide().hasOnAir = true;
  guide().onAir = programme(0x10, now() - 60, -1, kSeriesA);
  EXPECT_TRUE(EpgTrackManager_IsOtrEventExtended(&m, 0x400, now() + 60, &ext));
  EXPECT_EQ(ext, 0xFFFFFFFFu);
  guide().onAir = programme(0x10, now() - 60, 600, kSeriesA);
  EXPECT_TRUE(EpgTrackManager_IsOtrEventExtended(&m, 0x400, -1, &ext));
  EXPECT_EQ(ext, 542u);  // the end, now known, plus 2 s
  EXPECT_FALSE(EpgTrackManager_IsOtrEventExtended(&m, 0x400, now() + 540 - 30, &ext));
  EXPECT_TRUE(EpgTrackManager_IsOtrEventExtended(&m, 0x400, now() + 540 - 31, &ext));
  EXPECT_EQ(ext, 33u);
}

}  // namespace
}  // namespace resv_test
