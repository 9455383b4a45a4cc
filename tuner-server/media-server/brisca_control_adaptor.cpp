// The vendor control adaptor: connection table, scans, updates, reset, format and the DMS
// event handler (the setting and status actions are in brisca_control_settings.cpp).
#include "tuner-server/media-server/brisca_control_adaptor.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/services/communication_controller.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/media-server/adaptor_gates.h"
#include "tuner-server/media-server/cds_info_manager.h"
#include "tuner-server/media-server/cds_information_adaptor.h"
#include "tuner-server/media-server/dms_log.h"
#include "tuner-server/models/core/log_sender.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

std::atomic<uint8_t> X_BriscaControl_isResetting{0};
std::atomic<uint8_t> X_BriscaControl_isChScanning{0};
std::atomic<uint8_t> X_BriscaControl_isEpgScanning{0};
std::atomic<uint8_t> X_BriscaControl_isBoardScanning{0};
std::atomic<uint8_t> X_BriscaControl_isUpdatingFirmware{0};
std::atomic<uint8_t> X_BriscaControl_isSetTuning{0};

namespace {

constexpr uint32_t kLogEventScanStart = 23;
constexpr uint32_t kLogEventScanStop = 26;
constexpr uint32_t kFormatDone = 0x000202BC;
constexpr uint32_t kFormatErrorA = 0x800202BD;
constexpr uint32_t kFormatErrorB = 0x800202BE;
constexpr uint32_t kModelFailure = 0x8000000A;
// The bit every model result code other than success carries (0x80000001 and on).
constexpr uint64_t kModelErrorBit = 0x80000000u;
constexpr int32_t kWaitTriggerMs = 30000;

struct State {
  std::atomic<uint8_t> epg_scan_canceled{0};
  std::atomic<uint32_t> channel_scan_id{0}, epg_scan_id{0}, board_scan_id{0}, firmware_update_id{0};
  std::atomic<uint32_t> scan_type{0}, ch_scan_max{0}, ch_scan_progress{0}, ch_scan_percent{0};
  std::atomic<uint32_t> epg_scan_percent{0}, epg_wave{1};
  // The last value this adaptor gave each scan item (3: never run, as the container starts).
  std::atomic<uint32_t> items[6] = {3, 0, 3, 0, 3, 0};
  std::atomic<uint16_t> area_code_revert{0};
  std::atomic<uint8_t> area_code_revert_flag{0};
  std::mutex firmware_lock;  // the URL and the trigger stopwatch
  char firmware_url[256] = {};
  _pmo_stopwatch_t wait_trigger{};
  bool wait_trigger_running = false;

