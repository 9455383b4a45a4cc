// Filter controller: the device-layer interface through which the broadcast-table receivers
// get PSI/SI sections from the live stream (channel 0 of the device demux). Filter handles
// are handed out by filter id: 0-1 PES, 2-71 section (2 PAT, 4 PMT), 102 PCR. Each section
// and PES filter's ring is an area [offset, offset + size) of one 20 MiB buffer. The PES filters
// (captions, superimposed text) keep to the same contract with PES packets in place of
// sections: one result per complete packet of a stated PES_packet_length.
//
// Ring contract with the reader of "resultq" (DRTPF_PD_Filter_GetResult):
// - One result per complete section, in ring order per filter. A section result's endPos is
//   the ring offset just after that section; the section starts at the previous result's
//   endPos (or at the write position the reader last set). The section may wrap at the end
//   of the area.
// - endPos is always in [0, size): 0 means the section ended exactly at the area's end.
// - The writer never passes the nearly-full limit. It starts, after allocation, one below 0
//   (0xFFFFFFFF) and only moves forward: DRTPF_PD_Filter_SetFilterBufferPointer(h, wp, adv)
//   sets it to (limit + adv) mod size; adv 0 or 0xFFFFFFFF leaves it. The reader gives space
//   back by advancing the limit by exactly how far its own limit moved (new - old, plus size
//   when the new one is smaller).
// - Setting the write position (anything but 0xFFFFFFFF) drops every unannounced section and
//   the one being assembled; the next section is written from that position.
// - When the next write would pass the limit, the section being assembled is lost, the
//   complete ones stay, and the next result for that filter has status 1 (near full): the
//   PID filter is then already disabled until it is started again. Advancing the limit in
//   between neither resumes the writer nor cancels that result; only a new write position or
//   a start re-arms the ring.
// - Setting the write position also drops the filter's queued results, but a result the reader
//   has already taken is its own to drop: DRTPF_PD_Filter_IsCurrentResult says whether a result
//   was made after the filter's latest write position was set.
// - Ring bytes are written only between the write position and the limit; the reader owns
//   everything from the limit to the announced end.
//
// Locks: gDemuxMutex is taken before the demux's own; a start reaches the streaming device's
// mutex while holding it, never the reverse.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PD_FILTER_BUFFER_SIZE 0x1400000u  // 20 MiB
#define PD_FILTER_IDS 72
#define PD_FILTER_ID_PAT 2
#define PD_FILTER_ID_PMT 4
#define PD_FILTER_ID_PCR 102
#define PD_FILTER_INDEX_SLOTS 160

#define PD_FILTER_KIND_SECTION 0
#define PD_FILTER_KIND_PES 1
#define PD_FILTER_KIND_PCR 2

#define PD_FILTER_STATUS_SECTION 0
#define PD_FILTER_STATUS_NEAR_FULL 1
#define PD_FILTER_STATUS_OTHER 2
#define PD_FILTER_STATUS_PCR 3
#define PD_FILTER_STATUS_ESCAPED 0xFFFFu

#define PD_FILTER_KEEP 0xFFFFFFFFu
#define PD_FILTER_KEEP_PID 0xFFFFu
#define PD_FILTER_WAIT_FOREVER 0xFFFFFFFFu

#define PD_FILTER_OK 0
#define PD_FILTER_ERR_ARG ((int32_t)0x80000001u)
#define PD_FILTER_ERR_STATE ((int32_t)0x80000002u)
#define PD_FILTER_ERR_TIMEOUT ((int32_t)0x80000009u)
#define PD_FILTER_ERR_NOT_AVAILABLE ((int32_t)0x8000003Fu)

struct _pd_filter_ops_t;

typedef struct _pd_filter_handle_t {
    uint32_t kind;       // PD_FILTER_KIND_*
    uint32_t pid;        // PID of the last start
    uint32_t demuxSlot;  // slot on demux channel 0
    uint32_t indexSlot;  // slot under which the handle is listed
    uint32_t filterId;
    uint64_t bufOffset;  // ring area within the 20 MiB buffer
    uint64_t bufSize;
    const struct _pd_filter_ops_t *ops;
    void *userData;
} pd_filter_handle_t;

typedef struct _pd_filter_ops_t {
    int32_t (*alloc)(uint8_t id, uint64_t offset, uint64_t size, pd_filter_handle_t **out);
    int32_t (*free)(pd_filter_handle_t *h);
    int32_t (*setBuffer)(pd_filter_handle_t *h, uint32_t wp, uint32_t nfull_advance);
    int32_t (*setData)(pd_filter_handle_t *h, const uint8_t *value, const uint8_t *mask,
                       const uint8_t *mode);
    int32_t (*start)(pd_filter_handle_t *h, uint16_t pid);
    int32_t (*stop)(pd_filter_handle_t *h);
    int32_t (*modify)(pd_filter_handle_t *h, uint16_t pid, uint32_t a, uint32_t b, uint32_t c,
                      uint32_t d);
} pd_filter_ops_t;

