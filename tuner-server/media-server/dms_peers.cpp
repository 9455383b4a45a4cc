#include "tuner-server/events/dms_peers.h"

#include <cstring>
#include <mutex>

#include "tuner-server/device/live/transcode_quality.h"
#include "tuner-server/device/services/mac_contents.h"
#include "tuner-server/models/core/system_model.h"

namespace {

constexpr uint32_t kNotAvailable = 0x8000000Au;

uint32_t no_lock() { return 0; }
uint32_t no_stream(uint8_t, uint16_t, std::vector<uint8_t>*) { return kNotAvailable; }
uint32_t no_logo(uint16_t, uint32_t, const uint8_t** data, int32_t) {
  if (data) *data = nullptr;
  return 0;
}
void no_logo_release(int32_t) {}
uint32_t no_thumbnail_size(uint32_t, uint32_t*) { return kNotAvailable; }
uint32_t no_thumbnail_data(uint32_t, uint8_t*, uint32_t*, uint32_t) { return kNotAvailable; }
uint32_t no_tuner_info(uint32_t*, uint32_t*) { return kNotAvailable; }
uint32_t no_hdd_state(uint8_t*) { return kNotAvailable; }
uint32_t no_delete(uint32_t) { return kNotAvailable; }
uint32_t no_hdd_size(uint64_t*, uint64_t*) { return kNotAvailable; }
uint32_t no_bitrate(double*) { return kNotAvailable; }
uint32_t entry_frequency(const uint8_t* entry, uint8_t) {
  dms_channel_entry_t e;
  std::memcpy(&e, entry, sizeof(e));
  return e.frequency;
}
uint32_t setting_zero() { return 0; }
uint32_t setting_one() { return 1; }
uint32_t rec_idle(uint8_t*, uint16_t*) { return 0; }
uint32_t no_title(uint32_t, dms_title_info_t*) { return kNotAvailable; }
uint32_t done() { return 0; }
uint32_t refused() { return kNotAvailable; }
uint32_t no_open(uint32_t, uint32_t, void (*)()) { return kNotAvailable; }
uint32_t no_status(uint32_t*) { return kNotAvailable; }
uint32_t no_rating(uint8_t, uint16_t, int64_t, uint8_t*) { return kNotAvailable; }

uint32_t no_otr(RESERVATION_INFO_T*) { return kNotAvailable; }
void no_release() {}
uint32_t taken(const _trascode_setting_t_*) { return 0; }
uint32_t no_board(const dms_board_entry_t** entries, uint32_t* count) {
  if (entries) *entries = nullptr;
  if (count) *count = 0;
  return kNotAvailable;
}
uint32_t no_situation(uint32_t) { return 0; }
uint32_t no_acs(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) {
  return kNotAvailable;
}
uint32_t no_lna(uint32_t) { return kNotAvailable; }
uint32_t no_rec_list(uint32_t, std::vector<pd_rec_title_t>* out) {
  if (out) out->clear();
  return kNotAvailable;
}
uint32_t no_title_record(uint32_t, pd_rec_title_t*) { return kNotAvailable; }
uint32_t no_packet_to_byte(uint32_t, uint64_t*) { return kNotAvailable; }
uint32_t no_title_update(uint32_t, const pd_rec_title_t*) { return kNotAvailable; }
uint32_t no_resume_max(uint32_t, uint32_t*) { return kNotAvailable; }
int32_t has_transcoder() { return 1; }
uint32_t no_event(uint8_t, uint16_t, uint32_t, uint32_t, dms_epg_event_t*) { return kNotAvailable; }
const dms_peers_t kDefaults = {
    no_lock,          no_lock,           no_stream,       no_logo,
    no_logo_release,  no_thumbnail_size, no_thumbnail_data, no_tuner_info,
    no_hdd_state,     no_delete,         no_hdd_size,     no_bitrate,
    entry_frequency,  setting_zero,
    setting_zero,     setting_one,
    rec_idle,         no_title,          done,            done,
    no_open,          refused,           no_status,       no_status,
    no_status,        refused,           refused,         no_rating,
    setting_zero,     setting_zero,
    DRTPF_Model_System_GetState, DRTPF_Model_System_IsStopTimerRunning,
    DRTPF_Model_System_LiveStartsQueued,
    setting_zero,     no_otr,            no_release,      setting_zero,
    taken,
    no_board,         no_release,        no_situation,    done,
    no_acs,           no_lna,            setting_zero,
    no_rec_list,      no_title_record,   no_packet_to_byte,
    no_title_update,  no_resume_max,     no_event,        has_transcoder,
};

std::mutex g_lock;
dms_peers_t g_peers = kDefaults;

template <typename F>
void take(F& into, F from) {
  if (from) into = from;
}

}  // namespace

