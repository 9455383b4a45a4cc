// audio-codecs-probe aac as the AAC decoding filter calls the decoder: one PES payload of the
// audio PID per call, the handle rebuilt after a nonzero result; the PCM against FFmpeg's
// decode of the same transport stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/testing/testing.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_bytes;

int run(const std::string& cmd) {
  const int r = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// The worst channel's SNR in dB of 24-bit PCM against FFmpeg's float decode, whose first
// 1024 samples per channel (the decoder's silent first frame) are dropped.
double worst_snr(const std::string& pcm24, const std::string& f32, int channels, size_t* samples) {
  const auto t = read_bytes(pcm24);
  const auto r = read_bytes(f32);
  const size_t skip = 1024u * channels;
  const size_t n = std::min(t.size() / 3, r.size() / 4 - std::min(r.size() / 4, skip));
  *samples = t.size() / 3;
  std::vector<double> sig(channels), err(channels);
  for (size_t i = 0; i < n; ++i) {
    int32_t s = int32_t(t[3 * i] | (t[3 * i + 1] << 8) | (uint32_t(t[3 * i + 2]) << 16));
    if (s & 0x800000) s -= 0x1000000;
    float f;
    std::memcpy(&f, r.data() + 4 * (i + skip), 4);
    const double a = double(f) * 32768.0, b = s / 256.0;
    sig[i % channels] += a * a;
    err[i % channels] += (a - b) * (a - b);
  }
  double worst = 1e9;
  for (int c = 0; c < channels; ++c) worst = std::min(worst, err[c] == 0 ? 200.0 : 10 * std::log10(sig[c] / err[c]));
  return n ? worst : 0;
}

TEST(AacProbe, TransportStreamsDecodeLikeFfmpeg) {
  quarn::testing::TempDir dir("aacprobe");
  const std::string d = dir.path();
  ASSERT_EQ(run(bin_dir() + "/tsgen --preset default --seconds 3 --cache '" + bin_dir() + "/tsgen-cache' --out '" + d + "'"), 0);
  // The same broadcast with 5.1 AAC, a tone of its own in each channel.
  ASSERT_EQ(run(bin_dir() + "/tsgen --preset default --seconds 3 --surround --cache '" + bin_dir() + "/tsgen-cache' --out '" +
                d + "/surround'"),
            0);
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*660*t)|"
                "0.2*sin(2*PI*330*t)|0.1*sin(2*PI*50*t)|0.2*sin(2*PI*880*t)|0.2*sin(2*PI*990*t):s=48000:d=2' "
                "-ac 6 -c:a aac -aac_pns 0 -b:a 384k -f mpegts -mpegts_flags latm -streamid 0:0x110 '" + d + "/latm.ts'"),
            0);
  struct Case {
    const char* ts;
    const char* pid;
    int channels;
    const char* mixdown;
    int mode;
  } cases[] = {{"terrestrial-ch27.ts", "0x102", 2, "1", 2},
                 {"surround/terrestrial-ch27.ts", "0x102", 6, "0", 6},
                 {"latm.ts", "0x110", 6, "0", 6}};
  for (const Case& c : cases) {
    const std::string ts = d + "/" + c.ts;
    // FFmpeg's ADTS carries ID 0 (MPEG-4), which item 14 admits.
    const std::string out = command_output(bin_dir() + "/audio-codecs-probe aac - '" + d + "/out.pcm' --ts '" + ts +
                                           "' --pid " + c.pid + " --mixdown " + c.mixdown +
                                           " --24bit --mpeg4-lc --rebuild-on-error");
    EXPECT_NE(out.find("\"freq\":48000"), std::string::npos) << c.ts;
    EXPECT_NE(out.find("\"mode\":" + std::to_string(c.mode) + ","), std::string::npos) << c.ts;
    EXPECT_NE(out.find("\"nonzero\":0}"), std::string::npos) << c.ts << "\n" << out.substr(0, 2000);
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i '" + ts + "' -map 0:a:0 -f f32le '" + d + "/ref.f32'"), 0);
    size_t samples = 0;
    EXPECT_GE(worst_snr(d + "/out.pcm", d + "/ref.f32", c.channels, &samples), 90.0) << c.ts;
    EXPECT_GT(samples, 48000u * c.channels) << c.ts;
  }
}

}  // namespace
