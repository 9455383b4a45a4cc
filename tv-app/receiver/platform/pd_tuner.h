// The platform layer's tuner as the receiver library's tuner component and the device monitor
// see it, and the channel record it is tuned to.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/platform/pd_interfaces.h"

// Handed to IPDTuner::setChannel: the broadcast type (VantorBroadcastType, 0-3), the physical
// frequency in Hz and the channel record's two 16-bit identifiers (transport stream id and
// service id), in that order.
struct PdChannel {
  int32_t broadcastType;
  int32_t frequency;
  uint16_t transportStreamId;
  uint16_t serviceId;
};
static_assert(sizeof(PdChannel) == 12, "PdChannel layout");

class IPDTuner : public IPDUnknown {
 public:
  virtual uint32_t setChannel(PdChannel* channel, bool flag) = 0;
  virtual uint32_t getSynchronous(bool& locked) = 0;
  // The signal level, stored only on success.
  virtual uint32_t getIntensity(uint32_t* level) = 0;
};
