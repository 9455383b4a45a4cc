// The audio path: the AAC decoder filter on streams ffmpeg makes (layouts, mix-down, dual
// mono), the frequency converter's gaps, layout changes and framing, and the MPEG-1 audio and
// AC-3 encoder filters' modes, frames and stamps.
#include <gtest/gtest.h>

#include "disc-writer/move/dvd-graph/audio_filters.h"
#include "disc-writer/move/dvd-graph/tests/graph_support.h"

namespace {

using dvdg::Bytes;
using A = TCD::AudioStreamData;

Bytes pcm(size_t samples, uint32_t channels, int16_t value) {
  std::vector<int16_t> s(samples * channels, value);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  return Bytes(p, p + s.size() * 2);
}

int16_t sampleAt(const Bytes& b, size_t index) {
  int16_t v;
  std::memcpy(&v, b.data() + index * 2, 2);
  return v;
}

class AacDecoder : public ::testing::Test {
 protected:
  // The frames of ffmpeg's encode; the first ones fill the decoder's delay.
  std::vector<Bytes> frames(int channels) {
    return dvdg::adtsFrames(dvdg::aacStream(48000, channels, 0.15));
  }
  dvdg::TempDir dir;
};

TEST_F(AacDecoder, LayoutsWithAndWithoutMixDown) {
  struct Case {
    int channels;
    bool downmix;
    uint32_t layout;
    size_t bytes;
  } cases[] = {
      {6, false, A::CH_3_2_LFE, 1024 * 6 * 2},
      {6, true, A::CH_2_0, 1024 * 2 * 2},
      {2, false, A::CH_2_0, 1024 * 2 * 2},
      {1, false, A::CH_1_0, 1024 * 2},
  };
  for (const Case& c : cases) {
    const auto stream = frames(c.channels);
    ASSERT_GT(stream.size(), 4u);
    dvdg::Capture out;
    TCD::FilterAACDec decoder(&out, TCD::FilterAACDec::DUALMONO_BOTH, c.downmix);
    for (size_t i = 0; i < stream.size(); ++i)
      decoder.receive(A(int64_t(i) * 1920, stream[i].data(), stream[i].size(), A::CH_UNKNOWN, 48000));
    const auto got = out.received();
    // The first frame fills the decoder's delay and the second may open the handle for its
    // layout: every later one gives its PCM.
    EXPECT_GE(got.size(), stream.size() - 2) << c.channels << c.downmix;
    ASSERT_FALSE(got.empty()) << c.channels;
    EXPECT_EQ(got.back().assign, c.layout) << c.channels << c.downmix;
    EXPECT_EQ(got.back().bytes.size(), c.bytes) << c.channels << c.downmix;
    EXPECT_EQ(got.back().rate, 48000u);
    EXPECT_EQ(got.back().time, int64_t(stream.size() - 1) * 1920);  // each frame keeps its time
  }
  // The 2/2 and other layouts the encoders do not take become stereo even with downmix off.
  for (uint32_t mode : {3u, 4u, 17u, 18u}) {
    const auto md = TCD::FilterAACDec::mixdownParam(false, mode);
    EXPECT_EQ(md.layout, A::CH_2_0);
    EXPECT_TRUE(md.flag);
  }
  EXPECT_THROW(TCD::FilterAACDec::mixdownParam(false, 7), TCD::FilterErr);
}

TEST_F(AacDecoder, DualMonoSelections) {
  const std::string main = dir.path("main.aac"), sub = dir.path("sub.aac"), dual = dir.path("dual.aac");
  ASSERT_TRUE(dvdg::run("ffmpeg -v error -nostdin -f lavfi -i 'sine=f=440:r=48000' -ac 1 -t 0.15 -c:a aac -aac_pns 0 -f adts -y '" +
                        main + "' && ffmpeg -v error -nostdin -f lavfi -i 'sine=f=1500:r=48000' -ac 1 -t 0.15 -c:a aac -aac_pns 0 "
                        "-f adts -y '" + sub + "' && " + dvdg::esgenPath() + " dual-mono '" + main + "' '" + sub + "' '" + dual + "'"));
  auto stream = dvdg::adtsFrames(dvdg::readFile(dual));
  ASSERT_GT(stream.size(), 4u);
  for (Bytes& f : stream) f[1] |= 0x08;  // MPEG-2 ADTS, as broadcasts carry it
  auto decode = [&](TCD::FilterAACDec::AudioDualMonoSelection selection) {
    dvdg::Capture out;
    TCD::FilterAACDec decoder(&out, selection, true);
    for (const Bytes& f : stream) decoder.receive(A(1000, f.data(), f.size(), A::CH_UNKNOWN, 48000));
    const auto got = out.received();
    return got.empty() ? dvdg::Event() : got.back();
  };
  const auto both = decode(TCD::FilterAACDec::DUALMONO_BOTH);
  ASSERT_EQ(both.assign, A::CH_DUAL_MONO);
  ASSERT_EQ(both.bytes.size(), 4096u);
  struct Case {
    TCD::FilterAACDec::AudioDualMonoSelection selection;
    uint32_t layout;
    size_t channels;
    size_t source;  // 0 first, 1 second channel of the pair
  } cases[] = {
      {TCD::FilterAACDec::DUALMONO_MAIN, A::CH_1_0, 1, 0},
      {TCD::FilterAACDec::DUALMONO_SUB, A::CH_1_0, 1, 1},
      {TCD::FilterAACDec::DUALMONO_MAIN_STEREO, A::CH_2_0, 2, 0},
      {TCD::FilterAACDec::DUALMONO_SUB_STEREO, A::CH_2_0, 2, 1},
  };
  for (const Case& c : cases) {
    const auto got = decode(c.selection);
    EXPECT_EQ(got.assign, c.layout);
    ASSERT_EQ(got.bytes.size(), 1024 * 2 * c.channels);
    for (size_t i = 0; i < 1024; ++i)
      for (size_t ch = 0; ch < c.channels; ++ch)
        ASSERT_EQ(sampleAt(got.bytes, i * c.channels + ch), sampleAt(both.bytes, i * 2 + c.source)) << i;
  }
}

// ---- Frequency converter ----

struct FreqConv {
  dvdg::Capture out;
  TCD::FilterFreqConv conv{&out, 1152};
  bool feed(int64_t time, const Bytes& pcm, uint32_t layout, uint32_t rate = 48000) {
    return conv.receive(A(time, pcm.data(), pcm.size(), static_cast<A::ChannelAssign>(layout), rate));
  }
  // Every sample handed on, per channel 0.
  std::vector<int16_t> firstChannel(uint32_t channels) const {
    std::vector<int16_t> s;
    for (const auto& e : out.received())
      for (size_t i = 0; i < e.bytes.size() / 2; i += channels) s.push_back(sampleAt(e.bytes, i));
    return s;
  }
};

TEST(FrequencyConverter, GapsOfTheTimeLine) {
  struct Case {
    int64_t gap;
    size_t silence;  // samples added
    bool restart;
  } cases[] = {{900, 480, false}, {3, 0, false}, {-3, 0, false}, {-4, 0, true}, {900000, 0, true}};
  for (const Case& c : cases) {
    FreqConv f;
    const Bytes chunk = pcm(1024, 2, 1000);
    f.feed(0, chunk, A::CH_2_0);
    f.feed(1920 + c.gap, chunk, A::CH_2_0);
    f.feed(1920 + c.gap + 1920, pcm(4000, 2, 1000), A::CH_2_0);
    const auto s = f.firstChannel(2);
    const auto got = f.out.received();
    ASSERT_FALSE(got.empty());
    if (c.restart) {
      // The converter started again at the second chunk's time, dropping the first.
      EXPECT_EQ(got[0].time, 1920 + c.gap) << c.gap;
      EXPECT_EQ(std::count(s.begin(), s.end(), 0), 0) << c.gap;
      continue;
    }
    EXPECT_EQ(got[0].time, 0);
    EXPECT_EQ(got[1].time, 2160);  // frames 1152 samples apart
    EXPECT_EQ(size_t(std::count(s.begin(), s.end(), 0)), c.silence) << c.gap;
    if (c.silence) {
      EXPECT_EQ(s[1024], 0);
    }
  }
}

TEST(FrequencyConverter, LayoutChangeKeepsTheDurationInSilence) {
  FreqConv f;
  f.feed(0, pcm(1000, 2, 500), A::CH_2_0);  // waits: less than a frame
  f.feed(1875, pcm(1000, 6, 700), A::CH_3_2_LFE);
  const auto got = f.out.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].assign, A::CH_3_2_LFE);
  EXPECT_EQ(got[0].time, 0);
  const auto s = f.firstChannel(6);
  ASSERT_EQ(s.size(), 1152u);
  EXPECT_EQ(std::count(s.begin(), s.end(), 0), 1000);  // the stereo samples as six-channel silence
}

