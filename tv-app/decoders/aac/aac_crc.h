// The AAC CRC routine, shared by the playback decoder and the disc writer's AAC decoder. This
// header carries nothing else of the playback decoder, so a user of the CRC alone never sees
// its QVAACD_ interface.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CRC-16 (generator 0x8005, most significant bit first) continued from crc over length bits that
// begin bit_offset bits into data; bits past available_bits (counted from the first byte's
// start) are taken as zeros. Null data or no available bit returns crc unchanged.
uint16_t ISOAACDEC_compute_CRC16_with_padding(uint16_t crc, const uint8_t* data, uint32_t available_bits,
                                              uint32_t bit_offset, uint32_t length);

#ifdef __cplusplus
}
#endif