  // Answers handed from the DMS task to a waiting action. Each waiting action has its own
  // done flag and serial: an answer that comes after its action gave up is dropped.
  std::mutex dms_sem;
  std::condition_variable dms_cond;
  bool clear_waiting = false, clear_done = false;
  uint32_t clear_result = 0;
  bool reboot_waiting = false, reboot_done = false;
  bool format_waiting = false, format_done = false;
  uint32_t format_result = 0;
  bool antenna_waiting = false, antenna_done = false;
  uint32_t lnb = 0;
  std::atomic<uint32_t> timeout_ms{kBzcAnswerTimeoutMs};
  std::atomic<bool> initialised{false};
};
State& S() {
  static State s;
  return s;
}

// Sends a request to the model dispatcher with the back end's queue for the answer; false
// when it could not be queued.
bool send_event(uint32_t type, uint16_t transaction, uint64_t p0 = 0, uint64_t p1 = 0,
                uint64_t p2 = 0) {
  const int32_t dispatcher = gModelQueue.load();
  if (!model_queue_routable(static_cast<uint32_t>(dispatcher)) || pmo_msgq_is_full(dispatcher) != 0)
    return false;
  _event_t e;
  drtpfevent_initialize(&e, type, transaction, static_cast<uint16_t>(gDmsQueue.load()), p0, p1, p2,
                        0, 0);
  return drtpfevent_post(dispatcher, e) == 0;
}

void set_item(uint32_t item, uint32_t value) {
  if (item < 6) S().items[item] = value;
  const uint32_t r = ContentDirectoryServiceInformationAdaptor_SetItemValue(nullptr, item, value);
  if (r != 0) DMS_LOG(1, "Failed InvokeCDSSetItemValue. result = %d\n", static_cast<int>(r));
}

void log_scan_event(uint32_t kind, uint32_t value) {
  DRTPF_Model_LogSender_SendSyslogEventScan(kind, value, 0, nullptr, 0, nullptr, 0);
}

void write_decimal(char* out, uint32_t v) {
  if (out) std::snprintf(out, 128, "%u", v);
}
void write_text(char* out, const char* text) {
  if (out) std::snprintf(out, 128, "%s", text);
}

// A decimal id as the client gave it back; false for anything but digits.
bool parse_id(const char* text, uint32_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (*end != 0 || errno != 0 || v > 0xFFFFFFFFul || text[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

uint32_t wave_of(const char* wave) {
  if (!wave) return 0;
  if (std::strcmp(wave, "tb") == 0) return 1;
  if (std::strcmp(wave, "bs") == 0) return 2;
  if (std::strcmp(wave, "cs") == 0) return 3;
  return 0;
}

uint16_t area_code() {
  uint16_t v = 0;
  DRTPF_Model_Pref_GetData(kBzcPrefAreaCode, &v, sizeof v);
  return v;
}
void store_area_code(uint16_t v) {
  DRTPF_Model_Pref_SetData(kBzcPrefAreaCode, &v, sizeof v);
  DRTPF_Model_Pref_Flush();
}

// Waits for a done flag under dms_sem, at most the bound. The caller holds `lock`.
bool wait_done(std::unique_lock<std::mutex>& lock, bool& done) {
  State& s = S();
  return s.dms_cond.wait_for(lock, std::chrono::milliseconds(s.timeout_ms.load()),
                             [&] { return done; });
}

std::string xml_escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string utf8(const uint8_t* text, uint32_t length) {
  std::string out;
  if (!text || length == 0) return out;
  if (ContentDirectoryService_InfomationManager::EightUnitCodeToUTF8String(text, length, &out) != 0)
    out.clear();
  return out;
}

}  // namespace

std::mutex& X_BriscaControl_TunerHandOverLock() {
  static std::mutex lock;
  return lock;
}

void X_BriscaControl_SetTuningFlagCancel() { X_BriscaControl_isSetTuning = 0; }
void X_BriscaControl_SetEpgScanFlagCancel() {
  if (!X_BriscaControl_isEpgScanning) return;
  X_BriscaControl_isEpgScanning = 0;
  X_BriscaControl_ClearEpgScanningFlag(2);
  S().epg_scan_canceled = 1;
}
void X_BriscaControl_SetChScanFlagCancel() {
  X_BriscaControl_isChScanning = 0;
  set_item(kBzcItemChScanState, 2);
  log_scan_event(kLogEventScanStop, 0);
}

std::string X_BriscaControl_BoardTextOfUtf8(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); i++) {
    std::string entry = "<id>" + std::to_string(i) + "</id>\r\n";
    entry += "<title>" + xml_escaped(entries[i].first) + "</title>\r\n";
    entry += "<text>" + xml_escaped(entries[i].second) + "</text>\r\n";
    if (out.size() + entry.size() > kBzcBoardTextMax) break;
    out += entry;
  }
  return out;
}

std::string X_BriscaControl_BoardText(const dms_board_entry_t* entries, uint32_t count) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (uint32_t i = 0; entries && i < count; i++)
    texts.emplace_back(utf8(entries[i].title, entries[i].title_length),
                       utf8(entries[i].text, entries[i].text_length));
  return X_BriscaControl_BoardTextOfUtf8(texts);
}

extern "C" {

void X_BriscaControl_ClearChannelScanningFlag(uint32_t state) {
  X_BriscaControl_isChScanning = 0;
  DRTPF_Model_System_SetScanFlag(0);
  DMS_LOG(1, "state = %d\n", static_cast<int>(state));
  set_item(kBzcItemChScanState, state);
  if (state == 2) {
    log_scan_event(kLogEventScanStop, 0);
    DMS_LOG(1, "DRTPF_LOG_SENDER_EVENT_ID_SCAN_STOP\n");
  }
}

void X_BriscaControl_ClearEpgScanningFlag(uint32_t state) {
  X_BriscaControl_isEpgScanning = 0;
  if (state == 2) S().epg_scan_canceled = 1;
  set_item(kBzcItemEpgScanState, state);
}

uint32_t X_BriscaControlAdaptor_InitializeAdaptor(void) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.firmware_lock);
  pmo_stopwatch_init(&s.wait_trigger, kWaitTriggerMs);
  s.initialised = true;
  return X_BriscaControl_InitializeTuning();
}

