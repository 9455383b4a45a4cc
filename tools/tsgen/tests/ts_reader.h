// Test-side transport-stream reader, written apart from the generator's muxer: splits a stream
// into packets, checks continuity, and reassembles the sections of a PID from pointer fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace quarn::tsgen::testing {

struct Packet {
  const uint8_t* p;           // the 188 bytes
  uint32_t timestamp;         // the 4-byte prefix of 192-byte packets, else 0
  uint16_t pid() const { return static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]); }
  bool pusi() const { return p[1] & 0x40; }
  unsigned scrambling() const { return p[3] >> 6; }
  unsigned afc() const { return (p[3] >> 4) & 3; }
  unsigned cc() const { return p[3] & 0x0F; }
  bool has_payload() const { return afc() & 1; }
  size_t payload_offset() const { return (afc() & 2) ? 5u + p[4] : 4u; }
  bool has_pcr() const { return (afc() & 2) && p[4] >= 7 && (p[5] & 0x10); }
  uint64_t pcr_27mhz() const {
    const uint64_t base = uint64_t{p[6]} << 25 | uint64_t{p[7]} << 17 | uint64_t{p[8]} << 9 | uint64_t{p[9]} << 1 | (p[10] >> 7);
    return base * 300 + ((p[10] & 1u) << 8 | p[11]);
  }
};

// Splits `ts` into packets of `size` (188 or 192); false when a sync byte is missing.
bool split_packets(const std::vector<uint8_t>& ts, int size, std::vector<Packet>& out);

// Sections of one PID in arrival order, taken from the payloads with the pointer field rules.
std::vector<std::vector<uint8_t>> sections_of(const std::vector<Packet>& packets, uint16_t pid);

// Counts continuity-counter gaps per PID (payload packets only, duplicates not allowed).
std::map<uint16_t, int> continuity_gaps(const std::vector<Packet>& packets);

// CRC-32/MPEG-2, table driven (independent of the generator's bitwise one).
uint32_t reference_crc32(const uint8_t* data, size_t len);

}  // namespace quarn::tsgen::testing
