/*
 * Runs the programme-guide model as a queue, one task and a state table: senders post through
 * Epg_SendEvent, epg_task takes events off the queue, and epg_model_handle_event picks a handler
 * by event row and current state. Handlers start and stop the section filters, save and load the
 * store when the input changes, and pass update-all steps to the epga functions. Section notices
 * that find the queue nearly full are held aside, and the task handles them later. Epg_Initialize
 * must come before Epg_Spawn, and Epg_Finalize stops the task before it takes down persistence and
 * data.
 */
#include "tuner-server/models/epg/epg_model.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "tuner-server/broadcast/section/shed_notices.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/epg/epg_data.h"
#include "tuner-server/models/epg/epg_intake.h"
#include "tuner-server/models/epg/epg_log.h"
#include "tuner-server/models/epg/epg_persist.h"
#include "tuner-server/models/epg/epg_update_all.h"
#include "tuner-server/proxy/eit_record.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_task.h"

using namespace epg;

namespace {

// Complete event types of the replies, compared as whole values in row_of after drtpfevent_kind
// has sorted the event as a reply.
constexpr uint32_t kReplySelectChannel = 0x40210100;
constexpr uint32_t kReplyStartTransfer = 0x40220E00;
constexpr uint32_t kReplyStopTransfer = 0x40220E01;
constexpr uint32_t kReplyStartFilter = 0x40220301;
constexpr uint32_t kReplyStopFilter = 0x40220302;
constexpr uint32_t kReplySelectInput = 0x40218500;
constexpr uint32_t kEitPid = 18;

// status_lock guards state; start_filter_lock guards deferred_start together with the decision to
// start or stop the filters. set_status is called with start_filter_lock held, so the order is
// start_filter_lock first, then status_lock; taking them the other way round could deadlock.
struct EpgModel {
    std::atomic<int32_t> queue{0};
    int32_t task = -1;
    std::atomic<bool> stop{false};
    std::mutex status_lock;
    int32_t state = kEpgIdle;
    bool activated = false;
    std::mutex start_filter_lock;
    bool deferred_start = false;
    // True once an input change has saved the store, which spares a second save of the same data.
    // A wave switch in input_changed or a call to epg_model_section_stored clears it.
    std::atomic<bool> saved{false};
    std::mutex transaction_lock;
    uint16_t transaction = 0x3000;
    std::atomic<void (*)(int32_t)> callback{nullptr};
    // Guide notices shed while the queue was nearly full, handled once it has drained.
    section::ShedNotices shed;
};
EpgModel g;

// Integer arithmetic rounds the limit down: a queue of 10 slots would count as nearly full from 9
// waiting events.
bool queue_nearly_full(int32_t q) { return pmo_msgq_count(q) >= kEpgQueueSlots * 95 / 100; }

// Handles the notices shed earlier, here on the model's task, once its queue has room.
void handle_shed() {
    // The queue level is tested again before each notice, so new events filling the queue stop
    // this loop and go first.
    _event_t e;
    while (!g.stop && !queue_nearly_full(g.queue) && g.shed.take(&e, 1) == 1) epg_model_handle_event(e);
}
constexpr int32_t kShedRetryMs = 50;

int32_t get_status() {
    std::lock_guard<std::mutex> hold(g.status_lock);
    return g.state;
}
void set_status(int32_t state) {
    std::lock_guard<std::mutex> hold(g.status_lock);
    EPG_LOG("!!!!!!!!! chaneg state [%d] -> [%d]\n", g.state, state);
    g.state = state;
    if (state != kEpgIdle) g.activated = true;
}
bool is_DTV(uint32_t wave) { return wave >= 1 && wave <= 3; }

// Ids run from 0x3000 to 0x3FFF and wrap: after 0x3FFF is handed out, the next one is 0x3000
// again. The lock is needed because the save/load task also sends requests, through after_load.
uint16_t take_transaction() {
    std::lock_guard<std::mutex> hold(g.transaction_lock);
    uint16_t t = g.transaction;
    g.transaction = t >= 0x3FFF ? 0x3000 : static_cast<uint16_t>(t + 1);
    return t;
}

void send_request(uint32_t type, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4) {
    _event_t e{};
    // The model's own queue id travels in the header, cut to 16 bits, the same value
    // DRTPF_Model_EPG_GetResponseMsq returns.
    drtpfevent_initialize(&e, type, take_transaction(), static_cast<uint16_t>(g.queue.load()), p0,
                          p1, p2, p3, p4);
    drtpfevent_post(gDtvQueue, e);
}
void send_reply(const _event_t& request, uint32_t result) {
    _event_t reply{};
    drtpfevent_make_reply(&reply, request, result);
    drtpfevent_post(gDtvQueue, reply);
}
void send_notify(uint32_t type) {
    _event_t e{};
    drtpfevent_initialize(&e, type, 0, 0, 0, 0, 0, 0, 0);
    drtpfevent_post(gDtvQueue, e);
}

void start_filter() {
    // Loaded once into a local, so a callback cleared by another thread between the test and the
    // call cannot turn into a null call.
    auto cb = g.callback.load();
    if (get_status() == kEpgUpdateCollecting && cb) cb(0);
    // One request per filter, five in all, each with its own transaction id. The table ignores
    // their replies, so nothing here waits for the filters to be running.
    for (uint64_t filter = 28; filter <= 32; ++filter)
        send_request(DEMUX_REQUEST_START_FILTER, kEitPid, filter, static_cast<uint64_t>(-1), 1, 0);
}
void stop_filter() {
    if (auto cb = g.callback.load()) cb(1);
    send_request(DEMUX_REQUEST_STOP_FILTER, kEitPid, 28, 3, 0, 0);
}

// Runs on the save/load task once the start-up load has finished.
void after_load(bool notify) {
    {
        // epg_start tests for a pending load and sets deferred_start under this same lock, so it
        // cannot set the flag halfway through this block. The state changes before the filters
        // start, because section notices arriving in the idle state are dropped by the table.
        std::lock_guard<std::mutex> hold(g.start_filter_lock);
        if (g.deferred_start) {
            set_status(kEpgCollecting);
            start_filter();
            g.deferred_start = false;
        }
    }
    if (notify) send_notify(M_NOTIFY_EPG_LOADED);
}

// ---- handlers ----

using Handler = void (*)(const _event_t&);

void do_nothing(const _event_t&) {}
// Answers a stop request in the idle state. A deferred start leaves the state idle, so this is
// where a stop that arrives during the load cancels it; otherwise after_load would start
// collecting after the stop was acknowledged.
void reply_ok(const _event_t& e) {
    {
        std::lock_guard<std::mutex> hold(g.start_filter_lock);
        g.deferred_start = false;
    }
    send_reply(e, DRTPF_OK);
}
void reply_err(const _event_t& e) { send_reply(e, DRTPF_ERR_BAD_ARGUMENT); }

void epg_start(const _event_t& e) {
    uint8_t source = 0;
    DRTPF_Model_System_GetInputSource(&source);
    if (source != epg_current_wave()) {
        epg_set_current_wave(source);
        // For waves 1 to 3 the task blocks here until the load is done, so sections are not
        // collected into a store still being read. Other sources change the current wave without a
        // load.
        if (is_DTV(source)) {
            set_load_request();
            wait_load_finish();
        }
    }
    {
        std::lock_guard<std::mutex> hold(g.start_filter_lock);
        if (epg_load_pending()) {
            // The request is still answered with OK below, although the state stays idle until
            // after_load carries out the start.
            g.deferred_start = true;
        } else {
            set_status(kEpgCollecting);
            start_filter();
        }
    }
    send_reply(e, DRTPF_OK);
}

void epg_stop(const _event_t& e) {
    // The table also sends stops here while an update-all is starting; that state is left as it
    // is, and just the filters or the deferred start are dealt with.
    if (get_status() == kEpgCollecting) set_status(kEpgIdle);
    {
        std::lock_guard<std::mutex> hold(g.start_filter_lock);
        if (g.deferred_start)
            g.deferred_start = false;
        else
            stop_filter();
    }
    send_reply(e, DRTPF_OK);
}

void epg_save(const _event_t& e) {
    // Blocks the model's task until the save is done, so the reply means the save has finished;
    // events arriving meanwhile wait in the queue.
    set_save_request();
    wait_save_finish();
    send_reply(e, DRTPF_OK);
}

// Saves the wave being left before switching. With wave 1 current, a change to source 5 saves wave
// 1, sets saved and keeps wave 1 current; a later change to source 2 skips the save, switches to
// wave 2, requests its load and clears saved. The load is not waited for, so an epg_start soon
// afterwards may have to defer.
void input_changed(const _event_t& e) {
    const uint32_t source = static_cast<uint32_t>(e.params[0]);
    const uint8_t current = epg_current_wave();
    if (is_DTV(current) && current != source && !g.saved) {
        if (!epg_load_pending()) {
            set_save_request();
            wait_save_finish();
            g.saved = true;
        } else {
            EPG_LOG("[SV] can't save cause loading\n");
        }
    }
    if (is_DTV(source) && source != current) {
        epg_set_current_wave(static_cast<uint8_t>(source));
        set_load_request(true);
        g.saved = false;
    }
}

void section_update(const _event_t& e) { epg::eit_update(e); }
// While an update-all collects, each stored section also advances its progress.
void section_update_all(const _event_t& e) { epga_section_stored(epg::eit_update(e)); }
// Inside this namespace the name hides epg::eit_update, which returns int and so does not fit
// Handler; the table entry below therefore means the wrapper.
constexpr Handler eit_update = section_update;

constexpr int kRows = 14;
constexpr int kStates = 6;
// Rows come from row_of and columns are the state value, so a new state or event must keep both in
// step. Start is accepted in the idle state alone, and an input change has no effect in the other
// states. Save is accepted in every state.
const Handler call_tbl[kRows][kStates] = {
    /* 0 EPG_REQUEST_START */ {epg_start, reply_err, reply_err, reply_err, reply_err, reply_err},
    /* 1 EPG_REQUEST_STOP */ {reply_ok, epg_stop, epg_stop, reply_err, reply_err, reply_err},
    /* 2 START_UPDATE_ALL */ {epga_start, epga_start, reply_err, reply_err, reply_err, reply_err},
    /* 3 STOP_UPDATE_ALL */ {reply_err, reply_err, epga_stop, epga_stop, epga_stop, epga_stop},
    /* 4 M_EPG_REQUEST_SAVE */ {epg_save, epg_save, epg_save, epg_save, epg_save, epg_save},
    /* 5 SECTION_UPDATE */
    {do_nothing, eit_update, do_nothing, do_nothing, section_update_all, do_nothing},
    /* 6 INPUT_SOURCE_CHANGED */
    {input_changed, do_nothing, do_nothing, do_nothing, do_nothing, do_nothing},
    /* 7 SELECT_CHANNEL reply */
    {do_nothing, do_nothing, epga_req_freq, do_nothing, do_nothing, do_nothing},
    /* 8 START_TRANSFER reply */
    {do_nothing, do_nothing, do_nothing, epga_req_eit, do_nothing, do_nothing},
    /* 9 STOP_TRANSFER reply */
    {do_nothing, do_nothing, do_nothing, do_nothing, do_nothing, epga_req_freq},
    /* 10 START_FILTER reply */ {do_nothing, do_nothing, do_nothing, do_nothing, do_nothing, do_nothing},
    /* 11 STOP_FILTER reply */ {do_nothing, do_nothing, do_nothing, do_nothing, do_nothing, do_nothing},
    /* 12 SELECT_INPUT reply */
    {do_nothing, do_nothing, epga_input_reply, epga_change_wave, do_nothing, do_nothing},
    /* 13 any other */ {do_nothing, do_nothing, do_nothing, do_nothing, do_nothing, do_nothing},
};

// Unlisted requests and replies go to row 13 and are dropped without an answer; unlisted
// notifications and other kinds give -1, which the caller must test before indexing the table.
int row_of(uint32_t type) {
    switch (drtpfevent_kind(type)) {
        case kEventKindRequest:
            switch (type) {
                case EPG_REQUEST_START: return 0;
                case EPG_REQUEST_STOP: return 1;
                case M_EPG_REQUEST_START_UPDATE_ALL: return 2;
                case M_EPG_REQUEST_STOP_UPDATE_ALL: return 3;
                case M_EPG_REQUEST_SAVE: return 4;
                default: return 13;
            }
        case kEventKindReply:
            switch (type) {
                case kReplySelectChannel: return 7;
                case kReplyStartTransfer: return 8;
                case kReplyStopTransfer: return 9;
                case kReplyStartFilter: return 10;
                case kReplyStopFilter: return 11;
                case kReplySelectInput: return 12;
                default: return 13;
            }
        case kEventKindNotify:
            if (type == M_NOTIFY_INPUT_SOURCE_CHANGED) return 6;
            if (type == NOTIFY_SECTION_UPDATE_SECTION) return 5;
            return -1;
        default:
            return -1;
    }
}

void epg_task(_pmo_taskinfo_t* self) {
    while (self->state.load() == PMO_TASK_STATE_HELD && !g.stop)
        pmo_task_wait_while(self, PMO_TASK_STATE_HELD);
    while (!g.stop) {
        // A notice can be held back just as the queue drains (its sender saw the queue nearly
        // full, then the task emptied it): while notices are held, the task looks for room
        // every kShedRetryMs, so they never wait for an event that may not come.
        handle_shed();
        const bool holding = !g.shed.empty();
        void* slot = pmo_msgq_receive_timed(g.queue, holding ? kShedRetryMs : kEpgReceiveTimeoutMs);
        if (!slot) {
            // This time-out is the short retry for held notices, not a real silence on the queue,
            // so it must not count as an update-all receive time-out.
            if (holding) continue;
            // Receive time-outs matter only while an update-all collects.
            if (get_status() == kEpgUpdateCollecting) epga_receive_timeout();
            continue;
        }
        // The event is copied out and its slot released before handling, because a handler may
        // block on a save or load and would otherwise keep the slot occupied.
        _event_t event;
        std::memcpy(&event, slot, sizeof(event));
        pmo_msgq_release(g.queue);
        // Keeps the empty wake event from Epg_Stop, and whatever else is still queued, from being
        // handled after the stop.
        if (g.stop) break;
        epg_model_handle_event(event);
        handle_shed();
    }
}

}  // namespace

