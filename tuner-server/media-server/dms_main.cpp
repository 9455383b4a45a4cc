/*
 * Runs the media server's model task: it stores a default configuration if none is saved, starts
 * the proxy daemon, then loops over events from gDmsQueue. Each event goes to the error handler
 * first, then to the replaceable handlers and the content directory adaptor; between events the
 * loop polls and watches the main interface's address. The needed order is Initialize for the
 * queue, Spawn for the task, release of the held task, then Stop. Other threads share the handler
 * table and address text under g_lock, while the error states and stop flag are atomics.
 */
#include "tuner-server/media-server/dms_main.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "tuner-server/device/services/communication_controller.h"
#include "tuner-server/entry/startup_registry.h"
#include "tuner-server/media-server/cds_information_adaptor.h"
#include "tuner-server/media-server/dms_log.h"
#include "tuner-server/media-server/brisca_control_adaptor.h"
#include "tuner-server/media-server/scheduled_recording_adaptor.h"
#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

constexpr uint32_t kDmsQueueSlots = 10;
constexpr int32_t kDmsWaitMs = 5000;
constexpr uint32_t kAddressCheckMs = 5000;
constexpr uint32_t kNotifyErrorEvent = 0x2021000E;
constexpr uint32_t kErrArib202 = 0x8002E220;
// Wakes the task for its stop; never passes the dispatcher.
constexpr uint32_t kDmsStopEvent = 0xF0860000u;

struct ErrorEntry {
  uint32_t code;
  std::atomic<uint8_t> state;  // 1 cleared, 0 occurred; read by the proxy threads
  const char* name;
};
// Codes and names stay fixed after start-up and just the atomic state changes, so lookups walk the
// table without a lock. Every entry starts as 1, cleared.
ErrorEntry g_errors[] = {
    {0x8002E200, {1}, "ERR_ARIB_E200"},      {0x8002E210, {1}, "ERR_ARIB_E201"},
    {0x8002E220, {1}, "ERR_ARIB_E202"},      {0x8002E230, {1}, "ERR_ARIB_E203"},
    {0x8002E231, {1}, "ERR_ARIB_E203_PAT"},  {0x8002E232, {1}, "ERR_ARIB_E203_NIT"},
    {0x8002E233, {1}, "ERR_ARIB_E203_PMT"},  {0x8002E234, {1}, "ERR_ARIB_E203_NULL"},
    {0x8002E235, {1}, "ERR_ARIB_E200_WAVE"}, {0x8002E240, {1}, "ERR_ARIB_E204"},
    {0x8002E290, {1}, "ERR_ARIB_E209"},      {0x8002E2A0, {1}, "ERR_ARIB_E210"},
    {0x8002E300, {1}, "ERR_ARIB_E300"},      {0x8002E400, {1}, "ERR_ARIB_E400"},
    {0x8002E410, {1}, "ERR_ARIB_E401"},      {0x8002E420, {1}, "ERR_ARIB_E402"},
    {0x8002F015, {1}, "ERR_INVALID_DATETIME"}, {0x8002F016, {1}, "ERR_USB_UNKNOWN_DEV"},
    {0x8002F017, {1}, "ERR_USB_HUB_OVER_STEP"}, {0x8002F018, {1}, "ERR_USB_OVER_CURRENT"},
    {0x8002F01C, {1}, "ERR_USB_RW_ERROR"},   {0x8002F01D, {1}, "ERR_REC_E202"},
    {0x8002F01E, {1}, "ERR_REC_E201"},
};

std::mutex g_lock;  // handlers, address
dms_event_handlers_t g_handlers{};
char g_ip_addr[16] = "000.000.000.000";
// Negative while there is no task to join; Stop relies on this to return early.
int32_t g_task = -1;
std::atomic<bool> g_stop{false};

// Returns a copy so that callbacks run with g_lock free. A callback that asks for the address or
// replaces the handlers would otherwise block on the mutex its own thread holds.
dms_event_handlers_t handlers() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_handlers;
}

// Null is stored as an empty text. The longest dotted IPv4 address has 15 characters, which with
// the terminator fills the 16 bytes exactly.
void set_ip_addr(const char* address) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::snprintf(g_ip_addr, sizeof g_ip_addr, "%.15s", address ? address : "");
}

