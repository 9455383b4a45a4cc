// The audio decoder wrapper over ffmpeg-made ADTS carried in PES packets: PCM against FFmpeg's
// own decode, time stamps, the framing rules, time-scaling, a header change and a cancel while
// the player's worker is blocked.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/tests/aac_test_util.h"
#include "tv-app/stream/decode/audio_decoder.h"

namespace {

// Fixtures are made without perceptual noise substitution, which the wrapper's decoder
// configuration leaves off.
// The PES packets of an ADTS stream: chunks of `chunk` bytes cut without regard to frame
// boundaries, each stamped with the time of the first frame that starts in it (90 kHz, from
// `base`, 1920 ticks per 48 kHz frame), or with no time when none starts in it.
struct Pes {
  std::vector<uint8_t> bytes;
  int64_t time90;  // -1: none
};

std::vector<Pes> packetise(const std::vector<std::vector<uint8_t>>& frames, size_t chunk, int64_t base,
                           int64_t ticksPerFrame) {
  std::vector<uint8_t> all;
  std::vector<size_t> starts;
  for (const auto& f : frames) {
    starts.push_back(all.size());
    all.insert(all.end(), f.begin(), f.end());
  }
  std::vector<Pes> out;
  size_t k = 0;
  for (size_t at = 0; at < all.size(); at += chunk) {
    const size_t end = std::min(all.size(), at + chunk);
    while (k < starts.size() && starts[k] < at) ++k;
    Pes p;
    p.time90 = k < starts.size() && starts[k] < end ? base + static_cast<int64_t>(k) * ticksPerFrame : -1;
    p.bytes = {0, 0, 1, 0xC0, 0, 0, 0x80, static_cast<uint8_t>(p.time90 >= 0 ? 0x80 : 0), 0};
    if (p.time90 >= 0) {
      const uint64_t t = static_cast<uint64_t>(p.time90);
      p.bytes[8] = 5;
      const uint8_t pts[5] = {static_cast<uint8_t>(0x21 | ((t >> 29) & 0x0E)), static_cast<uint8_t>(t >> 22),
                              static_cast<uint8_t>(0x01 | ((t >> 14) & 0xFE)), static_cast<uint8_t>(t >> 7),
                              static_cast<uint8_t>(0x01 | ((t << 1) & 0xFE))};
      p.bytes.insert(p.bytes.end(), pts, pts + 5);
    }
    p.bytes.insert(p.bytes.end(), all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(end));
    out.push_back(std::move(p));
  }
  return out;
}

CComPtr<IMediaSample> pesSample(std::vector<uint8_t>& bytes, int64_t time90, bool discontinuity = false) {
  IMediaBuffer* buffer = nullptr;
  CreateMediaBuffer(&buffer, bytes.data(), bytes.size(), nullptr);
  buffer->SetCurrentLength(bytes.size());
  IMediaSample* raw = nullptr;
  CreateMediaSample(&raw, buffer);
  buffer->Release();
  CComPtr<IMediaSample> s;
  s.Attach(raw);
  if (time90 >= 0) s->SetSampleTime(time90 * 300);
  s->SetUint32(kHasPesHeader, 1);
  if (discontinuity) s->SetDiscontinuity(true);
  return s;
}

struct Block {
  int64_t time;
  uint32_t channels, frequency;
  bool discontinuity;
  size_t first, bytes;  // where its samples sit in Collected::pcm
};

// What the PCM callback received.
struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int16_t> pcm;
  std::vector<Block> blocks;
  std::vector<AudioDecoderUpdateInfo> updates;
  std::vector<uint32_t> errors;
  bool hold = false;  // the callback blocks while set
  int in_callback = 0;

