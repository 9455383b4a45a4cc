// Filter controller: filter handles over demux channel 0, the 20 MiB ring area, the result
// task and its two result queues.
#include "tuner-server/device/demux/pd_filter.h"

#include <stdlib.h>
#include <string.h>

#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/runtime/core/pmo_mzone.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

pthread_mutex_t gDemuxMutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t g_pd_filter_log_level = 0;

namespace {

constexpr const char *kSrc = "filter_controller";
#define FLT_REMARK(func, fmt, ...) \
    pmo_printf("%s::%s(%d): " PMO_TAG_REMARK fmt, kSrc, func, __LINE__, ##__VA_ARGS__)

constexpr uint32_t kResultqCapacity = 1024;
constexpr uint32_t kEmergCapacity = 64;
constexpr int32_t kZoneSize = 0xB000;

struct result_queue_t {
    char name[24];
    uint32_t count;
    uint32_t capacity;
    uint32_t rp;
    uint32_t wp;
    pd_filter_result_t *entries;
};

struct emerg_t {
    pthread_mutex_t qmutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    pthread_mutex_t startedMutex = PTHREAD_MUTEX_INITIALIZER;
    bool started[2] = {false, false};  // PAT, PMT
    pthread_mutex_t emergMutex = PTHREAD_MUTEX_INITIALIZER;
    bool emerg[2] = {false, false};
};

pd_filter_handle_t **_filters = nullptr;
pd_filter_handle_t *_pcrHdl = nullptr;
uint8_t *_buf = nullptr;
pd_filter_handle_t *_sectionFilterIndexes[PD_FILTER_INDEX_SLOTS];
pd_filter_handle_t *_pesFilterIndexes[PD_FILTER_INDEX_SLOTS];
int32_t s_mzone = 0;
result_queue_t *s_resultq = nullptr;
result_queue_t *s_resultqForEmerg = nullptr;
emerg_t s_emerg;
uint32_t s_resultqFullCnt = 0;
int32_t s_task = -1;
bool s_stop = false;  // under s_emerg.qmutex
bool s_initialized = false;
pd_filter_tsout_fn_t s_tsout = nullptr;

int flag_index(uint32_t id) { return id == PD_FILTER_ID_PAT ? 0 : id == PD_FILTER_ID_PMT ? 1 : -1; }

void set_flag(pthread_mutex_t *m, bool *flags, uint32_t id, bool on) {
    int i = flag_index(id);
    if (i < 0)
        return;
    pthread_mutex_lock(m);
    flags[i] = on;
    pthread_mutex_unlock(m);
}

bool is_filter_enabled(uint32_t id) {
    int i = flag_index(id);
    if (i < 0)
        return true;
    pthread_mutex_lock(&s_emerg.startedMutex);
    bool on = s_emerg.started[i];
    pthread_mutex_unlock(&s_emerg.startedMutex);
    return on;
}

bool is_emerg_filter_enabled(uint32_t id) {
    int i = flag_index(id);
    if (i < 0)
        return false;
    pthread_mutex_lock(&s_emerg.emergMutex);
    bool on = s_emerg.emerg[i];
    pthread_mutex_unlock(&s_emerg.emergMutex);
    return on;
}

result_queue_t *queue_create(const char *name, uint32_t capacity) {
    auto *q = static_cast<result_queue_t *>(pmo_mzone_alloc(s_mzone, sizeof(result_queue_t)));
    if (q == nullptr)
        return nullptr;
    memset(q, 0, sizeof(*q));
    strncpy(q->name, name, sizeof(q->name) - 1);
    q->capacity = capacity;
    q->entries = static_cast<pd_filter_result_t *>(
        pmo_mzone_alloc(s_mzone, (int32_t)(capacity * sizeof(pd_filter_result_t))));
    if (q->entries == nullptr) {
        pmo_mzone_free(s_mzone, q);
        return nullptr;
    }
    return q;
}

bool queue_full(const result_queue_t *q) { return q->count == q->capacity; }

void queue_push(result_queue_t *q, const pd_filter_result_t &e) {
    q->entries[q->wp] = e;
    q->wp = (q->wp + 1) % q->capacity;
    q->count++;
}

// Pops the oldest entry; a pop from a full queue wakes a waiting producer.
bool queue_pop(result_queue_t *q, pd_filter_result_t *out) {
    if (q == nullptr || q->count == 0)
        return false;
    bool was_full = queue_full(q);
    *out = q->entries[q->rp];
    q->rp = (q->rp + 1) % q->capacity;
    q->count--;
    if (was_full)
        pmo_cond_broadcast(&s_emerg.cond);
    return true;
}

void q_flt_result_t2_force_push_back(result_queue_t *q, const pd_filter_result_t &e) {
    if (queue_full(q)) {
        pd_filter_result_t dropped;
        queue_pop(q, &dropped);
        pmo_printf("%s: (%s) !!!!!!!!!!! top element thrown out\n", __func__, q->name);
    }
    queue_push(q, e);
}

// Removes, under the queue mutex, the queued results of a filter its owner has just re-armed:
// they name ring positions of the data before the re-arm, which the demux now writes over.
// Results made under the current arming are kept: the demux can already have handed out
// sections of the new data between the re-arm and this purge, and dropping those would make
// the owner's next result span every section it missed.
void purge_results(result_queue_t *q, const pd_filter_handle_t *h, bool keep_current, uint32_t current) {
    if (q == nullptr)
        return;
    const bool was_full = queue_full(q);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < q->count; i++) {
        const pd_filter_result_t &e = q->entries[(q->rp + i) % q->capacity];
        const bool stale = e.handle == h && !(keep_current && e.kind != PD_FILTER_KIND_PCR && e.rearms == current);
        if (!stale)
            q->entries[(q->rp + kept++) % q->capacity] = e;
    }
    q->count = kept;
    q->wp = (q->rp + kept) % q->capacity;
    if (was_full && !queue_full(q))
        pmo_cond_broadcast(&s_emerg.cond);
}

void purge_rearmed(const pd_filter_handle_t *h) {
    pthread_mutex_lock(&s_emerg.qmutex);
    const bool keep_current = h->demuxSlot < PD_DEMUX_FILTER_SLOTS;
    const uint32_t current = keep_current ? PD_Demux_FilterRearms(0, h->demuxSlot) : 0;
    purge_results(s_resultq, h, keep_current, current);
    purge_results(s_resultqForEmerg, h, keep_current, current);
    pthread_mutex_unlock(&s_emerg.qmutex);
}

// A notification made before its filter's latest re-arm (the owner re-armed while the result
// task was on its way here). Called under the queue mutex, as the purge is.
bool made_before_rearm(const pd_filter_handle_t *h, uint32_t rearms) {
    return h->demuxSlot < PD_DEMUX_FILTER_SLOTS && PD_Demux_FilterRearms(0, h->demuxSlot) != rearms;
}

// Waits, under the queue mutex, for room in "resultq"; false when the controller stops.
bool wait_for_room(const char *func, bool nosup) {
    bool first = true;
    while (queue_full(s_resultq) && !s_stop) {
        if (nosup) {
            if (first)
                FLT_REMARK(func, "resultq is FULL (NOSUP case)\n");
        } else if (first) {
            if (s_resultqFullCnt % 64 == 0)
                FLT_REMARK(func, "resultq is FULL\n");
            s_resultqFullCnt++;
        }
        first = false;
        pmo_cond_wait(&s_emerg.cond, &s_emerg.qmutex);
    }
    return !s_stop;
}

void filter_result_task(_pmo_taskinfo_t *) {
    for (;;) {
        pd_demux_notify_t n;
        int32_t r = DRTPF_PD_Demux_WaitNotify(0, &n, PD_DEMUX_WAIT_FOREVER);
        pthread_mutex_lock(&s_emerg.qmutex);
        if (s_stop) {
            pthread_mutex_unlock(&s_emerg.qmutex);
            return;
        }
        if (r == PD_DEMUX_ERR_ESCAPED) {
            if (wait_for_room("push_back_nosup_data", true))
                queue_push(s_resultq, {PD_FILTER_KIND_SECTION, PD_FILTER_STATUS_ESCAPED, nullptr, 0, 0});
            pmo_cond_broadcast(&s_emerg.cond);
            pthread_mutex_unlock(&s_emerg.qmutex);
            continue;
        }
        auto *h = static_cast<pd_filter_handle_t *>(n.userData);
        if (r != PD_DEMUX_OK || h == nullptr) {
            pthread_mutex_unlock(&s_emerg.qmutex);
            continue;
        }
        if (h->kind != PD_FILTER_KIND_PCR && made_before_rearm(h, n.rearms)) {
            pthread_mutex_unlock(&s_emerg.qmutex);
            continue;
        }
        pd_filter_result_t e{h->kind, n.status, h, (uint32_t)n.endPos, n.rearms};
        if (h->kind == PD_FILTER_KIND_PCR)
            e = {PD_FILTER_KIND_PCR, PD_FILTER_STATUS_PCR, _pcrHdl, (uint32_t)n.endPos, 0};
        if (e.status != 0 && e.status != 1 && e.status != 3 && e.status != PD_FILTER_STATUS_ESCAPED)
            e.status = PD_FILTER_STATUS_OTHER;
        if (is_filter_enabled(h->filterId) && wait_for_room("push_back_dtv_result_queue", false))
            queue_push(s_resultq, e);
        if (is_emerg_filter_enabled(h->filterId) && e.kind == PD_FILTER_KIND_SECTION &&
            (e.status == 0 || e.status == 1)) {
            if (e.status == 1)
                FLT_REMARK("push_back_emerg_result_queue", "%s NFULL\n",
                           h->filterId == PD_FILTER_ID_PAT ? "PAT" : "PMT");
            q_flt_result_t2_force_push_back(s_resultqForEmerg, e);
        }
        pmo_cond_broadcast(&s_emerg.cond);
        pthread_mutex_unlock(&s_emerg.qmutex);
    }
}

bool section_through(uint32_t id) { return id <= 2 || id == 4 || id >= 28; }

void list_index(pd_filter_handle_t **table, uint32_t slot, pd_filter_handle_t *h, bool report) {
    if (slot < PD_FILTER_INDEX_SLOTS)
        table[slot] = h;
    else if (report)
        pmo_printf("異常なフィルターIndex値 %u\n", slot);
}

int32_t alloc_demux_filter(uint8_t id, uint64_t offset, uint64_t size, pd_filter_handle_t **out, uint32_t kind,
                           const pd_filter_ops_t *ops) {
    if (_filters[id] != nullptr) {
        *out = _filters[id];
        return PD_FILTER_OK;
    }
    // The ring must lie inside the buffer area: a ring past its end would be written beyond it.
    if (offset > PD_FILTER_BUFFER_SIZE || size > PD_FILTER_BUFFER_SIZE - offset) {
        pmo_printf("filterId = %d over !!!\n", id);
        *out = nullptr;
        return PD_FILTER_ERR_ARG;
    }
    auto *h = static_cast<pd_filter_handle_t *>(calloc(1, sizeof(pd_filter_handle_t)));
    if (h == nullptr) {
        *out = nullptr;
        return PD_FILTER_ERR_STATE;
    }
    const bool section = kind == PD_FILTER_KIND_SECTION;
    pthread_mutex_lock(&gDemuxMutex);
    uint32_t slot = DRTPF_PD_Demux_AllocatePidFilter(
        0, section ? PD_DEMUX_FILTER_SECTION : PD_DEMUX_FILTER_PES, id, _buf + offset, (uint32_t)size,
        section ? (section_through(id) ? 1u : 0u) : 1u, h);
    pthread_mutex_unlock(&gDemuxMutex);
    h->kind = kind;
    h->pid = 0x1FFF;
    h->demuxSlot = slot;
    h->indexSlot = slot;
    h->filterId = id;
    h->bufOffset = offset;
    h->bufSize = size;
    h->ops = ops;
    list_index(section ? _sectionFilterIndexes : _pesFilterIndexes, slot, h, section);
    _filters[id] = h;
    *out = h;
    return PD_FILTER_OK;
}

extern const pd_filter_ops_t kSectionOps, kPesOps, kPcrOps;

int32_t allocSectionFilter(uint8_t id, uint64_t offset, uint64_t size, pd_filter_handle_t **out) {
    return alloc_demux_filter(id, offset, size, out, PD_FILTER_KIND_SECTION, &kSectionOps);
}
int32_t allocPesFilter(uint8_t id, uint64_t offset, uint64_t size, pd_filter_handle_t **out) {
    return alloc_demux_filter(id, offset, size, out, PD_FILTER_KIND_PES, &kPesOps);
}
int32_t allocPcrFilter(uint8_t, uint64_t, uint64_t, pd_filter_handle_t **out) {
    if (_pcrHdl == nullptr) {
        _pcrHdl = static_cast<pd_filter_handle_t *>(calloc(1, sizeof(pd_filter_handle_t)));
        if (_pcrHdl == nullptr) {
            *out = nullptr;
            return PD_FILTER_ERR_STATE;
        }
        _pcrHdl->kind = PD_FILTER_KIND_PCR;
        _pcrHdl->filterId = PD_FILTER_ID_PCR;
        _pcrHdl->pid = 0x1FFF;
        _pcrHdl->demuxSlot = _pcrHdl->indexSlot = PD_DEMUX_FILTER_SLOTS;
        _pcrHdl->ops = &kPcrOps;
    }
    *out = _pcrHdl;
    return PD_FILTER_OK;
}

int32_t free_demux_filter(pd_filter_handle_t *h, bool section) {
    pthread_mutex_lock(&gDemuxMutex);
    DRTPF_PD_Demux_FreePidFilter(0, h->demuxSlot);
    pthread_mutex_unlock(&gDemuxMutex);
    if (h->indexSlot < PD_FILTER_INDEX_SLOTS)
        (section ? _sectionFilterIndexes : _pesFilterIndexes)[h->indexSlot] = nullptr;
    else if (section)
        pmo_printf("異常なフィルターIndex値 %u\n", h->indexSlot);
    if (h->filterId < PD_FILTER_IDS && _filters[h->filterId] == h)
        _filters[h->filterId] = nullptr;
    free(h);
    return PD_FILTER_OK;
}
int32_t freeSectionFilter(pd_filter_handle_t *h) { return free_demux_filter(h, true); }
int32_t freePesFilter(pd_filter_handle_t *h) { return free_demux_filter(h, false); }
int32_t freePcrFilter(pd_filter_handle_t *h) {
    if (_pcrHdl != nullptr && h == _pcrHdl) {
        free(_pcrHdl);
        _pcrHdl = nullptr;
    }
    return PD_FILTER_OK;
}

int32_t setFilterBuffer(pd_filter_handle_t *h, uint32_t wp, uint32_t adv) {
    pthread_mutex_lock(&gDemuxMutex);
    if (wp != PD_FILTER_KEEP)
        DRTPF_PD_Demux_SetPidFilterBufferWritePos(0, h->demuxSlot, wp);
    if (adv != PD_FILTER_KEEP)
        DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(0, h->demuxSlot, adv);
    pthread_mutex_unlock(&gDemuxMutex);
    if (wp != PD_FILTER_KEEP)
        purge_rearmed(h);
    return PD_FILTER_OK;
}

int32_t setSectionFilterData(pd_filter_handle_t *h, const uint8_t *value, const uint8_t *mask,
                             const uint8_t *mode) {
    pthread_mutex_lock(&gDemuxMutex);
    DRTPF_PD_Demux_SetPayloadFilter(0, h->demuxSlot, value, mask, mode);
    pthread_mutex_unlock(&gDemuxMutex);
    purge_rearmed(h);
    return PD_FILTER_OK;
}

const char *pat_pmt_name(uint32_t id) { return id == PD_FILTER_ID_PAT ? "PAT" : "PMT"; }

int32_t start_demux_filter(pd_filter_handle_t *h, uint16_t pid, bool section, bool emerg) {
    pthread_mutex_lock(&gDemuxMutex);
    if (pid != PD_FILTER_KEEP_PID) {
        h->pid = pid;
        if (s_tsout != nullptr)
            s_tsout(h->filterId, pid);
    }
    // The started flag goes up before the demux filter runs: the result task drops the
    // sections of a PAT or PMT filter whose flag is down, and it can hand out the first
    // sections as soon as the filter is enabled.
    if (section) {
        if (emerg)
            set_flag(&s_emerg.emergMutex, s_emerg.emerg, h->filterId, true);
        else
            set_flag(&s_emerg.startedMutex, s_emerg.started, h->filterId, true);
    }
    DRTPF_PD_Demux_EnablePidFilter(0, h->demuxSlot, (uint16_t)h->pid);
    if (section) {
        if (g_pd_filter_log_level > 1 && flag_index(h->filterId) >= 0)
            pmo_printf(emerg ? "startSectionFilterForEmerg(DRTPF_FILTER_%s) pid=0x%04x\n"
                             : "startSectionFilter(DRTPF_FILTER_%s) pid=0x%04x\n",
                       pat_pmt_name(h->filterId), h->pid);
    }
    pthread_mutex_unlock(&gDemuxMutex);
    purge_rearmed(h);
    return PD_FILTER_OK;
}

int32_t stop_demux_filter(pd_filter_handle_t *h, bool section, bool emerg) {
    pthread_mutex_lock(&gDemuxMutex);
    DRTPF_PD_Demux_DisablePidFilter(0, h->demuxSlot);
    if (section) {
        if (emerg)
            set_flag(&s_emerg.emergMutex, s_emerg.emerg, h->filterId, false);
        else
            set_flag(&s_emerg.startedMutex, s_emerg.started, h->filterId, false);
        if (g_pd_filter_log_level > 1 && flag_index(h->filterId) >= 0)
            pmo_printf(emerg ? "stopSectionFilterForEmerg(DRTPF_FILTER_%s)\n" : "stopSectionFilter(DRTPF_FILTER_%s)\n",
                       pat_pmt_name(h->filterId));
    }
    pthread_mutex_unlock(&gDemuxMutex);
    return PD_FILTER_OK;
}

int32_t startSectionFilter(pd_filter_handle_t *h, uint16_t pid) { return start_demux_filter(h, pid, true, false); }
int32_t stopSectionFilter(pd_filter_handle_t *h) { return stop_demux_filter(h, true, false); }
int32_t startPesFilter(pd_filter_handle_t *h, uint16_t pid) { return start_demux_filter(h, pid, false, false); }
int32_t stopPesFilter(pd_filter_handle_t *h) { return stop_demux_filter(h, false, false); }

int32_t startPcrFilter(pd_filter_handle_t *h, uint16_t pid) {
    pthread_mutex_lock(&gDemuxMutex);
    if (pid != PD_FILTER_KEEP_PID)
        h->pid = pid;
    if (s_tsout != nullptr)
        s_tsout(PD_FILTER_ID_PCR, h->pid);
    DRTPF_PD_Demux_SetPcrPid(0, h->pid);
    pthread_mutex_unlock(&gDemuxMutex);
    return PD_FILTER_OK;
}
int32_t stopPcrFilter(pd_filter_handle_t *) {
    pthread_mutex_lock(&gDemuxMutex);
    DRTPF_PD_Demux_SetPcrPid(0, 0);
    pthread_mutex_unlock(&gDemuxMutex);
    return PD_FILTER_OK;
}
int32_t modifyPcrFilter(pd_filter_handle_t *, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    pthread_mutex_lock(&gDemuxMutex);
    pthread_mutex_unlock(&gDemuxMutex);
    return PD_FILTER_OK;
}

const pd_filter_ops_t kSectionOps = {allocSectionFilter,   freeSectionFilter, setFilterBuffer, setSectionFilterData,
                                     startSectionFilter,   stopSectionFilter, nullptr};
const pd_filter_ops_t kPesOps = {allocPesFilter, freePesFilter, setFilterBuffer, nullptr,
                                 startPesFilter, stopPesFilter, nullptr};
const pd_filter_ops_t kPcrOps = {allocPcrFilter, freePcrFilter, nullptr, nullptr,
                                 startPcrFilter, stopPcrFilter, modifyPcrFilter};

int32_t get_result(result_queue_t *q, pd_filter_result_t *out, uint32_t timeout_ms, bool retry) {
    if (out == nullptr || q == nullptr)
        return PD_FILTER_ERR_ARG;
    const uint32_t deadline = pmo_time_get_msec() + timeout_ms;
    pthread_mutex_lock(&s_emerg.qmutex);
    bool got = queue_pop(q, out);
    while (!got) {
        if (timeout_ms == 0) {
            pthread_mutex_unlock(&s_emerg.qmutex);
            return PD_FILTER_ERR_TIMEOUT;
        }
        if (timeout_ms == PD_FILTER_WAIT_FOREVER) {
            pmo_cond_wait(&s_emerg.cond, &s_emerg.qmutex);
        } else {
            uint32_t now = pmo_time_get_msec();
            uint32_t left = deadline - now;
            if ((int32_t)left <= 0 ||
                pmo_cond_wait_timed(&s_emerg.cond, &s_emerg.qmutex, left) == PMO_COND_TIMEDOUT) {
                got = queue_pop(q, out);
                if (got)
                    break;
                pthread_mutex_unlock(&s_emerg.qmutex);
                return PD_FILTER_ERR_TIMEOUT;
            }
        }
        got = queue_pop(q, out);
        if (!got && !retry) {
            pthread_mutex_unlock(&s_emerg.qmutex);
            return PD_FILTER_ERR_NOT_AVAILABLE;
        }
    }
    pthread_mutex_unlock(&s_emerg.qmutex);
    return out->status == PD_FILTER_STATUS_ESCAPED ? PD_FILTER_ERR_NOT_AVAILABLE : PD_FILTER_OK;
}

}  // namespace

