// Helpers of the demux tests: TS packets built by hand, the default broadcast, a CRC of our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace demux_test {

// CRC-32/MPEG-2 computed bit by bit (independent of the generator's table-driven one).
uint32_t crc32_bits(const uint8_t *data, size_t len);

// A PSI section: table id, extension, version, section number, payload; with its CRC.
std::vector<uint8_t> make_section(uint8_t table_id, uint16_t ext, uint8_t version, const std::vector<uint8_t> &body,
                                  uint8_t section_number = 0, uint8_t last = 0);

// Splits sections into 188-byte packets of one PID (pointer fields where sections start;
// several sections may share a packet). Stuffing 0xFF fills the last packet.
std::vector<uint8_t> packetize(uint16_t pid, const std::vector<std::vector<uint8_t>> &sections, uint8_t &cc,
                               bool pack = true);

// 188-byte packets to 192-byte units (4-byte timestamp first).
std::vector<uint8_t> to_units(const std::vector<uint8_t> &packets);

// The first terrestrial stream of the default broadcast, tables only, 192-byte units.
const std::vector<uint8_t> &default_stream();

}  // namespace demux_test