  static void onPcm(void* self, IMediaSample* s, bool) {
    auto* c = static_cast<Collected*>(self);
    std::unique_lock<std::mutex> lock(c->mutex);
    ++c->in_callback;
    c->changed.notify_all();
    c->changed.wait(lock, [&] { return !c->hold; });
    --c->in_callback;
    Block b{};
    s->GetSampleTime(&b.time);
    s->GetUint32(kAudioChannel, &b.channels);
    s->GetUint32(kAudioFrequency, &b.frequency);
    s->GetDiscontinuity(&b.discontinuity);
    CComPtr<IMediaBuffer> buffer;
    s->GetBuffer(&buffer);
    uint8_t* data = nullptr;
    size_t max = 0, len = 0;
    buffer->Lock(&data, &max, &len);
    b.first = c->pcm.size();
    b.bytes = len;
    const auto* samples = reinterpret_cast<const int16_t*>(data);
    c->pcm.insert(c->pcm.end(), samples, samples + len / 2);
    buffer->Unlock();
    c->blocks.push_back(b);
    c->changed.notify_all();
  }
  static void onUpdate(void* self, AudioDecoderUpdateInfo info) {
    auto* c = static_cast<Collected*>(self);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->updates.push_back(info);
  }
  static void onError(void* self, uint32_t r) {
    auto* c = static_cast<Collected*>(self);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->errors.push_back(r);
  }
  AudioDecoderInitInfo info() {
    AudioDecoderInitInfo i;
    i.pcm_callback = &onPcm;
    i.pcm_context = this;
    i.error_callback = &onError;
    i.error_context = this;
    i.update_info_callback = &onUpdate;
    i.update_info_context = this;
    return i;
  }
  bool waitBlocks(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return blocks.size() >= n; });
  }
};

// Feeds every packet, then waits until `expected` blocks came out.
void decodeAll(AudioDecoderTavrel& d, std::vector<Pes>& packets, Collected& c, size_t expected) {
  for (Pes& p : packets) ASSERT_EQ(d.Decode(pesSample(p.bytes, p.time90), false), 0x40000u);
  ASSERT_TRUE(c.waitBlocks(expected)) << c.blocks.size() << " of " << expected;
}

std::vector<std::vector<uint8_t>> framesOf(const std::string& path) {
  return aac_test::adts_frames(quarn::testing::read_bytes(path));
}

TEST(AudioDecoderWrapper, PcmMatchesFfmpegAndTimesAdvanceOneFrameEach) {
  const std::string path = aac_test::make_adts({"wrap48", 48000, 2, "-b:a 160k -aac_pns 0", 2.0, ""});
  ASSERT_FALSE(path.empty());
  auto frames = framesOf(path);
  const std::vector<int16_t> ref = aac_test::reference_pcm(path);
  ASSERT_GT(frames.size(), 50u);
  const int64_t base = 900000;
  auto packets = packetise(frames, 700, base, 1920);

  Collected c;
  AudioDecoderTavrel d;
  AudioDecoderInitInfo info = c.info();
  ASSERT_EQ(d.Init(&info), 0x40000u);
  // The decoder withholds its first two blocks; each later frame gives one block.
  decodeAll(d, packets, c, frames.size() - 2);
  d.Terminate();

  ASSERT_EQ(c.blocks.size(), frames.size() - 2);
  EXPECT_TRUE(c.blocks[0].discontinuity);
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    const Block& b = c.blocks[i];
    EXPECT_EQ(b.time, (base + static_cast<int64_t>(i + 2) * 1920) * 300) << i;
    EXPECT_EQ(b.channels, 2u);
    EXPECT_EQ(b.frequency, 48000u);
    EXPECT_EQ(b.bytes, 4096u);
    if (i > 0) {
      EXPECT_FALSE(b.discontinuity) << i;
    }
  }
  for (int ch = 0; ch < 2; ++ch) EXPECT_GE(aac_test::snr_db(c.pcm, ref, 2, ch, 2048), 70.0) << ch;
  ASSERT_EQ(c.updates.size(), 1u);
  EXPECT_EQ(c.updates[0].channels, 2);
  EXPECT_EQ(c.updates[0].frequency, 48000);
  EXPECT_TRUE(c.errors.empty());
}

TEST(AudioDecoderWrapper, RateFifteenGivesAboutTwoThirdsAndOutOfRangeIsRefused) {
  const std::string path = aac_test::make_adts({"wrap48r", 48000, 2, "-aac_pns 0", 3.0, ""});
  ASSERT_FALSE(path.empty());
  auto frames = framesOf(path);
  auto packets = packetise(frames, 1500, 0, 1920);
  Collected c;
  AudioDecoderTavrel d;
  AudioDecoderInitInfo info = c.info();
  ASSERT_EQ(d.Init(&info), 0x40000u);
  EXPECT_EQ(d.SetPlayRate(25), 0xC0040002u);
  EXPECT_EQ(d.SetPlayRate(9), 0xC0040002u);
  ASSERT_EQ(d.SetPlayRate(15), 0x40000u);
  decodeAll(d, packets, c, frames.size() - 2);
  d.Terminate();
  const double given = static_cast<double>(frames.size() - 2) * 4096;
  const double out = static_cast<double>(c.pcm.size() * 2);
  // The scaler holds back a lead of its own at the start.
  EXPECT_NEAR(out / given, 2.0 / 3.0, 0.08);
}

