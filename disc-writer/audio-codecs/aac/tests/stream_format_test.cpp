// The AAC decoder's stream formats: detection, ADTS and LATM framing across calls, the output
// bound, resynchronisation and configuration changes, on streams made by FFmpeg's encoder.
#include <gtest/gtest.h>

#include <vector>

#include "disc-writer/audio-codecs/aac/aacd_internal.h"
#include "disc-writer/audio-codecs/aac/qvaacd.h"
#include "disc-writer/audio-codecs/aac/tests/aac_test_support.h"

using namespace tolva::aacd;
using aacd_test::decode;
using aacd_test::make_handle;
using aacd_test::make_stream;

namespace {

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(AacFormat, DetectionAndShortInput) {
  // Too few bytes to tell the format: 15 (one byte, or three that show neither syncword).
  const std::vector<std::vector<uint8_t>> shorts = {{0xFF}, {0x56}, {0x12, 0x34, 0x56}};
  for (const auto& bytes : shorts) {
    QVAACD_HANDLE h = make_handle();
    std::vector<uint8_t> out(64);
    size_t w = 7;
    EXPECT_EQ(QVAACD_decode(h, bytes.data(), bytes.size(), out.data(), &w), QVAACD_ERR_INPUT) << bytes.size();
    QVAACD_deleteHandle(h);
  }
  const auto adts = make_stream("adts", 48000, 2, 0.2);
  const auto latm = make_stream("latm", 48000, 2, 0.2);
  ASSERT_FALSE(adts.empty());
  ASSERT_FALSE(latm.empty());
  ASSERT_EQ(adts[0], 0xFF);
  ASSERT_EQ(latm[0], 0x56);
  const uint8_t junk[4] = {0x12, 0x34, 0x56, 0x78};
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
  } cases[] = {{"adts", adts}, {"latm", latm}, {"junk then adts", concat({junk, junk + 4}, adts)}};
  const size_t frames = aacd_test::adts_frames(adts).size();
  for (const Case& c : cases) {
    const auto run = decode(c.stream, 0);
    EXPECT_EQ(run.frames, frames) << c.name;
    EXPECT_EQ(run.pcm.size(), (frames - 1) * 4096) << c.name;
    EXPECT_EQ(run.freq, 48000u) << c.name;
    EXPECT_EQ(run.mode, uint32_t(QVAACD_ACMT_2_0)) << c.name;
    EXPECT_EQ(run.results.front(), QVAACD_ERR_NONE) << c.name;
  }
}

TEST(AacFormat, FirstFrameWritesNothingThenFramesOf4096Bytes) {
  const auto frames = aacd_test::adts_frames(make_stream("adts", 48000, 2, 0.1));
  ASSERT_GE(frames.size(), 3u);
  QVAACD_HANDLE h = make_handle();
  std::vector<uint8_t> out(614400);
  size_t w = 1;
  ASSERT_EQ(QVAACD_decode(h, frames[0].data(), frames[0].size(), out.data(), &w), QVAACD_ERR_NONE);
  EXPECT_EQ(w, 0u);
  uint32_t v = 0;
  ASSERT_EQ(QVAACD_getConfigure(h, QVAACD_FRAME_COUNT, &v, nullptr), QVAACD_ERR_NONE);
  EXPECT_EQ(v, 1u);
  ASSERT_EQ(QVAACD_decode(h, frames[1].data(), frames[1].size(), out.data(), &w), QVAACD_ERR_NONE);
  EXPECT_EQ(w, 4096u);
  // Length 0 with nothing held drains: no PCM, still no error.
  ASSERT_EQ(QVAACD_decode(h, nullptr, 0, out.data(), &w), QVAACD_ERR_NONE);
  EXPECT_EQ(w, 0u);
  QVAACD_deleteHandle(h);
}

TEST(AacFormat, ChunkedFeedingWithRebuildGivesTheWholeFramePcm) {
  for (const char* format : {"adts", "latm"}) {
    const auto stream = make_stream(format, 48000, 2, 0.5);
    const auto whole = decode(stream, 0);
    ASSERT_GT(whole.frames, 10u);
    for (size_t chunk : {1, 7, 500, 4096}) {
      const auto run = decode(stream, chunk, true);
      EXPECT_EQ(run.pcm, whole.pcm) << format << " chunk " << chunk;
      for (size_t i = chunk == 1 ? 1 : 0; i < run.results.size(); ++i)
        EXPECT_EQ(run.results[i], QVAACD_ERR_NONE) << format << " chunk " << chunk << " call " << i;
    }
  }
}

