// Checksums of the broadcast: CRC-32 of PSI/SI and DSM-CC sections, CRC-16 of caption data groups.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::tsgen {

// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial 0xFFFFFFFF, no reflection, no final xor.
// Over a whole section including its CRC field the result is 0.
uint32_t crc32_mpeg2(const uint8_t* data, size_t len);

// CRC-16/CCITT as captions use it: polynomial 0x1021, initial 0, no reflection.
uint16_t crc16_ccitt(const uint8_t* data, size_t len);

}  // namespace quarn::tsgen
