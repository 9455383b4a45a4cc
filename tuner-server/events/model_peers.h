// What the model core asks of models that live elsewhere (system model, demo model, private
// configuration, DTV dispatcher, emergency-warning, IO and clock models, the AIFF-C reader). Each model registers its
// own functions here when it initialises; until then, or for a model that does not run on
// this host, the core sees the defaults below, which are those models' initial values.
//
// Entries are called from the dispatcher's two tasks; each model guards its own state.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

struct model_peers_t {
    // DRTPF_Model_System_GetState / _GetInputSource: 0 with the value. Default 255 / 0.
    uint32_t (*system_get_state)(uint8_t* state);
    uint32_t (*system_get_input_source)(uint8_t* source);
    // DRTPF_Model_System_GetNextInputSource: 0 with the source about to be selected;
    // DRTPF_Model_System_GetNoTraceSelectChannel. Default 255 (none) / 0.
    uint32_t (*system_get_next_input_source)(uint8_t* source);
    uint32_t (*system_get_no_trace_select_channel)();
    // DRTPF_Model_System_IsShutDownPhase / _IsMountedPartition. Default 0 / 0.
    int (*system_is_shutdown_phase)();
    int (*system_is_mounted_partition)();
    // DRTPF_Model_Demo_GetState: state (0 idle, 1 running) and mode (1 burning). Default idle.
    uint32_t (*demo_get_state)(uint32_t* state, uint32_t* mode);
    // DRTPF_Model_PrivCfg_GetEffectiveValue / _SetData. Default: the hotel-off value 1 of the
    // device-key and remote-control permissions (515, 516); other items refused.
    uint32_t (*privcfg_get_effective)(uint32_t item, uint32_t* value);
    uint32_t (*privcfg_set_data)(uint32_t item, uint32_t value);
    // DRTPF_Model_DtvDispatcher_GetState. Default 0.
    uint32_t (*dtv_dispatcher_get_state)(uint32_t* state);
    // DRTPF_Model_Emergency_SendEvent, DRTPF_Model_Io_CheckBacklight. Default: nothing.
    void (*emergency_send_event)(const _event_t* event);
    void (*io_check_backlight)();

