// Demux filter manager: the filter objects over the device's filter controller, their start and
// stop, the result polling task with the per-operation time-outs, the record pools and the
// status queries and console commands.
#include <atomic>
#include <cstddef>
#include <cstring>

#include "tuner-server/broadcast/demux/demux_internal.h"
#include "tuner-server/runtime/core/pmo_mzone.h"

namespace demux {
namespace {

enum class kind : uint8_t { none, whole, ext, eit, dii, ddb, tot };

struct object_row_t {
    const char *name;
    filter_class cls;
    uint32_t size, margin, lap;
    uint8_t base, slots;
};

// One row per filter object; the BML row stands for the twelve carousel objects.
constexpr object_row_t kRows[] = {
    {"Subtitle", filter_class::pes, 131072, 2048, 32768, 0, 0},
    {"SuperImpose", filter_class::pes, 131072, 2048, 32768, 0, 0},
    {"PAT", filter_class::section, 12288, 256, 1024, 0x00, 1},
    {"PMT", filter_class::section, 40960, 256, 1024, 0x02, 1},
    {"NIT", filter_class::section, 12288, 256, 1024, 0x40, 2},
    {"SDT", filter_class::section, 20480, 256, 1024, 0x42, 5},
    {"TOT", filter_class::section, 12288, 256, 1024, 0x73, 1},
    {"BIT", filter_class::section, 12288, 256, 1024, 0xC4, 1},
    {"SDTT/weak", filter_class::section, 40960, 8192, 4096, 0xC3, 1},
    {"SDTT/strong", filter_class::section, 40960, 8192, 4096, 0xC3, 1},
    {"CDT", filter_class::section, 81920, 8192, 4096, 0xC8, 1},
    {"NBIT", filter_class::section, 40960, 8192, 4096, 0xC5, 2},
    {"Download", filter_class::section, 163840, 8192, 4096, 0x3B, 2},
    {"EIT", filter_class::section, 409600, 8192, 4096, 0x4E, 20},
    {"BML%d", filter_class::section, 1146880, 8192, 4096, 0x3B, 3},
};
constexpr int kBmlRow = 14;
constexpr int kObjects = 14 + 12;

struct id_entry_t {
    int8_t row;  // -1: no object
    uint8_t tableId;
    kind k;
    bool mask;  // prepare by the mask of the running tables
};

id_entry_t id_entry(uint32_t id) {
    static const uint8_t kEit[] = {0x4E, 0x50, 0x51, 0x58, 0x59, 0x4F, 0x60, 0x61};
    switch (id) {
        case 0: return {0, 0, kind::none, false};
        case 1: return {1, 0, kind::none, false};
        case 2: return {2, 0x00, kind::whole, false};
        case 4: return {3, 0x02, kind::whole, false};
        case 5: return {4, 0x40, kind::whole, true};
        case 6: return {4, 0x41, kind::ext, true};
        case 7: return {5, 0x42, kind::whole, true};
        case 8: return {5, 0x46, kind::ext, true};
        case 9: return {6, 0x73, kind::tot, false};
        case 10: return {7, 0xC4, kind::whole, false};
        case 19: return {8, 0xC3, kind::ext, false};
        case 20: return {9, 0xC3, kind::ext, false};
        case 23: return {10, 0xC8, kind::ext, false};
        case 24: return {11, 0xC5, kind::ext, true};
        case 25: return {11, 0xC6, kind::ext, true};
        case 26: return {12, 0x3B, kind::dii, true};
        case 27: return {12, 0x3C, kind::ddb, true};
        default: break;
    }
    if (id >= 28 && id <= 35) return {13, kEit[id - 28], kind::eit, true};
    if (id >= 36 && id <= 71) {
        const uint32_t j = (id - 36) % 3;
        const kind k = j == 0 ? kind::dii : j == 1 ? kind::ddb : kind::whole;
        return {kBmlRow, static_cast<uint8_t>(0x3B + j), k, true};
    }
    return {-1, 0, kind::none, false};
}

filter_t *g_filters[PD_FILTER_IDS];  // by filter id
filter_t *g_objects[kObjects];
operation_t *g_ops[PD_FILTER_IDS];
filter_t *g_pcr = nullptr;
int32_t g_zone = 0, g_lapZone = 0;
std::atomic<int32_t> _runningFilterCount{0};

pthread_mutex_t _makerIdLock = PTHREAD_MUTEX_INITIALIZER;
uint8_t _makerId = 0;

pthread_mutex_t _dataMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t _flagMutex = PTHREAD_MUTEX_INITIALIZER;
demux_data_t *g_freeData = nullptr;
flag_t *g_freeFlags = nullptr;

pthread_mutex_t _filterTimerHeadMutex = PTHREAD_MUTEX_INITIALIZER;
timer_entry_t *_filterTimerHead = nullptr;
_pmo_stopwatch_t _stopWatch;

// Console watch flags and counters ("wflt", "cflt").
uint8_t g_watch[256];
uint32_t g_count[PD_FILTER_IDS];
uint32_t g_countPeriod = 0, g_countStart = 0;
bool g_counting = false;

template <typename T>
T *zone_new(int32_t zone) {
    void *p = pmo_mzone_alloc(zone, static_cast<int32_t>(sizeof(T)));
    if (p == nullptr) return nullptr;
    std::memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

bool refill_data() {
    DMX_WNG("Demux_filter : empty pool %s\n", "data");
    for (int i = 0; i < 32; i++) {
        auto *d = zone_new<demux_data_t>(g_zone);
        if (d == nullptr) {
            DMX_ERR("ASSERTION! %s\n", "obj != NULL");
            return i > 0;
        }
        d->next = g_freeData;
        g_freeData = d;
    }
    return true;
}

bool refill_flags() {
    DMX_WNG("Demux_filter : empty pool %s\n", "flag");
    for (int i = 0; i < 32; i++) {
        auto *f = zone_new<flag_t>(g_zone);
        if (f == nullptr) {
            DMX_ERR("ASSERTION! %s\n", "obj != NULL");
            return i > 0;
        }
        f->version = 255;
        f->next = g_freeFlags;
        g_freeFlags = f;
    }
    return true;
}

uint32_t now_ms() { return static_cast<uint32_t>(pmo_stopwatch_elapse_msec(&_stopWatch)); }

// Arms under the timer mutex; wakes the polling task so that it computes its wait again.
void start_timer_if_needed(operation_t *op) {
    timer_entry_t *t = &op->timer;
    if (t->timeout == kNoTimer || t->linked) return;
    pthread_mutex_lock(&_filterTimerHeadMutex);
    if (_filterTimerHead == nullptr) {
        pmo_stopwatch_init(&_stopWatch, 0x7FFFFFFF);
        pmo_stopwatch_start(&_stopWatch);
    }
    t->deadline = now_ms() + t->timeout;
    t->prev = nullptr;
    t->next = _filterTimerHead;
    if (_filterTimerHead != nullptr) _filterTimerHead->prev = t;
    _filterTimerHead = t;
    t->linked = true;
    pthread_mutex_unlock(&_filterTimerHeadMutex);
    DMX_DBG("start timer %s %d\n", op->filter->name, static_cast<int>(t->timeout));
    dev().filter_escape();
}

void unlink_timer_locked(timer_entry_t *t) {
    if (!t->linked) return;
    if (t->prev != nullptr) t->prev->next = t->next;
    else _filterTimerHead = t->next;
    if (t->next != nullptr) t->next->prev = t->prev;
    t->prev = t->next = nullptr;
    t->linked = false;
    t->deadline = kNoTimer;
    if (_filterTimerHead == nullptr) pmo_stopwatch_stop(&_stopWatch);
}

void install_tracking(operation_t *op, const id_entry_t &e) {
    op->prepare = e.mask ? prepare_operation_tableIdMask : prepare_operation_tableId;
    switch (e.k) {
        case kind::whole:
            op->update = update_operation_divide;
            op->clear = clear_operation_flag;
            break;
        case kind::ext:
            op->update = update_operation_tableIdExt;
            op->clear = clear_operation_map;
            break;
        case kind::eit:
            op->update = update_operation_eit;
            op->clear = clear_operation_map;
            break;
        case kind::dii:
            op->update = update_operation_dii;
            op->clear = clear_operation_dii;
            break;
        case kind::ddb:
            op->update = update_operation_ddb;
            op->clear = clear_operation_ddb;
            break;
        default:
            op->update = nullptr;
            op->clear = clear_operation_flag;
            break;
    }
}

filter_t *create_object(uint8_t id, const object_row_t &row, const char *name, uint32_t offset) {
    auto *f = new filter_t{};
    pthread_mutex_init(&f->mutex, nullptr);
    f->cls = row.cls;
    std::strncpy(f->name, name, sizeof(f->name) - 1);
    f->bufOffset = offset;
    f->bufSize = row.size;
    f->margin = row.margin;
    f->lapDefault = row.lap;
    f->nfullLoc = 0xFFFFFFFFu;  // the device's limit before the first advance
    f->allReleased = 1;
    f->baseTableId = row.base;
    f->slotCount = row.slots;
    f->pes.filterId = id;
    f->pes.pid = kNoPid;
    int32_t r = dev().filter_alloc(id, offset, row.size, &f->handle);
    if (r != 0) DMX_WNG("%s 0x%08x\n", "DRTPF_PD_Filter_AllocFilterHandle", static_cast<unsigned>(r));
    if (f->handle != nullptr) {
        r = dev().filter_set_user_data(f->handle, f);
        if (r != 0) DMX_WNG("%s 0x%08x\n", "DRTPF_PD_Filter_SetUserData", static_cast<unsigned>(r));
        if (row.cls == filter_class::section) {
            const uint8_t zero[16] = {};
            dev().filter_set_data(f->handle, zero, zero, zero);
        }
    }
    f->ring = row.size != 0 ? dev().filter_convert_address(offset) : nullptr;
    if (row.lap != 0) alloc_lap_buf(f, 0);
    return f;
}

uint32_t start_operation_section(filter_t *f, uint8_t id, uint16_t pid, uint16_t transaction, uint32_t timeout,
                                 uint32_t repeat, uint32_t user) {
    operation_t *op = g_ops[id];
    const id_entry_t e = id_entry(id);
    const uint32_t slot = static_cast<uint32_t>(e.tableId - f->baseTableId);
    if (op == nullptr || slot >= f->slotCount || f->slots[slot] != op) return DRTPF_ERR_BAD_ARGUMENT;
    bool restart = true;
    if (f->runningMask != 0) {
        if ((f->runningMask & (1u << slot)) && op->pid != pid) {
            DMX_INFO(" -> stop filter (pid is different 0x%04x)\n", op->pid);
            dev().filter_stop(f->handle);
        } else {
            DMX_INFO(" -> not stop filter (this table not filtered or pid is same)\n");
            restart = false;
        }
        _runningFilterCount--;
    }
    op->diiTransactionId = 0xFFFFFFFFu;
    op->timer.timeout = timeout;
    op->repeat = repeat;
    op->pid = pid;
    op->transactionId = transaction;
    op->userData = user;
    op->clear(op);
    f->runningMask |= 1u << slot;  // the mask of the running tables includes this one
    op->prepare(op);
    if (id == DEMUX_FID_PMT) {
        // Narrow the PMT filter to the programme asked for: table id and programme number.
        uint8_t match[16] = {0x02, static_cast<uint8_t>(user >> 8), static_cast<uint8_t>(user)};
        uint8_t mask[16] = {0xFF, 0xFF, 0xFF};
        dev().filter_set_data(f->handle, match, mask, mask);
    }
    int32_t rc = 0;
    if (restart) {
        reset_ring_locked(f);
        rc = dev().filter_start(f->handle, pid);
        DMX_INFO("==> VAL filter started\n");
    }
    op->state = DEMUX_STATE_RECV;
    arm_timer_locked(op);
    _runningFilterCount++;
    DMX_INFO("start_operation_section %s (%d)\n", f->name, id);
    DMX_INFO("\tpid           = 0x%04x\n", pid);
    DMX_INFO("\ttransactionId = 0x%04x\n", transaction);
    if (timeout == kNoTimer) DMX_INFO("\ttimeout       = never\n");
    else DMX_INFO("\ttimeout       = %d ms\n", static_cast<int>(timeout));
    DMX_INFO("\trepeat        = %s\n", repeat ? "ON" : "OFF");
    DMX_INFO("\tuserData      = %d (0x%08x)\n", static_cast<int>(user), user);
    DMX_INFO("[%s] runningFlag %x\n", f->name, f->runningMask);
    return rc != 0 ? DRTPF_ERR_DEPENDENCY : 0;
}

uint32_t start_operation_pes(filter_t *f, uint16_t pid, uint16_t transaction, uint32_t user) {
    bool restart = true;
    if (f->pes.running) {
        if (f->pes.pid != pid) dev().filter_stop(f->handle);
        else restart = false;
        _runningFilterCount--;
    }
    f->pes.pid = pid;
    f->pes.transactionId = transaction;
    f->pes.userData = user;
    int32_t rc = 0;
    if (restart) {
        reset_ring_locked(f);
        rc = dev().filter_start(f->handle, pid);
    }
    f->pes.running = 1;
    _runningFilterCount++;
    return rc != 0 ? DRTPF_ERR_DEPENDENCY : 0;
}

uint32_t stop_operation_pes(filter_t *f, uint16_t pid) {
    if (!f->pes.running || (pid != kNoPid && pid != f->pes.pid)) return 0;
    f->pes.running = 0;
    f->pes.pid = kNoPid;
    const int32_t rc = dev().filter_stop(f->handle);
    _runningFilterCount--;
    return rc != 0 ? DRTPF_ERR_DEPENDENCY : 0;
}

uint32_t start_operation_pcr(filter_t *f, uint16_t pid, uint16_t transaction, uint32_t user) {
    f->pes.transactionId = transaction;
    f->pes.userData = user;
    uint32_t result = 0;
    if (!(f->pes.running && f->pes.pid == pid)) {
        if (f->pes.running) dev().filter_stop(f->handle);
        f->pes.pid = pid;
        const int32_t rc = dev().filter_start(f->handle, pid);
        if (rc != 0) {
            DMX_WNG("%s 0x%08x\n", "DRTPF_PD_Filter_Start", static_cast<unsigned>(rc));
            result = DRTPF_ERR_DEPENDENCY;
        }
    }
    f->pes.running = 1;
    return result;
}

uint32_t stop_operation_pcr(filter_t *f, uint16_t pid) {
    if (!f->pes.running || (pid != kNoPid && pid != f->pes.pid)) return 0;
    f->pes.running = 0;
    f->pes.pid = kNoPid;
    return dev().filter_stop(f->handle) != 0 ? DRTPF_ERR_DEPENDENCY : 0;
}

// Time-outs: fires what expired and returns the milliseconds to the nearest deadline.
uint32_t check_timeout() {
    pthread_mutex_lock(&_filterTimerHeadMutex);
    for (;;) {
        const uint32_t now = now_ms();
        uint32_t best = kNoTimer;
        timer_entry_t *expired = nullptr;
        for (timer_entry_t *t = _filterTimerHead; t != nullptr; t = t->next) {
            if (t->deadline == kNoTimer) continue;
            if (now < t->deadline) {
                if (t->deadline - now < best) best = t->deadline - now;
            } else {
                expired = t;
                break;
            }
        }
        if (expired == nullptr) {
            pthread_mutex_unlock(&_filterTimerHeadMutex);
            return best;
        }
        operation_t *op = expired->owner;
        filter_t *f = op->filter;
        DMX_DBG("timeout FIRED!! %s\n", f->name);
        unlink_timer_locked(expired);
        pthread_mutex_unlock(&_filterTimerHeadMutex);

        // The restart changes the ring and the device filter: under the object's mutex, and
        // only when no start or stop got there first.
        pthread_mutex_lock(&f->mutex);
        bool notify = false;
        const uint8_t id = op->filterId;
        const uint16_t pid = op->pid;
        const uint32_t user = op->userData;
        if (op->state != DEMUX_STATE_IDLE && !op->timer.linked) {
            notify = true;
            if (op->repeat) {
                op->diiTransactionId = 0xFFFFFFFFu;
                op->state = DEMUX_STATE_TMOT;
                int32_t r = dev().filter_stop(f->handle);
                if (r != 0) DMX_WNG("%s 0x%08x\n", "DRTPF_PD_Filter_Stop", static_cast<unsigned>(r));
                op->clear(op);
                tell_nfull_locked(f);
                r = dev().filter_set_buffer_pointer(f->handle, f->readLoc, PD_FILTER_KEEP);
                if (r != 0) DMX_WNG("%s 0x%08x\n", "DRTPF_PD_Filter_SetFilterBufferPointer", static_cast<unsigned>(r));
                f->writeLoc = f->readLoc;
                op->prepare(op);
                DMX_DBG("Restarted %d\n", static_cast<int>(f->readLoc));
                r = dev().filter_start(f->handle, op->pid);
                if (r != 0) DMX_WNG("%s 0x%08x\n", "DRTPF_PD_Filter_Start", static_cast<unsigned>(r));
            } else {
                DMX_DBG("Stopped\n");
                stop_operation_section_locked(f, op, op->pid);
            }
        }
        pthread_mutex_unlock(&f->mutex);
        if (notify) send_notify(NOTIFY_SECTION_UPDATE_SECTION, 2, id, pid, user, 0);
        pthread_mutex_lock(&_filterTimerHeadMutex);
    }
}

void handle_result(const pd_filter_result_t &r) {
    if (r.handle == nullptr) {
        DMX_ERR("\33[31m NULL check\33[0m\n");
        return;
    }
    auto *f = static_cast<filter_t *>(dev().filter_get_user_data(r.handle));
    if (f == nullptr) return;
    pthread_mutex_lock(&f->mutex);
    if (dev().filter_enabled(r.handle)) {
        if (f->cls == filter_class::section) result_operation_section(f, r);
        else if (f->cls == filter_class::pes) result_operation_pes(f, r);
        else result_operation_pcr(f, r);
    }
    pthread_mutex_unlock(&f->mutex);
}

filter_t *object_for(uint8_t id) {
    if (id == DEMUX_FID_PCR) return g_pcr;
    return id < PD_FILTER_IDS ? g_filters[id] : nullptr;
}

}  // namespace

int32_t filter_zone() { return g_zone; }
int32_t lap_zone() { return g_lapZone; }
filter_t *filter_of(uint8_t id) { return id < PD_FILTER_IDS ? g_filters[id] : nullptr; }
operation_t *operation_of(uint8_t id) { return id < PD_FILTER_IDS ? g_ops[id] : nullptr; }
filter_t *pcr_filter() { return g_pcr; }

uint8_t maker_id() {
    pthread_mutex_lock(&_makerIdLock);
    const uint8_t m = _makerId;
    pthread_mutex_unlock(&_makerIdLock);
    return m;
}

bool section_trace_quiet(uint8_t t) { return (t >= 0x4E && t <= 0x6F) || t == 0x3D || t == 0x41 || t == 0x46; }

void arm_timer_locked(operation_t *op) { start_timer_if_needed(op); }

void disarm_timer_locked(operation_t *op) {
    pthread_mutex_lock(&_filterTimerHeadMutex);
    op->timer.timeout = kNoTimer;
    unlink_timer_locked(&op->timer);
    pthread_mutex_unlock(&_filterTimerHeadMutex);
}

uint32_t stop_operation_section_locked(filter_t *f, operation_t *op, uint16_t pid) {
    if (f->runningMask == 0) {
        DMX_INFO("filter is not running %s (%d)\n", f->name, op->filterId);
        return 0;
    }
    if (pid != kNoPid && pid != op->pid) return 0;
    const uint32_t bit = 1u << (op->tableId - f->baseTableId);
    disarm_timer_locked(op);
    op->diiTransactionId = 0xFFFFFFFFu;
    op->pid = kNoPid;
    op->transactionId = 0;
    op->state = DEMUX_STATE_IDLE;
    op->userData = 0;
    const bool was_running = (f->runningMask & bit) != 0;
    f->runningMask &= ~bit;
    DMX_INFO("[%s] runningFlag %x(%d)\n", f->name, f->runningMask, op->filterId);
    int32_t rc = 0;
    if (was_running && f->runningMask == 0) {
        rc = dev().filter_stop(f->handle);
        _runningFilterCount--;
        DMX_INFO("==> VAL filter stopped\n");
    }
    op->clear(op);
    return rc != 0 ? DRTPF_ERR_DEPENDENCY : 0;
}

uint32_t filter_start(uint8_t id, uint16_t pid, uint16_t transaction, uint32_t timeout, uint32_t repeat,
                      uint32_t user) {
    filter_t *f = object_for(id);
    if (f == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    pthread_mutex_lock(&f->mutex);
    uint32_t r;
    if (f->cls == filter_class::section) r = start_operation_section(f, id, pid, transaction, timeout, repeat, user);
    else if (f->cls == filter_class::pes) r = start_operation_pes(f, pid, transaction, user);
    else r = start_operation_pcr(f, pid, transaction, user);
    pthread_mutex_unlock(&f->mutex);
    return r;
}

uint32_t filter_stop(uint8_t id, uint16_t pid) {
    filter_t *f = object_for(id);
    if (f == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    pthread_mutex_lock(&f->mutex);
    uint32_t r;
    if (f->cls == filter_class::section) r = stop_operation_section_locked(f, g_ops[id], pid);
    else if (f->cls == filter_class::pes) r = stop_operation_pes(f, pid);
    else r = stop_operation_pcr(f, pid);
    pthread_mutex_unlock(&f->mutex);
    return r;
}

demux_data_t *pop_data() {
    pthread_mutex_lock(&_dataMutex);
    if (g_freeData == nullptr) refill_data();
    demux_data_t *d = g_freeData;
    if (d != nullptr) {
        g_freeData = d->next;
        std::memset(d, 0, sizeof(*d));
    }
    pthread_mutex_unlock(&_dataMutex);
    return d;
}

void push_data(demux_data_t *d) {
    std::memset(d, 0, sizeof(*d));
    pthread_mutex_lock(&_dataMutex);
    d->next = g_freeData;
    g_freeData = d;
    pthread_mutex_unlock(&_dataMutex);
}

flag_t *pop_flag() {
    pthread_mutex_lock(&_flagMutex);
    if (g_freeFlags == nullptr) refill_flags();
    flag_t *f = g_freeFlags;
    if (f != nullptr) {
        g_freeFlags = f->next;
        std::memset(f, 0, sizeof(*f));
        f->version = 255;
    }
    pthread_mutex_unlock(&_flagMutex);
    return f;
}

void push_flag(flag_t *f) {
    std::memset(f, 0, sizeof(*f));
    f->version = 255;
    pthread_mutex_lock(&_flagMutex);
    f->next = g_freeFlags;
    g_freeFlags = f;
    pthread_mutex_unlock(&_flagMutex);
}

void note_delivered(filter_t *f, uint8_t id, uint32_t length) {
    if (g_watch[id]) pmo_printf("[%s|%4d] %s[%d] detected (length=%4d)\n", "demux", __LINE__, f->name, id,
                                static_cast<int>(length));
    if (!g_counting || id >= PD_FILTER_IDS) return;
    g_count[id]++;
    if (pmo_time_get_msec() - g_countStart < g_countPeriod) return;
    uint32_t total = 0;
    for (uint32_t i = 2; i < PD_FILTER_IDS; i++) {
        if (g_filters[i] == nullptr) continue;
        pmo_printf("%-32s : %d\n", g_filters[i]->name, static_cast<int>(g_count[i]));
        total += g_count[i];
    }
    pmo_printf("%-32s : %d\n", "total", static_cast<int>(total));
    g_counting = false;
}

void DemuxFilterInitialize() {
    _pmo_mzone_config_t cfg{nullptr, PMO_MZONE_TYPE_HEAP, 16384, 16384, 65536};
    if (pmo_mzone_create("Demux_Filter", &cfg, &g_zone) != PMO_MZONE_OK) g_zone = 0;
    _pmo_mzone_config_t lap{nullptr, PMO_MZONE_TYPE_HEAP, 262144, 0, 262144};
    if (pmo_mzone_create("Demux_Filter_LAP", &lap, &g_lapZone) != PMO_MZONE_OK) g_lapZone = 0;
    std::memset(g_filters, 0, sizeof(g_filters));
    std::memset(g_objects, 0, sizeof(g_objects));
    std::memset(g_ops, 0, sizeof(g_ops));
    uint32_t offset = 0;
    for (uint32_t id = 0; id < PD_FILTER_IDS; id++) {
        const id_entry_t e = id_entry(id);
        if (e.row < 0) continue;
        const int obj = e.row == kBmlRow ? kBmlRow + static_cast<int>((id - 36) / 3) : e.row;
        if (g_objects[obj] == nullptr) {
            const object_row_t &row = kRows[e.row];
            char name[32];
            if (e.row == kBmlRow) std::snprintf(name, sizeof(name), row.name, obj - kBmlRow);
            else std::snprintf(name, sizeof(name), "%s", row.name);
            g_objects[obj] = create_object(static_cast<uint8_t>(id), row, name, offset);
            offset += row.size;
        }
        filter_t *f = g_objects[obj];
        g_filters[id] = f;
        if (f->cls != filter_class::section) continue;
        auto *op = new operation_t{};
        op->filterId = static_cast<uint8_t>(id);
        op->tableId = e.tableId;
        op->diiTransactionId = 0xFFFFFFFFu;
        op->pid = kNoPid;
        op->filter = f;
        op->timer.owner = op;
        op->timer.timeout = kNoTimer;
        op->timer.deadline = kNoTimer;
        op->whole.version = 255;
        install_tracking(op, e);
        f->slots[e.tableId - f->baseTableId] = op;
        g_ops[id] = op;
    }
    static const object_row_t kPcrRow = {"PCR", filter_class::pcr, 0, 0, 0, 0, 0};
    g_pcr = create_object(DEMUX_FID_PCR, kPcrRow, "PCR", offset);
    pthread_mutex_lock(&_dataMutex);
    g_freeData = nullptr;
    refill_data();
    pthread_mutex_unlock(&_dataMutex);
    pthread_mutex_lock(&_flagMutex);
    g_freeFlags = nullptr;
    refill_flags();
    pthread_mutex_unlock(&_flagMutex);
    pmo_stopwatch_init(&_stopWatch, 0x7FFFFFFF);
    _filterTimerHead = nullptr;
    _runningFilterCount = 0;
    pthread_mutex_lock(&_makerIdLock);
    _makerId = 0;
    pthread_mutex_unlock(&_makerIdLock);
    std::memset(g_watch, 0, sizeof(g_watch));
    std::memset(g_count, 0, sizeof(g_count));
    g_counting = false;
}

void DemuxFilterShutdown() {
    // The device filters still running would go on writing into the areas and announcing
    // results for objects about to be freed: stop them and take the objects off them first.
    auto release = [](filter_t *f) {
        if (f == nullptr || f->handle == nullptr) return;
        if (f->runningMask != 0 || f->pes.running) dev().filter_stop(f->handle);
        dev().filter_set_user_data(f->handle, nullptr);
    };
    for (filter_t *f : g_objects) release(f);
    release(g_pcr);
    for (uint32_t id = 0; id < PD_FILTER_IDS; id++) {
        delete g_ops[id];
        g_ops[id] = nullptr;
        g_filters[id] = nullptr;
    }
    for (filter_t *&f : g_objects) {
        if (f != nullptr) {
            pthread_mutex_destroy(&f->mutex);
            delete f;
        }
        f = nullptr;
    }
    if (g_pcr != nullptr) {
        pthread_mutex_destroy(&g_pcr->mutex);
        delete g_pcr;
    }
    g_pcr = nullptr;
    // Bit maps, records and lap buffers all live in the two zones.
    if (g_zone != 0) pmo_mzone_delete(g_zone);
    if (g_lapZone != 0) pmo_mzone_delete(g_lapZone);
    g_zone = g_lapZone = 0;
    g_freeData = nullptr;
    g_freeFlags = nullptr;
    _filterTimerHead = nullptr;
    _runningFilterCount = 0;
}

void DemuxManagerFilterPolling(_pmo_taskinfo_t *task) {
    for (;;) {
        while (task->state.load() == 0 && !stopping())
            pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
        if (stopping()) return;
        const uint32_t wait = check_timeout();
        pd_filter_result_t r;
        std::memset(&r, 0, sizeof(r));
        const int32_t rc = dev().filter_get_result(&r, wait);
        if (stopping()) return;
        if (rc == PD_FILTER_ERR_TIMEOUT) {
            check_timeout();
        } else if (rc == PD_FILTER_OK) {
            handle_result(r);
        } else {
            DMX_INFO("DRTPF_PD_Filter_GetResult ret=%x\n", static_cast<unsigned>(rc));
        }
    }
}

}  // namespace demux

using namespace demux;

extern "C" {

uint32_t Demux_GetFilterStatus(uint8_t id, uint8_t *out) {
    filter_t *f = object_for(id);
    if (f == nullptr || out == nullptr) return DRTPF_ERR_REFUSED;
    pthread_mutex_lock(&f->mutex);
    *out = f->cls == filter_class::section ? static_cast<uint8_t>(g_ops[id]->state)
                                           : static_cast<uint8_t>(f->pes.running);
    pthread_mutex_unlock(&f->mutex);
    return 0;
}

uint32_t Demux_IsAllFilterStopped(void) { return _runningFilterCount.load() < 1 ? 1 : 0; }

void Demux_SetMakerId(uint8_t maker) {
    pthread_mutex_lock(&_makerIdLock);
    _makerId = maker;
    pthread_mutex_unlock(&_makerIdLock);
}

uint32_t Demux_GetFilterCounters(uint8_t id, uint32_t *delivered, uint32_t *crc_dropped) {
    operation_t *op = operation_of(id);
    if (op == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    pthread_mutex_lock(&op->filter->mutex);
    if (delivered) *delivered = op->delivered;
    if (crc_dropped) *crc_dropped = op->crcDropped;
    pthread_mutex_unlock(&op->filter->mutex);
    return 0;
}

void show_filter_status(void) {
    pmo_printf("DRTPF_FILTER_PES_NUM = %d\n", 2);
    pmo_printf("DRTPF_FILTER_PCR     = %d\n", DEMUX_FID_PCR);
    pmo_printf("fid  name          hdl length tid  state check\n");
    pmo_printf("------------------------------------------------------------\n");
    for (uint32_t id = 0; id < PD_FILTER_IDS; id++) {
        filter_t *f = g_filters[id];
        if (f == nullptr) continue;
        pthread_mutex_lock(&f->mutex);
        const char *state;
        char tid[8];
        if (f->cls == filter_class::section) {
            const operation_t *op = g_ops[id];
            std::snprintf(tid, sizeof(tid), "%03d :", op->tableId);
            state = op->state == DEMUX_STATE_TMOT  ? "TMOT"
                    : op->state == DEMUX_STATE_RECV ? (f->nearFull ? "NFLL" : "RECV")
                                                    : "IDLE";
        } else {
            std::snprintf(tid, sizeof(tid), "--- :");
            state = f->pes.running ? (f->nearFull ? "NFLL" : "RECV") : "IDLE";
        }
        pmo_printf("%02d  %-13s: %s%6d %s%s :\n", static_cast<int>(id), f->name, f->handle ? " T  " : " F  ",
                   static_cast<int>(f->bufSize), tid, state);
        pthread_mutex_unlock(&f->mutex);
    }
}

void watch_filter(uint32_t id) {
    if (id == 255) std::memset(g_watch, 0, sizeof(g_watch));
    else if (id < 256) g_watch[id] ^= 1;
}

void count_filter(uint32_t period_ms) {
    std::memset(g_count, 0, sizeof(g_count));
    g_countPeriod = period_ms;
    g_countStart = pmo_time_get_msec();
    g_counting = period_ms != 0;
}

void show_carousel(void) {
    for (int k = 0; k < 12; k++) {
        const uint8_t id = static_cast<uint8_t>(DEMUX_FID_BML_FIRST + 3 * k);
        filter_t *f = g_filters[id];
        if (f == nullptr) continue;
        pthread_mutex_lock(&f->mutex);
        const operation_t *op = g_ops[id];
        pmo_printf("carousel [%s](%2d) pid=%04x, transactionId=%08x\n", f->name, id, op->pid, op->diiTransactionId);
        for (const flag_t *c : f->dlMap.chains)
            for (const flag_t *m = c; m != nullptr; m = m->next) {
                char line[PMO_CON_LINE_MAX];
                int n = std::snprintf(line, sizeof(line), "  ddb %04x | block=%3d | size=%7d | ver=%02x | ", m->key,
                                      m->last + 1, static_cast<int>(m->moduleSize), m->version);
                for (uint32_t i = m->bitBytes; i-- > 0 && n < 900;)
                    n += std::snprintf(line + n, sizeof(line) - n, "%02x", m->bits[i]);
                n += std::snprintf(line + n, sizeof(line) - n, "%*s [", n < 64 ? 64 - n : 0, "");
                for (uint32_t i = m->wordCount; i-- > 0 && n < 1000;)
                    n += std::snprintf(line + n, sizeof(line) - n, "%08X", m->words[i]);
                pmo_printf("%s]%s\n", line, flags_complete(m) ? " =>complete" : "");
            }
        pthread_mutex_unlock(&f->mutex);
    }
}

}  // extern "C"
