// What the table views share: a value through a flat parser over the held section with its
// default, and binding a descriptor object to the n-th descriptor of a tag in a loop.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/runtime/private_section.h"
#include "tv-app/receiver/sections/descriptors.h"

// In a member of a CSection view: returns the parser's value, or `fallback` when it fails.
#define QV_SECTION_FIELD(T, parser, fallback, ...)                                                               \
  do {                                                                                                           \
    T value{};                                                                                                   \
    return parser(bytes(), length() __VA_OPT__(, ) __VA_ARGS__, &value) == 0 ? value : static_cast<T>(fallback); \
  } while (0)

namespace quarn::receiver::sections {

// Binds `d` to the index-th descriptor with `tag` of a loop; false when there is none.
inline bool bind_in_loop(const uint8_t* loop, uint32_t size, uint8_t tag, uint32_t index, CDescriptor* d) {
  const uint8_t* found = nullptr;
  uint32_t found_size = 0;
  if (!d || index > 0x7FFFFFFFu ||
      getDescriptorFromDescriptors(loop, size, static_cast<int16_t>(tag), static_cast<int32_t>(index), &found,
                                   &found_size) != 0)
    return false;
  return d->bind(found, found_size) == 0;
}

}  // namespace quarn::receiver::sections
