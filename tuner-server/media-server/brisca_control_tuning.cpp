// The vendor control adaptor's antenna tuning with its watch timer, the tuner signal and
// input, the transcoder and user-account settings, and the last-channel, last-content and
// state reports.
//
// A tuning for antenna adjustment holds a 10 s timer of the timer model; every X_SetTuning
// and X_GetOfdmTunerInfo renews it, and its time-up (handled on the DMS task) ends the
// tuning. Timer requests go one at a time under their own lock and wait for the reply on the
// adaptor's own queue "X_ACS_TunerSetting", at most the answer bound; a reply that comes
// after its request gave up is recognised by its transaction and dropped.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/transcode_quality.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/media-server/adaptor_gates.h"
#include "tuner-server/media-server/brisca_control_adaptor.h"
#include "tuner-server/media-server/dms_log.h"
#include "tuner-server/models/core/demo_model.h"
#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/core/timer_model.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

constexpr uint32_t kWatchSeconds = 10;
constexpr uint32_t kWatchTag = 1;
constexpr int32_t kTunerSettingQueueSlots = 10;
constexpr const char* kTunerSettingQueueName = "X_ACS_TunerSetting";
constexpr uint32_t kNotifyUserSettingChanged = 0x2011009A;

constexpr uint32_t kPrefLastServiceId[3] = {261, 265, 269};
constexpr uint32_t kPrefLastInputSource = 274;
constexpr uint32_t kPrefOmbrelType = 2902;
constexpr uint32_t kPrefOmbrelUser = 2903;      // 200 bytes
constexpr uint32_t kPrefOmbrelPassword = 3103;  // 200 bytes
constexpr uint32_t kPrefOmbrelInterval = 3303;  // 4 bytes

struct Tuning {
  std::mutex cmd_lock;  // one timer request at a time
  std::atomic<int32_t> queue{0};
  std::atomic<uint32_t> timer_id{0};
  uint16_t transaction = 0;  // under cmd_lock
};
Tuning& T() {
  static Tuning t;
  return t;
}

uint32_t wave_number(const char* wave) {
  if (!wave) return 0;
  if (std::strcmp(wave, "tb") == 0) return 1;
  if (std::strcmp(wave, "bs") == 0) return 2;
  if (std::strcmp(wave, "cs") == 0) return 3;
  return 0;
}

