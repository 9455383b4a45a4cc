// Separate AAC decoder handles on separate threads share only constant tables: five handles
// decode five streams (one HE-AAC) at once and each gives the PCM it gives alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "disc-writer/audio-codecs/aac/qvaacd.h"
#include "disc-writer/audio-codecs/aac/tests/aac_test_support.h"

using namespace tolva::aacd;

namespace {

TEST(AacThreads, FiveHandlesOnFiveThreads) {
  // The fifth, HE-AAC, is decoded with SBR.
  const std::vector<uint8_t> streams[5] = {
      aacd_test::make_stream("adts", 48000, 2, 0.5), aacd_test::make_stream("latm", 48000, 6, 0.5, "-b:a 384k"),
      aacd_test::make_stream("adts", 44100, 1, 0.5), aacd_test::make_stream("latm", 32000, 2, 0.5),
      aacd_test::make_he_stream(24000, 2)};
  const std::vector<aacd_test::Item> items[5] = {{}, {}, {}, {}, {{QVAACD_SBR_DECODE, 1}}};
  std::vector<uint8_t> alone[5], together[5];
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(streams[i].empty());
    alone[i] = aacd_test::decode(streams[i], 1000, false, items[i]).pcm;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i)
    threads.emplace_back([&, i] { together[i] = aacd_test::decode(streams[i], 1000, false, items[i]).pcm; });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(alone[i].empty()) << i;
    EXPECT_EQ(together[i], alone[i]) << i;
  }
}

}  // namespace
