// VantorBroadcastMail: one broadcaster mail (an individual EMM message addressed to this
// receiver) as the stream information hands it out; the receiver control keeps five of them
// in its mail ring. Fields are named after the message section's syntax.
#pragma once

#include <stdint.h>

struct VantorBroadcastMail {
  static constexpr unsigned kMessageBytes = 800;  // the largest mail text the receiver takes
  uint16_t table_id_extension = 0;
  uint8_t broadcaster_group_id = 0;
  uint8_t deletion_status = 0;
  uint16_t message_length = 0;  // bytes of message_area in use
  uint8_t message_area[kMessageBytes] = {};  // ARIB 8-unit text
};
