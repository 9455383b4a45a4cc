// The AAC decoder's output bound: the most bytes one decode call writes.
#pragma once

#include <cstdint>

namespace tolva::aacd {

// 32 (16-bit) or 48 (24-bit) bytes per input byte over the input limit and one frame's slack.
inline uint32_t MaxOutputSize(uint32_t max_input, uint32_t pcm24) {
  return (pcm24 == 1 ? 48u : 32u) * (max_input + 6912u);
}

}  // namespace tolva::aacd