uint32_t X_BriscaControl_ReceiveEvent(const _event_t* event) {
  if (!event) return 0;
  State& s = S();
  const uint64_t* p = event->params;
  switch (event->header.type) {
    case M_DTVSCANNER_REPLY_START_SCAN:
    case M_DTVSCANNER_REPLY_START_RESCAN:
      s.ch_scan_progress = 0;
      s.ch_scan_percent = 0;
      set_item(kBzcItemChScanPercent, 0);
      s.ch_scan_max = p[1] != 0 ? static_cast<uint32_t>(p[1]) : kBzcChScanDefaultSteps;
      break;
    case M_NOTIFY_DTV_SCAN_PROGRESS: {
      const uint32_t max = s.ch_scan_max;
      uint32_t progress = s.ch_scan_progress + 1;
      if (progress > max) progress = max;
      s.ch_scan_progress = progress;
      s.ch_scan_percent = max == 0 ? 100 : progress * 100 / max;
      set_item(kBzcItemChScanPercent, s.ch_scan_percent);
      break;
    }
    case M_NOTIFY_DTV_SCAN_COMPLETED:
      s.ch_scan_progress = s.ch_scan_max.load();
      s.ch_scan_percent = 100;
      set_item(kBzcItemChScanPercent, 100);
      X_BriscaControl_ClearChannelScanningFlag(1);
      break;
    case M_DTVSCANNER_REPLY_STOP_SCAN:
      send_event(M_SYSTEM_REQUEST_SHUTDOWN, 0);
      X_BriscaControl_ClearChannelScanningFlag(2);
      break;
    case M_SYSTEM_REPLY_START_CH_SCAN:
      send_event(s.scan_type == 1 ? M_DTVSCANNER_REQUEST_START_RESCAN : M_DTVSCANNER_REQUEST_START_SCAN,
                 static_cast<uint16_t>(s.channel_scan_id.load()));
      break;
    case M_SYSTEM_REPLY_START_EPG_SCAN: {
      // The system model's go-ahead carries the request's own parameters (the wave) or 0; a
      // refusal carries an error code. A refused scan, or one that cannot start now, ends as
      // cancelled, which the control point reads as the scan's end. A scan that is no longer
      // running (live viewing took the tuner, or it was stopped, while the request waited
      // in the system model) is not started over what now plays.
      std::lock_guard<std::mutex> hand_over(X_BriscaControl_TunerHandOverLock());
      if (!X_BriscaControl_isEpgScanning || s.epg_scan_canceled) {
        DMS_LOG(1, "EPG scan no longer runs: not started\n");
        break;
      }
      if ((p[0] & kModelErrorBit) != 0) {
        DMS_LOG(1, "EPG scan refused: 0x%08x\n", static_cast<unsigned>(p[0]));
        X_BriscaControl_ClearEpgScanningFlag(2);
        break;
      }
      if (const uint32_t r = DRTPF_Model_System_StartEpgScan(s.epg_wave); r != 0) {
        DMS_LOG(1, "EPG scan not started: 0x%08x\n", static_cast<unsigned>(r));
        X_BriscaControl_ClearEpgScanningFlag(2);
        break;
      }
      s.epg_scan_percent = 0;
      set_item(kBzcItemEpgScanPercent, 0);
      break;
    }
    case M_NOTIFY_EPG_UPDATE_PROGRESS:
      if (p[0] == 3) {
        s.epg_scan_percent = 100;
        set_item(kBzcItemEpgScanPercent, 100);
        if (!s.epg_scan_canceled) X_BriscaControl_ClearEpgScanningFlag(1);
      } else {
        s.epg_scan_percent = p[2] == 0 ? 100 : static_cast<uint32_t>(p[1] * 100 / p[2]);
        set_item(kBzcItemEpgScanPercent, s.epg_scan_percent);
      }
      break;
    case M_EPG_REPLY_STOP_UPDATE_ALL:
      X_BriscaControl_ClearEpgScanningFlag(2);
      break;
    case M_SYSTEM_REPLY_START_BOARD_SCAN:
      send_event(M_BOARD_REQUEST_START, static_cast<uint16_t>(s.board_scan_id.load()), 7, 0x7040, 0);
      break;
    case M_BOARD_REPLY_START:
      DMS_LOG(1, "M_BOARD_REPLY_START\n");
      break;
    case M_NOTIFY_BOARD_COMPLETED:
    case M_BOARD_REPLY_STOP:
      X_BriscaControl_isBoardScanning = 0;
      set_item(kBzcItemBoardScanPercent, 100);
      set_item(kBzcItemBoardScanState, 1);
      break;
    case M_NOTIFY_REC_ERROR:
      if (dms_peers().recorder_err_situation(static_cast<uint32_t>(p[0])) == 5) {
        if (X_BriscaControl_isChScanning)
          send_event(M_DTVSCANNER_REQUEST_STOP_SCAN, static_cast<uint16_t>(s.channel_scan_id.load()));
        if (X_BriscaControl_isEpgScanning) send_event(M_EPG_REQUEST_STOP_UPDATE_ALL, 0);
      }
      break;
    case M_NOTIFY_TIMER_TIMEUP:
      if (p[2] == 1) X_BriscaControl_OnTuningTimeUp();
      break;
    case M_ANTENNA_REPLY_SET_VALUE: {
      std::lock_guard<std::mutex> lock(s.dms_sem);
      if (!s.antenna_waiting) {
        DMS_LOG(1, "late antenna answer dropped\n");
        break;
      }
      s.lnb = p[1] != 0 ? kModelFailure : 0;
      s.antenna_done = true;
      s.dms_cond.notify_all();
      break;
    }
    case M_SYSTEM_REPLY_CLEAR_FOR_DMS: {
      std::unique_lock<std::mutex> lock(s.dms_sem);
      if (!s.clear_waiting) {
        DMS_LOG(1, "late clear answer dropped\n");
        break;
      }
      s.clear_result = p[0] != 0 ? kModelFailure : 0;
      s.clear_done = true;
      s.dms_cond.notify_all();
      const bool restart = s.clear_result == 0;
      lock.unlock();
      if (restart) {
        // The settings are cleared: the process ends and the launcher starts it afresh.
        pmo_task_delay(2000);
        DRTPF_PD_Tuner_Reset();
        DRTPF_PD_IO_SelfReset();
      }
      break;
    }
    case M_SYSTEM_REPLY_PREPARE_FOR_REBOOT: {
      std::unique_lock<std::mutex> lock(s.dms_sem);
      if (!s.reboot_waiting) {
        DMS_LOG(1, "late reboot answer dropped\n");
        break;
      }
      s.reboot_done = true;
      s.dms_cond.notify_all();
      lock.unlock();
      // The new network setting applies from the next start (the launcher restarts us).
      pmo_task_delay(2000);
      DRTPF_PD_IO_SelfReset();
      break;
    }
    case M_RECORDER_REPLY_FORMAT_HDD_FOR_DMS: {
      std::lock_guard<std::mutex> lock(s.dms_sem);
      if (!s.format_waiting) {
        DMS_LOG(1, "late format answer dropped\n");
        break;
      }
      const uint32_t r = static_cast<uint32_t>(p[0]);
      s.format_result = (r == kFormatErrorA || r == kFormatErrorB) ? r : kFormatDone;
      s.format_done = true;
      s.dms_cond.notify_all();
      break;
    }
    case M_SYSTEM_REPLY_DOWNLOAD_UPDATER: {
      // The updater hooks of this build always fail (nothing is downloaded or run): the update
      // ends here unless the system model accepted it.
      std::lock_guard<std::mutex> lock(s.firmware_lock);
      if (DRTPF_Model_System_LAN_DetectUpdater() != 0) {
        pmo_stopwatch_start(&s.wait_trigger);
        s.wait_trigger_running = true;
        DMS_LOG(1, "wait_trigger_update_timer start\n");
      } else {
        X_BriscaControl_isUpdatingFirmware = 0;
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

uint32_t X_BriscaControl_PollingWaitUpdateTrigger(void) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.firmware_lock);
  if (!s.wait_trigger_running) return 0;
  if (DRTPF_Model_System_Get_UpdateState() == 2 && pmo_stopwatch_ask(&s.wait_trigger) != 0) {
    pmo_stopwatch_stop(&s.wait_trigger);
    s.wait_trigger_running = false;
    DRTPF_Model_System_InitUpdateState();
    X_BriscaControl_isUpdatingFirmware = 0;
  }
  return 0;
}

// ---- Firmware ------------------------------------------------------------------------------

uint32_t X_BriscaControl_X_UpdateFirmware(void*, const char* mode, const char* url) {
  flight_record_printf("[X_BZC]:");
  flight_record_printf("UpdataFW\n");
  const uint32_t gate = DmsQueryState_For_X_BriscaControl(0);
  if (gate != 0) return gate;
  X_BriscaControl_isUpdatingFirmware = 1;
  uint32_t download;
  if (mode && std::strcmp(mode, "immediately") == 0) download = 0;
  else if (mode && std::strcmp(mode, "download") == 0) download = 1;
  else {
    X_BriscaControl_isUpdatingFirmware = 0;
    return kDmsArgumentMismatch;
  }
  // The URL is only checked by the system model's updater hook and kept; this build fetches
  // and runs nothing from it (the hook fails).
  if (DRTPF_Model_System_LAN_SpiderUpdater(url ? url : "") != 0) {
    X_BriscaControl_isUpdatingFirmware = 0;
    return kDmsUpdateCheckFailed;
  }
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.firmware_lock);
    std::snprintf(s.firmware_url, sizeof s.firmware_url, "%s", url ? url : "");
  }
  if (!send_event(M_SYSTEM_REQUEST_DOWNLOAD_UPDATER, static_cast<uint16_t>(s.channel_scan_id.load()),
                  download)) {
    X_BriscaControl_isUpdatingFirmware = 0;
    return kDmsNoQueueSlot;
  }
  return 0;
}