std::string dotted(uint32_t value) {
  in_addr a{};
  a.s_addr = value;
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// The address must not be null, because it is printed with %s. An existing saved configuration is
// left untouched.
void start_dms(const char* ipaddr) {
  uint32_t length = 0;
  if (!MacPD_isExistSavedData(kDmsConfigSavedName, &length)) {
    std::printf("%s", kDmsConfigText);
    MacPD_SaveData(kDmsConfigSavedName, kDmsConfigText,
                   static_cast<uint32_t>(std::strlen(kDmsConfigText)));
  }
  std::printf("%s: ipaddr: %s\n", "start_dms", ipaddr);
  std::fflush(stdout);
  // Stored before the daemon starts, so code running in the daemon can already read this address.
  set_ip_addr(ipaddr);
  int r = TunerIFProxyServer_StartDaemon();
  if (r != 0) std::printf("%s: TunerIFProxyServer_StartDaemon() failed:err=%d\n", "start_dms", r);
}

// The main interface's dotted address, "" when there is none.
std::string main_address(bool* have) {
  *have = false;
  const char* name = DRTPF_PD_Communication_MainInterfaceName();
  if (!name || !*name) return "";
  char buf[64] = {};
  if (DRTPF_PD_Communication_GetIPAddressWithInterface(name, buf) != 0) return "";
  *have = true;
  return buf;
}

// Created held, so it first polls for its release every 100 ms. A stop during that wait returns
// before any adaptor is initialized or the daemon started.
void dms_main_task(_pmo_taskinfo_t* task) {
  while (task->state.load() != PMO_TASK_STATE_RUNNING && !g_stop) pmo_task_delay(100);
  if (g_stop) return;
  dms_event_handlers_t h = handlers();
  if (h.brisca_control_initialize) h.brisca_control_initialize();
  if (h.scheduled_recording_initialize) h.scheduled_recording_initialize();

  bool have = false;
  std::string address = main_address(&have);
  // Having no address delays the start by 500 ms but does not prevent it; the daemon then starts
  // with an empty address text.
  if (!have) {
    pmo_task_delay(500);
    address.clear();
  } else {
    std::printf("Starting DMS with interface %s\n", DRTPF_PD_Communication_MainInterfaceName());
  }
  start_dms(address.c_str());

  _pmo_stopwatch_t watch{};
  pmo_stopwatch_init(&watch, kAddressCheckMs);
  pmo_stopwatch_start(&watch);
  uint32_t last = 0;
  const char* ifname = DRTPF_PD_Communication_MainInterfaceName();
  // With 0 as the starting value, the first address obtained later counts as a change and is
  // reported.
  if (!ifname || DRTPF_PD_Communication_GetIPAddressWithInterfaceValue(ifname, &last) != 0)
    last = 0;

  // The queue id is read once, so Initialize must have created the queue before the task gets
  // here.
  const int32_t queue = gDmsQueue.load();
  while (!g_stop) {
    for (int32_t s; (s = task->state.load()) != PMO_TASK_STATE_RUNNING && !g_stop;)
      pmo_task_wait_while(task, s);
    _event_t event{};
    // The timeout bounds the wait to 5000 ms, so polling and the address check below also run when
    // no events arrive.
    if (pmo_msgq_read_timed(queue, &event, kDmsWaitMs) == 1) {
      // Going back to the loop condition ends the task, since Stop sets g_stop before it sends
      // this event.
      if (event.header.type == kDmsStopEvent) continue;
      // Fetched anew for each event, so replaced handlers take effect without a restart. The error
      // table is updated first, so the handlers after it see the new state.
      h = handlers();
      DmsErrorNotifyHandler_ReceiveEvent(&event);
      if (h.brisca_control_receive_event) h.brisca_control_receive_event(&event);
      if (h.scheduled_recording_receive_event) h.scheduled_recording_receive_event(&event);
      ContentDirectoryServiceInformationAdaptor_ReceiveDMSEvent(nullptr, &event);
    }
    h = handlers();
    if (h.brisca_control_polling_wait_update_trigger) h.brisca_control_polling_wait_update_trigger();
    uint32_t now = 0;
    ifname = DRTPF_PD_Communication_MainInterfaceName();
    // The stopwatch limits address reads even when events arrive quickly. A failed read skips both
    // the comparison and the stopwatch restart, so an address that vanishes and returns unchanged
    // is not reported as a change.
    if (pmo_stopwatch_ask(&watch) == 0 || !ifname ||
        DRTPF_PD_Communication_GetIPAddressWithInterfaceValue(ifname, &now) != 0)
      continue;
    if (now != last) {
      std::printf("IP ADDR CHANGED!!! (%s -> %s)\n", dotted(last).c_str(), dotted(now).c_str());
      last = now;
      DRTPF_PD_Communication_TrafficPolicingChangeIpAddr(now);
      // This can also discard a waiting stop event; the loop still ends because g_stop is already
      // set by then.
      pmo_msgq_clear(queue);
    }
    pmo_stopwatch_start(&watch);
  }
}

// The caller passes its own name and line, since __func__ in here would name this helper.
void not_implemented(const char* function, int line) {
  if (model_log_level(kModelLogDms) != 0) pmo_printf("M_DMS %s[%4d]: not implemented\n", function, line);
}

void stop_model() { DRTPF_Model_DmsMain_Stop(); }

}  // namespace

