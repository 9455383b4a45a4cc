// Shared records of the demux manager's files: filter objects with their rings, operation
// records and their tracking state, the pools, and the functions the files call across.
//
// Filter objects are made once by DemuxFilterInitialize and live until Demux_Shutdown; each
// object's mutex guards its ring positions, lap buffer, operations and tracking. Lock order:
// a filter object, then the timer list, then a pool.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

#include "tuner-server/runtime/core/pmo_printf.h"

// Console lines by the demux manager's level byte.
#define DMX_LEVEL() (g_demux_log_level & 0x0F)
#define DMX_ERR(...) pmo_printf(__VA_ARGS__)
#define DMX_WNG(...) do { if (DMX_LEVEL() >= 1) pmo_printf(__VA_ARGS__); } while (0)
#define DMX_INFO(...) do { if (DMX_LEVEL() >= 2) pmo_printf(__VA_ARGS__); } while (0)
#define DMX_DBG(...) do { if (DMX_LEVEL() >= 3) pmo_printf(__VA_ARGS__); } while (0)
#define DMX_AUDIO(...) do { if (g_demux_log_level & 0x10) pmo_printf(__VA_ARGS__); } while (0)
#define DMX_CAROUSEL(...) do { if (g_demux_log_level & 0x40) pmo_printf(__VA_ARGS__); } while (0)
#define DMX_POINTER(...) do { if (g_demux_log_level & 0x80) pmo_printf(__VA_ARGS__); } while (0)

