// Device demux: the device layer's software demultiplexer. Two channels of 64 PID-filter slots
// each. Channel 0 serves the broadcast-table receivers through the filter controller
// (pd_filter.h) and the AV controller's PIDs; channel 1 serves the device recorder and feeds
// the thumbnail builder. The receive thread hands every block of timestamped packets to
// channel 0 and then to channel 1.
//
// A section filter assembles the sections of one PID into a ring its owner provides, a PES
// filter the PES packets of one PID (whole packets of a stated length; an unbounded packet,
// PES_packet_length 0, is not kept); a pass-through filter only registers a PID. Owners learn of complete sections with
// DRTPF_PD_Demux_WaitNotify, one notification per section, and give ring space back by
// moving the near-full position forward (DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs).
//
// Locks: g_pd_demux_enable_disable_filter_sem before one channel mutex at a time; the
// streaming device is called only after both are released. Channel 0's callers hold the
// filter controller's gDemuxMutex before all of these.
#pragma once

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PD_DEMUX_CHANNELS 2
#define PD_DEMUX_FILTER_SLOTS 64
#define PD_DEMUX_MATCH_BYTES 16

#define PD_DEMUX_OK 0
#define PD_DEMUX_ERR_ARG ((int32_t)0x80000001u)
#define PD_DEMUX_ERR_STATE ((int32_t)0x80000002u)
#define PD_DEMUX_ERR_NOMEM ((int32_t)0x80000004u)
#define PD_DEMUX_ERR_TIMEOUT ((int32_t)0x80000009u)
#define PD_DEMUX_ERR_ESCAPED ((int32_t)0x8000003Fu)

// Filter types: 0 assembles sections, 2 assembles PES packets (the caption and superimposed-
// text streams, one notification per complete packet), anything else only registers its PID.
#define PD_DEMUX_FILTER_SECTION 0
#define PD_DEMUX_FILTER_THROUGH 1
#define PD_DEMUX_FILTER_PES 2
// Filter ids with a meaning to the demux.
#define PD_DEMUX_FILTER_ID_VIDEO 101
#define PD_DEMUX_FILTER_ID_PCR 102

// Notification statuses.
#define PD_DEMUX_NOTIFY_SECTION 0
#define PD_DEMUX_NOTIFY_NEAR_FULL 1
#define PD_DEMUX_NOTIFY_ESCAPED 0xFFFFu

#define PD_DEMUX_WAIT_FOREVER 0xFFFFFFFFu

typedef struct _pd_pid_filter_t {
    struct _pd_pid_filter_t *prev;  // list links while enabled (prev is null when not)
    struct _pd_pid_filter_t *next;
    uint32_t filterType;
    uint32_t filterId;
    uint32_t pid;
    uint32_t through;
    uint8_t *buf;  // null: slot free
    uint32_t bufLen;
    void *userData;
    uint32_t bufWp;         // write position
    uint32_t bufRp;         // read position (end of the last announced section)
    uint32_t bufCp;         // commit position (end of the last complete section)
    uint32_t bufNearFullp;  // the writer never passes it
    uint32_t inSection;
    uint32_t dropSection;
    // Set when the writer reached bufNearFullp inside a section; the filter then takes no more
    // packets and its next notification is the near-full one, however far the owner moves the
    // near-full position meanwhile. Only a re-arm (write position or enable) clears it.
    uint32_t nearFull;
    uint32_t matchDepth;
    uint8_t matchValue[PD_DEMUX_MATCH_BYTES];
    uint8_t matchMask[PD_DEMUX_MATCH_BYTES];
    uint8_t matchMode[PD_DEMUX_MATCH_BYTES];
    // Counts the owner's re-arms (a write position set, an enable, a new payload filter): a
    // notification carries the count it was made under, so that one made before a re-arm,
    // whose positions no longer hold, can be told apart.
    uint32_t rearms;
} pd_pid_filter_t;

typedef struct _pd_demux_notify_t {
    uint32_t status;  // PD_DEMUX_NOTIFY_*
    uint32_t rearms;  // the filter's re-arm count when the notification was made
    void *userData;
    uint64_t endPos;  // status 0: ring position just after the section or PES packet
} pd_demux_notify_t;