TEST(FrequencyConverter, EndDropsAnIncompleteFrame) {
  FreqConv f;
  f.feed(0, pcm(1000, 2, 500), A::CH_2_0);
  f.conv.flush(TCD::IFilter::FLUSH_END);
  EXPECT_EQ(f.out.flushes(), (std::vector<TCD::IFilter::FlushType>{TCD::IFilter::FLUSH_END}));
  f.feed(90000, pcm(1152, 2, 300), A::CH_2_0);
  const auto got = f.out.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].time, 90000);
  const auto s = f.firstChannel(2);
  EXPECT_EQ(std::count(s.begin(), s.end(), 300), 1152);
}

TEST(FrequencyConverter, MultichannelAt44100And32000Resamples) {
  // One 5.1 frame at 44.1 kHz converts to 1,115 samples x 6 channels: more than the converter's
  // first scratch area holds (the sanitizer build sees any overrun).
  for (uint32_t rate : {44100u, 32000u}) {
    FreqConv f;
    for (int i = 0; i < 8; ++i) f.feed(int64_t(i) * 92160000 / rate, pcm(1024, 6, 1200), A::CH_3_2_LFE, rate);
    const auto got = f.out.received();
    size_t samples = 0;
    for (const auto& e : got) {
      EXPECT_EQ(e.assign, A::CH_3_2_LFE);
      EXPECT_EQ(e.rate, 48000u);
      samples += e.bytes.size() / 12;
    }
    const size_t want = 8 * 1024 * 48000 / rate;
    EXPECT_GE(samples + 1152, want) << rate;
    EXPECT_LE(samples, want) << rate;
  }
}

