// The tuner manager: reception for the two logical tuner units of one tuner-server process,
// the watch unit (live viewing) and the recording unit, which share one physical tuner. It
// decides who may move the device, tunes it, watches lock and signal quality, reports loss of
// reception (ARIB E202) and hierarchy changes (E201), mutes picture and sound while reception
// is bad, and answers the signal-quality queries of the other models.
//
// Reception starts and stops only through the four tuner requests (start and stop transfer
// and their TOT variants), posted to Tuner_SendEvent by the DTV dispatcher or directly with
// DRTPF_Model_Tuner_StartTransfer / _StopTransfer; every reply goes to gDtvQueue.
//
// Tasks: "TunerManagerTask" routes requests to the sub-task of their unit ("TunerSubTask_Watch"
// for unit 0, "TunerSubTask_Rec" for unit 1); a unit's sub-task alone runs its starts, stops
// and periodic checks, so one unit's requests are handled in order. The tasks run from
// Tuner_Spawn until Tuner_Stop, which must come before the runtime is reset.
//
// Lock discipline. One tuner lock guards both unit records, the module variables (watch
// source, pending source, last TOT tune, deferred emergency tune) and every device-layer tuner
// call made on behalf of a unit, so a sub-task always sees the other unit's frequency, service
// and lock state consistent with the device. Start, stop and check hold it for their whole
// run, including the device's lock wait (up to about 10 s), and so do the queries that read a
// unit; DRTPF_Model_Tuner_GetBER makes its device reads (up to 800 ms) without it. Below it,
// and never held while taking it: each unit's comparison lock (the thresholds and, of the
// watch unit, the LNA setting) and each unit's transfer mutex (its count of queued starts).
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr uint32_t kModelLogTuner = 0x0E;
inline constexpr int32_t kTunerQueueSlots = 10;
inline constexpr const char* kTunerQueueName = "TunerManagerTask";
inline constexpr const char* kTunerWatchQueueName = "TunerSubTask_Watch";
inline constexpr const char* kTunerRecQueueName = "TunerSubTask_Rec";

// Error codes carried in M_NOTIFY_ERROR_EVENT {p0 1 recovered / 0 occurred, p1 code,
// p2 frequency, p3 blocked flag}.
inline constexpr uint32_t ERR_ARIB_E201 = 0x8002E210;
inline constexpr uint32_t ERR_ARIB_E202 = 0x8002E220;
inline constexpr uint32_t ERR_REC_E202 = 0x8002F01D;
inline constexpr uint32_t ERR_REC_E201 = 0x8002F01E;

// Preference bytes the manager reads.
inline constexpr uint32_t kPrefWatchWithRecUnit = 3317;  // 0xA1: view on unit 1
inline constexpr uint32_t kPrefAttenuatorConfig = 3318;  // 4 bytes
inline constexpr uint32_t kPrefTunerLna = 3322;
inline constexpr uint8_t kWatchWithRecUnitMark = 0xA1;
// Thirteen u32 thresholds of the initial-setting block, in the record's order.
inline constexpr uint32_t kInitSetTunerThresholds = 224;

// Hierarchy values.
inline constexpr int32_t kHierarchyLow = 0;
inline constexpr int32_t kHierarchyHigh = 1;
inline constexpr int32_t kHierarchyNg = 255;

// Thresholds in the initial-setting block's order; 0 there means the default.
struct tuner_thresholds_t {
    uint32_t timeHierarchy, levelHierarchy, levelNothing, berHierarchy, berNothing;
    uint32_t satLevelUp2High, satLevelDn2Low, satLevelUp2Low, satLevelDn2NG;
    uint32_t satBerUp2High, satBerDn2Low, satBerUp2Low, satBerDn2NG;
};
static_assert(sizeof(tuner_thresholds_t) == 52, "thirteen words at offsets 224 to 275");
inline constexpr tuner_thresholds_t kTunerThresholdDefaults = {
    5, 48, 45, 10000, 10000, 45, 30, 30, 20, 500, 2000, 10000, 39000};

// Front-end information record.
struct tuner_fe_layer_t {
    uint8_t modulation_method;
    uint8_t encode_ratio;
};
struct tuner_fe_info_t {
    uint8_t status;  // 1 when the source is a broadcast wave
    uint8_t source;
    uint8_t atv_type;
    struct {
        uint32_t channel_num, freq_num, freq_decimal, sync, agc, ber, cn, level;
    } tuner;
    struct {
        uint8_t status;
        tuner_fe_layer_t layers[3];
    } tmcc;
};

// Attenuator configuration (preference offset 3318).
struct tuner_attenuator_config_t {
    uint8_t isValid, isOn, isLevelReverse, gpio_port_num;
};
static_assert(sizeof(tuner_attenuator_config_t) == 4);

// ---- lifecycle (called through the DTV dispatcher) ---------------------------------------
uint32_t Tuner_Initialize();
uint32_t Tuner_Spawn();
uint32_t Tuner_Finalize();
uint32_t Tuner_Clear();
uint32_t Tuner_SendEvent(const _event_t* event);
// Ends the three tasks and waits for them.
void Tuner_Stop();

// ---- posting requests directly (replies still go to gDtvQueue) ------------------------
uint32_t DRTPF_Model_Tuner_StartTransfer(uint32_t unit, uint32_t source, uint32_t frequency,
                                         uint32_t serviceTsid, uint32_t forTot,
                                         uint16_t transactionId, uint16_t responseQueueId);