    // ---- What the system model asks of its neighbours ----
    // Channel scanner lists of a wave (1 TR, 2 BS, 3 CS): u32 count, then 36-byte entries;
    // a get holds the list's read lock until the matching release. Default: refused
    // (0x80000002), nothing held.
    uint32_t (*scanner_get_service_list)(const uint8_t** list, uint8_t wave);
    void (*scanner_release_service_list)();
    uint32_t (*scanner_get_channel_list)(const uint8_t** list, uint8_t wave);
    void (*scanner_release_channel_list)();
    // The live player's twelve one-touch keys of a wave (service ids, 0xFFFF none) and the
    // current programme's record (its first 16-bit field is the event id). Default: refused.
    uint32_t (*player_get_remocon_key_list)(const uint16_t** keys, uint8_t wave);
    void (*player_release_remocon_key_list)();
    uint32_t (*player_get_current_event_info)(const uint8_t** info);
    void (*player_release_current_event_info)();
    // DRTPF_Model_Recorder_GetStatus (0 idle, 5 ready: not busy) and
    // _IsNowOnRecordingProcess(0). Default 0 / 0; the observing task calls do nothing.
    uint32_t (*recorder_get_status)();
    int (*recorder_is_on_recording_process)(uint32_t which);
    void (*recorder_start_tot_observing)();
    void (*recorder_stop_tot_observing)();
    // DRTPF_Model_Recorder_UpdateReservations: the reservations of a wave (1 TR, 2 BS, 3 CS)
    // re-checked against the refreshed programme guide, after an update-all. Default: nothing.
    uint32_t (*recorder_update_reservations)(uint8_t wave);
    // DRTPF_Model_Recorder_CancelNonExistingServiceReservation: after a scan, the reservations
    // of services the wave no longer has are cancelled. Default: nothing.
    uint32_t (*recorder_cancel_non_existing_service_reservation)(uint8_t wave);
    // Download model: software-download phase. Default: not in it; the rest do nothing.
    int (*download_is_oad_phase)();
    void (*download_clear_oad_phase)();
    void (*download_update_clk)();
    void (*download_send_soft_update_mail)();
    // Download model status (0 idle, 1 working, 2 downloading, 4 saving). Default 0.
    uint32_t (*download_get_status)();
    // DRTPF_Model_DateTime_IsValidDate. Default: the runtime clock's year is not 2000.
    int (*datetime_is_valid_date)();
    // Emergency-warning model: watching enabled (0 with *on), start, stop, back to the last
    // channel. Default: disabled, nothing done.
    uint32_t (*emergency_is_activated)(uint8_t* on);
    void (*emergency_start_watching)(uint32_t mode);
    void (*emergency_stop_watching)();
    void (*emergency_restore_last_channel)();
    // IO model: panel backlight, output configuration. Device layer: speaker amplifier.
    // Default: nothing.
    void (*io_set_panel_backlight)(uint32_t on);
    void (*io_load_output_configuration)();
    void (*pd_speaker_amp_power)(uint32_t on);
    // Sub-microcontroller: force-power-on mode (default 0), unmount flag clear, keep-alive
    // poll, and the skip of the automatic EPG collection (1 on, 0 off). Default: nothing.
    int (*submicom_force_power_on_mode)();
    void (*submicom_unmount_flag_clr)();
    void (*submicom_poll_keep_alive)();
    uint32_t (*submicom_skip_epg_collection)(uint32_t on);
    // Tuner attenuator re-initialisation after a clear. Default: nothing.
    void (*tuner_attenuator_initialize)();
    // DRTPF_PD_Wifi_IsConnectedWLAN: 0 with *connecting. Default: refused.
    uint32_t (*wifi_is_connected)(uint32_t* connecting);
    // DRTPF_PD_OnlineStorage_Start. Default 0.
    uint32_t (*online_storage_start)();
    // The emergency model's detection callback and the EPG model's internal-event callback,
    // registered by the system model at spawn. Default: nothing registered.
    void (*emergency_set_detect_callback)(void (*callback)(uint32_t source, uint32_t serviceId));
    void (*epg_set_internal_callback)(void (*callback)(int32_t code));

    // ---- What the schedule model asks of its neighbours ----
    // DRTPF_Model_Recorder_IsPlayingTsOut (default 0) and DRTPF_Model_Subm_GetCause, the
    // sub-microcontroller's start cause (default 0: none known).
    int (*recorder_is_playing_tsout)();
    uint32_t (*submicom_get_cause)();

    // ---- What the broadcast demux asks of its neighbours ----
    // DRTPF_Model_Io_SetVideoMute / _SetAudioMute (1 mute, 0 show or sound). Default: 0.
    uint32_t (*io_set_video_mute)(uint32_t mute);
    uint32_t (*io_set_audio_mute)(uint32_t mute);
    // DRTPF_Model_Io_GetPictureInfo: 0 with the picture record (first byte 0: no picture).
    // Default: no picture.
    uint32_t (*io_get_picture_info)(uint8_t* info, uint32_t size);
    // AiffcDecoder_parse: 0 with the clip's PCM samples, non-zero for data it cannot read.
    // Default: every clip is refused.
    int (*aiffc_decoder_parse)(const uint8_t* data, uint32_t length, const uint8_t** pcm,
                               uint32_t* pcm_length);
};

// Installs the non-null entries of `peers`; null entries keep what is installed.
void DRTPF_Model_SetPeers(const model_peers_t& peers);
// Back to the defaults.
void DRTPF_Model_ResetPeers();
// The entries in force (never null).
const model_peers_t& drtpf_model_peers();

// Private-configuration items the dispatcher reads.
inline constexpr uint32_t kPrivCfgEnableButton = 515;
inline constexpr uint32_t kPrivCfgEnableRemocon = 516;

// Convenience readers over the entries in force.
uint8_t model_peer_system_state();
uint8_t model_peer_input_source();
bool model_peer_demo_active();
