// The viewing reminders on the injected clock: the real timer model lends the timers, the test
// routes between the model, the timer model and fake dispatcher queues, and a fake guide
// answers the event lookups.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/timer_model.h"
#include "tuner-server/models/live/model/dtv/reservation/reservation_manager.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace {

using live_test::eventually;

constexpr int64_t kUtcStart = 1796000000;  // 2026-11-30, a valid date
constexpr uint16_t kSid = 0x0400, kOtherSid = 0x0408;

// ---- fake guide ----
std::map<uint16_t, epg::epgEventList_t> g_events;  // by event id
// Successful lookups add one and releases take one away, so zero means each hold was given back.
int g_holds = 0;

// A type of 1 looks the event up by id. Other types take the earliest-starting event that has not
// ended at the given time; with events at 100 to 200 and 150 to 300, time 200 gives the second,
// since an end equal to the time counts as over. The result points into g_events, so a test must
// not erase that entry while it is held. A failed lookup takes no hold and needs no release.
uint32_t fake_get(uint32_t type, uint16_t, uint16_t eid, uint32_t time, const epg::epgEventList_t** out) {
    *out = nullptr;
    if (type == 1) {
        auto it = g_events.find(eid);
        if (it == g_events.end()) return 0x80000001u;
        ++g_holds;
        *out = &it->second;
        return 0;
    }
    const epg::epgEventList_t* best = nullptr;
    for (auto& [id, ev] : g_events)
        if (uint32_t(ev.start + ev.duration) > time && (!best || ev.start < best->start)) best = &ev;
    if (!best) return 0x80000001u;
    ++g_holds;
    *out = best;
    return 0;
}
uint32_t fake_release() {
    --g_holds;
    return 0;
}
const reservation_guide_t kFakeGuide{fake_get, fake_release};

// Fields not set here stay zero, so an event has no name or description unless the test adds them.
epg::epgEventList_t guide_event(uint16_t eid, int64_t start, int32_t duration, uint8_t state = 2) {
    epg::epgEventList_t e{};
    e.event_id = eid;
    e.service_id = kSid;
    e.start = int32_t(start);
    e.duration = duration;
    e.state = state;
    return e;
}

// ---- fake channel list: one terrestrial service kSid ----
uint8_t g_service_list[4 + 36];
// Only wave 1 has a list, so a lookup for another wave fails instead of returning an empty list.
uint32_t fake_service_list(const uint8_t** list, uint8_t wave) {
    if (wave != 1) return 0x80000001u;
    *list = g_service_list;
    return 0;
}
void fake_release_list() {}
uint32_t fake_source(uint8_t* s) {
    *s = 1;
    return 0;
}

// Reminders are placed relative to this reading and not to kUtcStart, because it is the clock call
// that the tests share with the runtime.
int64_t runtime_now() { return pmo_time_getsystem(); }

// Each reminder lasts 600 s, and its source of 1 matches the one wave the fake service list
// answers for.
ViewReservation reminder(uint16_t eid, int64_t start, uint8_t follow = 0, uint16_t sid = kSid) {
    ViewReservation r{};
    r.start = uint32_t(start);
    r.end = uint32_t(start + 600);
    r.service_id = sid;
    r.event_id = eid;
    r.source = 1;
    r.follow = follow;
    r.video_component_type = r.audio_component_type = 0xFFFF;
    return r;
}

// The file is a 4-byte marker, a 4-byte count and then slots of 316 bytes from offset 8. The count
// is written as given and not taken from the slots, so a test can store a count that disagrees
// with them.
void store_file(uint32_t marker, uint32_t count, const std::vector<ViewReservation>& slots,
                uint32_t size = kReservationFileSize) {
    std::vector<uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), &marker, 4);
    std::memcpy(bytes.data() + 4, &count, 4);
    // A slot is copied only when it fits whole: with one slot, 8 + 316 = 324 bytes are needed.
    for (size_t i = 0; i < slots.size() && 8 + (i + 1) * 316 <= size; ++i)
        std::memcpy(bytes.data() + 8 + i * 316, &slots[i], 316);
    const int32_t h = pmo_mtd_open(0, kReservationPartition, PMO_MTD_MODE_SEQ_WRITE);
    ASSERT_GE(h, 0);
    ASSERT_EQ(pmo_mtd_write(uint32_t(h), 0, bytes.data(), size), 0);
    pmo_mtd_close(uint32_t(h));
}

