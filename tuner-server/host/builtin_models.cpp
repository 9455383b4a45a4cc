// The models and device-layer services built into this library so far, entered in the
// start-up's registration table.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/events/pd_pref_access.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/services/communication_controller.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/device/services/online_storage.h"
#include "tuner-server/device/submicom/submicom.h"
#include "tuner-server/host/startup.h"
#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/models/core/debug_shell_commands.h"
#include "tuner-server/models/core/debug_shell_device.h"
#include "tuner-server/models/core/demo_model.h"
#include "tuner-server/media-server/dms_main.h"
#include "tuner-server/events/dms_peers.h"
#include "tuner-server/models/recorder/hddFs/hdd_fs_debug.h"
#include "tuner-server/models/recorder/recMain/recorder_debug.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/models/core/log_sender.h"
#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/models/core/model_dispatcher.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/privcfg.h"
#include "tuner-server/models/core/schedule_model.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/core/timer_model.h"
#include "tuner-server/models/epg/board_model.h"
#include "tuner-server/models/epg/download_model.h"
#include "tuner-server/models/epg/epg_debug.h"
#include "tuner-server/models/epg/epg_intake.h"
#include "tuner-server/models/epg/epg_model.h"
#include "tuner-server/models/epg/epg_persist.h"
#include "tuner-server/models/epg/epg_query.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"

namespace {

int32_t pd_pref_get(uint32_t offset, void* buffer, uint32_t length) {
  return int32_t(DRTPF_Model_Pref_GetData(offset, buffer, length));
}
int32_t pd_pref_set(uint32_t offset, const void* data, uint32_t length) {
  return int32_t(DRTPF_Model_Pref_SetData(offset, data, length));
}
int32_t pd_pref_flush() { return int32_t(DRTPF_Model_Pref_Flush()); }

// Loads the preference block and hands it to the device layer, which reads and writes its
// items (recording quality, network and remote-tuner settings) through its access table.
void model_set_log_level(uint8_t module, uint8_t level) { ModlSetLogLevel(module, level); }

uint32_t pref_initialize() {
  const uint32_t r = DRTPF_Model_Pref_Initialize();
  static const pd_pref_access_t access = {pd_pref_get, pd_pref_set, pd_pref_flush};
  DRTPF_PD_SetPrefAccess(&access);
  return r;
}

// Models whose clear takes no kind.
template <uint32_t (*Clear)()>
uint32_t clear_any(uint32_t) {
  return Clear();
}

uint32_t wifi_is_connected(uint32_t* connecting) {
  int32_t flag = 0;
  const uint32_t r = DRTPF_PD_Wifi_IsConnectedWLAN(&flag);
  if (connecting) *connecting = uint32_t(flag);
  return r;
}
int force_power_on_mode() {
  uint8_t mode = 0;
  return DRTPF_SubmicomGetForcePowerOnMode(&mode) == 0 ? mode : 0;
}
void poll_keep_alive() { DRTPF_SubmicomGetKeepAliveStatus(); }
uint32_t skip_epg_collection(uint32_t on) {
  return on ? DRTPF_Submicom_SendEvent_SkipEPGAutoCollection_ON()
            : DRTPF_Submicom_SendEvent_SkipEPGAutoCollection_OFF();
}

// The demo model draws through the device layer's plain-colour fill (one 0xRRGGBB word).
uint32_t demo_draw_colour(uint8_t r, uint8_t g, uint8_t b) {
  return DRTPF_PD_Output_DrawColour((uint32_t(r) << 16) | (uint32_t(g) << 8) | b);
}

void epg_set_internal_callback(void (*callback)(int32_t code)) {
  DRTPF_Model_EPG_SetCallback(callback);
}

void download_clear_oad_phase() { DRTPF_Model_Download_ClearOadPhase(); }
void logo_release(int32_t wave) { DRT_Model_Download_ReleaseLogoData(wave); }

// The guide's export form of a wave (tsid 0) or of one of its transport streams, copied out
// of the guide's per-thread export buffer; the caller holds the guide's read lock.
uint32_t dms_epg_stream(uint8_t wave, uint16_t tsid, std::vector<uint8_t>* out) {
  EpgStreamDescriptor d{};
  const uint32_t r = DRTPF_Model_EPG_GetStream1TS(&d, wave, tsid);
  if (r != 0) return r;
  out->assign(d.buffer, d.buffer + std::min(d.length, d.capacity));
  return 0;
}

// The channel scanner's frequency value of a channel-list entry (terrestrial: the MHz of its
// frequency index; BS and CS: the entry's own value), as the player's own selection reckons it.
// The live URLs and the channel items carry it; the TV application tunes by it.
uint32_t dms_band_frequency(const uint8_t* entry, uint8_t source) {
  static_assert(sizeof(DtvChannelInfo) == sizeof(dms_channel_entry_t));
  DtvChannelInfo channel;
  std::memcpy(&channel, entry, sizeof channel);
  BandInfo band{};
  return DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(&channel, &band, source);
}

// One event of the programme guide copied out under its read lock.
uint32_t dms_epg_event(uint8_t source, uint16_t service_id, uint32_t type, uint32_t time,
                       dms_epg_event_t* out) {
  EpgSourceRequest request{source, type, service_id, 0, time};
  EpgEventResult result{};
  if (DRTPF_Model_EPG_GetEpgEventWithSource(&request, &result) != 0) return 1;
  const epg::epgEventList_t* e = result.event;
  if (e) {
    out->start = e->start;
    out->duration = e->duration;
    out->event_id = e->event_id;
    std::memcpy(out->genre, e->genre, sizeof out->genre);
    out->free_ca = e->free_CA_mode;
    out->captions = e->caption_nums != 0;
    for (uint8_t i = 0; i < e->video_nums && e->video; ++i) out->video_types.push_back(e->video[i].component_type);
    for (uint8_t i = 0; i < e->audio_nums && e->audio; ++i) {
      out->audio_types.push_back(e->audio[i].component_type);
      out->audio_quality.push_back(e->audio[i].quality_indicator);
    }
    out->name.assign(reinterpret_cast<const char*>(e->event_name),
                     std::min<size_t>(e->event_name_length, sizeof e->event_name));
    out->description.assign(reinterpret_cast<const char*>(e->event_description),
                            std::min<size_t>(e->event_description_length, sizeof e->event_description));
  }
  DRTPF_Model_EPG_ReleaseEpgEvent();
  return e ? 0 : 1;
}

uint32_t online_storage_start() {
  DRTPF_PD_OnlineStorage_Start();
  return 0;
}

}  // namespace

