// The audio queue on its paced sinks: buffers come back in order at the sample rate, pause
// holds them after the one in play, an immediate stop drops what is queued, and the sink name is checked.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/audio_queue.h"
#include "tools/testing/testing.h"

namespace {

using quarn::audio::AudioQueue;
using quarn::audio::AudioQueueBuffer;
using quarn::audio::AudioStreamFormat;

int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Returns {
  std::mutex mutex;
  std::vector<std::pair<AudioQueueBuffer*, int64_t>> seen;
  static void callback(void* self, AudioQueue*, AudioQueueBuffer* b) {
    auto* r = static_cast<Returns*>(self);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->seen.emplace_back(b, nowMs());
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
};

class AudioQueueTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("QUARN_AUDIO_SINK"); }
};

TEST_F(AudioQueueTest, BuffersReturnInOrderPacedAtTheSampleRate) {
  setenv("QUARN_AUDIO_SINK", "null", 1);
  Returns r;
  AudioQueue* q = nullptr;
  ASSERT_EQ(AudioQueue::NewOutput(AudioStreamFormat{48000, 2, 16}, &Returns::callback, &r, &q), 0);
  std::vector<AudioQueueBuffer*> buffers(5);
  for (auto*& b : buffers) {
    ASSERT_EQ(q->AllocateBuffer(19200, &b), 0);
    b->audio_data_byte_size = 19200;  // 100 ms of 48 kHz stereo
    ASSERT_EQ(q->EnqueueBuffer(b), 0);
  }
  bool running = true;
  q->IsRunning(&running);
  EXPECT_FALSE(running);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(r.count(), 0u);  // nothing plays before Start
  const int64_t t0 = nowMs();
  ASSERT_EQ(q->Start(), 0);
  q->IsRunning(&running);
  EXPECT_TRUE(running);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return r.count() == 5; }, 10));
  const int64_t took = r.seen.back().second - t0;
  EXPECT_GE(took, 480);  // five buffers of 100 ms
  EXPECT_LT(took, 2000);
  for (size_t i = 0; i < buffers.size(); ++i) EXPECT_EQ(r.seen[i].first, buffers[i]);

  // Paused, nothing returns; resumed, the rest plays; an immediate stop drops what is queued.
  q->Pause();
  q->EnqueueBuffer(buffers[0]);
  q->EnqueueBuffer(buffers[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(r.count(), 5u);
  q->Start();
  ASSERT_TRUE(quarn::testing::wait_for([&] { return r.count() == 7; }, 10));
  q->EnqueueBuffer(buffers[2]);
  q->EnqueueBuffer(buffers[3]);
  q->Stop(true);
  q->IsRunning(&running);
  EXPECT_FALSE(running);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(r.count(), 7u);
  EXPECT_EQ(q->Dispose(), 0);
}

TEST_F(AudioQueueTest, TheSinkIsChosenByName) {
  Returns r;
  AudioQueue* q = nullptr;
  setenv("QUARN_AUDIO_SINK", "speaker", 1);
  EXPECT_NE(AudioQueue::NewOutput(AudioStreamFormat{48000, 2, 16}, &Returns::callback, &r, &q), 0);
  EXPECT_EQ(q, nullptr);
  setenv("QUARN_AUDIO_SINK", "wav:/nonexistent-dir/x.wav", 1);
  EXPECT_NE(AudioQueue::NewOutput(AudioStreamFormat{48000, 2, 16}, &Returns::callback, &r, &q), 0);
  setenv("QUARN_AUDIO_SINK", "null", 1);
  EXPECT_NE(AudioQueue::NewOutput(AudioStreamFormat{48000, 2, 24}, &Returns::callback, &r, &q), 0);
  // The WAV sink appends to the file a former queue made, keeping its header.
  const std::string wav = quarn::testing::home() + "/q.wav";
  setenv("QUARN_AUDIO_SINK", ("wav:" + wav).c_str(), 1);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(AudioQueue::NewOutput(AudioStreamFormat{8000, 1, 16}, &Returns::callback, &r, &q), 0);
    AudioQueueBuffer* b = nullptr;
    ASSERT_EQ(q->AllocateBuffer(160, &b), 0);
    b->audio_data_byte_size = 160;
    std::memset(b->audio_data, round + 1, 160);
    const size_t before = r.count();
    q->EnqueueBuffer(b);
    q->Start();
    ASSERT_TRUE(quarn::testing::wait_for([&] { return r.count() == before + 1; }, 10));
    q->Dispose();
  }
  const std::vector<uint8_t> bytes = quarn::testing::read_bytes(wav);
  ASSERT_EQ(bytes.size(), 44u + 320u);
  EXPECT_EQ(bytes[40] | bytes[41] << 8, 320);  // the data chunk's size
  EXPECT_EQ(bytes[24] | bytes[25] << 8, 8000);
  EXPECT_EQ(bytes[44], 1);
  EXPECT_EQ(bytes[44 + 160], 2);
}

}  // namespace
