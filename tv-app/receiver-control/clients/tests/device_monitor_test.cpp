// The device monitor on an injected tuner client, platform layer and clock: the judgement's
// ticks, its 10-second hold and its notes, fixed and held states, the antenna level notes, and
// a receiver that calls back into setSegmentState while a segment-change note is being posted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tv-app/receiver-control/clients/device_monitor.h"
#include "tv-app/receiver/platform/pd_tuner.h"

namespace {

using namespace std::chrono_literals;

// Time moves only when the test says so. The monitor's waits poll the queue; settle() returns
// once the monitor thread has polled an empty queue twice after the call (so it has taken every
// message sent before and run every check that was due).
class FakeClock : public IMonitorClock {
 public:
  uint32_t now() override {
    std::lock_guard<std::mutex> l(m_);
    return now_;
  }
  int receive(cmc_queue* q, void* out, int timeout) override {
    const uint32_t start = now();
    for (;;) {
      if (cmc_queue_receive(q, out, 0) == 0) return 0;
      std::unique_lock<std::mutex> l(m_);
      if (timeout >= 0 && now_ - start >= static_cast<uint32_t>(timeout)) return CMC_TIMEOUT;
      ++quiet_polls_;
      cv_.notify_all();
      cv_.wait_for(l, 1ms);
    }
  }
  bool settle() {
    std::unique_lock<std::mutex> l(m_);
    const uint64_t target = quiet_polls_ + 2;
    return cv_.wait_for(l, 20s, [&] { return quiet_polls_ >= target; });
  }
  // One second at a time, settling after each.
  void seconds(int n) {
    for (int i = 0; i < n; ++i) {
      {
        std::lock_guard<std::mutex> l(m_);
        now_ += 1000;
      }
      ASSERT_TRUE(settle());
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  uint32_t now_ = 0xFFFFF000u;  // wraps during the tests
  uint64_t quiet_polls_ = 0;
};

class FakeTunerClient : public ILocalTunerClient {
 public:
  std::atomic<int32_t> cn{18};
  std::atomic<bool> fail{false};
  std::atomic<int> reads{0};

  uint32_t GetSignalLevel(TunerSignalLevel& out) override {
    ++reads;
    if (fail) return 0xC0110002u;
    out = TunerSignalLevel{cn, 1, 2, 50};
    return 0;
  }
  uint32_t Init() override { return 0; }
  uint32_t Terminate() override { return 0; }
  uint32_t GetSyncState(bool& locked) override { locked = true; return 0; }
  uint32_t GetSignalLevel(uint32_t& level) override { level = 50; return 0; }
  uint32_t SetChannel(bool, LocalTunerChannel&) override { return 0; }
  uint32_t GetAntennaLevelDetail(uint32_t, char*, uint32_t*) override { return 0; }
  uint32_t SetRS(bool) override { return 0; }
  uint32_t SetLog(bool) override { return 0; }
  uint32_t SetAntenna(RDefs_AntennaType) override { return 0; }
  uint32_t SetExtLNA(RDefs_LNAMode) override { return 0; }
  uint32_t GetAntenna(RDefs_AntennaType*) override { return 0; }
  uint32_t GetExtLNA(RDefs_LNAMode*) override { return 0; }
  uint32_t GetExternalAntennaExisting(bool*) override { return 0; }
  uint32_t SetTunerOptionalObject(void*) override { return 0; }
};

class FakePdTuner : public IPDTuner {
 public:
  std::atomic<uint32_t> intensity{100};
  std::atomic<int> refs{0};
  uint32_t addRef() override { return ++refs; }
  uint32_t release() override { return --refs; }
  uint32_t getRefCount() override { return refs; }
  uint32_t setChannel(PdChannel*, bool) override { return 0; }
  uint32_t getSynchronous(bool& locked) override { locked = true; return 0; }
  uint32_t getIntensity(uint32_t* level) override {
    *level = intensity;
    return 0;
  }
};

class FakeLayer : public IPDLayer {
 public:
  FakePdTuner tuner;
  uint32_t addRef() override { return 1; }
  uint32_t release() override { return 1; }
  uint32_t getRefCount() override { return 1; }
  uint32_t queryIPDTuner(IPDTuner** out) override {
    tuner.addRef();
    *out = &tuner;
    return 0;
  }
  uint32_t queryIPDStreamer(IPDStreamer**) override { return 0xC0010002u; }
  uint32_t queryIPDRecorder(IPDRecorder**) override { return 0xC0010002u; }
  uint32_t queryIPDVideoDecoder(VantorMediaType, IPDVideoDecoder**) override { return 0xC0010002u; }
  uint32_t queryIPDAudioDecoder(VantorMediaType, IPDAudioDecoder**) override { return 0xC0010002u; }
  uint32_t queryIPDSubtitleDecoder(IPDSubtitleDecoder**) override { return 0xC0010002u; }
  uint32_t queryIPDTextSuperDecoder(IPDTextSuperDecoder**) override { return 0xC0010002u; }
  uint32_t queryIPDSectionDemuxer(IPDSectionDemuxer**) override { return 0xC0010002u; }
  uint32_t queryIPDVideoOutControl(IPDVideoOutControl**) override { return 0xC0010002u; }
  uint32_t queryIPDAudioOutControl(IPDAudioOutControl**) override { return 0xC0010002u; }
  uint32_t queryIPDMpegOutControl(IPDMpegOutControl**) override { return 0xC0010002u; }
};

struct Note {
  int32_t type;
  uint32_t sub, word1, word2;
  bool operator==(const Note&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Note& n) {
  return os << "{" << n.type << "," << n.sub << "," << std::hex << n.word1 << "," << n.word2 << std::dec << "}";
}

class RecordingObserver : public IReceiverObserver {
 public:
  std::function<void(const note_msg_t&)> onNote;
  uint32_t notify(const note_msg_t* m) override {
    {
      std::lock_guard<std::mutex> l(m_);
      notes_.push_back({m->type, m->sub, m->word1, m->word2});
    }
    if (onNote) onNote(*m);
    return 0;
  }
  std::vector<Note> take() {
    std::lock_guard<std::mutex> l(m_);
    std::vector<Note> out;
    out.swap(notes_);
    return out;
  }

 private:
  std::mutex m_;
  std::vector<Note> notes_;
};

class DeviceMonitorTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeTunerClient tuner;
  FakeLayer layer;
  RecordingObserver observer;
  DeviceMonitor monitor{&clock};

  void SetUp() override {
    ASSERT_EQ(monitor.setObserver(&observer), 0u);
    ASSERT_EQ(monitor.setLocalTunerClient(&tuner), 0u);
  }
  // A full-segment receiver at full-segment reception, judging.
  void startJudging() {
    monitor.setSegmentJudgmentEnabled(true);
    ASSERT_EQ(monitor.selectChannel(), 0u);
    ASSERT_EQ(monitor.setSegmentState(13, false, true), 0u);
    ASSERT_EQ(monitor.startMonitor(&layer, DeviceMonitor::kSegmentJudgment), 0u);
    ASSERT_TRUE(clock.settle());
  }
};

const Note kDownToTwo{38, 100, 2, 1};

TEST_F(DeviceMonitorTest, JudgementWaitsTenSecondsThenNotesOneStepOnce) {
  startJudging();
  tuner.cn = 18;
  clock.seconds(10);
  EXPECT_EQ(tuner.reads, 10);  // one reading a second
  EXPECT_TRUE(observer.take().empty());
  clock.seconds(1);
  EXPECT_EQ(observer.take(), std::vector<Note>{kDownToTwo});
  EXPECT_EQ(monitor.lastJudgedLevel(), 2);
  EXPECT_EQ(monitor.currentLevel(), 1);  // only the receiver moves it
  clock.seconds(3);
  EXPECT_TRUE(observer.take().empty());

  // The receiver acts: level 2, with the timer restarted; good reception climbs back after 10 s.
  ASSERT_EQ(monitor.setSegmentState(12, false, true), 0u);
  ASSERT_TRUE(clock.settle());
  tuner.cn = 30;
  clock.seconds(10);
  EXPECT_TRUE(observer.take().empty());
  clock.seconds(1);
  EXPECT_EQ(observer.take(), (std::vector<Note>{{38, 100, 1, 2}}));
}

TEST_F(DeviceMonitorTest, SkippedReadingsDoNotCountTowardsTheHold) {
  const struct {
    const char* name;
    bool fail;
    int32_t cn;
  } cases[] = {{"no measurement", false, 127}, {"read failure", true, 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startJudging();
    tuner.fail = c.fail;
    tuner.cn = c.cn;
    clock.seconds(5);
    EXPECT_EQ(monitor.lastJudgedLevel(), 1);
    tuner.fail = false;
    tuner.cn = 18;
    clock.seconds(10);
    EXPECT_TRUE(observer.take().empty());
    clock.seconds(1);
    EXPECT_EQ(observer.take(), std::vector<Note>{kDownToTwo});
    ASSERT_EQ(monitor.setSegmentState(1, false, true), 0u);  // stop before the next case
  }
}

TEST_F(DeviceMonitorTest, SelectChannelRestartsTheHold) {
  startJudging();
  tuner.cn = 30;
  clock.seconds(8);
  tuner.cn = 10;
  ASSERT_EQ(monitor.selectChannel(), 0u);
  clock.seconds(10);
  EXPECT_TRUE(observer.take().empty());
  clock.seconds(1);
  EXPECT_EQ(observer.take(), std::vector<Note>{kDownToTwo});
}

TEST_F(DeviceMonitorTest, FixedHeldAndDisabledStatesDoNotJudge) {
  // Disabled: every segment call is accepted and nothing starts.
  EXPECT_EQ(monitor.setSegmentState(13, false, true), 0u);
  EXPECT_EQ(monitor.startMonitor(&layer, DeviceMonitor::kSegmentJudgment), 0u);
  EXPECT_EQ(monitor.currentLevel(), 0);
  clock.seconds(2);
  EXPECT_EQ(tuner.reads, 0);

  monitor.setSegmentJudgmentEnabled(true);
  EXPECT_EQ(monitor.setSegmentState(5, false, true), kReceiverInvalidArgument);
  EXPECT_EQ(monitor.setSegmentState(14, false, true), kReceiverInvalidArgument);
  EXPECT_EQ(monitor.stopMonitor(DeviceMonitor::kSegmentJudgment), kReceiverBusy);

  // A fixed one-segment state: startMonitor does not start the judgement.
  ASSERT_EQ(monitor.setSegmentState(0, false, true), 0u);
  EXPECT_EQ(monitor.currentLevel(), 14);
  ASSERT_EQ(monitor.startMonitor(&layer, DeviceMonitor::kSegmentJudgment), 0u);
  clock.seconds(3);
  EXPECT_EQ(tuner.reads, 0);

  // Held at a judged level: still no readings until the hold is lifted.
  ASSERT_EQ(monitor.setSegmentState(13, true, true), 0u);
  clock.seconds(3);
  EXPECT_EQ(tuner.reads, 0);
  ASSERT_EQ(monitor.setSegmentState(13, false, true), 0u);
  ASSERT_TRUE(clock.settle());
  clock.seconds(3);
  EXPECT_EQ(tuner.reads, 3);
  EXPECT_TRUE(observer.take().empty());
}

TEST_F(DeviceMonitorTest, AntennaLevelNotes) {
  const Note shown{1, 100, 0xE202, 0}, cleared{1, 101, 0xE202, 0};
  layer.tuner.intensity = 45;
  ASSERT_EQ(monitor.startMonitor(&layer, DeviceMonitor::kAntennaLevel), 0u);
  ASSERT_TRUE(clock.settle());
  clock.seconds(5);
  EXPECT_TRUE(observer.take().empty());
  clock.seconds(1);
  EXPECT_EQ(observer.take(), std::vector<Note>{shown});
  clock.seconds(1);
  EXPECT_EQ(observer.take(), std::vector<Note>{shown});
  layer.tuner.intensity = 46;
  clock.seconds(3);
  EXPECT_EQ(observer.take(), std::vector<Note>{cleared});
  EXPECT_EQ(layer.tuner.refs, 0);  // every queried tuner given back

  // A short dip does not show the error; stopping the check stops the readings.
  layer.tuner.intensity = 10;
  clock.seconds(5);
  layer.tuner.intensity = 90;
  clock.seconds(1);
  EXPECT_TRUE(observer.take().empty());
  ASSERT_EQ(monitor.stopMonitor(DeviceMonitor::kAntennaLevel), 0u);
  ASSERT_TRUE(clock.settle());
  layer.tuner.intensity = 10;
  clock.seconds(8);
  EXPECT_TRUE(observer.take().empty());
}

// The receiver's task thread acts on the segment-change note while the monitor is still
// posting it (a full note queue makes the poster wait for exactly that).
TEST_F(DeviceMonitorTest, ReceiverActingOnTheNoteWhilePostingDoesNotDeadlock) {
  std::atomic<bool> acted{false};
  std::atomic<bool> in_time{true};
  std::thread receiver_task;
  observer.onNote = [&](const note_msg_t& m) {
    if (m.type != 38 || receiver_task.joinable()) return;
    const int32_t state = static_cast<int32_t>(14 - m.word1);
    receiver_task = std::thread([&, state] {
      monitor.setSegmentState(state, false, true);
      acted = true;
    });
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!acted && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    if (!acted) in_time = false;
  };
  startJudging();
  tuner.cn = 18;
  clock.seconds(11);
  if (receiver_task.joinable()) receiver_task.join();
  observer.onNote = nullptr;
  EXPECT_TRUE(in_time);
  EXPECT_TRUE(acted);
  EXPECT_EQ(monitor.currentLevel(), 2);
}

TEST_F(DeviceMonitorTest, ObserverAndTermRules) {
  EXPECT_EQ(monitor.setObserver(&observer), kReceiverInvalidArgument);  // already the observer
  EXPECT_EQ(monitor.setObserver(nullptr), 0u);
  startJudging();
  clock.seconds(2);
  EXPECT_EQ(monitor.term(), 0u);
  EXPECT_FALSE(monitor.isRunning());
  EXPECT_EQ(monitor.term(), 0u);  // a second term is harmless
  EXPECT_EQ(monitor.startMonitor(&layer, DeviceMonitor::kAntennaLevel), 0u);  // dropped, not blocking
}

TEST(DeviceMonitorThread, EndsOnStopAndOnDestructionWithTheSystemClock) {
  {
    DeviceMonitor monitor;
    EXPECT_EQ(monitor.stopMonitor(DeviceMonitor::kEnd), 0u);
    EXPECT_EQ(monitor.term(), 0u);
    EXPECT_FALSE(monitor.isRunning());
  }
  { DeviceMonitor monitor; }  // destruction alone stops and joins
}

}  // namespace
