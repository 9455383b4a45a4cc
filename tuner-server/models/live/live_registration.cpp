/*
 * Connects the live television models to the dispatcher, the model core and the start-up code by
 * handing over tables of function pointers. DRTPF_Model_Live_Register is the full entry point: it
 * first has DRTPF_Model_Live_RegisterDtvModels register the models under the DTV dispatcher, then
 * registers the top-level models, the debug rows, a second set of peers and the start-up services.
 * The small functions in the unnamed namespace adapt a model's own signature, record type or error
 * code to what a table expects. The models' Initialize and Spawn functions are only passed on
 * here, not called.
 */
#include "tuner-server/models/live/live_registration.h"

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/entry/startup_registry.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/models/live/model/dtv/antenna/antenna_manager.h"
#include "tuner-server/models/live/model/dtv/caAlternative/ca_alternative.h"
#include "tuner-server/models/live/model/dtv/caption/caption_manager.h"
#include "tuner-server/models/live/model/dtv/communication/communication_manager.h"
#include "tuner-server/models/live/model/dtv/dateTime/date_time.h"
#include "tuner-server/models/live/model/dtv/demux/aiffc_decoder.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/model/dtv/parentalControl/parental_control.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/dtv_scanner.h"
#include "tuner-server/models/live/model/dtv/reservation/reservation_manager.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_debug.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/live/model/emergency/emergency_manager.h"
#include "tuner-server/models/live/model/io/io_model.h"
#include "tuner-server/models/live/model/stillCapture/still_capture.h"

namespace {

// Turns a Clear function without parameters into one that takes and ignores a uint32_t. The target
// is a template argument, so each instance is an ordinary function whose address fits the table,
// with no stored state.
template <uint32_t (*Clear)()>
uint32_t clear_any(uint32_t) {
    return Clear();
}

// Reduces whatever non-zero value the demux returns to exactly 1.
int demux_is_display_video() { return Demux_IsDisplayVideo() != 0 ? 1 : 0; }
int panel_backlight_on() { return DRTPF_Model_Io_IsPanelBackLightOn() != 0 ? 1 : 0; }

// The system model's view of the emergency-warning model.
void emergency_send_event(const _event_t* event) { DRTPF_Model_Emergency_SendEvent(event); }
void emergency_start_watching(uint32_t mode) { DRTPF_Model_Emergency_StartWatching(mode); }
void emergency_stop_watching() { DRTPF_Model_Emergency_StopWatching(); }
void emergency_restore_last_channel() {
    const uint32_t r = DRTPF_Model_Emergency_RestoreLastChannel();
    (void)r;  // only logged by the caller's design; nothing to act on
}
// The result code of Caption_GetStatus is dropped. State starts at 0, so a call that writes
// nothing is reported as status 0; player_status works the same way.
uint32_t caption_status() {
    uint32_t state = 0;
    Caption_GetStatus(&state);
    return state;
}
// The dispatcher's table wants a DRTPF error code, so every failure of Caption_Initialize,
// whatever its value, becomes DRTPF_ERR_NO_MEMORY.
uint32_t caption_initialize() { return Caption_Initialize() == 0 ? 0 : DRTPF_ERR_NO_MEMORY; }

int datetime_is_valid_date() { return DRTPF_Model_DateTime_IsValidDate(); }
uint32_t player_status() {
    uint32_t s = 0;
    DtvPlayer_GetStatus(&s);
    return s;
}
// After a reset of the channel lists the player's BS and CS keys and up/down lists follow.
void lists_reset(uint8_t wave) {
    DtvPlayer_InitBsCsRemoconList(wave);
    DtvPlayer_SetUpDownChannelList(wave);
}
uint32_t player_get_remocon(const uint16_t** keys, uint8_t wave) {
    return DRTPF_Model_DtvPlayer_GetRemoconKeyList(keys, wave);
}
void player_release_remocon() { DRTPF_Model_DtvPlayer_ReleaseRemoconKeyList(); }
// Gives out the player's own record as bytes, not a copy. After a success the caller has to call
// player_release_event and must not read the bytes beyond that point. On failure the pointer is
// set to null and the player's error code is passed through.
uint32_t player_get_event(const uint8_t** info) {
    const DtvCurrentEventInfo* p = nullptr;
    const uint32_t r = DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&p);
    *info = r == 0 ? reinterpret_cast<const uint8_t*>(p) : nullptr;
    return r;
}
void player_release_event() { DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo(); }

