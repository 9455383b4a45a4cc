// Demux manager frame: request queue and task, request routing, replies and notifications,
// and the daily hold-back of the programme-guide schedule filters (ids 29 to 35).
#include <atomic>
#include <cstring>

#include "tuner-server/broadcast/demux/demux_internal.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_task.h"

// Runs the demux manager from Demux_Initialize to Demux_Shutdown. Demux_SendEvent copies a request
// into the queue; DemuxManagerMain takes requests off one at a time and routes them by command
// byte, and the filter handlers answer through send_reply. When no request arrives for a second,
// the same task checks the clock and stops or restarts the schedule filters from the requests
// remembered in g_eitFltSt. While the tasks run, only that task touches this memory, so it has no
// lock. Demux_Spawn does nothing until Demux_Initialize has made the queue.
uint8_t g_demux_log_level = 0;

namespace demux {
namespace {

constexpr int32_t kQueueSlots = 50;
constexpr uint8_t kHeldFirst = 29;
constexpr uint8_t kHeldCount = 7;
// Command byte of the event that wakes the request task to end; never accepted from outside.
constexpr uint32_t kStopCommand = 0xFF;

// A set mark means the request in the same slot is replayed when the hold-back ends. The whole
// event is kept because the replay needs its PID, transaction id, time-out, repeat and user data.
// A nonzero lastResult makes the next idle check try again.
struct eit_hold_t {
    uint8_t marks[kHeldCount];
    _event_t requests[kHeldCount];
    uint32_t lastResult;
};

int32_t mainThreadQid = 0;
eit_hold_t g_eitFltSt;
std::atomic<bool> g_stop{false};
// -1 means not created; entry 0 also tells Demux_Spawn that the tasks already exist.
int32_t g_tasks[3] = {-1, -1, -1};
bool g_initialized = false;

using handler_fn = void (*)(const _event_t &);

void RcvStartFilterReq(const _event_t &e) {
    const uint8_t id = static_cast<uint8_t>(e.params[1]);
    const uint32_t r = filter_start(id, static_cast<uint16_t>(e.params[0]), e.header.transactionId,
                                    static_cast<uint32_t>(e.params[2]), static_cast<uint32_t>(e.params[3]),
                                    static_cast<uint32_t>(e.params[4]));
    send_reply(e, r, id);
}

// A zero low byte in params[2] stops the one filter named by params[1] and params[0]. Otherwise
// bit 0 stops subtitle and superimpose and bit 1 every existing section filter, so 3 does both.
// Results are ORed: nonzero means at least one stop failed, but need not be a single error code.
void RcvStopFilterReq(const _event_t &e) {
    const uint32_t which = static_cast<uint32_t>(e.params[2]);
    uint32_t r = 0;
    if ((which & 0xFF) == 0) {
        r = filter_stop(static_cast<uint8_t>(e.params[1]), static_cast<uint16_t>(e.params[0]));
    } else {
        if (which & 1) {
            r |= filter_stop(DEMUX_FID_SUBTITLE, DEMUX_PID_ANY);
            r |= filter_stop(DEMUX_FID_SUPERIMPOSE, DEMUX_PID_ANY);
        }
        if (which & 2)
            for (uint32_t id = DEMUX_FID_PAT; id <= DEMUX_FID_LAST_SECTION; id++)
                if (filter_of(static_cast<uint8_t>(id)) != nullptr)
                    r |= filter_stop(static_cast<uint8_t>(id), DEMUX_PID_ANY);
    }
    send_reply(e, r, e.params[1], e.params[2]);
}

// Indexed by command byte, so the order is part of the protocol; handle_request also relies on 1
// being start and 2 being stop.
const handler_fn mainThreadFunc[8] = {
    RcvPlayRomSoundReq, RcvStartFilterReq, RcvStopFilterReq,    RcvStartPlayReq,
    RcvStopPlayReq,     RcvRestartPlayReq, RcvStartRamAudioReq, RcvStopRamAudioReq,
};

// Sends no reply, so that check_hold_back can replay a request whose sender was answered long ago.
uint32_t start_from_request(const _event_t &e, const char *routine) {
    const uint32_t r = filter_start(static_cast<uint8_t>(e.params[1]), static_cast<uint16_t>(e.params[0]),
                                    e.header.transactionId, static_cast<uint32_t>(e.params[2]),
                                    static_cast<uint32_t>(e.params[3]), static_cast<uint32_t>(e.params[4]));
    if (r != 0) DMX_ERR("err : %s() ret=%lu\n", routine, static_cast<unsigned long>(r));
    return r;
}

// Leaves the marks alone, which is what lets check_hold_back bring the filters back.
void DemuxFilterStopEitFilters() {
    for (uint8_t i = 0; i < kHeldCount; i++) {
        const uint32_t r = filter_stop(static_cast<uint8_t>(kHeldFirst + i), DEMUX_PID_ANY);
        if (r != 0) DMX_ERR("err : %s() ret=%lu\n", "DemuxFilterStopEitFilters", static_cast<unsigned long>(r));
    }
}

// The idle-second check of the hold-back (see the module header).
void check_hold_back(bool &held) {
    const int64_t t = static_cast<int64_t>(pmo_time_getsystem() % 86400);
    const bool valid = drtpf_model_peers().datetime_is_valid_date() != 0;
    // Outside the window are the last ten seconds of the day (86390 on) and seconds 0 to 30 of the
    // next; an invalid date holds the filters back as well.
    if (valid && t > 30 && t <= 86389) {
        if (held || g_eitFltSt.lastResult != 0) {
            g_eitFltSt.lastResult = 0;
            for (uint8_t i = 0; i < kHeldCount; i++) {
                if (!g_eitFltSt.marks[i]) continue;
                g_eitFltSt.lastResult = start_from_request(g_eitFltSt.requests[i], "DemuxFilterStartEitFilter");
                // One failed start stops all seven filters again. lastResult stays nonzero, so the
                // whole set is retried at the next idle check although held is then false.
                if (g_eitFltSt.lastResult != 0) {
                    DemuxFilterStopEitFilters();
                    break;
                }
            }
        }
        held = false;
    } else if (!held) {
        DemuxFilterStopEitFilters();
        held = true;
    }
}

void handle_request(const _event_t &e, bool &held) {
    const uint32_t c = drtpfevent_command(e.header.type);
    // A stop of all section filters also forgets the remembered requests; otherwise the end of the
    // next hold-back would start them again.
    if (c == 2 && (e.params[2] & 2)) {
        std::memset(g_eitFltSt.marks, 0, sizeof(g_eitFltSt.marks));
        mainThreadFunc[c](e);
        return;
    }
    const uint8_t id = static_cast<uint8_t>(e.params[1]);
    if (c == 1 && id >= kHeldFirst && id < kHeldFirst + kHeldCount) {
        const uint8_t slot = static_cast<uint8_t>(id - kHeldFirst);
        g_eitFltSt.requests[slot] = e;
        g_eitFltSt.marks[slot] = 1;
        // During a hold-back the sender gets success at once, while the filter starts only when
        // check_hold_back replays the request.
        if (held) {
            send_reply(e, 0, id);
            return;
        }
        const uint32_t r = start_from_request(e, "DemuxFilterStartEitFilter");
        // The sender learns of this failure from the reply, so the request is not kept for replay.
        if (r != 0) g_eitFltSt.marks[slot] = 0;
        send_reply(e, r, id);  // DemuxFilterStartEitFilterReply
        held = false;
        return;
    }
    if (c < 8) mainThreadFunc[c](e);
}

void DemuxManagerMain(_pmo_taskinfo_t *task) {
    bool held = true;  // no schedule filter runs before the clock is known to be valid
    for (;;) {
        while (task->state.load() == 0 && !g_stop.load())
            pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
        if (g_stop.load()) return;
        void *slot = pmo_msgq_receive_timed(mainThreadQid, 1000);
        if (slot == nullptr) {
            if (g_stop.load()) return;
            check_hold_back(held);
            continue;
        }
        _event_t e;
        std::memcpy(&e, slot, sizeof(e));
        // The event is copied out first, because releasing the slot lets a sender fill it again
        // while the handler still runs.
        pmo_msgq_release(mainThreadQid);
        if (drtpfevent_command(e.header.type) == kStopCommand && g_stop.load()) return;
        handle_request(e, held);
    }
}

}  // namespace

bool stopping() { return g_stop.load(std::memory_order_relaxed); }

void send_reply(const _event_t &request, uint32_t result, uint64_t v1, uint64_t v2, uint64_t v3, uint64_t v4) {
    _event_t reply;
    std::memset(&reply, 0, sizeof(reply));
    // The request's first 12 bytes are echoed, then the type is replaced by its reply type. The
    // result always takes params[0], so v1 to v4 land in params[1] to params[4].
    std::memcpy(&reply, &request, 12);
    reply.header.type = drtpfevent_reply_type(request.header.type);
    reply.params[0] = result;
    reply.params[1] = v1;
    reply.params[2] = v2;
    reply.params[3] = v3;
    reply.params[4] = v4;
    drtpfevent_post(gDtvQueue.load(), reply);
}

void send_notify(uint32_t type, uint64_t v0, uint64_t v1, uint64_t v2, uint64_t v3, uint64_t v4) {
    const uint64_t p[5] = {v0, v1, v2, v3, v4};
    // Section notifications go to the sub queue; all others, PES included, share the DTV queue
    // with the replies.
    const int32_t q = type == NOTIFY_DEMUX_RECEIVE_SECTION ? gDtvSubQueue.load() : gDtvQueue.load();
    drtpfevent_send(q, type, 0, p);
}

bool dtv_queue_nearly_full() {
    const int32_t q = gDtvQueue.load();
    // Integer arithmetic rounds the threshold down: a queue of 50 slots counts as nearly full from
    // 47. Without a queue the answer is false.
    return q > 0 && pmo_msgq_count(q) >= pmo_msgq_msgmax(q) * 95 / 100;
}

}  // namespace demux

