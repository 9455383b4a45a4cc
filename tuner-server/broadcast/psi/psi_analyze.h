// Quick PSI analysers: stateless functions that pull a few values straight out of raw sections
// and TS packets, without the section manager. Sections come as a two-part buffer (the end of a
// caller's ring and its start): part 1 followed by part 2; a caller with one contiguous buffer
// passes part 2 as null with length 0. Every read is bounded by the two lengths.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSI_ANALYZE_PID_NONE 0xFFFF
#define PSI_ANALYZE_TAG_NONE 0xFF
#define PSI_ANALYZE_ERR_ARG 0x80000001u

// PID summary of a PMT. PIDs are 0xFFFF and tags 0xFF when absent.
typedef struct _psi_analyze_pmt_t {
    uint16_t pcr_pid;
    uint16_t audio1_pid;
    uint16_t audio1_low_pid;
    uint16_t audio2_pid;
    uint16_t audio2_low_pid;
    uint16_t video_pid;
    uint16_t video_low_pid;
    uint16_t audio_pid[6];  // audio 3 to audio 8
    uint8_t audio1_tag;
    uint8_t audio1_low_tag;
    uint8_t audio2_tag;
    uint8_t audio2_low_tag;
    uint8_t video_tag;
    uint8_t video_low_tag;
    uint8_t audio_tag[6];
    uint16_t caption_pid;
    uint16_t caption_tag;  // 0x30 when set
    uint16_t superimpose_pid;
    uint16_t superimpose_tag;  // 0x38 when set
    uint16_t data_pid[12];
    uint8_t data_tag[12];
    uint8_t data_count;
    uint8_t still_picture;
} psi_analyze_pmt_t;

#pragma pack(push, 1)
typedef struct _psi_analyze_tot_t {
    uint8_t JST_time[5];
    uint32_t local_time_offset_present;
    uint8_t local_time_offset_polarity;
    uint8_t local_time_offset[2];
    uint8_t time_of_change[5];
    uint8_t next_time_offset[2];
} psi_analyze_tot_t;
#pragma pack(pop)
static_assert(sizeof(psi_analyze_tot_t) == 19, "packed TOT record");

typedef struct _psi_analyze_eit_item_t {
    uint8_t description_length;
    uint8_t item_length;
    uint8_t description[16];
    uint8_t item[220];
} psi_analyze_eit_item_t;

typedef struct _psi_analyze_audio_component_t {
    uint8_t component_tag;
    uint8_t component_type;
    uint8_t main_component_flag;
    uint8_t quality_indicator;
    uint8_t sampling_rate;
} psi_analyze_audio_component_t;

typedef struct _psi_analyze_descriptor_copy_t {
    uint8_t body[63];
    uint8_t length;
} psi_analyze_descriptor_copy_t;

// One event (the first) of an EIT present/following section.
typedef struct _psi_analyze_eit_t {
    uint16_t service_id;
    uint16_t version_number;
    uint8_t section_number;
    uint16_t transport_stream_id;
    uint16_t original_network_id;
    uint16_t event_id;
    uint8_t start_time[5];
    uint8_t duration[3];
    uint8_t free_CA_mode;
    uint8_t event_name_length;  // at most 96
    uint8_t event_name[96];
    uint8_t text_length;  // at most 192
    uint8_t text[192];
    uint8_t item_count;  // at most 16
    psi_analyze_eit_item_t items[16];
    uint8_t video_component_type;
    uint32_t audio_count;  // at most 2
    psi_analyze_audio_component_t audio[2];
    uint8_t parental_rating;
    uint8_t caption_selector;
    uint8_t genre_count;  // at most 3
    uint8_t genres[3];
    uint32_t audio_descriptor_count;  // at most 8
    psi_analyze_descriptor_copy_t audio_descriptors[8];
    uint32_t data_content_count;  // at most 32
    psi_analyze_descriptor_copy_t data_contents[32];
} psi_analyze_eit_t;

typedef struct _psi_analyze_bit_t {
    uint16_t version_number;
    uint8_t section_number;
    uint16_t original_network_id;
    uint32_t extended_broadcaster_count;  // 0 or 1
    psi_analyze_descriptor_copy_t extended_broadcaster;
} psi_analyze_bit_t;

// Writes the PMT PID of program_number into *out only when the PAT lists it with a PID from
// 0x0010 to 0x1FFE; otherwise *out keeps what the caller set.
void psi_analyze_getPidPmtFromPAT(uint32_t *out, const uint8_t *part1, uint32_t length1,
                                  const uint8_t *part2, uint32_t length2, uint16_t program_number);
// 1 summary filled, 0 section too short or malformed (the summary keeps what was filled).
int32_t psi_analyze_getPidsFromPMT(psi_analyze_pmt_t *out, const uint8_t *part1, uint32_t length1,
                                   const uint8_t *part2, uint32_t length2, int32_t terrestrial);
// A 188-byte packet whose payload starts a PES packet: 1 with PTS bits 32..1 in *pts_half and
// the low 32 bits of the PTS in *pts_low (either may be null), else 0.
int32_t psi_analyze_getPtsFromPesHeader(const uint8_t *packet, uint32_t *pts_half, uint32_t *pts_low);
// 1 when the packet carries a PCR: *pcr27 the 27 MHz value modulo 2^32, *base_half PCR base
// bits 32..1 (either may be null); else 0.
int32_t psi_analyze_getPcrFromTsPacket(const uint8_t *packet, uint32_t *pcr27, uint32_t *base_half);
// 1 time filled, 0 not a TOT.
int32_t psi_analyze_getTimeFromTot(psi_analyze_tot_t *out, const uint8_t *part1, uint32_t length1,
                                   const uint8_t *part2, uint32_t length2);
// 0 filled, 1 unusable or a descriptor failed, 2 skipped (other section or known version),
// 3 too short. wanted_section -1 takes any.
int32_t psi_analyze_getEitInfo(psi_analyze_eit_t *out, const uint8_t *part1, uint32_t length1,
                               const uint8_t *part2, uint32_t length2, int32_t wanted_section,
                               int32_t known_version, int32_t terrestrial);
// 0 filled, 1 unusable or malformed loops, 2 known version, 3 too short.
int32_t psi_analyze_getBitInfo(psi_analyze_bit_t *out, const uint8_t *part1, uint32_t length1,
                               const uint8_t *part2, uint32_t length2, int32_t known_version,
                               int32_t terrestrial);

// Copies count bytes from logical offset; 0, or 0x80000001 (nothing copied) when fewer remain.
uint32_t memcpy_marged_buffer(const uint8_t *part1, uint32_t length1, const uint8_t *part2,
                              uint32_t length2, uint32_t offset, uint8_t *dest, uint32_t count);
// The byte at logical offset, or -1 when the offset lies beyond both parts.
int32_t get_from_marged_buffer(const uint8_t *part1, uint32_t length1, const uint8_t *part2,
                               uint32_t length2, uint32_t offset);

#ifdef __cplusplus
}
#endif
