/*
 * Runs the recorder model inside the live harness for a test, with channel and service lists
 * answered from the shared lists() and lists_wave() values. A test fills those, calls
 * start_recorder, then sends requests and checks the replies or the routed events. The harness
 * callback appends those events to events_ under mu_, and seen and wait_seen read them back under
 * the same lock.
 */
#include "tuner-server/models/recorder/tests/recorder_fixture.h"

#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"

namespace rec_test {

FakeLists& lists() {
  static FakeLists l;
  return l;
}
uint8_t& lists_wave() {
  static uint8_t w = 1;
  return w;
}

namespace {
uint32_t get_services(const uint8_t** list, uint8_t wave) {
  // Another wave still gets status 0 and a readable pointer, to a list whose count byte is 0: with
  // lists_wave() at 1, asking for wave 2 yields no services.
  if (wave != lists_wave()) {
    static const uint8_t empty[4] = {};
    *list = empty;
    return 0;
  }
  *list = lists().services;
  return 0;
}
uint32_t get_channels(const uint8_t** list, uint8_t wave) {
  if (wave != lists_wave()) {
    static const uint8_t empty[4] = {};
    *list = empty;
    return 0;
  }
  *list = lists().channels;
  return 0;
}
// Nothing to free: the lists handed out have static storage, and a later lists().set rewrites them
// in place.
void release() {}
}  // namespace

void install_list_peers() {
  model_peers_t p{};
  p.scanner_get_service_list = get_services;
  p.scanner_release_service_list = release;
  p.scanner_get_channel_list = get_channels;
  p.scanner_release_channel_list = release;
  DRTPF_Model_SetPeers(p);
}

void RecorderHarness::SetUp() {
  ASSERT_EQ(pmo_libinit(), 0);
  live_test::reset_models();
  pmo_clock_inject(kTestUtc, 1);
  if (getenv("REC_LOG")) RecSchedLog_SetLevel(3);
}

void RecorderHarness::TearDown() {
  harness_.stop();
  // The recorder's title queries opened the platform layer's driver link: end its threads.
  UsbOstraDriverInterProcComm::shutdown();
  pmo_clock_release();
  pmo_runtime_reset();
  live_test::reset_models();
}

void RecorderHarness::start_recorder() {
  if (getenv("REC_LOG")) fprintf(stderr, "start at %lld\n", (long long)pmo_time_getsystem());
  std::string err;
  quarn::probe::LiveHarness::Options o;
  o.recorder = true;
  ASSERT_TRUE(harness_.start(
      [this](const _event_t& e) {
        std::lock_guard<std::mutex> l(mu_);
        events_.push_back(e);
      },
      &err, o))
      << err;
  install_list_peers();
  started_ = true;
  if (getenv("REC_LOG")) fprintf(stderr, "harness up at %lld\n", (long long)pmo_time_getsystem());
  ASSERT_TRUE(wait_seen(M_NOTIFY_REC_SCHED_LIST_LOADED, 1, 10000));
  if (getenv("REC_LOG")) fprintf(stderr, "lists loaded at %lld\n", (long long)pmo_time_getsystem());
}

bool RecorderHarness::request(uint32_t type, _event_t* reply, uint64_t p0, uint64_t p1, uint64_t p2,
                              uint64_t p3, uint64_t p4, int ms) {
  _event_t e;
  // The first request carries number 1. The wait below is given the reply type, not this number.
  drtpfevent_initialize(&e, type, ++txn_, static_cast<uint16_t>(harness_.queue()), p0, p1, p2, p3, p4);
  if (drtpfevent_post(gModelQueue.load(), e) != 0) return false;
  return harness_.wait_reply(drtpfevent_reply_type(type), reply, ms);
}

std::vector<_event_t> RecorderHarness::seen(uint32_t type) {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<_event_t> out;
  for (const _event_t& e : events_)
    if (e.header.type == type) out.push_back(e);
  return out;
}

bool RecorderHarness::wait_seen(uint32_t type, size_t count, int ms) {
  // Counts from the fixture's creation, not from this call, so an event already routed satisfies
  // it at once; to await a second one, pass 2.
  return live_test::eventually([&] { return seen(type).size() >= count; }, ms);
}

}  // namespace rec_test
