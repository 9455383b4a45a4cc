// AV controller: the decoder interface of the device layer without decoders. It hands out
// five AV handles (0 audio, 1 AAC clips, 2 PCM clips, 3 video, 4 tone), keeps their state,
// owns the demux PID filters of the audio and video paths and produces the decoder events the
// models expect as pseudo events with fixed delays after each start and stop.
//
// Lock order: a handle's reader-writer lock, then gAudioMutex or gVideoMutex, then the demux
// mutex (gDemuxMutex of the filter controller), then the pseudo-event queue's mutex.
#pragma once

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PD_AV_OK 0
#define PD_AV_BAD_ARGUMENT ((int32_t)0x80000001u)
#define PD_AV_NOT_POSSIBLE ((int32_t)0x80000002u)
#define PD_AV_TIMEOUT ((int32_t)0x80000009u)
#define PD_AV_NO_HANDLE ((int32_t)0x8000000Au)
#define PD_AV_NO_OPERATION ((int32_t)0x8000003Fu)

#define PD_AV_INDEX_AUDIO 0
#define PD_AV_INDEX_AAC 1
#define PD_AV_INDEX_PCM 2
#define PD_AV_INDEX_VIDEO 3
#define PD_AV_INDEX_TONE 4

typedef struct _pd_av_handle_t pd_av_handle_t;

typedef struct _pd_av_filter_t {
    uint32_t kind;       // 3 audio, 4 video
    uint32_t demuxHdl;   // handle of the demux PID filter
    uint32_t filterNo;   // 100 audio, 101 video
    uint32_t reserved[5];
} pd_av_filter_t;

extern pthread_mutex_t gAudioMutex;
extern pthread_mutex_t gVideoMutex;

int32_t PD_Av_Initialize(void);
void PD_Av_Finalize(void);

int32_t DRTPF_PD_Av_AllocAvHandle(uint8_t index, pd_av_handle_t **out);
int32_t DRTPF_PD_Av_FreeAvHandle(pd_av_handle_t *handle);
int32_t DRTPF_PD_Av_Start(pd_av_handle_t *handle, uint32_t pid_or_clip, uint16_t option);
int32_t DRTPF_PD_Av_Stop(pd_av_handle_t *handle);
int32_t DRTPF_PD_Av_Pause(pd_av_handle_t *handle);
int32_t DRTPF_PD_Av_Resume(pd_av_handle_t *handle);
int32_t DRTPF_PD_Av_Reset(pd_av_handle_t *handle, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
int32_t DRTPF_PD_Av_AddRamAudio(pd_av_handle_t *handle, void **data, uint32_t size, uint32_t *clip_id);
int32_t DRTPF_PD_Av_RemoveRamAudio(pd_av_handle_t *handle, uint32_t clip_id);
int32_t DRTPF_PD_Av_GetNotification(pd_av_handle_t **handle, uint8_t *code, uint64_t *value, uint32_t timeout_ms);
uint8_t DRTPF_PD_Av_IsDisplayVideo(pd_av_handle_t *handle, uint32_t *position45);
uint8_t DRTPF_PD_Av_GetStatus(pd_av_handle_t *handle);
pd_av_handle_t *DRTPF_PD_Av_GetAvHandle(uint8_t index);
pd_av_filter_t *DRTPF_PD_Av_GetFilterHandle(pd_av_handle_t *handle);
void DRTPF_PD_Av_SetUserData(pd_av_handle_t *handle, uintptr_t value);
uintptr_t DRTPF_PD_Av_GetUserData(pd_av_handle_t *handle);
int32_t DRTPF_PD_Av_SetDualMono(pd_av_handle_t *handle, uint32_t mode);
int32_t DRTPF_PD_Av_SetMute(pd_av_handle_t *handle, uint32_t mute);

// The tone handle's own start and stop notifications. They stay out of the pseudo-event queue
// that DRTPF_PD_Av_GetNotification serves, so the AV polling task never takes them and the
// tone's user never waits for a decoder event. Each DRTPF_PD_Av_Start and DRTPF_PD_Av_Stop of
// the tone handle queues one (the oldest is dropped when 8 are waiting).
#define PD_AV_TONE_STARTED 1
#define PD_AV_TONE_STOPPED 2
// The oldest tone notification within timeout_ms (0xFFFFFFFF: no limit): PD_AV_OK with *code,
// PD_AV_TIMEOUT, or PD_AV_BAD_ARGUMENT.
int32_t DRTPF_PD_Av_GetToneNotification(uint8_t *code, uint32_t timeout_ms);

typedef struct _pd_av_picture_info_t {
    uint8_t aspect, frameRate, scan, reserved;
    uint32_t width, height, displayWidth, displayHeight;
} pd_av_picture_info_t;
typedef struct _pd_av_audio_info_t {
    uint32_t samplingFrequency, channels;
} pd_av_audio_info_t;
int32_t DRTPF_PD_Av_GetPictureInfo(pd_av_picture_info_t *out);
int32_t DRTPF_PD_Av_GetAudioInfo(pd_av_audio_info_t *out);
int32_t DRTPF_PD_Av_SetPidOtherAudioComponents(const uint32_t *pids, int32_t count);
int32_t DRTPF_PD_Av_DisablePidOtherAudioComponents(void);
// The PID set on other-component filter i (0..6), for diagnostics.
uint16_t PD_Av_GetPidOtherAudioComponent(int32_t i);
void PD_Av_SetPID4TsOut(uint32_t kind, uint16_t pid);

// Decoder-path playback buffer: the decoder takes no playback data on this host.
int32_t DRTPF_PD_Av_GetTTSDataFreeBuf(uint8_t **address, uint32_t *size);
int32_t DRTPF_PD_Av_GetTTSDataFreeBufNum(void);
int32_t DRTPF_PD_Av_SendTTSData(uint8_t *address, uint32_t length);
// Not supported on this host: a console line each.
int32_t DRTPF_PD_Av_GetPtsStc(pd_av_handle_t *handle, uint64_t *out);
int32_t DRTPF_PD_Av_SetVideoPid(pd_av_handle_t *handle, uint16_t pid);
void DRTPF_PD_Av_SetVideoPlaySpeed(pd_av_handle_t *handle, uint32_t value);
void DRTPF_PD_Av_SetVideoStartPts(pd_av_handle_t *handle, uint32_t value);
void DRTPF_PD_Av_SetVideoFreezePts(pd_av_handle_t *handle, uint32_t value);
void DRTPF_PD_Av_ClearVideoFreezePts(pd_av_handle_t *handle, uint32_t value);

#ifdef __cplusplus
}
#endif