uint32_t X_BriscaControl_X_UpdateFirmwareRemote(void*, const char* mode, const char* url, char* id) {
  const uint32_t gate = DmsQueryState_For_X_BriscaControl(16);
  if (gate != 0) return gate;
  X_BriscaControl_isUpdatingFirmware = 1;
  if (!mode || std::strcmp(mode, "waitTrigger") != 0) {
    X_BriscaControl_isUpdatingFirmware = 0;
    return kDmsArgumentMismatch;
  }
  if (DRTPF_Model_System_LAN_SpiderUpdater(url ? url : "") != 0) {
    X_BriscaControl_isUpdatingFirmware = 0;
    return kDmsUpdateCheckFailed;
  }
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.firmware_lock);
    std::snprintf(s.firmware_url, sizeof s.firmware_url, "%s", url ? url : "");
  }
  if (!send_event(M_SYSTEM_REQUEST_DOWNLOAD_UPDATER, 0, 2)) {
    X_BriscaControl_isUpdatingFirmware = 0;
    return kDmsNoQueueSlot;
  }
  write_decimal(id, ++s.firmware_update_id);
  return 0;
}

uint32_t X_BriscaControl_X_TriggerUpdate(void*, const char* id) {
  const uint32_t gate = DmsQueryState_For_X_BriscaControl(17);
  if (gate != 0) return gate;
  uint32_t v = 0;
  if (!parse_id(id, &v) || v != S().firmware_update_id) return kDmsArgumentMismatch;
  if (DRTPF_Model_System_Trigger_Fwup() == 0) return 0;
  DMS_LOG(1, "update state is not valid\n");
  return kDmsActionFailed;
}

