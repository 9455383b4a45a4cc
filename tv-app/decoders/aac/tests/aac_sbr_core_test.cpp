// The core's PCM conversion after the SBR stage: only a doubled block carries 2048 samples per
// channel; at an upsampling factor of 1 the block is 1024 samples at the core rate, and the stale
// second half of the time buffers never reaches the output.
#include <gtest/gtest.h>

#include <vector>

#include "tv-app/decoders/aac/aac_decoder.h"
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

}  // namespace
