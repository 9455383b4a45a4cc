/*
 * Collects tuning values in process-wide atomics and sends them to the platform tuner together
 * when a channel is set. Source, stream id and service id therefore have to be set before
 * SetChannel or SetChannelFine, which add the frequency and block in switch_channel until the lock
 * is decided or the polls run out. The status getters don't use the stored values: each takes a
 * fresh reading through read_level.
 */
#include "tuner-server/device/live/platform_tuner.h"

#include <atomic>

#include "logging/scrivel.h"
#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"

namespace {

constexpr int32_t kWrongState = int32_t(0x80000002u);
constexpr int32_t kNotAvailable = int32_t(0x8000000Au);

// One below the source number, so 0 to 2.
std::atomic<int32_t> g_wave{0};
std::atomic<uint64_t> g_freq{0};
std::atomic<uint16_t> g_tsid{0};
std::atomic<uint16_t> g_service_id{0};
std::atomic<uint32_t> g_poll_ms{PD_TUNER_LOCK_POLL_MS};
std::atomic<uint32_t> g_last_polls{0};
std::atomic<uint8_t> g_lnb_power{0};
std::atomic<uint8_t> g_lnb_short{0};
std::atomic<uint32_t> g_fail_set_channel{0};

// The platform call fills all eight values; v3, v5, v6 and v8 are received but not read here.
struct Level {
    uint32_t lock = 0, agc = 0, v3 = 0, cn = 0, v5 = 0;
    float v6 = 0, ber = 0, v8 = 0;
};

bool read_level(Level *l) {
    return MacPD_getSignalLevel(&l->lock, &l->agc, &l->v3, &l->cn, &l->v5, &l->v6, &l->ber, &l->v8) ==
           MacPD_RET_NOERROR;
}

// Sends the pending parameters and polls the lock until it is final (0 or 1).
void switch_channel(uint8_t *locked) {
    // Local copies keep the request, the log line and the traces on the same values even if a
    // setter runs during the wait.
    const int32_t wave = g_wave;
    const uint64_t freq = g_freq;
    const uint16_t tsid = g_tsid, sid = g_service_id;
    MacPD_selectChannel(wave, freq, tsid, sid);
    SMLogChar("[%s] MacPD_selectChannel, sWave =%d, sFreq = %d, sTsId = 0x%x, sServiceId = 0x%x",
              __func__, wave, int(freq), tsid, sid);
    // 255 is neither final state, so polling goes on until a reading says 0 or 1; if none does,
    // the caller gets locked = 0.
    uint32_t lock_state = 255;
    uint32_t polls = 0;
    for (uint32_t i = 0; i < PD_TUNER_LOCK_POLLS; ++i) {
        // The delay precedes the read, so even an immediate lock costs one interval. With the
        // defaults a switch that never settles waits 100 x 100 ms, 10 seconds, plus the reads.
        pmo_task_delay(g_poll_ms);
        ++polls;
        Level l;
        // A new Level has lock 0, which would end the loop as a final state, so the previous state
        // is put in before the read.
        l.lock = lock_state;
        read_level(&l);  // its result is not used: a failed read keeps the last state
        lock_state = l.lock;
        // The time is nominal: 3 polls print 300000 whatever interval g_poll_ms holds.
        PD_LIVE_TRACE("lockState:0x%x time:%d, sWave:%d\n", lock_state, int(polls * 100000), wave);
        if (lock_state == 0 || lock_state == 1) break;
    }
    g_last_polls = polls;
    if (locked) *locked = lock_state == 1 ? 1 : 0;
}

}  // namespace

