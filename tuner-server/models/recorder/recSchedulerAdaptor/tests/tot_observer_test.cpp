// The TOT observer on the scheduler adaptor with its recording timers, on a standing test
// clock: a pump stands in for the recorder's task and hands every event to the adaptor.
#include "tuner-server/models/recorder/recSchedulerAdaptor/rec_tot_observer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/recorder/recSchedulerAdaptor/rec_scheduler_adaptor.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

constexpr uint32_t kPumpQuit = 0x2022FFFF;

// A wave's channel list (transport-stream ids) and service list ({channel index, id, type}).
struct Wave {
  std::vector<uint16_t> ts;
  struct S {
    uint16_t channel, id;
    uint8_t type;
  };
  std::vector<S> services;
  std::vector<uint8_t> channelBytes, serviceBytes;
  // Lays the lists out as the observer reads them: a 4-byte count, then 36-byte entries. With two
  // channels the buffer has 4 + 72 = 76 bytes, and the second stream id lies at 4 + 36 + 2 = 42.
  void build() {
    channelBytes.assign(4 + 36 * ts.size(), 0);
    serviceBytes.assign(4 + 36 * services.size(), 0);
    const uint32_t nc = static_cast<uint32_t>(ts.size()), ns = static_cast<uint32_t>(services.size());
    std::memcpy(channelBytes.data(), &nc, 4);
    std::memcpy(serviceBytes.data(), &ns, 4);
    for (size_t i = 0; i < ts.size(); ++i) std::memcpy(&channelBytes[4 + 36 * i + 2], &ts[i], 2);
    for (size_t i = 0; i < services.size(); ++i) {
      uint8_t* e = &serviceBytes[4 + 36 * i];
      std::memcpy(e, &services[i].channel, 2);
      std::memcpy(e + 2, &services[i].id, 2);
      e[8] = services[i].type;
    }
  }
};
Wave g_waves[3];
// Reads as a count of 0, so a wave that was not built looks like an empty list, not like a failed
// call.
const uint8_t kEmpty[4] = {};

uint32_t get_services(const uint8_t** list, uint8_t wave) {
  *list = wave >= 1 && wave <= 3 && !g_waves[wave - 1].serviceBytes.empty() ? g_waves[wave - 1].serviceBytes.data()
                                                                           : kEmpty;
  return 0;
}
uint32_t get_channels(const uint8_t** list, uint8_t wave) {
  *list = wave >= 1 && wave <= 3 && !g_waves[wave - 1].channelBytes.empty() ? g_waves[wave - 1].channelBytes.data()
                                                                           : kEmpty;
  return 0;
}
// Nothing to free: the lists live in g_waves and stay in place for the whole test.
void release() {}

// Polls in real time, about once a millisecond, independent of the injected clock. The condition
// is tried once more after the last sleep, and a time-out returns false, leaving the failure to
// the caller.
bool eventually(const std::function<bool()>& cond, int ms = 10000) {
  for (int i = 0; i < ms; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

class TotObserver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pmo_libinit(), 0);
    DRTPF_Model_ResetQueueIds();
    DRTPF_Model_ResetPeers();
    for (Wave& w : g_waves) w = Wave{};
    // The clock stands still from here on, so the observer's timers run out only when a test
    // advances it.
    pmo_clock_inject(1797390000, 0);
    model_ = pmo_msgq_create(kModelEventSize, 64, kModelQueueName);
    recorder_ = pmo_msgq_create(kModelEventSize, 64, "Recorder");
    gModelQueue = model_;
    gRecorderQueue = recorder_;
    model_peers_t p{};
    p.scanner_get_service_list = get_services;
    p.scanner_release_service_list = release;
    p.scanner_get_channel_list = get_channels;
    p.scanner_release_channel_list = release;
    DRTPF_Model_SetPeers(p);
  }
  // A test fills g_waves before calling this, since the bytes handed to the observer are built
  // here. An ASSERT that fails inside leaves only this function, and the pump may then not exist.
  void start() {
    for (Wave& w : g_waves) w.build();
    ASSERT_EQ(RecSchedAdaptor_Initialize(recorder_), 0u);
    ASSERT_EQ(RecSchedAdaptor_Spawn(), 0u);
    pump_ = std::thread([this] {
      for (;;) {
        _event_t e{};
        if (pmo_msgq_read(recorder_, &e) != 0 || e.header.type == kPumpQuit) return;
        RecSchedAdaptor_ReceiveEvent(&e);
      }
    });
  }
  void TearDown() override {
    // Without a pump, start did not get through and there is no adaptor to finalise. Otherwise the
    // adaptor is finalised while the pump still serves its queue, and the pump is joined before
    // the runtime is reset.
    if (pump_.joinable()) {
      RecSchedAdaptor_Finalize();
      post(kPumpQuit);
      pump_.join();
    }
    pmo_clock_release();
    pmo_runtime_reset();
    DRTPF_Model_ResetQueueIds();
    DRTPF_Model_ResetPeers();
  }
  void post(uint32_t type) {
    _event_t e;
    drtpfevent_initialize(&e, type, 0, 0, 0, 0, 0, 0, 0);
    pmo_msgq_write(recorder_, &e);
  }
  static std::vector<std::pair<int, int>> observed() {
    TotObservedService s[64];
    // The returned count can exceed the array, so it is cut to 64 before the copy.
    const uint32_t n = std::min<uint32_t>(tot_observer_observed(s, 64), 64);
    std::vector<std::pair<int, int>> out;
    for (uint32_t i = 0; i < n; ++i) out.emplace_back(s[i].source, s[i].serviceId);
    return out;
  }
  // Waits for the n-th observation, then lets its 10 seconds pass.
  static bool observe(size_t n) {
    // The count alone is not enough: the receiving state shows that the n-th service is the one
    // being waited on, not one already timed out.
    if (!eventually([n] { return observed().size() >= n && tot_observer_state() == TOT_OBSERVER_RECEIVING; }))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the wait is armed after the filter
    pmo_clock_advance_ms(kTotObservingSeconds * 1000);
    return true;
  }
  // Reading consumes the events, so the notice is remembered in loaded_ and later calls still
  // report it.
  bool lists_loaded() {
    _event_t e;
    while (pmo_msgq_read_timed(model_, &e, 0) == 1)
      if (e.header.type == M_NOTIFY_REC_SCHED_LIST_LOADED) loaded_ = true;
    return loaded_;
  }

  int32_t model_ = 0, recorder_ = 0;
  std::thread pump_;
  bool loaded_ = false;
};

