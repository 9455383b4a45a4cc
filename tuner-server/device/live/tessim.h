// Streaming device: the tuner server's front for the USB tuner's live stream. It arbitrates the
// single preview stream of the platform layer among three users (live streaming to the media
// server, recording, the device demux), hands the receive thread's blocks to the media server,
// splices black-screen data of the TS output into that stream with a DIT pair before it, keeps
// the send ring of the TS output and the transcode settings of the media-server side.
//
// One plain device mutex serialises the entry points (see each). A reader holds it while it
// waits for the next block, so starts and stops of the preview wait for a pending read.
// Blocks are returned by address and stay valid at least until the next read.
#pragma once

#include <stdint.h>

#include "tuner-server/device/live/transcode_quality.h"
#include "tuner-server/runtime/macpd/macpd_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PD_TESSIM_RESULT_OK 0
#define PD_TESSIM_RESULT_BAD_ARGUMENT ((int32_t)0x80000001u)
#define PD_TESSIM_RESULT_WRONG_STATE ((int32_t)0x80000002u)
#define PD_TESSIM_RESULT_NOT_AVAILABLE ((int32_t)0x8000000Au)

#define PD_TESSIM_BLKSCR_SLOTS 30
#define PD_TESSIM_BLKSCR_SLOT_SIZE 10368  // 54 units
#define PD_TESSIM_SEND_RING_SIZE 60912    // 324 packets of 188 bytes
#define PD_TESSIM_TRANSFER_UNIT_SMALL 23040
#define PD_TESSIM_TRANSFER_UNIT 193536

typedef struct _pd_tessim_ctrl_transcode_setting_t {
    uint32_t input_source;  // 0 none, 1 terrestrial, 2 BS, 3 CS
    uint32_t service_id;    // low 16 bits: programme number
    uint32_t width;
    uint32_t height;
    uint32_t bitrate;
    uint32_t maxBitrate;
    uint32_t aveBitrate;
    uint32_t minBitrate;
    uint32_t dualMonoral;  // 0 "LR", 1 "LL", 2 "RR", 9 unspecified
    uint32_t network_delivery;
    uint8_t through_pids[16];  // zero-terminated one-byte PIDs passed through
} pd_tessim_ctrl_transcode_setting_t;

// Free space of the send ring: two pieces (the second may be empty).
typedef struct _pd_tessim_send_buffer_t {
    uint8_t *address1;
    uint32_t length1;
    uint8_t *address2;
    uint32_t length2;
} pd_tessim_send_buffer_t;

typedef void (*pd_tessim_callback_t)(void *user);
// Receives lines of at most 255 characters.
typedef void (*pd_tessim_log_func_t)(const char *line);

// The platform layer's preview calls; tests install their own.
typedef struct _pd_tessim_platform_t {
    MacPDret_t (*setup_preview)(uint8_t isTranscode, uint8_t isCABAC, uint32_t bitrate,
                                uint32_t maxBitrate, uint32_t aveBitrate, uint32_t minBitrate,
                                int32_t dualMono, int32_t width, int32_t height, uint8_t forRec,
                                uint8_t forLocalMac);
    MacPDret_t (*start_preview)(void);
    MacPDret_t (*null_push)(void);
    MacPDret_t (*stop_preview)(void);
} pd_tessim_platform_t;

int32_t DRTPF_PD_Tessim_Initialize(void *ignored);
int32_t DRTPF_PD_Tessim_Finalize(void);
int32_t DRTPF_PD_Tessim_StartDevice(void);
int32_t DRTPF_PD_Tessim_Rec_StartDevice(void);
int32_t DRTPF_PD_Tessim_Rec_StopDevice(void);
int32_t DRTPF_PD_Tessim_StartStreaming(pd_tessim_callback_t stall, pd_tessim_callback_t resume,
                                       void *user, pd_tessim_log_func_t log, int32_t transfer_unit_selector);