// SetUp initialises the reminder model but starts no task for it. A test stores its file first and
// then calls spawn(), because the task loads the list once it runs. After that nothing travels
// between the reminder model and the timer model unless the test pumps.
class Reminders : public live_test::LiveModels {
   protected:
    void SetUp() override {
        LiveModels::SetUp();
        // The clock is injected before the models are initialised, so they meet the test's time
        // from the start.
        pmo_clock_inject(kUtcStart, 0);
        g_events.clear();
        g_holds = 0;
        std::memset(g_service_list, 0, sizeof g_service_list);
        const uint32_t one = 1;
        std::memcpy(g_service_list, &one, 4);
        // The service id lies 2 bytes into the 36-byte record, which follows the 4-byte count.
        std::memcpy(g_service_list + 4 + 2, &kSid, 2);
        model_peers_t peers{};
        peers.scanner_get_service_list = fake_service_list;
        peers.scanner_release_service_list = fake_release_list;
        peers.system_get_input_source = fake_source;
        DRTPF_Model_SetPeers(peers);
        Reservation_SetGuide(&kFakeGuide);
        // The global queue and the fixture's copy are the same handle, so what the models post
        // there is what pump() reads.
        dtv_ = gDtvQueue = fake_queue("DtvDispatcher", 100);
        model_ = gModelQueue = fake_queue("ModelDispatcher", 100);
        ASSERT_EQ(DRTPF_Model_Timer_Initialize(), 0u);
        ASSERT_EQ(DRTPF_Model_Timer_Spawn(), 0u);
        timer_ = true;
        ASSERT_EQ(Reservation_Initialize(), 0u);
    }
    // The reminder task goes before the timer model it sends requests to, and the guide and clock
    // go last, when no task uses them. The flags keep a SetUp that failed halfway from stopping a
    // task that was never started.
    void stop_models() override {
        if (spawned_) Reservation_Stop();
        if (timer_) DRTPF_Model_Timer_Stop();
        Reservation_SetGuide(nullptr);
        pmo_clock_release();
    }
    void spawn() {
        ASSERT_EQ(Reservation_Spawn(), 0u);
        spawned_ = true;
        // This follows the spawn because a task created after the set was released has to be
        // released itself.
        pmo_taskset_setstat(0, 1);
    }
    // Routes what is waiting on the fake dispatcher queues until nothing moved for 50 ms of
    // real time: timer requests to the timer model, its replies and time-ups to their queues,
    // the rest (notifications and replies to requests) kept in out_.
    void pump() {
        // Counts passes in a row that moved nothing; a single moved event starts the window again,
        // since it may cause further events.
        int idle = 0;
        while (idle < 50) {
            _event_t e;
            bool moved = false;
            while (pmo_msgq_read_timed(dtv_, &e, 0) == 1) {
                moved = true;
                // The copy lets a test check the request, and forwarding it is what really arms
                // the timer.
                if (e.header.type == M_TIMER_REQUEST_WATCH_TIMER) {
                    timer_requests_.push_back(e);
                    drtpfevent_post(gTimerQueue, e);
                } else {
                    out_.push_back(e);
                }
            }
            while (pmo_msgq_read_timed(model_, &e, 0) == 1) {
                moved = true;
                // A time-up names its destination queue in its first parameter, while a reply goes
                // to the response queue in its header.
                if (e.header.type == M_NOTIFY_TIMER_TIMEUP) drtpfevent_post(int32_t(e.params[0]), e);
                else drtpfevent_post(e.header.responseMsq, e);
            }
            if (moved) idle = 0;
            else {
                ++idle;
                pmo_task_delay_real_ms_for_test(1);
            }
        }
    }
    // Waits on the steady clock because the injected clock stands still until a test moves it.
    // Yielding in the loop gives the model tasks time to run.
    static void pmo_task_delay_real_ms_for_test(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) pmo_task_yield();
    }
    // The clock jumps in one step, and the time-ups this causes reach their queues only through
    // the pump that follows.
    void advance(int64_t seconds) {
        pmo_clock_advance_ms(seconds * 1000);
        pump();
    }
    // Pumps until the condition holds, for up to 10 s of real time: a loaded machine can hold
    // a model task longer than the pump's idle window.
    template <class Condition>
    bool pump_until(Condition done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // The condition is tested before the deadline, so one that already holds costs no
            // pump, and the result of the last pump still counts.
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            pump();
        }
    }
    // Pumps until an event of the type has come, then takes every one of them.
    std::vector<_event_t> take_arrived(uint32_t type) {
        pump_until([&] {
            for (const auto& e : out_)
                if (e.header.type == type) return true;
            return false;
        });
        // After a timeout this returns an empty vector, and the caller's size check reports the
        // missing event.
        return take_out(type);
    }
    // Does not pump: it splits what has already arrived, and both parts keep their order.
    std::vector<_event_t> take_out(uint32_t type) {
        std::vector<_event_t> got, rest;
        for (auto& e : out_) (e.header.type == type ? got : rest).push_back(e);
        out_ = rest;
        return got;
    }
    static uint32_t count() {
        const ViewReservationList* l = nullptr;
        DRTPF_Model_Reservation_GetList(&l);
        // The count is copied before the release, after which the list may change.
        const uint32_t n = l->count;
        DRTPF_Model_Reservation_ReleaseList();
        return n;
    }
    // Returns a copy, so the list is not held while the test compares fields. The index must be
    // below count().
    static ViewReservation at(uint32_t i) {
        const ViewReservationList* l = nullptr;
        DRTPF_Model_Reservation_GetList(&l);
        const ViewReservation r = l->slot[i];
        DRTPF_Model_Reservation_ReleaseList();
        return r;
    }

    int32_t dtv_ = 0, model_ = 0;
    bool spawned_ = false, timer_ = false;
    std::vector<_event_t> out_, timer_requests_;
};

