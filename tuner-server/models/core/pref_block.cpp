/*
 * Keeps the preferences as one block of bytes in memory, addressed by offset and length, and
 * writes its first kPrefSavedSize bytes through MacPD. Callers use it directly under a read-write
 * lock, or send requests that the preference task serves with the same functions and answers
 * through gModelQueue. An ordinary change waits for a flush, while a change at one of the late
 * offsets starts a deadline in the task, which saves when it runs out. Initialize must come before
 * Spawn, which needs the queue; Stop saves before it ends the task.
 */
#include "tuner-server/models/core/pref_block.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tuner-server/events/console_pause.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_items.h"
#include "tuner-server/models/core/pref_setting_file.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

// A macro, so that __LINE__ and __func__ name the place that reports the error. The do/while makes
// it a single statement.
#define PREF_ERROR(...)                                                                      \
    do {                                                                                     \
        pmo_printf("\033[31m%s line %d %s() Error: ", "pref_block.cpp", __LINE__, __func__); \
        pmo_printf(__VA_ARGS__);                                                             \
        pmo_printf("\33[0m");                                                                \
    } while (0)

namespace {

// Late-flush offsets: the last-used items, bytes 1 to 10 of both display-mode arrays, the
// dual-mono and mono items, the quick-start word and the on-timer set time.
constexpr uint32_t kLateOffsets[] = {256,  257,  260,  261,  263,  265,  267,  269,  271,
                                     273,  274,  1793, 1794, 1795, 1796, 1797, 1798, 1799,
                                     1800, 1801, 1802, 1809, 1810, 1811, 1812, 1813, 1814,
                                     1815, 1816, 1817, 1818, 2050, 2051, 2052, 2308, 2351};
static_assert(sizeof kLateOffsets / sizeof kLateOffsets[0] == 36);

// Offsets are held as int64_t, so -1 cannot equal any uint32_t offset.
constexpr int64_t kNoLateOffset = -1;
// Must differ from -1, which is itself a message: the one that cancels the deadline.
constexpr int64_t kNoTaskMessage = -2;

struct PrefManager {
    preferencesData_t data{};
    _pmo_rwl_t lock{};           // the block and `dirty`
    // While this is false, flush_now writes nothing.
    bool dirty = false;
    std::mutex late_mutex;       // `late_dirty` and `late_offset`; taken inside `lock` or alone
    bool late_dirty = false;
    // The item whose deadline was armed last. It can be empty while late_dirty is still set, as
    // after a failed save.
    int64_t late_offset = kNoLateOffset;
    int32_t task = -1;
    std::atomic<bool> stop{false};
    // A deadline message from the task to itself (a request it serves), which it cannot post
    // to its own, possibly full, queue: the value of the message, or kNoTaskMessage.
    int64_t task_message = kNoTaskMessage;
};

PrefManager g_pref;
// True only on the task's own thread, where post_deadline must not wait for queue room that only
// this thread can make.
thread_local bool t_on_pref_task = false;

uint8_t* bytes() { return reinterpret_cast<uint8_t*>(&g_pref.data); }

// Compares only the start of a write: 4 bytes at 256 are late, 4 bytes at 255 are not, although
// they cover 256 too.
bool is_late(uint32_t offset) {
    return std::find(std::begin(kLateOffsets), std::end(kLateOffsets), offset) !=
           std::end(kLateOffsets);
}

// Whole range inside the block; written so that no sum can wrap.
bool args_ok(uint32_t offset, const void* p, uint32_t len) {
    // With offset 10 and len 0xFFFFFFFF a plain sum would wrap to 9 and pass; the subtraction
    // refuses it. An offset equal to kPrefBlockSize passes only with len 0.
    return p != nullptr && offset <= kPrefBlockSize && len <= kPrefBlockSize - offset;
}

// Makes the block's lock once per process: Initialize calls it first, and an entry point
// reached before Initialize finds the same lock. The one-time initialisation is thread-safe,
// so two first callers never both make it, and the lock is never made again while in use.
void ensure_lock() {
    static const bool made = (pmo_rwl_init(&g_pref.lock), true);
    (void)made;
}

// Gives the task a deadline in milliseconds; a negative value cancels the running one. The task
// casts the event's parameter back to int64_t, so -1 survives the trip through uint64_t.
void post_deadline(int64_t ms) {
    if (t_on_pref_task) {
        g_pref.task_message = ms;  // a later message replaces an earlier one, as in the queue
        return;
    }
    const int32_t queue = g_pref_queue.load();
    if (queue < 1) return;
    _event_t e;
    drtpfevent_initialize(&e, kPrefDeadlineEvent, 0, 0, uint64_t(ms), 0, 0, 0, 0);
    drtpfevent_post(queue, e);  // waits while the queue is full; no lock is held here
}

// Counts the save and writes the saved part; the count is taken back when the save fails,
// so a retry does not skip a value.
bool save_locked() {
    // The caller holds the write lock, so the bytes stay still during the write. The counter wraps
    // from 255 to 0, and the decrement after a failure undoes that as well.
    g_pref.data.saveCounter = uint8_t(g_pref.data.saveCounter + 1);
    if (MacPD_SaveData(kPrefSavedName, bytes(), kPrefSavedSize)) return true;
    g_pref.data.saveCounter = uint8_t(g_pref.data.saveCounter - 1);
    PREF_ERROR("save of %s failed\n", kPrefSavedName);
    return false;
}

// After a save: the late write it covered is done, and the task's deadline is cancelled.
void after_save(bool saved) {
    {
        std::lock_guard<std::mutex> hold(g_pref.late_mutex);
        // A failed save forgets the pending offset too, so the next late write arms a new
        // deadline and tries again.
        if (saved) g_pref.late_dirty = false;
        g_pref.late_offset = kNoLateOffset;
    }
    if (saved) post_deadline(-1);
}

// Reads the default file over the saved part, under the caller's write lock. It leaves `dirty`
// alone: Initialize treats the defaults as unchanged, Clear marks them for saving.
uint32_t load_default_locked() {
    char path[4096] = {};
    MacPD_getSettingInfoDefaultName(path, sizeof path);
    FILE* f = path[0] ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        PREF_ERROR("can not open %s\n", path);
        return DRTPF_ERR_DEPENDENCY;
    }
    const size_t n = std::fread(bytes(), 1, kPrefSavedSize, f);
    std::fclose(f);
    if (n < kPrefSavedSize) {
        PREF_ERROR("file size not correct require %d actual %d\n", int(kPrefSavedSize), int(n));
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    // These two fields get fixed values whatever the file holds.
    g_pref.data.default_rec_quality = 1;
    g_pref.data.detachable_rec_param = 0;
    return 0;
}

// Reports success without writing when the block is not dirty. A late change does not set that
// flag, so expire and Finalize set it before they call this.
uint32_t flush_now() {
    pmo_rwl_write_lock(&g_pref.lock);
    if (!g_pref.dirty) {
        pmo_rwl_write_unlock(&g_pref.lock);
        return 0;
    }
    const bool saved = save_locked();
    // Stays set after a failed save, so the next flush tries again.
    if (saved) g_pref.dirty = false;
    pmo_rwl_write_unlock(&g_pref.lock);
    // Comes after the unlock: cancelling the deadline may wait for room in the task's queue, and
    // the task may need this lock before it can make room.
    after_save(saved);
    return saved ? 0 : DRTPF_ERR_DEPENDENCY;
}

// Runs on the task once the deadline has passed. Another save may have covered the late change
// meanwhile and cleared late_dirty; then there is nothing to write.
void expire() {
    bool late;
    {
        std::lock_guard<std::mutex> hold(g_pref.late_mutex);
        late = g_pref.late_dirty;
    }
    if (!late) return;
    pmo_rwl_write_lock(&g_pref.lock);
    g_pref.dirty = true;
    pmo_rwl_write_unlock(&g_pref.lock);
    flush_now();
}

// Parameters 3 and 4 go back as they came. The reply goes to the dispatcher, which forwards it by
// its response queue.
void reply(const _event_t& request, uint32_t result) {
    _event_t out;
    drtpfevent_make_reply(&out, request, result);
    out.params[3] = request.params[3];
    out.params[4] = request.params[4];
    if (model_log_on(kModelLogPref, kModelLogTrace)) model_log_trace_event("Pref (Reply)", out);
    drtpfevent_post(gModelQueue, out);
}

// Parameters 0, 1 and 2 carry offset, address and length. The address is used directly on the
// task, so the sender's buffer must stay valid until the reply. An unknown type is printed and
// gets no reply.
void serve(const _event_t& e) {
    const uint32_t offset = uint32_t(e.params[0]);
    const uint32_t len = uint32_t(e.params[2]);
    switch (e.header.type) {
        case M_PREF_REQUEST_SETDATA:
            reply(e, DRTPF_Model_Pref_SetData(
                         offset, reinterpret_cast<const void*>(uintptr_t(e.params[1])), len));
            break;
        case M_PREF_REQUEST_GETDATA:
            reply(e, DRTPF_Model_Pref_GetData(offset, reinterpret_cast<void*>(uintptr_t(e.params[1])),
                                              len));
            break;
        case M_PREF_REQUEST_CLEAR: reply(e, DRTPF_Model_Pref_Clear()); break;
        // A save that failed is answered as such, not as success.
        case M_PREF_REQUEST_FLUSH: reply(e, DRTPF_Model_Pref_Flush()); break;
        default: pmo_printf("unrecongize requset event 0x%x\n", e.header.type); break;
    }
}

void pref_task(_pmo_taskinfo_t*) {
    t_on_pref_task = true;
    _pmo_stopwatch_t watch{};
    pmo_stopwatch_init(&watch, 0);
    int64_t deadline = -1;
    // Replaces whatever deadline is running: the watch is stopped in any case and started again
    // only for a value of 0 or more.
    auto take_deadline = [&](int64_t value) {
        pmo_stopwatch_stop(&watch);
        deadline = -1;
        if (value >= 0) {
            pmo_stopwatch_init(&watch, int32_t(std::min<int64_t>(value, INT32_MAX)));
            pmo_stopwatch_start(&watch);
            deadline = value;
        }
    };
    while (!g_pref.stop.load()) {
        // Must come before the wait is worked out: the request served in the last turn may have
        // armed or cancelled a deadline, and the task would otherwise sleep by the old one.
        if (g_pref.task_message != kNoTaskMessage) {
            take_deadline(g_pref.task_message);
            g_pref.task_message = kNoTaskMessage;
        }
        int32_t wait = -1;
        if (deadline >= 0) {
            // Asked on each turn, so a deadline is also noticed while events keep arriving and the
            // receive below does not time out.
            if (pmo_stopwatch_ask(&watch) == 2) {
                pmo_stopwatch_stop(&watch);
                deadline = -1;
                expire();
                continue;
            }
            // Only the rest is waited for: a deadline of 5000 with 1200 ms elapsed gives 3800. The
            // lower bound of 0 keeps an overrun from producing -1, the value used when no deadline
            // runs.
            wait = int32_t(std::max<int64_t>(0, deadline - pmo_stopwatch_elapse_msec(&watch)));
        }
        void* slot = pmo_msgq_receive_timed(g_pref_queue.load(), wait);
        // An empty receive while a deadline runs is taken as the time being up.
        if (slot == nullptr) {
            if (deadline >= 0) {
                pmo_stopwatch_stop(&watch);
                deadline = -1;
                expire();
            }
            continue;
        }
        // Copied out so that the slot can be released before serving; a request that saves does
        // not hold up the queue's room.
        _event_t e;
        std::memcpy(&e, slot, sizeof e);
        pmo_msgq_release(g_pref_queue.load());
        // Checked again after the wait, so the event that wakes the task for stopping is not
        // served as a request.
        if (g_pref.stop.load()) break;
        if (model_log_on(kModelLogPref, kModelLogTrace)) model_log_trace_event("Pref (Receive)", e);
        if (e.header.type == kPrefDeadlineEvent) {
            take_deadline(int64_t(e.params[0]));
            continue;
        }
        serve(e);
    }
    t_on_pref_task = false;
}

// ---- console dump --------------------------------------------------------------------------

struct DumpLine {
    std::string name;
    uint32_t offset;
    uint16_t size;
    PrefItemKind kind;
    // Makes showpref pause after this line.
    bool page_after;
};

// Gathers lines from several tables and sorts them by offset, so the dump follows the layout of
// the block. The stable sort keeps lines with equal offsets in the order they were added.
std::vector<DumpLine> dump_lines() {
    std::vector<DumpLine> lines;
    for (int i = 0; i < kPrefItemCount; ++i) {
        const PrefItem& it = kPrefItems[i];
        lines.push_back({it.name, it.offset, it.size, it.kind, it.page_after});
    }
    // Only entries 0 and 15 of the array are listed.
    for (int n : {0, 15})
        for (int i = 0; i < kPrefDispModeItemCount; ++i) {
            const PrefItem& it = kPrefDispModeItems[i];
            lines.push_back({"dispModeData[" + std::to_string(n) + "]." + it.name,
                             kPrefDispModeBase + kPrefDispModeSize * n + it.offset, it.size,
                             it.kind, it.page_after});
        }
    // Only entries 0 and 19 are listed. The single pause comes after event_name_length of entry
    // 19.
    for (int n : {0, 19})
        for (int i = 0; i < kPrefViewBookItemCount; ++i) {
            const PrefItem& it = kPrefViewBookItems[i];
            const std::string field = it.name;
            lines.push_back({"view_book_info[" + std::to_string(n) + "]." + field,
                             kPrefViewBookBase + kPrefViewBookSize * n + it.offset, it.size,
                             it.kind, n == 19 && field == "event_name_length"});
        }
    // Each start is a block's base plus its used bytes as listed in showpref_params: 256 + 19 =
    // 275 for BLOCK1, 768 + 400 = 1168 for BLOCK3. Both lists must change together. One byte is
    // shown for each area.
    static const uint32_t kReservedStarts[] = {136, 275, 547, 1168, 1831, 2053, 2360, 3517, 5751, 6660};
    for (int i = 0; i < 10; ++i)
        lines.push_back({"reserved_block" + std::to_string(i), kReservedStarts[i], 1, kPrefBytes, false});
    lines.push_back({"reserved", 6913, 1, kPrefBytes, false});
    std::stable_sort(lines.begin(), lines.end(),
                     [](const DumpLine& a, const DumpLine& b) { return a.offset < b.offset; });
    return lines;
}

std::string format_value(const uint8_t* p, const DumpLine& line) {
    std::string out;
    // Text ends at the first zero byte or at the item's size, so it needs no terminator. Bytes
    // outside printable ASCII become dots: 41 09 42 00 prints as A.B.
    if (line.kind == kPrefText) {
        for (uint16_t i = 0; i < line.size && p[i]; ++i)
            out.push_back(p[i] >= 0x20 && p[i] < 0x7F ? char(p[i]) : '.');
        return out;
    }
    if (line.kind == kPrefSecret) {
        // Secrets keep the shape of their line but never their bytes or length.
        if (line.size > 4) return "********";
        for (uint16_t i = 0; i < line.size; ++i) out += i ? " **" : "**";
        return out;
    }
    // Room for a space, two hex digits and the terminator.
    char hex[4];
    for (uint16_t i = 0; i < line.size; ++i) {
        std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x", p[i]);
        out += hex;
    }
    return out;
}

}  // namespace

