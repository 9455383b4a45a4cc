// Demux manager: the tuner server's model for what is taken out of the transport stream below
// the table parsers. Section filters (ids 2-71), the two PES filters (0, 1) and the PCR filter
// (102) over the device layer's filter controller; the main audio, video and clip decoders over
// its AV controller. Requests are model events of module 0x03 handed in by the DTV dispatcher
// (Demux_SendEvent); every reply and notification goes to the DTV dispatcher's main queue,
// except "NOTIFY_DEMUX_RECEIVE_SECTION", which goes to its sub queue.
//
// A delivered section or PES packet stays in the filter's ring (or its lap buffer) until the
// reader gives it back with Demux_ReleaseData: the device never writes over data still held.
// A data record is valid from its notification until that release.
//
// Tasks: "DemuxManagerMain" (requests, daily hold-back of the schedule filters),
// "DemuxManagerFilterPolling" (filter results, time-outs), "DemuxManagerAvPolling" (decoder
// notifications). Demux_Shutdown stops and joins all three; the module can then be set up
// again, which is what tests and the probes do.
#pragma once

#include <stdint.h>

#include "tuner-server/device/av/pd_av.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"

// Requests (model events of module 0x03, handed in by the DTV dispatcher) and their params;
// every reply carries the result in params[0] (the start and stop of a filter also the filter
// id in params[1]):
//   M_DEMUX_REQUEST_PLAY_ROMSOUND   sound number 0-15
//   DEMUX_REQUEST_START_FILTER      PID, filter id, time-out ms (DEMUX_TIMEOUT_NEVER), repeat,
//                                   user data (the programme number for the PMT)
//   DEMUX_REQUEST_STOP_FILTER       PID (DEMUX_PID_ANY), filter id, which: 0 that id, bit 0 the
//                                   PES filters, bit 1 every section filter
//   DEMUX_REQUEST_START_PLAY        audio PID, dual-mono mode (255 leave), -, video PID, PCR PID
//   DEMUX_REQUEST_STOP_PLAY         bits: 1 audio, 2 video, 4 PCR
//   DEMUX_REQUEST_RESTART_PLAY      as START_PLAY
//   DEMUX_REQUEST_START_RAMAUDIO    0 AAC / other AIFF-C, address of the clip, length
//   DEMUX_REQUEST_STOP_RAMAUDIO     -
// Notifications (params[0..4]):
//   NOTIFY_DEMUX_RECEIVE_SECTION    data record, PID, filter id, back from time-out, user data
//                                   (to the sub queue; see section/section_notify.h)
//   NOTIFY_DEMUX_UPDATE_PES         data record, PID, filter id, user data, 0
//   NOTIFY_SECTION_UPDATE_SECTION   2 (time-out), filter id, PID, user data, 0
//   NOTIFY_DEMUX_RAMAUDIO_STOPPED   all 0
//   NOTIFY_DEMUX_VIDEO_INFO_CHANGED two picture codes, width, height, displayed (all 0 at stop)

// Filter ids.
#define DEMUX_FID_SUBTITLE 0
#define DEMUX_FID_SUPERIMPOSE 1
#define DEMUX_FID_PAT 2
#define DEMUX_FID_PMT 4
#define DEMUX_FID_NIT_ACTUAL 5
#define DEMUX_FID_NIT_OTHER 6
#define DEMUX_FID_SDT_ACTUAL 7
#define DEMUX_FID_SDT_OTHER 8
#define DEMUX_FID_TOT 9
#define DEMUX_FID_BIT 10
#define DEMUX_FID_SDTT_WEAK 19
#define DEMUX_FID_SDTT_STRONG 20
#define DEMUX_FID_CDT 23
#define DEMUX_FID_NBIT_MSG 24
#define DEMUX_FID_NBIT_REF 25
#define DEMUX_FID_DL_DII 26
#define DEMUX_FID_DL_DDB 27
#define DEMUX_FID_EIT_FIRST 28  // 28 present/following actual, 29-35 the held-back others
#define DEMUX_FID_EIT_LAST 35
#define DEMUX_FID_BML_FIRST 36  // 36 + 3k DII, 37 + 3k DDB, 38 + 3k table 0x3D (k = 0..11)
#define DEMUX_FID_LAST_SECTION 71
#define DEMUX_FID_AUDIO_ES 100
#define DEMUX_FID_VIDEO_ES 101
#define DEMUX_FID_PCR 102

