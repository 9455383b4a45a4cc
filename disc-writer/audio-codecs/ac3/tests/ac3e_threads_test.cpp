// Two AC3E_5_1_ handles on two threads share nothing: each writes what it writes alone.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "disc-writer/audio-codecs/ac3/ac3e.h"

namespace {

std::vector<uint8_t> encode(int seed) {
  AC3E_5_1_EncHdl* h = nullptr;
  AC3E_5_1_CreateHandle(&h);
  const int32_t max_in = 0x4800, lfe = 1;
  AC3E_5_1_SetConfigure(h, AC3E_5_1_LFE_CHANNEL_PRESENT, &lfe);
  AC3E_5_1_SetConfigure(h, AC3E_5_1_MAX_IN_SIZE, &max_in);
  AC3E_5_1_DetectConfigure(h);
  std::vector<uint8_t> pcm(18432), out(7680), stream;
  for (int frame = 0; frame < 8; ++frame) {
    for (size_t i = 0; i < 9216; ++i) {
      const int16_t s = int16_t(6000 * std::sin(0.01 * double(i + 9216 * size_t(frame)) * (1 + seed + i % 6)));
      pcm[2 * i] = uint8_t(s), pcm[2 * i + 1] = uint8_t(uint16_t(s) >> 8);
    }
    size_t w = 0;
    AC3E_5_1_Encode(h, pcm.data(), pcm.size(), out.data(), &w);
    stream.insert(stream.end(), out.begin(), out.begin() + long(w));
  }
  AC3E_5_1_DeleteHandle(h);
  return stream;
}

TEST(Ac3Threads, TwoSurroundHandlesOnTwoThreads) {
  const std::vector<uint8_t> alone[2] = {encode(0), encode(1)};
  std::vector<uint8_t> together[2];
  std::thread a([&] { together[0] = encode(0); }), b([&] { together[1] = encode(1); });
  a.join();
  b.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(alone[i].size(), 8u * 1792u) << i;  // 448 kbit/s, the default
    EXPECT_EQ(together[i], alone[i]) << i;
  }
}

}  // namespace
