// Stored table records of the section manager, as readers get them with Section_GetSection.
// Fields keep the order in which the tables' receivers fill them; texts stay ARIB 8-unit coded.
// Every record and every record hanging from it comes from the section zone and belongs to its
// filter id's current table: readers hold the filter id's read lock between get and release
// and never keep a pointer past the release.
#pragma once

#include <stdint.h>

// Capacities; a table carrying more is cut to them with a warning.
#define SECTION_PAT_PROGRAMS_MAX 85
#define SECTION_PMT_STREAMS_MAX 32
#define SECTION_EMERGENCY_AREAS_MAX 53
#define SECTION_DATA_COMPONENT_INFO_MAX 253

// Program association table (filter id 2).
typedef struct _pat_program_t {
    uint16_t program_number;
    uint16_t PID;  // program_map_PID (network_PID for program_number 0)
} pat_program_t;

typedef struct _pat_t {
    uint16_t transport_stream_id;
    uint8_t version_number;
    uint8_t numberOfPrograms;
    pat_program_t programs[SECTION_PAT_PROGRAMS_MAX];
} pat_t;

// First service entry of the PMT's first emergency information descriptor.
typedef struct _emergencyInformation_t {
    uint32_t start_end_flag;
    uint16_t service_id;
    uint8_t signal_level;
    uint8_t numberOfAreaCodes;
    uint16_t area_code[SECTION_EMERGENCY_AREAS_MAX];  // 12-bit area codes
} emergencyInformation_t;

typedef struct _streamIdentifier_t {
    uint8_t component_tag;
} streamIdentifier_t;

typedef struct _dataComponent_t {
    uint16_t data_component_id;
    uint8_t additionalLength;  // descriptor_length - 2
    uint8_t additional_data_component_info[SECTION_DATA_COMPONENT_INFO_MAX];
} dataComponent_t;

typedef struct _videoDecodeControl_t {
    uint32_t still_picture_flag;
    uint32_t sequence_end_code_flag;
    uint32_t video_encode_format;
} videoDecodeControl_t;

typedef struct _hierarchicalTransmission_t {
    uint8_t quality_level;
    uint16_t reference_PID;
} hierarchicalTransmission_t;

typedef struct _targetRegion_t {
    uint8_t region_spec_type;
    uint8_t prefecture_bitmap[7];  // filled only for region_spec_type 1
} targetRegion_t;

typedef struct _pmtEs_t {
    uint16_t elementary_PID;
    uint8_t stream_type;
    streamIdentifier_t *streamIdentifier;
    dataComponent_t *dataComponent;
    videoDecodeControl_t *videoDecodeControl;
    hierarchicalTransmission_t *hierarchicalTransmission;
    targetRegion_t *targetRegion;
} pmtEs_t;

// First entry of the PMT's first parental rating descriptor (first loop).
typedef struct _parentalRating_t {
    uint32_t country_code;  // 24 bits
    uint8_t rating;
} parentalRating_t;

// Program map table of the selected programme (filter id 4).
typedef struct _pmt_t {
    uint16_t program_number;
    uint8_t version_number;
    uint16_t PCR_PID;
    uint8_t numberOfEs;
    emergencyInformation_t *emergencyInformation;
    pmtEs_t es[SECTION_PMT_STREAMS_MAX];
    parentalRating_t *parentalRating;  // none when the first loop carries none
} pmt_t;

// First entry of the TOT's local time offset descriptor; the byte fields are as sent.
typedef struct _localTimeOffset_t {
    uint8_t local_time_offset_polarity;  // 0 added, 1 subtracted
    uint8_t local_time_offset[2];        // hours, minutes (BCD)
    uint8_t time_of_change[5];           // MJD (16 bits), hour, minute, second (BCD)
    uint8_t next_time_offset[2];
} localTimeOffset_t;

// Time offset table (filter id 9).
typedef struct _tot_t {
    uint8_t JST_time[5];  // MJD (16 bits, most significant byte first), hour, minute, second (BCD)
    localTimeOffset_t *localTimeOffset;
} tot_t;