// The companions' view of the live player's current-event record.
uint32_t caption_current(caption_current_t* out) {
    const DtvCurrentEventInfo* p = nullptr;
    if (DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&p) != 0 || p == nullptr) return DRTPF_ERR_DEPENDENCY;
    *out = caption_current_t{p->parental_restricted, 0x1FFF, 0x1FFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The index must lie below both the number of components in use and the size of the array.
    // With no subtitles, index 0 fails 0 < 0 and the defaults stay: PID 0x1FFF, the null-packet
    // PID of a transport stream, and 0xFF for tag and index.
    if (p->current_subtitle_component_idx < p->subtitle_component_num &&
        p->current_subtitle_component_idx < kDtvPlayerSubComponents) {
        // A reference into the player's record, valid only until the release at the end; that is
        // why the fields are copied one by one here.
        const DtvComponentInfo& c = p->subtitle_component[p->current_subtitle_component_idx];
        out->subtitle_pid = c.pid;
        out->subtitle_tag = c.component_tag;
        out->subtitle_es_index = c.es_index;
    }
    // Superimposed text is chosen independently of subtitles, so either one can be present while
    // the other keeps its defaults.
    if (p->current_superimpose_component_idx < p->superimpose_component_num &&
        p->current_superimpose_component_idx < kDtvPlayerSubComponents) {
        const DtvComponentInfo& c = p->superimpose_component[p->current_superimpose_component_idx];
        out->superimpose_pid = c.pid;
        out->superimpose_tag = c.component_tag;
        out->superimpose_es_index = c.es_index;
    }
    DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
    return 0;
}
// Same pattern as caption_current: the three identifiers are copied out before the record is
// released. On failure the outputs keep whatever the caller had in them.
uint32_t caalt_current(uint16_t* onid, uint16_t* tsid, uint16_t* sid) {
    const DtvCurrentEventInfo* p = nullptr;
    if (DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&p) != 0 || p == nullptr) return DRTPF_ERR_DEPENDENCY;
    *onid = p->original_network_id;
    *tsid = p->transport_stream_id;
    *sid = p->service_id;
    DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
    return 0;
}
uint32_t parental_judge(uint8_t rating) { return DRTPF_Model_ParentalControl_Judge(rating); }

// The single receiver of detections. Setting another one replaces it, and null makes
// detect_trampoline drop them.
void (*g_detect_callback)(uint32_t, uint32_t) = nullptr;
// Exists because the emergency model calls back with an 8-bit source and a 16-bit service id,
// while the system model's callback takes two 32-bit values. A function pointer of one type cannot
// be called as the other, so the values are widened here.
void detect_trampoline(uint8_t source, uint16_t serviceId) {
    if (g_detect_callback != nullptr) g_detect_callback(source, serviceId);
}
void emergency_set_detect_callback(void (*callback)(uint32_t, uint32_t)) {
    // Stored before the trampoline is installed, so that a detection arriving straight afterwards
    // already finds its receiver.
    g_detect_callback = callback;
    DRTPF_Model_Emergency_SetCallback(detect_trampoline);
}

// The model core's view of the Io model.
void io_check_backlight() { DRTPF_Model_Io_CheckBacklight(); }
void io_set_panel_backlight(uint32_t on) { DRTPF_Model_Io_SetPanelBackLight(on); }
void io_load_output_configuration() { DRTPF_Model_Io_LoadOutputConfiguration(); }
uint32_t io_get_picture_info(uint8_t* info, uint32_t size) {
    // Zeroed first, because the bytes are copied out below even when the call fails.
    IoPictureInfo picture{};
    const uint32_t r = DRTPF_Model_Io_GetPictureInfo(&picture);
    // Fills exactly size bytes: a shorter buffer gets the start of the record, and a longer one
    // gets zeros after its end. With a null info nothing is copied and only the result code is
    // returned.
    for (uint32_t i = 0; info != nullptr && i < size; ++i)
        info[i] = i < sizeof picture ? reinterpret_cast<const uint8_t*>(&picture)[i] : 0;
    return r;
}

}  // namespace

