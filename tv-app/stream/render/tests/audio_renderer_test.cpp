// The audio renderer on the WAV sink, in real time: the start threshold, what is played
// against what was given, gain, underrun and a format change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/stream/render/audio_renderer.h"

namespace {

struct Played {
  std::vector<uint8_t> pcm;  // the WAV's data
  struct Line {
    long long offset, bytes, us, rate, channels;
  };
  std::vector<Line> lines;
};

Played readWav(const std::string& path) {
  Played p;
  const std::vector<uint8_t> all = quarn::testing::read_bytes(path);
  if (all.size() >= 44) p.pcm.assign(all.begin() + 44, all.end());
  std::istringstream in(quarn::testing::read_text(path + ".times"));
  Played::Line l{};
  while (in >> l.offset >> l.bytes >> l.us >> l.rate >> l.channels) p.lines.push_back(l);
  return p;
}

// The played bytes without the buffers that hold only zeros (priming and underrun silence).
std::vector<uint8_t> withoutSilentBuffers(const Played& p) {
  std::vector<uint8_t> out;
  for (const auto& l : p.lines) {
    auto b = p.pcm.begin() + l.offset, e = b + l.bytes;
    if (std::all_of(b, e, [](uint8_t v) { return v == 0; })) continue;
    out.insert(out.end(), b, e);
  }
  return out;
}

// An underrun shows as a buffer of 8,192 zero bytes.
bool underrunSeen(const std::string& path, size_t after = 0) {
  const Played p = readWav(path);
  for (size_t i = after; i < p.lines.size(); ++i) {
    const auto& l = p.lines[i];
    if (l.bytes != 8192 || l.offset + l.bytes > static_cast<long long>(p.pcm.size())) continue;
    auto b = p.pcm.begin() + l.offset;
    if (std::all_of(b, b + l.bytes, [](uint8_t v) { return v == 0; })) return true;
  }
  return false;
}

// A PCM sample that owns its bytes (the buffer points into `bytes`, which must outlive it).
CComPtr<IMediaSample> pcmSample(std::vector<uint8_t>& bytes, uint32_t channels, uint32_t frequency) {
  IMediaBuffer* buffer = nullptr;
  CreateMediaBuffer(&buffer, bytes.data(), bytes.size(), nullptr);
  buffer->SetCurrentLength(bytes.size());
  IMediaSample* raw = nullptr;
  CreateMediaSample(&raw, buffer);
  buffer->Release();
  CComPtr<IMediaSample> s;
  s.Attach(raw);
  s->SetUint32(kAudioChannel, channels);
  s->SetUint32(kAudioFrequency, frequency);
  s->SetSampleTime(0);
  return s;
}

// Never-zero samples, different in every block.
std::vector<uint8_t> signal(size_t bytes, int seed) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const int16_t s = static_cast<int16_t>(((i / 2 * 37 + seed * 1009) % 20000) + 1 - 10000);
    const int16_t nz = s == 0 ? 1 : s;
    v[i] = static_cast<uint8_t>(nz);
    v[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(nz) >> 8);
  }
  return v;
}

class AudioRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wav_ = quarn::testing::home() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav";
    setenv("QUARN_AUDIO_SINK", ("wav:" + wav_).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUARN_AUDIO_SINK");
    ThreadContext::ResetInstance();
  }
  void open(AudioRendererX& r, std::vector<uint8_t>& first, uint32_t channels, uint32_t frequency) {
    auto s = pcmSample(first, channels, frequency);
    AudioRendererInitInfo info{s};
    ASSERT_EQ(r.Init(&info), 0x40000u);
    ASSERT_EQ(r.StartRendering(), 0x40000u);
    ASSERT_EQ(r.SetMute(kMuteOff), 0x40000u);
  }
  std::string wav_;
};

TEST_F(AudioRendererTest, StartsAtTheThresholdWhichANegativeDelayRaises) {
  std::vector<uint8_t> block = signal(4096, 1);  // 1024 stereo frames
  AudioRendererX r;
  open(r, block, 2, 48000);
  EXPECT_EQ(r.output().start_threshold_frames(), 12000);
  EXPECT_EQ(r.output().start_threshold_ms(), 250);
  r.SetDelay(-100);
  EXPECT_EQ(r.output().start_threshold_frames(), 16800);
  r.SetDelay(100);  // a positive delay is the synchroniser's
  EXPECT_EQ(r.output().start_threshold_frames(), 16800);
  for (int i = 1; i <= 17; ++i) {
    ASSERT_EQ(r.Render(pcmSample(block, 2, 48000)), 0x40000u);
    EXPECT_EQ(r.output().started(), i * 1024 >= 16800) << i;
  }
  EXPECT_EQ(r.Terminate(), 0x40000u);
  // Not rendering: refused.
  EXPECT_EQ(r.Render(pcmSample(block, 2, 48000)), 0xC0040008u);
}

