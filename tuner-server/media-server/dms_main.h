// The media-server main model: owns the DMS event queue "DmsMain", writes the outside media
// server's settings once, starts this instance's tuner-interface proxy server, and runs the
// task "dmsMainTask" that hands every DMS event to the back end's handlers in turn and
// watches the main interface's address. The error-notify handler (the broadcast and device
// errors shown by the media server) is part of it.
#pragma once

#include <cstdint>

struct _event_t;

// The media server's settings: text lines "key:value" + CR LF, no terminating zero, stored
// once as saved data under this name. The media server reads them.
inline constexpr const char* kDmsConfigSavedName = "/tmp/QvxDMS.conf";
inline constexpr const char* kDmsConfigText =
    "HttpdPort:50125\r\n"
    "MaxConn:2\r\n"
    "ServerName:TAVREL Digital MediaServer\r\n"
    "ContentsDbPath:/tmp/contentsdb.sqlite\r\n";

// Handlers of the DMS task besides the error-notify handler and the content directory: the
// vendor control adaptor (its initialisation, its event handler and its update-trigger poll)
// and the scheduled-recording adaptor. Null entries are skipped.
struct dms_event_handlers_t {
  void (*brisca_control_initialize)();
  void (*brisca_control_receive_event)(const _event_t* event);
  void (*brisca_control_polling_wait_update_trigger)();
  void (*scheduled_recording_initialize)();
  void (*scheduled_recording_receive_event)(const _event_t* event);
  // Called once the task has ended (its eventing task stops).
  void (*scheduled_recording_finalize)();
};
// The back end's own handlers; the task takes them when none were set.
dms_event_handlers_t DRTPF_Model_DmsMain_BuiltinHandlers();
void DRTPF_Model_DmsMain_SetEventHandlers(const dms_event_handlers_t& handlers);

extern "C" {
uint32_t DRTPF_Model_DmsMain_Initialize(void);
uint32_t DRTPF_Model_DmsMain_Spawn(void);
uint32_t DRTPF_Model_DmsMain_Finalize(void);
uint32_t DRTPF_Model_DmsMain_Clear(void);
uint32_t DRTPF_Model_DmsMain_StartDMS(const char* ipaddr);
// Adds the debug shell's "startdms" (address) to its table.
int32_t DbgSh_RegisterDmsRows(void);
uint32_t DRTPF_Model_DmsMain_Restart(void);

uint32_t DmsErrorNotifyHandler_Initialize(void);
uint32_t DmsErrorNotifyHandler_ReceiveEvent(const _event_t* event);
// 0 with the entry's state (1 cleared, 0 occurred), 0x80000001 for a code not in the table.
uint32_t DmsErrorNotifyHandler_GetErrState(int32_t code, char* state);
void print_notyify_error_status(void);
}

// Ends "dmsMainTask" and waits for it (process stop, tests); the queue stays.
void DRTPF_Model_DmsMain_Stop();
// The address the proxy server was last started with.
const char* DRTPF_Model_DmsMain_IpAddr();
// Error states back to "cleared", handlers forgotten (tests).
void DRTPF_Model_DmsMain_ResetForTest();
// Registers the model in the start-up's table under "MediaServer".
void DRTPF_Model_DmsMain_Register();
