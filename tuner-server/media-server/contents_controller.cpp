// The contents controller.
#include "tuner-server/media-server/contents_controller.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/entry/start_options.h"
#include "tuner-server/media-server/adaptor_gates.h"
#include "tuner-server/media-server/delivery_token.h"
#include "tuner-server/media-server/dms_log.h"
#include "tuner-server/events/dms_peers.h"
#include "tuner-server/models/core/log_sender.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/runtime/core/pmo_task.h"

namespace {

using Detail = _CONTENTS_CONTROLLER_INTERFACE_URL_INFO_DETAIL;
constexpr uint32_t kOk = CONTENTS_CONTROLLER_INTERFACE_RESULT_OK;
constexpr uint32_t kBadArgument = CONTENTS_CONTROLLER_INTERFACE_RESULT_BAD_ARGUMENT;
constexpr uint32_t kNoMemory = CONTENTS_CONTROLLER_INTERFACE_RESULT_NO_MEMORY;
constexpr uint32_t kFailed = CONTENTS_CONTROLLER_INTERFACE_RESULT_FAILED;
constexpr uint32_t kNoAdaptor = CONTENTS_CONTROLLER_INTERFACE_RESULT_NO_ADAPTOR;
constexpr uint32_t kNotStreaming = CONTENTS_CONTROLLER_INTERFACE_RESULT_NOT_STREAMING;
constexpr uint32_t kKindLive = 0, kKindRec = 1, kKindUnparsed = 2;
constexpr uint32_t kPlayOutIdle = 1, kPlayOutEnd = 10;

std::vector<std::string_view> split(std::string_view s, char c) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(c, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The leading-digits conversion: digits of the base from the start, 0 without any.
uint32_t number(std::string_view s, int base) {
  uint64_t v = 0;
  for (char ch : s) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (base == 16 && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (base == 16 && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else break;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
  }
  return static_cast<uint32_t>(v);
}
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

void apply_option(std::string_view piece, Detail* d) {
  const size_t eq = piece.find('=');
  if (eq == std::string_view::npos || eq == 0) return;
  const std::string_view name = piece.substr(0, eq);
  std::string_view value = piece.substr(eq + 1);
  value = value.substr(0, value.find('='));
  if (value.empty()) return;
  transcode_url_setting_t_& t = d->transcode;
  if (name == "transcode") {
    t.transcodeGiven = 1;
    t.isTranscode = value != "no" ? 1 : 0;
  } else if (name == "quality") {
    if (value == "AVC-HI-RES") d->quality = 1;
    else if (value == "AVC-MID-RES") d->quality = 2;
    else if (value == "AVC-LOW-RES") d->quality = 3;
  } else if (name == "rating") {
    const uint32_t r = number(value, 16);
    if (r >= 1 && r <= 255) d->rating = r;
  } else if (name == "resolution") {
    const size_t x = value.find('x');
    if (x == std::string_view::npos) return;
    d->width = number(value.substr(0, x), 10);
    d->height = number(value.substr(x + 1), 10);
    d->optionFlags |= 1u;
    t.pictureGiven = 1;
    t.width = static_cast<int32_t>(d->width);
    t.height = static_cast<int32_t>(d->height);
  } else if (name == "videoBitrate") {
    uint32_t rates[4];
    if (value == "THRU") {
      for (uint32_t& r : rates) r = 1;
    } else {
      const std::vector<std::string_view> parts = split(value, ',');
      if (parts.size() < 4) return;
      for (int i = 0; i < 4; i++) {
        if (!all_digits(parts[i])) return;
        rates[i] = number(parts[i], 10);
      }
    }
    std::memcpy(d->videoBitrate, rates, sizeof rates);
    d->optionFlags |= 2u;
    t.bitratesGiven = 1;
    t.bitrate = static_cast<int32_t>(rates[0]);
    t.maxBitrate = static_cast<int32_t>(rates[1]);
    t.aveBitrate = static_cast<int32_t>(rates[2]);
    t.minBitrate = static_cast<int32_t>(rates[3]);
  } else if (name == "dualMono") {
    int choice, code;
    if (value == "LR") choice = 0, code = 2;
    else if (value == "LL") choice = 1, code = 0;
    else if (value == "RR") choice = 2, code = 1;
    else return;
    d->dualMono = static_cast<uint32_t>(choice);
    d->optionFlags |= 8u;
    t.dualMonoGiven = 1;
    t.dualMono = code;
  } else if (name == "lowlayer") {
    if (value == "1") d->lowLayer = 1;
  } else if (name == "CLID") {
    if (value.size() == kContentsClientIdLength) {
      std::memcpy(d->clientId, value.data(), kContentsClientIdLength);
      d->clientId[kContentsClientIdLength] = 0;
    } else {
      std::memset(d->clientId, 0, sizeof d->clientId);
    }
  }
}

const char* text_of(const Detail& d) { return d.kind == kKindLive ? "live" : "rec"; }

}  // namespace

uint32_t ContentsController_ParseName(const char* name, Detail* d) {
  if (!name || !d) return kBadArgument;
  std::memset(d, 0, sizeof *d);
  d->kind = kKindUnparsed;
  d->quality = 5;
  d->dualMono = 9;
  const std::string copy(name);
  const std::vector<std::string_view> pieces = split(copy, '&');
  const std::vector<std::string_view> f = split(pieces[0], '.');
  if (f[0] == "live" || f[0] == "livenotrace") {
    d->kind = kKindLive;
    if (f.size() < 6) return kBadArgument;
    if (f[1] == "TB") d->inputSource = 1;
    else if (f[1] == "BS") d->inputSource = 2;
    else if (f[1] == "CS") d->inputSource = 3;
    else return kBadArgument;
    d->frequency = number(f[2], 10);
    d->tsId = number(f[3], 16);
    d->serviceId = number(f[4], 16);
    d->noTrace = f[0] == "livenotrace" ? 1 : 0;
    if (f[5] != kDmsDeliveryToken) return kBadArgument;
  } else if (f[0] == "rec") {
    d->kind = kKindRec;
    if (f.size() < 3) return kBadArgument;
    d->uid = number(f[1], 10);
    if (f[2] != kDmsDeliveryToken) return kBadArgument;
  } else {
    return kBadArgument;
  }
  for (size_t i = 1; i < pieces.size(); i++) apply_option(pieces[i], d);
  return kOk;
}

// ---- Manager ------------------------------------------------------------------------------

CBriscaContentsControllerManager& CBriscaContentsControllerManager::Instance() {
  static CBriscaContentsControllerManager manager;
  return manager;
}

CBriscaContentsControllerManager::CBriscaContentsControllerManager()
    : recorder_(RecoderAdaptor_GetInterface()),
      system_(SystemManagerAdaptor_GetInterface()),
      copy_buffer_(new uint8_t[kContentsCopyBufferSize]) {
  opened_.kind = kKindUnparsed;
}

CBriscaContentsControllerManager::~CBriscaContentsControllerManager() = default;

bool CBriscaContentsControllerManager::IsLiveStreaming() {
  uint8_t state = 0;
  for (int reads = 0;; reads++) {
    if (dms_peers().system_get_state(&state) != 0) return false;
    if (state == 3 || state == 4) return true;
    if (state != 2) return false;
    if (reads >= 9) return false;
    pmo_task_delay(50);
  }
}

bool CBriscaContentsControllerManager::IsRecStreaming() {
  if (!recorder_ || !recorder_->GetStatusPlayTsOut) return false;
  uint8_t status[8] = {};
  if (recorder_->GetStatusPlayTsOut(status) != 0) return false;
  uint32_t first = 0;
  std::memcpy(&first, status, 4);
  return first != kPlayOutIdle;
}

bool CBriscaContentsControllerManager::IsRecorderBusy(bool* not_through_transcoder) {
  uint8_t source = 0;
  uint16_t service = 0;
  const uint32_t status = dms_peers().recorder_status_with_service(&source, &service);
  const bool busy = status >= 2 && status <= 4;
  if (not_through_transcoder) {
    // A recording goes through the transcoder when the user's recording quality transcodes.
    trascode_setting_t_ rec{};
    *not_through_transcoder =
        TranscodeQuality_GetRecTranscodeValue(TranscodeQuality_GetRecQuality(nullptr), &rec) != 0 ||
        rec.isTranscode == 0;
  }
  return busy;
}

bool CBriscaContentsControllerManager::IsTunerAvailable() {
  if (g_options.hastuner == 0) return false;
  if (IsLiveStreaming()) return false;
  uint8_t source = 0;
  uint16_t service = 0;
  return dms_peers().recorder_status_with_service(&source, &service) != 4;
}

bool CBriscaContentsControllerManager::IsTunerAvailable(uint32_t source, uint32_t service_id) {
  if (g_options.hastuner == 0) return false;
  uint8_t rec_source = 0;
  uint16_t rec_service = 0;
  const uint32_t status = dms_peers().recorder_status_with_service(&rec_source, &rec_service);
  if (status >= 2 && status <= 4) return rec_source == source && rec_service == service_id;
  return !IsLiveStreaming();
}

bool CBriscaContentsControllerManager::IsTranscoderAvailable() {
  if (DRTPF_PD_Ostra_HasTranscoder() == 0 || DRTPF_PD_Ostra_IsTranscoding() != 0) return false;
  bool not_through = false;
  if (IsRecorderBusy(&not_through)) return not_through;
  return !IsRecStreaming();
}

bool CBriscaContentsControllerManager::NeedsTranscoder(const Detail& d,
                                                       CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority) {
  if (priority != 1) return false;
  if (d.kind == kKindLive) return !(d.transcode.transcodeGiven && !d.transcode.isTranscode);
  return RecTitleNeedsTranscodeToDeliver(d);
}

bool CBriscaContentsControllerManager::RecTitleNeedsTranscodeToDeliver(const Detail& d) {
  if (d.kind != kKindRec || !recorder_ || !recorder_->GetTitleInfo) return false;
  uint32_t length = 0, source = 0, service = 0, quality = 0;
  uint8_t status = 0, flag = 0;
  if (recorder_->GetTitleInfo(d.uid, &length, &source, &service, &status, &quality, 0, &flag) != 0)
    return false;
  Detail as_opened = d;
  as_opened.inputSource = source;
  as_opened.serviceId = service;
  pd_tessim_ctrl_transcode_setting_t setting{};
  if (SetTranscodeSetting(as_opened, true, &setting) != kOk) return false;
  const int32_t bit_rate_class = DRTPF_PD_Tessim_GetBitrateSetting(&setting);
  if (quality < 1 || quality > 4) quality = 0;
  switch (bit_rate_class) {
    case 1: return quality <= 2;
    case 2: return quality <= 1;
    case 3: return quality == 0;
    default: return false;
  }
}

void CBriscaContentsControllerManager::UpdateResourceStatus() {
  if (!tuner_.IsEmpty() && IsTunerAvailable()) tuner_ = ResourceStatus();
  if (!transcoder_.IsEmpty() && IsTranscoderAvailable()) transcoder_ = ResourceStatus();
  bool not_through = true;
  if (IsRecorderBusy(&not_through)) {
    tuner_ = ResourceStatus(kContentsPriorityRecorder);
    if (!not_through) transcoder_ = ResourceStatus(kContentsPriorityRecorder);
  }
  if (!IsLiveStreaming() && !IsRecStreaming()) stream_ = ResourceStatus();
}

void CBriscaContentsControllerManager::SetResourceStatus(const Detail& d,
                                                         CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority) {
  const ResourceStatus holder(priority);
  if (d.kind == kKindLive) tuner_ = holder;
  if (NeedsTranscoder(d, priority)) transcoder_ = holder;
  stream_ = holder;
}

uint32_t CBriscaContentsControllerManager::TryLock(bool release, uint32_t* lock_id) {
  if (!lock_id) return kBadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  if (release) access_lock_.UnLock(*lock_id);
  else *lock_id = access_lock_.Lock();
  return kOk;
}

uint32_t CBriscaContentsControllerManager::CanOpenContents(const char* name,
                                                           CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority,
                                                           uint8_t* can_open, uint8_t* can_yield,
                                                           int64_t* time_stamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  return CanOpenLocked(name, priority, can_open, can_yield, time_stamp);
}

uint32_t CBriscaContentsControllerManager::CanOpenLocked(const char* name,
                                                         CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority,
                                                         uint8_t* can_open, uint8_t* can_yield,
                                                         int64_t* time_stamp) {
  if (!can_open || !can_yield || !time_stamp) return kBadArgument;
  UpdateResourceStatus();
  Detail d;
  const uint32_t parsed = ContentsController_ParseName(name, &d);
  if (parsed != kOk) return parsed;
  if (!stream_.IsEmpty()) {
    *can_open = 0;
    *can_yield = stream_.GetPriority() < priority ? 1 : 0;
    return kOk;
  }
  bool open = true;
  bool tuner_yieldable = false, transcoder_yieldable = false;
  *time_stamp = static_cast<int64_t>(std::time(nullptr));
  if (d.kind == kKindLive && !IsTunerAvailable(d.inputSource, d.serviceId)) {
    open = false;
    if (!tuner_.IsEmpty() && tuner_.GetPriority() < priority) {
      tuner_yieldable = true;
      *time_stamp = tuner_.GetTimeStamp();
    }
  }
  const bool needs_transcoder = NeedsTranscoder(d, priority);
  if (needs_transcoder && !IsTranscoderAvailable()) {
    open = false;
    if (!transcoder_.IsEmpty() && transcoder_.GetPriority() < priority) {
      transcoder_yieldable = true;
      *time_stamp = transcoder_.GetTimeStamp();
    }
  }
  bool yield = false;
  if (!open) {
    if (d.kind == kKindLive && needs_transcoder) yield = tuner_yieldable && transcoder_yieldable;
    else if (d.kind == kKindLive) yield = tuner_yieldable;
    else if (needs_transcoder) yield = transcoder_yieldable;
  }
  *can_open = open ? 1 : 0;
  *can_yield = yield ? 1 : 0;
  return kOk;
}

uint32_t CBriscaContentsControllerManager::SetTranscodeSetting(const Detail& d, bool compute_only,
                                                               pd_tessim_ctrl_transcode_setting_t* out) {
  pd_tessim_ctrl_transcode_setting_t s{};
  if (DRTPF_PD_Tessim_GetTranscodeSetting(&s) != 0) return kFailed;
  s.input_source = d.inputSource == 0 ? 1 : d.inputSource;
  s.service_id = d.serviceId;
  if (d.optionFlags & 1u) {
    s.width = d.width;
    s.height = d.height;
  } else {
    s.width = 0;
    s.height = 0;
  }
  if (d.optionFlags & 2u) {
    s.bitrate = d.videoBitrate[0];
    s.maxBitrate = d.videoBitrate[1];
    s.aveBitrate = d.videoBitrate[2];
    s.minBitrate = d.videoBitrate[3];
  } else {
    s.bitrate = 0;
    s.aveBitrate = 0;
  }
  s.dualMonoral = (d.optionFlags & 8u) ? d.dualMono : 9;
  s.network_delivery = 1;
  std::memset(s.through_pids, 0, sizeof s.through_pids);
  if (!(d.optionFlags & 4u)) {
    const uint8_t pids[] = {0x10, 0x11, 0x12, 0x14, 0x23, 0x24, 0x25, 0x28, 0x29};
    std::memcpy(s.through_pids, pids, sizeof pids);
  }
  if (out) *out = s;
  if (!compute_only && DRTPF_PD_Tessim_SetTranscodeSetting(&s) != 0) return kFailed;
  return kOk;
}

uint32_t CBriscaContentsControllerManager::SetTranscodeSettingForMac(const Detail& d) {
  trascode_setting_t_ merged{};
  if (TranscodeQuality_GetStreamTranscodeValue(&d.transcode, &merged) != 0) return kFailed;
  if (d.transcode.transcodeGiven) merged.forLocalMac = 1;
  if (d.kind == kKindLive) return DRTPF_PD_Tessim_SetTranscodeSettingForLive(&merged) == 0 ? kOk : kFailed;
  return dms_peers().playout_set_transcode(&merged) == 0 ? kOk : kFailed;
}

uint32_t CBriscaContentsControllerManager::StartTessimStopThread() {
  stop_thread_finished_ = false;
  stop_running_ = true;
  return kOk;
}

void CBriscaContentsControllerManager::StopTessimStopThread() {
  if (!stop_running_) return;
  stop_running_ = false;
  if (end_of_stream_) Finalize(0);
  stop_thread_finished_ = true;
}

uint32_t CBriscaContentsControllerManager::Finalize(int) {
  if (opened_.kind == kKindLive) {
    if (system_ && system_->StopDtvPlay) system_->StopDtvPlay(nullptr);
    if (streaming_) {
      DRTPF_PD_Tessim_StopStreaming(reinterpret_cast<void*>(1), nullptr);
      streaming_ = false;
    }
    return kOk;
  }
  if (!recorder_ || !recorder_->StopPlayTsOut || !recorder_->ClosePlayTsOut) return kNoAdaptor;
  recorder_->StopPlayTsOut();
  return recorder_->ClosePlayTsOut() == 0 ? kOk : kFailed;
}

uint32_t CBriscaContentsControllerManager::OpenContents(const char* name, uint32_t,
                                                        CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority,
                                                        uint32_t* duration_ms, int32_t,
                                                        int32_t prepare_only, uint32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  direct_read_ = false;
  end_of_stream_ = false;
  stop_thread_finished_ = false;
  if (system_ && system_->LockThumbnail) system_->LockThumbnail(nullptr);
  auto fail = [&](uint32_t code) {
    if (system_ && system_->UnlockThumbnail) system_->UnlockThumbnail(nullptr);
    DMS_LOG(1, "open failed: %u\n", code);
    return code;
  };
  // The content that is open ends first, also when this open is then refused.
  stop_running_ = false;
  Finalize(1);
  opened_.kind = kKindUnparsed;

  UpdateResourceStatus();
  uint8_t can_open = 0, can_yield = 0;
  int64_t stamp = 0;
  const uint32_t checked = CanOpenLocked(name, priority, &can_open, &can_yield, &stamp);
  if (checked != kOk) return fail(checked);
  if (!can_open && !can_yield) return fail(kNoMemory);
  Detail d;
  if (ContentsController_ParseName(name, &d) != kOk) return fail(kBadArgument);
  opened_ = d;
  // From here to the end of the open a live start is under way: the vendor gate holds back a
  // scan or guide update asked for meanwhile, which this start would otherwise cancel (its
  // gate finds the scan running) or make give way (the system model takes this start first).
  struct LiveOpen {
    bool live;
    explicit LiveOpen(bool l) : live(l) {
      if (live) DmsQueryState_LiveOpenBegins();
    }
    ~LiveOpen() {
      if (live) DmsQueryState_LiveOpenEnds();
    }
  } under_way(d.kind == kKindLive);

  if (d.kind == kKindLive) {
    if (!system_ || !system_->IsLiveAvailable) return fail(kNoMemory);
    if (!system_->IsLiveAvailable(nullptr, d.inputSource, d.serviceId)) return fail(kNoMemory);
    live_ = true;
  } else {
    live_ = false;
  }
  if (DRTPF_Model_LogSender_GetSeekFlag()) {
    DRTPF_Model_LogSender_CanselTimer();
    DRTPF_Model_LogSender_SendEventRecStopFlag(last_rec_uid_);
  }
  if (d.kind == kKindLive) {
    if (DRTPF_PD_Tessim_StartDevice() != 0) return fail(kFailed);
    if (streaming_) {
      DRTPF_PD_Tessim_StopStreaming(reinterpret_cast<void*>(1), nullptr);
      streaming_ = false;
    }
    if (DRTPF_PD_Tuner_SetServiceid(0, static_cast<uint16_t>(d.serviceId)) != 0) return fail(kFailed);
  }
  if (SetTranscodeSettingForMac(d) != kOk) return fail(kFailed);

  uint32_t length = 0;
  if (d.kind == kKindLive) {
    if (!system_ || !system_->StartDtvPlayWithSelectChannel) return fail(kNoAdaptor);
    if (system_->StartDtvPlayWithSelectChannel(nullptr, d.inputSource, d.serviceId, d.frequency,
                                               d.tsId, d.noTrace, d.rating, d.lowLayer) != 0)
      return fail(kBadArgument);
    DRTPF_PD_Tessim_SetAccumulationModeIsLive(1);
  } else {
    if (!recorder_ || !recorder_->GetTitleInfo || !recorder_->OpenPlayTsOut) return fail(kNoAdaptor);
    uint32_t source = 0, service = 0, quality = 0;
    uint8_t status = 0, flag = 0;
    if (recorder_->GetTitleInfo(d.uid, &length, &source, &service, &status, &quality, d.rating,
                                &flag) != 0)
      return fail(kFailed);
    opened_.inputSource = source;
    opened_.serviceId = service;
    DRTPF_PD_Tessim_SetAccumulationModeIsLive(0);
    if (recorder_->OpenPlayTsOut(d.uid, 0) != 0) return fail(kFailed);
    if (StartTessimStopThread() != kOk) return fail(kFailed);
  }
  if (SetTranscodeSetting(opened_, false, nullptr) != kOk) return fail(kFailed);
  // Blocks of recorded titles always come from the TS player's ring.
  if (d.kind == kKindRec) direct_read_ = true;
  opened_length_ = length;
  if (prepare_only != 1) {
    if (!direct_read_) {
      if (DRTPF_PD_Tessim_StartStreaming(StallCallback, ResumeCallback, this, nullptr, 1) != 0)
        return fail(kFailed);
      streaming_ = true;
    }
    if (d.kind == kKindLive) DRTPF_Model_LogSender_SetLiveStartStateFlag(1);
    else last_rec_uid_ = d.uid;
  }
  SetResourceStatus(d, priority);
  if (duration_ms) *duration_ms = length * 1000;
  DMS_LOG(3, "opened %s\n", text_of(d));
  return kOk;
}

uint32_t CBriscaContentsControllerManager::SeekContents(uint32_t* position_ms) {
  if (!position_ms) return kBadArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  if (live_ || opened_.kind != kKindRec) return kOk;
  if (!recorder_ || !recorder_->SeekPlayTsOut) return kNoAdaptor;
  uint32_t words[2] = {static_cast<uint32_t>(static_cast<uint64_t>(*position_ms) * 45), 0};
  const uint32_t r = recorder_->SeekPlayTsOut(words);
  *position_ms = words[0] / 45;
  if (r != 0) return kFailed;
  return StartTSOut();
}

uint32_t CBriscaContentsControllerManager::StartTSOut() {
  if (direct_read_) DRTPF_PD_Player_EnableReadTTSData();
  if (!recorder_ || !recorder_->StartPlayTsOut) return kNoAdaptor;
  return recorder_->StartPlayTsOut() == 0 ? kOk : kFailed;
}

uint32_t CBriscaContentsControllerManager::ReadContents(TunerIFProxyChunk* chunk, uint32_t* capacity,
                                                        uint32_t* seconds,
                                                        CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority) {
  if (!chunk || !capacity) return kBadArgument;
  if (*capacity == 0) return kOk;
  bool direct = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stream_.IsEmpty() || stream_.GetPriority() != priority) return kNotStreaming;
    *capacity = 0;
    if (seconds) *seconds = 0;
    if (opened_.kind == kKindRec && !end_of_stream_ && recorder_ && recorder_->GetStatusPlayTsOut) {
      uint8_t status[8] = {};
      uint32_t first = 0;
      if (recorder_->GetStatusPlayTsOut(status) == 0) {
        std::memcpy(&first, status, 4);
        if (first == kPlayOutEnd) {
          end_of_stream_ = true;
          StopTessimStopThread();
        }
      }
    }
    direct = direct_read_;
  }
  // The wait for the next block runs without the manager's lock: a close from another
  // connection goes ahead, and the device layer ends the wait when its stream stops.
  uint8_t* data = nullptr;
  uint8_t* second = nullptr;
  uint32_t length = 0;
  if (direct) {
    uint64_t position = 0;
    DRTPF_PD_Player_ReadTTSData(&data, &position, &length);
    second = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(position));
  } else {
    int32_t n = 0;
    if (DRTPF_PD_Tessim_ReadStreamData(&data, &second, &n, stop_thread_finished_ ? 1 : 0) != 0) n = 0;
    length = n > 0 ? static_cast<uint32_t>(n) : 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (stream_.IsEmpty() || stream_.GetPriority() != priority) return kOk;  // closed meanwhile
  if (stop_thread_finished_ && (!data || length == 0)) return kOk;     // the end of the title
  if (length > kContentsCopyBufferSize) return kFailed;
  if (data && length) std::memcpy(copy_buffer_.get(), data, length);
  chunk->data = copy_buffer_.get();
  chunk->value = reinterpret_cast<uintptr_t>(second);
  chunk->length = data ? length : 0;
  *capacity = sizeof(TunerIFProxyChunk);
  return kOk;
}