void PD_Filter_SetTsOutPidHook(pd_filter_tsout_fn_t fn) { s_tsout = fn; }

int32_t PD_Filter_Initialize(void) {
    if (s_initialized)
        return PD_FILTER_OK;
    _filters = static_cast<pd_filter_handle_t **>(calloc(PD_FILTER_IDS, sizeof(pd_filter_handle_t *)));
    memset(_sectionFilterIndexes, 0, sizeof(_sectionFilterIndexes));
    memset(_pesFilterIndexes, 0, sizeof(_pesFilterIndexes));
    _buf = static_cast<uint8_t *>(malloc(PD_FILTER_BUFFER_SIZE));
    _pcrHdl = nullptr;
    pmo_cond_init(&s_emerg.cond);
    s_emerg.started[0] = s_emerg.started[1] = false;
    s_emerg.emerg[0] = s_emerg.emerg[1] = false;
    s_resultqFullCnt = 0;
    _pmo_mzone_config_t cfg{nullptr, PMO_MZONE_TYPE_HEAP, kZoneSize, 0, kZoneSize};
    if (pmo_mzone_create("filter_controller: queue", &cfg, &s_mzone) != PMO_MZONE_OK) {
        pmo_printf("fail to pmo_mzone_create\n");
        s_mzone = 0;
    }
    s_resultq = queue_create("resultq", kResultqCapacity);
    s_resultqForEmerg = queue_create("resultqForEmerg", kEmergCapacity);
    s_stop = false;
    s_task = pmo_task_create("filter_result_task", filter_result_task, 1, -10, 1024);
    s_initialized = true;
    return PD_FILTER_OK;
}

