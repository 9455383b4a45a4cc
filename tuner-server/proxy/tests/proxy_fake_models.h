// Link-time fakes of what the proxy calls in the models, for the proxy tests: they record the
// calls and answer what a test sets up.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tuner-server/proxy/proxy_records.h"

namespace proxy_fakes {

struct Models {
  std::mutex lock;
  // Programme guide: each forwarded record, re-encoded as the payload it came from.
  std::vector<std::vector<uint8_t>> forwarded_eit;
  uint32_t epg_result = 0;
  int report_fd = -1;  // when set, each forwarded payload is also written here as a hex line
  // Scanner lists handed out by wave: u32 count + count 36-byte entries.
  std::vector<uint8_t> service_list;
  int list_releases = 0;
  // Reservation list.
  std::vector<uint8_t> reservations;  // count × 808 bytes
  uint32_t create_result = 0, create_error = 0;
  uint32_t raise_result = 0;
  int raises = 0;
  // Contents controller: chunks delivered in order, then "no chunk".
  std::vector<std::vector<uint8_t>> chunks;
  size_t next_chunk = 0;
  uint32_t stream_priority = 5;
  int opens = 0;
};

Models& models();
void reset();

}  // namespace proxy_fakes
