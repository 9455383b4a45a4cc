// A recording made by the HDD recording task: the default broadcast (tsgen, with video and
// audio) streamed by the simulated tuner's preview at the pace of the injected clock, the
// device demux and recorder with the copy path filling its TTS ring, the HDD title store on a
// temporary storage (HddStoreTest's dir_), and the task with its two tasks running.
//
//   class MyTest : public hdd_rec_test::HddRecTest {};
//   TEST_F(MyTest, X) { const auto t = record(8.0); ... t.number, t.uid ... }
//
// record(seconds, service) prepares, locks, starts, lets `seconds` of stream time pass, stops
// and waits for the finish; it answers the title's number in the list and its unique id.
// The clock runs kRate times real speed, so 8 seconds of broadcast take about 3 seconds.
// Model events the task sends are collected from its two queues (events()).
// A test program using it links tuner_server_models_recorder, tuner_server_device and
// tools_tsgen, and depends on the tsgen program (see cmake/hdd_rec.cmake).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tools/tsgen/broadcast.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_recorder.h"
#include "tuner-server/device/live/stream_thread.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/recorder/hddFs/tests/hdd_fixture.h"
#include "tuner-server/models/recorder/hddRec/hdd_rec.h"
#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"

namespace hdd_rec_test {

inline constexpr int64_t kStreamUtc = 1797238800;  // 2026-12-15 18:00 Japan time
inline constexpr uint16_t kService = 0x0400;        // the first service of terrestrial ch27
inline constexpr uint16_t kTsId = 0x7FE1;
inline constexpr int kStreamSeconds = 30;
inline constexpr uint32_t kRate = 3;

// The simulated tuner's stream for the preview: the file delivered at its own rate from the
// moment the feed starts, on the runtime (injected) clock. While the signal is lost the stream
// time goes on and nothing is delivered.
struct Feed {
  std::vector<uint8_t> ts;
  double seconds = kStreamSeconds;
  std::atomic<int64_t> startMs{-1};
  std::atomic<bool> lost{false};
  std::mutex mu;
  uint64_t pos = 0;
};
inline Feed& feed() {
  static Feed f;
  return f;
}
inline int64_t runtime_ms() { return int64_t(pmo_time_get_msec()); }
inline int32_t feed_source(uint8_t* buffer, uint64_t length, uint64_t* count) {
  Feed& f = feed();
  *count = 0;
  std::lock_guard<std::mutex> lk(f.mu);
  if (f.ts.empty()) return 0;
  if (f.startMs < 0) f.startMs = runtime_ms();
  const double per_ms = double(f.ts.size()) / (f.seconds * 1000.0);
  uint64_t due = uint64_t(double(runtime_ms() - f.startMs) * per_ms);
  due = std::min<uint64_t>(due - due % 192, f.ts.size());
  if (f.lost) {
    f.pos = std::max(f.pos, due);
    return 0;
  }
  if (due <= f.pos) return 0;
  uint64_t n = std::min<uint64_t>(length, due - f.pos);
  n -= n % 192;
  std::memcpy(buffer, f.ts.data() + f.pos, n);
  f.pos += n;
  *count = n;
  return 0;
}

// The default broadcast's first terrestrial stream into the feed: 192-byte units with video
// and audio (ffmpeg's output kept beside the test programs between runs). False when tsgen
// failed.
inline bool load_broadcast() {
  const std::string dir = quarn::testing::home() + "/broadcast";
  const std::string cache = quarn::testing::bin_dir() + "/hdd-rec-tsgen-cache";
  const std::string cmd = quarn::testing::bin_dir() + "/tsgen --preset default --seconds " +
                          std::to_string(kStreamSeconds) + " --packet-size 192 --time @" +
                          std::to_string(kStreamUtc) + " --cache " + cache + " --out " + dir + " > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  std::lock_guard<std::mutex> lk(feed().mu);
  feed().ts = quarn::testing::read_bytes(dir + "/terrestrial-ch27.ts");
  feed().seconds = kStreamSeconds;
  feed().pos = 0;
  feed().startMs = -1;
  feed().lost = false;
  return !feed().ts.empty();
}

inline void clear_feed() {
  std::lock_guard<std::mutex> lk(feed().mu);
  feed().ts.clear();
  feed().pos = 0;
  feed().startMs = -1;
  feed().lost = false;
}

inline MacPDret_t ok_setup(uint8_t, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, int32_t, int32_t,
                           uint8_t, uint8_t) {
  return MacPD_RET_NOERROR;
}
inline MacPDret_t ok_call() { return MacPD_RET_NOERROR; }

// Terrestrial lists with the recorded service on ch27 (tsid 0x7FE1).
inline void install_terrestrial_lists() {
  uint8_t services[4 + 36] = {};
  uint8_t channels[4 + 36] = {};
  services[0] = 1;
  uint8_t* s = services + 4;
  s[2] = uint8_t(kService), s[3] = uint8_t(kService >> 8);
  s[4] = 0x01, s[5] = 0x00;
  s[6] = 0x01, s[7] = 0x00;
  s[8] = 0x01;
  const char name[] = "\x0eQuarn TV";
  s[9] = uint8_t(sizeof name - 1);
  std::memcpy(s + 12, name, sizeof name - 1);
  channels[0] = 1;
  uint8_t* c = channels + 4;
  c[0] = 0xE1, c[1] = 0x7F;  // nid
  c[2] = uint8_t(kTsId), c[3] = uint8_t(kTsId >> 8);
  c[6] = 77;  // 557 MHz
  c[9] = 1;
  DRTPF_Model_DtvScanner_SaveList(services, sizeof services, kListTypeTrServices);
  DRTPF_Model_DtvScanner_SaveList(channels, sizeof channels, kListTypeTrChannels);
  // The models find services through the scanner's lists, as the live models register them.
  model_peers_t peers{};
  peers.scanner_get_service_list = DRTPF_Model_DtvScanner_GetServiceList;
  peers.scanner_release_service_list = DRT_Model_DtvScanner_ReleaseServiceList;
  peers.scanner_get_channel_list = DRTPF_Model_DtvScanner_GetChannelList;
  peers.scanner_release_channel_list = DRT_Model_DtvScanner_ReleaseChannelList;
  DRTPF_Model_SetPeers(peers);
}

// A slot of the scheduler's host interface that does nothing and answers zero.
template <typename R, typename... A>
void stub(R (*&slot)(A...)) {
  slot = [](A...) -> R { return R(); };
}
// The reservation scheduler's host as an idle recorder model gives it: nothing reserved.
inline const RecSchedulerHostInterface& idle_scheduler_host() {
  static const RecSchedulerHostInterface host = [] {
    RecSchedulerHostInterface h{};
    stub(h.NotifyAddReservationResult);
    stub(h.NotifyModifyReservationResult);
    stub(h.GetCurrentServiceId);
    stub(h.GetEpgEvent);
    stub(h.GetEpgPfEvent);
    stub(h.GetCurrentRecEpgEvent);
    stub(h.GetLatestRecEpgPfEvent);
    stub(h.EpgSearchStart);
    stub(h.EpgSearchBegin);
    stub(h.EpgSearchEnd);
    stub(h.EpgSearchNext);
    stub(h.EpgSearchPrev);
    stub(h.EpgSearchDereference);
    stub(h.EpgSearchFinish);
    stub(h.SetTimer);
    stub(h.ChangeTimer);
    stub(h.CancelTimer);
    stub(h.SetTuner);
    stub(h.RequestRecStart);
    stub(h.RequestOtrStart);
    stub(h.RequestRecStop);
    stub(h.RequestDetectEventEnd);
    stub(h.StorageOpen);
    stub(h.StorageClose);
    stub(h.StorageWrite);
    stub(h.StorageRead);
    stub(h.ErrStorageOpen);
    stub(h.ErrStorageClose);
    stub(h.ErrStorageWrite);
    stub(h.ErrStorageRead);
    stub(h.NotifyListLoaded);
    stub(h.NotifyEvent);
    stub(h.NotifyError);
    stub(h.NotifyOtrTimerChanged);
    stub(h.NotifyStateChange);
    stub(h.IsThumbNearestRec);
    stub(h.CanselThumb);
    stub(h.SendSysLog);
    return h;
  }();
  return host;
}

struct RecordedTitle {
  uint32_t number = 0;  // in the title list, from 1
  uint32_t uid = 0;
};

struct ErrorCall {
  uint32_t reason, stop, during;
};
inline std::vector<ErrorCall>& error_calls() {
  static std::vector<ErrorCall> v;
  return v;
}
inline std::mutex& error_mu() {
  static std::mutex m;
  return m;
}
inline void on_error(uint32_t reason, uint32_t stop, uint32_t during) {
  std::lock_guard<std::mutex> lk(error_mu());
  error_calls().push_back({reason, stop, during});
}

class HddRecTest : public HddStoreTest {
 protected:
  void SetUp() override {
    HddStoreTest::SetUp();
    ASSERT_EQ(format(), 0u);
    install_terrestrial_lists();
    make_broadcast();
    ASSERT_FALSE(feed().ts.empty()) << "tsgen made no broadcast";
    pmo_clock_inject(kStreamUtc, kRate);
    model_q_ = pmo_msgq_create(int32_t(sizeof(_event_t)), 1024, "ModelDispatcher");
    recorder_q_ = pmo_msgq_create(int32_t(sizeof(_event_t)), 256, "Recorder");
    ASSERT_GT(model_q_, 0);
    ASSERT_GT(recorder_q_, 0);
    gModelQueue = model_q_;
    gRecorderQueue = recorder_q_;
    {
      std::lock_guard<std::mutex> lk(error_mu());
      error_calls().clear();
    }
    // The reservation scheduler that the recorder model runs beside the task (one-touch
    // state, the error mails' record).
    ASSERT_EQ(RecScheduler_Initialize(nullptr, 100, &idle_scheduler_host()), 0u);
    DRTPF_PD_Tessim_Initialize(nullptr);
    static const pd_tessim_platform_t platform{ok_setup, ok_call, ok_call, ok_call};
    DRTPF_PD_Tessim_SetPlatform(&platform);
    SetStreamThreadPreviewSource(feed_source);
    ASSERT_EQ(DRTPF_PD_Demux_Initialize(), 0);
    ASSERT_EQ(DRTPF_PD_Recorder_Initialize(), 0);
    ASSERT_EQ(DRTPF_Model_HddRec_Initialize(), 0u);
    pmo_taskset_setstat(0, 1);
  }
  void TearDown() override {
    HddRec_ResetForTests();
    RecScheduler_Finalize();
    DRTPF_PD_Recorder_Stop();
    DRTPF_PD_Recorder_Stop();
    StreamThreadResetForTests();
    DRTPF_PD_Tessim_SetPlatform(nullptr);
    DRTPF_PD_Tessim_ResetForTests();
    UsbOstraDriverInterProcComm::shutdown();
    DRTPF_PD_Recorder_Finalize();
    PD_Demux_Release();
    DRTPF_Model_ResetQueueIds();
    clear_feed();
    HddStoreTest::TearDown();
  }