void epg_model_handle_event(const _event_t& event) {
    const uint32_t type = event.header.type;
    if (type == kForwardedEitEventType) {
        // Stored for a service other than the watched one; freed on every path.
        epg_store_forwarded(static_cast<uint8_t>(event.params[0]),
                            reinterpret_cast<_eit_t*>(event.params[1]), get_status());
        return;
    }
    int row = row_of(type);
    if (row < 0) return;
    // The state is read when the event is handled, not when it was posted, so a notice queued
    // before a stop is dropped after it. The range test protects the table index.
    int32_t state = get_status();
    if (state < 0 || state >= kStates) return;
    call_tbl[row][state](event);
    // Called for section notices in every state, after the handler, including those the table
    // dropped.
    if (row == 5) epga_section_notice();
}

// Runs on the sender's thread. Notices of filters 28 to 35 may be held aside when the queue is
// nearly full; other events are posted whatever its level. A return of 0 means accepted or
// dropped, not handled.
uint32_t Epg_SendEvent(const _event_t* event) {
    if (!event) return DRTPF_ERR_BAD_ARGUMENT;
    const int32_t q = g.queue;
    if (event->header.type == NOTIFY_SECTION_UPDATE_SECTION) {
        const uint64_t filter = event->params[1];
        if (filter >= 28 && filter <= 35 && queue_nearly_full(q)) {
            // The demux refuses the section's repeats now: the notice is kept, not lost.
            EPG_LOG("[WARN] %s NFULL filter_id = %d\n", "EpgManager", static_cast<int>(filter));
            if (g.shed.keep(*event)) return 0;
            // With the store of held notices full, the notice is queued (waiting for a free
            // slot) rather than lost.
            EPG_LOG("[WARN] %s held notices full, filter_id = %d\n", "EpgManager", static_cast<int>(filter));
        }
    }
    if (q < 1) {
        // The model owns a forwarded record once it is sent, so without a queue it is freed here;
        // the sender must not use it after this call.
        if (event->header.type == kForwardedEitEventType)
            TunerIFProxy_FreeEitRecord(reinterpret_cast<_eit_t*>(event->params[1]));
        return 0;
    }
    drtpfevent_post(q, *event);
    return 0;
}

