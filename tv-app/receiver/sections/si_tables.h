// NIT, SDT, EIT, TOT and BIT of ARIB STD-B10, read in place; conventions as psi_tables.h.
// Loop entries and descriptors are numbered from 0. Every descriptor a function hands out,
// and every entry's descriptor loop, lies wholly inside its loop (before the CRC_32).
#pragma once

#include <stdint.h>

#include "tv-app/receiver/sections/section_read.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- NIT (0x40 actual, 0x41 other)
int32_t NIT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
QUARN_SECTION_HEADER_GETTERS(NIT)
int32_t NIT_getNetworkId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t NIT_getNetworkLoopDescriptors(const uint8_t* section, uint32_t length, const uint8_t** loop, uint32_t* size);
int32_t NIT_getNumberOfNetworkLoopDescriptors(const uint8_t* section, uint32_t length, uint32_t* count);
int32_t NIT_getNetworkLoopDescriptor(const uint8_t* section, uint32_t length, int32_t index, const uint8_t** d,
                                     uint32_t* size);
int32_t NIT_getNumberOfTSLoopEntities(const uint8_t* section, uint32_t length, uint32_t* count);
int32_t NIT_getTSLoopDescriptors(const uint8_t* section, uint32_t length, int32_t entry, const uint8_t** loop,
                                 uint32_t* size);
int32_t NIT_getNumberOfTSLoopDescriptors(const uint8_t* section, uint32_t length, int32_t entry, uint32_t* count);
int32_t NIT_getTSLoopDescriptor(const uint8_t* section, uint32_t length, int32_t entry, int32_t index,
                                const uint8_t** d, uint32_t* size);
int32_t NIT_getTransportStreamId(const uint8_t* section, uint32_t length, int32_t entry, uint16_t* out);
int32_t NIT_getOriginalNetworkId(const uint8_t* section, uint32_t length, int32_t entry, uint16_t* out);
uint32_t LengthFromHeadToBeginOfIndexTSStreamLoop(const uint8_t* section, uint32_t length, int32_t entry);

// ---- SDT (0x42 actual, 0x46 other)
int32_t SDT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
QUARN_SECTION_HEADER_GETTERS(SDT)
int32_t SDT_getTransportStreamId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t SDT_getOriginalNetworkId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t SDT_getNumberOfServiceLoopEntities(const uint8_t* section, uint32_t length, uint32_t* count);
int32_t SDT_getServiceLoopDescriptors(const uint8_t* section, uint32_t length, int32_t entry, const uint8_t** loop,
                                      uint32_t* size);
int32_t SDT_getNumberOfServiceLoopDescriptors(const uint8_t* section, uint32_t length, int32_t entry, uint32_t* count);
int32_t SDT_getServiceLoopDescriptor(const uint8_t* section, uint32_t length, int32_t entry, int32_t index,
                                     const uint8_t** d, uint32_t* size);
