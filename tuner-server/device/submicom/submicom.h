// Sub-microcontroller stack of the device layer: the serial link to the standby processor,
// the model with its down-event task and local responder, the up-event task with the
// front-panel and remote-control input, the external serial command set, the remote-control
// code tables, the wake-up timer check and the query and request operations.
//
// On this host only the local responder runs: the model's spawn starts it and nothing else.
// The link's main loop and the up- and down-event tasks are complete but started only by
// SubmicomManagerStartSerialStack, for a build that has the serial line.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

// ---- Model (initialisation, spawn, clear) -------------------------------------------------

uint32_t DRTPF_Model_Submicom_Initialize();
uint32_t DRTPF_Model_Submicom_Spawn();
uint32_t DRTPF_Model_Submicom_Finalize();
uint32_t DRTPF_Model_Submicom_Clear();
// Stops every task of the stack that runs and waits for it to end; before a runtime reset.
void DRTPF_Model_Submicom_Stop();
// Starts the link's main loop and the up- and down-event tasks (serial-line builds) on the
// serial descriptor given; the local responder is then not started by the spawn.
uint32_t SubmicomManagerStartSerialStack(int fd);
// Every static of the stack back to its value at load (tests).
void SubmicomManagerResetState();

// ---- Serial link ---------------------------------------------------------------------------

// One request of the link's queue "SubmicomMgmtComRx".
struct SubmicomComMsg_t {
    uint8_t id;
    uint64_t param1;
    uint64_t param2;
    uint64_t data;
};
static_assert(sizeof(SubmicomComMsg_t) == 32, "a link request fills one 32-byte slot");

inline constexpr uint8_t SUBMICOM_COM_MSG_ID_FIRM_UPDATE = 26;
inline constexpr int kSubmicomUpMsgSize = 41;

int32_t SubmicomManagerComInitialize();
void SubmicomManagerComClear();
int32_t SubmicomComRx_SendEvent(const SubmicomComMsg_t* msg);
int32_t SendEventEvtUp(uint8_t id, const uint8_t* data, uint32_t len);
void SubmicomManagerComUnmountFlagClr();
void set_umount(bool on);
void subm_set_pwon_flag(uint8_t flag);
void SubmicomForcePowerOff();
void SubmicomManagerForceLed(uint8_t flag);
void DRTPF_SubmicomInspRecLED(uint8_t flag, uint8_t value);
void SubmicomManagerDeleteFirmupFile();
bool UartDataReadWithCache(uint8_t* out);
void subm_stopwatch_start();
void SubmicomManagerComDbgPrint();
void SubmicomComDebugPrint();
// The serial descriptor the link reads and writes; -1 (the default) sends nothing.
void SubmicomManagerComSetUart(int fd);
// One round of the main loop (what the task repeats between yields).
void SubmicomManagerComPoll();
// Sends the first status poll and enters the response wait, as the main loop does first.
void SubmicomManagerComStart();
// Where the alive check reads the sub-microcontroller's alive counter; null restores the
// default stand-in, which counts up on every reading.
void SubmicomManagerComSetAliveSource(uint32_t (*read)());
// Status-poll state code of a system state.
uint8_t SubmicomStateCode(uint8_t system_state);
// Link state for the console and tests.
uint8_t SubmicomManagerComFlag();
uint8_t SubmicomManagerComPhase();
uint8_t SubmicomManagerComRecvState();
uint32_t SubmicomManagerComTxCount();  // bytes of the last packet

// ---- Up events -----------------------------------------------------------------------------

void SubmicomManagerEvtUpMain(struct _pmo_taskinfo_t* task);
void SubmicomManagerEvtDownMain(struct _pmo_taskinfo_t* task);
// Waits for one up message and handles it; false when the wait was given up (stop).
bool SubmicomEvtUp();
// Handles one 41-byte up message (the body of SubmicomEvtUp).
void SubmicomEvtUpHandle(const uint8_t msg[kSubmicomUpMsgSize]);
int32_t SubmicomEvtUpIllegalPacketCheck(uint32_t design, const uint8_t msg[kSubmicomUpMsgSize]);
void SubmicomSetGetTimerFlag(uint8_t bits);
int32_t SubmicomManagerEvtUpInitialize();
int32_t SubmicomManagerEvtDownInitialize();
int32_t SubmicomManagerEvtClear();
void SubmicomEvtDebugPrint();
uint32_t _Submicom_sendEvent(uint32_t type, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p5);
uint32_t _SendEventDispatcher(uint32_t type, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4);
uint32_t SendEventDispatcher_ResEvtDown(uint32_t type, uint64_t p1, uint64_t p2, uint64_t p3,
                                        uint64_t p4, uint64_t p5);