using namespace demux;

extern "C" {

uint32_t Demux_Initialize(void) {
    if (g_initialized) return 0;
    g_stop.store(false);
    DemuxFilterInitialize();
    DemuxAvInitialize();
    mainThreadQid = pmo_msgq_create(kModelEventSize, kQueueSlots, "DemuxManagerMain");
    std::memset(&g_eitFltSt, 0, sizeof(g_eitFltSt));
    g_initialized = true;
    return 0;
}

uint32_t Demux_Spawn(void) {
    if (!g_initialized || g_tasks[0] >= 0) return 0;
    g_tasks[0] = pmo_task_create("DemuxManagerMain", DemuxManagerMain, 1, -20, 1024);
    g_tasks[1] = pmo_task_create("DemuxManagerFilterPolling", DemuxManagerFilterPolling, 1, -20, 1024);
    g_tasks[2] = pmo_task_create("DemuxManagerAvPolling", DemuxManagerAvPolling, 1, -20, 1024);
    return 0;
}

uint32_t Demux_SendEvent(const _event_t *event) {
    // Refusing commands above 7 keeps callers within the handler table and away from kStopCommand.
    if (event == nullptr || drtpfevent_command(event->header.type) > 7) return DRTPF_ERR_BAD_ARGUMENT;
    void *slot = pmo_msgq_claim_base(mainThreadQid, 0);
    if (slot == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    std::memcpy(slot, event, sizeof(*event));
    pmo_msgq_send_base(mainThreadQid, 0);
    return 0;
}

uint32_t Demux_Finalize(void) { return 0; }

uint32_t Demux_Clear(void) {
    DemuxAvClear();
    return 0;
}

// The flag is raised before any task is woken, so a woken task finds it set. All three tasks are
// joined before the clip, AV and filter parts they use are shut down.
void Demux_Shutdown(void) {
    if (!g_initialized) return;
    g_stop.store(true);
    if (g_tasks[0] >= 0) {
        void *slot = pmo_msgq_claim_base(mainThreadQid, 0);
        // With no slot to claim nothing is posted; the request task still sees g_stop on its next
        // pass through the loop.
        if (slot != nullptr) {
            _event_t e;
            std::memset(&e, 0, sizeof(e));
            e.header.type = 0x80220300u | kStopCommand;
            std::memcpy(slot, &e, sizeof(e));
            pmo_msgq_send_base(mainThreadQid, 0);
        }
    }
    dev().filter_escape();
    wake_av_polling();
    for (int32_t &t : g_tasks) {
        if (t >= 0) pmo_task_join(t);
        t = -1;
    }
    clip_shutdown();
    DemuxAvShutdown();
    DemuxFilterShutdown();
    pcr_reset();
    if (mainThreadQid > 0) pmo_msgq_clear(mainThreadQid);
    mainThreadQid = 0;
    g_initialized = false;
    // Cleared only after the joins, since a task still running could otherwise miss the stop. A
    // later Demux_Initialize can then start afresh.
    g_stop.store(false);
}

// The two ES filters belong to the AV part and the PCR filter has its own lookup; an id without a
// filter object gives null.
pd_filter_handle_t *Demux_GetFilterHandle(uint8_t filter_id) {
    if (filter_id == DEMUX_FID_AUDIO_ES || filter_id == DEMUX_FID_VIDEO_ES) return DemuxAvGetFilterHandle(filter_id);
    if (filter_id == DEMUX_FID_PCR) return pcr_filter() != nullptr ? pcr_filter()->handle : nullptr;
    filter_t *f = filter_of(filter_id);
    return f != nullptr ? f->handle : nullptr;
}

pd_av_handle_t *Demux_GetAvHandle(uint8_t index) { return DemuxAvGetAvHandle(index); }

uint32_t Demux_GetFilterNearlyFullPosition(uint8_t filter_id) {
    if (filter_id == DEMUX_FID_AUDIO_ES || filter_id == DEMUX_FID_VIDEO_ES) return 0;
    filter_t *f = filter_of(filter_id);
    return f != nullptr ? f->nfullLoc : 0;
}

// Prints whatever the log level, as it calls pmo_printf directly.
void eventPrint(const _event_t *e) {
    if (e == nullptr) return;
    pmo_printf("\n");
    pmo_printf("---- DemuxManager ----\n");
    pmo_printf("  type          : [%08x]\n", e->header.type);
    pmo_printf("  transactionId : [%04x]\n", e->header.transactionId);
    pmo_printf("  responseMsq   : [%04x]\n", e->header.responseMsq);
    for (int i = 0; i < 5; i++)
        pmo_printf("  params %d      : [%08lx]\n", i, static_cast<unsigned long>(e->params[i]));
    pmo_printf("\n");
}

}  // extern "C"