void Brisca_RegisterBuiltinModels() {
  Brisca_RegisterModel({"PrivCfg", DRTPF_Model_PrivCfg_Initialize, DRTPF_Model_PrivCfg_Spawn,
                        DRTPF_Model_PrivCfg_Stop, DRTPF_Model_PrivCfg_Finalize,
                        clear_any<DRTPF_Model_PrivCfg_Clear>});
  Brisca_RegisterModel({"Mail", DRTPF_Model_Mail_Initialize, DRTPF_Model_Mail_Spawn,
                        DRTPF_Model_Mail_Stop, DRTPF_Model_Mail_Finalize,
                        clear_any<DRTPF_Model_Mail_Clear>});
  Brisca_RegisterModel({"Dispatcher", DRTPF_Model_Dispatcher_Initialize,
                        DRTPF_Model_Dispatcher_Spawn, DRTPF_Model_Dispatcher_Stop,
                        DRTPF_Model_Dispatcher_Finalize, clear_any<DRTPF_Model_Dispatcher_Clear>});
  Brisca_RegisterModel({"System", DRTPF_Model_System_Initialize, DRTPF_Model_System_Spawn,
                        DRTPF_Model_System_Stop, DRTPF_Model_System_Finalize,
                        clear_any<DRTPF_Model_System_Clear>});
  Brisca_RegisterModel({"Submicom", DRTPF_Model_Submicom_Initialize, DRTPF_Model_Submicom_Spawn,
                        DRTPF_Model_Submicom_Stop, DRTPF_Model_Submicom_Finalize,
                        clear_any<DRTPF_Model_Submicom_Clear>});
  // The preference block is loaded by the start-up's own service below, before the models.
  Brisca_RegisterModel({"Preference", nullptr, DRTPF_Model_Pref_Spawn, DRTPF_Model_Pref_Stop,
                        DRTPF_Model_Pref_Finalize, clear_any<DRTPF_Model_Pref_Clear>});
  Brisca_RegisterModel({"Timer", DRTPF_Model_Timer_Initialize, DRTPF_Model_Timer_Spawn,
                        DRTPF_Model_Timer_Stop, DRTPF_Model_Timer_Finalize,
                        clear_any<DRTPF_Model_Timer_Clear>});
  Brisca_RegisterModel({"Schedule", DRTPF_Model_Schedule_Initialize, DRTPF_Model_Schedule_Spawn,
                        DRTPF_Model_Schedule_Stop, DRTPF_Model_Schedule_Finalize,
                        clear_any<DRTPF_Model_Schedule_Clear>});
  Brisca_RegisterModel({"Demo", DRTPF_Model_Demo_Initialize, DRTPF_Model_Demo_Spawn,
                        DRTPF_Model_Demo_Stop, DRTPF_Model_Demo_Finalize,
                        clear_any<DRTPF_Model_Demo_Clear>});
  DRTPF_Model_Demo_SetOutput({demo_draw_colour, DRTPF_PD_Output_DrawStop});
  // "Command" is the device-command service, a stub on this host.
  Brisca_RegisterModel({"Command", DRTPF_Model_Ombrel_Initialize, DRTPF_Model_Ombrel_Spawn,
                        nullptr, DRTPF_Model_Ombrel_Finalize, clear_any<DRTPF_Model_Ombrel_Clear>});
  // The programme guide is one of the DTV dispatcher's models: the dispatcher prepares,
  // starts and ends it and hands it its events; its clear empties the three waves and their
  // saved data.
  DtvDispatcher_RegisterModel(dtv_model_id::Epg,
                              {Epg_SendEvent, Epg_Initialize, Epg_Spawn, Epg_Finalize,
                               epg::EPG_Clear, nullptr, Epg_Stop});
  // Sections that instance 1 forwards are stored unless they belong to the service watched
  // here, whose own sections the guide collects itself.
  epg::epg_set_watched_service([]() -> int32_t {
    const DtvCurrentEventInfo* info = nullptr;
    if (DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info) != 0) return -1;
    const int32_t service = info && info->service_id != 0 ? info->service_id : -1;
    DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
    return service;
  });
  // The download and bulletin-board models are the DTV dispatcher's too; the download model
  // asks the channel lists for frequencies and the tuner manager for lock and the watch unit.
  Download_RegisterModels();
  // The media server's guide files are the guide's exports, its logo files read the download
  // model's lists.
  dms_peers_t dms{};
  dms.epg_lock = DRTPF_Model_EPG_LockEpgData;
  dms.epg_unlock = DRTPF_Model_EPG_UnLockEpgData;
  dms.epg_get_stream = dms_epg_stream;
  dms.logo_get = DRT_Model_Download_GetLogoData;
  dms.logo_release = logo_release;
  // The vendor control's antenna adjustment reads the tuner manager's signal and sets its
  // amplifier.
  dms.tuner_get_info_for_acs = DRTPF_Model_Tuner_GetInfoForACS;
  dms.tuner_set_lna = DRTPF_Model_Tuner_SetLNA;
  // The channel items carry the programme guide's present events.
  dms.epg_event = dms_epg_event;
  dms.scanner_band_frequency = dms_band_frequency;
  // Live URLs ask for no transcoder where the device has none.
  dms.device_has_transcoder = DRTPF_PD_Ostra_HasTranscoder;
  // The vendor control's board-scan stop answers the bulletin board's list.
  dms.board_get_list = Board_GetDmsBoardList;
  dms.board_release_list = Board_ReleaseDmsBoardList;
  DRTPF_Model_Dms_SetPeers(dms);
  Brisca_RegisterModel({"LogSender", DRTPF_Model_LogSender_Initialize,
                        DRTPF_Model_LogSender_Spawn, DRTPF_Model_LogSender_Stop,
                        DRTPF_Model_LogSender_Finalize, clear_any<DRTPF_Model_LogSender_Clear>});
  // The debug shell's rows, before the shell sorts its table (it starts only on a terminal).
  DbgSh_RegisterModelCoreRows();
  DbgSh_RegisterDeviceRows();
  DbgSh_RegisterLogSenderRows();
  DbgSh_RegisterHddFsRows();
  DbgSh_RegisterRecorderRows();
  DbgSh_RegisterDmsRows();
  DRTPF_Model_DmsMain_Register();
  DbgSh_RegisterEpgRows();
  DbgSh_RegisterDownloadRows();
  DbgSh_RegisterBoardRows();
  model_peers_t peers{};
  peers.submicom_unmount_flag_clr = SubmicomManagerComUnmountFlagClr;
  peers.online_storage_start = online_storage_start;
  peers.wifi_is_connected = wifi_is_connected;
  peers.pd_speaker_amp_power = DRTPF_PD_Output_SetAudioSpeakerAmpPowerOn;
  peers.submicom_get_cause = DRTPF_Model_Subm_GetCause;
  peers.submicom_force_power_on_mode = force_power_on_mode;
  peers.submicom_poll_keep_alive = poll_keep_alive;
  peers.submicom_skip_epg_collection = skip_epg_collection;
  peers.epg_set_internal_callback = epg_set_internal_callback;
  // The download model is the system model's peer for the software-update phase, its mails,
  // the clock mark and its status.
  peers.download_is_oad_phase = DRTPF_Model_Download_IsOadPhase;
  peers.download_clear_oad_phase = download_clear_oad_phase;
  peers.download_update_clk = DRTPF_Model_Download_UpdateClk;
  peers.download_send_soft_update_mail = DRTPF_Model_Download_SendSoftUpdateMail;
  peers.download_get_status = download_status_word;
  DRTPF_Model_SetPeers(peers);
  DRTPF_Model_PrivCfg_SetLogoDisplay(DRTPF_PD_Output_SetStartUpLogoDisplay);
  brisca_startup_services_t services = Brisca_StartupServices();
  // The models' log levels of the start-up's log settings.
  services.model_set_log_level = model_set_log_level;
  services.initset_initialize = DRTPF_PD_InitSet_Initialize;
  services.pref_initialize = pref_initialize;
  services.initset_block = DRTPF_PD_InitSet_Block;
  services.pd_tuner_initialize = DRTPF_PD_Tuner_Initialize;
  services.system_get_state = DRTPF_Model_System_GetState;
  services.system_is_sysclk_set = DRTPF_Model_System_IsSysClkSet;
  services.system_mount_partition = DRTPF_Model_System_MountPartition;
  services.usb_detect_updater = DRTPF_Model_System_USB_DetectUpdater;
  services.show_version = show_version;
  Brisca_SetStartupServices(services);
}
