// The terrestrial (ISDB-T) physical channel table: index 1 to 107 and its tuning frequency in
// Hz, a whole number of MHz plus 142,857 Hz.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The table entry of index 1 to 107; 0 for any other index.
uint32_t getFrequency(uint32_t index);
// The first index whose window (entry - 3,142,857 <= frequency < entry + 2,857,142) holds
// the frequency; 0xFFFFFFFF below index 1's entry, above index 52's or between the windows.
uint32_t getChannelNumber(uint32_t frequency);

#ifdef __cplusplus
}

#include <array>

// Entry i - 1 serves index i.
extern const std::array<uint32_t, 107> sFrequencyTR;
#endif