TEST(AudioDecoderWrapper, AHeaderChangeReconfiguresBeforeItsFrame) {
  const std::string a = aac_test::make_adts({"hdrA", 48000, 2, "-aac_pns 0", 1.0, ""});
  const std::string b = aac_test::make_adts({"hdrB", 44100, 1, "-aac_pns 0", 1.0, ""});
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  auto framesA = framesOf(a), framesB = framesOf(b);
  const std::vector<int16_t> refB = aac_test::reference_pcm(b);
  std::vector<std::vector<uint8_t>> all = framesA;
  all.insert(all.end(), framesB.begin(), framesB.end());
  auto packets = packetise(all, 900, 0, 1920);

  Collected c;
  AudioDecoderTavrel d;
  AudioDecoderInitInfo info = c.info();
  ASSERT_EQ(d.Init(&info), 0x40000u);
  // Each part withholds two blocks: the reconfiguration flushes what the decoder held.
  decodeAll(d, packets, c, framesA.size() - 2 + framesB.size() - 2);
  d.Terminate();

  size_t firstB = 0;
  while (firstB < c.blocks.size() && c.blocks[firstB].frequency == 48000) ++firstB;
  EXPECT_EQ(firstB, framesA.size() - 2);
  ASSERT_LT(firstB, c.blocks.size());
  EXPECT_TRUE(c.blocks[firstB].discontinuity);
  for (size_t i = firstB; i < c.blocks.size(); ++i) EXPECT_EQ(c.blocks[i].frequency, 44100u) << i;
  ASSERT_EQ(c.updates.size(), 2u);
  EXPECT_EQ(c.updates[1].frequency, 44100);
  // The mono part decodes as FFmpeg decodes file B alone: the decoder was set up for it before
  // its first frame.
  std::vector<int16_t> pcmB(c.pcm.begin() + static_cast<long>(c.blocks[firstB].first), c.pcm.end());
  const uint32_t channelsB = c.blocks[firstB].channels;
  if (channelsB == 1) {
    EXPECT_GE(aac_test::snr_db(pcmB, refB, 1, 0, 2048), 70.0);
  } else {
    // A mono stream given as two equal channels.
    std::vector<int16_t> left;
    for (size_t i = 0; i < pcmB.size(); i += 2) left.push_back(pcmB[i]);
    EXPECT_GE(aac_test::snr_db(left, refB, 1, 0, 2048), 70.0);
  }
}

// A jump in the stream: the PES after the discontinuity has no time and is lost; decoding
// restarts at the next stamped PES and its first block carries the discontinuity. A 5.1
// stream comes out as two channels.
TEST(AudioDecoderWrapper, ADiscontinuityRestartsAtTheNextTimeStampAndSurroundIsDownmixed) {
  const std::string path = aac_test::make_adts({"wrap51", 48000, 6, "-b:a 256k -aac_pns 0", 1.0, ""});
  ASSERT_FALSE(path.empty());
  auto frames = framesOf(path);
  ASSERT_GT(frames.size(), 30u);
  // One PES per frame: frames 0-9, then a discontinuity whose first PES (frame 10) has no time.
  std::vector<Pes> packets;
  for (size_t k = 0; k < 20; ++k)
    packets.push_back(packetise({frames[k]}, frames[k].size(), static_cast<int64_t>(k) * 1920, 1920)[0]);
  Collected c;
  AudioDecoderTavrel d;
  AudioDecoderInitInfo info = c.info();
  ASSERT_EQ(d.Init(&info), 0x40000u);
  for (size_t k = 0; k < 10; ++k) ASSERT_EQ(d.Decode(pesSample(packets[k].bytes, packets[k].time90), false), 0x40000u);
  ASSERT_TRUE(c.waitBlocks(8));
  // Frame 10 without its time stamp, marked as a discontinuity: dropped.
  std::vector<uint8_t> noTime = {0, 0, 1, 0xC0, 0, 0, 0x80, 0, 0};
  noTime.insert(noTime.end(), frames[10].begin(), frames[10].end());
  ASSERT_EQ(d.Decode(pesSample(noTime, -1, true), false), 0x40000u);
  for (size_t k = 11; k < 20; ++k) ASSERT_EQ(d.Decode(pesSample(packets[k].bytes, packets[k].time90), false), 0x40000u);
  // Frames 11-19 after the restart, two withheld again.
  ASSERT_TRUE(c.waitBlocks(8 + 7));
  d.Terminate();
  ASSERT_EQ(c.blocks.size(), 15u);
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    EXPECT_EQ(c.blocks[i].channels, 2u) << i;
    EXPECT_EQ(c.blocks[i].bytes, 4096u) << i;
    EXPECT_EQ(c.blocks[i].discontinuity, i == 0 || i == 8) << i;
  }
  EXPECT_EQ(c.blocks[8].time, (11 + 2) * 1920 * 300);
  EXPECT_EQ(c.updates.size(), 1u);
  EXPECT_EQ(c.updates[0].channels, 2);
}

