#include "tuner-server/media-server/adaptor_gates.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/services/communication_controller.h"
#include "tuner-server/media-server/brisca_control_flags.h"
#include "tuner-server/media-server/dms_log.h"
#include "tuner-server/events/dms_peers.h"
#include "tuner-server/models/core/log_sender.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/proxy/models/media_server_adaptors.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

constexpr uint32_t kPlayOutIdle = 1;
constexpr int32_t kUnread = -1;

// Initial-setting values read on first use.
std::atomic<int32_t> g_parental_method{kUnread};
std::atomic<int32_t> g_recording_live_play{kUnread};
// Live opens of the contents controller running now (DmsQueryState_LiveOpenBegins).
std::atomic<int32_t> g_live_opens{0};

int32_t parental_method() {
  int32_t m = g_parental_method.load();
  if (m == kUnread) {
    m = static_cast<int32_t>(dms_peers().setting_parental_method());
    g_parental_method = m;
  }
  return m;
}

int32_t recording_live_play() {
  int32_t v = g_recording_live_play.load();
  if (v == kUnread) {
    v = static_cast<int32_t>(dms_peers().setting_recording_live_play());
    g_recording_live_play = v;
  }
  return v;
}

bool recording(uint32_t status) { return status >= 2 && status <= 4; }

// The first word of the play-out status; "nothing plays out" when the recorder cannot say.
uint32_t playout_first_word() {
  uint32_t status[2] = {kPlayOutIdle, 0};
  if (dms_peers().playout_status(status) != 0) return kPlayOutIdle;
  return status[0];
}

uint32_t playout_check() {
  if (playout_first_word() == kPlayOutIdle) return 0;
  DMS_LOG(1, "録画コンテンツ再生中なので拒絶\n");
  return kDmsBusyViewing;
}

// The busy number of a running reset or scan, in this order, else 0.
uint32_t reset_or_scan() {
  if (X_BriscaControl_isResetting) return kDmsQueryBusyResetting;
  if (X_BriscaControl_isChScanning) return kDmsQueryBusyChScanning;
  if (X_BriscaControl_isEpgScanning) return kDmsQueryBusyEpgScanning;
  if (X_BriscaControl_isBoardScanning) return kDmsQueryBusyBoardScanning;
  return 0;
}

void send_to_models(uint32_t type) {
  const int32_t queue = gModelQueue.load();
  if (!model_queue_routable(static_cast<uint32_t>(queue))) return;
  const uint64_t params[5] = {};
  drtpfevent_send(queue, type, static_cast<uint16_t>(gDmsQueue.load()), params);
}

// ---- System manager ----

uint32_t start_dtv_play(void*, uint32_t source, uint32_t service_id, uint32_t frequency,
                        uint32_t ts_id, uint32_t no_trace, uint32_t rating, uint32_t low_layer) {
  // From the gate to the posted play request: a guide update the DMS task is about to start
  // for the scan cancelled here is either started before the request (which stops it) or not.
  std::lock_guard<std::mutex> hand_over(X_BriscaControl_TunerHandOverLock());
  uint32_t answer = DmsQueryState_For_SystemManagerAdaptor(kDmsPurposeLiveStart);
  const int32_t method = parental_method();
  if (answer == 0 && method == 2) {
    uint8_t on_air = 0;
    if (dms_peers().epg_event_rating(static_cast<uint8_t>(source),
                                     static_cast<uint16_t>(service_id), pmo_time_getsystem(),
                                     &on_air) == 0 &&
        on_air > rating)
      answer = kDmsQueryParentalLock;
  }
  X_BriscaControl_SetTuningFlagCancel();
  DRTPF_PD_Communication_TrafficPolicing(1, 1);
  if (answer == kDmsQueryBusyEpgScanning) {
    // Live viewing takes the tuner from a running EPG or channel scan.
    DMS_LOG(1, "DMS_QUERY_BUSY_EPG_SCANNING\n");
    flight_record_printf("[SysManAdp] DMS_QUERY_BUSY_EPG_SCANNING\n");
    X_BriscaControl_SetEpgScanFlagCancel();
  } else if (answer == kDmsQueryBusyChScanning) {
    DMS_LOG(1, "DMS_QUERY_BUSY_CH_SCANNING\n");
    flight_record_printf("[SysManAdp] DMS_QUERY_BUSY_CH_SCANNING\n");
    X_BriscaControl_SetChScanFlagCancel();
  } else {
    DRTPF_PD_Communication_TrafficPolicing(1, 0);
    if (answer == kDmsQueryParentalLock) {
      DMS_LOG(1, "DMS_QUERY_ERR_PARENTAL_LOCK\n");
      flight_record_printf("[SysManAdp] dms is busy, ret = %d\n", static_cast<int>(answer));
      return answer;
    }
    DMS_LOG(1, "dms is busy, ret = %d\n", static_cast<int>(answer));
    flight_record_printf("[SysManAdp] dms is busy, ret = %d\n", static_cast<int>(answer));
    if (answer != 0) return answer;
  }
  if (dms_peers().tuner_rec_unit_transferring() == 0)
    DRTPF_PD_Player_DisableThroughTsOutUntilChannelChangeComplete();
  flight_record_printf(
      "[SysManAdp] 視聴開始 source = %d, service_id = 0x%04x, freq = %d, ts_id = 0x%04x, "
      "no_trace = %d\n",
      static_cast<int>(source), service_id, static_cast<int>(frequency), ts_id,
      static_cast<int>(no_trace));
  DRTPF_Model_System_StartDtvPlayWithSelectChannel(
      static_cast<int32_t>(source), static_cast<int32_t>(service_id),
      static_cast<int32_t>(frequency), static_cast<int32_t>(ts_id), no_trace, low_layer,
      static_cast<uint16_t>(gDmsQueue.load()));
  return 0;
}

