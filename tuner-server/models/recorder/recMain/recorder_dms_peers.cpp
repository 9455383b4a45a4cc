// What the media-server back end asks of the recorder: its status with the recorded channel,
// the volume's state and sizes, the assumed bit rate, titles, the thumbnail lock, the play-out of a title, the state of the
// reservation scheduler and the class of a recording error. Installed by the recorder's
// registration, so the tuner server's media-server adaptors reach the real recorder.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tuner-server/device/submicom/submicom_board.h"  // the recorder status
#include "tuner-server/events/dms_peers.h"
#include "tuner-server/models/recorder/hddPlayTsOut/hdd_play_ts_out.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recSchedulerAdaptor/rec_scheduler_adaptor.h"
#include "tuner-server/models/recorder/recMain/recorder_model_internal.h"
#include "tuner-server/models/recorder/recMain/recorder_playout.h"
#include "tuner-server/models/recorder/recMain/recorder_thumbnail.h"
#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"

namespace {

constexpr uint32_t kPlayOutIdle = 1;

// Whether the media server holds a title open: the play-out's status word reads "nothing
// plays out" (1) while it does not, whatever the output's own word says before the first
// open or after the close.
std::atomic<bool> g_open{false};

uint32_t status_with_service(uint8_t* source, uint16_t* service_id) {
  const uint32_t status = DRTPF_Model_Recorder_GetStatus();
  uint8_t s = 0;
  uint16_t sid = 0;
  if (status >= 1 && status <= 4) DRTPF_Model_Recorder_GetRecordingServiceInfo(&s, &sid);
  if (source) *source = s;
  if (service_id) *service_id = sid;
  return status;
}

uint32_t hdd_state(uint8_t* state) {
  uint32_t v = 0;
  const uint32_t r = DRTPF_Model_Recorder_Hdd_StateInfo(&v);
  if (r == 0 && state) *state = static_cast<uint8_t>(v);
  return r;
}

uint32_t title_info(uint32_t uid, dms_title_info_t* info) {
  if (!info) return 0x80000001u;
  auto title = std::make_unique<rec_event_t>();
  const uint32_t r = DRTPF_Model_Recorder_GetTitleInfoByUid(uid, title.get());
  if (r != 0) return r;
  info->length_seconds = title->length > 0 ? static_cast<uint32_t>(title->length) : 0;
  info->input_source = static_cast<uint8_t>(title->waveType);
  info->service_id = static_cast<uint16_t>(title->serviceId);
  info->quality = static_cast<uint8_t>(title->recQuality);
  info->age_rating = title->rating;
  info->flag = title->recOption;
  return 0;
}

uint32_t playout_open(uint32_t uid, uint32_t moving, void (*notify)()) {
  const uint32_t r = DRTPF_Model_Recorder_OpenPlayTsOut(uid, moving, notify);
  if (r == 0) g_open = true;
  return r;
}
uint32_t playout_close() {
  g_open = false;
  return DRTPF_Model_Recorder_ClosePlayTsOut();
}
uint32_t playout_status(uint32_t status[2]) {
  if (!status) return 0x80000001u;
  uint32_t word = 0;
  const uint32_t r = DRTPF_Model_Recorder_GetStatusPlayTsOut(&word);
  if (r != 0) return r;
  status[0] = g_open ? word : kPlayOutIdle;
  uint32_t reason = 0;
  DRTPF_Model_Recorder_GetReasonPlayTsOut(&reason);
  status[1] = reason;
  return 0;
}
uint32_t playout_seek(uint32_t* position) { return DRTPF_Model_Recorder_SeekPlayTsOut(position); }

// How long a media-server request waits for the scheduler's lists to load (they load once the
// date is known, which right after start can take seconds, more on a loaded machine).
constexpr uint32_t kListsLoadWaitMs = 30000;

uint32_t reservations_ready() {
  if (!recorder_scheduler_up()) return 0;
  return RecSchedAdaptor_EnsureListsLoaded(kListsLoadWaitMs);
}

// The recorder's titles, at most `capacity`: sized to the titles the index holds, so a short
// list does not cost the whole capacity's 17 kB records.
uint32_t rec_list(uint32_t capacity, std::vector<rec_event_t>* out) {
  if (!out) return 0x80000001u;
  out->clear();
  uint32_t n = 0;
  uint32_t r = DRTPF_Model_Recorder_GetTitleNum(&n);
  if (r != 0) return r;
  n = std::min(n, capacity);
  if (n == 0) return 0;
  out->resize(n);
  uint32_t copied = 0;
  r = DRTPF_Model_Recorder_GetRecList(out->data(), &copied, n, nullptr);
  if (r != 0) {
    out->clear();
    return r;
  }
  out->resize(std::min(copied, n));
  return 0;
}

uint32_t moving() { return g_open ? DRTPF_Model_Recorder_IsMovingPlayTsOut() : 0; }

}  // namespace

void recorder_install_dms_peers() {
  g_open = false;
  dms_peers_t p{};
  p.recorder_status_with_service = status_with_service;
  p.recorder_hdd_state = hdd_state;
  p.recorder_delete_title = DRTPF_Model_Recorder_DeleteTitleByUid;
  p.recorder_hdd_size = DRTPF_Model_Recorder_GetHddSizeByte;
  p.recorder_assumed_bitrate = DRTPF_Model_Recorder_GetAssumedBitrate;
  p.recorder_title_info = title_info;
  p.recorder_thumbnail_lock = DRTPF_Model_Record_ThumbnailLock;
  p.recorder_thumbnail_unlock = DRTPF_Model_Record_ThumbnailUnlock;
  p.playout_open = playout_open;
  p.playout_close = playout_close;
  p.playout_status = playout_status;
  p.playout_seek = playout_seek;
  p.playout_start = DRTPF_Model_Recorder_StartPlayTsOut;
  p.playout_stop = DRTPF_Model_Recorder_StopPlayTsOut;
  p.playout_set_transcode = DRTPF_Model_HddPlayTsOut_SetTranscodeSetting;
  p.recorder_reservations_ready = reservations_ready;
  p.recorder_is_moving_playout = moving;
  p.recorder_err_situation = DRTPF_Model_Recorder_TypeOfErrSituation;
  p.recorder_get_rec_list = rec_list;
  p.recorder_title_record = DRTPF_Model_Recorder_GetTitleInfoByUid;
  p.recorder_packet_to_byte = DRTPF_Model_Recorder_Packet2Byte;
  p.recorder_update_title_record = DRTPF_Model_Recorder_UpdateTitleInfoByUidWithoutCopycnt;
  p.recorder_resume_offset_max = DRTPF_Model_Recorder_Get_ResumeOffsetMax;
  DRTPF_Model_Dms_SetPeers(p);
}
