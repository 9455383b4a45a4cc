// aac-decode --rate: the decoded PCM of a stream played faster, in the stream layer's chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/tests/aac_test_util.h"

using namespace aac_test;

namespace {

std::string bin(const char* name) { return quarn::testing::bin_dir() + "/" + name; }

// The flags stay unquoted so that the shell splits them. A failed run is reported by the
// expectation, but the function still goes on to read the file.
std::vector<int16_t> tool_pcm(const std::string& in, const std::string& flags) {
  // The last word of the flags goes into the file name, so "--rate 1.5" adds "1.5". With no flags
  // find_last_of returns npos, which plus one is 0, and nothing is added.
  const std::string out = in + flags.substr(flags.find_last_of(' ') + 1) + ".pcm";
  EXPECT_EQ(run(bin("aac-decode") + " '" + in + "' '" + out + "' " + flags + " 2>/dev/null"), 0);
  const auto b = quarn::testing::read_bytes(out);
  std::vector<int16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

// Correlates channel 0 with one frequency. The result isn't scaled by the length, so only values
// from stretches of equal length compare.
double energy_at(const std::vector<int16_t>& v, int channels, size_t start, int length, double freq, int rate) {
  double re = 0, im = 0;
  for (int k = 0; k < length; ++k) {
    const double x = v[(start + k) * channels];
    re += x * std::cos(2 * M_PI * freq * k / rate);
    im += x * std::sin(2 * M_PI * freq * k / rate);
  }
  return re * re + im * im;
}

TEST(TimeScaleTool, RateShortensTheDecodedToneKeepingItsPitch) {
  Fixture f;
  f.name = "scaled_tone";
  f.channels = 2;
  f.source = "sine=frequency=440:sample_rate=48000:duration=6";
  f.args = "-b:a 128k -aac_pns 0";
  const std::string path = make_adts(f);
  ASSERT_FALSE(path.empty());
  const auto plain = tool_pcm(path, "");
  ASSERT_GT(plain.size(), 2u * 48000 * 5);
  for (double rate : {1.2, 1.5, 2.0}) {
    char flags[32];
    std::snprintf(flags, sizeof flags, "--rate %.1f", rate);
    const auto fast = tool_pcm(path, flags);
    EXPECT_NEAR(fast.size() / 2.0, plain.size() / 2.0 / rate, 2048.0) << rate;
    ASSERT_GT(fast.size() / 2, 20000u);
    // After the scaler's initial silence the tone is there at 440 Hz, not at 440 times the rate.
    const double at_440 = energy_at(fast, 2, 8000, 9600, 440, 48000);
    // At rate 1.5 a plain speed-up would move the tone to 660 Hz. The stretch of 9600 frames holds
    // 88 cycles of 440 Hz and 132 of 660 Hz, so the two are clearly apart.
    const double at_shifted = energy_at(fast, 2, 8000, 9600, 440 * rate, 48000);
    EXPECT_GT(at_440, 100 * at_shifted) << rate;
  }
  // The tool must refuse 2.5 with a non-zero exit, although the scaler's own SetRate goes up to
  // 3.5.
  EXPECT_NE(run(bin("aac-decode") + " '" + path + "' /dev/null --rate 2.5 2>/dev/null"), 0);
}

}  // namespace