uint32_t CBriscaContentsControllerManager::CloseContents(uint32_t,
                                                         CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stream_.IsEmpty() || stream_.GetPriority() > priority) return kNotStreaming;
  if (opened_.kind == kKindLive) tuner_ = ResourceStatus();
  else StopTessimStopThread();
  transcoder_ = ResourceStatus();
  const uint32_t r = Finalize(1);
  if (system_ && system_->UnlockThumbnail) system_->UnlockThumbnail(nullptr);
  stream_ = ResourceStatus();
  opened_.kind = kKindUnparsed;
  live_ = false;
  return r;
}

uint32_t CBriscaContentsControllerManager::StallTSIn() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!live_ && opened_.kind == kKindRec && recorder_ && recorder_->StopPlayTsOut)
    recorder_->StopPlayTsOut();
  return kOk;
}

uint32_t CBriscaContentsControllerManager::ResumeTSIn() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!live_ && opened_.kind == kKindRec && recorder_ && recorder_->StartPlayTsOut) StartTSOut();
  return kOk;
}

void CBriscaContentsControllerManager::StallCallback(void* self) {
  static_cast<CBriscaContentsControllerManager*>(self)->StallTSIn();
}
void CBriscaContentsControllerManager::ResumeCallback(void* self) {
  static_cast<CBriscaContentsControllerManager*>(self)->ResumeTSIn();
}

