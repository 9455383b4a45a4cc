// The recorder model's control of recorded playback to the TV output: start, stop, speed,
// skips and division through the recorder task; the played programme's component list,
// current-event record, audio index and EIT record, which the caption manager reads in
// playback mode; audio selection, parental requests and the playback's notifications.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player.h"
#include "tuner-server/models/recorder/hddPlay/hdd_play.h"

// Component list block of the played programme: video, audio 1, audio 2, captions and
// superimposed text in that order, with a count; PID 8191 and byte 255 mark an absent one.
struct rec_play_component_t {
  uint16_t pid;
  uint8_t kind;      // 0 video, 1 audio 1, 2 audio 2, 3 captions, 4 superimposed text
  uint8_t language;  // caption and superimposed-text language byte, else 255
};
struct rec_play_component_list_t {
  uint32_t count;
  rec_play_component_t entries[5];
};

uint32_t DRTPF_Model_Recorder_StartPlay(uint32_t unique_id, uint32_t start_position);
uint32_t DRTPF_Model_Recorder_StopPlay();
uint32_t DRTPF_Model_Recorder_ChangePlaySpeed(uint32_t forward, uint32_t speed);
uint32_t DRTPF_Model_Recorder_SkipPlaySpeed(uint32_t forward, uint32_t amount);
int32_t DRTPF_Model_Recorder_GetPlaySpeed();
uint32_t DRTPF_Model_Recorder_JudgeDivideTitle();
uint32_t DRTPF_Model_Recorder_DivideTitle();
uint32_t DRTPF_Model_Recorder_SetupDivideTitle();
uint32_t DRTPF_Model_Recorder_GetPlayerTitleNum(uint32_t* title);
uint32_t DRTPF_Model_Recorder_GetPCR(uint32_t* high, uint32_t* low);
uint32_t Recorder_GetAudioChNum(uint16_t pid);
// PES data of the playback for captions: the request names the filter (0 captions, 1
// superimposed text); always 0.
struct rec_play_pes_request_t {
  uint32_t filterId;
  uint8_t* data;
  uint32_t length;
};
uint32_t Recorder_GetData(rec_play_pes_request_t* request);
uint32_t Recorder_ReleaseData(rec_play_pes_request_t* request);
// Lock the current-event mutex until the matching release.
uint32_t Recorder_GetSection(uint32_t, uint32_t, const rec_play_component_list_t** block);
void Recorder_ReleaseSection();
uint32_t DRTPF_Model_Recorder_GetCurrentEventInfo(const DtvCurrentEventInfo** info);
void DRTPF_Model_Recorder_ReleaseCurrentEventInfo();
uint32_t DRTPF_Model_Recorder_GetCurrentVideoComponentType();
uint32_t DRTPF_Model_Recorder_GetCurrentAudioComponentType();

// ---- Between the recorder model's files ----
// The playback's requests and internal requests the recorder task serves; false: not one.
bool recorder_hddplay_handle_event(const _event_t& event);
bool recorder_hddplay_handle_internal(const _event_t& event);
// The playback event data zeroed, the playback engine created (model initialisation) and
// its task stopped (model finalize).
void recorder_hddplay_initialize();
void recorder_hddplay_finalize();
// The play request the recorder starts the playback with: its six notifications.
void recorder_hddplay_fill_params(hdd_play_param_t* p, uint32_t title, uint32_t resume, uint8_t dual_mono);
// The recorder's playback-mode sources of the caption manager.
void recorder_hddplay_register_caption_sources();
