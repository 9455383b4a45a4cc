// Device recorder: the device layer's half of a recording. Its section side follows the PAT,
// PMT, TOT and EIT of the recorded service on demux channel 1, keeps the component PIDs
// registered there, gives the video PID to the thumbnail builder and hands TOT and EIT
// present/following sections to the recording model. Its TTS side cuts a ring of timestamped
// packets, filled segment by segment by the streaming device's copy thread (stream_thread.h)
// together with the "pvrrec" event log of the video's pictures, into GOP-aligned pieces.
//
// The recording model calls DRTPF_PD_Recorder_Record in a loop; each call returns one event.
// Locks: rec_mutex before rec_notify_mutex; channel 1's mutex only inside demux calls;
// Record never holds rec_mutex while it waits.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PD_REC_EVENT_NONE 0
#define PD_REC_EVENT_TTS_DATA 1
#define PD_REC_EVENT_FINALIZED 2
#define PD_REC_EVENT_BREAK 3
#define PD_REC_EVENT_TOT 5
#define PD_REC_EVENT_EIT 6
#define PD_REC_EVENT_NEAR_FULL 10
#define PD_REC_EVENT_PMT_GONE 12
#define PD_REC_EVENT_TTS_DATA_RESTART 13
#define PD_REC_EVENT_ESCAPE 20

#define PD_REC_TTS_RING_SIZE 0xFFF000u  // 87,360 packets of 192 bytes
#define PD_REC_TTS_SEGMENTS 8
#define PD_REC_EVENT_LOG_SIZE 32760u    // 1,365 entries of 24 bytes
#define PD_REC_SECTION_RING_SIZE 0x8000u

typedef struct _pd_rec_event_t {
    uint32_t eventCode;
    uint8_t *data1;
    uint32_t len1;
    uint8_t *data2;  // null when the data does not wrap
    uint32_t len2;
    uint32_t startPacket;
    uint32_t startTime;  // 45 kHz
    uint32_t endTime;    // 45 kHz
    uint32_t gopPts;
    uint32_t videoPid;
    uint32_t audioPid;
    uint32_t tickBase;
    uint32_t attributes;  // low 10 bits: parental rating
} pd_rec_event_t;

// One entry of the "pvrrec" event log: six little-endian words.
typedef struct _pd_rec_event_log_t {
    uint32_t flags;
    uint32_t posHigh;
    uint32_t pos;
    uint32_t info;
    uint32_t picSize;
    uint32_t targetId;
} pd_rec_event_log_t;
static_assert(sizeof(pd_rec_event_log_t) == 24, "event log entry");

int32_t DRTPF_PD_Recorder_Initialize(void);
int32_t DRTPF_PD_Recorder_Finalize(void);
int32_t DRTPF_PD_Recorder_AllocateFilters(void);
int32_t DRTPF_PD_Recorder_Start(uint32_t source, uint32_t second, uint32_t service_id, uint32_t fourth);
int32_t DRTPF_PD_Recorder_Stop(void);
int32_t DRTPF_PD_Recorder_Record(pd_rec_event_t *event, uint32_t idle);
int32_t DRTPF_PD_Recorder_RecordEscape(void);
int32_t DRTPF_PD_Recorder_StartTotFilter(uint32_t source);
int32_t DRTPF_PD_Recorder_StopTotFilter(void);
int32_t DRTPF_PD_Recorder_ChgHierarchyLow(uint32_t flag);
// PAT, PMT, PCR, video, audio 1, audio 2, caption, superimposed text, audio 3-8.
int32_t DRTPF_PD_Recorder_GetPid(uint32_t pids[14]);
int32_t DRTPF_PD_Recorder_StartRecordTtsData(void);
int32_t DRTPF_PD_Recorder_PauseRecordTtsData(uint32_t flag);
int32_t DRTPF_PD_Recorder_SetNearFullBufPacketNum(uint32_t packet);
int32_t DRTPF_PD_Recorder_Debug_SetParentalRating(uint32_t rating);
int32_t DRTPF_PD_Recorder_Debug_SetServiceId(uint32_t service_id);
// The copy path's segment callback (offsets from the ring's and the log's start).
void BufferSegmentFilledCallback(uint32_t tts_start, uint32_t tts_end, uint32_t log_start, uint32_t log_end,
                                 uint32_t flags);

// The TTS ring and the event log, where the copy path writes (for a stand-in copy path).
void PD_Recorder_GetTtsBuffers(uint8_t **ring, pd_rec_event_log_t **log);

#ifdef __cplusplus
}
#endif