int32_t SDT_getServiceId(const uint8_t* section, uint32_t length, int32_t entry, uint16_t* out);
int32_t SDT_getEITUserDefinedFlags(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
int32_t SDT_getEITScheduleFlag(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
int32_t SDT_getEITPresentFollowingFlag(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
int32_t SDT_getRunningStatus(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
int32_t SDT_getFreeCAMode(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
// Bits 2, 1 and 0 of a 3-bit EIT_user_defined_flags value (H-EIT, M-EIT, L-EIT).
int32_t SDT_getHEITFlag(uint8_t flags, uint8_t* out);
int32_t SDT_getMEITFlag(uint8_t flags, uint8_t* out);
int32_t SDT_getLEITFlag(uint8_t flags, uint8_t* out);
uint32_t LengthFromSDTHeadToBeginOfServiceIndex(const uint8_t* section, uint32_t length, int32_t entry);

// ---- EIT (0x4E and 0x50-0x5F: the actual stream's tables)
int32_t EIT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
QUARN_SECTION_HEADER_GETTERS(EIT)
int32_t EIT_getServiceId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t EIT_getTransportStreamId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t EIT_getOriginalNetworkId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t EIT_getSegmentLastSectionNumber(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t EIT_getLastTableId(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t EIT_getNumberOfEventLoopEntities(const uint8_t* section, uint32_t length, uint32_t* count);
int32_t EIT_getEventLoopDescriptors(const uint8_t* section, uint32_t length, int32_t entry, const uint8_t** loop,
                                    uint32_t* size);
int32_t EIT_getNumberOfEventLoopDescriptors(const uint8_t* section, uint32_t length, int32_t entry, uint32_t* count);
int32_t EIT_getEventLoopDescriptor(const uint8_t* section, uint32_t length, int32_t entry, int32_t index,
                                   const uint8_t** d, uint32_t* size);
int32_t EIT_getEventId(const uint8_t* section, uint32_t length, int32_t entry, uint16_t* out);
// Pointers to the raw 5-byte start_time (MJD and BCD) and 3-byte duration (BCD).
int32_t EIT_getStartTime(const uint8_t* section, uint32_t length, int32_t entry, const uint8_t** out, uint8_t* size);
int32_t EIT_getDuration(const uint8_t* section, uint32_t length, int32_t entry, const uint8_t** out, uint8_t* size);
int32_t EIT_getRunningStatus(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
int32_t EIT_getFreeCAMode(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
uint32_t LengthFromEITHeadToBeginOfEventIndex(const uint8_t* section, uint32_t length, int32_t entry);

// ---- TOT (0x73, short form with CRC_32)
int32_t TOT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
int32_t TOT_getTableId(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t TOT_getSectionSyntaxIndicator(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t TOT_getSectionLength(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t TOT_getJST_Time(const uint8_t* section, uint32_t length, const uint8_t** out, uint8_t* size);
int32_t TOT_getDescriptors(const uint8_t* section, uint32_t length, const uint8_t** loop, uint32_t* size);
int32_t TOT_getNumberOfDescriptors(const uint8_t* section, uint32_t length, uint32_t* count);
int32_t TOT_getDescriptor(const uint8_t* section, uint32_t length, int32_t index, const uint8_t** d, uint32_t* size);

// ---- BIT (0xC4)
int32_t BIT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
QUARN_SECTION_HEADER_GETTERS(BIT)
int32_t BIT_getOriginalNetworkId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t BIT_getBroadcastViewPropriety(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t BIT_getFirstLoopDescriptors(const uint8_t* section, uint32_t length, const uint8_t** loop, uint32_t* size);
int32_t BIT_getNumberOfFirstLoopDescriptors(const uint8_t* section, uint32_t length, uint32_t* count);
int32_t BIT_getFirstLoopDescriptor(const uint8_t* section, uint32_t length, int32_t index, const uint8_t** d,
                                   uint32_t* size);
int32_t BIT_getNumberOfBroadcasterLoopEntities(const uint8_t* section, uint32_t length, uint32_t* count);
int32_t BIT_getBroadcasterLoopDescriptors(const uint8_t* section, uint32_t length, int32_t entry, const uint8_t** loop,
                                          uint32_t* size);
int32_t BIT_getNumberOfBroadcasterLoopDescriptors(const uint8_t* section, uint32_t length, int32_t entry,
                                                  uint32_t* count);
int32_t BIT_getBroadcasterLoopDescriptor(const uint8_t* section, uint32_t length, int32_t entry, int32_t index,
                                         const uint8_t** d, uint32_t* size);
int32_t BIT_getBroadcasterId(const uint8_t* section, uint32_t length, int32_t entry, uint8_t* out);
uint32_t LengthFromBITHeadToBeginOfBroadcasterLoop(const uint8_t* section, uint32_t length, int32_t entry);

#ifdef __cplusplus
}
#endif