// ---- Channel scan --------------------------------------------------------------------------

uint32_t X_BriscaControl_X_StartChannelScan(void*, const char* wave, const char*, const char*,
                                            const char*, const char* scan_type,
                                            const char* area, char* container, char* scan_id) {
  const uint32_t gate = DmsQueryState_For_X_BriscaControl(1);
  if (gate != 0) return gate;
  State& s = S();
  const uint32_t w = wave_of(wave);
  uint32_t type = 0;
  long code = 0;
  bool ok = w != 0;
  if (ok && w == 1) {
    if (scan_type && std::strcmp(scan_type, "initial") == 0) type = 0;
    else if (scan_type && std::strcmp(scan_type, "rescan") == 0) type = 1;
    else ok = false;
    char* end = nullptr;
    errno = 0;
    code = area && *area ? std::strtol(area, &end, 0) : -1;
    if (!area || !*area || *end != 0 || errno != 0 || code < 0 || code > 0xFF) ok = false;
  }
  if (!ok) {
    write_decimal(scan_id, s.channel_scan_id);
    return kDmsBadArgument;
  }
  // Every check is done: only now is anything stored.
  const uint16_t previous = area_code();
  if (w == 1) {
    s.area_code_revert = previous;
    s.area_code_revert_flag = 1;
    if (type == 0) store_area_code(static_cast<uint16_t>(code));
  } else {
    s.area_code_revert_flag = 0;
  }
  s.scan_type = type;
  const uint32_t id = s.channel_scan_id + 1;
  X_BriscaControl_isChScanning = 1;
  // Running before the request goes: a scan that ends at once must not find its end (the
  // cleared scan flag, the state) written over by this start.
  const uint32_t before = s.items[kBzcItemChScanState];
  s.channel_scan_id = id;
  DRTPF_Model_System_SetScanFlag(1);
  set_item(kBzcItemChScanState, 0);
  if (!send_event(M_SYSTEM_REQUEST_START_CH_SCAN, static_cast<uint16_t>(id), w)) {
    X_BriscaControl_isChScanning = 0;
    s.channel_scan_id = id - 1;
    DRTPF_Model_System_SetScanFlag(0);
    set_item(kBzcItemChScanState, before);
    if (w == 1 && type == 0) store_area_code(previous);
    s.area_code_revert_flag = 0;
    write_decimal(scan_id, s.channel_scan_id);
    return kDmsNoQueueSlot;
  }
  write_text(container, kBzcChannelScanContainer);
  log_scan_event(kLogEventScanStart, w == 1 ? static_cast<uint32_t>(code) : 0);
  write_decimal(scan_id, id);
  return 0;
}

