// Fuzz target: the receiver library's PSI/SI parsers, table views and descriptor objects on
// one section and one descriptor. Bytes 0-1 (big-endian) give the section's share of the rest,
// which is the section; what follows is the descriptor. Each is copied into a buffer of
// exactly its size, so that any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tv-app/receiver/sections/tests/psisi_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t rest = size - 2;
  const size_t cut = rest ? (size_t{data[0]} << 8 | data[1]) % (rest + 1) : 0;
  const std::vector<uint8_t> section(data + 2, data + 2 + cut);
  const std::vector<uint8_t> descriptor(data + 2 + cut, data + size);
  psisi::walk_section(section.empty() ? nullptr : section.data(), static_cast<uint32_t>(section.size()));
  psisi::walk_descriptor(descriptor.empty() ? nullptr : descriptor.data(), static_cast<uint32_t>(descriptor.size()));
  return 0;
}
