#include "tuner-server/models/live/live_registration.h"

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/entry/startup_registry.h"
#include "tuner-server/models/core/model_peers.h"
#include "tuner-server/models/live/model/dtv/caAlternative/ca_alternative.h"
#include "tuner-server/models/live/model/dtv/caption/caption_manager.h"
#include "tuner-server/models/live/model/dtv/communication/communication_manager.h"
#include "tuner-server/models/live/model/dtv/dateTime/date_time.h"
#include "tuner-server/models/live/model/dtv/demux/aiffc_decoder.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/model/dtv/parentalControl/parental_control.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/live/model/emergency/emergency_manager.h"
#include "tuner-server/models/live/model/stillCapture/still_capture.h"

namespace {

template <uint32_t (*Clear)()>
uint32_t clear_any(uint32_t) {
    return Clear();
}

// The system model's view of the emergency-warning model.
void emergency_send_event(const _event_t* event) { DRTPF_Model_Emergency_SendEvent(event); }
void emergency_start_watching(uint32_t mode) { DRTPF_Model_Emergency_StartWatching(mode); }
void emergency_stop_watching() { DRTPF_Model_Emergency_StopWatching(); }
void emergency_restore_last_channel() {
    const uint32_t r = DRTPF_Model_Emergency_RestoreLastChannel();
    (void)r;  // only logged by the caller's design; nothing to act on
}
uint32_t caption_status() {
    uint32_t state = 0;
    Caption_GetStatus(&state);
    return state;
}
uint32_t caption_initialize() { return Caption_Initialize() == 0 ? 0 : DRTPF_ERR_NO_MEMORY; }

int datetime_is_valid_date() { return DRTPF_Model_DateTime_IsValidDate(); }

void (*g_detect_callback)(uint32_t, uint32_t) = nullptr;
void detect_trampoline(uint8_t source, uint16_t serviceId) {
    if (g_detect_callback != nullptr) g_detect_callback(source, serviceId);
}
void emergency_set_detect_callback(void (*callback)(uint32_t, uint32_t)) {
    g_detect_callback = callback;
    DRTPF_Model_Emergency_SetCallback(detect_trampoline);
}

}  // namespace

void DRTPF_Model_Live_Register() {
    DtvDispatcher_RegisterModel(dtv_model_id::Demux,
                                {Demux_SendEvent, Demux_Initialize, Demux_Spawn, Demux_Finalize,
                                 Demux_Clear, nullptr, Demux_Shutdown});
    DtvDispatcher_RegisterModel(dtv_model_id::Section,
                                {Section_SendEvent, Section_Initialize, Section_Spawn,
                                 Section_Finalize, Section_Clear, nullptr, Section_Shutdown});
    DtvDispatcher_RegisterModel(dtv_model_id::Tuner,
                                {Tuner_SendEvent, Tuner_Initialize, Tuner_Spawn, Tuner_Finalize,
                                 Tuner_Clear, nullptr, Tuner_Stop});
    DtvDispatcher_RegisterModel(dtv_model_id::Communication,
                                {Communication_SendEvent, Communication_Initialize,
                                 Communication_Spawn, Communication_Finalize, Communication_Clear,
                                 nullptr, Communication_Stop});
    DtvDispatcher_RegisterModel(dtv_model_id::DateTime,
                                {DateTime_SendEvent, DateTime_Initialize, DateTime_Spawn,
                                 DateTime_Finalize, DateTime_Clear, nullptr, DateTime_Stop});
    DtvDispatcher_RegisterModel(dtv_model_id::ParentalControl,
                                {ParentalControl_SendEvent, ParentalControl_Initialize,
                                 ParentalControl_Spawn, ParentalControl_Finalize,
                                 ParentalControl_Clear, nullptr, ParentalControl_Stop});
    DtvDispatcher_RegisterModel(dtv_model_id::Caption,
                                {Caption_SendEvent, caption_initialize, Caption_Spawn,
                                 Caption_Finalize, Caption_Clear, caption_status, Caption_Stop});
    DtvDispatcher_RegisterModel(dtv_model_id::CaAlternative,
                                {CaAlternative_SendEvent, CaAlternative_Initialize,
                                 CaAlternative_Spawn, CaAlternative_Finalize, CaAlternative_Clear,
                                 nullptr, CaAlternative_Stop});
    Brisca_RegisterModel({"StillCapture", DRTPF_Model_StillCapture_Initialize,
                          DRTPF_Model_StillCapture_Spawn, DRTPF_Model_StillCapture_Stop,
                          DRTPF_Model_StillCapture_Finalize,
                          clear_any<DRTPF_Model_StillCapture_Clear>});
    Brisca_RegisterModel({"Emergency", DRTPF_Model_Emergency_Initialize,
                          DRTPF_Model_Emergency_Spawn, nullptr, DRTPF_Model_Emergency_Finalize,
                          clear_any<DRTPF_Model_Emergency_Clear>});
    Brisca_RegisterModel({"DtvDispatcher", DRTPF_Model_DtvDispatcher_Initialize,
                          DRTPF_Model_DtvDispatcher_Spawn, DRTPF_Model_DtvDispatcher_Stop,
                          DRTPF_Model_DtvDispatcher_Finalize,
                          clear_any<DRTPF_Model_DtvDispatcher_Clear>});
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
    DRTPF_Model_SetPeers(peers);
    brisca_startup_services_t services = Brisca_StartupServices();
    services.dtv_dispatcher_get_state = DRTPF_Model_DtvDispatcher_GetState;
    Brisca_SetStartupServices(services);
}