// Blocks larger than a queue buffer (a 5.1 frame) and regions over two pool blocks play whole,
// in order; volume scales the samples.
TEST_F(AudioRendererTest, WhatIsPlayedEqualsWhatWasGiven) {
  struct Case {
    uint32_t channels;
    size_t blockBytes;
    int blocks;
    int volume;
  } cases[] = {
      {2, 4096, 16, 255},
      {6, 24576, 5, 255},  // 2048 frames x 6 channels: over one 16,384-byte queue buffer
      {6, 36000, 4, 255},  // over two pool blocks of 24,576 bytes
      {2, 4096, 16, 128},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = wav_ + std::to_string(n++);
    setenv("QUARN_AUDIO_SINK", ("wav:" + path).c_str(), 1);
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint8_t> given;
    for (int i = 0; i < c.blocks; ++i) {
      blocks.push_back(signal(c.blockBytes, i + 1));
      given.insert(given.end(), blocks.back().begin(), blocks.back().end());
    }
    {
      AudioRendererX r;
      open(r, blocks[0], c.channels, 48000);
      ASSERT_EQ(r.SetVolume(c.volume, c.volume), 0x40000u);
      EXPECT_FLOAT_EQ(r.output().queue_gain(), c.volume / 255.0f);
      int left = -1, right = -1;
      EXPECT_EQ(r.GetVolume(&left, &right), 0x40000u);
      EXPECT_EQ(left, c.volume);
      EXPECT_EQ(right, c.volume);
      r.output().SetAudioDeviceCapabilities(48000, static_cast<int>(given.size() / (c.channels * 2)));
      for (auto& b : blocks) ASSERT_EQ(r.Render(pcmSample(b, c.channels, 48000)), 0x40000u);
      ASSERT_TRUE(quarn::testing::wait_for([&] { return underrunSeen(path); }, 30)) << c.blockBytes;
      EXPECT_EQ(r.output().free_blocks(), static_cast<size_t>(OpenSlesRenderer::kBlockCount)) << c.blockBytes;
      r.Terminate();
    }
    std::vector<uint8_t> expected = given;
    if (c.volume != 255) {
      const float gain = c.volume / 255.0f;
      for (size_t i = 0; i + 1 < expected.size(); i += 2) {
        const int16_t s = static_cast<int16_t>(expected[i] | expected[i + 1] << 8);
        const int16_t g = static_cast<int16_t>(static_cast<float>(s) * gain);
        expected[i] = static_cast<uint8_t>(g);
        expected[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(g) >> 8);
      }
    }
    const Played played = readWav(path);
    ASSERT_FALSE(played.lines.empty());
    EXPECT_EQ(played.lines[0].channels, c.channels);
    EXPECT_TRUE(withoutSilentBuffers(played) == expected) << c.channels << " ch, " << c.blockBytes << " bytes";
  }
}

TEST_F(AudioRendererTest, MuteSilencesAnUnderrunPlaysSilenceAndTheQueueIsRebuilt) {
  std::vector<uint8_t> block = signal(4096, 3);
  AudioRendererX r;
  open(r, block, 2, 48000);
  MuteMode mode = kMuteOff;
  r.SetMute(kMuteOn);
  EXPECT_EQ(r.output().queue_gain(), 0.0f);
  EXPECT_EQ(r.GetMute(&mode), 0x40000u);
  EXPECT_EQ(mode, kMuteOn);
  r.SetMute(kMuteOff);
  EXPECT_FLOAT_EQ(r.output().queue_gain(), 1.0f);
  EXPECT_EQ(r.GetMute(&mode), 0x40000u);
  EXPECT_EQ(mode, kMuteOff);
  for (int i = 0; i < 12; ++i) r.Render(pcmSample(block, 2, 48000));
  ASSERT_TRUE(quarn::testing::wait_for([&] { return underrunSeen(wav_); }, 30));
  const size_t before = readWav(wav_).lines.size();
  // After the underrun the next block rebuilds the queue, which waits for the threshold again.
  r.Render(pcmSample(block, 2, 48000));
  EXPECT_FALSE(r.output().started());
  for (int i = 0; i < 11; ++i) r.Render(pcmSample(block, 2, 48000));
  EXPECT_TRUE(r.output().started());
  ASSERT_TRUE(quarn::testing::wait_for([&] { return underrunSeen(wav_, before + 3); }, 30));
  r.Terminate();
  const Played played = readWav(wav_);
  std::vector<uint8_t> expected;
  for (int i = 0; i < 24; ++i) expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_TRUE(withoutSilentBuffers(played) == expected);
}