uint8_t SubmicomEvtPhase();
// Handles one request of the down queue (the body of the down-event task).
void SubmicomEvtDown(const _event_t& event);
// The local responder's answer to one request (also an unknown one).
void SubmicomManagerDummyAnswer(const _event_t& event);
// One pass after a request or time-out: watchdog, reboot and state codes; false once the
// responder has stopped answering.
bool SubmicomManagerDummyPass();

// ---- Remote-control tables -----------------------------------------------------------------

void SubmicomManagerEvtUpIrTblReload(int32_t format);
void SubmicomManagerEvtUpIrTblInitialize(const char* path);
void SubmicomManagerEvtUpIrTblInitializeSub();
void Submicom_SendEvent_IrFormat(uint32_t format);
// Key value of a code and custom code byte (0xFFFF for none), as the input handling looks
// it up.
uint16_t SubmicomIrLookup(uint8_t code, uint8_t custom);
// Key value of a vocabulary name, 0xFFFF when it has none.
uint16_t SubmicomIrKeyOfName(const char* name);
bool SubmicomIrIsVocabularyKey(uint16_t key);
// The six format bytes: usage, format, low and high custom code, machine code, sub custom.
void SubmicomIrFormatBytes(uint8_t out[6]);
int32_t SubmicomIrFormat();

// ---- Queries and requests ------------------------------------------------------------------

uint32_t DRTPF_Model_Subm_GetCause();
uint32_t DRTPF_Model_Subm_GetDAspect();
uint32_t DRTPF_Model_Subm_GetDScan();
uint32_t DRTPF_Model_Subm_GetSAspect();
uint32_t DRTPF_Model_Subm_GetKeyVolt(int32_t* key1, uint32_t* key2);
uint32_t DRTPF_Model_Subm_GetRev(uint8_t out[4]);
uint32_t SubmicomGetRecTimerStatus(uint32_t* out);
uint32_t DRTPF_SubmicomGetForcePowerOnMode(uint8_t* out);
uint32_t DRTPF_SubmicomGetPwrLEDCtrl(uint8_t* out);
uint32_t DRTPF_SubmicomGetFirstUserAction(uint8_t* out);
uint32_t DRTPF_SubmicomGetKeepAliveStatus();
// The start cause decided at initialisation (16, 64 or 256).
uint32_t DRTPF_Model_Subm_GetStartCause();

uint32_t Submicom_SendEvent(const _event_t* event);
uint32_t Submicom_SendEvent_StartUp(uint32_t code);
uint32_t Submicom_SendEvent_GetTimer(uint32_t kind);
uint32_t DRTPF_Submicom_SendEvent_ForcePowerON_TGL();
uint32_t DRTPF_Submicom_SendEvent_ForcePowerON_OFF();
uint32_t DRTPF_Submicom_SendEvent_SkipEPGAutoCollection_ON();
uint32_t DRTPF_Submicom_SendEvent_SkipEPGAutoCollection_OFF();
uint32_t DRTPF_Submicom_SendEvent_PwrLEDCtrl(uint32_t value);
uint32_t Submicom_SendEvent_Uart(const char* text);
uint32_t Submicom_SendEvent_UartBinaryTx(const uint8_t* data, uint32_t format);
uint32_t Submicom_SendEvent_EmmaReboot();
uint32_t Submicom_SendEvent_PWMCtrl(uint32_t value);
uint32_t Submicom_SendEvent_OadTimerSetDebug(uint32_t action, int32_t offset);
uint32_t Submicom_SendEvent_EpgTimerSetDebug(uint32_t seconds);
uint32_t Submicom_SendEvent_EpgTimerSetOffsetDebug(int32_t offset);
uint32_t Submicom_SendEvent_RecTimerSetOffsetDebug(int32_t offset, uint32_t on);
uint32_t Submicom_SetIrctrl(uint32_t on);
uint32_t Submicom_InspectMode(int32_t flag);
uint32_t Submicom_DirectOSD_DBG(uint32_t item);
uint32_t Submicom_JIG_DBG(uint32_t jig);
uint32_t DRTPF_Model_Subm_SetReboot(const char* reason);
uint32_t SubmicomEvtUpIrFormat();