uint32_t X_BriscaControl_X_CancelChannelScan(void*, const char* scan_id) {
  const uint32_t gate = DmsQueryState_For_X_BriscaControl(2);
  if (gate != 0) return gate;
  State& s = S();
  uint32_t id = 0;
  if (!parse_id(scan_id, &id) || id != s.channel_scan_id) return kDmsArgumentMismatch;
  if (!send_event(M_DTVSCANNER_REQUEST_STOP_SCAN, static_cast<uint16_t>(id))) return kDmsNoQueueSlot;
  if (s.area_code_revert_flag) {
    store_area_code(s.area_code_revert);
    s.area_code_revert_flag = 0;
  }
  return 0;
}

uint32_t X_BriscaControl_X_StopChannelScan(void*, const char* scan_id) {
  State& s = S();
  if (X_BriscaControl_isChScanning) return kDmsActionFailed;
  uint32_t id = 0;
  if (!parse_id(scan_id, &id) || id != s.channel_scan_id) return kDmsArgumentMismatch;
  s.ch_scan_max = 0;
  s.ch_scan_progress = 0;
  s.ch_scan_percent = 0;
  set_item(kBzcItemChScanPercent, 0);
  return 0;
}

// ---- EPG scan ------------------------------------------------------------------------------

uint32_t X_BriscaControl_X_StartEpgScan(void*, const char* wave, const char*, const char*,
                                        char* container, char* scan_id) {
  const uint32_t gate = DmsQueryState_For_X_BriscaControl(4);
  if (gate != 0) return gate;
  State& s = S();
  const uint32_t w = wave_of(wave);
  if (w == 0) {
    write_decimal(scan_id, s.epg_scan_id);
    return kDmsBadArgument;
  }
  uint32_t answer = kDmsActionFailed;
  if (drtpf_model_peers().datetime_is_valid_date()) {
    s.epg_wave = w;
    X_BriscaControl_isEpgScanning = 1;
    s.epg_scan_canceled = 0;
    // Running before the request goes: an end that comes back at once is not written over.
    const uint32_t before = s.items[kBzcItemEpgScanState];
    s.epg_scan_id++;
    set_item(kBzcItemEpgScanState, 0);
    if (send_event(M_SYSTEM_REQUEST_START_EPG_SCAN, 0, w, 0, 1)) {
      write_text(container, kBzcEpgScanContainer);
      answer = 0;
    } else {
      X_BriscaControl_isEpgScanning = 0;
      s.epg_scan_id--;
      set_item(kBzcItemEpgScanState, before);
      answer = kDmsNoQueueSlot;
    }
  }
  write_decimal(scan_id, s.epg_scan_id);
  return answer;
}

uint32_t X_BriscaControl_X_StopEpgScan(void*, const char* scan_id) {
  const uint32_t gate = DmsQueryState_For_X_BriscaControl(5);
  if (gate != 0) return gate;
  uint32_t id = 0;
  if (!parse_id(scan_id, &id) || id != S().epg_scan_id) return kDmsArgumentMismatch;
  return send_event(M_EPG_REQUEST_STOP_UPDATE_ALL, 0) ? 0 : kDmsNoQueueSlot;
}

// ---- Board scan ----------------------------------------------------------------------------