// ---- Encoders ----

TEST(Mpeg1Encoder, ModesCrcAndStamps) {
  dvdg::TempDir dir;
  struct Case {
    uint32_t layout;
    uint32_t channels;
    uint8_t mode;  // header bits 7-6 of byte 3
  } cases[] = {{A::CH_2_0, 2, 0}, {A::CH_DUAL_MONO, 2, 2}, {A::CH_1_0, 1, 3}};
  for (const Case& c : cases) {
    dvdg::Capture out;
    TCD::FilterMPEG1AEnc encoder(&out);
    const Bytes frame = pcm(1152, c.channels, 0);
    const Bytes half(frame.begin(), frame.begin() + frame.size() / 2);
    encoder.receive(A(5000, half.data(), half.size(), static_cast<A::ChannelAssign>(c.layout), 48000));
    EXPECT_TRUE(out.received().empty());  // half a frame waits
    encoder.receive(A(9999, half.data(), half.size(), static_cast<A::ChannelAssign>(c.layout), 48000));
    for (int64_t t : {12345, 7}) encoder.receive(A(t, frame.data(), frame.size(), static_cast<A::ChannelAssign>(c.layout), 48000));
    const auto got = out.received();
    ASSERT_EQ(got.size(), 3u);
    Bytes stream;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].time, 5000 + int64_t(i) * 2160);  // from the first input's time, whatever came after
      ASSERT_GE(got[i].bytes.size(), 4u);
      EXPECT_EQ(got[i].bytes[0], 0xFF);
      EXPECT_EQ(got[i].bytes[1], 0xFC);  // MPEG-1 Layer II with CRC
      EXPECT_EQ(got[i].bytes[3] >> 6, c.mode);
      stream.insert(stream.end(), got[i].bytes.begin(), got[i].bytes.end());
    }
    dvdg::writeFile(dir.path("a.mp2"), stream);
    EXPECT_TRUE(dvdg::run("ffmpeg -v error -nostdin -xerror -err_detect crccheck+explode -i '" + dir.path("a.mp2") +
                          "' -f null - 2>&1"));
  }
}

