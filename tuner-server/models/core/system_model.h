// The system model: the tuner server's top state machine. It decides whether the server is
// idle, stopping, selecting an input source or a channel, playing, running a background
// activity of standby (EPG update, download, channel scan, clock adjustment, firmware
// update), in standby, powered down or finalising; it owns the current and next input
// source, the one pending request, the start cause and the shut-down kind, and answers the
// system requests (module 0x81) the model dispatcher routes to it.
//
// Every handler runs on the "SystemManager" task, which is the only reader of gSystemQueue;
// the queries and the exported play, stop and EPG functions run on their callers' tasks and
// go through the model's reader-writer lock. The task runs from Spawn until
// DRTPF_Model_System_Stop, which must come before the runtime is reset.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr uint32_t kModelLogSystem = 0x81;
inline constexpr int32_t kSystemQueueSlots = 20;
inline constexpr int32_t kSystemCmdQueueSlots = 10;

// States.
inline constexpr uint8_t DRTPF_SYSTEM_STATE_IDLE = 0;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_STOPPING = 1;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_SELECTING_INPUT = 2;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_SELECTING_CHANNEL = 3;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_PLAYING = 4;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_EPG_UPDATE = 5;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_DOWNLOAD = 6;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_SCAN = 8;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_CLOCK_ADJUST = 9;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_FIRM_UPDATE = 10;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_FASTBOOT_STANDBY = 11;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_REC_STANDBY = 12;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_POWERED_DOWN = 13;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_FINALIZING = 14;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_POWER_OFF = 15;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_POWER_OFF_FWUP = 16;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_POWER_OFF_SUBMICOM = 17;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_POWER_OFF_FWUP_FAILED = 18;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_REBOOT_INIT_TIMER = 19;
inline constexpr uint8_t DRTPF_SYSTEM_STATE_UNINITIALIZED = 255;

// Start causes (p0 of M_NOTIFY_MICOM_ANN_CAUSE_EVENT).
inline constexpr uint32_t DRTPF_SM_CAUSE_NORMAL = 1;
inline constexpr uint32_t DRTPF_SM_CAUSE_OAD = 2;
inline constexpr uint32_t DRTPF_SM_CAUSE_EPG = 4;
inline constexpr uint32_t DRTPF_SM_CAUSE_ONTIMER = 8;
inline constexpr uint32_t DRTPF_SM_CAUSE_FIRMUP = 16;
inline constexpr uint32_t DRTPF_SM_CAUSE_FIRMUP_SM = 32;
inline constexpr uint32_t DRTPF_SM_CAUSE_FIRMUP_DONE = 64;
inline constexpr uint32_t DRTPF_SM_CAUSE_BURNING = 128;
inline constexpr uint32_t DRTPF_SM_CAUSE_INIT_TIMER = 256;
inline constexpr uint32_t DRTPF_SM_CAUSE_REC_STANDBY = 512;

// Wait conditions.
inline constexpr uint8_t WAIT_COND_NONE = 0;
inline constexpr uint8_t WAIT_COND_FIN = 1;
inline constexpr uint8_t WAIT_COND_CLEAR = 2;
inline constexpr uint8_t WAIT_COND_SELECT_INPUT = 3;
inline constexpr uint8_t WAIT_COND_STOP = 4;
inline constexpr uint8_t WAIT_COND_SCAN = 5;
inline constexpr uint8_t WAIT_COND_PREP_SHUTDOWN = 6;

// Event columns of the state table and its size.
inline constexpr int kSystemColumns = 19;
inline constexpr int kSystemTableStates = 15;

// Events of no catalogue name the model answers.
inline constexpr uint32_t kSystemRequestDownloadUpdater = 0x80228113;
inline constexpr uint32_t kSystemRequestRebootTimer = 0x80228116;
inline constexpr uint32_t kSystemUsbNotice = 0xF0220001;

// Lifecycle.
uint32_t DRTPF_Model_System_Initialize();
uint32_t DRTPF_Model_System_Spawn();
uint32_t DRTPF_Model_System_Finalize();
uint32_t DRTPF_Model_System_Clear();
// Stops the task and waits for it to end.
void DRTPF_Model_System_Stop();

// Queries, callable from any task.
uint32_t DRTPF_Model_System_GetState(uint8_t* out);
uint32_t DRTPF_Model_System_GetInputSource(uint8_t* out);  // 255 reported as 0
uint32_t DRTPF_Model_System_GetNextInputSource(uint8_t* out);
int DRTPF_Model_System_IsSysClkSet();
int DRTPF_Model_System_IsShutDownPhase();
uint32_t DRTPF_Model_System_MountPartition();
int DRTPF_Model_System_IsMountedPartition();
uint32_t DRTPF_Model_System_SetScanFlag(uint32_t flag);
uint32_t DRTPF_Model_System_setFastBootFlg(int32_t on);
int32_t DRTPF_Model_System_getFastBootFlg();
int DRTPF_Model_System_IsStopTimerRunning();
uint32_t DRTPF_Model_System_GetNoTraceSelectChannel();

// Play and stop from the media-server side (post events only).
uint32_t DRTPF_Model_System_StartDtvPlayWithSelectChannel(int32_t source, int32_t serviceId,
                                                          int32_t frequency, int32_t tsId,
                                                          uint32_t noTrace, uint32_t unused,
                                                          uint16_t responseQueue);
uint32_t DRTPF_Model_System_StopDtvPlay();
// Live starts posted by DRTPF_Model_System_StartDtvPlayWithSelectChannel that the system task
// has not taken yet (its state does not show them).
uint32_t DRTPF_Model_System_LiveStartsQueued();

// Standby activities and update entry points.
uint32_t DRTPF_Model_System_StartEpgScan(uint32_t wave);
void DRTPF_Model_System_StartLogoDownloadDebug();
void forceepg();
// Skips the automatic EPG collection (on) or clears the skip (off); the sub-microcontroller
// call's result.
uint32_t epgskip(int32_t on);
void NotifyEWSDetect(uint32_t source, uint32_t serviceId);
void NotifyEpgInternalEvent(int32_t code);
void system_transition_in_quick(uint32_t quick);
uint32_t DRTPF_Model_System_USB_DetectUpdater();
uint32_t DRTPF_Model_System_LAN_SpiderUpdater(const char* url);
uint32_t DRTPF_Model_System_LAN_DetectUpdater();
uint32_t DRTPF_Model_System_InitUpdateState();
uint32_t DRTPF_Model_System_Get_UpdateState();
uint32_t DRTPF_Model_System_Trigger_Fwup();

// Called once the model has written a final shut-down kind (15 to 19) into its state; the
// host ends the process there. Null (the default) does nothing.
void DRTPF_Model_System_SetFinalStateHandler(void (*handler)(uint8_t kind));

// ---- For tests and the task -----------------------------------------------------------

// Runs one received event as the task does (classification, state table, handler).
void system_model_handle_event(const _event_t& event);
// Puts the model into a state with an input source and wait condition, as if it had got
// there; the pending request is emptied.
void system_model_set_state_for_test(uint8_t state, uint8_t inputSource, uint8_t waitCond,
                                     uint8_t nextInputSource = 255);
// Whether the state table has a handler for (column, state); false outside the table.
bool system_model_has_handler(int column, uint8_t state);
// The fields the tests look at.
struct system_model_view_t {
    uint8_t state, inputSource, nextInputSource, waitCond, startType, shutDownState;
    uint32_t causeType, reqType, repErr, timerIdForFalling2Standby;
    uint32_t isOAD, isEPG, epgSelect1Wave;
};
system_model_view_t system_model_view();