int32_t DRTPF_PD_Tessim_StopStreaming(void *ignored, pd_tessim_log_func_t log);
int32_t DRTPF_PD_Tessim_ReadStreamData(uint8_t **data, uint8_t **second, int32_t *length, int32_t show_info);
int32_t DRTPF_PD_Tessim_SetAccumulationModeIsLive(int32_t flag);
int32_t DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(int32_t other_unit, int32_t receiving);
int32_t DRTPF_PD_Tessim_NotifyTunerReceiving4Rec(int32_t flag);
int32_t DRTPF_PD_Tessim_NotifyTunerReceiving4WatchDifferentBroadcaster(int32_t flag);
int32_t DRTPF_PD_Tessim_SetTranscodeSetting(const pd_tessim_ctrl_transcode_setting_t *setting);
int32_t DRTPF_PD_Tessim_GetTranscodeSetting(pd_tessim_ctrl_transcode_setting_t *setting);
int32_t DRTPF_PD_Tessim_Rec_SetTranscodeSetting(const pd_tessim_ctrl_transcode_setting_t *setting);
int32_t DRTPF_PD_Tessim_Rec_GetTranscodeSetting(pd_tessim_ctrl_transcode_setting_t *setting);
int32_t DRTPF_PD_Tessim_SetTranscodeSettingForLive(const trascode_setting_t_ *setting);
int32_t DRTPF_PD_Tessim_SetTranscodeSettingForThumbnail(const void *ignored);
int32_t DRTPF_PD_Tessim_SetBitrateSetting(int32_t level, pd_tessim_ctrl_transcode_setting_t *setting);
int32_t DRTPF_PD_Tessim_GetBitrateSetting(const pd_tessim_ctrl_transcode_setting_t *setting);
int32_t DRTPF_PD_Tessim_Rec_SetBitrateSetting(pd_tessim_ctrl_transcode_setting_t *setting);
int32_t DRTPF_PD_Tessim_Rec_Start(void);
int32_t DRTPF_PD_Tessim_Rec_Stop(void);
int32_t DRTPD_PD_Tessim_NotifyRecStop(void);
struct _RecordStreamBuffer;
int32_t DRTPF_PD_Tessim_Rec_SetTtsDataBuffer(const struct _RecordStreamBuffer *buffer, uint32_t unit_size);
int32_t DRTPF_PD_Tessim_StartForDemux(void);
int32_t DRTPF_PD_Tessim_StopForDemux(void);
int32_t DRTPF_PD_Tessim_StartStreamingForThumbnail(pd_tessim_callback_t stall,
                                                   pd_tessim_callback_t resume, void *user);
int32_t DRTPF_PD_Tessim_ReadStreamDataForThumbnail(uint8_t **data, uint8_t **second, int32_t *length,
                                                   int32_t show_info);
int32_t DRTPF_PD_Tessim_StopStreamingForThumbnail(void *ignored, pd_tessim_log_func_t log);
int32_t DRTPF_PD_Tessim_SetBlkScrTsData(const uint8_t *data, int32_t length, uint16_t video_pid,
                                        uint16_t audio_pid, uint32_t top_pcr, uint32_t top_audio_pts,
                                        uint32_t end_pcr, uint32_t end_audio_pts);
int32_t DRTPF_PD_Tessim_GetBlkScrTsDataBufSize(void);
int32_t DRTPF_PD_Tessim_SendTsDataBufferIsEmpty(void);
int32_t DRTPF_PD_Tessim_GetSendTsDataBuffer(pd_tessim_send_buffer_t *out);
int32_t DRTPF_PD_Tessim_SendTsData(int32_t written);
// The reader of the send ring (stream index 2): retires the piece handed out last and hands
// out the next contiguous piece (length 0 when empty).
int32_t DRTPF_PD_Tessim_ReadSendTsData(uint8_t **data, uint32_t *length);
int32_t DRTPF_PD_Tessim_IsSendingStreamData(void);
int32_t DRTPF_PD_Tessim_IsErrOnTessimLastStart(void);
int32_t DRTPF_PD_Tessim_ChkTsInputErr(void);
void DRTPF_PD_Tessim_SetSerialLogLevel_DBG(void);
void DRTPF_PD_Tessim_SelectTsout_DB(void);
int32_t DRTPF_PD_Tessim_SetThroughTsPacketPid(uint8_t index, uint16_t pid);
// firmware needs 20 bytes, second 27, rom 1 (each may be null).
int32_t DRTPF_PD_Tessim_GetTranscodeFirmwareVersion(char *firmware, char *second, char *rom);

// The three user states (tests and diagnostics).
void DRTPF_PD_Tessim_GetStates(int32_t *live, int32_t *rec, int32_t *dmx);
// null = the platform layer.
void DRTPF_PD_Tessim_SetPlatform(const pd_tessim_platform_t *platform);
// Back to the state of a fresh process, receive threads stopped (tests).
void DRTPF_PD_Tessim_ResetForTests(void);

#ifdef __cplusplus
}
#endif
