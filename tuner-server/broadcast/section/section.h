// Section manager: keeps the PSI/SI tables that the demux's section filters deliver, one store
// per filter id (0-71), and tells the DTV dispatcher of each table stored, found unchanged or
// rejected with "NOTIFY_SECTION_UPDATE_SECTION" (section_notify.h). Readers take a table with
// a get call, which holds the filter id's read lock on success (result 0), and give it back
// with the matching release. Records: section_records.h.
//
// Tasks: "SectionManagerMain" (every filter id but the EIT ids) and "SectionManagerEIT" (ids
// 28-35), each on its own 300-slot queue. Section_Shutdown stops and joins both, gives the
// sections still queued back to the demux (so it comes before Demux_Shutdown) and frees the
// zone, so the module can be set up again (tests, probes).
#pragma once

#include <stdint.h>

#include "tuner-server/broadcast/section/section_records.h"
#include "tuner-server/events/model_event.h"

#define SECTION_FILTER_IDS 72
#define SECTION_ZONE_BYTES (10 * 1024 * 1024)
#define SECTION_QUEUE_SLOTS 300

#ifdef __cplusplus
extern "C" {
#endif

// Console level byte of the section manager: errors always, warnings above 0, pool growth
// from 2, node hand-outs from 3, section dumps and allocation traces from 4.
extern uint8_t g_section_log_level;

// Life cycle (called by the DTV dispatcher's own, after the demux manager's).
uint32_t Section_Initialize(void);
uint32_t Section_Spawn(void);
// Queues a "NOTIFY_DEMUX_RECEIVE_SECTION" for the task of its filter id: 0, or 0x80000001 for
// another event or a filter id above 71. Waits while that queue is full.
uint32_t Section_SendEvent(const _event_t *event);
// Gives back, unread, the record of a "NOTIFY_DEMUX_RECEIVE_SECTION" that is not sent to the
// manager (the DTV dispatcher drops one that reaches its main queue in some states): after the
// records queued before it for the same task, as the demux takes each give-back for that of
// every earlier record of its filter. Never waits: with that queue full the record is held and
// given back by the task once it has taken the messages queued before it. Left alone after
// Section_Shutdown. 0, or 0x80000001 for another event.
uint32_t Section_GiveBack(const _event_t *event);
// Empties every store and reloads the maker id.
uint32_t Section_Clear(void);
uint32_t Section_Finalize(void);
void Section_Shutdown(void);

// Reads: 0 found (read lock held until the release), 0x80000001 bad argument (out untouched),
// 0x80000002 nothing stored (*out none, lock released).
uint32_t Section_GetSection(uint16_t pid, uint8_t filter_id, void **out);
void Section_ReleaseSection(uint16_t pid, uint8_t filter_id);
uint32_t Section_GetEventInformation(uint16_t service_id, uint8_t section_number, uint8_t filter_id, void **out);
void Section_ReleaseEventInformation(void *record, uint8_t section_number, uint8_t filter_id);
uint32_t Section_GetModule(uint16_t module_id, uint8_t filter_id, void **out);
void Section_ReleaseModule(void *record, uint8_t filter_id);
uint32_t Section_GetOtherSection(uint16_t key, uint8_t filter_id, void **out);
void Section_ReleaseOtherSection(uint16_t key, uint8_t filter_id);
uint32_t Section_GetSubTable(uint16_t key, uint8_t filter_id, void **out);
void Section_ReleaseSubTable(void *record, uint8_t filter_id);

// Clears.
void Section_ClearSection(uint8_t filter_id);
void Section_ClearAllSection(void);
void Section_SetMakerId(uint8_t maker_id);
// The maker-id word (maker id << 8), read under its lock.
uint16_t Section_GetMakerIdWord(void);

// Debug shell "ddbstat": the data-broadcasting carousels' DIIs and modules with their blocks
// received (the download carousel is not listed).
void show_ddbstat(void);

// Free bytes of the section zone (-1 before Section_Initialize).
int32_t Section_ZoneFreeBytes(void);

#ifdef __cplusplus
}
#endif