TEST(AacFormat, InputWithoutSyncwordIsNotHeld) {
  // A megabyte without a syncword: each call consumes all but the byte that may begin one.
  QVAACD_HANDLE h = make_handle();
  std::vector<uint8_t> out(614400);
  std::vector<uint8_t> junk(12288);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 7 % 0xFF);
  junk[0] = 0x12;
  for (int call = 0; call < 86; ++call) {
    size_t w = 0;
    EXPECT_EQ(QVAACD_decode(h, junk.data(), junk.size(), out.data(), &w), QVAACD_ERR_DECODE);
    ASSERT_LT((h->sa->end - h->sa->position) / 8, 16u) << call;
  }
  // What stays held comes out first when a stream follows: it decodes as the stream alone.
  const auto stream = make_stream("adts", 48000, 2, 0.2);
  size_t w = 0;
  EXPECT_EQ(QVAACD_decode(h, stream.data(), stream.size(), out.data(), &w), QVAACD_ERR_NONE);
  uint32_t frames = 0;
  QVAACD_getConfigure(h, QVAACD_FRAME_COUNT, &frames, nullptr);
  EXPECT_EQ(frames, aacd_test::adts_frames(stream).size());
  QVAACD_deleteHandle(h);
}

TEST(AacFormat, OutputBoundHoldsFramesForLaterCalls) {
  // Digital silence makes frames of a few bytes: 12,288 bytes hold far more PCM than item 4.
  const auto stream = make_stream("adts", 48000, 2, 30.0, "", "aevalsrc=0|0");
  ASSERT_GT(stream.size(), 12288u);
  std::vector<uint8_t> call(stream.begin(), stream.begin() + 12288);
  const auto frames = aacd_test::adts_frames(call).size();
  ASSERT_GT(frames * 4096, 614400u);
  const auto run = decode(call, 0);
  EXPECT_LE(run.max_written, 614400u);
  ASSERT_GE(run.written.size(), 2u);
  EXPECT_GT(run.written[1], 0u);  // a call of length 0 gives the rest
  size_t whole_frames = aacd_test::adts_frames(call).size();
  EXPECT_EQ(run.pcm.size(), (whole_frames - 1) * 4096);
  EXPECT_EQ(run.pcm.size() / 2, aacd_test::reference(call, "adts", 2).size());
}

TEST(AacFormat, ConfigurationChangesAndUnsupportedLayouts) {
  const auto stereo = make_stream("adts", 48000, 2, 0.2);
  const auto mono = make_stream("adts", 48000, 1, 0.2);
  const auto at32k = make_stream("adts", 32000, 2, 0.2);
  auto seven = stereo;
  // channel_configuration 7 in every header.
  for (auto& f : aacd_test::adts_frames(seven)) (void)f;
  for (size_t pos = 0; pos + 7 <= seven.size();) {
    const size_t len = ((seven[pos + 3] & 3u) << 11) | (seven[pos + 4] << 3) | (seven[pos + 5] >> 5);
    seven[pos + 2] |= 1;
    seven[pos + 3] |= 0xC0;
    pos += len;
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    QVAACD_ERR result;
  } cases[] = {{"2 to 1 channels", concat(stereo, mono), QVAACD_ERR_CONFIG_CHANGED},
               {"48 to 32 kHz", concat(stereo, at32k), QVAACD_ERR_CONFIG_CHANGED},
               {"channel_configuration 7", seven, QVAACD_ERR_UNSUPPORTED}};
  for (const Case& c : cases) {
    QVAACD_HANDLE h = make_handle();
    std::vector<uint8_t> out(614400);
    size_t w = 0;
    EXPECT_EQ(QVAACD_decode(h, c.stream.data(), c.stream.size(), out.data(), &w), c.result) << c.name;
    // The handle refuses input until it is flushed.
    EXPECT_EQ(QVAACD_decode(h, stereo.data(), stereo.size(), out.data(), &w), QVAACD_ERR_INPUT) << c.name;
    ASSERT_EQ(QVAACD_flush(h), QVAACD_ERR_NONE);
    if (c.result == QVAACD_ERR_CONFIG_CHANGED)
      EXPECT_EQ(QVAACD_decode(h, stereo.data(), stereo.size(), out.data(), &w), QVAACD_ERR_NONE) << c.name;
    QVAACD_deleteHandle(h);
  }
}

