/*
 * Serves the emergency-warning calls from one process-wide record and hands the user's enable
 * setting to the preference store. Initialize clears the watch state and the callback, prepares
 * the two filter records and then raises the initialized flag. Spawn, Clear, Finalize and
 * SetCallback test that flag first and answer with a wrong-state code while it is down; the enable
 * setting and the watch calls work without it. The shell commands at the end are thin wrappers
 * over the same functions.
 */
#include "tuner-server/models/live/model/emergency/emergency_manager.h"

#include <atomic>
#include <mutex>

#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_time.h"

// Tests bits 1 to 3 of the module's log byte directly, so a value of 1 stays silent and 2 prints.
// The do/while form makes the macro one statement, usable in an unbraced if.
#define EMERG_WARN(fmt, ...)                                                                    \
    do {                                                                                        \
        if ((g_model_log[kModelLogEmergency] & 0x0E) != 0)                                      \
            pmo_printf("%s::%s(%d): \33[31m[WARNING]\33[0m " fmt, "emergency_manager.cpp",      \
                       __func__, __LINE__, ##__VA_ARGS__);                                      \
    } while (0)
#define EMERG_INFO(fmt, ...)                                                                    \
    do {                                                                                        \
        if (model_log_level(kModelLogEmergency) > 2)                                            \
            pmo_printf("%s::%s(%d): " fmt, "emergency_manager.cpp", __func__, __LINE__,         \
                       ##__VA_ARGS__);                                                          \
    } while (0)

namespace {

constexpr uint8_t kFilterPat = 2;
constexpr uint8_t kFilterPmt = 4;

// Records prepared for a watch that this host never runs.
struct FilterRecord {
    pd_filter_handle_t* handle = nullptr;
    uint64_t offset = 0, size = 0, readPosition = 0;
};

// The mutex covers the watch state and the callback. The two flags are atomic because they are
// read and written without it.
struct Emergency {
    std::mutex stateMutex;  // the watch state and the callback
    uint32_t watchState = 0;
    emergency_callback_t callback = nullptr;
    std::atomic<bool> initialized{false};
    std::atomic<bool> debug{false};
    _pmo_stopwatch_t stopwatch{};
    FilterRecord pat, pmt;
};
Emergency g_emerg;

void prepare(FilterRecord& r, uint8_t id) {
    r = FilterRecord{};
    r.handle = DRTPF_PD_Filter_GetFilterHandle(id);
    DRTPF_PD_Filter_GetFilterBufferAddr(id, &r.offset, &r.size);
    // Starts 256 units before the end of the buffer: a size of 4096 gives 3840, and a size of 256
    // gives 0. The zero test keeps the remainder from dividing by zero when no buffer was
    // reported.
    r.readPosition = r.size != 0 ? (r.size - 256) % r.size : 0;
}

uint32_t need_initialized() {
    if (g_emerg.initialized) return 0;
    EMERG_WARN("not initialized\n");
    return DRTPF_ERR_WRONG_STATE;
}

}  // namespace

uint32_t DRTPF_Model_Emergency_Initialize() {
    {
        std::lock_guard<std::mutex> lk(g_emerg.stateMutex);
        g_emerg.watchState = 0;
        g_emerg.callback = nullptr;
    }
    pmo_stopwatch_init(&g_emerg.stopwatch, 3600000);
    prepare(g_emerg.pat, kFilterPat);
    prepare(g_emerg.pmt, kFilterPmt);
    EMERG_INFO("patHandle=%p\n", static_cast<void*>(g_emerg.pat.handle));
    EMERG_INFO("pmtHandle=%p\n", static_cast<void*>(g_emerg.pmt.handle));
    // Raised after the callback is cleared and the records are filled, so a caller that sees the
    // flag finds both in place.
    g_emerg.initialized = true;
    g_emerg.debug = false;
    return 0;
}

uint32_t DRTPF_Model_Emergency_Spawn() { return need_initialized(); }
uint32_t DRTPF_Model_Emergency_Clear() { return need_initialized(); }

uint32_t DRTPF_Model_Emergency_Finalize() {
    const uint32_t r = need_initialized();
    // A second Finalize gets the wrong-state code. The callback stays stored until the next
    // Initialize clears it.
    if (r == 0) g_emerg.initialized = false;
    return r;
}

uint32_t DRTPF_Model_Emergency_Activate(uint32_t enable) {
    // Reduced to 1 by comparison, not by a cast: an enable of 256 gives 1, where narrowing it to a
    // byte would give 0.
    const uint8_t v = enable != 0 ? 1 : 0;
    return DRTPF_Model_Pref_SetData(kPrefFastbootEmergencyInfo, &v, 1);
}

uint32_t DRTPF_Model_Emergency_IsActivated(uint8_t* enabled) {
    uint8_t v = 0;
    const uint32_t r = DRTPF_Model_Pref_GetData(kPrefFastbootEmergencyInfo, &v, 1);
    // On a failed read the caller's byte keeps its old value. A null pointer is accepted, and the
    // result then tells just whether the read worked.
    if (r == 0 && enabled != nullptr) *enabled = v != 0 ? 1 : 0;
    return r;
}

uint32_t DRTPF_Model_Emergency_SetCallback(emergency_callback_t callback) {
    if (const uint32_t r = need_initialized(); r != 0) return r;
    std::lock_guard<std::mutex> lk(g_emerg.stateMutex);
    if (g_emerg.watchState != 0) {
        EMERG_WARN("invalid state\n");
        return DRTPF_ERR_WRONG_STATE;
    }
    // Null is accepted and removes the callback.
    g_emerg.callback = callback;
    return 0;
}

uint32_t DRTPF_Model_Emergency_SendEvent(const _event_t*) { return 0; }
uint32_t DRTPF_Model_Emergency_StartWatching(uint32_t) { return 0; }
uint32_t DRTPF_Model_Emergency_StopWatching() { return 0; }
uint32_t DRTPF_Model_Emergency_RestoreLastChannel() { return 0; }
int isInputSourceDtv(uint8_t source) { return source >= 1 && source <= 3 ? 1 : 0; }

uint32_t setemerg(uint32_t enable) { return DRTPF_Model_Emergency_Activate(enable); }

uint32_t getemerg() {
    uint8_t enabled = 0;
    // A failed read is shown as disabled.
    if (DRTPF_Model_Emergency_IsActivated(&enabled) != 0) enabled = 0;
    pmo_printf("enabled=>%lu\n", static_cast<unsigned long>(enabled));
    return 0;
}

uint32_t injectemerg() {
    pmo_printf("this function(%s) is disabled\n", "injectemerg");
    return 0;
}

uint32_t emergdebug(uint32_t on) {
    g_emerg.debug = on != 0;
    return g_emerg.debug.load() ? 1 : 0;
}

namespace {
// The shell argument is narrowed to 32 bits before it is tested for zero.
int64_t c_setemerg(const dbgsh_args_t& a) { return setemerg(uint32_t(a.n[0])); }
int64_t c_getemerg(const dbgsh_args_t&) { return getemerg(); }
int64_t c_injectemerg(const dbgsh_args_t&) { return injectemerg(); }
int64_t c_emergdebug(const dbgsh_args_t& a) { return emergdebug(uint32_t(a.n[0])); }
const shell_entry_t kEmergencyRows[] = {
    {1, 0, "setemerg", c_setemerg, nullptr, 0},
    {0, 0, "getemerg", c_getemerg, nullptr, 0},
    {0, 0, "injectemerg", c_injectemerg, nullptr, 0},
    {1, 0, "emergdebug", c_emergdebug, nullptr, 0},
};
}  // namespace

int32_t DbgSh_RegisterEmergencyRows() {
    return pmo_dbgsh_register(kEmergencyRows, sizeof kEmergencyRows / sizeof kEmergencyRows[0]);
}
