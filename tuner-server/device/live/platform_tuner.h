// The device layer's tuner: the pending tuning parameters (wave, frequency, transport stream
// id, service id), the conversion of the models' channel frequencies, tuning through the
// platform layer and the wait for the lock. One tuner per process; the unit argument is not
// used. Register, GPIO, LNB and scan entry points have nothing to do on this host.
//
// The pending parameters are plain process-wide values written by the tuner manager task.
// DRTPF_PD_Tuner_SetChannel blocks its caller for up to 100 lock polls.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PD_TUNER_LOCK_POLLS 100
#define PD_TUNER_LOCK_POLL_MS 100

int32_t DRTPF_PD_Tuner_Initialize(uint32_t *flag);
int32_t DRTPF_PD_Tuner_Finalize(void);
int32_t DRTPF_PD_Tuner_Clear(void);
int32_t DRTPF_PD_Tuner_SetSource(int32_t unit, int32_t source);
int32_t DRTPF_PD_Tuner_GetSource(int32_t unit, uint8_t *source);
int32_t DRTPF_PD_Tuner_SetTsid(int32_t unit, uint16_t tsid);
int32_t DRTPF_PD_Tuner_SetServiceid(int32_t unit, uint16_t service_id);
int32_t DRTPF_PD_Tuner_SetChannel(int32_t unit, uint32_t mhz, uint8_t *locked);
int32_t DRTPF_PD_Tuner_SetChannelFine(uint32_t freq_10khz, uint8_t *locked);
int32_t DRTPF_PD_Tuner_Stop(int32_t unit);
int32_t DRTPF_PD_Tuner_GetSyncStatus(int32_t unit, uint8_t *locked);
int32_t DRTPF_PD_Tuner_GetAGC(int32_t unit, uint32_t *agc);
int32_t DRTPF_PD_Tuner_GetCN(int32_t unit, uint32_t *cn);
int32_t DRTPF_PD_Tuner_GetCN_forEachTuner(int32_t unit, uint32_t *cn);
int32_t DRTPF_PD_Tuner_GetBER(int32_t unit, int32_t *ber);
int32_t DRTPF_PD_Tuner_EnableLNA(int32_t wave_code, int32_t ignored, int32_t on);
int32_t DRTPF_PD_Tuner_Reset(void);

// Entry points without work on this host: 0, nothing written through their pointers.
int32_t DRTPF_PD_Tuner_SetISIC(int32_t unit, uint32_t value);
int32_t DRTPF_PD_Tuner_GetISIC(int32_t unit, uint32_t *value);
int32_t DRTPF_PD_Tuner_GetTMCCinfo(int32_t unit, void *info);
// The USB tuner reports no LNB: the power is only remembered (GetLNB_Power reads it back)
// and a short is what DRTPF_PD_Tuner_SetLNBShortForTests scripted (none by default).
int32_t DRTPF_PD_Tuner_GetLNB_Power(int32_t unit, uint8_t *on);
int32_t DRTPF_PD_Tuner_SetLNB_Power(int32_t unit, uint8_t on);
int32_t DRTPF_PD_Tuner_GetLNB_Short(int32_t unit, uint8_t *shorted);
int32_t DRTPF_PD_Tuner_IsFastScanSupported(int32_t unit, uint8_t *supported);
int32_t DRTPF_PD_Tuner_FastScan(int32_t unit, void *params);
int32_t DRTPF_PD_Tuner_IsExistBsCsTuner(uint8_t *exists);
int32_t DRTPF_PD_Tuner_AccessDemodReg(int32_t unit, uint32_t reg, uint8_t *value, int32_t write);
int32_t DRTPF_PD_Tuner_AccessDemodRegEX(int32_t unit, uint32_t reg, uint8_t *value, int32_t write);
int32_t DRTPF_PD_Tuner_AccessTunerRegT(int32_t unit, uint32_t reg, uint8_t *value, int32_t write);
int32_t DRTPF_PD_Tuner_AccessTunerRegS(int32_t unit, uint32_t reg, uint8_t *value, int32_t write);
int32_t DRTPF_PD_Tuner_SetDebug(int32_t on);
int32_t DRTPF_PD_Tuner_Read_GPIO(int32_t unit, uint32_t port, uint8_t *value);
int32_t DRTPF_PD_Tuner_Write_GPIO(int32_t unit, uint32_t port, uint8_t value);
int32_t DRTPF_PD_Tuner_Direct_GPIO(int32_t unit, uint32_t port, uint8_t value);
int32_t DRTPF_PD_Tuner_GetInvalidBerValue(int32_t *value);
int32_t DRTPF_PD_Tuner_SwitchScanMode_DBG(int32_t mode);
int32_t DRTPF_PD_TUNER_DEBUG_SET_SELECT_LINE_FORCE(int32_t line);
int32_t DRTPF_PD_Tuner_Debug(int32_t argc, char **argv);
int32_t DRTPF_PD_Tuner_S_ReadStatus(int32_t unit);
int32_t DRTPF_PD_Tuner_SetTunerInitialSetting_DBG(int32_t value);
int32_t DRTPF_PD_Tuner_T_Send_Command_arg_0(int32_t command);
int32_t DRTPF_PD_Tuner_T_Send_Command_arg_1(int32_t command, int32_t arg);
int32_t DRTPF_PD_Tuner_T_Show_Send_Command_list(void);
int32_t DRTPF_PD_Tuner_show_TMCC_LIST(void);
int32_t DRTPF_PD_Tuner_show_demod_reg_all(void);
int32_t DRTPF_PD_Tuner_show_regdiff(void);
int32_t get_tuner_demod_config_state(void);

// The pending parameters as the next channel switch sends them (tests and diagnostics).
void DRTPF_PD_Tuner_GetPending(int32_t *wave, uint64_t *freq_hz, uint16_t *tsid, uint16_t *service_id);
// Interval between lock polls (100 ms; tests shorten it) and the polls the last switch made.
void DRTPF_PD_Tuner_SetLockPollIntervalMs(uint32_t ms);
uint32_t DRTPF_PD_Tuner_GetLastLockPolls(void);
void DRTPF_PD_Tuner_ResetForTests(void);
// Test seam of the LNB: a short that GetLNB_Short reports until cleared (1 shorted, 0 not).
void DRTPF_PD_Tuner_SetLNBShortForTests(uint8_t shorted);
// The next n calls of DRTPF_PD_Tuner_SetChannel fail with 0x8000000A without tuning (tests).
void DRTPF_PD_Tuner_FailSetChannelForTests(uint32_t n);

#ifdef __cplusplus
}
#endif
