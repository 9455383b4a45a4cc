#include "tuner-server/events/model_peers.h"

#include <atomic>

#include "tuner-server/runtime/core/pmo_time.h"

namespace {

uint32_t default_system_state(uint8_t* state) {
    *state = 255;
    return 0;
}
uint32_t default_input_source(uint8_t* source) {
    *source = 0;
    return 0;
}
uint32_t default_next_input_source(uint8_t* source) {
    if (source) *source = 255;
    return 0;
}
uint32_t default_no_trace() { return 0; }
int default_false() { return 0; }
uint32_t default_demo_state(uint32_t* state, uint32_t* mode) {
    if (state == nullptr || mode == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    *state = 0;
    *mode = 0;
    return 0;
}
// Hotel mode is off while no private configuration runs: remote control and device keys on.
uint32_t default_privcfg_get(uint32_t item, uint32_t* value) {
    if (item != kPrivCfgEnableButton && item != kPrivCfgEnableRemocon) return DRTPF_ERR_REFUSED;
    *value = 1;
    return 0;
}
uint32_t default_privcfg_set(uint32_t, uint32_t) { return DRTPF_ERR_DEPENDENCY; }
uint32_t default_dtv_state(uint32_t* state) {
    *state = 0;
    return 0;
}
void default_emergency(const _event_t*) {}
void default_backlight() {}
int default_valid_date() {
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(pmo_time_getsystem(), &dt);
    return dt.year != 2000;
}
uint32_t default_mute(uint32_t) { return 0; }
uint32_t default_picture_info(uint8_t* info, uint32_t size) {
    for (uint32_t i = 0; info != nullptr && i < size; ++i) info[i] = 0;
    return 0;
}
int default_aiffc(const uint8_t*, uint32_t, const uint8_t** pcm, uint32_t* pcm_length) {
    if (pcm != nullptr) *pcm = nullptr;
    if (pcm_length != nullptr) *pcm_length = 0;
    return -1;
}

uint32_t default_list(const uint8_t** list, uint8_t) {
    if (list) *list = nullptr;
    return DRTPF_ERR_WRONG_STATE;
}
uint32_t default_keys(const uint16_t** keys, uint8_t) {
    if (keys) *keys = nullptr;
    return DRTPF_ERR_WRONG_STATE;
}
uint32_t default_event_info(const uint8_t** info) {
    if (info) *info = nullptr;
    return DRTPF_ERR_WRONG_STATE;
}
void default_nothing() {}
void default_nothing_u32(uint32_t) {}
uint32_t default_zero() { return 0; }
int default_recording_process(uint32_t) { return 0; }
uint32_t default_emergency_activated(uint8_t* on) {
    if (on) *on = 0;
    return 0;
}
void default_detect_callback(void (*)(uint32_t, uint32_t)) {}
void default_epg_callback(void (*)(int32_t)) {}
uint32_t default_skip_epg(uint32_t) { return 0; }
uint32_t default_wifi(uint32_t* connecting) {
    if (connecting) *connecting = 0;
    return DRTPF_ERR_WRONG_STATE;
}

constexpr model_peers_t kDefaults = {
    .system_get_state = default_system_state,
    .system_get_input_source = default_input_source,
    .system_get_next_input_source = default_next_input_source,
    .system_get_no_trace_select_channel = default_no_trace,
    .system_is_shutdown_phase = default_false,
    .system_is_mounted_partition = default_false,
    .demo_get_state = default_demo_state,
    .privcfg_get_effective = default_privcfg_get,
    .privcfg_set_data = default_privcfg_set,
    .dtv_dispatcher_get_state = default_dtv_state,
    .emergency_send_event = default_emergency,
    .io_check_backlight = default_backlight,
    .scanner_get_service_list = default_list,
    .scanner_release_service_list = default_nothing,
    .scanner_get_channel_list = default_list,
    .scanner_release_channel_list = default_nothing,
    .player_get_remocon_key_list = default_keys,
    .player_release_remocon_key_list = default_nothing,
    .player_get_current_event_info = default_event_info,
    .player_release_current_event_info = default_nothing,
    .recorder_get_status = default_zero,
    .recorder_is_on_recording_process = default_recording_process,
    .recorder_start_tot_observing = default_nothing,
    .recorder_stop_tot_observing = default_nothing,
    .recorder_update_reservations = [](uint8_t) -> uint32_t { return 0; },
    .recorder_cancel_non_existing_service_reservation = [](uint8_t) -> uint32_t { return 0; },
    .download_is_oad_phase = default_false,
    .download_clear_oad_phase = default_nothing,
    .download_update_clk = default_nothing,
    .download_send_soft_update_mail = default_nothing,
    .download_get_status = default_zero,
    .datetime_is_valid_date = default_valid_date,
    .emergency_is_activated = default_emergency_activated,
    .emergency_start_watching = default_nothing_u32,
    .emergency_stop_watching = default_nothing,
    .emergency_restore_last_channel = default_nothing,
    .io_set_panel_backlight = default_nothing_u32,
    .io_load_output_configuration = default_nothing,
    .pd_speaker_amp_power = default_nothing_u32,
    .submicom_force_power_on_mode = default_false,
    .submicom_unmount_flag_clr = default_nothing,
    .submicom_poll_keep_alive = default_nothing,
    .submicom_skip_epg_collection = default_skip_epg,
    .tuner_attenuator_initialize = default_nothing,
    .wifi_is_connected = default_wifi,
    .online_storage_start = default_zero,
    .emergency_set_detect_callback = default_detect_callback,
    .epg_set_internal_callback = default_epg_callback,
    .recorder_is_playing_tsout = default_false,
    .submicom_get_cause = default_zero,
    .io_set_video_mute = default_mute,
    .io_set_audio_mute = default_mute,
    .io_get_picture_info = default_picture_info,
    .aiffc_decoder_parse = default_aiffc,
};

model_peers_t g_peers = kDefaults;

template <typename F>
void take(F& slot, F entry) {
    if (entry != nullptr) slot = entry;
}

}  // namespace

void DRTPF_Model_SetPeers(const model_peers_t& peers) {
    take(g_peers.system_get_state, peers.system_get_state);
    take(g_peers.system_get_input_source, peers.system_get_input_source);
    take(g_peers.system_get_next_input_source, peers.system_get_next_input_source);
    take(g_peers.system_get_no_trace_select_channel, peers.system_get_no_trace_select_channel);
    take(g_peers.system_is_shutdown_phase, peers.system_is_shutdown_phase);
    take(g_peers.system_is_mounted_partition, peers.system_is_mounted_partition);
    take(g_peers.demo_get_state, peers.demo_get_state);
    take(g_peers.privcfg_get_effective, peers.privcfg_get_effective);
    take(g_peers.privcfg_set_data, peers.privcfg_set_data);
    take(g_peers.dtv_dispatcher_get_state, peers.dtv_dispatcher_get_state);
    take(g_peers.emergency_send_event, peers.emergency_send_event);
    take(g_peers.io_check_backlight, peers.io_check_backlight);
    take(g_peers.scanner_get_service_list, peers.scanner_get_service_list);
    take(g_peers.scanner_release_service_list, peers.scanner_release_service_list);
    take(g_peers.scanner_get_channel_list, peers.scanner_get_channel_list);
    take(g_peers.scanner_release_channel_list, peers.scanner_release_channel_list);
    take(g_peers.player_get_remocon_key_list, peers.player_get_remocon_key_list);
    take(g_peers.player_release_remocon_key_list, peers.player_release_remocon_key_list);
    take(g_peers.player_get_current_event_info, peers.player_get_current_event_info);
    take(g_peers.player_release_current_event_info, peers.player_release_current_event_info);
    take(g_peers.recorder_get_status, peers.recorder_get_status);
    take(g_peers.recorder_is_on_recording_process, peers.recorder_is_on_recording_process);
    take(g_peers.recorder_start_tot_observing, peers.recorder_start_tot_observing);
    take(g_peers.recorder_stop_tot_observing, peers.recorder_stop_tot_observing);
    take(g_peers.recorder_update_reservations, peers.recorder_update_reservations);
    take(g_peers.recorder_cancel_non_existing_service_reservation,
         peers.recorder_cancel_non_existing_service_reservation);
    take(g_peers.download_is_oad_phase, peers.download_is_oad_phase);
    take(g_peers.download_clear_oad_phase, peers.download_clear_oad_phase);
    take(g_peers.download_update_clk, peers.download_update_clk);
    take(g_peers.download_send_soft_update_mail, peers.download_send_soft_update_mail);
    take(g_peers.download_get_status, peers.download_get_status);
    take(g_peers.datetime_is_valid_date, peers.datetime_is_valid_date);
    take(g_peers.emergency_is_activated, peers.emergency_is_activated);
    take(g_peers.emergency_start_watching, peers.emergency_start_watching);
    take(g_peers.emergency_stop_watching, peers.emergency_stop_watching);
    take(g_peers.emergency_restore_last_channel, peers.emergency_restore_last_channel);
    take(g_peers.io_set_panel_backlight, peers.io_set_panel_backlight);
    take(g_peers.io_load_output_configuration, peers.io_load_output_configuration);
    take(g_peers.pd_speaker_amp_power, peers.pd_speaker_amp_power);
    take(g_peers.submicom_force_power_on_mode, peers.submicom_force_power_on_mode);
    take(g_peers.submicom_unmount_flag_clr, peers.submicom_unmount_flag_clr);
    take(g_peers.submicom_poll_keep_alive, peers.submicom_poll_keep_alive);
    take(g_peers.submicom_skip_epg_collection, peers.submicom_skip_epg_collection);
    take(g_peers.tuner_attenuator_initialize, peers.tuner_attenuator_initialize);
    take(g_peers.wifi_is_connected, peers.wifi_is_connected);
    take(g_peers.online_storage_start, peers.online_storage_start);
    take(g_peers.emergency_set_detect_callback, peers.emergency_set_detect_callback);
    take(g_peers.epg_set_internal_callback, peers.epg_set_internal_callback);
    take(g_peers.recorder_is_playing_tsout, peers.recorder_is_playing_tsout);
    take(g_peers.submicom_get_cause, peers.submicom_get_cause);
    take(g_peers.io_set_video_mute, peers.io_set_video_mute);
    take(g_peers.io_set_audio_mute, peers.io_set_audio_mute);
    take(g_peers.io_get_picture_info, peers.io_get_picture_info);
    take(g_peers.aiffc_decoder_parse, peers.aiffc_decoder_parse);
    std::atomic_thread_fence(std::memory_order_release);
}

void DRTPF_Model_ResetPeers() { g_peers = kDefaults; }

const model_peers_t& drtpf_model_peers() { return g_peers; }

uint8_t model_peer_system_state() {
    uint8_t state = 255;
    g_peers.system_get_state(&state);
    return state;
}

uint8_t model_peer_input_source() {
    uint8_t source = 0;
    g_peers.system_get_input_source(&source);
    return source;
}

bool model_peer_demo_active() {
    uint32_t state = 0, mode = 0;
    if (g_peers.demo_get_state(&state, &mode) != 0) return false;
    return state != 0 || mode != 0;
}
