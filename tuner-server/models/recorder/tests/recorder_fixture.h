// The recorder model in the live harness: a fresh runtime on an injected clock, the harness
// with the recorder, channel lists made from the simulated tuner's broadcast (as the scanner's
// saved list items would give them), an observer of what the model dispatcher routes, and
// helpers to send reservation requests and wait for their replies.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tools/probe-harness/live_harness.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace rec_test {

struct ListService {
  uint16_t serviceId;
  uint8_t type;
  std::string name;  // 8-unit code bytes
};

// One channel (transport stream) with its services, for one wave.
struct FakeLists {
  uint8_t channels[4 + 36]{};
  uint8_t services[4 + 36 * 4]{};
  void set(uint16_t nid, uint16_t tsid, uint32_t mhz, uint8_t wave, const std::vector<ListService>& s) {
    std::memset(channels, 0, sizeof channels);
    std::memset(services, 0, sizeof services);
    channels[0] = 1;
    uint8_t* c = channels + 4;
    c[0] = nid & 0xFF; c[1] = nid >> 8; c[2] = tsid & 0xFF; c[3] = tsid >> 8;
    if (wave == 1) c[6] = static_cast<uint8_t>((mhz - 95) / 6);  // the plan's UHF index
    c[9] = static_cast<uint8_t>(s.size());
    if (wave != 1) std::memcpy(c + 32, &mhz, 4);
    services[0] = static_cast<uint8_t>(s.size());
    for (size_t i = 0; i < s.size() && i < 4; ++i) {
      uint8_t* e = services + 4 + 36 * i;
      e[2] = s[i].serviceId & 0xFF; e[3] = s[i].serviceId >> 8;
      e[4] = e[2]; e[5] = e[3]; e[6] = e[2]; e[7] = e[3];
      e[8] = s[i].type;
      e[9] = static_cast<uint8_t>(std::min<size_t>(s[i].name.size(), 20));
      std::memcpy(e + 12, s[i].name.data(), e[9]);
    }
  }
};

FakeLists& lists();
uint8_t& lists_wave();
void install_list_peers();

// 2026-12-16 12:00:00 Japan time, as UTC seconds.
inline constexpr int64_t kTestUtc = 1797390000;

class RecorderHarness : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the harness with the recorder and waits until the reservation lists are loaded.
  void start_recorder();
  // Sends a request to the recorder through the model dispatcher and waits for its reply.
  bool request(uint32_t type, _event_t* reply, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0,
               uint64_t p3 = 0, uint64_t p4 = 0, int ms = 10000);
  // The routed events of that type seen so far.
  std::vector<_event_t> seen(uint32_t type);
  bool wait_seen(uint32_t type, size_t count, int ms);
  int64_t now() const { return pmo_time_getsystem(); }

  quarn::probe::LiveHarness harness_;
  std::mutex mu_;
  std::vector<_event_t> events_;
  uint16_t txn_ = 0;
  bool started_ = false;
};

}  // namespace rec_test