extern "C" uint32_t DRTPF_Model_EPG_SendEvent(const _event_t* event) { return Epg_SendEvent(event); }

// Reports every update-all state as kEpgUpdateStarting, so callers cannot tell its phases apart.
uint32_t Epg_GetStatus(int32_t* out) {
    if (!out) return DRTPF_ERR_BAD_ARGUMENT;
    int32_t s = get_status();
    *out = s >= kEpgUpdateStarting ? kEpgUpdateStarting : s;
    return 0;
}

// Null removes the callback. It gets 0 when filters start during an update-all and 1 whenever they
// are stopped. Epg_Initialize clears it, so it has to be set after that.
uint32_t DRTPF_Model_EPG_SetCallback(void (*callback)(int32_t)) {
    g.callback = callback;
    return 0;
}
uint16_t DRTPF_Model_EPG_GetResponseMsq() { return static_cast<uint16_t>(g.queue.load()); }

uint32_t Epg_Initialize() {
    // Clearing stop lets the model be started again after Epg_Stop. The fields are reset mostly
    // without their locks, so no model task may be running.
    g.stop = false;
    g.task = -1;
    {
        std::lock_guard<std::mutex> hold(g.status_lock);
        g.state = kEpgIdle;
        g.activated = false;
    }
    g.deferred_start = false;
    g.saved = false;
    g.transaction = 0x3000;
    g.callback = nullptr;
    g.shed.clear();
    epga_reset();
    int32_t q = pmo_msgq_create(kModelEventSize, kEpgQueueSlots, "EpgManager");
    if (q < 1) return DRTPF_ERR_NO_MEMORY;
    g.queue = q;
    if (Epg_DataInitialize(TunerIFProxy_OwnInstance()) != kEpgOk)
        EPG_LOG("[ERR] can not get enough memory\n");
    if (Epg_PersistInitialize() != 0) return DRTPF_ERR_NO_MEMORY;
    // Registered before Epg_Spawn creates the save/load task, so a start-up load cannot finish
    // without its hook in place.
    epg_set_after_load(after_load);
    return 0;
}

