// CRC routines of the broadcast standards, the one implementation every deliverable links.
//   crc32_mpeg2: CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, no reflection, no
//                final xor), the CRC_32 of PSI/SI sections; a whole section including its
//                CRC_32 field gives 0.
//   crc16_xmodem: CRC-16 with polynomial 0x1021 and initial value 0 (no reflection, no final
//                xor), as ARIB's caption and download data use it.
// `seed` continues a running CRC over several pieces.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quarn::broadcast {

uint32_t crc32_mpeg2(const void* data, size_t size, uint32_t seed = 0xFFFFFFFFu);
uint16_t crc16_xmodem(const void* data, size_t size, uint16_t seed = 0);

}  // namespace quarn::broadcast