extern "C" {

int32_t DRTPF_PD_Tuner_Initialize(uint32_t *flag) {
    if (flag) *flag = 1;
    return 0;
}
int32_t DRTPF_PD_Tuner_Finalize(void) { return 0; }
int32_t DRTPF_PD_Tuner_Clear(void) { return 0; }

// Sources 1 to 3 become waves 0 to 2 and other values become 0, so 3 gives 2 and 7 gives 0. The
// stream id is cleared too, so SetTsid has to come after this call.
int32_t DRTPF_PD_Tuner_SetSource(int32_t, int32_t source) {
    g_wave = (source >= 1 && source <= 3) ? source - 1 : 0;
    g_tsid = 0;
    return 0;
}

int32_t DRTPF_PD_Tuner_GetSource(int32_t, uint8_t *source) {
    if (source) *source = uint8_t(g_wave + 1);
    return 0;
}

int32_t DRTPF_PD_Tuner_SetTsid(int32_t, uint16_t tsid) {
    g_tsid = tsid;
    return 0;
}

// The id is stored first and stays pending even when the platform refuses it and kNotAvailable is
// returned.
int32_t DRTPF_PD_Tuner_SetServiceid(int32_t, uint16_t service_id) {
    g_service_id = service_id;
    return MacPD_setServiceID(service_id) == MacPD_RET_NOERROR ? 0 : kNotAvailable;
}

int32_t DRTPF_PD_Tuner_SetChannel(int32_t, uint32_t mhz, uint8_t *locked) {
    // A failed exchange reloads n, so the loop ends either by using up one scripted failure or at
    // 0; concurrent callers can't take the counter below 0.
    for (uint32_t n = g_fail_set_channel; n > 0;)
        if (g_fail_set_channel.compare_exchange_weak(n, n - 1)) return kNotAvailable;
    // Formed in 32-bit arithmetic as the tuner layer always did; the highest satellite
    // frequency (about 2,100 MHz) stays well inside it.
    if (mhz < 1001) {
        // 473 gives 473142857 Hz. The wave is forced to 0 here, whatever SetSource chose before.
        g_freq = uint32_t(mhz * 1000000u + 142857u);
        g_wave = 0;
    } else {
        // From 1001 MHz up there is no offset, and the wave from SetSource is kept: 1318 gives
        // 1318000000 Hz.
        g_freq = uint32_t(mhz * 1000000u);
    }
    // A missing lock shows only in locked; the return value is 0 either way.
    switch_channel(locked);
    return 0;
}

// Counts in 10 kHz steps: 47300 gives 473142857 Hz, and above 100000 (1000 MHz) no offset is
// added. Unlike SetChannel it leaves the wave alone and ignores scripted failures.
int32_t DRTPF_PD_Tuner_SetChannelFine(uint32_t v, uint8_t *locked) {
    g_freq = v <= 100000 ? uint32_t(v * 10000u + 142857u) : uint32_t(v * 10000u);
    switch_channel(locked);
    return 0;
}

// The pending values survive a stop, so the next channel switch reuses the wave and ids.
int32_t DRTPF_PD_Tuner_Stop(int32_t) {
    MacPD_stopTuner();
    return 0;
}

// Only a lock value of exactly 1 counts as locked. When the reading fails, the output is left
// unwritten, as in the other level getters.
int32_t DRTPF_PD_Tuner_GetSyncStatus(int32_t, uint8_t *locked) {
    Level l;
    if (!read_level(&l)) return kWrongState;
    if (locked) *locked = l.lock == 1 ? 1 : 0;
    return 0;
}

int32_t DRTPF_PD_Tuner_GetAGC(int32_t, uint32_t *agc) {
    Level l;
    if (!read_level(&l)) return kWrongState;
    if (agc) *agc = l.agc;
    return 0;
}

int32_t DRTPF_PD_Tuner_GetCN(int32_t, uint32_t *cn) {
    Level l;
    if (!read_level(&l)) return kWrongState;
    if (cn) *cn = l.cn;
    return 0;
}

int32_t DRTPF_PD_Tuner_GetCN_forEachTuner(int32_t unit, uint32_t *cn) { return DRTPF_PD_Tuner_GetCN(unit, cn); }

// Scaled by 100000 with the fraction cut off: 0.125 becomes 12500.
int32_t DRTPF_PD_Tuner_GetBER(int32_t, int32_t *ber) {
    Level l;
    if (!read_level(&l)) return kWrongState;
    if (ber) *ber = int32_t(l.ber * 100000.0);
    return 0;
}

// Codes 3 and 2 become waves 2 and 1, others 0. The pending wave isn't touched, and the platform's
// own result is returned unconverted.
int32_t DRTPF_PD_Tuner_EnableLNA(int32_t wave_code, int32_t, int32_t on) {
    const int32_t wave = wave_code == 3 ? 2 : wave_code == 2 ? 1 : 0;
    return MacPD_setLNAState(wave, on != 0 ? 1 : 0);
}

int32_t DRTPF_PD_Tuner_Reset(void) {
    MacPD_resetServer();
    return 0;
}

int32_t DRTPF_PD_Tuner_SetISIC(int32_t, uint32_t) { return 0; }
int32_t DRTPF_PD_Tuner_GetISIC(int32_t, uint32_t *) { return 0; }
int32_t DRTPF_PD_Tuner_GetTMCCinfo(int32_t, void *) { return 0; }
int32_t DRTPF_PD_Tuner_GetLNB_Power(int32_t, uint8_t *on) {
    if (on) *on = g_lnb_power;
    return 0;
}
int32_t DRTPF_PD_Tuner_SetLNB_Power(int32_t, uint8_t on) {
    g_lnb_power = on != 0 ? 1 : 0;
    return 0;
}
int32_t DRTPF_PD_Tuner_GetLNB_Short(int32_t, uint8_t *shorted) {
    if (shorted) *shorted = g_lnb_short;
    return 0;
}
void DRTPF_PD_Tuner_SetLNBShortForTests(uint8_t shorted) { g_lnb_short = shorted != 0 ? 1 : 0; }
void DRTPF_PD_Tuner_FailSetChannelForTests(uint32_t n) { g_fail_set_channel = n; }
int32_t DRTPF_PD_Tuner_IsFastScanSupported(int32_t, uint8_t *) { return 0; }
int32_t DRTPF_PD_Tuner_FastScan(int32_t, void *) { return 0; }
int32_t DRTPF_PD_Tuner_IsExistBsCsTuner(uint8_t *) { return 0; }
int32_t DRTPF_PD_Tuner_AccessDemodReg(int32_t, uint32_t, uint8_t *, int32_t) { return 0; }
int32_t DRTPF_PD_Tuner_AccessDemodRegEX(int32_t, uint32_t, uint8_t *, int32_t) { return 0; }
int32_t DRTPF_PD_Tuner_AccessTunerRegT(int32_t, uint32_t, uint8_t *, int32_t) { return 0; }
int32_t DRTPF_PD_Tuner_AccessTunerRegS(int32_t, uint32_t, uint8_t *, int32_t) { return 0; }
int32_t DRTPF_PD_Tuner_SetDebug(int32_t) { return 0; }
int32_t DRTPF_PD_Tuner_Read_GPIO(int32_t, uint32_t, uint8_t *) { return 0; }
int32_t DRTPF_PD_Tuner_Write_GPIO(int32_t, uint32_t, uint8_t) { return 0; }
int32_t DRTPF_PD_Tuner_Direct_GPIO(int32_t, uint32_t, uint8_t) { return 0; }
int32_t DRTPF_PD_Tuner_GetInvalidBerValue(int32_t *) { return 0; }
int32_t DRTPF_PD_Tuner_SwitchScanMode_DBG(int32_t) { return 0; }
int32_t DRTPF_PD_TUNER_DEBUG_SET_SELECT_LINE_FORCE(int32_t) { return 0; }
int32_t DRTPF_PD_Tuner_Debug(int32_t, char **) { return 0; }
int32_t DRTPF_PD_Tuner_S_ReadStatus(int32_t) { return 0; }
int32_t DRTPF_PD_Tuner_SetTunerInitialSetting_DBG(int32_t) { return 0; }
int32_t DRTPF_PD_Tuner_T_Send_Command_arg_0(int32_t) { return 0; }
int32_t DRTPF_PD_Tuner_T_Send_Command_arg_1(int32_t, int32_t) { return 0; }
int32_t DRTPF_PD_Tuner_T_Show_Send_Command_list(void) { return 0; }
int32_t DRTPF_PD_Tuner_show_TMCC_LIST(void) { return 0; }
int32_t DRTPF_PD_Tuner_show_demod_reg_all(void) { return 0; }
int32_t DRTPF_PD_Tuner_show_regdiff(void) { return 0; }
int32_t get_tuner_demod_config_state(void) { return 0; }

// The frequency is in Hz after conversion, and 0 until a channel has been set.
void DRTPF_PD_Tuner_GetPending(int32_t *wave, uint64_t *freq_hz, uint16_t *tsid, uint16_t *service_id) {
    if (wave) *wave = g_wave;
    if (freq_hz) *freq_hz = g_freq;
    if (tsid) *tsid = g_tsid;
    if (service_id) *service_id = g_service_id;
}

// Reloaded before each poll, so a change also reaches a wait already in progress.
void DRTPF_PD_Tuner_SetLockPollIntervalMs(uint32_t ms) { g_poll_ms = ms; }
// Written when a wait ends, so during a switch, or after a scripted failure, it still holds the
// earlier count.
uint32_t DRTPF_PD_Tuner_GetLastLockPolls(void) { return g_last_polls; }

// Restores this layer's values only; the platform tuner isn't called and keeps its channel and
// service id.
void DRTPF_PD_Tuner_ResetForTests(void) {
    g_wave = 0;
    g_freq = 0;
    g_tsid = 0;
    g_service_id = 0;
    g_poll_ms = PD_TUNER_LOCK_POLL_MS;
    g_last_polls = 0;
    g_lnb_power = 0;
    g_lnb_short = 0;
    g_fail_set_channel = 0;
}

}  // extern "C"
