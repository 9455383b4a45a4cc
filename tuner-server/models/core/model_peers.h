// What the model core asks of models that live elsewhere (system model, demo model, private
// configuration, DTV dispatcher, emergency-warning, IO and clock models, the AIFF-C reader). Each model registers its
// own functions here when it initialises; until then, or for a model that does not run on
// this host, the core sees the defaults below, which are those models' initial values.
//
// Entries are called from the dispatcher's two tasks; each model guards its own state.
#pragma once

#include <cstdint>

#include "tuner-server/models/core/model_event.h"

struct model_peers_t {
    // DRTPF_Model_System_GetState / _GetInputSource: 0 with the value. Default 255 / 0.
    uint32_t (*system_get_state)(uint8_t* state);
    uint32_t (*system_get_input_source)(uint8_t* source);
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
    // DRTPF_Model_DateTime_IsValidDate: 1 once the clock is set. Default: the runtime clock's
    // year is not 2000.
    int (*datetime_is_valid_date)();
    // DRTPF_Model_Io_SetVideoMute / _SetAudioMute (1 mute, 0 show or sound). Default: 0.
    uint32_t (*io_set_video_mute)(uint32_t mute);
    uint32_t (*io_set_audio_mute)(uint32_t mute);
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
