// The synchroniser in real time on the monotonic clock: PCR pacing, rates, the 33-bit wrap,
// late audio and video, and cancels that end waits at once; the playback position and the
// small device handles.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tv-app/stream/render/av_sync.h"
#include "tv-app/stream/render/device_handles.h"

namespace {

constexpr int64_t kMs = 27000;  // 27 MHz ticks per millisecond
constexpr int64_t kWrap = 0x25800000000LL;

CComPtr<IMediaSample> sampleAt(int64_t t, bool discontinuity = false) {
  CComPtr<IMediaSample> s;
  IMediaSample* raw = nullptr;
  CreateMediaSample(&raw, nullptr);
  s.Attach(raw);
  s->SetSampleTime(t);
  if (discontinuity) s->SetDiscontinuity(true);
  return s;
}

int64_t nowMs() {
  int64_t us = 0;
  AVSync::GetClock(&us);
  return us / 1000;
}

struct SkipCounter : DecodeSkipLevelControl {
  int raised = 0, lowered = 0;
  StreamResult ChangeDecodeSkipLevel(bool raise) override {
    (raise ? raised : lowered)++;
    return 0x40000;
  }
};

// A running synchroniser: clock delay given, all types enabled, the first PCR at p0 taken.
class SyncFixture : public ::testing::Test {
 protected:
  void start(int64_t delayMs, int64_t p0) {
    sync_.Init(nullptr);
    sync_.SetDelay(kAVSyncClock, delayMs);
    sync_.EnableSyncClock(true);
    for (uint32_t t : {kAVSyncAudio, kAVSyncVideo, kAVSyncSubtitle}) sync_.Restart(t);
    ASSERT_EQ(sync_.SetPcr(sampleAt(p0)), 0x40000u);
  }
  AVSyncTavrel sync_;
};

TEST(AVSyncArithmetic, WrapAwareDifferencesAndDelays) {
  struct {
    int64_t a, b, d;
  } cases[] = {
      {100, 40, 60},
      {40, 100, -60},
      {5 * kMs, kWrap - 5 * kMs, 10 * kMs},   // across the wrap forwards
      {kWrap - 5 * kMs, 5 * kMs, -10 * kMs},  // and backwards
      {0x12C00000000LL - 1, 0, 0x12C00000000LL - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(AVSync::CalcWraparoundDiff(c.a, c.b), c.d) << c.a << " " << c.b;

  AVSyncTavrel sync;
  int64_t ms = 0;
  EXPECT_EQ(sync.SetDelay(3, 100), 0x40000u);  // the lowest bit chooses audio
  EXPECT_EQ(sync.GetDelay(kAVSyncAudio, &ms), 0x40000u);
  EXPECT_EQ(ms, 100);
  EXPECT_EQ(sync.GetDelay(3, &ms), 0xC0040004u);
  EXPECT_EQ(sync.SetDelay(16, 1), 0xC0040004u);
  EXPECT_EQ(sync.GetDelay(kAVSyncVideo, nullptr), 0xC0040004u);
  EXPECT_EQ(sync.SetPlayRate(0), 0xC0040004u);
  EXPECT_EQ(sync.SetPlayRate(101), 0xC0040004u);
  EXPECT_EQ(sync.SetPCRPassThrough(true), 0xC0040001u);
  // Before the first PCR a presentation wait is refused.
  sync.Restart(kAVSyncVideo);
  EXPECT_EQ(sync.SyncForVideo(sampleAt(0)), 0xC0040008u);
}

TEST_F(SyncFixture, FirstPcrAfterTheClockDelayThenEachAtItsDueTime) {
  const int64_t t0 = nowMs();
  start(500, 1000 * kMs);
  const int64_t first = nowMs() - t0;
  EXPECT_GE(first, 495);
  EXPECT_LT(first, 900);
  EXPECT_EQ(sync_.state(), AVSyncTavrel::kRunning);
  const int64_t t1 = nowMs();
  sync_.SetPcr(sampleAt(1100 * kMs));
  const int64_t second = nowMs() - t1;
  EXPECT_GE(second, 95);
  EXPECT_LT(second, 400);
}

TEST_F(SyncFixture, DoubleRateHalvesTheWaitAndTheWrapContinuesSmoothly) {
  start(0, kWrap - 20 * kMs);
  ASSERT_EQ(sync_.SetPlayRate(20), 0x40000u);
  int64_t t = nowMs();
  sync_.SetPcr(sampleAt(80 * kMs));  // 80 ms past the wrap
  int64_t waited = nowMs() - t;
  EXPECT_GE(waited, 45);
  EXPECT_LT(waited, 300);
  // Back at 1.0 the next 100 ms step waits 100 ms and the anchor did not re-anchor on the wrap.
  sync_.SetPlayRate(10);
  t = nowMs();
  sync_.SetPcr(sampleAt(180 * kMs));
  waited = nowMs() - t;
  EXPECT_GE(waited, 95);
  EXPECT_LT(waited, 400);
}

TEST_F(SyncFixture, LateAudioWithinAHundredMillisecondsPlaysLateVideoRaisesTheSkipLevel) {
  const int64_t p0 = 5000 * kMs;
  start(0, p0);
  EXPECT_EQ(sync_.SyncForAudio(sampleAt(p0 - 50 * kMs)), 0x40000u);
  EXPECT_EQ(sync_.state(), AVSyncTavrel::kAudioFlowing);
  EXPECT_EQ(sync_.SyncForAudio(sampleAt(p0 - 150 * kMs)), 0xC0040026u);
  // More than 6 s early answers at once.
  EXPECT_EQ(sync_.SyncForAudio(sampleAt(p0 + 7000 * kMs)), 0xC0040007u);

  SkipCounter skip;
  sync_.SetVideoDecoder(&skip);
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(sync_.SyncForVideo(sampleAt(p0 - 30 * kMs)), 0xC0040026u);
    EXPECT_EQ(skip.raised, i / 10) << i;
  }
  // A picture on time lowers it again and restarts the count.
  int64_t pcr90 = 0;
  ASSERT_EQ(sync_.GetPcr(&pcr90), 0x40000u);
  EXPECT_EQ(sync_.SyncForVideo(sampleAt(pcr90 * 300 + 40 * kMs)), 0x40000u);
  EXPECT_EQ(skip.lowered, 1);
  EXPECT_EQ(sync_.late_video_count(), 0);
}

TEST_F(SyncFixture, CancellingATypeEndsItsWaitsAtOnce) {
  const int64_t p0 = 9000 * kMs;
  start(0, p0);
  struct Case {
    uint32_t type;
    StreamResult (AVSyncTavrel::*sync)(IMediaSample*);
  } cases[] = {{kAVSyncAudio, &AVSyncTavrel::SyncForAudio},
               {kAVSyncVideo, &AVSyncTavrel::SyncForVideo},
               {kAVSyncSubtitle, &AVSyncTavrel::SyncForSubtitle}};
  for (const Case& c : cases) {
    sync_.Restart(c.type);
    auto sample = sampleAt(p0 + 5000 * kMs);  // due in about five seconds
    const int64_t t = nowMs();
    auto waiting = std::async(std::launch::async, [&] { return (sync_.*c.sync)(sample); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sync_.Cancel(c.type);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready) << c.type;
    EXPECT_LT(nowMs() - t, 1500) << c.type;
    // Cancelled, the type refuses further waits until it is restarted.
    EXPECT_EQ((sync_.*c.sync)(sample), 0xC0040008u);
  }
  // Cancel(8) stops the clock and ends a PCR wait.
  auto pcr = std::async(std::launch::async, [&] { return sync_.SetPcr(sampleAt(p0 + 2500 * kMs)); });
  // Time for the thread to reach the PCR's wait (about 2.5 s long) on a loaded machine: a
  // cancel before it gets there is not one during the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sync_.Cancel(kAVSyncClock);
  ASSERT_EQ(pcr.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(sync_.state(), AVSyncTavrel::kStopped);
}

// A stream that starts again (a simulated tuner at the end of its file) marks its PCR
// discontinuous and goes back: the PCR is a new time base at once. Pictures of the old base
// still on their way keep their old due time (they are not held for the jump's length), the
// new base's are timed by it, and a stream follows the new base from its first sample marked
// discontinuous, or the first that the new base times closer.
TEST_F(SyncFixture, APcrThatGoesBackIsANewTimeBase) {
  const int64_t p0 = 20000 * kMs;
  start(0, p0);
  // The old base runs on; then the stream starts again 4 s back, its PCR 100 ms after the last
  // one (the spacing of the last two, there being no arrival stamps): the PCR is due then.
  sync_.SetPcr(sampleAt(p0 + 100 * kMs));
  const int64_t back = p0 - 3900 * kMs;
  const int64_t t0 = nowMs();
  ASSERT_EQ(sync_.SetPcr(sampleAt(back, true)), 0x40000u);
  const int64_t anchored = nowMs() - t0;
  EXPECT_GE(anchored, 80);
  EXPECT_LT(anchored, 400);
  // An old-base picture due 200 ms after the last old PCR: about then, not 4 s later.
  EXPECT_EQ(sync_.SyncForVideo(sampleAt(p0 + 300 * kMs)), 0x40000u);
  EXPECT_LT(nowMs() - t0, 500);
  // The first new-base picture, marked, due 300 ms after the new PCR: on time (neither later by
  // a wait at the break nor earlier by the PCRs' spacing), and the video follows the new base
  // from now on.
  EXPECT_EQ(sync_.SyncForVideo(sampleAt(back + 300 * kMs, true)), 0x40000u);
  const int64_t shown = nowMs() - t0;
  EXPECT_GE(shown, 380);
  EXPECT_LT(shown, 800);
  // An old-base picture after the switch is far too early on the new base.
  EXPECT_EQ(sync_.SyncForVideo(sampleAt(p0 + 7000 * kMs)), 0xC0040007u);
  // Audio was not marked: its first sample that the new base times closer moves it there.
  EXPECT_EQ(sync_.SyncForAudio(sampleAt(back + 850 * kMs)), 0x40000u);
  EXPECT_EQ(sync_.SyncForAudio(sampleAt(p0 + 3000 * kMs)), 0xC0040007u);
}

TEST(FilePlayTime, PositionFromTheSeekBaseAcrossABackwardJump) {
  CFilePlayTime play;
  play.SetSeekTime(60000, 0);
  play.SetTimeStamp(sampleAt(1000 * kMs));
  play.SetTimeStamp(sampleAt(1000 * kMs + 27000000));
  EXPECT_EQ(play.GetCurTimeMsec(), 61000);
  play.SetTimeStamp(sampleAt(10 * kMs));  // backward: the earlier run is kept
  EXPECT_EQ(play.GetCurTimeMsec(), 61000);
  play.SetTimeStamp(sampleAt(510 * kMs));
  EXPECT_EQ(play.GetCurTimeMsec(), 61500);
  play.SetSeekTime(0, 90000);
  EXPECT_EQ(play.GetCurTimeMsec(), 90000);
}

}  // namespace

namespace {

TEST(DeviceHandles, TheLibraryHandleLoadsNothingAndCountsItsReferences) {
  auto* h = new AVSharedLibraryHandleTavrel();
  void* out = nullptr;
  EXPECT_EQ(h->Init(), 0x40000u);
  EXPECT_EQ(h->GetLibraryHandle(&out), 0x40000u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(h->AddRef(), 2);
  EXPECT_EQ(h->Release(), 1);
  EXPECT_EQ(AVSharedLibraryHandle::DestroyInstance(h), 0x40000u);  // the last reference
  EXPECT_EQ(DvrDeviceHandle::CreateInstance(), nullptr);
}

}  // namespace
