// EIT intake of the programme guide: parsed EIT sections (the section layer's _eit_t record)
// into a wave store under the date rules that keep the store anchored to today. Runs on the
// EPG task with the EPG write lock held by the caller.
//
// Of each event the ids, times and free_CA_mode are taken, and the descriptors the store
// keeps are copied from the event's descriptor blocks into the store's own records.
#pragma once

#include <cstdint>

#include "tuner-server/models/epg/epg_store.h"
#include "tuner-server/broadcast/section/section_records.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/proxy/proxy_records.h"

namespace epg {

// 5 bytes MJD + BCD to runtime seconds; 0xFFFFFFFF when a BCD byte is 0xFF (undefined).
uint32_t get_epg_noptime(const uint8_t mjd_bcd[5]);
// 3 bytes BCD hhmmss to seconds; 0xFFFFFFFF when a byte is 0xFF.
uint32_t get_epg_sec(const uint8_t bcd[3]);

// 0, 0x80000001 rejected, 0x80000004 memory.
uint32_t update_epg(epgSubData_t* store, const _eit_t* eit);
uint32_t update_pf(epgSubData_t* store, epgServiceList_t* service, const _eit_t* eit);
uint32_t update_sch(epgSubData_t* store, epgServiceList_t* service, const _eit_t* eit);

// Descriptor copies from a parsed event into a store event. Basic: shared events, video and
// audio components, captions and data broadcasts, the short event, genres and copy control.
// Extended: the extended event items. Rating and contract information are BS and CS only.
void set_eit_basic_to_epg(epgSubData_t* store, const _eit_event_t* ev, epgEventList_t* e);
void set_eit_extended_to_epg(epgSubData_t* store, const _eit_event_t* ev, epgEventList_t* e);
void set_eit_parental_rating_to_epg(epgSubData_t* store, const _eit_event_t* ev,
                                    epgEventList_t* e);
void set_eit_ca_contractinfo_to_epg(epgSubData_t* store, const _eit_event_t* ev,
                                    epgEventList_t* e);
// event_id, start, duration, state 2 and free_CA_mode.
void set_eit_common_to_epg(const _eit_event_t* ev, epgEventList_t* e);

// The SDT of the current transport stream: its services and their CA contract records.
// 0 or 0x80000004.
uint32_t update_sdt(epgSubData_t* store, const sdt_t* sdt);

// Handler of NOTIFY_SECTION_UPDATE_SECTION while the EPG collects: fetches the announced EIT
// (filters 28 to 32) or SDT (filter 7) section and stores it in the current wave. The
// table_id of the EIT section handled, or -1 (SDT, or nothing fetched).
int eit_update(const _event_t& event);

// The service being watched, or -1 (none or not known). Tests replace it.
void epg_set_watched_service(int32_t (*watched)());

// A section forwarded by instance 1: stored into the wave's store, under the write lock,
// when it is not the watched service's and the EPG collects or idles (state 0 or 1). The
// record is freed in every case.
void epg_store_forwarded(uint8_t wave, _eit_t* eit, int32_t epg_state);

// Module-wide intake memory back to its start.
void epg_intake_reset();

}  // namespace epg