uint32_t stop_dtv_play(void*) {
  const uint32_t answer = DmsQueryState_For_SystemManagerAdaptor(kDmsPurposeLiveStop);
  DMS_LOG(1, "StopDtvPlay query_result = %d\n", static_cast<int>(answer));
  flight_record_printf("[SysManAdp] StopDtvPlay query_result = %d\n", static_cast<int>(answer));
  if (answer != 0) return 0;  // a reset, scan or update keeps the tuner
  DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 0);
  DRTPF_Model_System_StopDtvPlay();
  DRTPF_PD_Communication_TrafficPolicing(1, 0);
  return 0;
}

uint32_t lock_thumbnail(void*) {
  dms_peers().recorder_thumbnail_lock();
  return 0;
}

uint32_t unlock_thumbnail(void*) {
  dms_peers().recorder_thumbnail_unlock();
  return 0;
}

uint32_t is_live_available(void*, uint32_t source, uint32_t service_id) {
  uint8_t rec_source = 0;
  uint16_t rec_service = 0;
  const uint32_t status = dms_peers().recorder_status_with_service(&rec_source, &rec_service);
  if (!recording(status)) return 1;
  return (rec_source == source && rec_service == service_id && recording_live_play() != 0) ? 1
                                                                                            : 0;
}

uint32_t get_share_name(void*, char* buffer, uint32_t length) {
  if (buffer && length > 0) MacPD_getShareName(buffer, length);
  return 0;
}

const SystemManagerAdaptorInterface kSystemManager = {
    start_dtv_play, stop_dtv_play,     lock_thumbnail,
    unlock_thumbnail, is_live_available, get_share_name,
};

// ---- Log sender ----

uint32_t send_syslog_event(void*, uint32_t kind, uint32_t value1, uint32_t value2,
                           const char* text1, uint32_t length1, const char* text2,
                           uint32_t length2) {
  return DRTPF_Model_LogSender_SendSyslogEvent(kind, value1, value2, text1, length1, text2,
                                               length2);
}
uint32_t set_live_start_state_flag(void*, uint32_t flag) {
  DRTPF_Model_LogSender_SetLiveStartStateFlag(flag);
  return 0;
}
uint32_t set_timer(void*) {
  DRTPF_Model_LogSender_SetTimer();
  return 0;
}
uint32_t cansel_timer(void*) {
  return static_cast<uint32_t>(DRTPF_Model_LogSender_CanselTimer());
}
uint32_t set_seek_flag(void*, uint32_t flag) {
  DRTPF_Model_LogSender_SetSeekFlag(flag);
  return 0;
}
uint32_t get_seek_flag(void*) { return DRTPF_Model_LogSender_GetSeekFlag(); }

