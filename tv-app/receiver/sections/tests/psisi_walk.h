// Runs every parser of this library over one input, with every index up to a little past
// what the input announces: the fuzz target's body and the malformed-input tests' probe.
// Under AddressSanitizer any read outside the input is reported. Returns a checksum of what
// was read, so that nothing is optimised away.
#pragma once

#include <cstdint>

namespace psisi {

uint64_t walk_section(const uint8_t* bytes, uint32_t length);
uint64_t walk_descriptor(const uint8_t* bytes, uint32_t length);

}  // namespace psisi