TEST(AudioDecoderWrapper, CancelEndsADecodeBlockedOnAFreeBlock) {
  const std::string path = aac_test::make_adts({"wrapcancel", 48000, 2, "-aac_pns 0", 1.5, ""});
  ASSERT_FALSE(path.empty());
  auto frames = framesOf(path);
  auto packets = packetise(frames, 4000, 0, 1920);
  Collected c;
  c.hold = true;
  AudioDecoderTavrel d;
  AudioDecoderInitInfo info = c.info();
  ASSERT_EQ(d.Init(&info), 0x40000u);
  // With the output held, ten PCM and ten ADTS blocks fill and the worker blocks in Decode.
  auto worker = std::async(std::launch::async, [&] {
    for (Pes& p : packets) {
      const StreamResult r = d.Decode(pesSample(p.bytes, p.time90), false);
      if (r != 0x40000u) return r;
    }
    return 0x40000u;
  });
  ASSERT_EQ(worker.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  auto cancel = std::async(std::launch::async, [&] { return d.CancelDecode(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.hold = false;
    c.changed.notify_all();
  }
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(worker.get(), 0xC0040027u);
  EXPECT_EQ(cancel.get(), 0x40000u);
  // Restarted, the queued frames are decoded; Terminate ends cleanly.
  ASSERT_EQ(d.RestartDecode(), 0x40000u);
  EXPECT_TRUE(c.waitBlocks(12));
  EXPECT_EQ(d.Terminate(), 0x40000u);
}

TEST(AudioDecoderWrapper, ResultsOfTheControlCalls) {
  AudioDecoderTavrel d;
  std::vector<uint8_t> none(16, 0);
  EXPECT_EQ(d.Decode(pesSample(none, 0), false), 0xC0040008u);
  EXPECT_EQ(d.Init(nullptr), 0xC0040004u);
  AudioDecoderInitInfo empty;
  EXPECT_EQ(d.Init(&empty), 0xC0040004u);
  EXPECT_EQ(d.SetStereoMode(kAudioStereoModeLeft), 0xC0040008u);
  EXPECT_EQ(d.GetDualMonoMode(nullptr), 0xC0040008u);
  Collected c;
  AudioDecoderInitInfo info = c.info();
  ASSERT_EQ(d.Init(&info), 0x40000u);
  EXPECT_EQ(d.Init(&info), 0x40000u);
  EXPECT_EQ(d.Decode(nullptr, false), 0xC0040004u);
  EXPECT_EQ(d.SetStereoMode(kAudioStereoModeRight), 0x40000u);
  EXPECT_EQ(d.SetStereoMode(static_cast<AudioStereoMode>(3)), 0xC0040004u);
  EXPECT_EQ(d.SetDualMonoMode(kDualMonoSub), 0x40000u);
  DualMonoMode m = kDualMonoMain;
  EXPECT_EQ(d.GetDualMonoMode(&m), 0x40000u);
  EXPECT_EQ(m, kDualMonoSub);
  EXPECT_EQ(d.Terminate(), 0x40000u);
  EXPECT_EQ(d.Terminate(), 0x40000u);
}

// The framing rules of the base, through a wrapper that only buffers.
struct Framer : AudioDecoder {
  StreamResult Terminate() override { return 0; }
  StreamResult Decode(IMediaSample*, bool) override { return 0; }
  StreamResult CancelDecode() override { return 0; }
  StreamResult RestartDecode() override { return 0; }
  using AudioDecoder::getAdts;
  using AudioDecoder::setBuffer;
};

std::vector<uint8_t> adtsFrame(int sfi, int length, uint8_t fill) {
  std::vector<uint8_t> f(static_cast<size_t>(length), fill);
  f[0] = 0xFF;
  f[1] = 0xF1;
  f[2] = static_cast<uint8_t>(0x40 | (sfi << 2));
  f[3] = static_cast<uint8_t>(0x80 | ((length >> 11) & 3));
  f[4] = static_cast<uint8_t>(length >> 3);
  f[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  f[6] = 0xFC;
  return f;
}

TEST(AudioDecoderFraming, TimesDiscontinuitiesAndResync) {
  const auto f1 = adtsFrame(3, 100, 0x11), f2 = adtsFrame(3, 120, 0x22), f3 = adtsFrame(3, 90, 0x33);
  Framer fr;
  AudioDecoderInitInfo info;
  fr.Init(&info);
  const uint8_t* frame = nullptr;
  bool disc = false;
  int64_t t = 0;
  AudioDecoder::AdtsHeaderInfo h{};

  // A payload without a time stamp while waiting for one is dropped.
  EXPECT_TRUE(fr.setBuffer(f1.data(), 100, false, false, 0));
  EXPECT_EQ(fr.getAdts(&frame, &disc, &t, &h), 0);
  // Garbage, then f1 and half of f2 at time 1000; the rest of f2 and f3 at time 5000.
  std::vector<uint8_t> first = {0x00, 0x47, 0xFF, 0x12};
  first.insert(first.end(), f1.begin(), f1.end());
  first.insert(first.end(), f2.begin(), f2.begin() + 60);
  ASSERT_TRUE(fr.setBuffer(first.data(), static_cast<int>(first.size()), false, true, 1000));
  ASSERT_EQ(fr.getAdts(&frame, &disc, &t, &h), 100);
  EXPECT_EQ(frame[7], 0x11);
  EXPECT_TRUE(disc);
  EXPECT_EQ(t, 1000);
  EXPECT_EQ(h.sampling_frequency, 48000);
  EXPECT_EQ(fr.getAdts(&frame, &disc, &t, &h), 0);  // f2 is not complete
  std::vector<uint8_t> second(f2.begin() + 60, f2.end());
  second.insert(second.end(), f3.begin(), f3.end());
  ASSERT_TRUE(fr.setBuffer(second.data(), static_cast<int>(second.size()), false, true, 5000));
  ASSERT_EQ(fr.getAdts(&frame, &disc, &t, &h), 120);
  EXPECT_FALSE(disc);
  EXPECT_EQ(t, 1000 + 1920);  // the earlier frame keeps the running time
  ASSERT_EQ(fr.getAdts(&frame, &disc, &t, &h), 90);
  EXPECT_EQ(t, 5000);  // the first frame that begins in the new PES takes its time

  // A discontinuity empties the buffer; the next frame carries the mark.
  ASSERT_TRUE(fr.setBuffer(f1.data(), 50, false, false, 0));
  ASSERT_TRUE(fr.setBuffer(f3.data(), 90, true, true, 7000));
  ASSERT_EQ(fr.getAdts(&frame, &disc, &t, &h), 90);
  EXPECT_TRUE(disc);
  EXPECT_EQ(t, 7000);

  // A sampling_frequency_index of 13 to 15 is no frame.
  const auto bad = adtsFrame(13, 100, 0x44);
  ASSERT_TRUE(fr.setBuffer(bad.data(), 100, false, true, 8000));
  EXPECT_EQ(fr.getAdts(&frame, &disc, &t, &h), 0);
}

TEST(AudioDecoderFraming, HeaderAndPesPayload) {
  AudioDecoder::AdtsHeaderInfo h{};
  const auto f = adtsFrame(15, 20, 0);
  ASSERT_TRUE(AudioDecoder::AnalyzeHeader(f.data(), 20, &h));
  EXPECT_EQ(h.sampling_frequency, -1);
  EXPECT_EQ(h.protection_absent, 1);
  EXPECT_EQ(h.profile, 1);
  EXPECT_EQ(h.channel_configuration, 2);
  EXPECT_FALSE(AudioDecoder::AnalyzeHeader(f.data(), 6, &h));

  struct {
    std::vector<uint8_t> pes;
    int result;
    int payload;
  } cases[] = {
      {{0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 0, 0xAA, 0xBB}, 0, 2},
      {{0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 0, 0xAA}, 1, 0},  // video
      {{0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 0}, 1, 0},         // empty payload
      {{0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5, 1}, -1, 0},     // header past the end
      {{0, 0, 2, 0xC0, 0, 0, 0x80, 0x80, 0, 1}, -1, 0},     // no start code
      {{0, 0, 1, 0xC0, 0}, -1, 0},                          // too short
  };
  for (auto& c : cases) {
    const uint8_t* p = nullptr;
    int n = 0;
    EXPECT_EQ(AudioDecoder::GetPayload(c.pes.data(), static_cast<int>(c.pes.size()), &p, &n), c.result);
    if (c.result == 0) {
      EXPECT_EQ(n, c.payload);
    }
  }
}

}  // namespace