uint32_t X_BriscaControl_X_StartBoardScan(void*, char* container, char* scan_id) {
  const uint32_t gate = DmsQueryState_For_X_BriscaControl(6);
  if (gate != 0) return gate;
  State& s = S();
  uint32_t answer = 0;
  if (X_BriscaControl_isBoardScanning) {
    DMS_LOG(1, "s_is_board_scanning = %d\n", X_BriscaControl_isBoardScanning.load());
    answer = kDmsActionFailed;
  } else {
    X_BriscaControl_isBoardScanning = 1;
    // Running before the request goes: a scan that ends at once (no channel can be tuned)
    // must not find its end written over by this start, or the state says running for ever.
    const uint32_t before = s.items[kBzcItemBoardScanState];
    const uint32_t percent = s.items[kBzcItemBoardScanPercent];
    s.board_scan_id++;
    set_item(kBzcItemBoardScanPercent, 0);
    set_item(kBzcItemBoardScanState, 0);
    if (!send_event(M_SYSTEM_REQUEST_START_BOARD_SCAN, 0, 3, 0, 2)) {
      X_BriscaControl_isBoardScanning = 0;
      s.board_scan_id--;
      set_item(kBzcItemBoardScanState, before);
      set_item(kBzcItemBoardScanPercent, percent);
      answer = kDmsNoQueueSlot;
    } else {
      write_text(container, kBzcBoardScanContainer);
    }
  }
  write_decimal(scan_id, s.board_scan_id);
  return answer;
}

uint32_t X_BriscaControl_X_StopBoardScan(void*, const char* scan_id, char* result, char* count) {
  DmsQueryState_For_X_BriscaControl(7);
  uint32_t id = 0;
  if (!parse_id(scan_id, &id) || id != S().board_scan_id) return kDmsArgumentMismatch;
  if (result) result[0] = 0;
  if (count) count[0] = 0;
  const dms_board_entry_t* entries = nullptr;
  uint32_t n = 0;
  if (dms_peers().board_get_list(&entries, &n) != 0) return 0;
  write_decimal(count, n);
  const std::string text = X_BriscaControl_BoardText(entries, n);
  if (result) std::memcpy(result, text.c_str(), text.size() + 1);
  dms_peers().board_release_list();
  return 0;
}

// ---- Reset and format ----------------------------------------------------------------------

uint32_t X_BriscaControl_X_ResetAll(void*, const char* clear_type) {
  flight_record_printf("[X_BZC]:");
  flight_record_printf("ResetAll\n");
  const uint32_t gate = DmsQueryState_For_X_BriscaControl(10);
  if (gate != 0) return gate;
  State& s = S();
  X_BriscaControl_isResetting = 1;
  DRTPF_PD_IncreaseProductGeneration();
  dms_peers().io_save_total_time();
  DRTPF_PD_Wifi_Reset();
  DRTPF_PD_Reset_OmbrelInfo();
  DRTPF_PD_Reset_TransCodeConfig();
  const uint32_t type = clear_type && std::strcmp(clear_type, "factory") == 0 ? 1 : 0;
  std::unique_lock<std::mutex> lock(s.dms_sem);
  s.clear_done = false;
  s.clear_waiting = true;
  if (!send_event(M_SYSTEM_REQUEST_CLEAR_FOR_DMS, 0, type)) {
    s.clear_waiting = false;
    X_BriscaControl_isResetting = 0;
    return kDmsNoQueueSlot;
  }
  const bool answered = wait_done(lock, s.clear_done);
  s.clear_waiting = false;
  if (!answered || s.clear_result != 0) {
    X_BriscaControl_isResetting = 0;
    return kDmsActionFailed;
  }
  return 0;
}

uint32_t X_BriscaControl_RequestRebootForSetting(void) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.dms_sem);
  s.reboot_done = false;
  s.reboot_waiting = true;
  if (!send_event(M_SYSTEM_REQUEST_PREPARE_FOR_REBOOT, 0)) {
    s.reboot_waiting = false;
    return kDmsNoQueueSlot;
  }
  const bool answered = wait_done(lock, s.reboot_done);
  s.reboot_waiting = false;
  return answered ? 0 : kDmsActionFailed;
}

uint32_t X_BriscaControl_RequestAntennaPower(uint32_t on) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.dms_sem);
  s.antenna_done = false;
  s.antenna_waiting = true;
  if (!send_event(M_ANTENNA_REQUEST_SET_VALUE, 0, 0, on)) {
    s.antenna_waiting = false;
    return kDmsNoQueueSlot;
  }
  const bool answered = wait_done(lock, s.antenna_done);
  s.antenna_waiting = false;
  return answered && s.lnb == 0 ? 0 : kDmsActionFailed;
}

