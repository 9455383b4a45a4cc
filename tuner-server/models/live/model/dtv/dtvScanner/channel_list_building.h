// Channel-list building: the channel scanner's conversion of the NIT, SDT and BIT (as the
// section store keeps them) into the channel and service records of channel_lists.h, and the
// operations on whole lists a scan and the background updates perform. Everything here runs
// in the scanner task. Where a table would overflow a list (a long NIT, the merge, the
// background updates) the lists stop at 113 channels and 300 services and keep what fits.
#pragma once

#include <cstdint>

#include "tuner-server/broadcast/section/section_records.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"

inline constexpr uint32_t kScanStreamServices = 27;  // services of one terrestrial stream
inline constexpr uint32_t kScanCnMin = 17;           // terrestrial C/N kept from this value
inline constexpr uint32_t kScanBerMax = 39000;       // terrestrial BER kept up to this value

// The working set of one scan.
struct ScanWorkingSet {
    ChannelInfoList channels;
    ServiceInfoList services;
    DtvServiceInfo stream[kScanStreamServices];  // the terrestrial stream being received
    uint32_t cn[kChannelListCapacity];
    uint32_t ber[kChannelListCapacity];
};
void scan_clear(ScanWorkingSet* w);
void scan_clear_stream(ScanWorkingSet* w);

// Whether a service type is one the lists take (0x01, 0x02, 0xA1-0xA7, 0xC0).
bool scan_service_type_accepted(uint8_t type);
// Whether the NIT has the descriptors a wave needs (network name; first stream's service list
// and, terrestrial, TS information and terrestrial delivery; satellite, satellite delivery).
bool scan_nit_usable(const nit_t* nit, uint8_t wave);
// The satellite delivery frequency (eight BCD digits of GHz) as MHz after the converter.
uint32_t scan_satellite_mhz(uint32_t bcd);

// One NIT transport-stream entry into one channel record (slot) and its services: terrestrial
// into w->stream, satellite into w->services.
void scan_nit_entry(ScanWorkingSet* w, DtvChannelInfo* record, uint32_t slot,
                    const nitTsData_t* entry, uint8_t wave);
// Every entry of the stored NIT (filter 5) into the working lists (BS, CS): the number of
// transport streams appended.
uint32_t GetBSNITDataFromSectionData(ScanWorkingSet* w, uint8_t wave);
// The received terrestrial stream's SDT into w->stream (names of the services).
void scan_stream_sdt(ScanWorkingSet* w, const sdt_t* sdt);
// Commits w->stream to the working service list for the channel at slot.
void scan_commit_stream(ScanWorkingSet* w, uint32_t slot);

// Name updates from an SDT; 1 when a name changed. `live`: the list is a live one, written
// under serviceList_lock.
uint32_t CheckAndGetSDTData(ServiceInfoList* list, const sdt_t* sdt, bool live);
uint32_t GetSDTDataFromSectionData(ServiceInfoList* list, bool live);
uint32_t GetSDTOtherDataFromSectionData(ServiceInfoList* list, uint16_t tsid, bool live);
// Broadcaster ids from the stored BIT (filter 10); 1 when any changed.
uint32_t GetBITDataFromSectionDataToDerviceList(ServiceInfoList* list, bool live);

// Removes transport streams found twice, keeping the one with the better C/N (the earlier on
// a tie), with the services of the dropped ones.
void scan_remove_duplicates(ScanWorkingSet* w);
// Terrestrial branch numbers and four-column numbers; true when a branch number overflowed.
bool scan_assign_branches(ScanWorkingSet* w, uint8_t area, uint8_t wideArea);
// 1 when the working lists differ from the given ones (see the scanner for mode 3).
uint32_t IsUpdateList(const ScanWorkingSet& w, const ChannelInfoList* channels,
                      const ServiceInfoList* services, bool mode3, bool syncFailed, uint8_t wave);
// Merges the live terrestrial lists into the working lists: channels found again give their
// branch number, channels not found again are kept with their services, C/N 0, BER 39,000.
void MergeSavedChannelList(ScanWorkingSet* w);

// Terrestrial background NIT update: the stored NIT (filter 5) of the watched stream refines
// its channel record and services in the live terrestrial list; 1 when anything changed (the
// lists are then saved).
uint32_t UpdateTrChannelFromNIT();

// Background updates of the live lists while the scanner is idle: a section of filter
// `filter` arrived for transport stream `tsid` (filter 8) on `wave`. The terrestrial NIT is
// used only with `autoChannelSwitch`; a BS or CS NIT changes nothing. Returns true when the
// live lists changed (the updates save them themselves).
bool scan_background_update(uint8_t wave, uint32_t filter, uint16_t tsid, bool autoChannelSwitch);