const LogSenderAdaptorInterface kLogSender = {
    send_syslog_event, set_live_start_state_flag, set_timer,
    cansel_timer,      set_seek_flag,             get_seek_flag,
};

// ---- Recorder ----

uint32_t get_title_info(uint32_t uid, uint32_t* length, uint32_t* source, uint32_t* service_id,
                        uint8_t* status, uint32_t* quality, uint32_t rating, uint8_t* flag) {
  dms_title_info_t info{};
  if (dms_peers().recorder_title_info(uid, &info) != 0) return 1;
  if (parental_method() == 2 && info.age_rating > rating) return 2;
  if (length) *length = info.length_seconds;
  if (source) {
    switch (info.input_source) {
      case 2: *source = 2; break;
      case 3:
      case 4: *source = 3; break;
      default: *source = 1; break;
    }
  }
  if (service_id) *service_id = info.service_id;
  if (status) *status = 0;
  if (quality) *quality = (info.quality >= 1 && info.quality <= 4) ? info.quality : 0;
  if (flag) *flag = info.flag;
  return 0;
}

void play_status_change_notify() {
  uint32_t status[2] = {};
  if (dms_peers().playout_status(status) != 0) return;
  const int32_t queue = gDmsQueue.load();
  if (!model_queue_routable(static_cast<uint32_t>(queue))) return;
  const uint64_t params[5] = {status[0], status[1], 0, 0, 0};
  drtpfevent_send(queue, M_NOTIFY_RECORDER_PLAYTSOUT_STATUS_CHANGE, 0, params);
}

uint32_t open_play_ts_out(uint32_t uid, uint32_t moving) {
  const uint32_t answer = DmsQueryState_For_RecorderAdaptor(kDmsPurposePlayOutOpen);
  // The play-out takes the tuner from a running EPG or channel scan; a board scan stays.
  if (answer == kDmsQueryBusyEpgScanning)
    send_to_models(M_EPG_REQUEST_STOP_UPDATE_ALL);
  else if (answer == kDmsQueryBusyChScanning)
    send_to_models(M_DTVSCANNER_REQUEST_STOP_SCAN);
  DRTPF_PD_Communication_TrafficPolicing(1, 1);
  return dms_peers().playout_open(uid, moving, play_status_change_notify);
}

uint32_t close_play_ts_out() {
  const uint32_t ret = dms_peers().playout_close();
  DRTPF_PD_Communication_TrafficPolicing(1, 0);
  return ret;
}

uint32_t get_status_play_ts_out(uint8_t out[8]) {
  uint32_t status[2] = {};
  const uint32_t ret = dms_peers().playout_status(status);
  std::memcpy(out, status, sizeof(status));
  return ret;
}

uint32_t get_playtime_play_ts_out(uint32_t* play_time) {
  return dms_peers().playout_playtime(play_time);
}

uint32_t seek_play_ts_out(uint32_t words[2]) { return dms_peers().playout_seek(&words[0]); }
uint32_t start_play_ts_out() { return dms_peers().playout_start(); }
uint32_t stop_play_ts_out() { return dms_peers().playout_stop(); }

const RecoderAdaptorInterface kRecorder = {
    get_title_info,         open_play_ts_out,         close_play_ts_out,
    get_status_play_ts_out, get_playtime_play_ts_out, seek_play_ts_out,
    start_play_ts_out,      stop_play_ts_out,
};

}  // namespace

uint32_t DmsQueryState_Initialize() { return 0; }

void DmsQueryState_LiveOpenBegins() { ++g_live_opens; }
void DmsQueryState_LiveOpenEnds() { --g_live_opens; }

