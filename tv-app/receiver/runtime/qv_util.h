// Checksums and small buffer helpers of the receiver library.
//   QV_ComputeCrc32: CRC-32/MPEG-2 continued from `value` over the bytes; null data gives the
//     initial value 0xFFFFFFFF, a length of 0 or less leaves `value` unchanged. A section run
//     from the initial value over its whole length, CRC_32 field included, gives 0.
//   QV_ComputeCrc16: CRC-16 (polynomial 0x1021, most significant bit first, initial 0);
//     null data gives 0. A caption data group with its CRC appended gives 0.
// Both are the shared routines of platform/broadcast.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t QV_ComputeCrc32(uint32_t value, const uint8_t* data, int32_t length);
uint16_t QV_ComputeCrc16(uint16_t value, const uint8_t* data, int32_t length);

// p rounded up to the next multiple of 4 (unchanged when aligned already).
void* getAlignedAddress(void* p);
// True when the two low bits of the address are zero.
bool isAligedAddress(uintptr_t address);

// When at least n bytes remain: advances *cursor by n, takes n from *remaining and answers 0;
// otherwise -1 and nothing changes.
int util_skipBuffer(const uint8_t** cursor, uint32_t* remaining, uint32_t n);

#ifdef __cplusplus
}
#endif
