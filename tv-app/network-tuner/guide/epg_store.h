// The control point's programme-guide store: one process-wide store per broadcast wave
// (1 terrestrial, 2 BS, 3 CS), filled by merging the guide streams that media servers publish,
// and queried with the calling conventions of the tuner server's guide model.
//
// The store's functions carry the tuner server's guide-model names in its source; at link level
// every global symbol of the store has the prefix NtEpg_ (see epg_store_names.h), so a program
// may link both. Callers use the prefixed names declared here.
//
// Per wave: a ring of transport streams, per stream a ring of services, per service a ring of
// events in start order with an 8-day index of 3-hour blocks and a 128-bucket event-id hash.
// A successful query returns with the wave's (recursive) lock held; the caller walks what it
// was handed and then releases. Initialisations are counted: the last finalise frees the store.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NtEpgRating {
  uint8_t first;
  uint32_t value;
  uint8_t rating;
} NtEpgRating;

typedef struct NtEpgGroupEntry {
  uint16_t service_id;
  uint16_t event_id;
} NtEpgGroupEntry;

typedef struct NtEpgEvent {
  struct NtEpgEvent* next;
  struct NtEpgEvent* prev;
  int64_t start;     // seconds since the epoch
  int32_t duration;  // seconds, -1 undefined
  uint16_t service_id;
  uint16_t event_id;
  uint8_t kind;            // 0 present, 1 following, 2 schedule
  uint8_t event_id_state;  // 2 from the broadcast, 0 filler
  uint8_t status;
  uint8_t group_count;
  NtEpgGroupEntry* groups;
  uint8_t video_count, audio_count, subtitle_count, data_count;
  uint8_t* video;     // 2 bytes per entry
  uint8_t* audio;     // 2 bytes per entry
  uint8_t* subtitle;  // 12 bytes per entry
  uint8_t* data;      // 12 bytes per entry
  // Byte lengths of the UTF-16LE texts (up to 322 bytes, hence 16-bit).
  uint16_t name_length;
  uint16_t description_length;
  uint8_t* name;
  uint8_t* description;
  uint8_t extended[11];
  uint8_t extended_present;
  NtEpgRating* rating;  // BS and CS only
} NtEpgEvent;

typedef struct NtEpgHashNode {
  struct NtEpgHashNode* next;
  NtEpgEvent* event;
} NtEpgHashNode;

enum { NtEpg_kDays = 8, NtEpg_kBlocks = 8, NtEpg_kBuckets = 128 };

typedef struct NtEpgService {
  struct NtEpgService* next;
  struct NtEpgService* prev;
  NtEpgEvent* pf;  // two records: present (kind 0) and following (kind 1)
  NtEpgEvent* first;
  NtEpgEvent* index[NtEpg_kDays][NtEpg_kBlocks];
  NtEpgHashNode* hash[NtEpg_kBuckets];
  uint16_t event_count;
  uint16_t service_id;
  int64_t time_stamp;
  int32_t references;
} NtEpgService;

typedef struct NtEpgTransportStream {
  struct NtEpgTransportStream* next;
  struct NtEpgTransportStream* prev;
  NtEpgService* services;
  uint16_t service_count;
  uint16_t transport_stream_id;
  int64_t time_stamp;
  uint32_t value;
} NtEpgTransportStream;

typedef struct NtEpgResult {
  NtEpgEvent* event;
  uint32_t reserved;
} NtEpgResult;

// Results: 0 success, -1 (all bits) not found or refused, -2 nothing to search.
#define NtEpg_kRefused 0xFFFFFFFFu
#define NtEpg_kNothing 0xFFFFFFFEu
// The index spans 8 days from the base day.
#define NtEpg_kSpan 691200
// A service refuses new events once an insertion could take its count past this.
#define NtEpg_kMaxEvents 65535u

uint32_t NtEpg_Epg_Initialize(void);
uint32_t NtEpg_Epg_Finalize(void);
void NtEpg_load_epg_data(uint8_t source, const uint8_t* bytes, uint32_t length);
void NtEpg_increment_epg_data(uint8_t source, uint32_t key);
void NtEpg_clear_epg_data(uint8_t source, uint16_t service_id);
uint32_t NtEpg_DRTPF_Model_EPG_GetEpgEvent(uint8_t source, uint32_t kind, uint16_t service_id,
                                           uint16_t event_id, int64_t time, NtEpgResult* result);
uint32_t NtEpg_DRTPF_Model_EPG_ReleaseEpgEvent(uint8_t source, uint16_t service_id);
uint32_t NtEpg_DRTPF_Model_EPG_GetEpgEvent_WithoutLock(uint8_t source, uint32_t kind,
                                                       uint16_t service_id, uint16_t event_id,
                                                       int64_t time, NtEpgResult* result);
uint32_t NtEpg_DRTPF_Model_EPG_LockEpgData(uint8_t source);
uint32_t NtEpg_DRTPF_Model_EPG_UnLockEpgData(uint8_t source);
uint32_t NtEpg_DRTPF_Model_EPG_GetEpgService(uint8_t source, uint16_t service_id,
                                             NtEpgService** out);
uint32_t NtEpg_DRTPF_Model_EPG_ReleaseEpgService(uint8_t source);
// The wave's base day (UTC midnight of its last load), read under its lock; 0 when refused.
int64_t NtEpg_Epg_BaseDay(uint8_t source);
// The clock the store reads (seconds since the epoch): the wall clock, or the given function;
// null restores the wall clock.
void NtEpg_Epg_SetClock(int64_t (*now)(void));

#ifdef __cplusplus
}
#endif
