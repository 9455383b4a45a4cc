// Section manager frame: the zone, the 72 stores with their locks, the two tasks and their
// queues, the arrival of a section (copy, give the ring space back, receive under the write
// lock, notify), the reads and the clears.
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section_internal.h"
#include "tuner-server/broadcast/section/section_notify.h"
#include "tuner-server/broadcast/section/shed_notices.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_mzone.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_task.h"

uint8_t g_section_log_level = 0;

namespace section {
namespace {

constexpr uint8_t kEitFirst = 28;
constexpr uint8_t kEitLast = 35;
constexpr uint8_t kCarouselFirst = 36;
// Type word of the event that wakes a task to end; Section_SendEvent never accepts it.
constexpr uint32_t kStopType = 0x2022FFFFu;
// Type word of a section record to give back unread (Section_GiveBack): queued behind the
// sections of the same task, whose records come back first.
constexpr uint32_t kGiveBackType = 0x2022FFFEu;

struct section_info_t {
    void *current;
    void *auxiliary;
    _pmo_rwl_t *lock;
};

struct filtering_info_t {
    uint16_t makerIdWord;
    _pmo_rwl_t lock;
};

int32_t s_memoryzoneId = 0;
section_info_t s_sectionInfo[SECTION_FILTER_IDS];
filtering_info_t s_filteringInfo;
int32_t mainThreadQid = 0;
// EIT notices shed while the DTV dispatcher's queue was nearly full, posted once it has room.
section::ShedNotices s_shed;
constexpr int32_t kShedRetryMs = 50;
int32_t eitThreadQid = 0;
int32_t g_tasks[2] = {-1, -1};

// Give-backs that found their task queue full. Each keeps its place in that queue's order: it
// is applied once the task has taken the `after` messages queued before it, and before the
// next one, so that no record is given back ahead of an earlier one of its filter (whose ring
// space the demux would then let the device write over) nor after a later one.
struct held_give_back_t {
    uint64_t after;
    _demux_data_t *data;
};
struct queue_order_t {
    std::atomic<uint64_t> sent{0};  // messages put in the queue, counted while it is locked
    uint64_t taken = 0;             // messages taken out (by its task, then by the shutdown)
    std::mutex heldMutex;
    std::deque<held_give_back_t> held;
};
queue_order_t g_order[2];  // [0] "SectionManagerMain", [1] "SectionManagerEIT"
std::atomic<bool> g_stop{false};
bool g_initialized = false;
int32_t last_free = 0;
_pmo_rwl_t *g_locks[SECTION_FILTER_IDS];  // distinct lock objects, for the shutdown
int g_lockCount = 0;

struct kind_t {
    receive_fn receive;
    clear_fn clear;
};

void clear_pat(void *current, void *) { ClearSectionPAT(current); }
void clear_pmt(void *current, void *) { ClearSectionPMT(current); }
void clear_tot(void *current, void *) { ClearSectionTOT(current); }

// Receiver and clear of a filter id; none for the PES ids, the reserved ids and the kinds
// whose receivers are not part of this build.
kind_t kind_of(uint8_t id) {
    switch (id) {
        case DEMUX_FID_PAT: return {ReceiveSectionPAT, clear_pat};
        case DEMUX_FID_PMT: return {ReceiveSectionPMT, clear_pmt};
        case DEMUX_FID_TOT: return {ReceiveSectionTOT, clear_tot};
        case DEMUX_FID_NIT_ACTUAL: return {ReceiveSectionNIT, ClearSectionNIT};
        case DEMUX_FID_SDT_ACTUAL: return {ReceiveSectionSDT, ClearSectionSDT};
        case DEMUX_FID_NIT_OTHER: return {ReceiveSectionNITOther, ClearSectionNITOther};
        case DEMUX_FID_SDT_OTHER: return {ReceiveSectionSDTOther, ClearSectionSDTOther};
        case DEMUX_FID_BIT: return {ReceiveSectionBIT, ClearSectionBIT};
        case DEMUX_FID_CDT: return {ReceiveSectionCDT, ClearSectionCDT};
        case DEMUX_FID_SDTT_WEAK:
        case DEMUX_FID_SDTT_STRONG: return {ReceiveSectionSDTT, ClearSectionSDTT};
        case DEMUX_FID_NBIT_MSG:
        case DEMUX_FID_NBIT_REF: return {ReceiveSectionNBIT, ClearSectionNBIT};
        case DEMUX_FID_DL_DII: return {ReceiveSectionDII, ClearSectionDII};
        case DEMUX_FID_DL_DDB: return {ReceiveSectionDDB, ClearSectionDDB};
        default: break;
    }
    if (id >= kEitFirst && id <= kEitLast) return {ReceiveSectionEIT, ClearSectionEIT};
    if (id >= kCarouselFirst && id <= DEMUX_FID_LAST_SECTION) {
        switch ((id - kCarouselFirst) % 3) {
            case 0: return {ReceiveSectionDII, ClearSectionDII};
            case 1: return {ReceiveSectionDDB, ClearSectionDDB};
            default: return {ReceiveSectionEVENT, ClearSectionEVENT};
        }
    }
    return {nullptr, nullptr};
}

bool needs_collector(uint8_t id) {
    return id == DEMUX_FID_NIT_ACTUAL || id == DEMUX_FID_SDT_ACTUAL || id == DEMUX_FID_BIT ||
           id == DEMUX_FID_NBIT_MSG || id == DEMUX_FID_NBIT_REF;
}

bool is_eit(uint8_t id) { return id >= kEitFirst && id <= kEitLast; }

queue_order_t &order_of(int32_t qid) { return g_order[qid == eitThreadQid && qid != mainThreadQid ? 1 : 0]; }

// Puts the event at the back of the queue (waiting while it is full unless `wait` is false);
// false when it was not queued.
bool enqueue(int32_t qid, const _event_t &e, bool wait) {
    void *slot = wait ? pmo_msgq_claim_base(qid, 0) : pmo_msgq_try_claim_base(qid, 0);
    if (slot == nullptr) return false;
    std::memcpy(slot, &e, sizeof(e));
    order_of(qid).sent.fetch_add(1);  // still under the queue's lock: the count follows its order
    pmo_msgq_send_base(qid, 0);
    return true;
}

// Gives back the held records whose place has come: those queued behind no more than the
// messages taken so far.
void apply_held(queue_order_t &o) {
    std::lock_guard<std::mutex> lk(o.heldMutex);
    while (!o.held.empty() && o.held.front().after <= o.taken) {
        Demux_ReleaseData(o.held.front().data);
        o.held.pop_front();
    }
}

bool holding_give_backs(queue_order_t &o) {
    std::lock_guard<std::mutex> lk(o.heldMutex);
    return !o.held.empty();
}

// The queue holds at least 95 % of its capacity (190 of 200).
bool dtv_queue_nearly_full(int32_t q) { return pmo_msgq_count(q) >= pmo_msgq_msgmax(q) * 95 / 100; }

_pmo_rwl_t *new_lock() {
    auto *l = static_cast<_pmo_rwl_t *>(memory_alloc(sizeof(_pmo_rwl_t)));
    if (l == nullptr) return nullptr;
    pmo_rwl_init(l);
    g_locks[g_lockCount++] = l;
    return l;
}

bool is_subtable_id(uint8_t id);
bool is_module_id(uint8_t id);

void ReceiveSection(const _event_t &e) {
    const demux_receive_section_t n = section_notify_receive(e);
    if (n.filterId >= SECTION_FILTER_IDS) return;
    uint8_t *data = nullptr;
    uint32_t length = 0;
    if (Demux_GetData(n.data, &data, &length) != 0 || data == nullptr) return;
    auto *copy = static_cast<uint8_t *>(length > 0 ? memory_alloc(length) : nullptr);
    if (copy == nullptr) {
        Demux_ReleaseData(n.data);
        SECTION_ERR("%s memory allocation error\n", "ReceiveSection");
        return;
    }
    std::memcpy(copy, data, length);
    Demux_ReleaseData(n.data);

    const kind_t kind = kind_of(n.filterId);
    if (kind.receive == nullptr || ((needs_collector(n.filterId) || is_eit(n.filterId) || n.filterId == DEMUX_FID_NIT_OTHER ||
                                     n.filterId == DEMUX_FID_SDT_OTHER || n.filterId == DEMUX_FID_CDT ||
                                     is_subtable_id(n.filterId) || is_module_id(n.filterId)) &&
                                    s_sectionInfo[n.filterId].auxiliary == nullptr)) {
        memory_free(copy);
        return;
    }
    result_t result{};
    _pmo_rwl_t *lock = s_sectionInfo[n.filterId].lock;
    pmo_rwl_write_lock(lock);
    const int32_t r = kind.receive(e, copy, length, &result);
    pmo_rwl_write_unlock(lock);
    if (r == -1) return;

    const int32_t q = gDtvQueue.load();
    const uint64_t fid = result.words[1];
    if (n.backFromTimeout != 0) result.words[0] |= kSectionUpdateAfterTimeout;
    _event_t out;
    drtpfevent_initialize_by_array(&out, kNotifySectionUpdateSection, 0, 0, result.words);
    if (fid >= kEitFirst && fid <= kEitLast && dtv_queue_nearly_full(q)) {
        // The demux refuses this section's repeats now: the notice is kept for later, not lost.
        SECTION_WARN("%s NFULL filter_id = %d\n", "ReceiveSection", static_cast<int>(fid));
        if (s_shed.keep(out)) return;
        // With the store of held notices full, the notice waits for a free slot instead.
        SECTION_ERR("%s shed notices full, filter_id = %d\n", "ReceiveSection", static_cast<int>(fid));
    }
    void *slot = pmo_msgq_claim_base(q, 0);
    if (slot == nullptr) return;
    std::memcpy(slot, &out, sizeof(out));
    pmo_msgq_send_base(q, 0);
}

// Posts the programme-guide notices shed earlier while the DTV dispatcher's queue has room.
void post_shed() {
    const int32_t q = gDtvQueue.load();
    while (q > 0 && !s_shed.empty() && !dtv_queue_nearly_full(q)) {
        _event_t e;
        if (s_shed.take(&e, 1) != 1) return;
        void *slot = pmo_msgq_claim_base(q, 0);
        if (slot == nullptr) return;
        std::memcpy(slot, &e, sizeof(e));
        pmo_msgq_send_base(q, 0);
    }
}

void task_loop(int32_t qid) {
    queue_order_t &order = order_of(qid);
    for (;;) {
        // While notices or give-backs are held back, the task looks every kShedRetryMs even
        // when no section comes (the demux refuses the repeats of what they announce, and a
        // held give-back may have found the queue full just as it emptied).
        post_shed();
        apply_held(order);
        const bool holding = !s_shed.empty() || holding_give_backs(order);
        void *slot = pmo_msgq_receive_timed(qid, holding ? kShedRetryMs : -1);
        if (slot == nullptr) {
            if (g_stop.load()) return;
            if (holding) continue;
            SECTION_ERR("SectionManagerMain pmo_msgq_receive Error !!!\n");
            pmo_task_yield();
            continue;
        }
        _event_t e;
        std::memcpy(&e, slot, sizeof(e));
        pmo_msgq_release(qid);
        order.taken++;
        if (e.header.type == kStopType && g_stop.load()) return;
        if (e.header.type == kGiveBackType) {
            Demux_ReleaseData(section_notify_receive(e).data);
            continue;
        }
        ReceiveSection(e);
        apply_held(order);
    }
}

void wait_running(_pmo_taskinfo_t *task) {
    while (task->state.load() == 0 && !g_stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
}

void SectionManagerMain(_pmo_taskinfo_t *task) {
    wait_running(task);
    task_loop(mainThreadQid);
}

void SectionManagerEIT(_pmo_taskinfo_t *task) {
    wait_running(task);
    task_loop(eitThreadQid);
}

void wake(int32_t qid) {
    _event_t e;
    std::memset(&e, 0, sizeof(e));
    e.header.type = kStopType;
    enqueue(qid, e, true);
}

// Takes the read lock; false (out untouched) for an id without a store.
bool read_lock(uint8_t id) {
    if (!g_initialized || s_sectionInfo[id].lock == nullptr) return false;
    pmo_rwl_read_lock(s_sectionInfo[id].lock);
    return true;
}

void read_unlock(uint8_t id) {
    if (id < SECTION_FILTER_IDS && g_initialized && s_sectionInfo[id].lock != nullptr)
        pmo_rwl_read_unlock(s_sectionInfo[id].lock);
}

// Nothing stored: *out none, lock released.
uint32_t nothing(uint8_t id, void **out) {
    *out = nullptr;
    read_unlock(id);
    return DRTPF_ERR_WRONG_STATE;
}

bool is_module_id(uint8_t id) {
    if (id == DEMUX_FID_DL_DII || id == DEMUX_FID_DL_DDB) return true;
    return id >= kCarouselFirst && (id - kCarouselFirst) % 3 != 2;
}

bool is_subtable_id(uint8_t id) {
    return id == DEMUX_FID_SDTT_WEAK || id == DEMUX_FID_SDTT_STRONG || id == DEMUX_FID_CDT;
}

}  // namespace

bool log_at(uint8_t level) { return g_section_log_level >= level; }

void *memory_alloc(uint32_t size) {
    if (s_memoryzoneId <= 0 || size > static_cast<uint32_t>(SECTION_ZONE_BYTES)) return nullptr;
    void *p = pmo_mzone_alloc(s_memoryzoneId, static_cast<int32_t>(size));
    if (p == nullptr) {
        _pmo_mzone_stat_t st{};
        pmo_mzone_stat(s_memoryzoneId, &st);
        SECTION_ERR("%s memory allocation error. zoneid=%d, size=%d\n", "_memoryAllocWithZone", s_memoryzoneId,
                    static_cast<int>(size));
        SECTION_ERR("total_free %d\n", st.freeBytes);
        return nullptr;
    }
    std::memset(p, 0, size);
    if (log_at(4)) SECTION_LOG(4, "_memoryAlloc : %p [size:%u]\n", p, size);
    return p;
}

void memory_free(void *block) {
    if (block == nullptr || s_memoryzoneId <= 0) return;
    if (log_at(4)) SECTION_LOG(4, "_memoryFree : %p\n", block);
    pmo_mzone_free(s_memoryzoneId, block);
}

void *auxiliary_store(uint8_t id) { return s_sectionInfo[id].auxiliary; }
void *current_table(uint8_t id) { return s_sectionInfo[id].current; }
void set_current_table(uint8_t id, void *table) { s_sectionInfo[id].current = table; }

int32_t finish(const _event_t &arrival, int32_t result, result_t *out, uint64_t key) {
    const demux_receive_section_t n = section_notify_receive(arrival);
    out->words[0] = static_cast<uint64_t>(result);
    out->words[1] = n.filterId;
    out->words[2] = n.pid;
    out->words[3] = n.userData;
    out->words[4] = key;
    return result;
}

}  // namespace section

using namespace section;

extern "C" {

uint32_t Section_Initialize(void) {
    if (g_initialized) return 0;
    g_stop.store(false);
    _pmo_mzone_config_t config{nullptr, PMO_MZONE_TYPE_HEAP, SECTION_ZONE_BYTES, 0, SECTION_ZONE_BYTES};
    if (pmo_mzone_create("SectionManagerMain", &config, &s_memoryzoneId) != 0) {
        s_memoryzoneId = 0;
        SECTION_ERR("%s zone creation error\n", "Section_Initialize");
        return DRTPF_ERR_NO_MEMORY;
    }
    std::memset(s_sectionInfo, 0, sizeof(s_sectionInfo));
    g_lockCount = 0;
    for (uint8_t id = 0; id < SECTION_FILTER_IDS; id++) {
        _pmo_rwl_t *lock = nullptr;
        if (id == DEMUX_FID_DL_DDB)
            lock = s_sectionInfo[DEMUX_FID_DL_DII].lock;  // DII and DDB of a carousel share one
        else if (id >= kCarouselFirst && (id - kCarouselFirst) % 3 == 1)
            lock = s_sectionInfo[id - 1].lock;
        else
            lock = new_lock();
        s_sectionInfo[id].lock = lock;
    }
    // The collectors of the multi-section tables kept as one record.
    for (uint8_t id : {DEMUX_FID_NIT_ACTUAL, DEMUX_FID_SDT_ACTUAL, DEMUX_FID_BIT, DEMUX_FID_NBIT_MSG, DEMUX_FID_NBIT_REF}) {
        auto *c = static_cast<divisionSection_t *>(memory_alloc(sizeof(divisionSection_t)));
        if (c != nullptr) c->version = 255;
        s_sectionInfo[id].auxiliary = c;
    }
    // The chains of the kinds kept per key.
    for (uint8_t id : {DEMUX_FID_NIT_OTHER, DEMUX_FID_SDT_OTHER, DEMUX_FID_SDTT_WEAK, DEMUX_FID_SDTT_STRONG, DEMUX_FID_CDT})
        s_sectionInfo[id].auxiliary = memory_alloc(sizeof(chains_t));
    for (uint8_t id = kEitFirst; id <= kEitLast; id++) s_sectionInfo[id].auxiliary = eit_chains_new();
    // One module table per carousel, for its DII id and its DDB id.
    s_sectionInfo[DEMUX_FID_DL_DII].auxiliary = s_sectionInfo[DEMUX_FID_DL_DDB].auxiliary = module_table_new();
    for (uint8_t id = kCarouselFirst; id + 1 <= DEMUX_FID_LAST_SECTION; id += 3)
        s_sectionInfo[id].auxiliary = s_sectionInfo[id + 1].auxiliary = module_table_new();
    std::memset(&s_filteringInfo, 0, sizeof(s_filteringInfo));
    pmo_rwl_init(&s_filteringInfo.lock);
    last_free = 0;
    g_initialized = true;
    Section_SetMakerId(DRTPF_PD_GetMakerId());
    pools_initialize();
    eit_pool_initialize();
    carousel_pool_initialize();
    mainThreadQid = pmo_msgq_create(kModelEventSize, SECTION_QUEUE_SLOTS, "SectionManagerMain");
    eitThreadQid = pmo_msgq_create(kModelEventSize, SECTION_QUEUE_SLOTS, "SectionManagerEIT");
    return 0;
}

uint32_t Section_Spawn(void) {
    if (!g_initialized || g_tasks[0] >= 0) return 0;
    g_tasks[0] = pmo_task_create("SectionManagerMain", SectionManagerMain, 1, -16, 1024);
    g_tasks[1] = pmo_task_create("SectionManagerEIT", SectionManagerEIT, 1, -16, 1024);
    return 0;
}

uint32_t Section_SendEvent(const _event_t *event) {
    if (!g_initialized || event == nullptr || event->header.type != kNotifyDemuxReceiveSection ||
        event->params[2] >= SECTION_FILTER_IDS)
        return DRTPF_ERR_BAD_ARGUMENT;
    const int32_t q = is_eit(static_cast<uint8_t>(event->params[2])) ? eitThreadQid : mainThreadQid;
    return enqueue(q, *event, true) ? 0 : DRTPF_ERR_BAD_ARGUMENT;
}

uint32_t Section_GiveBack(const _event_t *event) {
    if (event == nullptr || event->header.type != kNotifyDemuxReceiveSection) return DRTPF_ERR_BAD_ARGUMENT;
    // Shut down: the demux, shut down after the section manager, may have its records back.
    if (!g_initialized) return 0;
    // A record given back stands for every one of its filter delivered before it, so it goes
    // the way of those: through the task queue of its filter id.
    const uint64_t id = event->params[2];
    const int32_t q = id < SECTION_FILTER_IDS && is_eit(static_cast<uint8_t>(id)) ? eitThreadQid : mainThreadQid;
    // The caller may be the DTV dispatcher's main task, which the section tasks wait on while
    // its queue is full: it never waits for a slot. With the queue full the record is held
    // behind the messages queued so far, and the task gives it back when it has taken them.
    // The attempt and the hold are one step under the held list's lock: a queue seen full
    // still has a message the task has not taken, after which the task looks at the list.
    _event_t back = *event;
    back.header.type = kGiveBackType;
    if (pmo_msgq_get_name(q) == nullptr) {
        // No such queue (never made): no record of this filter waits in it.
        Demux_ReleaseData(section_notify_receive(*event).data);
        return 0;
    }
    queue_order_t &o = order_of(q);
    std::lock_guard<std::mutex> lk(o.heldMutex);
    if (!enqueue(q, back, false)) o.held.push_back({o.sent.load(), section_notify_receive(*event).data});
    return 0;
}

uint32_t Section_Clear(void) {
    Section_ClearAllSection();
    s_shed.clear();
    pmo_rwl_write_lock(&s_filteringInfo.lock);
    s_filteringInfo.makerIdWord = 0;
    pmo_rwl_write_unlock(&s_filteringInfo.lock);
    Section_SetMakerId(DRTPF_PD_GetMakerId());
    return 0;
}

uint32_t Section_Finalize(void) { return 0; }

void Section_Shutdown(void) {
    if (!g_initialized) return;
    g_stop.store(true);
    if (g_tasks[0] >= 0) wake(mainThreadQid);
    if (g_tasks[1] >= 0) wake(eitThreadQid);
    for (int32_t &t : g_tasks) {
        if (t >= 0) pmo_task_join(t);
        t = -1;
    }
    // Sections still queued hold ring space: give it back, in the queue's order with the
    // give-backs held beside it.
    for (int32_t q : {mainThreadQid, eitThreadQid}) {
        queue_order_t &o = order_of(q);
        apply_held(o);
        _event_t e;
        while (q > 0 && pmo_msgq_count(q) > 0 && pmo_msgq_read(q, &e) == 0) {
            o.taken++;
            if (e.header.type == kNotifyDemuxReceiveSection || e.header.type == kGiveBackType)
                Demux_ReleaseData(section_notify_receive(e).data);
            apply_held(o);
        }
        if (q > 0) pmo_msgq_clear(q);
        std::lock_guard<std::mutex> lk(o.heldMutex);
        for (const held_give_back_t &h : o.held) Demux_ReleaseData(h.data);
        o.held.clear();
    }
    for (queue_order_t &o : g_order) {
        o.sent.store(0);
        o.taken = 0;
    }
    for (uint8_t id = 0; id < SECTION_FILTER_IDS; id++) Section_ClearSection(id);
    for (int i = 0; i < g_lockCount; i++) pmo_rwl_destroy(g_locks[i]);
    g_lockCount = 0;
    pmo_rwl_destroy(&s_filteringInfo.lock);
    std::memset(s_sectionInfo, 0, sizeof(s_sectionInfo));
    pools_reset();
    eit_pool_reset();
    carousel_pool_reset();
    pmo_mzone_delete(s_memoryzoneId);
    s_memoryzoneId = 0;
    mainThreadQid = eitThreadQid = 0;
    s_shed.clear();
    g_initialized = false;
    g_stop.store(false);
}

uint32_t Section_GetSection(uint16_t, uint8_t filter_id, void **out) {
    if (filter_id >= SECTION_FILTER_IDS || out == nullptr || !read_lock(filter_id)) {
        SECTION_ERR("Section_GetSection Param Err !!!\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    if (s_sectionInfo[filter_id].current == nullptr) return nothing(filter_id, out);
    *out = s_sectionInfo[filter_id].current;
    return 0;
}

void Section_ReleaseSection(uint16_t, uint8_t filter_id) {
    if (filter_id >= SECTION_FILTER_IDS) {
        SECTION_ERR("Section_ReleaseSection Param Err !!!\n");
        return;
    }
    read_unlock(filter_id);
}

// The stored present/following section (section number 0 or 1) or schedule segment (the
// segment of the section number) of a service.
uint32_t Section_GetEventInformation(uint16_t service_id, uint8_t section_number, uint8_t filter_id, void **out) {
    if (filter_id >= SECTION_FILTER_IDS || out == nullptr || !is_eit(filter_id) || !read_lock(filter_id)) {
        SECTION_ERR("Section_GetEventInformation Param Err !!!\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    // Present/following holds two slots only: a larger section number names none.
    _eit_t *record = eit_stored(s_sectionInfo[filter_id].auxiliary, filter_id, service_id, section_number);
    if (record == nullptr) return nothing(filter_id, out);
    *out = record;
    return 0;
}

void Section_ReleaseEventInformation(void *, uint8_t, uint8_t filter_id) {
    if (filter_id >= SECTION_FILTER_IDS) {
        SECTION_ERR("Section_ReleaseEventInformation Param Err !!!\n");
        return;
    }
    read_unlock(filter_id);
}

// A complete module of the carousel of that DII or DDB id.
uint32_t Section_GetModule(uint16_t module_id, uint8_t filter_id, void **out) {
    if (filter_id >= SECTION_FILTER_IDS || out == nullptr || !is_module_id(filter_id) || !read_lock(filter_id)) {
        SECTION_ERR("Section_GetModule Param Err !!!\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    module_t *m = module_stored(s_sectionInfo[filter_id].auxiliary, filter_id, module_id);
    if (m == nullptr) return nothing(filter_id, out);
    *out = m;
    return 0;
}

void Section_ReleaseModule(void *, uint8_t filter_id) {
    if (filter_id >= SECTION_FILTER_IDS) {
        SECTION_ERR("Section_ReleaseModule Param Err !!!\n");
        return;
    }
    read_unlock(filter_id);
}

uint32_t Section_GetOtherSection(uint16_t key, uint8_t filter_id, void **out) {
    if (filter_id != DEMUX_FID_NIT_OTHER && filter_id != DEMUX_FID_SDT_OTHER) {
        SECTION_ERR("Section_GetOtherSection invalid filterId %d\n", filter_id);
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    if (out == nullptr) {
        SECTION_ERR("Section_GetOtherSection data == NULL\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    if (!read_lock(filter_id)) return DRTPF_ERR_BAD_ARGUMENT;
    instance_t *n = find_instance(static_cast<chains_t *>(s_sectionInfo[filter_id].auxiliary), key);
    SECTION_LOG(2, "_search_otherSectionInfo : %p\n", static_cast<void *>(n));
    if (n == nullptr || n->buf == nullptr) return nothing(filter_id, out);
    *out = n->buf;
    return 0;
}

void Section_ReleaseOtherSection(uint16_t, uint8_t filter_id) {
    if (filter_id != DEMUX_FID_NIT_OTHER && filter_id != DEMUX_FID_SDT_OTHER) {
        SECTION_ERR("Section_ReleaseOtherSection invalid filterId %d\n", filter_id);
        return;
    }
    read_unlock(filter_id);
}

uint32_t Section_GetSubTable(uint16_t key, uint8_t filter_id, void **out) {
    if (filter_id >= SECTION_FILTER_IDS || !is_subtable_id(filter_id)) {
        SECTION_ERR("Section_GetSubTable invalid filterId %d\n", filter_id);
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    if (out == nullptr) {
        SECTION_ERR("Section_GetSubTable data == NULL\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    if (!read_lock(filter_id)) return DRTPF_ERR_BAD_ARGUMENT;
    instance_t *n = find_instance(static_cast<chains_t *>(s_sectionInfo[filter_id].auxiliary), key);
    SECTION_LOG(2, "_search_subTableInfo : %p\n", static_cast<void *>(n));
    if (n == nullptr) {
        SECTION_WARN("Section_GetSubTable not found 0x%04x\n", key);
        return nothing(filter_id, out);
    }
    if (n->buf == nullptr) {
        SECTION_WARN("Section_GetSubTable pSubTableInfo->buf == NULL\n");
        return nothing(filter_id, out);
    }
    *out = n->buf;
    return 0;
}

void Section_ReleaseSubTable(void *, uint8_t filter_id) {
    if (filter_id >= SECTION_FILTER_IDS) {
        SECTION_ERR("Section_ReleaseSubTable invalid filterId %d\n", filter_id);
        return;
    }
    read_unlock(filter_id);
}

void Section_ClearSection(uint8_t filter_id) {
    if (filter_id >= SECTION_FILTER_IDS) {
        SECTION_ERR("Section_ClearSection Param Err !!!\n");
        return;
    }
    if (!g_initialized || s_sectionInfo[filter_id].lock == nullptr) return;
    pmo_rwl_write_lock(s_sectionInfo[filter_id].lock);
    const kind_t kind = kind_of(filter_id);
    if (filter_id >= DEMUX_FID_PAT && kind.clear != nullptr)
        kind.clear(s_sectionInfo[filter_id].current, s_sectionInfo[filter_id].auxiliary);
    if (filter_id >= DEMUX_FID_PAT) s_sectionInfo[filter_id].current = nullptr;
    pmo_rwl_write_unlock(s_sectionInfo[filter_id].lock);
}

void Section_ClearAllSection(void) {
    for (uint8_t id = 0; id < SECTION_FILTER_IDS; id++) Section_ClearSection(id);
    const int32_t free_bytes = Section_ZoneFreeBytes();
    if (log_at(1)) pmo_printf("%s total_free %d (%+d)\n", "Section_ClearAllSection", free_bytes, free_bytes - last_free);
    last_free = free_bytes;
}

void Section_SetMakerId(uint8_t maker_id) {
    if (!g_initialized) return;
    pmo_rwl_write_lock(&s_filteringInfo.lock);
    s_filteringInfo.makerIdWord = static_cast<uint16_t>(maker_id << 8);
    pmo_rwl_write_unlock(&s_filteringInfo.lock);
    Demux_SetMakerId(maker_id);
}

uint16_t Section_GetMakerIdWord(void) {
    if (!g_initialized) return 0;
    pmo_rwl_read_lock(&s_filteringInfo.lock);
    const uint16_t w = s_filteringInfo.makerIdWord;
    pmo_rwl_read_unlock(&s_filteringInfo.lock);
    return w;
}

void show_ddbstat(void) {
    pmo_printf("\n");
    if (!g_initialized) return;
    uint32_t total = 0;
    for (uint8_t id = kCarouselFirst; id + 1 <= DEMUX_FID_LAST_SECTION; id += 3) {
        pmo_rwl_read_lock(s_sectionInfo[id].lock);
        total += print_carousel(id, s_sectionInfo[id].current, s_sectionInfo[id].auxiliary);
        pmo_rwl_read_unlock(s_sectionInfo[id].lock);
    }
    pmo_printf("total module size: %d\n", static_cast<int>(total));
}

int32_t Section_ZoneFreeBytes(void) {
    if (s_memoryzoneId <= 0) return -1;
    _pmo_mzone_stat_t st{};
    if (pmo_mzone_stat(s_memoryzoneId, &st) != 0) return -1;
    return st.freeBytes;
}

}  // extern "C"
