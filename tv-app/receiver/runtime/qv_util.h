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

// Moves the terminated string n bytes towards higher addresses (the caller gives the room);
// its new address.
char* StrShift(char* string, size_t n);
// Replaces every occurrence of `from` by `to` in place, scanning on after each inserted text;
// the caller gives the room when `to` is longer. An empty `from` changes nothing (the shared
// replacement of platform/text).
char* StrReplace(char* string, const char* from, const char* to);
// Formatted text to standard error; "%I64" in the format is read as "%ll" (formats of at most
// 1,023 bytes).
void printf_stderr(const char* format, ...);
// The first position p, 0 <= p <= length - strlen(needle), where the needle starts; null when
// there is none or the length is shorter than the needle.
const char* memstr(const char* haystack, const char* needle, size_t length);
// Bit 0-31 of a value (0 for another bit).
uint32_t util_getBit(uint32_t value, uint32_t bit);
// Sets bit 0-7 of *byte to value (0 or 1), keeping the others; -1 for a bad argument.
int util_setBit(uint8_t* byte, uint32_t bit, uint32_t value);
// Copies at most size - 1 characters and always terminates (nothing for size 0).
void util_copyStringWithTruncation(char* destination, const char* source, size_t size);
// Writes the bytes to a newly created file; -1 when it cannot be opened, written or closed.
int util_writeToFile(const char* path, const uint8_t* bytes, size_t length);
// Reads a whole file into the buffer: its size, or 0 after printing the reason.
long util_readFromFile(uint8_t* buffer, long bufferLength, const char* path);

#ifdef __cplusplus
}
#endif