uint32_t CBriscaContentsControllerManager::ParseURL(const char* name, Detail* out) {
  return ContentsController_ParseName(name, out);
}

void CBriscaContentsControllerManager::ResetForTest() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (streaming_) DRTPF_PD_Tessim_StopStreaming(reinterpret_cast<void*>(1), nullptr);
  streaming_ = false;
  live_ = false;
  direct_read_ = false;
  end_of_stream_ = false;
  stop_thread_finished_ = false;
  stop_running_ = false;
  std::memset(&opened_, 0, sizeof opened_);
  opened_.kind = kKindUnparsed;
  last_rec_uid_ = 0;
  tuner_ = transcoder_ = stream_ = ResourceStatus();
  access_lock_ = TimedLock(3);
}

ResourceStatus CBriscaContentsControllerManager::TunerHolder() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tuner_;
}
ResourceStatus CBriscaContentsControllerManager::TranscoderHolder() {
  std::lock_guard<std::mutex> lock(mutex_);
  return transcoder_;
}
ResourceStatus CBriscaContentsControllerManager::StreamHolder() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_;
}

// ---- Adaptor ------------------------------------------------------------------------------

namespace {

CBriscaContentsControllerManager& M() { return CBriscaContentsControllerManager::Instance(); }

uint32_t cc_try_lock(void*, bool release, uint32_t* value) { return M().TryLock(release, value); }
uint32_t cc_can_open(void*, const char* url, uint32_t priority, uint8_t* can, uint8_t* yield,
                  int64_t* stamp) {
  return M().CanOpenContents(url, static_cast<int32_t>(priority), can, yield, stamp);
}
uint32_t cc_open(void*, const char* url, uint32_t type, uint32_t priority, uint32_t* duration,
              int32_t reserved, int32_t prepare_only, uint32_t log_number) {
  return M().OpenContents(url, type, static_cast<int32_t>(priority), duration, reserved,
                          prepare_only, log_number);
}
uint32_t cc_seek(void*, uint32_t* position) { return M().SeekContents(position); }
uint32_t cc_read(void*, TunerIFProxyChunk* chunk, uint32_t* size, uint32_t* value,
              TunerIFProxyStreamAttribute* attribute, uint32_t priority) {
  if (attribute) *attribute = TunerIFProxyStreamAttribute{};
  return M().ReadContents(chunk, size, value, static_cast<int32_t>(priority));
}
uint32_t cc_close(void*, uint32_t reserved, uint32_t priority) {
  return M().CloseContents(reserved, static_cast<int32_t>(priority));
}
uint32_t cc_stall(void*) { return M().StallTSIn(); }
uint32_t cc_resume(void*) { return M().ResumeTSIn(); }
uint32_t cc_parse_url(void*, const char* url, void* info) {
  if (!url || !info) return kBadArgument;
  Detail d;
  const uint32_t r = M().ParseURL(url, &d);
  if (r != kOk) return r;
  _CONTENTS_CONTROLLER_INTERFACE_URL_INFO out{};
  out.kind = d.kind;
  out.uid = d.uid;
  std::memcpy(out.videoBitrate, d.videoBitrate, sizeof out.videoBitrate);
  out.width = d.width;
  out.height = d.height;
  out.dualMono = d.dualMono;
  out.optionFlags = d.optionFlags;
  std::memcpy(out.clientId, d.clientId, sizeof out.clientId);
  out.serviceId = d.serviceId;
  std::memcpy(info, &out, sizeof out);
  return kOk;
}

const ContentsControllerAdaptorInterface kInterface = {
    cc_try_lock, cc_can_open, cc_open, cc_seek, cc_read, cc_close, cc_stall, cc_resume, cc_parse_url,
};

}  // namespace

extern "C" const ContentsControllerAdaptorInterface* ContentsControllerAdaptor_GetInterface(void) {
  return &kInterface;
}
