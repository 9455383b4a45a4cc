// A stop that comes while the audio worker's wait is being decided (here: while the
// synchroniser asks the renderer for its latency) ends that wait at once, instead of the
// sample's whole wait (up to 6 s for an audio block).
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tv-app/stream/render/audio_renderer.h"
#include "tv-app/stream/render/av_sync.h"

namespace {

constexpr int64_t kMs = 27000;  // 27 MHz ticks per millisecond

CComPtr<IMediaSample> sampleAt(int64_t t) {
  CComPtr<IMediaSample> s;
  IMediaSample* raw = nullptr;
  CreateMediaSample(&raw, nullptr);
  s.Attach(raw);
  s->SetSampleTime(t);
  return s;
}

// A renderer whose latency answer waits until the test lets it go.
struct HeldRenderer : AudioRenderer {
  std::promise<void> asked, release;
  StreamResult GetLatency(unsigned int* ms) override {
    asked.set_value();
    release.get_future().wait();
    *ms = 0;
    return 0x40000;
  }
  StreamResult Render(IMediaSample*) override { return 0x40000; }
  StreamResult StartRendering() override { return 0x40000; }
  StreamResult StopRendering() override { return 0x40000; }
  StreamResult SetMute(MuteMode) override { return 0x40000; }
  StreamResult GetMute(MuteMode*) override { return 0x40000; }
  StreamResult SetVolume(int, int) override { return 0x40000; }
  StreamResult GetVolume(int*, int*) override { return 0x40000; }
  StreamResult SetPlayRate(unsigned int) override { return 0x40000; }
  StreamResult ChangeAudioSource(AudioSourceType) override { return 0x40000; }
  bool IsAudioSourceChangeSupported() override { return false; }
  StreamResult initInternal() override { return 0x40000; }
  StreamResult terminateInternal() override { return 0x40000; }
};

TEST(AVSyncCancel, ACancelWhileTheAudioWaitIsDecidedEndsIt) {
  AVSyncTavrel sync;
  sync.Init(nullptr);
  sync.EnableSyncClock(true);
  sync.Restart(kAVSyncAudio);
  const int64_t p0 = 1000 * kMs;
  ASSERT_EQ(sync.SetPcr(sampleAt(p0)), 0x40000u);
  HeldRenderer renderer;
  sync.SetAudioRenderer(&renderer);
  auto sample = sampleAt(p0 + 3000 * kMs);  // due in about three seconds
  const auto begin = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] { return sync.SyncForAudio(sample); });
  renderer.asked.get_future().wait();
  sync.Cancel(kAVSyncAudio);
  renderer.release.set_value();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
  EXPECT_EQ(waiting.get(), 0xC0040008u);  // the cancelled type refuses the wait
  sync.SetAudioRenderer(nullptr);
}

}  // namespace