uint32_t DRTPF_Model_Tuner_StopTransfer(uint32_t unit, uint32_t forTot, uint16_t transactionId,
                                        uint16_t responseQueueId);

// ---- unit queries ------------------------------------------------------------------------
uint32_t DRTPF_Model_Tuner_GetWatchUnitNo();
uint32_t DRTPF_Model_Tuner_GetRecUnitNo();
void DRTPF_Model_Tuner_SetWatchUnitNo(uint32_t unit);
uint32_t DRTPF_Model_Tuner_IsTransferring(uint32_t unit);
// 0 not transferring, 1 transferring with bad reception, 2 with good reception.
uint32_t DRTPF_Model_Tuner_GetTunerStatus(uint32_t unit);

// ---- signal queries: 0, 0x80000001 null pointer or unit, 0x80000002 wrong state,
// 0x8000000A device read failed ----
uint32_t DRTPF_Model_Tuner_GetSync(uint32_t unit);
uint32_t DRTPF_Model_Tuner_GetSync_Stored(uint32_t unit, uint32_t* blocked);
uint32_t DRTPF_Model_Tuner_GetSync_StoredN(uint32_t unit, uint8_t samples[5]);
uint32_t DRTPF_Model_Tuner_GetCN(uint32_t unit, uint32_t* cn);
uint32_t DRTPF_Model_Tuner_GetBER(uint32_t unit, uint32_t* ber);
uint32_t DRTPF_Model_Tuner_GetAGC(uint32_t unit, uint32_t* agc);
uint32_t DRTPF_Model_Tuner_GetLevel(uint32_t unit, uint32_t* level);
uint32_t DRTPF_Model_Tuner_GetInfoForCDS(uint32_t* level, uint32_t* sync);
uint32_t DRTPF_Model_Tuner_GetInfoForACS(uint32_t* frequency, uint32_t* level, uint32_t* cn,
                                         uint32_t* ber, uint32_t* agc, uint32_t* sync);
uint32_t DRTPF_Model_Tuner_FE_Info(tuner_fe_info_t* record);

// ---- thresholds ----------------------------------------------------------------------------
uint32_t DRTPF_Model_Tuner_SetComparison(uint32_t unit, uint32_t timeHierarchy,
                                         uint32_t levelHierarchy, uint32_t levelNothing,
                                         uint32_t berHierarchy, uint32_t berNothing,
                                         uint32_t satLevelUp2High, uint32_t satLevelDn2NG,
                                         uint32_t satBerUp2High, uint32_t satBerDn2NG);
uint32_t DRTPF_Model_Tuner_GetComparison(uint32_t* berNothing, uint32_t* levelNothing,
                                         uint32_t* satBerDn2NG, uint32_t* satLevelDn2NG);

// ---- input source and special tunes --------------------------------------------------------
uint32_t DRTPF_Model_Tuner_SetWatchUnitSource(uint32_t source);
void DRTPF_Model_Tuner_DisableSelectWatchUnitSource_DBG(uint32_t flag);
uint32_t DRTPF_Model_Tuner_StartTransferForEmergencyBroadcast(uint32_t source, uint32_t frequency);
uint32_t DRTPF_Model_Tuner_SetTunerForACS(uint32_t source, uint32_t frequency);

// ---- device options ------------------------------------------------------------------------
uint32_t DRTPF_Model_Tuner_setISIC(uint32_t unit, uint32_t value);
uint32_t DRTPF_Model_Tuner_getISIC(uint32_t unit, uint32_t* value);
uint32_t DRTPF_Model_Tuner_Attenuator_Initialize();
uint32_t DRTPF_Model_Tuner_SetAttenuator();
uint32_t DRTPF_Model_Tuner_GetAttenuatorStatus(uint32_t* on);
uint32_t DRTPF_Model_Tuner_GetAttenuatorConfig(tuner_attenuator_config_t* config);
uint32_t DRTPF_Model_Tuner_GetAttenuatorConf_isON(uint32_t* on);
uint32_t DRTPF_Model_Tuner_SetLNA(uint32_t on);
uint32_t DRTPF_Model_Tuner_GetLNA(uint32_t* on);
uint32_t DRTPF_Model_Tuner_SetLNA_DBG(uint32_t selector, uint32_t on);

// ---- level functions -----------------------------------------------------------------------
// 0..100 from a C/N: BS or CS trunc(5 cn); terrestrial 0 below 3.7, else trunc(3 cn - 10).
uint32_t ConvertCnToSignalLevel(uint32_t source, double cn);
// 0 good, 1 weak, 2 bad.
uint32_t DRTPF_Model_Tuner_CheckSignalLevel(uint32_t source, uint32_t ber, uint32_t mode, double cn);

// ---- for tests -----------------------------------------------------------------------------
struct tuner_unit_view_t {
    uint32_t frequency, serviceTsid, cn, ber, currentLevel;
    int32_t status, sync, hierarchy, blockedByOtherUnit, syncCounter, forTot;
    uint32_t pendingHierarchyChange;
};
tuner_unit_view_t tuner_manager_unit_view(uint32_t unit);
tuner_thresholds_t tuner_manager_thresholds(uint32_t unit);
// Device tunes (SetChannel, FastScan) made since Tuner_Initialize.
uint32_t tuner_manager_device_tunes();
