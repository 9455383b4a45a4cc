#include "tuner-server/models/recorder/recScheduler/rec_util.h"

#include <cstdio>
#include <cstring>

#include "tuner-server/runtime/core/pmo_time.h"

const char* RecUtil_pmo_time_toStr(int64_t t, char buffer[32]) {
  _pmo_datetime_t dt{};
  pmo_time_to_datetime(t, &dt);
  std::snprintf(buffer, 32, "%4d/%02d/%02d %02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour,
                dt.minute, dt.second);
  return buffer;
}

const char* _Bool_in_toStr(bool value) { return value ? "TRUE" : "FALSE"; }

const char* RecUtil_week_toStr(int32_t weekday) {
  static const char* const kNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  return weekday >= 0 && weekday < 7 ? kNames[weekday] : "";
}

const char* RecRepeatFlag_toStrBuf(uint32_t repeat, char buffer[32]) {
  buffer[0] = '\0';
  if ((repeat & 0x7F) == 0) {
    std::strcpy(buffer, "ONCE");
    return buffer;
  }
  for (int d = 0; d < 7; ++d) {
    if (repeat & (1u << d)) {
      std::strcat(buffer, RecUtil_week_toStr(d));
      std::strcat(buffer, ",");
    }
  }
  return buffer;
}

const char* RecRepeatFlag_toStr(uint32_t repeat) {
  static char s_buffer[32];
  return RecRepeatFlag_toStrBuf(repeat, s_buffer);
}

const char* RecSchedTimerType_toStr(uint32_t type) {
  switch (type) {
    case 100: return "REC_TIMER_SCHED_TYPE_SELECT_CHANNEL";
    case 101: return "REC_TIMER_SCHED_TYPE_START_RECORDING";
    case 102: return "REC_TIMER_SCHED_TYPE_STOP_RECORDING";
    case 103: return "REC_TIMER_SCHED_TYPE_CANCEL";
    case 104: return "REC_TIMER_SCHED_TYPE_OTR";
    case 105: return "REC_TIMER_SCHED_TYPE_OTR_CANCEL";
    case 106: return "REC_TIMER_SCHED_TYPE_RESERVATION_ACTIVATED";
    case 107: return "REC_TIMER_SCHED_TYPE_RESERVATION_ACTIVATED_CANCEL";
    case 108: return "REC_TIMER_SCHED_TYPE_NEXT_RESERVATION_CHECK";
    case 109: return "REC_TIMER_SCHED_TYPE_NEXT_RESERVATION_CHECK_CANCEL";
    case 110: return "REC_TIMER_SCHED_TYPE_HANDOVER_WATCH";
    case 111: return "REC_TIMER_SCHED_TYPE_HANDOVER_WATCH_CANCEL";
    case 210: return "REC_TIMER_SCHED_TYPE_WAIT_TOT";
    case 211: return "REC_TIMER_SCHED_TYPE_WAIT_TOT_CANCEL";
    default: return "";
  }
}

const char* RecReservationState_toStr(uint32_t state) {
  switch (state) {
    case 0: return "RecReservationState_IDLE";
    case 100: return "RecReservationState_SELECTING";
    case 101: return "RecReservationState_WAIT_START_REC";
    case 102: return "RecReservationState_STARTING_REC";
    case 103: return "RecReservationState_REC";
    case 104: return "RecReservationState_STOPPING_REC";
    case 105: return "RecReservationState_STOPPING_OTR";
    default: return "";
  }
}

const char* RecSched_RsrvError_toStr(uint32_t result) {
  switch (result) {
    case 0: return "DRTPF_RECORDER_RSRV_NOERR";
    case 0x80020001: return "DRTPF_RECORDER_RSRV_ERR_EVENT_OVER";
    case 0x80020002: return "DRTPF_RECORDER_RSRV_ERR_EVENT_OVERLAP";
    case 0x80020003: return "DRTPF_RECORDER_RSRV_ERR_REQUEST_PASSWORD";
    case 0x80020004: return "DRTPF_RECORDER_RSRV_ERR_PASSWORD_DISAGREEMENT";
    case 0x80020008: return "DRTPF_RECORDER_RSRV_ERR_CANNOT_SET";
    case 0x80020009: return "DRTPF_RECORDER_RSRV_ERR_NOT_INITIALIZED";
    case 0x8002000A: return "DRTPF_RECORDER_RSRV_ERR_PRIOR_TO_RECORGING_RSRV";
    case 0x8002000B: return "DRTPF_RECORDER_RSRV_ERR_PAST_END_TIME";
    case 0x8002000C: return "DRTPF_RECORDER_RSRV_ERR_CANNOT_GET_EPG";
    case 0x8002000D: return "DRTPF_RECORDER_RSRV_ERR_CANNOT_TIME_LIMIT";
    case 0x8002000E: return "DRTPF_RECORDER_RSRV_ERR_CANNOT_TIME_S_E_SAME";
    case 0x8002000F: return "DRTPF_RECORDER_RSRV_ERR_HDDFULL_OVER";
    case 0x80020020: return "DRTPF_RECORDER_RSRV_ERR_ON_RECORDING";
    case 0x80020021: return "DRTPF_RECORDER_RSRV_ERR_CANNOT_CANCEL";
    case 0x80020022: return "DRTPF_RECORDER_RSRV_ERR_CANNOT_FIND";
    default: return "unknown";
  }
}

const char* RecErrNotifyType_toStr(uint32_t type) {
  static const char* const kNames[] = {
      "REC_ERR_NOTIFY_TYPE_NOERR",           "REC_ERR_NOTIFY_TYPE_NO_HDD",
      "REC_ERR_NOTIFY_TYPE_HDD_FAILURE",     "REC_ERR_NOTIFY_TYPE_HDD_FULL",
      "REC_ERR_NOTIFY_TYPE_HDD_DETECTING",   "REC_ERR_NOTIFY_TYPE_TITLE_NUM_MAX",
      "REC_ERR_NOTIFY_TYPE_NO_SYNC",         "REC_ERR_NOTIFY_TYPE_NO_TOT",
      "REC_ERR_NOTIFY_TYPE_SERVICE",         "REC_ERR_NOTIFY_TYPE_RES_PAST_END_TIME",
      "REC_ERR_NOTIFY_TYPE_RES_MIDDLE_OF_PERIOD", "REC_ERR_NOTIFY_TYPE_RES_ABORTED",
      "REC_ERR_NOTIFY_TYPE_ON_REC_RESV",     "REC_ERR_NOTIFY_TYPE_REC_RSRV_START"};
  return type >= 1 && type <= 14 ? kNames[type - 1] : "";
}

const char* RecQuality_toStr(uint32_t quality) {
  switch (quality) {
    case 0: return "RecQuality_DR";
    case 1: return "RecQuality_AVC_HI_RES";
    case 2: return "RecQuality_AVC_MID_RES";
    case 3: return "RecQuality_AVC_LOW_RES";
    case 5: return "RecQuality_KEEP_SETTING";
    default: return "RecQuality_UNKNOWN";
  }
}

const char* RecReservationUpdateState_toStr(uint32_t state) {
  switch (state) {
    case 1: return "RecReservationUpdateState_NEWLY_ADDED";
    case 2: return "RecReservationUpdateState_MODIFIED";
    case 3: return "RecReservationUpdateState_SYNCED";
    default: return "RecReservationUpdateState_UNKOWN";
  }
}