#define DEMUX_TIMEOUT_NEVER 0xFFFFFFFFu
#define DEMUX_PID_ANY 0xFFFFu

// Operation states of a section filter id (Demux_GetFilterStatus).
#define DEMUX_STATE_IDLE 0
#define DEMUX_STATE_RECV 1
#define DEMUX_STATE_TMOT 2

// Decoder controls.
#define DEMUX_AV_MAIN_AUDIO 0
#define DEMUX_AV_AAC_CLIP 1
#define DEMUX_AV_PCM_CLIP 2
#define DEMUX_AV_VIDEO 3
#define DEMUX_AV_CONTROLS 5

// Main audio status (Demux_GetAudioStatus); video is 0 idle or 2 running.
#define DEMUX_AUDIO_IDLE 0
#define DEMUX_AUDIO_STARTING 1
#define DEMUX_AUDIO_RUNNING 2
#define DEMUX_AUDIO_STOPPING 3

struct _demux_filter_t;

// A delivered section or PES packet (see the header comment for its lifetime).
typedef struct _demux_data_t {
    struct _demux_data_t *next;  // pool links
    uint8_t *section;            // in the ring, or in the lap buffer when it crossed the end
    uint32_t length;             // delivered length
    uint32_t releaseLength;      // length to give back
    uint32_t readLoc;            // ring offset of the data when delivered
    uint32_t extra;              // skipped bytes after it, given back with it
    uint8_t tableId;             // 255 for PES
    uint32_t tracking;           // section number, extension << 16 | number, DII transaction id...
    struct _demux_filter_t *filter;
    uint32_t generation;         // the filter's ring resets when delivered (see Demux_ReleaseData)
    uint32_t sequence;           // its number among the filter's records, in delivery order
} demux_data_t;

