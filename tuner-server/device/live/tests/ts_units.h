// Builders of 192-byte timestamped units for the live-path tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace live_test {

using Bytes = std::vector<uint8_t>;
constexpr size_t kUnit = 192;

Bytes pat_section(uint16_t program, uint16_t pmt_pid);
Bytes pmt_section(uint16_t program, uint16_t pcr_pid, uint16_t video_pid, uint16_t audio_pid);
// The section's units on pid (pointer_field 0, stuffed with 0xFF), timestamps from ts.
Bytes section_units(uint16_t pid, const Bytes& section, uint32_t ts = 0);
// Payload-only filler unit of pid.
Bytes filler_unit(uint16_t pid, uint32_t ts = 0);
// Adaptation-only unit with a PCR whose 32 top base bits are pcr32.
Bytes pcr_unit(uint16_t pid, uint32_t pcr32, uint32_t ts = 0);
// Unit starting a PES packet with a PTS whose 32 top bits are pts32.
Bytes pes_unit(uint16_t pid, uint32_t pts32, uint32_t ts = 0);
void append(Bytes& to, const Bytes& from);
uint16_t unit_pid(const uint8_t* unit);
uint32_t unit_timestamp(const uint8_t* unit);

}  // namespace live_test