// The entries are positional: send event, initialize, spawn, finalize, clear, status, stop and an
// optional give-back. Several of them share a signature, so the compiler may not notice two that
// are swapped.
void DRTPF_Model_Live_RegisterDtvModels() {
    DtvDispatcher_RegisterModel(dtv_model_id::Demux,
                                {Demux_SendEvent, Demux_Initialize, Demux_Spawn, Demux_Finalize,
                                 Demux_Clear, nullptr, Demux_Shutdown});
    // Section and Caption are the two models here that fill the eighth entry; the others leave it
    // at its default.
    DtvDispatcher_RegisterModel(dtv_model_id::Section,
                                {Section_SendEvent, Section_Initialize, Section_Spawn,
                                 Section_Finalize, Section_Clear, nullptr, Section_Shutdown,
                                 Section_GiveBack});
    DtvDispatcher_RegisterModel(dtv_model_id::Tuner,
                                {Tuner_SendEvent, Tuner_Initialize, Tuner_Spawn, Tuner_Finalize,
                                 Tuner_Clear, nullptr, Tuner_Stop});
    // The channel scanner with its lists (its Initialize and Clear call the lists' ones).
    DtvDispatcher_RegisterModel(dtv_model_id::DtvScanner,
                                {DtvScanner_SendEvent, DtvScanner_Initialize, DtvScanner_Spawn,
                                 DtvScanner_Finalize, DtvScanner_Clear, nullptr, DtvScanner_Stop});
    // The player and Caption supply a status function through the wrappers above; the other models
    // registered here pass null in that place.
    DtvDispatcher_RegisterModel(dtv_model_id::DtvPlayer,
                                {DtvPlayer_SendEvent, DtvPlayer_Initialize, DtvPlayer_Spawn,
                                 DtvPlayer_Finalize, DtvPlayer_Clear, player_status,
                                 DtvPlayer_Stop});
    DtvScannerLists_SetResetHook(lists_reset);
    // After a scan the player rebuilds its key and up/down lists.
    DtvScanner_SetPlayerHooks({DtvPlayer_SetRemocon, DtvPlayer_InitBsCsRemoconList,
                               DtvPlayer_SetUpDownChannelList});
    DtvDispatcher_RegisterModel(dtv_model_id::Communication,
                                {Communication_SendEvent, Communication_Initialize,
                                 Communication_Spawn, Communication_Finalize, Communication_Clear,
                                 nullptr, Communication_Stop});
    DtvDispatcher_RegisterModel(dtv_model_id::Antenna,
                                {Antenna_SendEvent, Antenna_Initialize, Antenna_Spawn,
                                 Antenna_Finalize, Antenna_Clear, nullptr, Antenna_Stop});
    DtvDispatcher_RegisterModel(dtv_model_id::Reservation,
                                {Reservation_SendEvent, Reservation_Initialize, Reservation_Spawn,
                                 Reservation_Finalize, Reservation_Clear, nullptr,
                                 Reservation_Stop});
    DtvDispatcher_RegisterModel(dtv_model_id::DateTime,
                                {DateTime_SendEvent, DateTime_Initialize, DateTime_Spawn,
                                 DateTime_Finalize, DateTime_Clear, nullptr, DateTime_Stop});
    DtvDispatcher_RegisterModel(dtv_model_id::ParentalControl,
                                {ParentalControl_SendEvent, ParentalControl_Initialize,
                                 ParentalControl_Spawn, ParentalControl_Finalize,
                                 ParentalControl_Clear, nullptr, ParentalControl_Stop});
    // Initialisation goes through caption_initialize rather than Caption_Initialize, so that the
    // dispatcher sees a DRTPF error code.
    DtvDispatcher_RegisterModel(dtv_model_id::Caption,
                                {Caption_SendEvent, caption_initialize, Caption_Spawn,
                                 Caption_Finalize, Caption_Clear, caption_status, Caption_Stop,
                                 Caption_GiveBack});
    DtvDispatcher_RegisterModel(dtv_model_id::CaAlternative,
                                {CaAlternative_SendEvent, CaAlternative_Initialize,
                                 CaAlternative_Spawn, CaAlternative_Finalize, CaAlternative_Clear,
                                 nullptr, CaAlternative_Stop});
    // These three calls let models use each other through function pointers: captions and
    // CaAlternative ask the player for the current service, and the player asks parental control
    // to judge a rating or check a password.
    caption_set_live_current_source(caption_current);
    CaAlternative_SetCurrentServiceSource(caalt_current);
    DtvPlayer_SetParentalControl(parental_judge, DRTPF_Model_ParentalControl_CheckPassword);
    // Only scanner and player entries are set in this table; the rest stay null. Each getter is
    // paired with its release function, and the two must be changed together because callers hold
    // the list or record in between.
    model_peers_t peers{};
    peers.scanner_get_service_list = DRTPF_Model_DtvScanner_GetServiceList;
    peers.scanner_release_service_list = DRT_Model_DtvScanner_ReleaseServiceList;
    peers.scanner_get_channel_list = DRTPF_Model_DtvScanner_GetChannelList;
    peers.scanner_release_channel_list = DRT_Model_DtvScanner_ReleaseChannelList;
    peers.player_get_remocon_key_list = player_get_remocon;
    peers.player_release_remocon_key_list = player_release_remocon;
    peers.player_get_current_event_info = player_get_event;
    peers.player_release_current_event_info = player_release_event;
    DRTPF_Model_SetPeers(peers);
}