TEST(Mpeg1Encoder, LayoutsItCannotTakeAreErrors) {
  dvdg::Capture out;
  TCD::FilterMPEG1AEnc encoder(&out);
  const Bytes frame = pcm(1152, 6, 0);
  struct Case {
    uint32_t layout;
    int32_t code;
  } cases[] = {{A::CH_3_2_LFE, 1}, {0, -1}, {10, -1}};
  for (const Case& c : cases) {
    try {
      encoder.receive(A(0, frame.data(), frame.size(), static_cast<A::ChannelAssign>(c.layout), 48000));
      ADD_FAILURE() << c.layout;
    } catch (const TCD::FilterErr& e) {
      EXPECT_EQ(e.code(), c.code) << c.layout;
      EXPECT_EQ(static_cast<uint32_t>(e.result()), 0x8000FFFFu);
    }
  }
}

TEST(Ac3Encoder, CodingModesAndStamps) {
  struct Case {
    uint32_t layout;
    uint32_t channels;
    uint8_t acmod;
    bool lfe;
    uint8_t bitRate;
  } cases[] = {
      // The kit codes dual mono (1+1) as 2/0: main left, sub right.
      {A::CH_2_0, 2, 2, false, 10},     {A::CH_1_0, 1, 1, false, 10}, {A::CH_DUAL_MONO, 2, 2, false, 10},
      {A::CH_3_2, 5, 7, false, 14},     {A::CH_3_2_LFE, 6, 7, true, 14},
  };
  for (const Case& c : cases) {
    dvdg::Capture out;
    TCD::FilterAC3Enc encoder(&out);
    const Bytes frame = pcm(1536, c.channels, 0);
    for (int64_t t : {100, 50000}) encoder.receive(A(t, frame.data(), frame.size(), static_cast<A::ChannelAssign>(c.layout), 48000));
    const auto got = out.received();
    ASSERT_EQ(got.size(), 2u) << c.layout;
    EXPECT_EQ(got[1].time, 100 + 2880);
    const Bytes& f = got[0].bytes;
    // 192 kbit/s (code 10) and 384 kbit/s (code 14) at 48 kHz.
    ASSERT_EQ(f.size(), c.bitRate == 14 ? 1536u : 768u) << c.layout;
    EXPECT_EQ(f[0], 0x0B);
    EXPECT_EQ(f[1], 0x77);
    EXPECT_EQ(f[4] & 0x3F, c.bitRate * 2);
    EXPECT_EQ(f[6] >> 5, c.acmod);
    // lfeon follows the mix levels that the coding mode carries.
    const int lfeBit = c.acmod == 7 ? 4 : c.acmod == 2 ? 2 : 0;
    EXPECT_EQ(((f[6] & 0x1F) >> (4 - lfeBit)) & 1, c.lfe ? 1 : 0) << c.layout;
  }
}

}  // namespace
