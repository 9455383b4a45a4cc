// TS output of recorded playback and the black-screen generator.
//
// The playback of recordings fills a ring of TS buffers with 192-byte timestamped packets; the
// sending task "PD_TSP" drains them at the consumer's pace, either into the streaming device's
// send ring or, in read mode, as windows that the contents controller pulls with
// DRTPF_PD_Player_ReadTTSData. Virtual callbacks (data request, started, stopped, end of data)
// come out of DRTPF_PD_Player_GetNotificationTsOut. In the black-screen state the buffers are
// filled from a stored template of 15 black frames with the recording's PIDs and clock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PD_TSOUT_OK 0
#define PD_TSOUT_BAD_ARGUMENT ((int32_t)0x80000001u)
#define PD_TSOUT_NOT_POSSIBLE ((int32_t)0x80000002u)
#define PD_TSOUT_WRONG_STATE ((int32_t)0x80000003u)
#define PD_TSOUT_NO_TEMPLATE ((int32_t)0x80000005u)
#define PD_TSOUT_TIMEOUT ((int32_t)0x80000009u)

// Events of DRTPF_PD_Player_GetNotificationTsOut.
#define PD_TSOUT_EVENT_WAKEUP 32
#define PD_TSOUT_EVENT_FILL 33
#define PD_TSOUT_EVENT_STOPPED 34
#define PD_TSOUT_EVENT_EOD 35
#define PD_TSOUT_EVENT_STARTED 36

#define PD_TSOUT_BLKSCR_TEMPLATE "blk_scr_pat0000_pmt1000_pcr0100_video0002-15frame.tts"

// Count record of the black-screen count mode (times in 45 kHz and 90 kHz units).
typedef struct _pd_blkscr_count_t {
    uint32_t start45;
    uint32_t end45;
    uint32_t useLimit;
    uint32_t pktNum;
    uint32_t limit90;
    uint32_t videoTime90;
    uint32_t audioTime90;
} pd_blkscr_count_t;

// The recording's time so far (45 kHz) and, once it has ended, its end time (else 0).
typedef uint32_t (*pd_blkscr_rec_time_t)(uint32_t *end_time45);

// Storage, task and template; PD_Av_Initialize calls it. The template is read from
// "bin/dms_resource/" in the file store. Returns 0.
int32_t PD_TsOut_Initialize(void);
// Stops and joins the task and frees the storage.
void PD_TsOut_Finalize(void);

int32_t DRTPF_PD_Player_StartTsOut(uint32_t start, uint32_t with_transcode);
int32_t DRTPF_PD_Player_GetNotificationTsOut(uint8_t *event, uint32_t timeout_ms);
int32_t DRTPF_PD_Player_GetTTSDataFreeBufNum(void);
int32_t DRTPF_PD_Player_GetTTSDataFreeBuf(uint8_t **address, uint32_t *size);
int32_t DRTPF_PD_Player_SendTTSData(uint8_t *address, uint32_t length, uint32_t end_of_data);
int32_t DRTPF_PD_Player_IsTTSBufferEmpty(void);
int32_t DRTPF_PD_Player_EnableReadTTSData(void);
int32_t DRTPF_PD_Player_IsEnableReadTTSData(void);
void DRTPF_PD_Player_ReadTTSData(uint8_t **address, uint64_t *position, uint32_t *length);
void DRTPF_PD_Player_SetNoEndDit(uint32_t flag);
void DRTPF_PD_Player_DisableThroughTsOutUntilChannelChangeComplete(void);
void DRTPF_PD_Player_SetPidTsOut(uint32_t kind, uint16_t pid);
void DRTPF_PD_Player_ClrPidTsOut(uint32_t kind);

// Black screen.
int32_t DRTPF_PD_Player_StartBlackScreenTsOut(const uint8_t packets[576], uint16_t pcr_pid, uint16_t video_pid,
                                              uint16_t audio_pid, uint32_t first_pts45, uint32_t play_time45,
                                              uint32_t interval45, pd_blkscr_rec_time_t rec_time);
uint32_t DRTPF_PD_Player_GetBlackScreenTsDataPktNum(pd_blkscr_count_t *count);

// Start of the playback buffer (512-aligned), null before initialisation.
uint8_t *PD_TsOut_PlaybackBuffer(void);

// Wakes the sending task (the AV controller's escape notification).
void DRTPF_PD_Av_EscapeGetNotification(void);

#ifdef __cplusplus
}
#endif