// JPEG thumbnails of the recorded video: data, length, flag (set for a later one).
typedef int (*pd_thumbnail_callback_t)(const uint8_t *jpeg, uint32_t length, int32_t flag);

int32_t DRTPF_PD_Demux_Initialize(void);
int32_t DRTPF_PD_Demux_Finalize(void);
uint32_t DRTPF_PD_Demux_AllocatePidFilter(uint32_t ch, uint32_t type, uint32_t filter_id, uint8_t *buf,
                                          uint32_t len, uint32_t through, void *user_data);
void DRTPF_PD_Demux_FreePidFilter(uint32_t ch, uint32_t slot);
void DRTPF_PD_Demux_EnablePidFilter(uint32_t ch, uint32_t slot, uint16_t pid);
void DRTPF_PD_Demux_DisablePidFilter(uint32_t ch, uint32_t slot);
void DRTPF_PD_Demux_SetPidFilterBufferWritePos(uint32_t ch, uint32_t slot, uint32_t pos);
void DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(uint32_t ch, uint32_t slot, uint32_t count);
void DRTPF_PD_Demux_SetPayloadFilter(uint32_t ch, uint32_t slot, const uint8_t value[16],
                                     const uint8_t mask[16], const uint8_t mode[16]);
void DRTPF_PD_Demux_DemuxTsPackets(uint32_t ch, const uint8_t *data, uint32_t length, uint32_t step);
void DRTPF_PD_Demux_SetPcrPid(uint32_t ch, uint32_t pid);
int32_t DRTPF_PD_Demux_GetPcrValue(uint32_t ch, uint32_t *high, uint32_t *low);
int32_t DRTPF_PD_Demux_GetStcValue(uint32_t ch, uint32_t *high, uint32_t *low);
uint32_t DRTPF_PD_Demux_GetVideoPid(uint32_t ch);
uint32_t *DRTPF_PD_Demux_GetThroughTsPacketPidBmp(uint32_t ch);
int32_t DRTPF_PD_Demux_WaitNotify(uint32_t ch, pd_demux_notify_t *notify, uint32_t timeout_ms);
void DRTPF_PD_Demux_EscapeWaitNotify(uint32_t ch);
void DRTPF_PD_Demux_NotifyTunerReceiving4WatchDifferentBroadcaster(uint32_t flag);
void DRTPF_PD_Demux_NotifyStartStopDtvPlayer(uint32_t a, uint32_t b);
int32_t DRTPF_PD_Demux_DRRecord_Start(uint32_t ch);
int32_t DRTPF_PD_Demux_DRRecord_End(uint32_t ch);
int32_t DRTPF_PD_Demux_DRRecord_SetVideoPid(uint32_t ch, uint32_t pid);
int32_t DRTPF_PD_Demux_DRRecord_SetThumbnailCallback(uint32_t ch, pd_thumbnail_callback_t cb);

// A filter's slot record for inspection (null for a bad channel or slot). Read it only while
// no block is being demultiplexed on that channel.
const pd_pid_filter_t *PD_Demux_PeekFilter(uint32_t ch, uint32_t slot);

// The pass-through PIDs of a channel (a copy of its 8,192-bit map) and its PCR PID (0 none),
// taken under the channel's mutex: the recording copy path keeps the packets of these PIDs.
int32_t PD_Demux_CopyThroughPids(uint32_t ch, uint32_t bitmap[256], uint32_t *pcr_pid);

// How the demux asks the streaming device for the stream and releases it. By default the
// streaming device's StartForDemux/StopForDemux when it is linked in; null pointers mean no
// call.
typedef int32_t (*pd_demux_stream_fn_t)(void);
void PD_Demux_SetStreamDemand(pd_demux_stream_fn_t start, pd_demux_stream_fn_t stop);

// The re-arm count of an allocated slot (see pd_pid_filter_t), taken under the channel's mutex;
// 0 for a channel or slot out of range.
uint32_t PD_Demux_FilterRearms(uint32_t ch, uint32_t slot);

// Releases everything DRTPF_PD_Demux_Initialize made (the thumbnail builder is ended and
// destroyed), so that a process or a test can start over. No demux call may be running.
void PD_Demux_Release(void);

// Channel 0 is not demultiplexed while it is set.
extern uint32_t g_tuner_is_receiving_4_watch_different_broadcaster;

#ifdef __cplusplus
}
#endif
