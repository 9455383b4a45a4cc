// PES packets of ISO/IEC 13818-1, validated and read in place. Conventions as for the private
// sections (private_section.h): (packet bytes, buffer length, out-parameters), result 0 or -1,
// 1 where a field is absent; no out-parameter is written on failure. Every function needs a
// buffer of at least 6 bytes that starts with the packet_start_code_prefix 0x000001.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Verdict 0 or -1: start code; a non-zero PES_packet_length outside video; a well-formed
// optional header (fixed bits, time stamps with their prefixes and markers, the optional
// fields that its flags announce) followed by at most 32 stuffing bytes up to
// 9 + PES_header_data_length; padding_stream packets only 0xFF after the length.
int32_t PES_checkValidity(const uint8_t* packet, uint32_t length, int32_t* verdict);
int32_t PES_getStreamId(const uint8_t* packet, uint32_t length, uint8_t* out);
int32_t PES_getPacketLength(const uint8_t* packet, uint32_t length, uint32_t* out);
// 1 for a stream id without the optional header (padding_stream included).
int32_t PES_getHeaderDataLength(const uint8_t* packet, uint32_t length, uint8_t* out);
// The 33-bit time stamps; 1 when the packet carries none.
int32_t PES_getPTS(const uint8_t* packet, uint32_t length, uint64_t* out);
int32_t PES_getDTS(const uint8_t* packet, uint32_t length, uint64_t* out);
// The payload to the end of the buffer; 1 for padding_stream (nothing written) and for an
// empty payload (null pointer, size 0).
int32_t PES_getPayload(const uint8_t* packet, uint32_t length, const uint8_t** payload, uint32_t* size);

#ifdef __cplusplus
}
#endif