TEST_F(Reminders, StoredListArmsAt85ThenAt15AndFiresAtTheStart) {
    store_file(kReservationMarker, 1, {reminder(0x11, runtime_now() + 100)});
    spawn();
    pump_until([&] { return timer_requests_.size() >= 1; });
    ASSERT_EQ(count(), 1u);
    ASSERT_EQ(timer_requests_.size(), 1u);
    EXPECT_EQ(timer_requests_[0].params[0], kTimerAdd);
    // The start is 100 s away and the first timer ends 15 s before it: 100 - 15 = 85.
    EXPECT_EQ(timer_requests_[0].params[2], 85u);
    EXPECT_EQ(timer_requests_[0].params[4], kReservationCallStart);
    EXPECT_EQ(reservation_view().phase, 3);
    EXPECT_NE(reservation_view().timerId, 0u);

    advance(85);
    auto notices = take_arrived(M_NOTIFY_RESERVATION_NOTICE_CHANGE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].params[0], 1u);
    EXPECT_EQ(notices[0].params[1], kSid);
    EXPECT_EQ(notices[0].params[2], 0x11u);
    EXPECT_EQ(notices[0].params[3], 15u);
    // The notice and the second timer request are separate events, so having the notice does not
    // mean the request has been seen.
    pump_until([&] { return timer_requests_.size() >= 2; });
    ASSERT_EQ(timer_requests_.size(), 2u);
    EXPECT_EQ(timer_requests_[1].params[2], 15u);
    EXPECT_EQ(timer_requests_[1].params[4], kReservationCallTimeUp);
    EXPECT_EQ(reservation_view().phase, 4);

    advance(15);
    auto changes = take_arrived(M_NOTIFY_RESERVATION_CHANGE);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].params[2], 0x11u);
    EXPECT_EQ(changes[0].params[3], 0u);
    EXPECT_EQ(count(), 0u);
    // Firing sends the change alone, without a second notice.
    EXPECT_TRUE(take_out(M_NOTIFY_RESERVATION_NOTICE_CHANGE).empty());
}

TEST_F(Reminders, ExpiryRunsOnADateUpdate) {
    const int64_t t = runtime_now();
    store_file(kReservationMarker, 2, {reminder(0x11, t + 100), reminder(0x12, t + 300)});
    spawn();
    pump_until([&] { return !timer_requests_.empty(); });
    ASSERT_EQ(count(), 2u);
    // The wall clock jumps past the first start; the timer has not fired.
    pmo_clock_set_utc(kUtcStart + 150);
    // Setting the clock sends nothing to the reminder model; this event makes it look at the list
    // again.
    const _event_t date = live_test::make_event(M_NOTIFY_DATE_UPDATED);
    Reservation_SendEvent(&date);
    // Waits for both effects, since the shorter list can be visible before the new timer request
    // is routed.
    pump_until([&] { return count() == 1 && timer_requests_.size() >= 2; });
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(at(0).event_id, 0x12);
    ASSERT_EQ(timer_requests_.size(), 2u);
    // The timer armed for 0x11 is changed to serve 0x12, which is now first: 300 - 150 - 15 = 135
    // s.
    EXPECT_EQ(timer_requests_[1].params[0], kTimerChange);
    EXPECT_EQ(timer_requests_[1].params[2], 300u - 150u - 15u);
    EXPECT_EQ(timer_requests_[1].params[4], kReservationCallDate);
}