dms_event_handlers_t DRTPF_Model_DmsMain_BuiltinHandlers() {
  dms_event_handlers_t h{};
  h.brisca_control_initialize = [] { X_BriscaControlAdaptor_InitializeAdaptor(); };
  h.brisca_control_receive_event = [](const _event_t* e) { X_BriscaControl_ReceiveEvent(e); };
  h.brisca_control_polling_wait_update_trigger = [] { X_BriscaControl_PollingWaitUpdateTrigger(); };
  h.scheduled_recording_initialize = [] { X_ScheduledRecordingAdaptor_InitializeAdaptor(); };
  h.scheduled_recording_receive_event = [](const _event_t* e) { X_ScheduledRecording_ReceiveEvent(e); };
  h.scheduled_recording_finalize = X_ScheduledRecordingAdaptor_Finalize;
  return h;
}

// Replaces the whole table; null entries are skipped. The two initialize entries are called once,
// at task start, so handlers set later do not get that call.
void DRTPF_Model_DmsMain_SetEventHandlers(const dms_event_handlers_t& h) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_handlers = h;
}

extern "C" {

uint32_t DRTPF_Model_DmsMain_Initialize(void) {
  // The id is published only if it is positive; otherwise gDmsQueue keeps its previous value.
  int32_t q = pmo_msgq_create(kModelEventSize, kDmsQueueSlots, kDmsQueueName);
  if (q > 0) gDmsQueue = q;
  return 0;
}

uint32_t DRTPF_Model_DmsMain_Spawn(void) {
  // Cleared before the task is created, so that a Spawn after a Stop does not end at once.
  g_stop = false;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    const dms_event_handlers_t none{};
    // The built-in handlers are used only if the entire table is zero. Setting a single entry
    // beforehand therefore leaves all the others null rather than filled in.
    if (std::memcmp(&g_handlers, &none, sizeof none) == 0) g_handlers = DRTPF_Model_DmsMain_BuiltinHandlers();
  }
  // Created held: the start-up releases every task at its end.
  g_task = pmo_task_create("dmsMainTask", dms_main_task, PMO_TASK_STATE_HELD, 0, 1024);
  return 0;
}

uint32_t DRTPF_Model_DmsMain_Finalize(void) {
  not_implemented(__func__, __LINE__);
  return 0;
}

uint32_t DRTPF_Model_DmsMain_Clear(void) {
  not_implemented(__func__, __LINE__);
  return 0;
}

uint32_t DRTPF_Model_DmsMain_StartDMS(const char* ipaddr) {
  start_dms(ipaddr ? ipaddr : "");
  return 0;
}

namespace {
// "startdms" takes the address as a quoted text; a number gives no address.
int64_t dbg_startdms(const dbgsh_args_t& a) { return DRTPF_Model_DmsMain_StartDMS(a.s[0]); }
int64_t dbg_errstate(const dbgsh_args_t&) {
  print_notyify_error_status();
  return 0;
}
const shell_entry_t kDmsRows[] = {{1, 0, "startdms", dbg_startdms, nullptr, 0},
                                  {0, 0, "errstate", dbg_errstate, nullptr, 0}};
}  // namespace

int32_t DbgSh_RegisterDmsRows(void) { return pmo_dbgsh_register(kDmsRows, sizeof kDmsRows / sizeof kDmsRows[0]); }

// Restarts the daemon even without an address, using an empty text, and still tries the start if
// the stop failed. Failures are printed and the result is 0 either way.
uint32_t DRTPF_Model_DmsMain_Restart(void) {
  std::string address;
  const char* name = DRTPF_PD_Communication_MainInterfaceName();
  if (name && *name) {
    char buf[64] = {};
    if (DRTPF_PD_Communication_GetIPAddressWithInterface(name, buf) != 0) {
      pmo_printf("[%s:%d] No Ip Addr for %s. Waiting...\n", __FILE__, __LINE__, name);
    } else {
      pmo_printf("[%s:%d] Restarting DMS with interface %s\n", __FILE__, __LINE__, name);
      address = buf;
    }
  }
  std::printf("%s: ipaddr: %s\n", "restart_dms", address.c_str());
  int r = TunerIFProxyServer_StopDaemon();
  if (r != 0) std::printf("%s: TunerIFProxyServer_StopDaemon() failed:err=%d\n", "restart_dms", r);
  set_ip_addr(address.c_str());
  r = TunerIFProxyServer_StartDaemon();
  if (r != 0)
    std::printf("%s: TunerIFProxyServer_StartDaemon() failed:err=%d\n", "restart_dms", r);
  return 0;
}