// One entry of "resultq" / "resultqForEmerg".
typedef struct _pd_filter_result_t {
    uint32_t kind;                // PD_FILTER_KIND_*
    uint32_t status;              // PD_FILTER_STATUS_*
    pd_filter_handle_t *handle;   // null for escaped entries
    uint32_t endPos;              // section results: ring offset just after the section
    uint32_t rearms;              // the demux filter's re-arm count it was made under
} pd_filter_result_t;
static_assert(sizeof(pd_filter_result_t) == 24, "result entry layout");

// Serialises every call into demux channel 0 made by this controller and the AV controller.
extern pthread_mutex_t gDemuxMutex;
// Console level of the filter module (lines at level above 1 show PAT/PMT starts and stops).
extern uint8_t g_pd_filter_log_level;

int32_t PD_Filter_Initialize(void);
int32_t PD_Filter_Finalize(void);
int32_t DRTPF_PD_Filter_AllocFilterHandle(uint8_t id, uint64_t offset, uint64_t size,
                                          pd_filter_handle_t **out);
int32_t DRTPF_PD_Filter_FreeFilterHandle(pd_filter_handle_t *h);
pd_filter_handle_t *DRTPF_PD_Filter_GetFilterHandle(uint8_t id);
uint64_t DRTPF_PD_Filter_GetFilterBufferAddr(uint8_t id, uint64_t *offset, uint64_t *size);
int32_t DRTPF_PD_Filter_SetFilterBufferPointer(pd_filter_handle_t *h, uint32_t wp, uint32_t nfull_advance);
int32_t DRTPF_PD_Filter_SetFilterData(pd_filter_handle_t *h, const uint8_t value[16], const uint8_t mask[16],
                                      const uint8_t mode[16]);
int32_t DRTPF_PD_Filter_Start(pd_filter_handle_t *h, uint32_t pid);
int32_t DRTPF_PD_Filter_Stop(pd_filter_handle_t *h);
int32_t DRTPF_PD_Filter_Modify(pd_filter_handle_t *h, uint32_t pid, uint32_t a, uint32_t b, uint32_t c,
                               uint32_t d);
int32_t DRTPF_PD_Filter_GetResult(pd_filter_result_t *out, uint32_t timeout_ms);
// 1 when the result was made under its filter's present arming; 0 when the filter's write
// position was set since (its endPos then names the ring as it was before, which the writer is
// filling again from the new position). Escaped and PCR results are always current.
int32_t DRTPF_PD_Filter_IsCurrentResult(const pd_filter_result_t *r);
int32_t DRTPF_PD_Filter_GetResultForEmerg(pd_filter_result_t *out, uint32_t timeout_ms);
int32_t DRTPF_PD_Filter_EscapeGetResult(void);
int32_t DRTPF_PD_Filter_Enabled(pd_filter_handle_t *h);
int32_t DRTPF_PD_Filter_EnabledForEmerg(pd_filter_handle_t *h);
int32_t DRTPF_PD_Filter_StartForEmerg(pd_filter_handle_t *h, uint32_t pid);
int32_t DRTPF_PD_Filter_StopForEmerg(pd_filter_handle_t *h);
uint8_t *DRTPF_PD_Filter_ConvertAddress(uint64_t offset);
int32_t DRTPF_PD_Filter_SetUserData(pd_filter_handle_t *h, void *user);
void *DRTPF_PD_Filter_GetUserData(pd_filter_handle_t *h);
uint32_t DRTPF_PD_Filter_GetFilterId(pd_filter_handle_t *h);
int32_t DRTPF_PD_Filter_GetPcr(uint32_t *high, uint32_t *low, uint16_t *ext);
int32_t PD_Filter_GetLastPcrCurStc45Khz(uint32_t *pcr, uint32_t *stc);
pd_filter_handle_t *PD_Filter_FilterIndex2FilterHandle(uint32_t kind, uint32_t slot);
void show_pd_filter_status(void);
void show_pd_flter_queue_info(void);

// Where a section start sends its (filter id, PID) for the TS output; none by default.
typedef void (*pd_filter_tsout_fn_t)(uint32_t filter_id, uint32_t pid);
void PD_Filter_SetTsOutPidHook(pd_filter_tsout_fn_t fn);

#ifdef __cplusplus
}
#endif
