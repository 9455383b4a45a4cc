// Sections for the PSI/SI tests: the default broadcast as tsgen makes it (tables only, a few
// seconds, a fixed start time), cut into sections per PID, and small builders for hand-made
// sections whose CRC_32 is right.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/sections.h"

namespace psisi {

using Bytes = std::vector<uint8_t>;

const quarn::tsgen::BroadcastSpec& default_spec();
// The distinct sections of `pid` in stream `index` of the default broadcast, in arrival order.
std::vector<Bytes> sections_of(size_t index, uint16_t pid);
// The same for a broadcast made with other options.
std::vector<Bytes> sections_of(size_t index, uint16_t pid, const quarn::tsgen::GenerateOptions& options);
// The whole stream `index` of the default broadcast (188-byte packets).
const Bytes& stream_of(size_t index);
// The first of them with that table id.
Bytes first_with_table(size_t index, uint16_t pid, uint8_t table_id);

// A section held the way a section manager holds one, with a view over it.
template <typename View>
struct Held {
  explicit Held(Bytes b) : data(std::move(b)), p(data.data()), n(static_cast<uint32_t>(data.size())) {}
  Bytes data;
  const uint8_t* p;
  uint32_t n;
  View view{&p, &n};
};

// Sets section_length from the size and recomputes the CRC_32.
void seal(Bytes& s);

}  // namespace psisi