int32_t PD_Filter_Finalize(void) {
    if (!s_initialized)
        return PD_FILTER_OK;
    // The result task waits on channel 0 and on the queues: stop and join it before they go.
    pthread_mutex_lock(&s_emerg.qmutex);
    s_stop = true;
    pmo_cond_broadcast(&s_emerg.cond);
    pthread_mutex_unlock(&s_emerg.qmutex);
    if (s_task >= 0) {
        DRTPF_PD_Demux_EscapeWaitNotify(0);
        pmo_task_join(s_task);
        s_task = -1;
    }
    free(_buf);
    _buf = nullptr;
    for (uint32_t id = 0; id < PD_FILTER_IDS; id++)
        if (_filters[id] != nullptr)
            _filters[id]->ops->free(_filters[id]);
    if (_pcrHdl != nullptr)
        freePcrFilter(_pcrHdl);
    free(_filters);
    _filters = nullptr;
    if (s_mzone != 0)
        pmo_mzone_delete(s_mzone);
    s_mzone = 0;
    s_resultq = s_resultqForEmerg = nullptr;
    pthread_cond_destroy(&s_emerg.cond);
    s_initialized = false;
    return PD_FILTER_OK;
}

int32_t DRTPF_PD_Filter_AllocFilterHandle(uint8_t id, uint64_t offset, uint64_t size, pd_filter_handle_t **out) {
    if (out == nullptr || !s_initialized)
        return PD_FILTER_ERR_ARG;
    const pd_filter_ops_t *ops;
    if (id <= 1)
        ops = &kPesOps;
    else if (id <= 71)
        ops = &kSectionOps;
    else if (id == PD_FILTER_ID_PCR)
        ops = &kPcrOps;
    else
        return PD_FILTER_ERR_ARG;
    return ops->alloc(id, offset, size, out);
}