uint32_t Epg_Spawn() {
    if (g.queue < 1) return DRTPF_ERR_WRONG_STATE;
    // The task is created held and handles nothing until its state is changed. If creating the
    // save task then fails, this one already exists and still needs Epg_Stop.
    g.task = pmo_task_create("EpgManager", epg_task, PMO_TASK_STATE_HELD, 0, 1024);
    if (g.task < 0) return DRTPF_ERR_NO_MEMORY;
    return Epg_SaveTaskCreate(false) == 0 ? 0 : DRTPF_ERR_NO_MEMORY;
}

// stop is set before the wake event is posted, so the task sees it as soon as its receive returns
// instead of sitting out the time-out. A second call does nothing, as the task id is -1 by then.
void Epg_Stop() {
    if (g.task < 0) return;
    g.stop = true;
    const _event_t wake{};
    drtpfevent_post_wake(g.queue, wake);
    pmo_task_join(g.task);
    g.task = -1;
}

uint32_t Epg_Finalize() {
    { std::lock_guard<std::mutex> hold(g.status_lock); }
    // The task is joined first because its handlers may be waiting on a save or load or using the
    // store, which the next two calls take down.
    Epg_Stop();
    Epg_PersistFinalize();
    Epg_DataFinalize();
    return 0;
}

// Marks the store as changed, so the next input change away from this wave saves it again.
void epg_model_section_stored() { g.saved = false; }
void epg_model_clear_saved() { g.saved = false; }
void epg_model_set_status(int32_t state) { set_status(state); }
void epg_model_send_request(uint32_t type, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3,
                            uint64_t p4) {
    send_request(type, p0, p1, p2, p3, p4);
}
void epg_model_send_reply(const _event_t& request, uint32_t result) { send_reply(request, result); }
void epg_model_start_filter() { start_filter(); }
void epg_model_stop_filter() { stop_filter(); }

int32_t epg_model_state() { return get_status(); }
bool epg_model_holds_notices() { return !g.shed.empty(); }
// Writes the state without the log line, and accepts values outside the table, which
// epg_model_handle_event then ignores.
void epg_model_set_state_for_test(int32_t state) {
    std::lock_guard<std::mutex> hold(g.status_lock);
    g.state = state;
}
uint16_t epg_model_next_transaction() { return take_transaction(); }
bool epg_model_filter_start_deferred() {
    std::lock_guard<std::mutex> hold(g.start_filter_lock);
    return g.deferred_start;
}
