// Cuts an H.264 byte stream into access units, as the stream layer hands them to the baseline
// decoder: a new unit starts at an access unit delimiter, a parameter set or SEI after a
// slice, or a slice whose first_mb_in_slice is 0 after a slice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace h264b_tools {

struct Span {
  std::size_t offset;
  std::size_t length;
};

std::vector<Span> split_access_units(const uint8_t* data, std::size_t length);

}  // namespace h264b_tools
