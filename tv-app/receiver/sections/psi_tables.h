// PAT, PMT and CAT of ISO/IEC 13818-1, read in place. Conventions of the section parser family
// (tv-app/receiver/runtime/private_section.h): (section, buffer length, [index,] out), result 0
// or -1, no out-parameter written on failure; a *_checkValidity answers 0 for usable arguments
// and writes its verdict (0 valid, -1 invalid). Indexes count from 0.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/sections/section_read.h"

#ifdef __cplusplus
extern "C" {
#endif

// Single-section PAT (table 0x00, private_indicator 0 unless the configuration key
// "pat.workaround.ignore_0_check" is set, section_length at most 1021, a programme loop of
// whole 4-byte entries).
int32_t PAT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
int32_t PAT_getTransportStreamId(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t PAT_getVersionNumber(const uint8_t* section, uint32_t length, uint8_t* out);
int32_t PAT_getNumberOfLoopEntities(const uint8_t* section, uint32_t length, uint32_t* count);
int32_t PAT_getProgramNumber(const uint8_t* section, uint32_t length, int32_t index, uint16_t* out);
int32_t PAT_getPID(const uint8_t* section, uint32_t length, int32_t index, uint16_t* out);

// Single-section PMT in a buffer of at most 1024 bytes whose ES loop parses to its end.
int32_t PMT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
int32_t PMT_getProgramNumber(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t PMT_getPCRPID(const uint8_t* section, uint32_t length, uint16_t* out);
int32_t PMT_getProgramLoopDescriptors(const uint8_t* section, uint32_t length, const uint8_t** loop, uint32_t* size);
int32_t PMT_getNumberOfProgramLoopDescriptors(const uint8_t* section, uint32_t length, uint32_t* count);
int32_t PMT_getProgramLoopDescriptor(const uint8_t* section, uint32_t length, int32_t index, const uint8_t** descriptor,
                                     uint32_t* size);
int32_t PMT_getNumberOfESLoopEntities(const uint8_t* section, uint32_t length, uint32_t* count);
// Entry `index` of the ES loop: its offset in the section and its size (5 + ES_info_length).
int32_t PMT_getESLoopEntity(const uint8_t* section, uint32_t length, int32_t index, uint32_t* offset, uint32_t* size);
int32_t PMT_getStreamType(const uint8_t* section, uint32_t length, int32_t index, uint8_t* out);
int32_t PMT_getElementaryPID(const uint8_t* section, uint32_t length, int32_t index, uint16_t* out);
int32_t PMT_getESLoopDescriptors(const uint8_t* section, uint32_t length, int32_t index, const uint8_t** loop,
                                 uint32_t* size);
int32_t PMT_getNumberOfESLoopDescriptors(const uint8_t* section, uint32_t length, int32_t index, uint32_t* count);
int32_t PMT_getESLoopDescriptor(const uint8_t* section, uint32_t length, int32_t index, int32_t descriptorIndex,
                                const uint8_t** descriptor, uint32_t* size);

// The first CA descriptor (0x09) of the programme-info loop with that CA_system_id.
int32_t PMTUtil_getCaDescriptor(const uint8_t* section, uint32_t length, uint16_t caSystemId,
                                const uint8_t** descriptor, uint32_t* size);
// The component_tag of the first stream identifier descriptor (0x52) of ES entry `index`.
int32_t PMTUtil_getComponentTag(const uint8_t* section, uint32_t length, int32_t index, uint8_t* out);
// The elementary_PID of the first entry with that stream_type and component_tag; an entry of
// that stream_type without a stream identifier descriptor ends the search with -1.
int32_t PMTUtil_getEsPid(const uint8_t* section, uint32_t length, uint8_t streamType, uint8_t componentTag,
                         uint16_t* pid);
// The first entry with that component_tag (an entry without stream identifier counts as 0).
int32_t PMTUtil_getESIndex(const uint8_t* section, uint32_t length, uint8_t componentTag, int32_t* entry);
// 1 when an entry has stream_type 0x0D and component_tag 0x80, else 0; -1 when the entries
// cannot be counted.
int32_t PMTUtil_existDataEntryComponent(const uint8_t* section, uint32_t length);
// From the data component descriptor (0xFD) of the entry with that component tag.
int32_t PMTUtil_getDataComponentId(const uint8_t* section, uint32_t length, uint8_t componentTag, uint16_t* id);
int32_t PMTUtil_getBmlMajorVersion(const uint8_t* section, uint32_t length, uint8_t componentTag, uint16_t* version);
// The first descriptor with that tag among entry `entry`'s descriptors.
int32_t GetDescriptorAtIndexFromPmt(const uint8_t* section, uint32_t length, int32_t entry, uint8_t tag,
                                    const uint8_t** descriptor, uint32_t* size);
// For each entry of stream_type 0x0F (in a valid PMT with entries): callback(user, component
// tag, pointer to the tag byte); an audio entry without stream identifier ends with -1.
typedef void (*PmtAudioCallback)(void* user, uint8_t componentTag, const uint8_t* tag);
int32_t getAudioListFromPmt(const uint8_t* section, uint32_t length, PmtAudioCallback callback, void* user);

int32_t CAT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict);
QUARN_SECTION_HEADER_GETTERS(CAT)
// The descriptor loop from offset 8, section_length - 9 bytes.
int32_t CAT_getDescriptors(const uint8_t* section, uint32_t length, const uint8_t** loop, uint32_t* size);
int32_t CAT_getNumberOfDescriptors(const uint8_t* section, uint32_t length, uint32_t* count);
int32_t CAT_getNetworkLoopDescriptor(const uint8_t* section, uint32_t length, int32_t index, const uint8_t** descriptor,
                                     uint32_t* size);

#ifdef __cplusplus
}
#endif