TEST_F(Reminders, FollowFlagsDecideWhetherADelayedProgrammeMovesOrGoes) {
    const int64_t t = runtime_now();
    store_file(kReservationMarker, 6,
               {reminder(0x01, t + 1000, 0), reminder(0x02, t + 2000, 1), reminder(0x03, t + 3000, 2),
                reminder(0x04, t + 4000, 0), reminder(0x05, t + 5000, 0),
                reminder(0x06, t + 6000, 0, kOtherSid)});
    // 0x01 delayed behind 0x05 (follow 0: moved), 0x02 delayed (follow 1: deleted), 0x03
    // delayed (follow 2: kept), 0x04 now earlier (deleted), 0x05 no longer valid (deleted); 0x06
    // is another service and not looked at.
    g_events[0x01] = guide_event(0x01, t + 5500, 900);
    g_events[0x02] = guide_event(0x02, t + 2500, 600);
    g_events[0x03] = guide_event(0x03, t + 3500, 600);
    g_events[0x04] = guide_event(0x04, t + 3900, 600);
    g_events[0x05] = guide_event(0x05, t + 5100, 600, 1);
    // Its guide entry is earlier than the stored t + 6000, so it would be deleted as 0x04 is if
    // the update reached the other service.
    g_events[0x06] = guide_event(0x06, t + 100, 600);
    spawn();
    // The start arms the first reminder's timer; a loaded machine can hold the model task
    // longer than one pump's idle window, so each step waits for what it expects.
    pump_until([&] { return !timer_requests_.empty(); });
    // Later checks count from here, so they see only the requests the guide update causes.
    const size_t armed = timer_requests_.size();
    const _event_t update = live_test::make_event(M_NOTIFY_EPG_UPDATE_SCHEDULE, 0, 0, kSid);
    Reservation_SendEvent(&update);
    pump_until([&] { return count() == 3 && timer_requests_.size() >= armed + 1; });
    ASSERT_EQ(count(), 3u);
    // The list is ordered by start after the move: 0x03 at 3000, 0x01 at 5500, 0x06 at 6000.
    EXPECT_EQ(at(0).event_id, 0x03);
    EXPECT_EQ(at(0).start, uint32_t(t + 3000)) << "follow 2 keeps its time";
    EXPECT_EQ(at(1).event_id, 0x01);
    EXPECT_EQ(at(1).start, uint32_t(t + 5500));
    // The end comes from the guide's duration, 5500 + 900 = 6400, and not from the 600 s stored
    // before.
    EXPECT_EQ(at(1).end, uint32_t(t + 6400));
    EXPECT_EQ(at(2).event_id, 0x06);
    EXPECT_EQ(g_holds, 0) << "every lookup released";
    // One request covers the whole update, although several reminders changed. The timer had been
    // set for 0x01 and now serves 0x03, so it runs 3000 - 15 = 2985 s.
    ASSERT_EQ(timer_requests_.size(), armed + 1);
    EXPECT_EQ(timer_requests_.back().params[0], kTimerChange);
    EXPECT_EQ(timer_requests_.back().params[2], 3000u - 15u);
    EXPECT_EQ(timer_requests_.back().params[4], kReservationCallGuide);
}

TEST_F(Reminders, PruningDropsRemindersOfVanishedServices) {
    const int64_t t = runtime_now();
    store_file(kReservationMarker, 3,
               {reminder(0x01, t + 1000), reminder(0x02, t + 2000, 0, kOtherSid), reminder(0x03, t + 3000)});
    spawn();
    pump();
    ASSERT_EQ(count(), 3u);
    EXPECT_EQ(Reservation_ClearNonExistingService(2), 0u);
    EXPECT_EQ(count(), 3u) << "another wave keeps its reminders";
    EXPECT_EQ(Reservation_ClearNonExistingService(1), 0u);
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(at(0).event_id, 0x01);
    EXPECT_EQ(at(1).event_id, 0x03);
    // The pruned list is what a restart loads.
    Reservation_Stop();
    // Cleared at once, so that a failure before the next spawn() does not make the teardown stop
    // the model again.
    spawned_ = false;
    ASSERT_EQ(Reservation_Initialize(), 0u);
    // Initialising leaves the list empty; the two reminders come back only when the task has run.
    EXPECT_EQ(count(), 0u);
    spawn();
    ASSERT_TRUE(eventually([] { return count() == 2; }));
}