// The order of the entries in Brisca_RegisterModel differs from the dispatcher's table: name,
// initialize, spawn, stop, finalize, clear. Here stop comes before finalize, whereas
// DtvDispatcher_RegisterModel has it after clear and status. Do not copy a row from one table to
// the other.
void DRTPF_Model_Live_Register() {
    DRTPF_Model_Live_RegisterDtvModels();
    Brisca_RegisterModel({"StillCapture", DRTPF_Model_StillCapture_Initialize,
                          DRTPF_Model_StillCapture_Spawn, DRTPF_Model_StillCapture_Stop,
                          DRTPF_Model_StillCapture_Finalize,
                          clear_any<DRTPF_Model_StillCapture_Clear>});
    // Emergency passes null where the other three models give a stop function.
    Brisca_RegisterModel({"Emergency", DRTPF_Model_Emergency_Initialize,
                          DRTPF_Model_Emergency_Spawn, nullptr, DRTPF_Model_Emergency_Finalize,
                          clear_any<DRTPF_Model_Emergency_Clear>});
    // Only the dispatcher itself appears at this level. The demux, tuner, player and the other DTV
    // models were registered with it by the call at the top and are not repeated here.
    Brisca_RegisterModel({"DtvDispatcher", DRTPF_Model_DtvDispatcher_Initialize,
                          DRTPF_Model_DtvDispatcher_Spawn, DRTPF_Model_DtvDispatcher_Stop,
                          DRTPF_Model_DtvDispatcher_Finalize,
                          clear_any<DRTPF_Model_DtvDispatcher_Clear>});
    Brisca_RegisterModel({"Io", DRTPF_Model_Io_Initialize, DRTPF_Model_Io_Spawn, DRTPF_Model_Io_Stop,
                          DRTPF_Model_Io_Finalize, clear_any<DRTPF_Model_Io_Clear>});
    DbgSh_RegisterIoRows();
    DbgSh_RegisterTunerRows();
    DbgSh_RegisterDtvPlayerRows();
    DbgSh_RegisterDateTimeRows();
    DbgSh_RegisterEmergencyRows();
    DbgSh_RegisterChannelListRows();
    // A second table with the entries left out of the first one; no entry is set in both. The
    // scanner and player fields are null here.
    model_peers_t peers{};
    peers.dtv_dispatcher_get_state = DRTPF_Model_DtvDispatcher_GetState;
    peers.emergency_send_event = emergency_send_event;
    peers.emergency_is_activated = DRTPF_Model_Emergency_IsActivated;
    peers.emergency_start_watching = emergency_start_watching;
    peers.emergency_stop_watching = emergency_stop_watching;
    peers.emergency_restore_last_channel = emergency_restore_last_channel;
    peers.emergency_set_detect_callback = emergency_set_detect_callback;
    peers.aiffc_decoder_parse = AiffcDecoder_parse;
    peers.datetime_is_valid_date = datetime_is_valid_date;
    peers.io_check_backlight = io_check_backlight;
    peers.io_set_panel_backlight = io_set_panel_backlight;
    peers.io_load_output_configuration = io_load_output_configuration;
    peers.io_set_video_mute = DRTPF_Model_Io_SetVideoMute;
    peers.io_set_audio_mute = DRTPF_Model_Io_SetAudioMute;
    peers.io_get_picture_info = io_get_picture_info;
    DRTPF_Model_SetPeers(peers);
    // Starts from the services already in place and changes three of them before setting the whole
    // table again. Beginning with an empty table would lose the entries that were set elsewhere.
    brisca_startup_services_t services = Brisca_StartupServices();
    services.dtv_dispatcher_get_state = DRTPF_Model_DtvDispatcher_GetState;
    // The start-up's wait for the picture: video shown by the demux, and the panel backlight as
    // the Io model switched it (the device layer has no panel and always reports it off).
    services.demux_is_display_video = demux_is_display_video;
    services.panel_backlight_on = panel_backlight_on;
    Brisca_SetStartupServices(services);
}