// The start returns 0 whether or not it starts anything, so the idle state and the empty record
// are what prove it. The pause gives a wrongly started thread time to show itself.
TEST_F(TotObserver, NotStartedWithEmptyServiceLists) {
  start();
  EXPECT_EQ(RecSchedAdaptor_StartTotObservingTask(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tot_observer_state(), TOT_OBSERVER_IDLE);
  EXPECT_TRUE(observed().empty());
}

TEST_F(TotObserver, ObservesOneServicePerTransportStreamUntilTheDateLoadsTheLists) {
  g_waves[0].ts = {0x10, 0x11};
  // Of the seven services in wave 1, entry 0 is the first service and the walk takes entries 1, 3
  // and 5. Entry 2 repeats stream 0x10, entry 4 has type 0xC0, and entry 6 names channel 5 where
  // only two exist.
  g_waves[0].services = {{0, 0x0400, 1}, {0, 0x0401, 1}, {0, 0x0402, 1}, {1, 0x0410, 1},
                         {1, 0x0411, 0xC0}, {0, 0x0403, 1}, {5, 0x0404, 1}};
  g_waves[1].ts = {0x4010};
  g_waves[1].services = {{0, 0x0101, 1}, {0, 0x0102, 1}};
  start();
  ASSERT_EQ(RecSchedAdaptor_StartTotObservingTask(), 0u);
  // The first services of each wave, then the walk (index 0 never), one per stream in a row;
  // a data service and one beyond the channel list are passed over. The next pass starts anew.
  const std::vector<std::pair<int, int>> expected = {{1, 0x0400}, {2, 0x0101}, {1, 0x0401}, {1, 0x0410},
                                                      {1, 0x0403}, {2, 0x0102}, {1, 0x0401}, {1, 0x0410}};
  // Seven waits are run to their end. The eighth observation is only awaited, so the date below
  // arrives while the observer is receiving.
  for (size_t n = 1; n < expected.size(); ++n) ASSERT_TRUE(observe(n)) << n;
  ASSERT_TRUE(eventually([&] { return observed().size() == expected.size(); }));
  EXPECT_EQ(observed(), expected);
  EXPECT_FALSE(lists_loaded());

  // The date arrives during a wait: the observer stops and its finish loads the lists.
  post(NOTIFY_DATE_UPDATED_FOR_REC);
  EXPECT_TRUE(eventually([&] { return tot_observer_state() == TOT_OBSERVER_IDLE && lists_loaded(); }));
  // Thirty seconds would cover three more waits; an observer still running would add to the
  // record.
  pmo_clock_advance_ms(30000);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(observed().size(), expected.size());
  // Once stopped, it is not started again: the date is known.
  EXPECT_EQ(RecSchedAdaptor_StartTotObservingTask(), 0u);
  EXPECT_EQ(tot_observer_state(), TOT_OBSERVER_IDLE);
}

// The single television service is at entry 0, which the walk skips, and entry 1 is a data
// service. After the first wait both tries in lock_tuner come back empty, and the observer
// finishes by itself.
TEST_F(TotObserver, WithOnlyFirstServicesItFinishesAndTheDateLoadsLater) {
  g_waves[2].ts = {0x7001};
  g_waves[2].services = {{0, 0x0200, 1}, {0, 0x0201, 0xC0}};
  start();
  ASSERT_EQ(RecSchedAdaptor_StartTotObservingTask(), 0u);
  ASSERT_TRUE(observe(1));
  EXPECT_TRUE(eventually([] { return tot_observer_state() == TOT_OBSERVER_IDLE; }));
  EXPECT_EQ(observed(), (std::vector<std::pair<int, int>>{{3, 0x0200}}));
  // The date was unknown at the finish, so nothing was loaded; the date event below brings the
  // lists with the observer already idle.
  EXPECT_FALSE(lists_loaded());
  post(NOTIFY_DATE_UPDATED_FOR_REC);
  EXPECT_TRUE(eventually([&] { return lists_loaded(); }));
}

}  // namespace
