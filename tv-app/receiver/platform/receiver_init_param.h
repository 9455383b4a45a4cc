// The creation record of a receiver, which every receiver object and the platform layer copy.
#pragma once

#include <stdint.h>

struct ReceiverInitParam {
  int32_t type;
  int32_t isFullseg;  // 1 full-segment receiver, 0 one-segment receiver
  int32_t isSub;      // 1 for the one-segment receiver inside the pair
  uint8_t flag;
  int32_t standard;   // 1 and 2 are kept, every other value counts as 0
};
static_assert(sizeof(ReceiverInitParam) == 20, "ReceiverInitParam layout");