uint32_t DmsQueryState_For_X_BriscaControl(uint32_t purpose) {
  DMS_LOG(1, "purpose = %d\n", static_cast<int>(purpose));
  uint8_t state = 0;
  dms_peers().system_get_state(&state);
  const model_peers_t& models = drtpf_model_peers();
  const uint32_t rec_status = models.recorder_get_status();
  const bool rec_start_stop = models.recorder_is_on_recording_process(0) != 0;
  switch (purpose) {
    case 2: return X_BriscaControl_isChScanning ? 0 : kDmsNoChScan;
    case 5: return X_BriscaControl_isEpgScanning ? 0 : kDmsNoEpgScan;
    case 7: return X_BriscaControl_isBoardScanning ? 0 : kDmsNoBoardScan;
    case 15: return X_BriscaControl_isSetTuning ? 0 : kDmsActionFailed;
    case 17: return X_BriscaControl_isUpdatingFirmware ? 0 : kDmsNoFirmwareUpdate;
    case 9:
      if (rec_status == 4) return kDmsBusyRecorder;
      return playout_check();
    case 19:
      if (recording(rec_status)) return kDmsBusyRecorder;
      return playout_check();
    case 0: case 1: case 4: case 6: case 8: case 10: case 14: case 16:
      break;
    default:
      return 0;
  }
  if (recording(rec_status)) return kDmsBusyRecorder;
  if (rec_start_stop) return kDmsBusyRecStartStop;
  if ((state >= 1 && state <= 3) || g_live_opens.load() > 0 ||
      dms_peers().system_live_starts_queued() > 0)
    return kDmsBusySystemChanging;
  if (state == 4 && !dms_peers().system_stop_timer_running()) {
    if (!X_BriscaControl_isSetTuning) return kDmsBusyViewing;
    // The live viewing is the vendor's own tuning: it gives way.
    X_BriscaControl_isSetTuning = 0;
    return 0;
  }
  if (X_BriscaControl_isResetting) return kDmsBusyResetting;
  if (X_BriscaControl_isChScanning) return kDmsBusyChScan;
  if (X_BriscaControl_isEpgScanning) return kDmsBusyEpgScan;
  if (X_BriscaControl_isBoardScanning) return kDmsBusyBoardScan;
  if (X_BriscaControl_isUpdatingFirmware) return kDmsBusyFirmware;
  return playout_check();
}

uint32_t DmsQueryState_For_SystemManagerAdaptor(uint32_t purpose) {
  DMS_LOG(1, "purpose = %d\n", static_cast<int>(purpose));
  if (purpose != kDmsPurposeLiveStart && purpose != kDmsPurposeLiveStop) return 0;
  if (const uint32_t busy = reset_or_scan()) return busy;
  if (purpose == kDmsPurposeLiveStop && X_BriscaControl_isUpdatingFirmware)
    return kDmsQueryBusyFirmware;
  return 0;
}

uint32_t DmsQueryState_For_RecorderAdaptor(uint32_t purpose) {
  DMS_LOG(1, "purpose = %d\n", static_cast<int>(purpose));
  if (purpose != kDmsPurposePlayOutOpen) return 0;
  if (X_BriscaControl_isChScanning) return kDmsQueryBusyChScanning;
  if (X_BriscaControl_isEpgScanning) return kDmsQueryBusyEpgScanning;
  if (X_BriscaControl_isBoardScanning) return kDmsQueryBusyBoardScanning;
  return 0;
}

uint32_t DmsQueryState_For_X_ScheduledRecording(uint32_t purpose) {
  DMS_LOG(1, "purpose = %d\n", static_cast<int>(purpose));
  if (X_BriscaControl_isResetting) return kDmsBusyResetting;
  if (X_BriscaControl_isUpdatingFirmware) return kDmsBusyFirmware;
  if (purpose == 258 && (X_BriscaControl_isChScanning || X_BriscaControl_isEpgScanning ||
                         X_BriscaControl_isBoardScanning))
    return kDmsBusyChScan;
  return 0;
}

uint32_t DmsQueryState_For_Ombrel(uint32_t purpose) {
  DMS_LOG(1, "purpose = %d\n", static_cast<int>(purpose));
  if (X_BriscaControl_isResetting || X_BriscaControl_isUpdatingFirmware) return 1;
  if (X_BriscaControl_isChScanning) return 2;
  return 0;
}

void DmsAdaptors_ResetForTest() {
  g_parental_method = kUnread;
  g_recording_live_play = kUnread;
  g_live_opens = 0;
}

extern "C" {
const SystemManagerAdaptorInterface* SystemManagerAdaptor_GetInterface(void) {
  return &kSystemManager;
}
const LogSenderAdaptorInterface* LogSenderAdaptor_GetInterface(void) { return &kLogSender; }
const RecoderAdaptorInterface* RecoderAdaptor_GetInterface(void) { return &kRecorder; }
}