int32_t DRTPF_PD_Filter_FreeFilterHandle(pd_filter_handle_t *h) {
    if (h == nullptr || h->ops == nullptr || h->ops->free == nullptr)
        return PD_FILTER_ERR_NOT_AVAILABLE;
    return h->ops->free(h);
}

pd_filter_handle_t *DRTPF_PD_Filter_GetFilterHandle(uint8_t id) {
    if (!s_initialized)
        return nullptr;
    if (id < PD_FILTER_IDS)
        return _filters[id];
    return id == PD_FILTER_ID_PCR ? _pcrHdl : nullptr;
}

uint64_t DRTPF_PD_Filter_GetFilterBufferAddr(uint8_t id, uint64_t *offset, uint64_t *size) {
    pd_filter_handle_t *h = (s_initialized && id < PD_FILTER_IDS) ? _filters[id] : nullptr;
    uint64_t o = h ? h->bufOffset : 0, s = h ? h->bufSize : 0;
    if (offset)
        *offset = o;
    if (size)
        *size = s;
    return s;
}

#define PD_FILTER_OP(h, op, ...)                                         \
    ((h) == nullptr || (h)->ops == nullptr || (h)->ops->op == nullptr \
         ? PD_FILTER_ERR_NOT_AVAILABLE                                   \
         : (h)->ops->op((h), ##__VA_ARGS__))

int32_t DRTPF_PD_Filter_SetFilterBufferPointer(pd_filter_handle_t *h, uint32_t wp, uint32_t adv) {
    return PD_FILTER_OP(h, setBuffer, wp, adv);
}

int32_t DRTPF_PD_Filter_SetFilterData(pd_filter_handle_t *h, const uint8_t value[16], const uint8_t mask[16],
                                      const uint8_t mode[16]) {
    return PD_FILTER_OP(h, setData, value, mask, mode);
}

int32_t DRTPF_PD_Filter_Start(pd_filter_handle_t *h, uint32_t pid) {
    int32_t r = PD_FILTER_OP(h, start, (uint16_t)(pid & 0xFFFFu));
    if (r == PD_FILTER_OK)
        DRTPF_PD_Demux_EscapeWaitNotify(0);
    return r;
}

int32_t DRTPF_PD_Filter_Stop(pd_filter_handle_t *h) {
    if (h != nullptr && g_pd_filter_log_level > 1) {
        if (h->filterId == PD_FILTER_ID_PAT)
            pmo_printf("DRTPF_PD_Filter_Stop(DRTPF_FILTER_PAT)\n");
        else if (h->filterId == PD_FILTER_ID_PMT)
            pmo_printf("DRTPF_PD_Filter_Stop(DRTPF_FILTER_PMT) return addr=%p\n", __builtin_return_address(0));
    }
    return PD_FILTER_OP(h, stop);
}

int32_t DRTPF_PD_Filter_Modify(pd_filter_handle_t *h, uint32_t pid, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return PD_FILTER_OP(h, modify, (uint16_t)(pid & 0xFFFFu), a, b, c, d);
}

int32_t DRTPF_PD_Filter_GetResult(pd_filter_result_t *out, uint32_t timeout_ms) {
    return get_result(s_resultq, out, timeout_ms, false);
}

int32_t DRTPF_PD_Filter_IsCurrentResult(const pd_filter_result_t *r) {
    if (r == nullptr || r->handle == nullptr || r->kind == PD_FILTER_KIND_PCR)
        return 1;
    pthread_mutex_lock(&s_emerg.qmutex);
    const bool stale = made_before_rearm(r->handle, r->rearms);
    pthread_mutex_unlock(&s_emerg.qmutex);
    return stale ? 0 : 1;
}

int32_t DRTPF_PD_Filter_GetResultForEmerg(pd_filter_result_t *out, uint32_t timeout_ms) {
    return get_result(s_resultqForEmerg, out, timeout_ms, true);
}

int32_t DRTPF_PD_Filter_EscapeGetResult(void) {
    DRTPF_PD_Demux_EscapeWaitNotify(0);
    return PD_FILTER_OK;
}

int32_t DRTPF_PD_Filter_Enabled(pd_filter_handle_t *h) { return h != nullptr && is_filter_enabled(h->filterId); }

int32_t DRTPF_PD_Filter_EnabledForEmerg(pd_filter_handle_t *h) {
    return h != nullptr && is_emerg_filter_enabled(h->filterId);
}

int32_t DRTPF_PD_Filter_StartForEmerg(pd_filter_handle_t *h, uint32_t pid) {
    if (h == nullptr || h->kind != PD_FILTER_KIND_SECTION)
        return PD_FILTER_ERR_NOT_AVAILABLE;
    int32_t r = start_demux_filter(h, (uint16_t)(pid & 0xFFFFu), true, true);
    if (r == PD_FILTER_OK)
        DRTPF_PD_Demux_EscapeWaitNotify(0);
    return r;
}

int32_t DRTPF_PD_Filter_StopForEmerg(pd_filter_handle_t *h) {
    if (h == nullptr || h->kind != PD_FILTER_KIND_SECTION)
        return PD_FILTER_ERR_NOT_AVAILABLE;
    return stop_demux_filter(h, true, true);
}

uint8_t *DRTPF_PD_Filter_ConvertAddress(uint64_t offset) { return _buf != nullptr ? _buf + offset : nullptr; }

int32_t DRTPF_PD_Filter_SetUserData(pd_filter_handle_t *h, void *user) {
    if (h != nullptr)
        h->userData = user;
    return PD_FILTER_OK;
}

void *DRTPF_PD_Filter_GetUserData(pd_filter_handle_t *h) { return h != nullptr ? h->userData : nullptr; }

uint32_t DRTPF_PD_Filter_GetFilterId(pd_filter_handle_t *h) { return h != nullptr ? h->filterId : 0; }

int32_t DRTPF_PD_Filter_GetPcr(uint32_t *high, uint32_t *low, uint16_t *ext) {
    uint32_t hi = 0, lo = 0;
    int32_t r = DRTPF_PD_Demux_GetPcrValue(0, &hi, &lo);
    if (r != PD_DEMUX_OK)
        return r;
    if (low)
        *low = lo >> 9;
    if (ext)
        *ext = (uint16_t)(lo & 0x1FF);
    if (high)
        *high = hi;
    return PD_FILTER_OK;
}

int32_t PD_Filter_GetLastPcrCurStc45Khz(uint32_t *pcr, uint32_t *stc) {
    pthread_mutex_lock(&gDemuxMutex);
    uint32_t hi = 0, lo = 0;
    if (_pcrHdl == nullptr || DRTPF_PD_Demux_GetPcrValue(0, &hi, &lo) != PD_DEMUX_OK) {
        pthread_mutex_unlock(&gDemuxMutex);
        return PD_FILTER_ERR_STATE;
    }
    if (pcr)
        *pcr = (hi << 22) | (lo >> 10);
    uint32_t shi = 0, slo = 0;
    DRTPF_PD_Demux_GetStcValue(0, &shi, &slo);
    if (stc)
        *stc = (shi << 22) | (slo >> 10);
    pthread_mutex_unlock(&gDemuxMutex);
    return PD_FILTER_OK;
}

pd_filter_handle_t *PD_Filter_FilterIndex2FilterHandle(uint32_t kind, uint32_t slot) {
    if (slot >= PD_FILTER_INDEX_SLOTS) {
        pmo_printf("異常なフィルターIndex値 %u\n", slot);
        return nullptr;
    }
    if (kind == PD_FILTER_KIND_SECTION)
        return _sectionFilterIndexes[slot];
    if (kind == PD_FILTER_KIND_PES)
        return _pesFilterIndexes[slot];
    return nullptr;
}

void show_pd_filter_status(void) {
    static const char kDashes[] = "------------------------------------------------------------------";
    pthread_mutex_lock(&s_emerg.startedMutex);
    bool pat = s_emerg.started[0], pmt = s_emerg.started[1];
    pthread_mutex_unlock(&s_emerg.startedMutex);
    pthread_mutex_lock(&s_emerg.emergMutex);
    bool epat = s_emerg.emerg[0], epmt = s_emerg.emerg[1];
    pthread_mutex_unlock(&s_emerg.emergMutex);
    pmo_printf("\n");
    pmo_printf("flt_type    stat\n");
    pmo_printf("%s\n", kDashes);
    pmo_printf("PAT(demux): %s\n", pat ? "RECV" : "IDLE");
    pmo_printf("PMT(demux): %s\n", pmt ? "RECV" : "IDLE");
    pmo_printf("\n");
    pmo_printf("PAT(emerg): %s\n", epat ? "RECV" : "IDLE");
    pmo_printf("PMT(emerg): %s\n", epmt ? "RECV" : "IDLE");
}

void show_pd_flter_queue_info(void) {
    pmo_printf("name               len/max          longest\n");
    pmo_printf("------------------------------------------------------------------\n");
    pthread_mutex_lock(&s_emerg.qmutex);
    for (result_queue_t *q : {s_resultq, s_resultqForEmerg})
        if (q != nullptr)
            pmo_printf("%-15s    %3d/%3d          %d\n", q->name, (int)q->count, (int)q->capacity, -1);
    pthread_mutex_unlock(&s_emerg.qmutex);
}