namespace demux {

inline constexpr uint32_t kNoTimer = 0xFFFFFFFFu;
inline constexpr uint32_t kNoPid = 0xFFFFu;

enum class filter_class : uint8_t { section, pes, pcr };

// Reception flags of one key (table id extension, service id or module id), Part of a map.
struct flag_t {
    flag_t *next;
    uint16_t key;
    uint32_t last;         // last section or block number
    uint8_t version;       // 255: none yet
    uint8_t *bits;         // last / 8 + 1 bytes
    uint32_t bitBytes;
    uint32_t *words;       // last / 256 + 1 completion words, one bit per bit-map byte
    uint32_t wordCount;
    uint32_t moduleSize;   // DII and DDB only
};

struct flag_map_t {
    flag_t *chains[16];
    uint32_t numOfEntity;
};

struct filter_t;
struct operation_t;

using update_fn = int (*)(operation_t *op, const uint8_t *section, uint32_t length, uint32_t *complete,
                          uint32_t *tracking);
using prepare_fn = void (*)(operation_t *op);
using clear_fn = void (*)(operation_t *op);

struct timer_entry_t {
    timer_entry_t *prev, *next;
    operation_t *owner;
    uint32_t timeout;   // ms, kNoTimer = never
    uint32_t deadline;  // ms on the filter stopwatch, kNoTimer = not armed
    bool linked;
};

struct operation_t {
    uint8_t filterId;
    uint8_t tableId;
    uint32_t diiTransactionId;
    uint16_t pid;
    uint16_t transactionId;
    uint32_t state;  // DEMUX_STATE_*
    uint32_t userData;
    uint32_t repeat;
    filter_t *filter;
    timer_entry_t timer;
    flag_t whole;   // whole-table tracking
    flag_map_t map; // per extension / per service tracking
    prepare_fn prepare;
    clear_fn clear;
    update_fn update;  // null: every section accepted
    uint32_t delivered;
    uint32_t crcDropped;
};

struct pes_record_t {
    uint8_t filterId;
    uint16_t pid;
    uint16_t transactionId;
    uint32_t running;
    uint32_t userData;
};

struct filter_t {
    pthread_mutex_t mutex;
    pd_filter_handle_t *handle;
    filter_class cls;
    char name[32];
    uint32_t bufOffset, bufSize;
    uint8_t *ring;
    uint32_t readLoc, userReadLoc, writeLoc, nfullLoc;
    uint32_t margin, lapDefault;
    uint32_t nearFull;
    uint8_t *lapBuf;
    uint32_t lapCap;
    const uint8_t *current;  // section being delivered
    demux_data_t *outstanding;
    uint32_t allReleased;
    uint32_t generation;  // counts ring resets: a walk that let go of the mutex checks it
    // Records are numbered as they are delivered: `handedOut` is the number of the latest,
    // `givenBack` that of the latest released. Readers give records back in the order they got
    // them, so none is held when the two agree. `stale`: the ring was reset (a start, stop or
    // recovery) while records were held; their bytes lie from `staleFrom` on and the last of
    // them is `staleLast`. The device's limit stays behind the oldest held byte, so that no
    // record is written over while it is read.
    uint32_t handedOut;
    uint32_t givenBack;
    uint32_t stale;
    uint32_t staleFrom;
    uint32_t staleLast;
    uint32_t heldEnd;  // ring offset just after the last record delivered
    // Section filters.
    uint32_t runningMask;
    uint8_t baseTableId;
    uint8_t slotCount;
    operation_t *slots[20];
    flag_map_t dlMap;  // DII and DDB of the carousel objects share it
    // PES and PCR filters.
    pes_record_t pes;
};

// --- demux_device.cpp
const demux_device_ops_t &dev();

// --- demux_manager.cpp
void send_reply(const _event_t &request, uint32_t result, uint64_t v1 = 0, uint64_t v2 = 0, uint64_t v3 = 0,
                uint64_t v4 = 0);
void send_notify(uint32_t type, uint64_t v0 = 0, uint64_t v1 = 0, uint64_t v2 = 0, uint64_t v3 = 0,
                 uint64_t v4 = 0);
bool stopping();  // the tasks are asked to end
// The DTV dispatcher's queue holds 95 % of its slots or more.
bool dtv_queue_nearly_full();

// --- demux_filter.cpp
int32_t filter_zone();
int32_t lap_zone();
filter_t *filter_of(uint8_t filter_id);
operation_t *operation_of(uint8_t filter_id);
filter_t *pcr_filter();
uint8_t maker_id();
uint32_t filter_start(uint8_t filter_id, uint16_t pid, uint16_t transaction, uint32_t timeout, uint32_t repeat,
                      uint32_t user_data);
uint32_t filter_stop(uint8_t filter_id, uint16_t pid);
// Under the object's mutex: stop one operation as a stop request would.
uint32_t stop_operation_section_locked(filter_t *f, operation_t *op, uint16_t pid);
void arm_timer_locked(operation_t *op);
void disarm_timer_locked(operation_t *op);
demux_data_t *pop_data();
void push_data(demux_data_t *d);
flag_t *pop_flag();
void push_flag(flag_t *flag);
void note_delivered(filter_t *f, uint8_t filter_id, uint32_t length);
bool section_trace_quiet(uint8_t table_id);
void DemuxFilterInitialize();
void DemuxFilterShutdown();
void DemuxManagerFilterPolling(_pmo_taskinfo_t *task);

// --- demux_ring.cpp
void reset_ring_locked(filter_t *f);
void tell_nfull_locked(filter_t *f);
void recover_nfull_locked(filter_t *f);
int32_t alloc_lap_buf(filter_t *f, uint32_t size);
uint32_t result_operation_section(filter_t *f, const pd_filter_result_t &r);
uint32_t result_operation_pes(filter_t *f, const pd_filter_result_t &r);

// --- demux_tracking.cpp
void prepare_operation_tableId(operation_t *op);
void prepare_operation_tableIdMask(operation_t *op);
void clear_operation_flag(operation_t *op);
void clear_operation_map(operation_t *op);
void clear_operation_dii(operation_t *op);
void clear_operation_ddb(operation_t *op);
int update_operation_divide(operation_t *op, const uint8_t *s, uint32_t len, uint32_t *complete, uint32_t *tracking);
int update_operation_tableIdExt(operation_t *op, const uint8_t *s, uint32_t len, uint32_t *complete,
                                uint32_t *tracking);
int update_operation_eit(operation_t *op, const uint8_t *s, uint32_t len, uint32_t *complete, uint32_t *tracking);
int update_operation_dii(operation_t *op, const uint8_t *s, uint32_t len, uint32_t *complete, uint32_t *tracking);
int update_operation_ddb(operation_t *op, const uint8_t *s, uint32_t len, uint32_t *complete, uint32_t *tracking);
void clear_flag_map(flag_map_t *map);
void free_bits(flag_t *flag);
bool flags_complete(const flag_t *flag);

// --- demux_pcr.cpp
uint32_t result_operation_pcr(filter_t *f, const pd_filter_result_t &r);
void pcr_reset();

// --- demux_av.cpp
void DemuxAvInitialize();
void DemuxAvClear();
void DemuxAvShutdown();
void DemuxManagerAvPolling(_pmo_taskinfo_t *task);
void RcvStartPlayReq(const _event_t &e);
void RcvStopPlayReq(const _event_t &e);
void RcvRestartPlayReq(const _event_t &e);
pd_filter_handle_t *DemuxAvGetFilterHandle(uint8_t id);
pd_av_handle_t *DemuxAvGetAvHandle(uint8_t index);
bool main_audio_idle();
// Clip controls' notify operations are set under the control's lock (demux_av.cpp).
using notify_fn = void (*)(uint32_t index, uint8_t code, uint64_t value);
void set_notify_operation(uint32_t index, notify_fn fn);
void wake_av_polling();
// The clip side has gone idle: the polling task may sleep again while the decoders are idle.
void clip_done();

// --- demux_clip.cpp
void clip_initialize();
void clip_shutdown();
void RcvPlayRomSoundReq(const _event_t &e);
void RcvStartRamAudioReq(const _event_t &e);
void RcvStopRamAudioReq(const _event_t &e);

}  // namespace demux