void DRTPF_Model_Dms_SetPeers(const dms_peers_t& p) {
  std::lock_guard<std::mutex> lock(g_lock);
  take(g_peers.epg_lock, p.epg_lock);
  take(g_peers.epg_unlock, p.epg_unlock);
  take(g_peers.epg_get_stream, p.epg_get_stream);
  take(g_peers.logo_get, p.logo_get);
  take(g_peers.logo_release, p.logo_release);
  take(g_peers.thumbnail_size, p.thumbnail_size);
  take(g_peers.thumbnail_data, p.thumbnail_data);
  take(g_peers.tuner_get_info_for_cds, p.tuner_get_info_for_cds);
  take(g_peers.recorder_hdd_state, p.recorder_hdd_state);
  take(g_peers.recorder_delete_title, p.recorder_delete_title);
  take(g_peers.recorder_hdd_size, p.recorder_hdd_size);
  take(g_peers.recorder_assumed_bitrate, p.recorder_assumed_bitrate);
  take(g_peers.scanner_band_frequency, p.scanner_band_frequency);
  take(g_peers.setting_tv_only, p.setting_tv_only);
  take(g_peers.setting_select_by_shared_event, p.setting_select_by_shared_event);
  take(g_peers.setting_parental_method, p.setting_parental_method);
  take(g_peers.recorder_status_with_service, p.recorder_status_with_service);
  take(g_peers.recorder_title_info, p.recorder_title_info);
  take(g_peers.recorder_thumbnail_lock, p.recorder_thumbnail_lock);
  take(g_peers.recorder_thumbnail_unlock, p.recorder_thumbnail_unlock);
  take(g_peers.playout_open, p.playout_open);
  take(g_peers.playout_close, p.playout_close);
  take(g_peers.playout_status, p.playout_status);
  take(g_peers.playout_playtime, p.playout_playtime);
  take(g_peers.playout_seek, p.playout_seek);
  take(g_peers.playout_start, p.playout_start);
  take(g_peers.playout_stop, p.playout_stop);
  take(g_peers.epg_event_rating, p.epg_event_rating);
  take(g_peers.tuner_rec_unit_transferring, p.tuner_rec_unit_transferring);
  take(g_peers.setting_recording_live_play, p.setting_recording_live_play);
  take(g_peers.system_get_state, p.system_get_state);
  take(g_peers.system_stop_timer_running, p.system_stop_timer_running);
  take(g_peers.system_live_starts_queued, p.system_live_starts_queued);
  take(g_peers.recorder_reservations_ready, p.recorder_reservations_ready);
  take(g_peers.recorder_acquire_otr_info, p.recorder_acquire_otr_info);
  take(g_peers.recorder_release_otr_info, p.recorder_release_otr_info);
  take(g_peers.recorder_is_moving_playout, p.recorder_is_moving_playout);
  take(g_peers.playout_set_transcode, p.playout_set_transcode);
  take(g_peers.board_get_list, p.board_get_list);
  take(g_peers.board_release_list, p.board_release_list);
  take(g_peers.recorder_err_situation, p.recorder_err_situation);
  take(g_peers.io_save_total_time, p.io_save_total_time);
  take(g_peers.tuner_get_info_for_acs, p.tuner_get_info_for_acs);
  take(g_peers.tuner_set_lna, p.tuner_set_lna);
  take(g_peers.recorder_last_play_title_uid, p.recorder_last_play_title_uid);
  take(g_peers.recorder_get_rec_list, p.recorder_get_rec_list);
  take(g_peers.recorder_title_record, p.recorder_title_record);
  take(g_peers.recorder_packet_to_byte, p.recorder_packet_to_byte);
  take(g_peers.recorder_update_title_record, p.recorder_update_title_record);
  take(g_peers.recorder_resume_offset_max, p.recorder_resume_offset_max);
  take(g_peers.epg_event, p.epg_event);
  take(g_peers.device_has_transcoder, p.device_has_transcoder);
}

void DRTPF_Model_Dms_ResetPeers() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_peers = kDefaults;
}

// Installed at initialisation or in a test's set-up, never while the back end runs a call.
const dms_peers_t& dms_peers() { return g_peers; }