  void make_broadcast() { load_broadcast(); }

  // Runtime seconds (Japan time) now.
  static uint32_t now_seconds() { return uint32_t(pmo_time_getsystem()); }

  // Waits until `seconds` of runtime time have passed.
  static void pass(double seconds) {
    const int64_t until = runtime_ms() + int64_t(seconds * 1000);
    quarn::testing::wait_for([&] { return runtime_ms() >= until; }, 120);
  }

  // Prepare, tuner lock and start of a recording; the scheduled start is `late` seconds ago
  // (0: now).
  void start(uint16_t service = kService, uint32_t late = 0) {
    ASSERT_EQ(DRTPF_Model_HddRec_Prepare(1, service, 0, 0, now_seconds() - late, 0, "label", 5, 1), 0u);
    ASSERT_EQ(DRTPF_Model_HddRec_RcvTunerLocked(1), 0u);
    ASSERT_EQ(DRTPF_Model_HddRec_Start(0, on_error), 0u);
    ASSERT_EQ(DRTPF_Model_HddRec_GetRecStatus(), kHddRecStatusRecording);
  }

  // Stop and finish; the finished title.
  RecordedTitle stop() {
    EXPECT_EQ(DRTPF_Model_HddRec_Stop(), 0u);
    EXPECT_TRUE(quarn::testing::wait_for([] { return DRTPF_Model_HddRec_GetRecStatus() == 0; }, 30));
    RecordedTitle t;
    t.uid = HddRec_LastFinishedUid();
    uint32_t count = 0;
    hddfs::TitleEntry* e = nullptr;
    DRTPF_Model_HddFs_GetTitleList(&count, nullptr, &e, nullptr);
    for (uint32_t i = 0; i < count; i++)
      if (e[i].uniqueId == t.uid) t.number = i + 1;
    DRTPF_Model_HddFs_ReleaseTitleList();
    return t;
  }

  RecordedTitle record(double seconds, uint16_t service = kService) {
    start(service);
    pass(seconds);
    return stop();
  }

  // The model events sent so far (both queues), in order per queue.
  std::vector<_event_t> events(bool recorder_queue = false) {
    const int32_t q = recorder_queue ? recorder_q_ : model_q_;
    std::vector<_event_t>& got = recorder_queue ? recorder_events_ : model_events_;
    _event_t e;
    while (pmo_msgq_read_timed(q, &e, 0) == 1) got.push_back(e);
    return got;
  }
  // Parameter 1 of every event of a type.
  std::vector<uint64_t> params(uint32_t type, bool recorder_queue = false) {
    std::vector<uint64_t> out;
    for (const _event_t& e : events(recorder_queue))
      if (e.header.type == type) out.push_back(e.params[0]);
    return out;
  }

  int32_t model_q_ = 0, recorder_q_ = 0;
  std::vector<_event_t> model_events_, recorder_events_;
};

}  // namespace hdd_rec_test