TEST_F(Reminders, DamagedFileStartsEmptyAndLengthsAreCapped) {
    const int64_t t = runtime_now();
    // Each case damages one thing and stores a good slot, so the damage alone explains the empty
    // list. A full file is 8 + 100 * 316 = 31,608 bytes, which is why 101 is the first count that
    // cannot fit.
    struct Case { const char* what; uint32_t marker, count, size; } cases[] = {
        {"wrong marker", 0x12345678, 1, kReservationFileSize},
        {"31,604 bytes", kReservationMarker, 1, kReservationFileSize - 4},
        {"count 101", kReservationMarker, 101, kReservationFileSize},
    };
    for (const auto& c : cases) {
        store_file(c.marker, c.count, {reminder(0x01, t + 1000)}, c.size);
        ASSERT_EQ(Reservation_Initialize(), 0u);
        spawn();
        pump();
        EXPECT_EQ(count(), 0u) << c.what;
        Reservation_Stop();
        spawned_ = false;
    }
    // Lengths above the limits do not cost the reminder its place: it loads with both cut to the
    // maximum.
    ViewReservation r = reminder(0x01, t + 1000);
    r.event_name_length = 200;
    r.description_length = 250;
    store_file(kReservationMarker, 1, {r});
    ASSERT_EQ(Reservation_Initialize(), 0u);
    spawn();
    pump();
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(at(0).event_name_length, kReservationNameMax);
    EXPECT_EQ(at(0).description_length, kReservationDescriptionMax);
}

TEST_F(Reminders, RequestsSetRefuseOverlapsAndCancel) {
    const int64_t t = runtime_now();
    auto ev = guide_event(0x21, t + 600, 300);
    ev.basic_present = 1;
    ev.event_name_length = 200;  // more than the guide's own buffer holds
    std::memset(ev.event_name, 'N', sizeof ev.event_name);
    ev.event_description_length = 10;
    g_events[0x21] = ev;
    // Runs from t + 610 to t + 910 and so overlaps 0x21, which runs from t + 600 to t + 900.
    g_events[0x22] = guide_event(0x22, t + 610, 300);
    // Began 10 s ago and ends at t + 290, before 0x21 starts, so only the started check can refuse
    // it.
    g_events[0x23] = guide_event(0x23, t - 10, 300);
    spawn();
    pump();
    auto request = [&](uint32_t mask, uint16_t eid) {
        const _event_t e = live_test::make_event(RESERVATION_REQUEST_RESERVATION, eid, 77, mask, 1, kSid, eid, 0);
        Reservation_SendEvent(&e);
        pump();
        auto replies = take_arrived(RESERVATION_REPLY_RESERVATION);
        EXPECT_EQ(replies.size(), 1u);
        // An empty event stands in for a missing reply, so the checks below fail without reading
        // past the vector.
        return replies.empty() ? _event_t{} : replies[0];
    };
    EXPECT_EQ(request(0x27, 0x21).params[0], 0u) << "answered once the timer is armed";
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(at(0).event_name_length, sizeof(ev.event_name)) << "bounded by the guide's buffer";
    EXPECT_EQ(at(0).description_length, 10);
    const _event_t overlap = request(0x27, 0x22);
    EXPECT_EQ(overlap.params[0], kReservationErrOverlap);
    EXPECT_EQ(overlap.params[1], kSid);
    // The refusal names the reminder already in the list, 0x21, and not the requested 0x22.
    EXPECT_EQ(overlap.params[2], 0x21u);
    EXPECT_EQ(overlap.params[3], 1u);
    EXPECT_EQ(request(0x27, 0x23).params[0], kReservationErrStarted);
    EXPECT_EQ(request(0x27, 0x99).params[0], DRTPF_ERR_BAD_ARGUMENT) << "not in the guide";
    EXPECT_EQ(request(0x12, 0x21).params[0], 0u) << "cancel";
    EXPECT_EQ(count(), 0u);
    // The first cancel emptied the list, so the same request now finds nothing to cancel.
    EXPECT_EQ(request(0x12, 0x21).params[0], DRTPF_ERR_BAD_ARGUMENT);
}

}  // namespace
