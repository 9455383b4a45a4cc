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

#define SECTION_NAME_MAX 20
#define SECTION_SERVICES_MAX 84
#define SECTION_FREQUENCIES_MAX 126
#define SECTION_TRANSMISSION_TYPES_MAX 3
#define SECTION_LOGO_CHARS_MAX 254
#define SECTION_LINKAGE_PRIVATE_MAX 161

typedef struct _network_name_descriptor_t {
    uint8_t length;
    uint8_t network_name[SECTION_NAME_MAX];
} network_name_descriptor_t;

typedef struct _service_list_entry_t {
    uint16_t service_id;
    uint8_t service_type;
} service_list_entry_t;

// Also the broadcaster loop's service list of the BIT.
typedef struct _service_list_descriptor_t {
    uint8_t numberOfServiceData;
    service_list_entry_t serviceData[SECTION_SERVICES_MAX];
} service_list_descriptor_t;

typedef struct _terrestrial_delivery_system_descriptor_t {
    uint16_t area_code;
    uint8_t guard_interval;
    uint8_t transmission_mode;
    uint8_t numberOfFrequency;
    uint16_t frequency[SECTION_FREQUENCIES_MAX];
} terrestrial_delivery_system_descriptor_t;

typedef struct _partial_reception_descriptor_t {
    uint8_t numberOfServiceId;
    uint16_t service_id[SECTION_SERVICES_MAX];
} partial_reception_descriptor_t;

typedef struct _ts_transmission_type_t {
    uint8_t transmission_type_info;
    uint8_t num_of_service;
    uint16_t service_id[SECTION_SERVICES_MAX];
} ts_transmission_type_t;

typedef struct _ts_information_descriptor_t {
    uint8_t remote_control_key_id;
    uint8_t length_of_ts_name;
    uint8_t transmission_type_count;
    uint8_t ts_name[SECTION_NAME_MAX];
    ts_transmission_type_t transmission_type[SECTION_TRANSMISSION_TYPES_MAX];
} ts_information_descriptor_t;

typedef struct _satellite_delivery_system_descriptor_t {
    uint32_t frequency;  // eight BCD digits as broadcast
    uint8_t west_east_flag;
    uint8_t polarization;
} satellite_delivery_system_descriptor_t;

typedef struct _nitTsData_t {
    struct _nitTsData_t *next;
    uint16_t transport_stream_id;
    uint16_t original_network_id;
    service_list_descriptor_t *serviceList;
    terrestrial_delivery_system_descriptor_t *terrestrialDelivery;
    partial_reception_descriptor_t *partialReception;
    ts_information_descriptor_t *tsInformation;
    satellite_delivery_system_descriptor_t *satelliteDelivery;
} nitTsData_t;

// Network information table (filter id 5 actual; filter id 6 per network_id).
typedef struct _nit_t {
    uint16_t network_id;
    uint8_t version_number;
    uint8_t last_section_number;
    network_name_descriptor_t *networkName;
    nitTsData_t *tsData;  // every section's transport streams, in section order
} nit_t;

typedef struct _service_descriptor_t {
    uint8_t service_type;
    uint8_t service_name_length;
    uint8_t service_name[SECTION_NAME_MAX];
} service_descriptor_t;

typedef struct _logo_transmission_descriptor_t {
    uint16_t logo_id;
    uint16_t logo_version;
    uint16_t download_data_id;
    uint8_t logo_transmission_type;
    uint8_t numberOfLogoChar;
    uint8_t logo_char[SECTION_LOGO_CHARS_MAX];
} logo_transmission_descriptor_t;

typedef struct _linkage_descriptor_t {
    uint16_t transport_stream_id;
    uint16_t original_network_id;
    uint16_t service_id;
    uint8_t privateDataLength;
    uint8_t private_data_byte[SECTION_LINKAGE_PRIVATE_MAX];
} linkage_descriptor_t;

#define SECTION_CA_CONTRACTS_MAX 8
#define SECTION_CONTRACT_INFO_MAX 172

// One CA contract info descriptor of a service (tag 0xCB).
typedef struct _ca_contract_info_t {
    uint16_t CA_system_id;
    uint8_t CA_unit_id;
    uint8_t contract_verification_info_length;
    uint8_t contract_verification_info[SECTION_CONTRACT_INFO_MAX];
} ca_contract_info_t;

typedef struct _ca_contract_info_list_t {
    uint8_t count;
    ca_contract_info_t entry[SECTION_CA_CONTRACTS_MAX];  // in broadcast order
} ca_contract_info_list_t;

typedef struct _sdtServiceData_t {
    uint16_t service_id;
    uint32_t H_EIT_flag;
    uint32_t M_EIT_flag;
    uint32_t L_EIT_flag;
    uint32_t EIT_schedule_flag;
    uint32_t EIT_present_following_flag;
    service_descriptor_t *serviceDescriptor;
    logo_transmission_descriptor_t *logoTransmission;
    linkage_descriptor_t *linkage;
    ca_contract_info_list_t *caContractInfo;  // none when the service carries none
} sdtServiceData_t;