uint32_t X_BriscaControl_X_FormatDrive(void*) {
  flight_record_printf("[X_BZC]:");
  flight_record_printf("FormatDrive\n");
  const uint32_t gate = DmsQueryState_For_X_BriscaControl(9);
  if (gate != 0) return gate;
  State& s = S();
  std::unique_lock<std::mutex> lock(s.dms_sem);
  s.format_done = false;
  s.format_waiting = true;
  if (!send_event(M_RECORDER_REQUEST_FORMAT_HDD_FOR_DMS, 0)) {
    s.format_waiting = false;
    return kDmsNoQueueSlot;
  }
  const bool answered = wait_done(lock, s.format_done);
  s.format_waiting = false;
  return answered && s.format_result == kFormatDone ? 0 : kDmsActionFailed;
}

uint32_t X_BriscaControlAdaptor_Initialize(X_BriscaControlAdaptorTable* table) {
  if (!S().initialised) X_BriscaControlAdaptor_InitializeAdaptor();
  if (!table) return 0;
  std::memset(table, 0, sizeof(*table));
  table->X_UpdateFirmware = X_BriscaControl_X_UpdateFirmware;
  table->X_UpdateFirmwareRemote = X_BriscaControl_X_UpdateFirmwareRemote;
  table->X_TriggerUpdate = X_BriscaControl_X_TriggerUpdate;
  table->X_StartChannelScan = X_BriscaControl_X_StartChannelScan;
  table->X_CancelChannelScan = X_BriscaControl_X_CancelChannelScan;
  table->X_StopChannelScan = X_BriscaControl_X_StopChannelScan;
  table->X_StartEpgScan = X_BriscaControl_X_StartEpgScan;
  table->X_StopEpgScan = X_BriscaControl_X_StopEpgScan;
  table->X_StartBoardScan = X_BriscaControl_X_StartBoardScan;
  table->X_StopBoardScan = X_BriscaControl_X_StopBoardScan;
  table->X_FormatDrive = X_BriscaControl_X_FormatDrive;
  table->X_ResetAll = X_BriscaControl_X_ResetAll;
  X_BriscaControl_FillSettingActions(table);
  X_BriscaControl_FillTuningActions(table);
  return 0;
}

}  // extern "C"

uint32_t bzc_answer_timeout_ms() { return S().timeout_ms.load(); }

BzcScanState X_BriscaControl_ScanStateForTest() {
  State& s = S();
  return {s.channel_scan_id, s.epg_scan_id, s.board_scan_id, s.firmware_update_id,
          s.ch_scan_max, s.ch_scan_progress, s.ch_scan_percent, s.epg_scan_percent};
}

void X_BriscaControl_ResetForTest(uint32_t answer_timeout_ms) {
  State& s = S();
  X_BriscaControl_isResetting = 0;
  X_BriscaControl_isChScanning = 0;
  X_BriscaControl_isEpgScanning = 0;
  X_BriscaControl_isBoardScanning = 0;
  X_BriscaControl_isUpdatingFirmware = 0;
  X_BriscaControl_isSetTuning = 0;
  s.epg_scan_canceled = 0;
  s.channel_scan_id = s.epg_scan_id = s.board_scan_id = s.firmware_update_id = 0;
  s.scan_type = s.ch_scan_max = s.ch_scan_progress = s.ch_scan_percent = 0;
  s.epg_scan_percent = 0;
  s.epg_wave = 1;
  for (uint32_t i = 0; i < 6; ++i) s.items[i] = i % 2 == 0 ? 3 : 0;
  s.area_code_revert = 0;
  s.area_code_revert_flag = 0;
  {
    std::lock_guard<std::mutex> lock(s.firmware_lock);
    s.firmware_url[0] = 0;
    s.wait_trigger_running = false;
  }
  {
    std::lock_guard<std::mutex> lock(s.dms_sem);
    s.clear_waiting = s.clear_done = false;
    s.format_waiting = s.format_done = false;
    s.reboot_waiting = s.reboot_done = false;
    s.antenna_waiting = s.antenna_done = false;
    s.clear_result = s.format_result = s.lnb = 0;
  }
  // The next initialisation makes the adaptor's queue again (a test resets the runtime).
  s.initialised = false;
  s.timeout_ms = answer_timeout_ms ? answer_timeout_ms : kBzcAnswerTimeoutMs;
}