uint32_t DmsErrorNotifyHandler_Initialize(void) { return 0; }

// params[1] carries the error code and params[0] its state, zero meaning occurred. For example,
// params[0] = 0 with params[1] = 0x8002E210 stores 0, prints "ERR_ARIB_E201 is OCCURRED" and
// notifies the adaptor with false. Codes not in the table are ignored.
uint32_t DmsErrorNotifyHandler_ReceiveEvent(const _event_t* event) {
  if (!event || event->header.type != kNotifyErrorEvent) return 0;
  DMS_LOG(1, "M_NOTIFY_ERROR_EVENT\n");
  DMS_LOG(5, "param0 = %llu, param1 = 0x%08llx\n",
          static_cast<unsigned long long>(event->params[0]),
          static_cast<unsigned long long>(event->params[1]));
  const uint32_t code = static_cast<uint32_t>(event->params[1]);
  for (ErrorEntry& e : g_errors) {
    if (e.code != code) continue;
    // For this one code a nonzero params[3] means print only: the stored state stays as it was and
    // the adaptor is not told.
    if (code == kErrArib202 && event->params[3] != 0) {
      std::printf("Ignore %s is %s\n", e.name, event->params[0] ? "RECOVERED" : "OCCURRED");
      return 0;
    }
    const uint8_t state = static_cast<uint8_t>(event->params[0] & 0xFF);
    e.state = state;
    std::printf("%s is %s\n", e.name, state ? "RECOVERED" : "OCCURRED");
    uint32_t r = ContentDirectoryServiceInformationAdaptor_NotifyTunerState(nullptr, code, state != 0);
    if (r != 0)
      std::printf("Failed ContentDirectoryServiceInformationAdaptor_NotifyTunerState(). result = %d\n",
                  static_cast<int>(r));
    return 0;
  }
  return 0;
}

// The table's codes exceed the int32_t range, so callers pass them as negative numbers:
// -2147294720 casts back to 0x8002E200. A null state just tests whether the code is known; an
// unknown code leaves *state unwritten.
uint32_t DmsErrorNotifyHandler_GetErrState(int32_t code, char* state) {
  for (ErrorEntry& e : g_errors)
    if (e.code == static_cast<uint32_t>(code)) {
      if (state) *state = static_cast<char>(e.state.load());
      return 0;
    }
  return 0x80000001u;
}

void print_notyify_error_status(void) {
  for (ErrorEntry& e : g_errors)
    pmo_printf("%-32s is %s\n", e.name, e.state ? "RECOVERED" : "OCCURRED");
}

}  // extern "C"

// Must not be called from the task itself, because it joins it. A second call does nothing. The
// proxy daemon is left running.
void DRTPF_Model_DmsMain_Stop() {
  int32_t task = g_task;
  if (task < 0) return;
  // Set before the event is sent, so the woken task finds it. If the queue cannot be used, the
  // task notices the flag once its timed read expires.
  g_stop = true;
  const int32_t queue = gDmsQueue.load();
  if (model_queue_routable(static_cast<uint32_t>(queue))) {
    uint64_t params[5] = {};
    drtpfevent_send(queue, kDmsStopEvent, 0, params);
  }
  pmo_task_join(task);
  g_task = -1;
  const dms_event_handlers_t h = handlers();
  // Runs after the join, so no event handler is active in the task. It is also called if the task
  // was stopped before its initialize handlers ran.
  if (h.scheduled_recording_finalize) h.scheduled_recording_finalize();
}

const char* DRTPF_Model_DmsMain_IpAddr() {
  // Each thread has its own buffer, so the returned text stays valid until the same thread calls
  // again, even if the address changes meanwhile.
  static thread_local char copy[16];
  std::lock_guard<std::mutex> lock(g_lock);
  std::memcpy(copy, g_ip_addr, sizeof copy);
  return copy;
}

void DRTPF_Model_DmsMain_ResetForTest() {
  // Comes before the lock below: Stop takes g_lock itself, and it still needs the handler table
  // for the finalize call.
  DRTPF_Model_DmsMain_Stop();
  for (ErrorEntry& e : g_errors) e.state = 1;
  std::lock_guard<std::mutex> lock(g_lock);
  g_handlers = dms_event_handlers_t{};
  std::snprintf(g_ip_addr, sizeof g_ip_addr, "000.000.000.000");
}

void DRTPF_Model_DmsMain_Register() {
  Brisca_RegisterModel({"MediaServer", DRTPF_Model_DmsMain_Initialize, DRTPF_Model_DmsMain_Spawn,
                        stop_model, DRTPF_Model_DmsMain_Finalize,
                        [](uint32_t) { return DRTPF_Model_DmsMain_Clear(); }});
}
