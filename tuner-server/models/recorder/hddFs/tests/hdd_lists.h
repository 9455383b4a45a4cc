// The channel scanner's lists as a scan of BS would leave them: one channel (network 4,
// TS 0x4010, 1318 MHz) with service 0x0101 named "NHK BS1", installed into the real lists as
// another instance's copy would be.
#pragma once

#include <cstdint>
#include <cstring>

#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"

inline void hdd_install_bs_lists() {
  uint8_t services[4 + 36] = {};
  uint8_t channels[4 + 36] = {};
  services[0] = 1;
  uint8_t* s = services + 4;
  s[2] = 0x01, s[3] = 0x01;  // service_id
  s[4] = 0x01, s[5] = 0x01;  // direct_selection_number
  s[6] = 0x01, s[7] = 0x01;  // fourColumnNumber
  s[8] = 0x01;               // service_type
  const char name[] = "\x0eNHK BS1";
  s[9] = uint8_t(sizeof name - 1);
  std::memcpy(s + 12, name, sizeof name - 1);
  channels[0] = 1;
  uint8_t* c = channels + 4;
  c[0] = 4;                    // nid
  c[2] = 0x10, c[3] = 0x40;    // tsid
  c[9] = 1;                    // numberOfServiceData
  c[32] = 0x26, c[33] = 0x05;  // 1318 MHz
  DRTPF_Model_DtvScanner_SaveList(services, sizeof services, 2);
  DRTPF_Model_DtvScanner_SaveList(channels, sizeof channels, 3);
}
