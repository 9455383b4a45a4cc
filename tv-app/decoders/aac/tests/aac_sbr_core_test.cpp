// The core's PCM conversion after the SBR stage: only a doubled block carries 2048 samples per
// channel; at an upsampling factor of 1 the block is 1024 samples at the core rate, and the stale
// second half of the time buffers never reaches the output. HE-AAC through the whole decoder
// gives the same PCM at every kernel level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/aac_decoder.h"
#include "tv-app/decoders/aac/simd.h"
#include "tv-app/decoders/aac/tests/aac_test_util.h"

using namespace aac_test;

namespace {

TEST(SbrCore, BlockLengthFollowsTheUpsamplingFactor) {
  for (int doubled : {0, 1}) {
    QVAACD_HANDLE handle;
    ASSERT_EQ(QVAACD_createHandle(&handle), 0);
    ASSERT_TRUE(configure(handle, Config{}));
    auto* h = static_cast<qvx_aac_dec::DecoderHandle*>(handle);
    h->mc.nch = 1;
    h->sbr_present = 1;
    h->sbr_doubled = doubled;
    for (int i = 0; i < 2048; ++i) h->slot[0].time[i] = i < 1024 ? 1000.0f : -7000.0f;
    std::vector<uint8_t> out(8192, 0);
    uint32_t bytes = 0;
    qvx_aac_dec::ConvertPcm(h, out.data(), &bytes);
    EXPECT_EQ(bytes, doubled ? 4096u : 2048u);
    const auto* pcm = reinterpret_cast<const int16_t*>(out.data());
    EXPECT_EQ(pcm[1023], 1000);
    EXPECT_EQ(pcm[1024], doubled ? -7000 : 0);
    QVAACD_deleteHandle(handle);
  }
}

// Mono and stereo (a channel pair goes through the SBR stage interleaved, a single channel as
// it is), with SBR processing on: the SSE2 kernels equal the plain ones to the bit, so the whole
// decode does too; the AVX2 level's fused products (FFT, analysis transform) round once instead
// of twice, which moves a sample by at most one step.
TEST(SbrCore, HeAacPcmIsTheSameAtEveryKernelLevel) {
  namespace simd = qvx_aac_dec::simd;
  struct LevelGuard {
    ~LevelGuard() { simd::force_level(simd::Level::Avx2); }
  } guard;
  for (int channels : {1, 2}) {
    Fixture f;
    f.name = "levels_core_" + std::to_string(channels);
    f.rate = 24000;
    f.channels = channels;
    f.seconds = 1.0;
    f.args = "-b:a 48k -aac_pns 0";
    const std::string core = make_adts(f);
    ASSERT_FALSE(core.empty());
    const std::string he = quarn::testing::home() + "/levels_he_" + std::to_string(channels) + ".aac";
    ASSERT_EQ(run(quarn::testing::bin_dir() + "/esgen sbr '" + core + "' '" + he + "' --smoothing 0"), 0);
    Config on;
    on.sbr_bypass = 0;
    simd::force_level(simd::Level::Plain);
    const Decoded plain = decode_file(he, on);
    ASSERT_EQ(plain.rate, 48000u);
    ASSERT_GT(plain.pcm.size(), 48000u * channels / 2);
    simd::force_level(simd::Level::Sse2);
    EXPECT_EQ(decode_file(he, on).pcm, plain.pcm) << channels << " channels";
    simd::force_level(simd::Level::Avx2);
    const Decoded fused = decode_file(he, on);
    ASSERT_EQ(fused.pcm.size(), plain.pcm.size());
    int worst = 0;
    for (size_t i = 0; i < plain.pcm.size(); ++i) worst = std::max(worst, std::abs(fused.pcm[i] - plain.pcm[i]));
    EXPECT_LE(worst, 1) << channels << " channels";
  }
}

}  // namespace
