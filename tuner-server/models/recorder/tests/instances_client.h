// The reservation calls the two-instance process tests make from outside, as the media-server
// side makes them, through the tuner-interface proxy.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tuner-server/models/recorder/recScheduler/reservation_info.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tools/testing/testing.h"

namespace rec_test {

// The reservation records an instance lists (operation 25); false when it does not answer.
inline bool list_of(int32_t instance, std::vector<ReservationInfo>* out) {
  TunerIFProxyReservationListOut list{nullptr, 0};
  if (TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_RESERVATION_LIST, instance, nullptr, &list) != 0)
    return false;
  out->assign(list.count, ReservationInfo{});
  if (list.count) std::memcpy(out->data(), list.records, list.count * kReservationInfoSize);
  std::free(list.records);
  return true;
}

// A reservation by time of terrestrial service `service` through instance 0; its id, 0 when
// refused.
inline uint32_t reserve(int64_t start, int64_t end, uint16_t service) {
  ReservationInfo r;
  if (ReservationInfo_Initialize(&r, int32_t(start), int32_t(end), 1, service, kReservationEventNone, nullptr, 0, 0,
                                 nullptr, nullptr, 0) != kRsvOk) {
    ADD_FAILURE() << "reservation record refused";
    return 0;
  }
  r.reservationId = kReservationIdNone;
  uint32_t id = 0;
  const uint32_t result = TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_ADD_RESERVATION, 0, &r, &id);
  EXPECT_EQ(result, 0u) << std::hex << result;
  return result == 0 ? id : 0;
}

// quarn-server -p 1 beside the test's instance 0, on the test's clock, its output in
// $QUARN_HOME/instance1.out; stopped when this goes, whichever way the test ends (a test that
// kills it itself sets pid to -1).
struct SecondInstance {
    explicit SecondInstance(const std::string& clock) {
        setenv("QUARN_TEST_CLOCK", clock.c_str(), 1);
        pid = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/quarn-server", "-p 1", log_path());
        unsetenv("QUARN_TEST_CLOCK");
    }
    ~SecondInstance() {
        if (pid > 0) quarn::testing::stop_program(pid, 30);
    }
    SecondInstance(const SecondInstance&) = delete;
    SecondInstance& operator=(const SecondInstance&) = delete;
    static std::string log_path() { return quarn::testing::home() + "/instance1.out"; }
    std::string log() const { return quarn::testing::read_text(log_path()); }
    pid_t pid = -1;
};

inline const ReservationInfo* find(const std::vector<ReservationInfo>& list, uint32_t id) {
  for (const auto& r : list)
    if (r.reservationId == id) return &r;
  return nullptr;
}

}  // namespace rec_test
