// The AAC decoder end to end: AAC-LC streams of FFmpeg's encoder against FFmpeg's decode.
#include <gtest/gtest.h>

#include "disc-writer/audio-codecs/aac/qvaacd.h"
#include "disc-writer/audio-codecs/aac/tests/aac_test_support.h"

using namespace tolva::aacd;

namespace {

TEST(AacDecode, LcStreamsMatchFfmpeg) {
  struct Case {
    const char* format;
    int rate, channels, kbps;
  } cases[] = {
      {"adts", 48000, 2, 192}, {"adts", 44100, 1, 96},  {"adts", 32000, 6, 384},
      {"latm", 48000, 6, 384}, {"latm", 44100, 2, 128}, {"latm", 32000, 1, 96},
  };
  for (const Case& c : cases) {
    const auto stream = aacd_test::make_stream(c.format, c.rate, c.channels, 1.0, "-b:a " + std::to_string(c.kbps) + "k");
    ASSERT_FALSE(stream.empty());
    const auto run = aacd_test::decode(stream, 4096, false, {{QVAACD_PCM_24BIT, 1}, {QVAACD_MIXDOWN_PCM, 0}});
    const auto ref = aacd_test::reference(stream, c.format, c.channels);
    const auto test = aacd_test::samples(run.pcm, true);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(test.size(), ref.size()) << c.format << " " << c.rate << " " << c.channels;
    const auto snr = aacd_test::snr_db(ref, test, c.channels);
    for (int ch = 0; ch < c.channels; ++ch)
      EXPECT_GE(snr[ch], 90.0) << c.format << " " << c.rate << " " << c.channels << " channel " << ch;
  }
}

}  // namespace