bool parse_decimal(const char* text, unsigned long* out) {
  if (!text || !*text || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (*end != 0 || errno != 0) return false;
  *out = v;
  return true;
}

int64_t mono_ms() { return pmo_clock_mono_ns() / 1000000; }

void put_text(char* out, const char* text) {
  if (out) std::snprintf(out, 128, "%s", text ? text : "");
}

// Asks a model for a watch-timer operation and waits for its reply on the adaptor's queue.
int32_t process_event_sync(int32_t queue, uint32_t command, uint64_t p1, uint64_t p2, uint64_t p3,
                           uint64_t p4, _event_t* reply) {
  Tuning& t = T();
  std::lock_guard<std::mutex> lock(t.cmd_lock);
  const int32_t own = t.queue.load();
  if (own < 1 || !model_queue_routable(static_cast<uint32_t>(queue)) || pmo_msgq_is_full(queue))
    return -1;
  t.transaction = drtpfevent_next_transaction(t.transaction);
  _event_t request;
  drtpfevent_initialize(&request, M_TIMER_REQUEST_WATCH_TIMER, t.transaction,
                        static_cast<uint16_t>(own), command, p1, p2, p3, p4);
  if (drtpfevent_post(queue, request) != 0) return -1;
  const int64_t deadline = mono_ms() + bzc_answer_timeout_ms();
  for (;;) {
    const int64_t left = deadline - mono_ms();
    if (left <= 0) break;
    _event_t e{};
    if (pmo_msgq_read_timed(own, &e, static_cast<int32_t>(left)) != 1) break;
    if (e.header.transactionId != t.transaction) {
      DMS_LOG(1, "late timer reply dropped\n");
      continue;
    }
    if (e.header.type != M_TIMER_REPLY_WATCH_TIMER) return -1;
    if (reply) *reply = e;
    return 0;
  }
  DMS_LOG(1, "no answer from the timer model\n");
  return -1;
}

void stop_tuning() {
  DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(0, 0);
  DRTPF_Model_System_StopDtvPlay();
  X_BriscaControl_isSetTuning = 0;
}

// The last input source and the last service of each wave whose first remote-control key is
// in its channel list.
void last_channels(uint8_t* code, uint16_t ids[3]) {
  uint8_t source = 0;
  DRTPF_Model_Pref_GetData(kPrefLastInputSource, &source, 1);
  for (int i = 0; i < 3; i++) ids[i] = 0xFFFF;
  if (source < 1 || source > 3) {
    *code = 255;
    return;
  }
  *code = static_cast<uint8_t>(source + 9);
  const model_peers_t& models = drtpf_model_peers();
  for (uint8_t wave = 1; wave <= 3; wave++) {
    const uint16_t* keys = nullptr;
    uint16_t first = 0xFFFF;
    if (models.player_get_remocon_key_list(&keys, wave) == 0 && keys) {
      for (int k = 0; k < 12; k++)
        if (keys[k] != 0xFFFF) {
          first = keys[k];
          break;
        }
    }
    if (first == 0xFFFF) DMS_LOG(1, "list is empty\n");
    if (first != 0xFFFF && DRTPF_Model_SearchChannelIndex(first, wave) != kModelSearchNotFound) {
      uint16_t last = 0;
      DRTPF_Model_Pref_GetData(kPrefLastServiceId[wave - 1], &last, 2);
      if (last != 0) ids[wave - 1] = last;
    }
    models.player_release_remocon_key_list();
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* quality_name(uint32_t q) {
  static const char* const names[] = {"direct", "high", "mid", "low", "lowest"};
  return q <= 4 ? names[q] : "high";
}

}  // namespace

uint32_t X_BriscaControl_InitializeTuning() {
  Tuning& t = T();
  std::lock_guard<std::mutex> lock(t.cmd_lock);
  t.timer_id = 0;
  // A second initialisation keeps the queue that is still there.
  const int32_t held = t.queue.load();
  const char* name = held > 0 ? pmo_msgq_get_name(held) : nullptr;
  if (name && std::strcmp(name, kTunerSettingQueueName) == 0) {
    pmo_msgq_clear(held);
    return 0;
  }
  const int32_t q = pmo_msgq_create(kModelEventSize, kTunerSettingQueueSlots, kTunerSettingQueueName);
  t.queue = q > 0 ? q : 0;
  return q > 0 ? 0 : kDmsActionFailed;
}

uint32_t X_BriscaControl_TuningTimerIdForTest() { return T().timer_id; }

extern "C" {

uint32_t X_BriscaControl_setPollingTimer(void) {
  Tuning& t = T();
  if (t.timer_id != 0) return 0;
  _event_t reply{};
  if (process_event_sync(gTimerQueue.load(), kTimerAdd, static_cast<uint64_t>(gDmsQueue.load()),
                         kWatchSeconds, 0, kWatchTag, &reply) == 0 &&
      reply.params[0] == 0) {
    t.timer_id = static_cast<uint32_t>(reply.params[1]);
    DMS_LOG(1, "_xActionSetTuningTimerId = %d\n", static_cast<int>(t.timer_id.load()));
    return 0;
  }
  // No timer: the tuning stops at once through a time-up of our own.
  t.timer_id = 1;
  const int32_t dms = gDmsQueue.load();
  if (dms > 0 && !pmo_msgq_is_full(dms)) {
    _event_t e;
    drtpfevent_initialize(&e, M_NOTIFY_TIMER_TIMEUP, 0, 0, static_cast<uint64_t>(gModelQueue.load()),
                          1, kWatchTag, 0, 0);
    drtpfevent_post(dms, e);
  }
  return static_cast<uint32_t>(-1);
}

uint32_t X_BriscaControl_cancelStopTimer(void) {
  Tuning& t = T();
  const uint32_t id = t.timer_id.exchange(0);
  if (id == 0) return 0;
  DMS_LOG(1, "Canceling shutdown request.\n");
  _event_t reply{};
  return process_event_sync(gTimerQueue.load(), kTimerDelete, 0, 0, id, 0, &reply) == 0
             ? 0
             : static_cast<uint32_t>(-1);
}

void X_BriscaControl_OnTuningTimeUp(void) {
  T().timer_id = 0;
  if (DmsQueryState_For_X_BriscaControl(15) == 0) {
    DMS_LOG(1, "stop set tuning\n");
    stop_tuning();
  }
}

uint32_t X_BriscaControl_X_SetTuning(void*, const char* wave, const char* frequency) {
  const uint32_t w = wave_number(wave);
  unsigned long freq = 0;
  if (w == 0 || !parse_decimal(frequency, &freq) || freq > 0x7FFFFFFFul) return kDmsBadArgument;
  if (freq != 0) {
    const uint32_t gate = DmsQueryState_For_X_BriscaControl(14);
    if (gate != 0) return gate;
    X_BriscaControl_isSetTuning = 1;
    DRTPF_PD_Player_DisableThroughTsOutUntilChannelChangeComplete();
    DRTPF_Model_System_StartDtvPlayWithSelectChannel(static_cast<int32_t>(w), 0,
                                                      static_cast<int32_t>(freq), 0, 1, 0,
                                                      static_cast<uint16_t>(gDmsQueue.load()));
    X_BriscaControl_cancelStopTimer();
    X_BriscaControl_setPollingTimer();
    return 0;
  }
  const uint32_t gate = DmsQueryState_For_X_BriscaControl(15);
  if (gate != 0) return gate;
  X_BriscaControl_cancelStopTimer();
  stop_tuning();
  return 0;
}

uint32_t X_BriscaControl_X_GetOfdmTunerInfo(void*, char* frequency, char* level, char* cn,
                                            char* ber, char* agc) {
  if (X_BriscaControl_isSetTuning) {
    X_BriscaControl_cancelStopTimer();
    X_BriscaControl_setPollingTimer();
  }
  const uint32_t status = drtpf_model_peers().recorder_get_status();
  if (status >= 2 && status <= 4) return kDmsActionFailed;
  uint8_t source = 0;
  DRTPF_Model_System_GetInputSource(&source);
  if (source == 0 || source > 3) return kDmsActionFailed;
  uint32_t v[6] = {};
  if (dms_peers().tuner_get_info_for_acs(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 0)
    return kDmsActionFailed;
  char* out[5] = {frequency, level, cn, ber, agc};
  for (int i = 0; i < 5; i++)
    if (out[i]) std::snprintf(out[i], 128, "%u", v[i]);
  return 0;
}

uint32_t X_BriscaControl_X_SetTunerSetting(void*, const char* attenuator, const char* power) {
  uint32_t amplifier = 0, supply = 0;
  if (attenuator && std::strcmp(attenuator, "ON") == 0) amplifier = 0;
  else if (attenuator && std::strcmp(attenuator, "OFF") == 0) amplifier = 1;
  else {
    DMS_LOG(1, "attenuator error (attenuator = %s)\n", attenuator ? attenuator : "");
    return kDmsBadArgument;
  }
  if (power && std::strcmp(power, "ON") == 0) supply = 1;
  else if (power && std::strcmp(power, "OFF") == 0) supply = 0;
  else {
    DMS_LOG(1, "lnb error (poserSupply = %s)\n", power ? power : "");
    return kDmsBadArgument;
  }
  dms_peers().tuner_set_lna(amplifier);
  return X_BriscaControl_RequestAntennaPower(supply);
}

uint32_t X_BriscaControl_X_SetTranscodeSetting(void*, const char* mode, const char* resolution,
                                               const char* bit_rate, const char* dual_mono,
                                               const char* other) {
  auto s_ = [](const char* t) { return t ? t : ""; };
  std::printf("%s: mode=%s resolution=%s videoBitrate=%s dualMonoral=%s other=%s\n", __func__,
              s_(mode), s_(resolution), s_(bit_rate), s_(dual_mono), s_(other));
  const std::string m = s_(mode);
  if (m == "preview") {
    uint32_t width = 0, height = 0;
    const std::string r = s_(resolution);
    if (r == "1280x720") width = 1280, height = 720;
    else if (r == "720x480") width = 720, height = 480;
    else if (r == "320x240") width = 320, height = 240;
    else {
      DMS_LOG(1, "invalid resolution\n");
      return kDmsBadArgument;
    }
    // Four decimal rates: bit rate, maximum, average, minimum.
    const std::string rates = s_(bit_rate);
    unsigned long v[4] = {};
    size_t from = 0;
    static const char* const missing[] = {"Bitrate field is not available",
                                          "maxBitrate field is not available",
                                          "aveBitrate field is not available"};
    for (int i = 0; i < 4; i++) {
      const size_t comma = i < 3 ? rates.find(',', from) : std::string::npos;
      if (i < 3 && comma == std::string::npos) {
        DMS_LOG(1, "%s\n", missing[i]);
        return kDmsBadArgument;
      }
      const std::string field = rates.substr(from, i < 3 ? comma - from : std::string::npos);
      if (!parse_decimal(field.c_str(), &v[i]) || v[i] < 1 || v[i] > 0xFFFFFFFFul) {
        DMS_LOG(1, "invalid bitrate\n");
        return kDmsBadArgument;
      }
      from = comma + 1;
    }
    if (!(v[0] >= v[1] && v[1] >= v[2] && v[2] >= v[3])) {
      DMS_LOG(1, "invalid bitrate\n");
      return kDmsBadArgument;
    }
    uint32_t dual = 0;
    const std::string d = s_(dual_mono);
    if (d == "LR") dual = 0;
    else if (d == "LL") dual = 1;
    else if (d == "RR") dual = 2;
    else return kDmsBadArgument;
    pd_tessim_ctrl_transcode_setting_t s{};
    DRTPF_PD_Tessim_GetTranscodeSetting(&s);
    s.width = width;
    s.height = height;
    s.bitrate = static_cast<uint32_t>(v[0]);
    s.maxBitrate = static_cast<uint32_t>(v[1]);
    s.aveBitrate = static_cast<uint32_t>(v[2]);
    s.minBitrate = static_cast<uint32_t>(v[3]);
    s.dualMonoral = dual;
    s.network_delivery = 0;
    if (DRTPF_PD_Tessim_StartDevice() != 0) return kDmsActionFailed;
    const int32_t r2 = DRTPF_PD_Tessim_SetTranscodeSetting(&s);
    if (r2 == PD_TESSIM_RESULT_BAD_ARGUMENT) return kDmsBadArgument;
    return r2 == 0 ? 0 : kDmsActionFailed;
  }
  if (m == "record") {
    const char* const fields[3][2] = {{s_(resolution), "resolution"},
                                      {s_(bit_rate), "videoBitrate"},
                                      {s_(dual_mono), "dualMonoral"}};
    for (const auto& f : fields)
      if (*f[0]) {
        DMS_LOG(1, "invalid %s\n", f[1]);
        return kDmsBadArgument;
      }
    const std::string o = s_(other);
    uint32_t q = 5;
    for (uint32_t i = 0; i <= 4; i++)
      if (o == quality_name(i)) q = i;
    if (q > 4) {
      DMS_LOG(1, "invalid other\n");
      return kDmsBadArgument;
    }
    const int32_t r = TranscodeQuality_SetRecQuality(q);
    if (r != 0) {
      DMS_LOG(1, "TranscodeQuality_SetRecQuality returns 0x%08x\n", static_cast<unsigned>(r));
      return kDmsActionFailed;
    }
    return 0;
  }
  DMS_LOG(1, "invalid mode\n");
  return kDmsBadArgument;
}

uint32_t X_BriscaControl_X_GetTranscodeSetting(void*, char* mode, char* resolution, char* bit_rate,
                                               char* dual_mono, char* other) {
  if (mode && std::strcmp(mode, "record") == 0) {
    uint32_t q = 1;
    TranscodeQuality_GetRecQuality(&q);
    put_text(resolution, "");
    put_text(bit_rate, "");
    put_text(dual_mono, "");
    put_text(other, quality_name(q));
    return 0;
  }
  put_text(mode, "preview");
  pd_tessim_ctrl_transcode_setting_t s{};
  if (DRTPF_PD_Tessim_GetTranscodeSetting(&s) != 0) return kDmsActionFailed;
  if (resolution) std::snprintf(resolution, 128, "%ux%u", s.width, s.height);
  if (bit_rate)
    std::snprintf(bit_rate, 128, "%u,%u,%u,%u", s.bitrate, s.maxBitrate, s.aveBitrate, s.minBitrate);
  put_text(dual_mono, s.dualMonoral == 2 ? "RR" : s.dualMonoral == 1 ? "LL" : "LR");
  put_text(other, "");
  return 0;
}

uint32_t X_BriscaControl_X_SetUserSetting(void*, const char* setting) {
  constexpr size_t kHexLength = 864, kRaw = 432, kRecord = 416;
  if (!setting || std::strlen(setting) != kHexLength) return kDmsBadArgument;
  uint8_t raw[kRaw] = {};
  for (size_t i = 0; i < kRaw; i++) {
    const int hi = hex_digit(setting[2 * i]), lo = hex_digit(setting[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      std::printf("%s [%d]:cannot convert HEX \n", __func__, __LINE__);
      continue;
    }
    raw[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // 27 blocks of 16 bytes; each record block is a block combined with the next.
  uint8_t rec[kRecord];
  for (size_t i = 0; i < kRecord; i++) rec[i] = raw[i] ^ raw[i + 16];
  std::memset(raw, 0, sizeof raw);
  char user[201] = {}, password[201] = {};
  std::memcpy(user, rec + 12, 200);
  std::memcpy(password, rec + 212, 200);
  uint32_t answer = 0;
  if (user[0] != 0 && password[0] == 0) {
    DMS_LOG(1, "error args(user name  or  user passwd)\n");
    answer = kDmsBadArgument;
  } else if ((rec[8] & 0x80) != 0 || (rec[412] & 0x80) != 0) {
    DMS_LOG(1, "error args(type or interval)\n");
    answer = kDmsBadArgument;
  }
  if (answer == 0) {
    DRTPF_Model_Pref_SetData(kPrefOmbrelType, &rec[11], 1);
    DRTPF_Model_Pref_SetData(kPrefOmbrelUser, rec + 12, 200);
    DRTPF_Model_Pref_SetData(kPrefOmbrelPassword, rec + 212, 200);
    DRTPF_Model_Pref_SetData(kPrefOmbrelInterval, rec + 412, 4);
  }
  std::memset(rec, 0, sizeof rec);
  std::memset(password, 0, sizeof password);
  if (answer != 0) return answer;
  if (DRTPF_Model_Pref_Flush() != 0) return kDmsActionFailed;
  const bool synced = DRTPF_Model_Ombrel_syncNow(0) == 0;
  if (!synced) {
    std::printf("%s[%d]: sync error \n", __func__, __LINE__);
    answer = kDmsActionFailed;
  }
  const int32_t dms = gDmsQueue.load();
  if (dms > 0 && !pmo_msgq_is_full(dms)) {
    _event_t e;
    drtpfevent_initialize(&e, kNotifyUserSettingChanged, 0, 0, synced ? 1 : 0, 0, 0, 0, 0);
    drtpfevent_post(dms, e);
  }
  return answer;
}

uint32_t X_BriscaControl_X_GetLastChannel(void*, const char*, uint8_t* code, uint16_t* tr,
                                          uint16_t* bs, uint16_t* cs) {
  uint8_t c = 0;
  uint16_t ids[3];
  last_channels(&c, ids);
  if (code) *code = c;
  if (tr) *tr = ids[0];
  if (bs) *bs = ids[1];
  if (cs) *cs = ids[2];
  return 0;
}

uint32_t X_BriscaControl_X_GetLastContent(void*, uint32_t* uid) {
  if (uid) *uid = dms_peers().recorder_last_play_title_uid();
  return 0;
}

uint32_t X_BriscaControl_X_GetStateVersatile(void*, uint8_t* code, uint16_t* tr, uint16_t* bs,
                                             uint16_t* cs, char* rec_state, char* wave,
                                             char* service, char* drive, char* version) {
  X_BriscaControl_X_GetLastChannel(nullptr, nullptr, code, tr, bs, cs);
  uint8_t v[5] = {};
  const char* suffix = nullptr;
  DRTPF_PD_GetMainVersionPlusSuffix(v, &suffix);
  if (version)
    std::snprintf(version, 128, "%d.%d.%d %c%d%s", v[0], v[1], v[2], v[3] ? v[3] : 'r', v[4],
                  suffix ? suffix : "");
  const bool moving = dms_peers().recorder_is_moving_playout() != 0;
  uint8_t source = 0;
  uint16_t sid = 0;
  const uint32_t status = dms_peers().recorder_status_with_service(&source, &sid);
  if (status == 0 || status == 5) {
    put_text(rec_state, moving ? "READY_MOVING" : "READY");
    put_text(wave, "");
    put_text(service, "");
  } else if (status >= 1 && status <= 4 && source >= 1 && source <= 3) {
    static const char* const waves[] = {"TB", "BS", "CS"};
    put_text(rec_state, moving ? "RECORDING_MOVING" : "RECORDING");
    put_text(wave, waves[source - 1]);
    if (service) std::snprintf(service, 128, "0x%04X", sid);
  } else {
    return kDmsActionFailed;
  }
  uint8_t hdd = 0;
  put_text(drive, "");
  if (dms_peers().recorder_hdd_state(&hdd) == 0) {
    switch (hdd) {
      case 1: put_text(drive, "DETECTING"); break;
      case 2: put_text(drive, "UNINITIALIZED"); break;
      case 3: put_text(drive, "READY"); break;
      case 0: put_text(drive, "UNCONNECTED"); break;
      default:
        DMS_LOG(1, "invalid hdd state\n");
        put_text(drive, "UNCONNECTED");
    }
  }
  return 0;
}

}  // extern "C"

void X_BriscaControl_FillTuningActions(X_BriscaControlAdaptorTable* table) {
  table->X_SetTuning = X_BriscaControl_X_SetTuning;
  table->X_GetOfdmTunerInfo = X_BriscaControl_X_GetOfdmTunerInfo;
  table->X_SetTunerSetting = X_BriscaControl_X_SetTunerSetting;
  table->X_SetTranscodeSetting = X_BriscaControl_X_SetTranscodeSetting;
  table->X_GetTranscodeSetting = X_BriscaControl_X_GetTranscodeSetting;
  table->X_SetUserSetting = X_BriscaControl_X_SetUserSetting;
  table->X_GetLastChannel = X_BriscaControl_X_GetLastChannel;
  table->X_GetLastContent = X_BriscaControl_X_GetLastContent;
  table->X_GetStateVersatile = X_BriscaControl_X_GetStateVersatile;
}