// The device calls the demux makes, so that tests can script the controller and decoders.
// Demux_SetDeviceOps(null) restores the device layer's functions.
typedef struct _demux_device_ops_t {
    int32_t (*filter_alloc)(uint8_t id, uint64_t offset, uint64_t size, pd_filter_handle_t **out);
    uint8_t *(*filter_convert_address)(uint64_t offset);
    int32_t (*filter_set_user_data)(pd_filter_handle_t *h, void *user);
    void *(*filter_get_user_data)(pd_filter_handle_t *h);
    int32_t (*filter_set_data)(pd_filter_handle_t *h, const uint8_t match[16], const uint8_t mask[16],
                               const uint8_t mode[16]);
    int32_t (*filter_start)(pd_filter_handle_t *h, uint32_t pid);
    int32_t (*filter_stop)(pd_filter_handle_t *h);
    int32_t (*filter_modify)(pd_filter_handle_t *h, uint32_t pid, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    int32_t (*filter_enabled)(pd_filter_handle_t *h);
    int32_t (*filter_get_result)(pd_filter_result_t *out, uint32_t timeout_ms);
    int32_t (*filter_result_current)(const pd_filter_result_t *r);
    int32_t (*filter_escape)(void);
    int32_t (*filter_set_buffer_pointer)(pd_filter_handle_t *h, uint32_t wp, uint32_t nfull_advance);

    int32_t (*av_alloc)(uint8_t index, pd_av_handle_t **out);
    int32_t (*av_start)(pd_av_handle_t *h, uint32_t pid_or_clip, uint16_t transaction);
    int32_t (*av_stop)(pd_av_handle_t *h);
    int32_t (*av_get_notification)(pd_av_handle_t **h, uint8_t *code, uint64_t *value, uint32_t timeout_ms);
    uint8_t (*av_get_status)(pd_av_handle_t *h);
    uint8_t (*av_is_display_video)(pd_av_handle_t *h, uint32_t *pts45);
    int32_t (*av_get_picture_info)(pd_av_picture_info_t *out);
    int32_t (*av_get_audio_info)(pd_av_audio_info_t *out);
    int32_t (*av_set_mute)(pd_av_handle_t *h, uint32_t mute);
    int32_t (*av_set_dual_mono)(pd_av_handle_t *h, uint32_t mode);
    int32_t (*av_add_ram_audio)(pd_av_handle_t *h, void **buffer, uint32_t size, uint32_t *clip_id);
    int32_t (*av_remove_ram_audio)(pd_av_handle_t *h, uint32_t clip_id);
    pd_av_filter_t *(*av_get_filter_handle)(pd_av_handle_t *h);
    void (*av_set_user_data)(pd_av_handle_t *h, uintptr_t value);

    void (*output_connect_audio)(void);
    void (*output_set_audio_fs)(uint32_t code);
    void (*output_set_audio_channels)(uint32_t count);
    void (*output_set_spdif_aac_running)(uint32_t on);
    int32_t (*player_set_stc_control)(pd_filter_handle_t *pcr, uint32_t control);
} demux_device_ops_t;

#ifdef __cplusplus
extern "C" {
#endif

// Console level byte of the demux manager: levels in bits 0-3 (errors always, warnings from 1,
// information from 2, debug from 3), audio trace bit 4, carousel trace bit 6, pointer trace
// bit 7.
extern uint8_t g_demux_log_level;

void Demux_SetDeviceOps(const demux_device_ops_t *ops);
const demux_device_ops_t *demux_device(void);

// Life cycle (called by the DTV dispatcher's own, demux before the section manager).
uint32_t Demux_Initialize(void);
uint32_t Demux_Spawn(void);
uint32_t Demux_Finalize(void);
uint32_t Demux_Clear(void);
// Stops and joins the three tasks, stops the device filters still running and frees the
// filter objects, pools and zones. After it, Demux_Initialize starts afresh.
void Demux_Shutdown(void);

// Queues a request (command byte 0-7) for the request task: 0, or 0x80000001 for another.
uint32_t Demux_SendEvent(const _event_t *event);

// For ids 100 and 101 the AV controller's elementary-stream filter of the main audio or the
// video decoder (a pd_av_filter_t); for the others the filter controller's handle.
pd_filter_handle_t *Demux_GetFilterHandle(uint8_t filter_id);
pd_av_handle_t *Demux_GetAvHandle(uint8_t index);
uint32_t Demux_GetFilterNearlyFullPosition(uint8_t filter_id);

// Section and PES data (see the header comment).
uint32_t Demux_GetData(demux_data_t *data, uint8_t **out, uint32_t *length);
uint32_t Demux_ReleaseData(demux_data_t *data);

// Filter queries.
uint32_t Demux_GetFilterStatus(uint8_t filter_id, uint8_t *out);
uint32_t Demux_IsAllFilterStopped(void);
void Demux_SetMakerId(uint8_t maker_id);
// Sections delivered and sections dropped for a bad CRC_32 on a filter id since the start.
uint32_t Demux_GetFilterCounters(uint8_t filter_id, uint32_t *delivered, uint32_t *crc_dropped);

// AV queries and settings.
uint32_t Demux_GetAudioStatus(uint8_t *out);
uint32_t Demux_GetVideoStatus(uint8_t *out);
uint32_t Demux_GetPcrRecoveryStatus(uint8_t *out);
uint32_t Demux_GetPlayStatus(uint8_t *audio, uint8_t *video, uint8_t *pcr);
uint8_t Demux_GetAudioChNum(uint16_t pid);
uint8_t Demux_IsDisplayVideo(void);
uint32_t Demux_GetVideoMute(void);
uint32_t Demux_SetVideoMuteByError(uint32_t mute);
uint32_t Demux_SetVideoForceMuteByError(uint32_t mute);
uint32_t Demux_SetAudioMute(uint32_t mute);
uint32_t Demux_SetDualMono(uint32_t mode);

// Console dump of one model event.
void eventPrint(const _event_t *event);

// Console commands.
void show_filter_status(void);
void watch_filter(uint32_t filter_id);
void count_filter(uint32_t period_ms);
void show_carousel(void);
void mpeg_video_restart(void);
void debug_demux_restart_pid(uint32_t pid);

#ifdef __cplusplus
}
#endif