extern "C" {

// Uses saved data only when its length is exactly kPrefSavedSize, else the default file. The
// result is 0 even when the queue or the defaults fail; a missing queue is stored as 0 and makes
// Spawn refuse.
uint32_t DRTPF_Model_Pref_Initialize(void) {
    ensure_lock();
    const int32_t queue = pmo_msgq_create(kModelEventSize, kPrefQueueSlots, kPrefQueueName);
    g_pref_queue = queue > 0 ? queue : 0;
    pmo_rwl_write_lock(&g_pref.lock);
    uint32_t length = 0;
    if (MacPD_isExistSavedData(kPrefSavedName, &length) && length == kPrefSavedSize) {
        uint32_t got = 0;
        MacPD_LoadData(kPrefSavedName, bytes(), kPrefSavedSize, &got);
        // Saved values other than 0 and 1 fall back to 0.
        if (g_pref.data.detachable_rec_param > 1) g_pref.data.detachable_rec_param = 0;
    } else if (load_default_locked() != 0) {
        PREF_ERROR("load_default_preference failed\n");
    }
    g_pref.dirty = false;
    pmo_rwl_write_unlock(&g_pref.lock);
    std::lock_guard<std::mutex> hold(g_pref.late_mutex);
    g_pref.late_dirty = false;
    g_pref.late_offset = kNoLateOffset;
    return 0;
}

uint32_t DRTPF_Model_Pref_Spawn(void) {
    if (g_pref_queue.load() < 1) return DRTPF_ERR_WRONG_STATE;
    // Cleared before the task exists; a flag left by an earlier Stop would end the new task's loop
    // at once.
    g_pref.stop = false;
    g_pref.task = pmo_task_create("PrefManager_Task", pref_task, 1, 0, 1024);
    return g_pref.task < 0 ? DRTPF_ERR_NO_MEMORY : 0;
}

// The copy is made under the read lock, so it does not mix bytes from before and after a
// concurrent SetData.
uint32_t DRTPF_Model_Pref_GetData(uint32_t offset, void* dst, uint32_t len) {
    if (!args_ok(offset, dst, len)) {
        PREF_ERROR("Arg error\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    ensure_lock();
    pmo_rwl_read_lock(&g_pref.lock);
    std::memcpy(dst, bytes() + offset, len);
    pmo_rwl_read_unlock(&g_pref.lock);
    return 0;
}

uint32_t DRTPF_Model_Pref_SetData(uint32_t offset, const void* src, uint32_t len) {
    if (!args_ok(offset, src, len)) {
        PREF_ERROR("Arg error\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    ensure_lock();
    bool post = false;
    pmo_rwl_write_lock(&g_pref.lock);
    // Writing the value already there sets no flag and does not restart a deadline.
    if (std::memcmp(bytes() + offset, src, len) != 0) {
        std::memcpy(bytes() + offset, src, len);
        g_pref.dirty = true;
        if (is_late(offset)) {
            std::lock_guard<std::mutex> hold(g_pref.late_mutex);
            g_pref.dirty = false;
            g_pref.late_dirty = true;
            // Only the first late item arms the deadline. After a write at 256, one at 257 posts
            // nothing and is saved when the deadline of 256 runs out; a second change at 256
            // starts the time over.
            if (g_pref.late_offset == kNoLateOffset) {
                g_pref.late_offset = offset;
                post = true;
            } else if (g_pref.late_offset == int64_t(offset)) {
                post = true;  // the same item again: its deadline starts over
            }
        }
    }
    pmo_rwl_write_unlock(&g_pref.lock);
    // Posted with no lock held: the task may need the write lock to drain its queue.
    if (post) post_deadline(kPrefLateDeadlineMs);
    return 0;
}

uint32_t DRTPF_Model_Pref_Flush(void) {
    ensure_lock();
    return flush_now();
}

// The order matters: the defaults are loaded first, because loading them later would wipe the
// initial settings laid over them. A failure of that overlay is only printed; the result then
// depends on the save alone.
uint32_t DRTPF_Model_Pref_Clear(void) {
    ensure_lock();
    pmo_rwl_write_lock(&g_pref.lock);
    if (load_default_locked() != 0) {
        pmo_rwl_write_unlock(&g_pref.lock);
        return DRTPF_ERR_DEPENDENCY;
    }
    if (DRTPF_PD_InitSet_OverWrite_Preference(bytes()) != 0)
        pmo_printf("DRTPF_PD_InitSet_OverWrite_Preference failed\n");
    g_pref.dirty = true;
    const bool saved = save_locked();
    if (saved) g_pref.dirty = false;
    pmo_rwl_write_unlock(&g_pref.lock);
    after_save(saved);
    return saved ? 0 : DRTPF_ERR_DEPENDENCY;
}

// The lock is held for the whole file, so GetData does not see the settings half applied. The
// result is 0 whatever the file held.
uint32_t DRTPF_Model_Pref_LoadSetting(const char* path) {
    ensure_lock();
    pmo_rwl_write_lock(&g_pref.lock);
    Model_Pref_LoadSettingFile(bytes(), path);
    pmo_rwl_write_unlock(&g_pref.lock);
    return 0;
}

uint32_t DRTPF_Model_Pref_Finalize(void) {
    bool late;
    {
        std::lock_guard<std::mutex> hold(g_pref.late_mutex);
        late = g_pref.late_dirty;
    }
    ensure_lock();
    // Turns a pending late change into an ordinary one, so that flush_now writes it now instead of
    // at its deadline.
    if (late) {
        pmo_rwl_write_lock(&g_pref.lock);
        g_pref.dirty = true;
        pmo_rwl_write_unlock(&g_pref.lock);
    }
    return flush_now();
}

}  // extern "C"

// For code that already holds the lock; the range check is the same as in
// DRTPF_Model_Pref_GetData.
uint32_t Pref_GetData_WithoutLock(uint32_t offset, void* dst, uint32_t len) {
    if (!args_ok(offset, dst, len)) {
        PREF_ERROR("Arg error\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    std::memcpy(dst, bytes() + offset, len);
    return 0;
}

// The caller must hold the write lock. Late offsets get no special treatment here: any change
// marks the block dirty and starts no deadline.
uint32_t Pref_SetData_WithoutLock(uint32_t offset, const void* src, uint32_t len) {
    if (!args_ok(offset, src, len)) {
        PREF_ERROR("Arg error\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    if (std::memcmp(bytes() + offset, src, len) != 0) {
        std::memcpy(bytes() + offset, src, len);
        g_pref.dirty = true;
    }
    return 0;
}

void DRTPF_Model_Pref_Stop(void) {
    if (g_pref.task < 0) return;
    // Saves while the task still runs and can drain its queue, since cancelling the deadline may
    // have to wait for room there.
    DRTPF_Model_Pref_Finalize();
    g_pref.stop = true;
    const _event_t wake{};
    // The task may be asleep with no deadline, so it needs an event to notice the flag.
    drtpfevent_post_wake(g_pref_queue.load(), wake);
    pmo_task_join(g_pref.task);
    // Makes a second Stop return at once.
    g_pref.task = -1;
}

// Call it only when the task has ended: it forgets the task id without joining, and task_message
// is otherwise touched by the task alone, without a lock.
void DRTPF_Model_Pref_Reset(void) {
    ensure_lock();
    pmo_rwl_write_lock(&g_pref.lock);
    std::memset(&g_pref.data, 0, sizeof g_pref.data);
    g_pref.dirty = false;
    pmo_rwl_write_unlock(&g_pref.lock);
    std::lock_guard<std::mutex> hold(g_pref.late_mutex);
    g_pref.late_dirty = false;
    g_pref.late_offset = kNoLateOffset;
    g_pref.task_message = kNoTaskMessage;
    g_pref.stop = false;
    g_pref.task = -1;
}

// Prints the computed base of each area next to the expected constant, so a shift in the layout
// shows as two different numbers. RESV is size less used, such as 256 - 19 = 237 for BLOCK1.
void showpref_params(void) {
    pmo_printf("sizeof(preferencesData_t) = %d\n", int(sizeof(preferencesData_t)));
    pmo_printf("sizeof(prefDownload_M_t) = %d\n", int(sizeof(prefDownload_M_t)));
    pmo_printf("sizeof(prefLast_USED_t) = %d\n", int(sizeof(prefLast_USED_t)));
    pmo_printf("sizeof(prefHotelModeSetting_t) = %d\n", int(sizeof(prefHotelModeSetting_t)));
    pmo_printf("sizeof(prefDispModeDataManager_t) = %d\n", int(sizeof(prefDispModeDataManager_t)));
    pmo_printf("sizeof(prefTimerDataManager_t) = %d\n", int(sizeof(prefTimerDataManager_t)));
    pmo_printf("sizeof(prefAttConfig_t) = %d\n", int(sizeof(prefAttConfig_t)));
    pmo_printf("sizeof(prefWiFi_t) = %d\n", int(sizeof(prefWiFi_t)));
    pmo_printf("sizeof(prefOmbrel_t) = %d\n", int(sizeof(prefOmbrel_t)));
    pmo_printf("sizeof(prefTransCode_t) = %d\n", int(sizeof(prefTransCode_t)));
    pmo_printf("sizeof(prefViewBookingInfo_t) = %d\n", int(sizeof(prefViewBookingInfo_t)));
    pmo_printf("sizeof(prefNoSave_t) = %d\n", int(sizeof(prefNoSave_t)));
    struct Area {
        const char* name;
        uint32_t base, size, used, expected;
    };
    static const Area kAreas[] = {
        {"BLOCK0", 0, 256, 136, 0},
        {"BLOCK1", uint32_t(offsetof(preferencesData_t, lastUsed_info)), 256, 19, LAST_USED_INFO_BASE},
        {"BLOCK2", uint32_t(offsetof(preferencesData_t, hotelMode_setting)), 256, 35, HOTEL_MODE_BASE},
        {"BLOCK3", uint32_t(offsetof(preferencesData_t, set_videoObjectMode)), 1024, 400,
         SET_DISP_MODE_VIDEO_TARGET},
        {"BLOCK4", uint32_t(offsetof(preferencesData_t, displayMode_HD)), 256, 39, DISPLAYMODE_HD_BASE},
        {"BLOCK5", uint32_t(offsetof(preferencesData_t, audio_digital_output)), 256, 5,
         AUDIO_DIGITAL_OUTPUT},
        {"BLOCK6", uint32_t(offsetof(preferencesData_t, caption_selecter)), 256, 56, CAPTION_SELECTER},
        {"BLOCK7", uint32_t(offsetof(preferencesData_t, initialization_wideArea)), 1024, 957,
         SETTING_WIDEAREA},
        {"BLOCK8", uint32_t(offsetof(preferencesData_t, epg_displayMode)), 3072, 2167, EPG_DISPLAY_MODE},
        {"BLOCK9", uint32_t(offsetof(preferencesData_t, factory_password)), 256, 4,
         SETTING_FACTORY_PASSWORD},
        {"end_dummy", uint32_t(offsetof(preferencesData_t, end_dummy)), 1268, 1, END_DUMMY_BASE},
    };
    pmo_printf("          SIZE  USED  RESV\n");
    for (const Area& a : kAreas)
        pmo_printf("%-9s %5u %5u %5u  base %5u (expected %5u)\n", a.name, a.size, a.used,
                   a.size - a.used, a.base, a.expected);
    pmo_printf("NO_SAVE_INFO_BASE %u (expected %u)\n",
               uint32_t(offsetof(preferencesData_t, no_save_data)), NO_SAVE_INFO_BASE);
}

void showpref(void) {
    ensure_lock();
    // Printing works on a copy, so the lock is not held while the console pauses.
    uint8_t copy[kPrefBlockSize];
    pmo_rwl_read_lock(&g_pref.lock);
    std::memcpy(copy, bytes(), sizeof copy);
    pmo_rwl_read_unlock(&g_pref.lock);
    const std::vector<DumpLine> lines = dump_lines();
    const uint32_t feldra_type = offsetof(preferencesData_t, feldra_outside.type);
    const uint32_t feldra_end = offsetof(preferencesData_t, detachable_rec_param);
    // When the first byte of feldra_outside is 7, the lines from its type up to
    // detachable_rec_param are left out.
    const bool feldra_short = copy[offsetof(preferencesData_t, feldra_outside)] == 7;
    for (const DumpLine& line : lines) {
        if (feldra_short && line.offset >= feldra_type && line.offset < feldra_end) continue;
        pmo_printf("%s = %s\n", line.name.c_str(), format_value(copy + line.offset, line).c_str());
        if (line.page_after) model_console_pause();
    }
}

// Applies one setting line and saves at once. A line that is not applied prints a message and
// leaves `dirty` as it was.
void setpref(const char* line) {
    ensure_lock();
    pmo_rwl_write_lock(&g_pref.lock);
    const int r = Model_Pref_ReflectSetting(bytes(), line);
    if (r == kPrefReflectApplied) g_pref.dirty = true;
    pmo_rwl_write_unlock(&g_pref.lock);
    if (r != kPrefReflectApplied) {
        pmo_printf("failed\n");
        return;
    }
    // Called after the unlock, because the flush takes the same lock itself.
    DRTPF_Model_Pref_Flush();
}