TEST(AacFormat, LatmStartingWithSameStreamMuxWaitsForAConfig) {
  const auto latm = make_stream("latm", 48000, 2, 1.5);
  // Cut off the first LOAS frame (the one with the StreamMuxConfig): the frames up to the next
  // StreamMuxConfig have nothing to decode with and pass silently.
  std::vector<size_t> starts;
  std::vector<bool> same_mux;
  for (size_t pos = 0; pos + 3 < latm.size();) {
    starts.push_back(pos);
    same_mux.push_back(latm[pos + 3] & 0x80);
    pos += (((latm[pos + 1] & 0x1Fu) << 8) | latm[pos + 2]) + 3;
  }
  size_t next_config = 1;
  while (next_config < same_mux.size() && same_mux[next_config]) ++next_config;
  ASSERT_LT(next_config, starts.size());
  ASSERT_GT(next_config, 1u);
  std::vector<uint8_t> tail(latm.begin() + starts[1], latm.end());
  const auto run = decode(tail, 0);
  EXPECT_EQ(run.frames, starts.size() - next_config);
  EXPECT_EQ(run.results.front(), QVAACD_ERR_NONE);
  // Only the frames before the config: a call that finds frames but none to decode.
  std::vector<uint8_t> head(latm.begin() + starts[1], latm.begin() + starts[next_config]);
  const auto silent = decode(head, 0);
  EXPECT_EQ(silent.frames, 0u);
  EXPECT_TRUE(silent.pcm.empty());
}

}  // namespace

namespace {

// The LOAS frames of a stream with the sampling-frequency index of every AudioSpecificConfig
// replaced: by index 15 with an explicit 24-bit rate when rate is nonzero, else by index.
std::vector<uint8_t> relabel_latm(const std::vector<uint8_t>& latm, uint32_t index, uint32_t rate) {
  std::vector<uint8_t> out;
  for (size_t pos = 0; pos + 3 <= latm.size();) {
    const size_t len = (((latm[pos + 1] & 0x1Fu) << 8) | latm[pos + 2]) + 3;
    if (pos + len > latm.size()) break;
    const uint8_t* f = latm.data() + pos;
    auto bit = [&](size_t i) { return (f[3 + i / 8] >> (7 - i % 8)) & 1; };
    std::vector<uint8_t> body;
    int used = 0;
    auto put = [&](uint32_t v, int n) {
      for (int i = n - 1; i >= 0; --i) {
        if (used == 0) body.push_back(0);
        body.back() |= uint8_t(((v >> i) & 1) << (7 - used));
        used = (used + 1) & 7;
      }
    };
    const size_t bits = (len - 3) * 8;
    size_t i = 0;
    if (bit(0) == 0) {
      // useSameStreamMux 0, the StreamMuxConfig's first 15 bits, then the object type (5).
      for (; i < 1 + 15 + 5; ++i) put(bit(i), 1);
      i += 4;  // the old index
      if (rate) {
        put(15, 4);
        put(rate, 24);
      } else {
        put(index, 4);
      }
    }
    for (; i < bits; ++i) put(bit(i), 1);
    const size_t n = body.size();
    out.push_back(0x56);
    out.push_back(uint8_t(0xE0 | (n >> 8)));
    out.push_back(uint8_t(n));
    out.insert(out.end(), body.begin(), body.end());
    pos += len;
  }
  return out;
}

TEST(AacFormat, LatmSamplingFrequencies) {
  struct Case {
    int rate;           // the stream's
    uint32_t index, explicit_rate;
    uint32_t freq;      // what item 1 reports
  } cases[] = {{44100, 0, 44100, 44100}, {8000, 0, 8000, 8000}, {8000, 12, 0, 7350}};
  for (const Case& c : cases) {
    const auto latm = make_stream("latm", c.rate, 1, 0.5);
    const auto plain = decode(latm, 0);
    const auto run = decode(relabel_latm(latm, c.index, c.explicit_rate), 0);
    EXPECT_EQ(run.freq, c.freq) << c.rate << " " << c.index;
    EXPECT_EQ(run.pcm, plain.pcm) << c.rate << " " << c.index;
    EXPECT_FALSE(run.pcm.empty());
  }
}

}  // namespace