// A buffer that finds nothing to play while the queue's other buffers still hold sound is not an
// underrun yet: a block given then is played after that sound, which a rebuilt queue would drop.
TEST_F(AudioRendererTest, ABlockGivenWhileTheLastBlocksPlayKeepsThem) {
  std::vector<uint8_t> block = signal(4096, 6);
  AudioRendererX r;
  open(r, block, 2, 48000);
  for (int i = 0; i < 12; ++i) r.Render(pcmSample(block, 2, 48000));
  // Two priming buffers and eleven blocks written: the eleventh and twelfth are in the queue.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return readWav(wav_).lines.size() >= 13; }, 30));
  for (int i = 0; i < 12; ++i) r.Render(pcmSample(block, 2, 48000));
  const size_t before = readWav(wav_).lines.size();
  ASSERT_TRUE(quarn::testing::wait_for([&] { return underrunSeen(wav_, before + 12); }, 30));
  r.Terminate();
  std::vector<uint8_t> expected;
  for (int i = 0; i < 24; ++i) expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_TRUE(withoutSilentBuffers(readWav(wav_)) == expected);
}

TEST_F(AudioRendererTest, AFrequencyChangeReopensTheOutputBeforeTheNewBlock) {
  std::vector<uint8_t> a = signal(4096, 4), b = signal(4096, 5);
  AudioRendererX r;
  open(r, a, 2, 48000);
  for (int i = 0; i < 12; ++i) r.Render(pcmSample(a, 2, 48000));
  ASSERT_TRUE(quarn::testing::wait_for([&] { return underrunSeen(wav_); }, 30));
  for (int i = 0; i < 11; ++i) r.Render(pcmSample(b, 2, 44100));
  EXPECT_EQ(r.output().start_threshold_frames(), 11025);
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    for (const auto& l : readWav(wav_).lines)
      if (l.rate == 44100 && l.bytes == 8192) return true;
    return false;
  }, 30));
  r.Terminate();
  const Played played = readWav(wav_);
  bool seen44 = false;
  for (const auto& l : played.lines) {
    if (l.rate == 44100) seen44 = true;
    // Once reopened, nothing plays at the old rate again.
    if (seen44) {
      EXPECT_EQ(l.rate, 44100);
    }
  }
  std::vector<uint8_t> expected;
  for (int i = 0; i < 12; ++i) expected.insert(expected.end(), a.begin(), a.end());
  for (int i = 0; i < 11; ++i) expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_TRUE(withoutSilentBuffers(played) == expected);
}

TEST_F(AudioRendererTest, PauseHoldsPlaybackUntilTheNextBlockAfterRestart) {
  std::vector<uint8_t> block = signal(4096, 6);
  AudioRendererX r;
  open(r, block, 2, 48000);
  for (int i = 0; i < 40; ++i) r.Render(pcmSample(block, 2, 48000));  // about 850 ms
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(r.Pause(), 0x40000u);
  const size_t held = readWav(wav_).lines.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(readWav(wav_).lines.size(), held + 1);  // at most the buffer in play when paused
  ASSERT_EQ(r.Restart(), 0x40000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(readWav(wav_).lines.size(), held + 1);  // the queue starts again with the next block
  r.Render(pcmSample(block, 2, 48000));
  ASSERT_TRUE(quarn::testing::wait_for([&] { return underrunSeen(wav_); }, 30));
  r.Terminate();
  // Everything given was played once, in order.
  std::vector<uint8_t> expected;
  for (int i = 0; i < 41; ++i) expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_TRUE(withoutSilentBuffers(readWav(wav_)) == expected);
}

// With every block taken, GetBuf waits a block's playing time for one to come back (not a
// fraction of a microsecond), then gives up with an empty region.
TEST_F(AudioRendererTest, GetBufWaitsABlocksDurationWhenThePoolIsEmpty) {
  OpenSlesRenderer out;
  ASSERT_EQ(out.Open(), 0);
  ASSERT_EQ(out.Init(48000, 2, 16, 0, true), 0);
  // A start threshold above one block, so the block played below does not start the output
  // (with none, the output would start, and the block come back after its 128 ms, racing the
  // wait this test measures).
  out.SetAudioDeviceCapabilities(48000, 12000);
  OpenSlesRenderer::QVSNDBufStr region;
  for (int i = 0; i < OpenSlesRenderer::kBlockCount; ++i) {
    ASSERT_EQ(out.GetBuf(&region, OpenSlesRenderer::kBlockSize), 0);
    ASSERT_NE(region.first, nullptr) << i;
  }
  ASSERT_EQ(out.PlayBuf(OpenSlesRenderer::kBlockSize), 0);  // clears closing; below the threshold
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(out.GetBuf(&region, 100), 0);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_EQ(region.first, nullptr);
  // 24,576 bytes of 48 kHz stereo last 128 ms.
  EXPECT_GE(waited.count(), 120);
  EXPECT_LT(waited.count(), 2000);
  out.Clear();
  out.Close();
}

}  // namespace
