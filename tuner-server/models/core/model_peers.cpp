/*
 * Holds one table of function pointers that starts out filled with local defaults, so the core can
 * call through it before any model has registered. SetPeers overwrites entry by entry, ResetPeers
 * restores the whole table, and the reader functions at the end turn the pointer-and-result calls
 * into plain values.
 */
#include "tuner-server/models/core/model_peers.h"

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
int default_false() { return 0; }
// Refuses null for either pointer and then writes neither value.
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
// Year 2000 is taken as a clock that has not been set.
int default_valid_date() {
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(pmo_time_getsystem(), &dt);
    return dt.year != 2000;
}
uint32_t default_mute(uint32_t) { return 0; }
// Clears both outputs before refusing, so a caller that ignores the result finds no samples.
// Either pointer may be null.
int default_aiffc(const uint8_t*, uint32_t, const uint8_t** pcm, uint32_t* pcm_length) {
    if (pcm != nullptr) *pcm = nullptr;
    if (pcm_length != nullptr) *pcm_length = 0;
    return -1;
}

// Filled by position, so the order must match model_peers_t. Neighbours with the same signature,
// such as the two mutes, could be swapped without an error from the compiler.
constexpr model_peers_t kDefaults = {
    default_system_state, default_input_source, default_false,      default_false,
    default_demo_state,   default_privcfg_get,  default_privcfg_set, default_dtv_state,
    default_emergency,    default_backlight,  default_valid_date, default_mute,
    default_mute,         default_aiffc,
};

model_peers_t g_peers = kDefaults;

// Skipping null keeps each slot callable, which is why the readers below call without a check.
template <typename F>
void take(F& slot, F entry) {
    if (entry != nullptr) slot = entry;
}

}  // namespace

void DRTPF_Model_SetPeers(const model_peers_t& peers) {
    take(g_peers.system_get_state, peers.system_get_state);
    take(g_peers.system_get_input_source, peers.system_get_input_source);
    take(g_peers.system_is_shutdown_phase, peers.system_is_shutdown_phase);
    take(g_peers.system_is_mounted_partition, peers.system_is_mounted_partition);
    take(g_peers.demo_get_state, peers.demo_get_state);
    take(g_peers.privcfg_get_effective, peers.privcfg_get_effective);
    take(g_peers.privcfg_set_data, peers.privcfg_set_data);
    take(g_peers.dtv_dispatcher_get_state, peers.dtv_dispatcher_get_state);
    take(g_peers.emergency_send_event, peers.emergency_send_event);
    take(g_peers.io_check_backlight, peers.io_check_backlight);
    take(g_peers.datetime_is_valid_date, peers.datetime_is_valid_date);
    take(g_peers.io_set_video_mute, peers.io_set_video_mute);
    take(g_peers.io_set_audio_mute, peers.io_set_audio_mute);
    take(g_peers.aiffc_decoder_parse, peers.aiffc_decoder_parse);
    std::atomic_thread_fence(std::memory_order_release);
}

void DRTPF_Model_ResetPeers() { g_peers = kDefaults; }

const model_peers_t& drtpf_model_peers() { return g_peers; }

// Starts from the default 255, which is what the caller gets if the entry fails without writing a
// value.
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

// Either value alone is enough: state 0 with mode 1 counts as active. A failing entry counts as
// inactive.
bool model_peer_demo_active() {
    uint32_t state = 0, mode = 0;
    if (g_peers.demo_get_state(&state, &mode) != 0) return false;
    return state != 0 || mode != 0;
}
