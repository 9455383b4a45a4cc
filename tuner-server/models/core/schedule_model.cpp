/*
 * Runs the power-off, on-timer and programme-guide schedules of the set. One task takes events
 * from the schedule queue and handles each under a single lock, updating a control per schedule
 * kind and posting requests through the model queue. The countdowns themselves run in the timer
 * model: its replies deliver the timer ids, and its time-ups move a control from the notice stage
 * to the final stage and then to shutdown. Requests that depend on another model are kept and
 * answered when that model replies. Initialize must precede Spawn, and Stop joins the task.
 */
#include "tuner-server/models/core/schedule_model.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/timer_model.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/entry/start_options.h"

// The format is pasted onto the prefix at compile time, so it must be a string literal.
#define SCHED_LOG(level, fmt, ...)                                              \
    do {                                                                        \
        if (model_log_level(kModelLogSchedule) >= (level))                      \
            pmo_printf("SCHEDULE [%4d] " fmt, __LINE__, ##__VA_ARGS__);         \
    } while (0)

namespace {

// Preference offsets.
constexpr uint32_t kPrefFastBootInfo = 2308;
// Each enable item is one byte and is followed by two four-byte times: 2314, then 2315 to 2318,
// then 2319 to 2322, which ends right before 2323. The widths come from the type given to pref and
// set_pref, so a wrong type there would overwrite a neighbour.
constexpr uint32_t kPrefNonSignalEnable = 2314;
constexpr uint32_t kPrefNonSignalFire = 2315;
constexpr uint32_t kPrefNonSignalNotice = 2319;
constexpr uint32_t kPrefNonOperationEnable = 2323;
constexpr uint32_t kPrefNonOperationFire = 2324;
constexpr uint32_t kPrefNonOperationNotice = 2328;
constexpr uint32_t kPrefOnTimerEnable = 2341;
constexpr uint32_t kPrefOnTimerMode = 2342;
constexpr uint32_t kPrefOnTimerTime = 2343;
// The fourth on-timer parameter is split over these three items of one, two and one bytes (2347,
// 2348 to 2349, 2350).
constexpr uint32_t kPrefOnTimerP4a = 2347;
constexpr uint32_t kPrefOnTimerP4b = 2348;
constexpr uint32_t kPrefOnTimerP4c = 2350;
constexpr uint32_t kPrefSleepFire = 8180;

// Power-off after an on-timer or emergency start nobody operates.
constexpr uint32_t kPmoFire = 10800;
// Both times count from the start, so the dialog appears after 10500 s and leaves 10800 - 10500 =
// 300 s until power-off.
constexpr uint32_t kPmoNotice = 10500;

// State of one schedule kind. A timer id of 0 means that none is known, either because no timer
// runs or because the add is not answered yet. Fire and notice are seconds from arming, not from
// each other: 3600 and 300 mean a notice after 300 s and power-off 3300 s later.
struct Control {
    uint32_t timerId = 0;
    uint8_t status = kScheduleIdle;
    uint32_t ctrl = 0;
    uint32_t fire = 0;
    uint32_t notice = 0;
};

// A change or delete that cannot be sent yet. It holds no timer id; that is looked up when the
// entry is finally sent.
struct Waiting {
    uint32_t kind, op, queue, seconds, user;
};

struct OnTimer {
    uint32_t enable = 0, time = 0, mode = 0, p4 = 0;
};

struct ScheduleModel {
    std::mutex lock;  // everything below but the task and the stop flag
    Control controls[kScheduleKinds];
    uint8_t managerStatus[kScheduleKinds] = {};
    // The one request whose answer is still due; a type of 0 means there is none, and its first
    // parameter tells the kind.
    _event_t saveEvent{};
    std::deque<Waiting> waitList;
    _pmo_stopwatch_t timerStopwatch{};
    // Starts as 1, so the non-signal timer is not armed until an event reports 0.
    uint32_t signal = 1;
    uint32_t fastBootInfo = 0;
    OnTimer storedOnTimer;
    // Set to 1 while the stored on-timer is being programmed, so that the sub-microcontroller's
    // reply is not taken for the answer to a saved request.
    uint32_t ontimerStatus = 0;
    bool epgTimerInitialised = false;
    uint16_t transactionId = 1;

    // Used outside the lock: Stop joins the task, and the task needs the lock for each event.
    int32_t task = -1;
    std::atomic<bool> stop{false};
};

ScheduleModel g_sched;

// The value starts as zero and the call's result is not looked at. T alone decides how many bytes
// are read, so callers must name the stored width.
template <typename T>
T pref(uint32_t offset) {
    T v{};
    DRTPF_Model_Pref_GetData(offset, &v, sizeof v);
    return v;
}
// Callers spell out T, because an expression such as "enable ? 1 : 0" is an int and would write
// four bytes into a one-byte item. Nothing is flushed here; that is left to the caller.
template <typename T>
void set_pref(uint32_t offset, T v) {
    DRTPF_Model_Pref_SetData(offset, &v, sizeof v);
}

const char* status_name(uint8_t s) {
    static const char* const kNames[] = {"IDLE", "SET ", "POFF", "NOTE"};
    return s < 4 ? kNames[s] : "????";
}

// ---- sending (lock held) ------------------------------------------------------------------

void request_locked(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0,
                    uint64_t p3 = 0, uint64_t p4 = 0) {
    // The id is taken and advanced together, which needs the lock because
    // DBG_SendEvent_setFastBootInfo draws from the same counter on another thread.
    const uint16_t txn = g_sched.transactionId;
    g_sched.transactionId = drtpfevent_next_transaction(g_sched.transactionId);
    _event_t e;
    drtpfevent_initialize(&e, type, txn, uint16_t(gScheduleQueue.load()), p0, p1, p2, p3, p4);
    if (model_log_on(kModelLogSchedule, kModelLogTrace)) model_log_trace_event("Schedul(Request)", e);
    if (gModelQueue > 0) drtpfevent_post(gModelQueue, e);
}

// Nonzero seconds announce the time left until power-off; 0 withdraws the announcement. The event
// names no sender queue, so no answer comes back here.
void notice_locked(uint32_t kind, uint32_t seconds) {
    _event_t e;
    drtpfevent_initialize(&e, M_NOTIFY_SCHEDULE_NOTICE_OFF_TIMER, 0, 0, kind, seconds, 0, 0, 0);
    if (model_log_on(kModelLogSchedule, kModelLogTrace)) model_log_trace_event("Schedule(Notify)", e);
    if (gModelQueue > 0) drtpfevent_post(gModelQueue, e);
}

void reply_locked(const _event_t& request, uint32_t result) {
    _event_t r;
    drtpfevent_make_reply(&r, request, result);
    if (model_log_on(kModelLogSchedule, kModelLogTrace)) model_log_trace_event("Schedule(Reply)", r);
    if (gModelQueue > 0) drtpfevent_post(gModelQueue, r);
}

// The schedule queue is passed as the place for the timer's events, and the kind as user data,
// which comes back in the third parameter of the reply and identifies the control there.
void timer_request_locked(uint32_t op, uint32_t kind, uint32_t seconds, uint32_t timerId) {
    request_locked(M_TIMER_REQUEST_WATCH_TIMER, op, uint32_t(gScheduleQueue.load()), seconds,
                   timerId, kind);
}

void timer_add_locked(uint32_t kind, uint32_t seconds) {
    timer_request_locked(kTimerAdd, kind, seconds, 0);
}

// A change or delete needs the timer id; until the timer model has answered the add it
// waits in the wait list.
void timer_change_or_delete_locked(uint32_t op, uint32_t kind, uint32_t seconds) {
    const uint32_t id = g_sched.controls[kind].timerId;
    if (id == 0) {
        SCHED_LOG(3, "   => timer_id is not detected => wait...\n");
        // Parked entries are sent in turn from on_timer_reply_locked.
        g_sched.waitList.push_back({kind, op, uint32_t(gScheduleQueue.load()), seconds, kind});
        return;
    }
    timer_request_locked(op, kind, seconds, id);
}

// Arms a two-stage control: a timer of the notice time, status NOTE.
void arm_locked(uint32_t kind) {
    Control& c = g_sched.controls[kind];
    // An idle control needs a new timer, while a running one keeps its timer and only gets a new
    // time. In the final stage that moves the timer back to the full notice time, so the countdown
    // begins again from the first stage.
    if (c.status == kScheduleIdle || kind == DRTPF_SCHEDULE_ONTIMER_PMO ||
        kind == DRTPF_SCHEDULE_EMERG_PMO)
        timer_add_locked(kind, c.notice);
    else
        timer_change_or_delete_locked(kTimerChange, kind, c.notice);
    // Set without waiting for the reply. A second arm before the id is known therefore chooses a
    // change, which waits, and does not add another timer.
    c.status = kScheduleNote;
}

void disarm_locked(uint32_t kind) {
    Control& c = g_sched.controls[kind];
    // The timer id stays in the control until the reply to the delete replaces it with 0.
    timer_change_or_delete_locked(kTimerDelete, kind, 0);
    c.status = kScheduleIdle;
}

void fastboot_check_locked() {
    // All of the low 24 bits must be set, and the top byte is ignored: 0x00FFFFFF gives on,
    // 0x00FFFFFE gives off.
    const bool on = (g_sched.fastBootInfo & 0xFFFFFF) == 0xFFFFFF;
    request_locked(M_SYSTEM_REQUEST_SET_FASTBOOTFLG, on ? 1 : 0);
    SCHED_LOG(3, "Event to SystemManger: set_fastboot: %s\n", on ? "ON" : "OFF");
}

uint32_t remain_to_epg(pmo_time_t now) {
    // The double remainder keeps the second of the day in 0 to 86399 even for a negative time; -1
    // gives 86399.
    const int64_t s = ((now % 86400) + 86400) % 86400;
    // The two daily points are 04:37 (16620) and 16:37 (59820); 103020 is 04:37 on the next day.
    // The comparisons are strict, so the result is never 0: exactly at 16620 it is 43200, which
    // lets an expiring timer plan the following one. At 60000 it is 43020.
    if (s < 16620) return uint32_t(16620 - s);
    if (s < 59820) return uint32_t(59820 - s);
    return uint32_t(103020 - s);
}

// ---- operations and signal ------------------------------------------------------------------

void nonoperation_rearm_locked() {
    // Restarts the non-operation countdown from its notice stage. It serves both key events and
    // the start from preferences, where the control is idle and an enabled one gets its first
    // timer.
    Control& c = g_sched.controls[DRTPF_SCHEDULE_NONOPERATION];
    if (c.status == kSchedulePoff) notice_locked(DRTPF_SCHEDULE_NONOPERATION, 0);
    if (c.ctrl == DRTPF_SCHEDULE_ENABLE) {
        arm_locked(DRTPF_SCHEDULE_NONOPERATION);
    } else {
        if (c.status == kScheduleIdle) return;
        disarm_locked(DRTPF_SCHEDULE_NONOPERATION);
    }
    g_sched.managerStatus[DRTPF_SCHEDULE_NONOPERATION] = 1;
}

void pmo_disable_locked(uint32_t kind) {
    Control& c = g_sched.controls[kind];
    c.ctrl = 0;
    c.fire = kPmoFire;
    c.notice = kPmoNotice;
    // Key events call this for both kinds whether or not they run, so an idle control returns
    // before anything is sent.
    if (c.status == kScheduleIdle) return;
    SCHED_LOG(3, "clear dialog\n");
    if (c.status == kSchedulePoff) notice_locked(kind, 0);
    if (c.timerId != 0) timer_request_locked(kTimerDelete, kind, 0, c.timerId);
    SCHED_LOG(3, "%s\n", kind == DRTPF_SCHEDULE_ONTIMER_PMO ? "clear pmoontimer" : "clear pmoemerg");
    c.status = kScheduleIdle;
}

// Uses the fixed times and ignores those in the request. Enabling starts the notice stage of 10500
// s; two_stage_locked adds the remaining 300 s.
void pmo_set_locked(uint32_t kind, uint32_t enable) {
    if (enable != DRTPF_SCHEDULE_ENABLE) {
        pmo_disable_locked(kind);
        return;
    }
    Control& c = g_sched.controls[kind];
    c.ctrl = 1;
    c.fire = kPmoFire;
    c.notice = kPmoNotice;
    timer_add_locked(kind, kPmoNotice);
    c.status = kScheduleNote;
    SCHED_LOG(3, "%s\n", kind == DRTPF_SCHEDULE_ONTIMER_PMO ? "set pmoontimer" : "set pmoemerg");
}

void on_key_locked(const _event_t& e) {
    SCHED_LOG(3, ">>>RcvKeyEvent START  \n");
    nonoperation_rearm_locked();
    // Any key event restarts the non-operation countdown, but only one with a nonzero first or
    // second parameter also cancels the two fixed power-offs.
    if (e.params[0] != 0 || e.params[1] != 0) {
        SCHED_LOG(3, "pmo_ontimer disable\n");
        pmo_disable_locked(DRTPF_SCHEDULE_ONTIMER_PMO);
        SCHED_LOG(3, "pmo_emerg disable\n");
        pmo_disable_locked(DRTPF_SCHEDULE_EMERG_PMO);
    }
}

bool is_signal_error(uint32_t code) {
    switch (code) {
        case 0x8002D000: case 0x8002D002: case 0x8002E200: case 0x8002E210: case 0x8002E220:
        case 0x8002E240: case 0x8002E2A0: return true;
        // The range includes both ends, so 0x8002E230 and 0x8002E235 count and 0x8002E236 does
        // not.
        default: return code >= 0x8002E230 && code <= 0x8002E235;
    }
}

void on_signal_locked(const _event_t& e) {
    SCHED_LOG(3, ">>>RcvChengSignal PARAM0=%x PARAM1(error code)=%x\n", uint32_t(e.params[0]),
              uint32_t(e.params[1]));
    // Events with other codes are dropped before the signal state is touched, so an unrelated
    // error neither starts nor cancels the countdown.
    if (!is_signal_error(uint32_t(e.params[1]))) return;
    g_sched.signal = uint32_t(e.params[0]);
    Control& c = g_sched.controls[DRTPF_SCHEDULE_NONSIGNAL];
    // A visible announcement is withdrawn in either case: the control is about to be cancelled or
    // to start over from its notice stage.
    if (c.status == kSchedulePoff) notice_locked(DRTPF_SCHEDULE_NONSIGNAL, 0);
    bool requested = false;
    // Each further event with signal 0 arms again, which restarts the notice time of a running
    // countdown.
    if (c.ctrl == DRTPF_SCHEDULE_ENABLE && g_sched.signal == 0) {
        if (c.status == kScheduleIdle)
            SCHED_LOG(3, "   NonSignalOffTimer SendRequest1 [timer SET]timer = %d\n", c.notice);
        else
            SCHED_LOG(3, "   NonSignalOffTimer SendRequest2 [timer CHANGE]timer = %d\n", c.notice);
        arm_locked(DRTPF_SCHEDULE_NONSIGNAL);
        requested = true;
    } else if (c.status != kScheduleIdle) {
        // Reached when the signal is back or the control is disabled; the log text is the only
        // difference between the two.
        if (c.ctrl == DRTPF_SCHEDULE_ENABLE)
            SCHED_LOG(3, "   NonSignalOffTimer SendRequest3 [timer CANCEL]\n");
        else
            SCHED_LOG(3, "   NonSignalOffTimer SendRequest4 [timer CANCEL]\n");
        disarm_locked(DRTPF_SCHEDULE_NONSIGNAL);
        requested = true;
    }
    if (requested) g_sched.managerStatus[DRTPF_SCHEDULE_NONSIGNAL] = 1;
}

// ---- on-timer --------------------------------------------------------------------------------

void program_ontimer_locked(const OnTimer& t, const _event_t* request) {
    pmo_time_t wake = 0;
    uint32_t submode = 0;
    // The wake time is worked out even for a request that disables the on-timer, so an unknown
    // mode is refused in both cases. Without a request there is nobody to answer and the call just
    // ends.
    if (!schedule_ontimer_wake_time(t.time, t.mode, pmo_time_getsystem(), &wake, &submode)) {
        if (request) reply_locked(*request, DRTPF_ERR_BAD_ARGUMENT);
        return;
    }
    // The sub-microcontroller is told to wake 30 s ahead of the computed time.
    request_locked(M_SUBMICOM_REQUEST_TIMER, 1, uint64_t(wake - 30), t.enable == 1 ? 1 : 0,
                   submode, 0);
    g_sched.managerStatus[DRTPF_SCHEDULE_ONTIMER] = 1;
    // Kept until the sub-microcontroller replies; only then are the settings stored and the
    // requester answered.
    if (request) g_sched.saveEvent = *request;
}

void on_submicom_reply_locked() {
    SCHED_LOG(3, ">>>RcvSubMicomReply START [ST=%d] \n", g_sched.ontimerStatus);
    const _event_t& s = g_sched.saveEvent;
    // Only a saved on-timer request is completed here. A saved request of another kind, or a reply
    // to programming the stored on-timer, leaves the preferences and the saved request alone.
    if (g_sched.ontimerStatus == 0 && s.header.type != 0 &&
        uint32_t(s.params[0]) == DRTPF_SCHEDULE_ONTIMER) {
        // The parameter is cut into low byte, middle 16 bits and high byte: 0x11223344 is stored
        // as 0x44, 0x2233 and 0x11. init_from_prefs_locked puts the pieces together again, so both
        // places must change together.
        const uint32_t p4 = uint32_t(s.params[4]);
        set_pref<uint8_t>(kPrefOnTimerEnable, s.params[1] == 1 ? 1 : 0);
        set_pref<uint8_t>(kPrefOnTimerMode, uint8_t(s.params[3]));
        set_pref<uint32_t>(kPrefOnTimerTime, uint32_t(s.params[2]));
        set_pref<uint8_t>(kPrefOnTimerP4a, uint8_t(p4 & 0xFF));
        set_pref<uint16_t>(kPrefOnTimerP4b, uint16_t((p4 >> 8) & 0xFFFF));
        set_pref<uint8_t>(kPrefOnTimerP4c, uint8_t(p4 >> 24));
        // One flush covers all six writes and comes before the reply.
        DRTPF_Model_Pref_Flush();
        reply_locked(s, 0);
        g_sched.saveEvent = _event_t{};
    }
    g_sched.ontimerStatus = 0;
    g_sched.managerStatus[DRTPF_SCHEDULE_ONTIMER] = 0;
}

// ---- set-timer requests -----------------------------------------------------------------

// Takes enable, fire and notice time of a two-stage request into its control.
void take_values_locked(uint32_t kind, const _event_t& e) {
    // Runs when the request arrives and again when the timer model confirms it, so the control
    // ends up with the values of the request that is answered.
    Control& c = g_sched.controls[kind];
    c.ctrl = uint32_t(e.params[1]) == DRTPF_SCHEDULE_ENABLE ? 1 : 0;
    c.fire = uint32_t(e.params[2]);
    c.notice = uint32_t(e.params[3]);
}

// A request that leads to a timer or sub-microcontroller request is saved and answered on that
// model's reply. One that needs neither is answered at once, because no later event would trigger
// the answer.
void on_set_timer_locked(const _event_t& e) {
    const uint32_t kind = uint32_t(e.params[0]);
    const bool enable = uint32_t(e.params[1]) == DRTPF_SCHEDULE_ENABLE;
    switch (kind) {
        case DRTPF_SCHEDULE_SLEEPTIMER: {
            Control& c = g_sched.controls[kind];
            set_pref<uint32_t>(kPrefSleepFire, uint32_t(e.params[2]));
            if (c.status == kSchedulePoff) notice_locked(kind, 0);
            // Must come before arming, which takes the notice time from the control. The old
            // status is checked first, so an announcement of the previous countdown is withdrawn.
            take_values_locked(kind, e);
            // A fire time of 0 cancels the sleep timer even when the request says enable.
            if (enable && c.fire != 0) {
                arm_locked(kind);
                // The stopwatch only serves GetSleepTimer; the power-off comes from the timer
                // model. It counts milliseconds in a signed 32-bit value, so fire must not exceed
                // 2,147,483 s.
                pmo_stopwatch_init(&g_sched.timerStopwatch, int32_t(c.fire * 1000));
                pmo_stopwatch_start(&g_sched.timerStopwatch);
            } else if (c.status == kScheduleIdle) {
                // Nothing is running, so no delete is sent and no timer reply would ever come to
                // answer this request.
                reply_locked(e, 0);
                return;
            } else {
                disarm_locked(kind);
                pmo_stopwatch_stop(&g_sched.timerStopwatch);
            }
            g_sched.managerStatus[kind] = 1;
            g_sched.saveEvent = e;
            return;
        }
        case DRTPF_SCHEDULE_NONOPERATION:
        case DRTPF_SCHEDULE_NONSIGNAL: {
            const bool op = kind == DRTPF_SCHEDULE_NONOPERATION;
            set_pref<uint8_t>(op ? kPrefNonOperationEnable : kPrefNonSignalEnable, enable ? 1 : 0);
            set_pref<uint32_t>(op ? kPrefNonOperationFire : kPrefNonSignalFire, uint32_t(e.params[2]));
            set_pref<uint32_t>(op ? kPrefNonOperationNotice : kPrefNonSignalNotice, uint32_t(e.params[3]));
            // These settings are saved before any timer is requested, unlike the on-timer, whose
            // settings wait for confirmation.
            DRTPF_Model_Pref_Flush();
            Control& c = g_sched.controls[kind];
            if (!op && c.status == kSchedulePoff) notice_locked(kind, 0);
            take_values_locked(kind, e);
            // Non-signal power-off is armed now only if the signal is already lost. Otherwise the
            // values are just kept, an idle control is answered at once, and on_signal_locked arms
            // it when an event reports 0.
            const bool arm = op ? enable : enable && g_sched.signal == 0;
            if (arm) {
                arm_locked(kind);
            } else if (c.status == kScheduleIdle) {
                reply_locked(e, 0);
                return;
            } else {
                disarm_locked(kind);
            }
            g_sched.managerStatus[kind] = 1;
            g_sched.saveEvent = e;
            return;
        }
        case DRTPF_SCHEDULE_ONTIMER: {
            OnTimer t{uint32_t(e.params[1]), uint32_t(e.params[2]), uint32_t(e.params[3]),
                      uint32_t(e.params[4])};
            program_ontimer_locked(t, &e);
            return;
        }
        case DRTPF_SCHEDULE_ONTIMER_NAND:
            // Set before programming so that the reply is recognized as belonging to the stored
            // settings. With no enabled on-timer in the preferences all fields are 0; mode 0 is
            // valid, so a request still goes out with its enable flag 0.
            g_sched.ontimerStatus = 1;
            program_ontimer_locked(g_sched.storedOnTimer, nullptr);
            g_sched.fastBootInfo = pref<uint32_t>(kPrefFastBootInfo);
            fastboot_check_locked();
            return;
        case DRTPF_SCHEDULE_FASTBOOT:
            g_sched.fastBootInfo = uint32_t(e.params[1]);
            set_pref<uint32_t>(kPrefFastBootInfo, g_sched.fastBootInfo);
            DRTPF_Model_Pref_Flush();
            reply_locked(e, 0);
            fastboot_check_locked();
            return;
        case DRTPF_SCHEDULE_ONTIMER_PMO:
        case DRTPF_SCHEDULE_EMERG_PMO: pmo_set_locked(kind, uint32_t(e.params[1])); return;
        default: SCHED_LOG(5, "UNKNOWN\n"); return;
    }
}

// ---- timer model replies and time-ups ----------------------------------------------------

void on_timer_reply_locked(const _event_t& e) {
    // The reply carries the result, the timer id and the kind, in that order; the kind is the user
    // data given with the request.
    const uint32_t kind = uint32_t(e.params[2]);
    if (e.params[0] != 0) {
        pmo_printf("SCHEDULE [%4d] RcvWatchTimerReply : fail %08x\n", __LINE__, uint32_t(e.params[0]));
        // The saved request of that kind would otherwise never be answered.
        _event_t& s = g_sched.saveEvent;
        if (kind < kScheduleKinds && s.header.type != 0 && uint32_t(s.params[0]) == kind) {
            reply_locked(s, uint32_t(e.params[0]));
            s = _event_t{};
            g_sched.managerStatus[kind] = 0;
        }
        return;
    }
    // The kind comes from an event and is used as an index below, so it is checked first.
    if (kind >= kScheduleKinds) return;
    Control& c = g_sched.controls[kind];
    c.timerId = uint32_t(e.params[1]);  // 0 after a delete
    // No request is ever saved for these two kinds: fast boot is answered at once and the
    // programme-guide timer is started internally.
    if (kind == DRTPF_SCHEDULE_FASTBOOT || kind == DRTPF_SCHEDULE_EPG) return;
    _event_t& s = g_sched.saveEvent;
    if (s.header.type != 0 && uint32_t(s.params[0]) == kind) {
        take_values_locked(kind, s);
        g_sched.managerStatus[kind] = 0;
        reply_locked(s, 0);
        s = _event_t{};
    }
    // The oldest waiting request that can go now: a kind's first node once the kind has a
    // timer id, or any add.
    bool first_chance[kScheduleKinds];
    for (bool& f : first_chance) f = true;
    // At most one entry goes out per reply, and its own reply triggers the next. With a change and
    // then a delete waiting for one kind, the change is sent when the id arrives and the delete
    // after the change is confirmed, so later entries never overtake earlier ones of the same
    // kind.
    for (auto it = g_sched.waitList.begin(); it != g_sched.waitList.end(); ++it) {
        const uint32_t k = it->kind < kScheduleKinds ? it->kind : 0;
        if ((first_chance[k] && g_sched.controls[k].timerId != 0) || it->op == kTimerAdd) {
            SCHED_LOG(3, "send waited event\n");
            request_locked(M_TIMER_REQUEST_WATCH_TIMER, it->op, it->queue, it->seconds,
                           g_sched.controls[k].timerId, it->user);
            g_sched.waitList.erase(it);
            // The erase invalidates the iterator, so the loop must not continue.
            return;
        }
        first_chance[k] = false;
    }
}

// The two stages of a power-off control.
void two_stage_locked(uint32_t kind) {
    Control& c = g_sched.controls[kind];
    if (c.status == kScheduleNote) {
        // The expired timer's id is of no further use, so the second stage adds a fresh timer and
        // waits for its id.
        c.timerId = 0;
        // Notice must not exceed fire, since the subtraction is unsigned. With 10800 and 10500 the
        // second timer runs 300 s, and the same number is announced to the user.
        const uint32_t rest = c.fire - c.notice;
        SCHED_LOG(3, "   RcvTimeUpNotify SendRequest1 [timer SET] timer = %d\n", rest);
        timer_add_locked(kind, rest);
        notice_locked(kind, rest);
        c.status = kSchedulePoff;
    } else if (c.status == kSchedulePoff) {
        SCHED_LOG(3, "   RcvTimeUpNotify (ShutDown)\n");
        // The announcement is withdrawn before the shutdown is requested, and the control goes
        // back to idle.
        notice_locked(kind, 0);
        request_locked(M_SYSTEM_REQUEST_SHUTDOWN);
        c.status = kScheduleIdle;
        c.timerId = 0;
    } else {
        pmo_printf("SCHEDULE [%4d]    RcvTimeUpNotify: invalid state %d\n", __LINE__, c.status);
    }
}

// Puts off the power-off by a whole notice period. The timer has just expired and its id is
// cleared, so this is an add and not a change.
void readd_notice_locked(uint32_t kind) {
    Control& c = g_sched.controls[kind];
    timer_add_locked(kind, c.notice);
    c.status = kScheduleNote;
}

void on_timeup_locked(const _event_t& e) {
    SCHED_LOG(3, ">>>RcvTimeUpNotify PARAM0=%x PARAM1(timerID)=%x PARAM2(user data)=%x\n",
              uint32_t(e.params[0]), uint32_t(e.params[1]), uint32_t(e.params[2]));
    const uint32_t id = uint32_t(e.params[1]);
    uint32_t kind = kScheduleKinds;
    // The control is found by timer id, not by the user data, so a time-up from a timer that no
    // control holds any more is ignored. An id of 0 is skipped because it would match the first
    // control without a timer.
    for (uint32_t k = 0; k < kScheduleKinds && id != 0; ++k)
        if (g_sched.controls[k].timerId == id) {
            kind = k;
            break;
        }
    if (kind == kScheduleKinds) {
        SCHED_LOG(3, "invalid timer id %d (ignored)\n", id);
        return;
    }
    const model_peers_t& p = drtpf_model_peers();
    Control& c = g_sched.controls[kind];
    const uint8_t system = model_peer_system_state();
    const bool forced = p.submicom_force_power_on_mode() == 1;
    switch (kind) {
        case DRTPF_SCHEDULE_NONOPERATION:
            c.timerId = 0;
            // In these states the countdown does not advance to power-off; it starts over and is
            // judged again at the next time-up.
            if (system > 4 || forced) {
                SCHED_LOG(3, "ignore timer of non-operation power off (not playing state)\n");
                readd_notice_locked(kind);
                return;
            }
            two_stage_locked(kind);
            return;
        case DRTPF_SCHEDULE_NONSIGNAL: {
            c.timerId = 0;
            uint32_t dtv = 0;
            p.dtv_dispatcher_get_state(&dtv);
            // Stricter than the non-operation case: the system state must be 1 to 4 and the DTV
            // state at most 4. State 0 postpones this power-off but not the other.
            if (system < 1 || system > 4 || dtv > 4 || forced) {
                SCHED_LOG(3, "ignore timer of non-signal power off (not playing state)\n");
                readd_notice_locked(kind);
                return;
            }
            two_stage_locked(kind);
            return;
        }
        case DRTPF_SCHEDULE_FASTBOOT:
            c.status = kScheduleIdle;
            c.timerId = 0;
            fastboot_check_locked();
            return;
        case DRTPF_SCHEDULE_EPG: {
            c.status = kScheduleIdle;
            c.timerId = 0;
            SCHED_LOG(3, "EPG timer timeup on system status %d\n", system);
            const int tsout = p.recorder_is_playing_tsout();
            // Collection is requested only in system state 11, with no such playback running and
            // process number 0. The next timer is set up below in any case, so a skipped turn does
            // not end the daily cycle.
            if (system == 11 && !tsout && g_options.procnum == 0)
                request_locked(M_SYSTEM_REQUEST_TIMEUP_STANDBY, 6);
            else
                SCHED_LOG(3, "skip epg correct is_rec_playing_tsout = %d\n", tsout);
            const uint32_t next = remain_to_epg(pmo_time_getsystem());
            c.fire = c.notice = next;
            timer_add_locked(kind, next);
            c.status = kScheduleSet;
            return;
        }
        // The sleep timer and the two fixed power-offs arrive here and proceed whatever the system
        // state is.
        default: two_stage_locked(kind); return;
    }
}

// ---- start -------------------------------------------------------------------------------

void init_from_prefs_locked() {
    Control& op = g_sched.controls[DRTPF_SCHEDULE_NONOPERATION];
    op.ctrl = pref<uint8_t>(kPrefNonOperationEnable) == 1 ? 1 : 0;
    op.fire = pref<uint32_t>(kPrefNonOperationFire);
    // A stored 0 counts as not set and gets a default: 3600 s for power-off and 300 s for the
    // notice.
    if (op.fire == 0) op.fire = 3600;
    op.notice = pref<uint32_t>(kPrefNonOperationNotice);
    if (op.notice == 0) op.notice = 300;
    // Needs the values loaded above. The non-signal control below is only loaded, because its
    // countdown starts with an event that reports a lost signal.
    nonoperation_rearm_locked();
    Control& sig = g_sched.controls[DRTPF_SCHEDULE_NONSIGNAL];
    sig.ctrl = pref<uint8_t>(kPrefNonSignalEnable) == 1 ? 1 : 0;
    sig.fire = pref<uint32_t>(kPrefNonSignalFire);
    if (sig.fire == 0) sig.fire = 3600;
    sig.notice = pref<uint32_t>(kPrefNonSignalNotice);
    if (sig.notice == 0) sig.notice = 300;
    g_sched.fastBootInfo = pref<uint32_t>(kPrefFastBootInfo);
    if (pref<uint8_t>(kPrefOnTimerEnable) == 1) {
        OnTimer& t = g_sched.storedOnTimer;
        t.enable = 1;
        t.time = pref<uint32_t>(kPrefOnTimerTime);
        t.mode = pref<uint8_t>(kPrefOnTimerMode);
        t.p4 = pref<uint8_t>(kPrefOnTimerP4a) + pref<uint16_t>(kPrefOnTimerP4b) * 256u +
               pref<uint8_t>(kPrefOnTimerP4c) * 0x1000000u;
        // Modes below 16 have a zero high nibble, the weekday form in schedule_ontimer_wake_time.
        // With cause 8 such an on-timer is switched off both here and in the saved settings; modes
        // from 16 up stay enabled.
        if (drtpf_model_peers().submicom_get_cause() == 8 && t.mode < 16) {
            t.enable = 0;
            set_pref<uint8_t>(kPrefOnTimerEnable, 0);
            DRTPF_Model_Pref_Flush();
        }
    }
}

// Leaves the programme-guide mark, the task id and the stop flag alone; callers handle those
// themselves.
void reset_locked() {
    for (Control& c : g_sched.controls) c = Control{};
    std::memset(g_sched.managerStatus, 0, sizeof g_sched.managerStatus);
    g_sched.saveEvent = _event_t{};
    g_sched.waitList.clear();
    g_sched.fastBootInfo = 0;
    g_sched.storedOnTimer = OnTimer{};
    g_sched.ontimerStatus = 0;
    g_sched.transactionId = 1;
    g_sched.signal = 1;
    pmo_stopwatch_init(&g_sched.timerStopwatch, 0);
}

void schedule_task(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_sched.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    {
        // The scope ends before the loop, because the mutex is not recursive and is taken again
        // for every event.
        std::lock_guard<std::mutex> hold(g_sched.lock);
        init_from_prefs_locked();
        fastboot_check_locked();
    }
    while (!g_sched.stop.load()) {
        void* slot = pmo_msgq_receive_timed(gScheduleQueue, PMO_MSGQ_WAIT_FOREVER);
        if (slot == nullptr) continue;
        _event_t e;
        // The event is copied and its slot released before the handler runs, so the slot is not
        // occupied while the handler waits for the lock or posts further events.
        std::memcpy(&e, slot, sizeof e);
        pmo_msgq_release(gScheduleQueue);
        if (g_sched.stop.load()) break;
        if (model_log_on(kModelLogSchedule, kModelLogTrace)) model_log_trace_event("Schedule(Receive)", e);
        // Held for the whole event. Handlers must therefore not call the public functions that
        // lock for themselves, or the task would block on its own mutex.
        std::lock_guard<std::mutex> hold(g_sched.lock);
        switch (e.header.type) {
            case M_SCHEDULE_REQUEST_SET_TIMER: on_set_timer_locked(e); break;
            case M_TIMER_REPLY_WATCH_TIMER: on_timer_reply_locked(e); break;
            case M_NOTIFY_TIMER_TIMEUP: on_timeup_locked(e); break;
            case M_SUBMICOM_REPLY_TIMER: on_submicom_reply_locked(); break;
            case M_NOTIFY_ERROR_EVENT: on_signal_locked(e); break;
            case M_NOTIFY_MICOM_ANN_IR_EVENT:
            case M_NOTIFY_MICOM_ANN_KEY_EVENT:
            case M_NOTIFY_MICOM_ANN_KEY2_EVENT: on_key_locked(e); break;
            default: break;
        }
    }
}

}  // namespace

bool schedule_ontimer_wake_time(uint32_t time, uint32_t mode, pmo_time_t now, pmo_time_t* wake,
                                uint32_t* submode) {
    // The high nibble selects the form and the low nibble is its argument: a weekday in form 0, a
    // number of days in form 2. The outputs are written only when true is returned.
    const uint32_t m = (mode >> 4) & 0xF;
    switch (m) {
        case 0: {
            _pmo_datetime_t dt{};
            const int32_t today = pmo_time_to_datetime(now, &dt);
            const int64_t tod = int64_t(dt.hour) * 3600 + dt.minute * 60 + dt.second;
            // Days until the wanted weekday, 0 to 6: from day 5 to day 2 it is (2 - 5 + 7) % 7 =
            // 4.
            int64_t days = (int64_t(mode & 0xF) - today + 7) % 7;
            // On the wanted day itself a time that has passed, or is exactly now, means next week.
            // At 08:00 (28800) a time of 28800 gives 7 days, while 28801 gives today, one second
            // ahead.
            if (days == 0 && int64_t(time) <= tod) days = 7;
            *wake = now - tod + days * 86400 + time;
            *submode = 0;
            SCHED_LOG(3, "  >SetSubTimer START time=%d  week=%d \n", time, mode & 0xF);
            return true;
        }
        case 1: *wake = time; *submode = 1; return true;
        // The low nibble moves an absolute time by whole days: mode 0x23 adds 3 * 86400 = 259200
        // s.
        case 2: *wake = pmo_time_t(time) + pmo_time_t(mode & 0xF) * 86400; *submode = 2; return true;
        case 4: *wake = time; *submode = 3; return true;
        default: return false;
    }
}

uint32_t DRTPF_Model_Schedule_Initialize() {
    {
        std::lock_guard<std::mutex> hold(g_sched.lock);
        reset_locked();
        g_sched.epgTimerInitialised = false;
    }
    g_sched.stop = false;
    g_sched.task = -1;
    gScheduleQueue = pmo_msgq_create(kModelEventSize, kScheduleQueueSlots, kScheduleQueueName);
    if (gScheduleQueue < 1) {
        // Failure is stored as 0, so the other functions can treat every value below 1 as no
        // queue.
        gScheduleQueue = 0;
        return DRTPF_ERR_NO_MEMORY;
    }
    return 0;
}

uint32_t DRTPF_Model_Schedule_Spawn() {
    if (gScheduleQueue < 1) return DRTPF_ERR_WRONG_STATE;
    g_sched.task = pmo_task_create("ScheduleManagerMain", schedule_task, 0, 4, 1024);
    return g_sched.task < 0 ? DRTPF_ERR_NO_MEMORY : 0;
}

uint32_t DRTPF_Model_Schedule_Finalize() { return 0; }

uint32_t DRTPF_Model_Schedule_Clear() {
    std::lock_guard<std::mutex> hold(g_sched.lock);
    // Must run before the reset, which wipes the statuses that tell which announcements are
    // showing.
    for (uint32_t k = 0; k < kScheduleKinds; ++k)
        if (g_sched.controls[k].status == kSchedulePoff) notice_locked(k, 0);
    reset_locked();
    init_from_prefs_locked();
    _event_t e;
    // Has the layout of the on-timer request with wake time and enable flag 0. It names no sender
    // queue.
    drtpfevent_initialize(&e, M_SUBMICOM_REQUEST_TIMER, 0, 0, 1, 0, 0, 0, 0);
    if (gModelQueue > 0) drtpfevent_post(gModelQueue, e);
    // Loading the preferences may already have sent a timer request and advanced the counter, so
    // it is set back a second time.
    g_sched.transactionId = 1;
    g_sched.signal = 1;
    g_sched.epgTimerInitialised = false;
    return 0;
}

void DRTPF_Model_Schedule_Stop() {
    if (g_sched.task < 0) return;
    // The flag goes before the wake event, so the task finds it set when the event releases it
    // from the queue. The lock must not be held here, since the task may need it before it can
    // end.
    g_sched.stop = true;
    const _event_t wake{};
    drtpfevent_post_wake(gScheduleQueue, wake);
    pmo_task_join(g_sched.task);
    g_sched.task = -1;
}

uint32_t DRTPF_Model_Schedule_GetSleepTimer(uint32_t* out) {
    if (out == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> hold(g_sched.lock);
    const Control& c = g_sched.controls[DRTPF_SCHEDULE_SLEEPTIMER];
    // A disabled sleep timer and a fire time of 0 give the same error as a null pointer.
    if (c.ctrl != 1 || c.fire == 0) return DRTPF_ERR_BAD_ARGUMENT;
    const bool running = pmo_stopwatch_ask(&g_sched.timerStopwatch) != PMO_STOPWATCH_STOPPED;
    // Whole elapsed seconds are taken from the fire time: 3600 s set and 90500 ms elapsed leave
    // 3600 - 90 = 3510. A stopped stopwatch yields 0.
    const uint32_t watched = running ? uint32_t(pmo_stopwatch_elapse_msec(&g_sched.timerStopwatch) / 1000) : 0;
    *out = running ? c.fire - watched : 0;
    SCHED_LOG(3, "--- DRTPF_Model_Schedule_GetSleepTimer = %d [POff =%d,Watch =%d]\n", *out, c.fire, watched);
    return 0;
}

// Works on the time passed in and on no shared state, so it takes no lock. A null output is
// accepted.
uint32_t DRTPF_Model_Schedule_GetRemainSecForNextEpgTime(uint32_t* out, pmo_time_t now) {
    if (out) *out = remain_to_epg(now);
    return 0;
}

void DRTPF_Schedule_InitEpgAutoCollectTimer() {
    SCHED_LOG(3, "enter\n");
    std::lock_guard<std::mutex> hold(g_sched.lock);
    // Needs a valid date, because the waiting time is computed from the clock. An early call
    // leaves the mark unset, so it can be repeated until the date is valid; after that further
    // calls do nothing.
    if (g_sched.epgTimerInitialised || !drtpf_model_peers().datetime_is_valid_date()) return;
    SCHED_LOG(3, "it's ready to initialise\n");
    const uint32_t next = remain_to_epg(pmo_time_getsystem());
    SCHED_LOG(3, "remaining to EPG time is %d\n", next);
    Control& c = g_sched.controls[DRTPF_SCHEDULE_EPG];
    c.ctrl = 1;
    c.fire = c.notice = next;
    timer_add_locked(DRTPF_SCHEDULE_EPG, next);
    // This status keeps the timer apart from the two-stage controls: its time-up plans the next
    // collection and never a power-off.
    c.status = kScheduleSet;
    g_sched.epgTimerInitialised = true;
}

void DRTPF_Schedule_ClearEpgAutoCollectTimer() {
    std::lock_guard<std::mutex> hold(g_sched.lock);
    g_sched.epgTimerInitialised = false;
}

void scheduleshow() {
    std::lock_guard<std::mutex> hold(g_sched.lock);
    pmo_printf("\n");
    pmo_printf("id  tid       stat    ctrl          fire      notice \n");
    pmo_printf("-----------------------------------------------------\n");
    for (int k = 0; k < kScheduleKinds; ++k) {
        const Control& c = g_sched.controls[k];
        // A control whose add has not been answered yet has no id and is left out as well.
        if (c.timerId == 0) continue;
        pmo_printf("[%d]:%03d       %s      %1d         %6d      %6d\n", k, c.timerId,
                   status_name(c.status), c.ctrl, c.fire, c.notice);
    }
}

void DBG_SendEvent_setFastBootInfo(uint32_t value) {
    uint16_t txn;
    {
        // The lock covers only the transaction id. The request then goes through the queue like
        // any other, so the change itself is made on the schedule task.
        std::lock_guard<std::mutex> hold(g_sched.lock);
        txn = g_sched.transactionId;
        g_sched.transactionId = drtpfevent_next_transaction(txn);
    }
    _event_t e;
    drtpfevent_initialize(&e, M_SCHEDULE_REQUEST_SET_TIMER, txn, uint16_t(gScheduleQueue.load()),
                          DRTPF_SCHEDULE_FASTBOOT, value, 0, 0, 0);
    if (gScheduleQueue > 0) drtpfevent_post(gScheduleQueue, e);
    SCHED_LOG(5, "send request event(DBG_SendEvent): set_fastboot\n");
}

void DBG_getFastBootInfo() {
    std::lock_guard<std::mutex> hold(g_sched.lock);
    pmo_printf("FastBootInfo = 0x%08x \n", g_sched.fastBootInfo);
}

schedule_control_view_t schedule_control_view(uint32_t kind) {
    std::lock_guard<std::mutex> hold(g_sched.lock);
    // An unknown kind gives an empty view; otherwise the fields are copied under the lock and are
    // consistent with each other.
    if (kind >= kScheduleKinds) return {};
    const Control& c = g_sched.controls[kind];
    return {c.timerId, c.status, c.ctrl, c.fire, c.notice};
}

int schedule_wait_list_size() {
    std::lock_guard<std::mutex> hold(g_sched.lock);
    // Counts the changes and deletes that are still waiting to be sent.
    return int(g_sched.waitList.size());
}
