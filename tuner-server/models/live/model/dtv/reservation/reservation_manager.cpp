/*
 * Keeps a time-sorted list of programme reminders and drives one watch timer from its first entry.
 * Requests, guide and date notifications, timer replies and time-ups arrive as events in one
 * queue, and a single task hands them in turn to their handlers. A handler changes the list under
 * the write lock, stores it, and sends a timer request for the new first entry. A successful
 * request is parked in the shared state and answered when the timer reply comes back.
 * Reservation_Initialize must come before Reservation_Spawn, because it creates the queue and
 * clears the stop flag that the task checks.
 */
#include "tuner-server/models/live/model/dtv/reservation/reservation_manager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/timer_model.h"
#include "tuner-server/models/epg/epg_query.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

// The do-while makes the macro one statement, so it can stand in an unbraced if. Its arguments are
// evaluated only when the module's log level is high enough, so they must not have side effects
// the code depends on.
#define RSV_LOG(level, fmt, ...)                                                            \
    do {                                                                                    \
        if (model_log_level(DRTPF_MODULE_RESERVATION) >= (level))                          \
            pmo_printf("%s_%4d: " fmt, "reservation_manager.cpp", __LINE__, ##__VA_ARGS__); \
    } while (0)

namespace {

constexpr uint8_t kEventValid = 2;  // the guide's state of a valid event

// Adapts the EPG query to the get_event signature of reservation_guide_t. The out pointer is null
// on failure, so a caller never sees a stale record.
uint32_t epg_get_event(uint32_t type, uint16_t sid, uint16_t eid, uint32_t time,
                       const epg::epgEventList_t** event) {
    EpgEventResult r{};
    const uint32_t rc = DRTPF_Model_EPG_GetEpgEvent(type, sid, eid, time, &r);
    *event = rc == 0 ? r.event : nullptr;
    return rc;
}
const reservation_guide_t kEpgGuide{epg_get_event, DRTPF_Model_EPG_ReleaseEpgEvent};

struct Reservations {
    // Guards list. timerId, phase, stop and guide are atomics instead, because they are also read
    // or written without this lock.
    _pmo_rwl_t listLock{};
    ViewReservationList list{};
    // 0 means no queue; Reservation_Spawn refuses to start the task then.
    int32_t queue = 0;
    int32_t task = -1;
    std::atomic<bool> stop{false};
    // The request still to be answered. It waits here until the timer reply with call id 0
    // arrives; a header type of 0 means that nobody is waiting.
    _event_t savedRequest{};
    // Scratch reminder that check_and_set fills and then copies into the list. It is reset at the
    // start of every request, so no field leaks from one request into the next.
    ViewReservation building{};
    // 0 means that no timer is known. The id is learned from the timer reply, and it decides
    // whether set_timer_locked adds a timer or changes the existing one.
    std::atomic<uint32_t> timerId{0};
    std::atomic<uint8_t> phase{0};
    // Filled by DRTPF_Model_Reservation_SetReservationInfosForCancel ahead of the request that
    // uses it, since an event has no room for a list.
    ViewReservationCancel cancel[kReservationMax]{};
    uint32_t cancelCount = 0;
    uint16_t transaction = 1;
    std::atomic<const reservation_guide_t*> guide{&kEpgGuide};
};
Reservations g_rsv;

// The list lock exists before any caller can reach it: the channel scanner prunes the list
// even where the model was never initialised (probes, tests).
_pmo_rwl_t* list_lock() {
    // A function-local static is initialised exactly once even if several tasks arrive together,
    // so the lock cannot be initialised again while somebody holds it.
    static const bool ready = [] {
        pmo_rwl_init(&g_rsv.listLock);
        return true;
    }();
    (void)ready;
    return &g_rsv.listLock;
}

int64_t now() { return pmo_time_getsystem(); }

uint16_t next_transaction() {
    g_rsv.transaction = drtpfevent_next_transaction(g_rsv.transaction);
    return g_rsv.transaction;
}

void post_dtv(const _event_t& e) { drtpfevent_post(gDtvQueue, e); }

void answer(const _event_t& request, uint32_t result, uint64_t p1 = 0, uint64_t p2 = 0,
            uint64_t p3 = 0) {
    // An empty saved request has type 0, so answering it does nothing. This lets callers answer
    // savedRequest without first checking that one is pending.
    if (request.header.type == 0) return;
    _event_t r;
    drtpfevent_make_reply(&r, request, result);
    r.params[1] = p1;
    r.params[2] = p2;
    r.params[3] = p3;
    post_dtv(r);
}

void notify(uint32_t type, const ViewReservation& r, uint64_t seconds) {
    _event_t e;
    drtpfevent_initialize(&e, type, 0, 0, r.source, r.service_id, r.event_id, seconds, 0);
    post_dtv(e);
}

// ---- list operations (the caller holds the list write lock) --------------------------------

void remove_at(uint32_t i) {
    ViewReservationList& l = g_rsv.list;
    std::memmove(&l.slot[i], &l.slot[i + 1], sizeof(ViewReservation) * (l.count - i - 1));
    l.slot[l.count - 1] = ViewReservation{};
    --l.count;
}

// Inserts before the first reminder that starts later; false when the list is full.
bool insert_sorted(const ViewReservation& r) {
    ViewReservationList& l = g_rsv.list;
    if (l.count >= kReservationMax) return false;
    uint32_t at = 0;
    while (at < l.count && l.slot[at].start <= r.start) ++at;
    std::memmove(&l.slot[at + 1], &l.slot[at], sizeof(ViewReservation) * (l.count - at));
    l.slot[at] = r;
    ++l.count;
    return true;
}

// Removes the first match only and leaves storing the list to the caller, so that a cancel list
// causes one write instead of one per entry.
uint32_t delete_reservation(uint16_t sid, uint16_t eid) {
    ViewReservationList& l = g_rsv.list;
    for (uint32_t i = 0; i < l.count; ++i)
        if (l.slot[i].service_id == sid && l.slot[i].event_id == eid) {
            remove_at(i);
            return 0;
        }
    return DRTPF_ERR_BAD_ARGUMENT;
}

// Drops the reminders whose start is not after now (a prefix: the list is sorted).
uint32_t drop_expired() {
    ViewReservationList& l = g_rsv.list;
    const int64_t t = now();
    // With now at 1000 and starts 900, 1000 and 1200, n becomes 2 and the reminder at 1200 moves
    // to slot 0. The freed tail is zeroed afterwards. The caller stores the list.
    uint32_t n = 0;
    while (n < l.count && int64_t(l.slot[n].start) <= t) ++n;
    if (n == 0) return 0;
    std::memmove(&l.slot[0], &l.slot[n], sizeof(ViewReservation) * (l.count - n));
    for (uint32_t i = l.count - n; i < l.count; ++i) l.slot[i] = ViewReservation{};
    l.count -= n;
    return n;
}

// ---- stored file ---------------------------------------------------------------------

void write_flash() {
    const int32_t h = pmo_mtd_open(0, kReservationPartition, PMO_MTD_MODE_SEQ_WRITE);
    if (h < 0) {
        RSV_LOG(1, "[ERROR] open partition %d failed\n", kReservationPartition);
        return;
    }
    const uint32_t marker = kReservationMarker;
    // The parts go out in the order in which load_flash reads them, and a failed write skips the
    // rest.
    if (pmo_mtd_write(uint32_t(h), 0, &marker, 4) == 0 &&
        pmo_mtd_write(uint32_t(h), 0, &g_rsv.list.count, 4) == 0)
        pmo_mtd_write(uint32_t(h), 0, g_rsv.list.slot, sizeof g_rsv.list.slot);
    pmo_mtd_close(uint32_t(h));
}

// Loads the stored list. A file of another size or with another marker, a failed read, or a
// stored count above 100 gives an empty list; stored lengths are capped at their fields.
void load_flash() {
    ViewReservationList& l = g_rsv.list;
    // Emptied first, so each early return below leaves a valid empty list.
    l = ViewReservationList{};
    const int32_t h = pmo_mtd_open(0, kReservationPartition, PMO_MTD_MODE_SEQ_READ);
    if (h < 0) return;
    pmo_mtd_info_t info{};
    uint32_t marker = 0, count = 0;
    // Static to keep 31,600 bytes off the task's stack. Sharing it is fine because load_flash runs
    // only from on_start, under the write lock.
    static ViewReservation slots[kReservationMax];
    const bool ok = pmo_mtd_getInfo(uint32_t(h), &info) == 0 && info.size == kReservationFileSize &&
                    pmo_mtd_read(uint32_t(h), 0, &marker, 4) == 0 && marker == kReservationMarker &&
                    pmo_mtd_read(uint32_t(h), 0, &count, 4) == 0 &&
                    pmo_mtd_read(uint32_t(h), 0, slots, sizeof slots) == 0;
    pmo_mtd_close(uint32_t(h));
    if (!ok) return;
    if (count > kReservationMax) {
        // A count the list cannot hold would walk past the slots: the file is damaged.
        RSV_LOG(2, "[WARNING] stored count %u is over %u\n", count, kReservationMax);
        return;
    }
    // Only the first count slots are copied, so the slots after them stay zero whatever the file
    // holds there.
    l.count = count;
    for (uint32_t i = 0; i < count; ++i) {
        l.slot[i] = slots[i];
        l.slot[i].event_name_length = std::min<uint8_t>(l.slot[i].event_name_length, kReservationNameMax);
        l.slot[i].description_length =
            std::min<uint8_t>(l.slot[i].description_length, kReservationDescriptionMax);
    }
}

// ---- timer -----------------------------------------------------------------------------

void send_timer(uint32_t op, uint32_t seconds, uint32_t timerId, uint32_t call) {
    _event_t e;
    drtpfevent_initialize(&e, M_TIMER_REQUEST_WATCH_TIMER, next_transaction(),
                          static_cast<uint16_t>(g_rsv.queue), op, uint32_t(g_rsv.queue), seconds,
                          timerId, call);
    post_dtv(e);
}

// Phase and delay for the first reminder: the notice 15 seconds before, or the start itself
// when it is 15 seconds away or less. The delay is at least one second, so that a reminder
// whose start has just passed still fires instead of asking for a timer that never runs.
uint32_t arm_delay(uint8_t* phase) {
    // Reads slot 0, so the list must not be empty. A start 100 seconds away gives phase 3 and a
    // delay of 85; 15 seconds away gives phase 4 and 15; 2 seconds ago gives phase 4 and 1. The
    // signed 64-bit difference keeps a past start negative instead of wrapping.
    const int64_t d = int64_t(g_rsv.list.slot[0].start) - now();
    int64_t delay;
    if (d > int64_t(kReservationNoticeSeconds)) {
        *phase = 3;
        delay = d - kReservationNoticeSeconds;
    } else {
        *phase = 4;
        delay = d;
    }
    return uint32_t(std::max<int64_t>(delay, 1));
}

// Asks for a new timer without looking at timerId, for the two places where no timer is running:
// task start and just after a time-up. The list must not be empty.
void arm_add(uint32_t call) {
    uint8_t phase = 0;
    const uint32_t delay = arm_delay(&phase);
    g_rsv.phase = phase;
    send_timer(kTimerAdd, delay, 0, call);
}

// The caller holds the list lock (read or write).
void set_timer_locked(uint32_t call) {
    if (g_rsv.list.count > 0) {
        uint8_t phase = 0;
        const uint32_t delay = arm_delay(&phase);
        g_rsv.phase = phase;
        if (g_rsv.timerId != 0) {
            RSV_LOG(3, "SetTimer(change) %u s id %u call %u\n", delay, g_rsv.timerId.load(), call);
            send_timer(kTimerChange, delay, g_rsv.timerId, call);
        } else {
            RSV_LOG(3, "SetTimer(add) %u s call %u\n", delay, call);
            send_timer(kTimerAdd, delay, 0, call);
        }
    } else {
        if (g_rsv.timerId != 0) {
            RSV_LOG(3, "SetTimer(del) id %u call %u\n", g_rsv.timerId.load(), call);
            send_timer(kTimerDelete, 0, g_rsv.timerId, call);
        }
        g_rsv.timerId = 0;
        g_rsv.phase = 0;
    }
}

void set_timer(uint32_t call) {
    pmo_rwl_read_lock(list_lock());
    set_timer_locked(call);
    pmo_rwl_read_unlock(list_lock());
}

// ---- events ----------------------------------------------------------------------------

void on_start() {
    pmo_rwl_write_lock(list_lock());
    load_flash();
    if (drtpf_model_peers().datetime_is_valid_date()) {
        drop_expired();
        RSV_LOG(3, "ReservationInit  time(now) = %d count= %d\n", int(now()), g_rsv.list.count);
        write_flash();
        if (g_rsv.list.count > 0) arm_add(kReservationCallStart);
    } else {
        RSV_LOG(3, "Now is INVALID TIME, so DO NOTHING!!!!!\n");
    }
    pmo_rwl_write_unlock(list_lock());
}

// Completes what set_timer_locked or arm_add began: it records the timer id and, for call id 0,
// sends the success answer that check_and_set held back.
void on_timer_reply(const _event_t& e) {
    const uint32_t call = uint32_t(e.params[2]);
    g_rsv.timerId = uint32_t(e.params[1]);
    if (call == kReservationCallRequest) {
        answer(g_rsv.savedRequest, 0);
        // Cleared so that a later reply with the same call id cannot answer the request twice.
        g_rsv.savedRequest = _event_t{};
    }
    // After a time-up the view has just been notified by on_time_up, so a second notice would be a
    // repeat.
    if (call == kReservationCallTimeUp) return;
    pmo_rwl_read_lock(list_lock());
    if (g_rsv.list.count > 0) {
        const int64_t d = int64_t(g_rsv.list.slot[0].start) - now();
        // A reminder 15 seconds away or less is armed straight for its start and skips the phase 3
        // notice, so the notice is sent here with the seconds left. A reminder set 10 seconds
        // ahead gives a notice of 10; with 2 seconds left none is sent.
        if (d >= 3 && d <= int64_t(kReservationNoticeSeconds))
            notify(M_NOTIFY_RESERVATION_NOTICE_CHANGE, g_rsv.list.slot[0], uint64_t(d));
    }
    pmo_rwl_read_unlock(list_lock());
}

void on_time_up() {
    pmo_rwl_write_lock(list_lock());
    if (g_rsv.list.count > 0) {
        // Phase tells what the expired timer stood for: 4 is the start itself, so the reminder is
        // announced and dropped; otherwise it was the notice, and the reminder stays first in the
        // list for its second timer.
        if (g_rsv.phase == 4) {
            notify(M_NOTIFY_RESERVATION_CHANGE, g_rsv.list.slot[0], 0);
            g_rsv.phase = 0;
            remove_at(0);
            write_flash();
        } else {
            notify(M_NOTIFY_RESERVATION_NOTICE_CHANGE, g_rsv.list.slot[0], kReservationNoticeSeconds);
            g_rsv.phase = 4;
        }
    }
    // The timer that fired is used up, so its id is forgotten and a new timer is added. For a
    // start at 1015 and a notice fired at 1000, arm_add finds 15 seconds left and arms phase 4
    // with a delay of 15.
    g_rsv.timerId = 0;
    if (g_rsv.list.count > 0) arm_add(kReservationCallTimeUp);
    pmo_rwl_write_unlock(list_lock());
}

void on_date_updated() {
    pmo_rwl_write_lock(list_lock());
    RSV_LOG(3, "DateUpdate START count=%d\n", g_rsv.list.count);
    // A new date can put starts in the past, so those are dropped before the timer is set from the
    // first one left. The file is written only if something was dropped.
    if (g_rsv.list.count > 0 && drop_expired() > 0) write_flash();
    set_timer_locked(kReservationCallDate);
    pmo_rwl_write_unlock(list_lock());
}

// Compares each reminder of the updated service on the current input source with the guide, then
// stores the list and resets the timer once at the end if anything changed.
void on_guide_update(uint16_t sid) {
    const reservation_guide_t* guide = g_rsv.guide;
    const uint8_t source = model_peer_input_source();
    bool changed = false;
    pmo_rwl_write_lock(list_lock());
    ViewReservationList& l = g_rsv.list;
    uint32_t i = 0;
    while (i < l.count) {
        ViewReservation& r = l.slot[i];
        if (r.source != source || r.service_id != sid) {
            ++i;
            continue;
        }
        const epg::epgEventList_t* ev = nullptr;
        // A failed lookup leaves the reminder alone, and release_event is not called because no
        // record was handed out.
        if (guide->get_event(1, r.service_id, r.event_id, 0, &ev) != 0) {
            ++i;
            continue;
        }
        // The tests run in order: no record or an unchanged start keeps the reminder, an event
        // that is not valid or now starts earlier deletes it. For a later start, follow 1 deletes,
        // another non-zero value keeps the old time, and 0 moves it. A move from 1000 to 1600 with
        // duration 1800 gives end 3400.
        enum { Keep, Delete, Move } action = Keep;
        uint32_t newStart = 0, newEnd = 0;
        if (ev == nullptr || uint32_t(ev->start) == r.start) action = Keep;
        else if (ev->state != kEventValid) action = Delete;
        else if (uint32_t(ev->start) < r.start) action = Delete;
        else if (r.follow == 1) action = Delete;
        else if (r.follow != 0) action = Keep;
        else {
            action = Move;
            newStart = uint32_t(ev->start);
            newEnd = newStart + uint32_t(ev->duration);
        }
        // The record must not be touched after this, so the new times were copied out above. It is
        // released even when ev is null, since the get succeeded.
        guide->release_event();
        if (action == Keep) {
            ++i;
            continue;
        }
        changed = true;
        if (action == Delete) {
            // The next reminder slides into index i, so i is not advanced.
            remove_at(i);
            continue;
        }
        // r refers to a slot that remove_at overwrites, so the reminder is copied first.
        ViewReservation moved = r;
        moved.start = newStart;
        moved.end = newEnd;
        remove_at(i);
        // A moved reminder that would start at exactly the same second as another is dropped.
        // Otherwise it goes in further on, where the loop may meet it again; its start then equals
        // the guide's and it is kept.
        bool clash = false;
        for (uint32_t k = 0; k < l.count; ++k) clash = clash || l.slot[k].start == newStart;
        if (!clash) insert_sorted(moved);
    }
    if (changed) {
        write_flash();
        set_timer_locked(kReservationCallGuide);
    }
    pmo_rwl_write_unlock(list_lock());
}

// Fills the reminder under construction from the guide; false when it has answered.
bool set_epg_info(const _event_t& request) {
    ViewReservation& b = g_rsv.building;
    const reservation_guide_t* guide = g_rsv.guide;
    const epg::epgEventList_t* ev = nullptr;
    const uint32_t rc = guide->get_event(1, b.service_id, b.event_id, 0, &ev);
    if (rc == 0 && ev != nullptr && ev->state == kEventValid) {
        b.start = uint32_t(ev->start);
        b.end = uint32_t(ev->start) + uint32_t(ev->duration);
        if (ev->basic_present == 1) {
            // The guide's own buffers are the bound as much as the reminder's fields.
            b.event_name_length = uint8_t(std::min<uint32_t>(
                {ev->event_name_length, kReservationNameMax, uint32_t(sizeof ev->event_name)}));
            std::memcpy(b.event_name, ev->event_name, b.event_name_length);
            b.description_length = uint8_t(std::min<uint32_t>(
                {ev->event_description_length, kReservationDescriptionMax,
                 uint32_t(sizeof ev->event_description)}));
            std::memcpy(b.description, ev->event_description, b.description_length);
            std::memcpy(b.genre, ev->genre, 3);
        }
        // The first component stands for the event; 0xFFFF marks an event without one.
        b.video_component_type = (ev->video_nums > 0 && ev->video) ? ev->video[0].component_type : 0xFFFF;
        b.audio_component_type = (ev->audio_nums > 0 && ev->audio) ? ev->audio[0].component_type : 0xFFFF;
        guide->release_event();
        if (int64_t(b.start) <= now()) {
            RSV_LOG(2, "SetEpgInfo Time over error\n");
            answer(request, kReservationErrStarted);
            return false;
        }
        return true;
    }
    // A successful get must be released even if its record is missing or not valid; after a failed
    // get there is nothing to release.
    if (rc == 0) guide->release_event();
    answer(request, DRTPF_ERR_BAD_ARGUMENT);
    return false;
}

// Subtracts the smaller from the larger, so the unsigned result cannot wrap. 1000 and 1015 count
// as overlapping, 1000 and 1016 do not.
bool within_notice(uint32_t a, uint32_t b) {
    return (a > b ? a - b : b - a) <= kReservationNoticeSeconds;
}

// Runs the steps chosen by the mask bits in p0: look up, check, cancel, set, then reset the timer.
// Failures are answered at once; success is answered by on_timer_reply, after the timer service
// has replied.
void check_and_set(const _event_t& request) {
    const uint32_t mask = uint32_t(request.params[0]);
    g_rsv.building = ViewReservation{};
    ViewReservation& b = g_rsv.building;
    bool cancel = (mask & kReservationStepCancel) != 0;
    // 0x90 is cancel plus cancel list: the ids come from the cancel array, so the single-event
    // parameters are not read.
    if (mask != 0x90) {
        b.source = uint8_t(request.params[1]);
        b.service_id = uint16_t(request.params[2]);
        b.event_id = uint16_t(request.params[3]);
        if ((mask & kReservationStepNoFollow) == 0) b.follow = uint8_t(request.params[4]);
        // A cancel skips the guide, so a reminder can be cancelled even when its event is no
        // longer there.
        if (!cancel && !set_epg_info(request)) return;
        if (mask & kReservationStepCheck) {
            pmo_rwl_read_lock(list_lock());
            for (uint32_t i = 0; i < g_rsv.list.count; ++i) {
                const ViewReservation& r = g_rsv.list.slot[i];
                if (within_notice(r.start, b.start)) {
                    // Copied while the lock is held, because the slot may change as soon as it is
                    // released. The answer names the reminder that is in the way.
                    const ViewReservation copy = r;
                    pmo_rwl_read_unlock(list_lock());
                    answer(request, kReservationErrOverlap, copy.service_id, copy.event_id, copy.source);
                    return;
                }
            }
            const bool full = g_rsv.list.count >= kReservationMax;
            pmo_rwl_read_unlock(list_lock());
            if (full) {
                answer(request, kReservationErrFull);
                return;
            }
            g_rsv.savedRequest = request;
        }
        if (mask & (kReservationStepKeep | kReservationStepNoFollow)) g_rsv.savedRequest = request;
    } else {
        cancel = true;
    }
    if (cancel) {
        pmo_rwl_write_lock(list_lock());
        if (mask & kReservationStepCancelList) {
            // All entries are looked up before any is deleted, so one unknown entry refuses the
            // request and leaves the list as it was. An entry listed twice passes this check, and
            // its second deletion finds nothing and is ignored.
            for (uint32_t c = 0; c < g_rsv.cancelCount; ++c) {
                bool found = false;
                for (uint32_t i = 0; i < g_rsv.list.count && !found; ++i)
                    found = g_rsv.list.slot[i].service_id == g_rsv.cancel[c].service_id &&
                            g_rsv.list.slot[i].event_id == g_rsv.cancel[c].event_id;
                if (!found) {
                    pmo_rwl_write_unlock(list_lock());
                    answer(request, DRTPF_ERR_BAD_ARGUMENT);
                    return;
                }
            }
            for (uint32_t c = 0; c < g_rsv.cancelCount; ++c)
                delete_reservation(g_rsv.cancel[c].service_id, g_rsv.cancel[c].event_id);
        } else if (delete_reservation(b.service_id, b.event_id) != 0) {
            pmo_rwl_write_unlock(list_lock());
            answer(request, DRTPF_ERR_BAD_ARGUMENT);
            return;
        }
        g_rsv.savedRequest = request;
        write_flash();
        pmo_rwl_write_unlock(list_lock());
    }
    // Cancel takes precedence: a mask with both bits only cancels.
    if (!cancel && (mask & kReservationStepSet)) {
        // Tested again because time has passed since the guide lookup.
        if (int64_t(b.start) < now()) {
            answer(g_rsv.savedRequest, kReservationErrStarted);
            return;
        }
        pmo_rwl_write_lock(list_lock());
        ViewReservationList& l = g_rsv.list;
        bool replaced = false;
        // The first reminder within 15 seconds of the new one is replaced. Removing it frees a
        // slot, so this insertion succeeds even if the list held 100.
        for (uint32_t i = 0; i < l.count && !replaced; ++i)
            if (within_notice(l.slot[i].start, b.start)) {
                remove_at(i);
                insert_sorted(b);
                replaced = true;
            }
        if (!replaced && !insert_sorted(b)) {
            pmo_rwl_write_unlock(list_lock());
            answer(g_rsv.savedRequest, DRTPF_ERR_BAD_ARGUMENT);
            return;
        }
        write_flash();
        pmo_rwl_write_unlock(list_lock());
    }
    // Comes after the write lock is released, because set_timer takes the list lock itself. Call
    // id 0 makes the timer reply answer the saved request.
    if (mask & (kReservationStepCancel | kReservationStepSet)) set_timer(kReservationCallRequest);
}

void handle(const _event_t& e) {
    switch (e.header.type) {
        case RESERVATION_REQUEST_RESERVATION: check_and_set(e); break;
        case M_NOTIFY_EPG_UPDATE_SCHEDULE: on_guide_update(uint16_t(e.params[0])); break;
        case M_NOTIFY_DATE_UPDATED: on_date_updated(); break;
        case M_NOTIFY_TIMER_TIMEUP: on_time_up(); break;
        case M_TIMER_REPLY_WATCH_TIMER: on_timer_reply(e); break;
        default: break;
    }
}

// Waits until the task leaves state 0 or a stop is asked for, loads the list, then handles one
// event at a time. Because handlers never overlap, building and savedRequest need no lock among
// them.
void ReservationManagerMain(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_rsv.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    if (g_rsv.stop.load()) return;
    on_start();
    while (!g_rsv.stop.load()) {
        _event_t e;
        const int32_t got = pmo_msgq_read_timed(g_rsv.queue, &e, PMO_MSGQ_WAIT_FOREVER);
        // Checked before the event is handled, so the wake-up event from Reservation_Stop and
        // anything read after it are discarded.
        if (g_rsv.stop.load()) break;
        if (got == 1) handle(e);
    }
}

const char* weekday(int32_t d) {
    static const char* const names[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    return names[d >= 0 && d < 7 ? d : 0];
}

}  // namespace

// Keeps the pointer and not a copy, so the guide must stay alive until another is installed.
void Reservation_SetGuide(const reservation_guide_t* guide) {
    g_rsv.guide = guide != nullptr ? guide : &kEpgGuide;
}

// The queue, task, stop flag and installed guide are left as they are.
void ReservationClear(uint32_t save) {
    pmo_rwl_write_lock(list_lock());
    g_rsv.list = ViewReservationList{};
    if (save != 0) write_flash();
    pmo_rwl_write_unlock(list_lock());
    g_rsv.timerId = 0;
    g_rsv.phase = 0;
    std::memset(g_rsv.cancel, 0, sizeof g_rsv.cancel);
    g_rsv.cancelCount = 0;
    g_rsv.savedRequest = _event_t{};
    g_rsv.building = ViewReservation{};
    g_rsv.transaction = 1;
}

uint32_t Reservation_Initialize() {
    list_lock();
    g_rsv.stop = false;
    g_rsv.task = -1;
    // Clears memory without saving, so the stored reminders survive for on_start to load.
    ReservationClear(0);
    const int32_t q = pmo_msgq_create(kModelEventSize, kReservationQueueSlots, kReservationQueueName);
    g_rsv.queue = q > 0 ? q : 0;
    return q > 0 ? 0 : DRTPF_ERR_NO_MEMORY;
}

uint32_t Reservation_Spawn() {
    if (g_rsv.queue <= 0) return DRTPF_ERR_WRONG_STATE;
    g_rsv.task = pmo_task_create("ReservationManagerMain", ReservationManagerMain, 0, 0, 1024);
    return g_rsv.task < 0 ? DRTPF_ERR_NO_MEMORY : 0;
}

uint32_t Reservation_Finalize() { return 0; }
uint32_t Reservation_Clear() {
    ReservationClear(1);
    return 0;
}

uint32_t Reservation_SendEvent(const _event_t* event) {
    if (event == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    drtpfevent_post(g_rsv.queue, *event);
    return 0;
}

// The flag is set before the wake-up event, because the task may be blocked in a read without a
// timeout and must see the flag when it wakes. A later Reservation_Spawn needs
// Reservation_Initialize first, which resets the flag.
void Reservation_Stop() {
    g_rsv.stop = true;
    if (g_rsv.task >= 0) {
        const _event_t wake{};
        drtpfevent_post_wake(g_rsv.queue, wake);
        pmo_task_join(g_rsv.task);
    }
    g_rsv.task = -1;
}

// Returns with the read lock held, and the pointer is valid only until
// DRTPF_Model_Reservation_ReleaseList. Until then every change to the list waits, so callers
// should release it soon. On a null argument no lock is taken and none may be released.
uint32_t DRTPF_Model_Reservation_GetList(const ViewReservationList** list) {
    if (list == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    pmo_rwl_read_lock(list_lock());
    *list = &g_rsv.list;
    return 0;
}

uint32_t DRTPF_Model_Reservation_ReleaseList() {
    pmo_rwl_read_unlock(list_lock());
    return 0;
}

// Replaces the previous cancel list. Call it before sending the request with the cancel-list bit,
// which reads these entries when the task handles it.
uint32_t DRTPF_Model_Reservation_SetReservationInfosForCancel(const ViewReservationCancel* entries,
                                                             uint32_t n) {
    if (n > kReservationMax || (n > 0 && entries == nullptr)) return DRTPF_ERR_BAD_ARGUMENT;
    std::memcpy(g_rsv.cancel, entries, sizeof(ViewReservationCancel) * n);
    g_rsv.cancelCount = n;
    return 0;
}

uint32_t Reservation_ClearNonExistingService(uint8_t source) {
    pmo_rwl_write_lock(list_lock());
    ViewReservationList& l = g_rsv.list;
    const bool any = l.count > 0;
    // The index advances only when a reminder stays, since a removal brings the next one to the
    // same place.
    for (uint32_t i = 0; i < l.count;) {
        if (l.slot[i].source == source && !DRTPF_Model_ServiceExists(source, l.slot[i].service_id))
            remove_at(i);
        else
            ++i;
    }
    if (any) write_flash();
    pmo_rwl_write_unlock(list_lock());
    return 0;
}

uint32_t Reservation_ClearCurrentSource() {
    const uint8_t source = model_peer_input_source();
    pmo_rwl_write_lock(list_lock());
    ViewReservationList& l = g_rsv.list;
    for (uint32_t i = 0; i < l.count;) {
        if (l.slot[i].source == source) remove_at(i);
        else ++i;
    }
    write_flash();
    pmo_rwl_write_unlock(list_lock());
    return 0;
}

void vrshowinfo() {
    pmo_rwl_read_lock(list_lock());
    const ViewReservationList& l = g_rsv.list;
    if (l.count == 0) pmo_printf("no view reservation\n");
    for (uint32_t i = 0; i < l.count; ++i) {
        const ViewReservation& r = l.slot[i];
        _pmo_datetime_t s{}, e{};
        pmo_time_to_datetime(r.start, &s);
        pmo_time_to_datetime(r.end, &e);
        pmo_printf("%d/%02d/%02d %02d:%02d:%02d (%s) -- %d/%02d/%02d %02d:%02d:%02d (%s)\n", s.year,
                   s.month, s.day, s.hour, s.minute, s.second, weekday(s.weekday), e.year, e.month,
                   e.day, e.hour, e.minute, e.second, weekday(e.weekday));
        pmo_printf("source %d service_id 0x%04x event_id 0x%04x follow %d name %d desc %d\n",
                   r.source, r.service_id, r.event_id, r.follow, r.event_name_length,
                   r.description_length);
        pmo_printf("genre %02x %02x %02x video 0x%04x audio 0x%04x\n", r.genre[0], r.genre[1],
                   r.genre[2], r.video_component_type, r.audio_component_type);
    }
    pmo_rwl_read_unlock(list_lock());
}

// Walks the service's events from the given time and queues one reservation request per event, so
// each passes the same checks as a viewer's request. It returns before those requests are
// answered.
uint32_t vrallevents(uint16_t service_id, const char* time, int32_t days) {
    if (time == nullptr || days < 0 || days > 7) return DRTPF_ERR_BAD_ARGUMENT;
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(now(), &dt);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    // For "5:30" this pattern stops at the missing slash with one value, and the second pattern
    // then reads hour and minute, leaving today's date in dt.
    if (std::sscanf(time, "%d/%d/%d_%d:%d", &y, &mo, &d, &h, &mi) == 5) {
        dt.year = y;
        dt.month = mo;
        dt.day = d;
    } else if (std::sscanf(time, "%d:%d", &h, &mi) != 2) {
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    dt.hour = h;
    dt.minute = mi;
    dt.second = 0;
    pmo_time_t from = 0;
    pmo_datetime_to_time(&dt, &from);
    // Days are counted as whole blocks of 86,400 seconds. If the given time falls in block 10 and
    // days is 1, events starting in blocks 10 and 11 are taken and the first one in block 12 ends
    // the loop.
    const int64_t firstDay = from / 86400;
    const reservation_guide_t* guide = g_rsv.guide;
    const uint8_t source = model_peer_input_source();
    uint32_t at = uint32_t(from);
    // Each event is reminded of through the task's queue, as a request would be.
    for (uint32_t guard = 0; guard < 2000; ++guard) {
        const epg::epgEventList_t* ev = nullptr;
        if (guide->get_event(2, service_id, 0, at, &ev) != 0) break;
        const bool valid = ev != nullptr && ev->state == kEventValid && ev->duration > 0;
        uint16_t eid = 0;
        int32_t start = 0, duration = 0;
        // Copied before the release, after which the record may no longer be read.
        if (valid) {
            eid = ev->event_id;
            start = ev->start;
            duration = ev->duration;
        }
        guide->release_event();
        if (!valid || int64_t(start) / 86400 - firstDay > days) break;
        _event_t request;
        // 0x27 includes the check, keep and set steps. The final 1 is the follow value, so
        // on_guide_update drops such a reminder if its programme is delayed.
        drtpfevent_initialize(&request, RESERVATION_REQUEST_RESERVATION, 0, 0, 0x27, source,
                              service_id, eid, 1);
        Reservation_SendEvent(&request);
        // The next lookup is at the end of this event: start 1000 and duration 1800 continue at
        // 2800.
        at = uint32_t(start + duration);
    }
    return 0;
}

// Two separate atomic reads without the list lock, so the id and the phase may come from different
// moments while the task is running.
reservation_view_t reservation_view() { return {g_rsv.timerId.load(), g_rsv.phase.load()}; }