// Service description table (filter id 7 actual; filter id 8 per transport_stream_id).
typedef struct _sdt_t {
    uint16_t transport_stream_id;
    uint8_t version_number;
    uint8_t last_section_number;
    uint16_t original_network_id;
    uint8_t numberOfServiceData;
    sdtServiceData_t serviceData[SECTION_SERVICES_MAX];
} sdt_t;

#define SECTION_SI_TABLES_MAX 9
#define SECTION_SI_PRIME_TABLES_MAX 8
#define SECTION_TABLE_DESCRIPTION_MAX 250
#define SECTION_AFFILIATIONS_MAX 15

typedef struct _si_table_description_t {
    uint8_t table_id;
    uint8_t table_description_length;
    uint8_t table_description_byte[SECTION_TABLE_DESCRIPTION_MAX];
} si_table_description_t;

typedef struct _SI_parameter_descriptor_t {
    uint16_t update_time;
    uint8_t numberOfTable;
    si_table_description_t table[SECTION_SI_TABLES_MAX];
} SI_parameter_descriptor_t;

typedef struct _SI_prime_ts_descriptor_t {
    uint16_t update_time;
    uint16_t SI_prime_ts_network_id;
    uint16_t SI_prime_transport_stream_id;
    uint8_t parameter_version;
    uint8_t numberOfTable;
    si_table_description_t table[SECTION_SI_PRIME_TABLES_MAX];
} SI_prime_ts_descriptor_t;

typedef struct _broadcaster_reference_t {
    uint16_t original_network_id;
    uint8_t broadcaster_id;
} broadcaster_reference_t;

typedef struct _extended_broadcaster_descriptor_t {
    uint16_t terrestrial_broadcaster_id;
    uint8_t broadcaster_type;
    uint8_t number_of_affiliation_id_loop;
    uint8_t number_of_broadcaster_id_loop;
    uint8_t affiliation_id[SECTION_AFFILIATIONS_MAX];
    broadcaster_reference_t broadcaster[SECTION_AFFILIATIONS_MAX];
} extended_broadcaster_descriptor_t;

typedef struct _broadcaster_name_descriptor_t {
    uint8_t length;
    uint8_t broadcaster_name[SECTION_NAME_MAX];
} broadcaster_name_descriptor_t;

typedef struct _bitBroadcasterData_t {
    struct _bitBroadcasterData_t *next;
    uint8_t broadcaster_id;
    uint8_t numberOfSIParameter;
    SI_parameter_descriptor_t **SIParameter;
    extended_broadcaster_descriptor_t *extendedBroadcaster;
    broadcaster_name_descriptor_t *broadcasterName;
    service_list_descriptor_t *serviceList;
} bitBroadcasterData_t;

// Broadcaster information table (filter id 10).
typedef struct _bit_t {
    uint16_t original_network_id;
    uint8_t version_number;
    uint8_t last_section_number;
    uint8_t numberOfSIParameter;
    SI_parameter_descriptor_t **SIParameter;
    SI_prime_ts_descriptor_t *SIPrimeTs;
    bitBroadcasterData_t *broadcasters;  // every section's broadcasters, in section order
} bit_t;

#define SECTION_BOARDS_MAX 50
#define SECTION_BOARD_KEYS_MAX 2
#define SECTION_BOARD_INFO_MAX 2
#define SECTION_BOARD_TITLE_MAX 40
#define SECTION_BOARD_TEXT_MAX 200

typedef struct _board_information_descriptor_t {
    uint8_t title_length;
    uint8_t title[SECTION_BOARD_TITLE_MAX];
    uint8_t text_length;
    uint8_t text[SECTION_BOARD_TEXT_MAX];
} board_information_descriptor_t;

typedef struct _nbitBoardData_t {
    uint16_t information_id;
    uint8_t information_type;
    uint8_t message_section_number;
    uint8_t number_of_keys;
    uint16_t key_id[SECTION_BOARD_KEYS_MAX];
    uint16_t numberOfBoardInformationDescriptor;
    board_information_descriptor_t *boardInformation[SECTION_BOARD_INFO_MAX];
} nbitBoardData_t;

// Network board information table (filter id 24 messages, 25 references).
typedef struct _nbit_t {
    uint16_t original_network_id;
    uint8_t version_number;
    uint8_t last_section_number;
    uint8_t numberOfBoardData;
    nbitBoardData_t boards[SECTION_BOARDS_MAX];
} nbit_t;

// One logo of a common data table: the data module of one section.
typedef struct _cdtData_t {
    uint16_t download_data_id;
    uint16_t original_network_id;
    uint8_t logo_type;
    uint16_t logo_id;       // 9 bits
    uint16_t logo_version;  // 12 bits
    uint16_t data_size;
    uint8_t *data;          // data_size bytes of logo data
} cdtData_t;

// Common data table (filter id 23), one per download_data_id.
typedef struct _cdt_t {
    uint8_t version_number;
    uint8_t last_section_number;
    uint16_t download_data_id;
    uint16_t numberOfData;  // last_section_number + 1
    cdtData_t *data[256];   // entry n from section n
} cdt_t;
