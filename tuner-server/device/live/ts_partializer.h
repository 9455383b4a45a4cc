// Partial transport stream helpers of the streaming device: the information about the stream
// being started (service, source, hierarchy layer), the PAT/PMT detector that lets the first
// data handed to a consumer begin with the tables, the two-packet DIT marker of a
// discontinuity, and the stream's elementary PIDs.
//
// Everything works on 192-byte units (a 4-byte timestamp and a 188-byte TS packet). The module
// has no lock of its own: the streaming device calls it under its device mutex.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PD_TS_UNIT_SIZE 192

typedef struct _pd_ts_partializer_stream_info_t {
    uint32_t source;  // 1 terrestrial, 2 BS, 3 CS
    uint16_t service_id;
    uint32_t lowlayer_flag;
} pd_ts_partializer_stream_info_t;

typedef struct _pd_ts_partializer_block_t {
    const uint8_t *unit;
    int64_t length;  // bytes
} pd_ts_partializer_block_t;

// Header fields of one unit, as transport_packet_parser fills them.
typedef struct _pts_packet_info_t {
    uint8_t sync_byte;
    uint8_t transport_error_indicator;
    uint8_t payload_unit_start_indicator;
    uint8_t transport_priority;
    uint16_t PID;
    uint8_t transport_scrambling_control;
    uint8_t adaptation_field_control;  // bits 0x30 of header byte 3
    uint8_t adaptation_field_length;
    uint8_t continuity_counter;
    uint8_t pointer_field;
    uint8_t payload_offset;  // offset within the unit where section data starts
    uint8_t unit_size;       // set by the caller
} pts_packet_info_t;

int32_t DRTPF_PD_TS_Partializer_Initialize(void);
int32_t DRTPF_PD_TS_Partializer_SetStreamInfo(const pd_ts_partializer_stream_info_t *info);
int32_t DRTPF_PD_TS_Parttializer_Detect_PAT_PMT_Init(void);
// Scans the block unit by unit from its start and returns the offset of the first unit of the
// PAT or of the detected PMT PID; the first multiple of 192 not below the length when none.
int64_t DRTPF_PD_TS_Parttializer_Detect_PAT_PMT(const pd_ts_partializer_block_t *block);
// 0 searching, 1 PAT and PMT found.
uint32_t DRTPF_PD_TS_Parttializer_Detect_Get_State(void);
// Writes the DIT packet pair over two consecutive units (timestamps untouched).
int32_t DRTPF_PD_TS_Partializer_SetDIT(uint8_t *two_units, int32_t transition);

void ts_partializer_get_video_pid(uint32_t *elementary_pid, uint32_t *last_pid);
uint32_t ts_partializer_get_audio_pid(uint32_t *elementary_pid, uint32_t *last_pid);

// 1 when the unit has an error (the console line is printed), else 0.
int32_t transport_packet_parser(const uint8_t *unit, pts_packet_info_t *info);

#ifdef __cplusplus
}
#endif
