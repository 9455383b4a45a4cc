// The AAC decoder's handle: configuration items, states and results.
#include <gtest/gtest.h>

#include <cstring>

#include "disc-writer/audio-codecs/aac/qvaacd.h"
#include "disc-writer/audio-codecs/aac/tests/aac_test_support.h"

using namespace tolva::aacd;

namespace {

uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The handle is queried before QVAACD_detectConfigure(), the state in which items 1 to 17 answer
// NOT_DETECTED.
TEST(AacHandle, NewHandleAnswersOnlyTheVersion) {
  QVAACD_HANDLE h = nullptr;
  ASSERT_EQ(QVAACD_createHandle(&h), QVAACD_ERR_NONE);
  uint32_t v = 0;
  EXPECT_EQ(QVAACD_getConfigure(h, QVAACD_VERSION, &v, nullptr), QVAACD_ERR_NONE);
  EXPECT_EQ(v, 0x3000004u);
  // A null first output is refused even for the version, while the null second output in the call
  // above is accepted.
  EXPECT_EQ(QVAACD_getConfigure(h, QVAACD_VERSION, nullptr, nullptr), QVAACD_ERR_NOT_AVAILABLE);
  for (uintptr_t item = 1; item <= 17; ++item)
    EXPECT_EQ(QVAACD_getConfigure(h, item, &v, nullptr), QVAACD_ERR_NOT_DETECTED) << item;
  QVAACD_deleteHandle(h);
}

TEST(AacHandle, MaxOutputSizeFollowsInputSizeAndSampleWidth) {
  for (uint32_t pcm24 : {0u, 1u}) {
    QVAACD_HANDLE h = aacd_test::make_handle({{QVAACD_PCM_24BIT, pcm24}});
    uint32_t v = 0;
    ASSERT_EQ(QVAACD_getConfigure(h, QVAACD_MAX_OUTPUT_SIZE, &v, nullptr), QVAACD_ERR_NONE);
    // The ratio is the sample width: 614400 bytes at 2 bytes a sample become 614400 / 2 * 3 =
    // 921600 at 3 bytes.
    EXPECT_EQ(v, pcm24 ? 921600u : 614400u);
    // Stream items wait for a frame; configuration items answer from detection.
    EXPECT_EQ(QVAACD_getConfigure(h, QVAACD_FREQ_HZ, &v, nullptr), QVAACD_ERR_NOT_AVAILABLE);
    EXPECT_EQ(QVAACD_getConfigure(h, QVAACD_MIXDOWN_PCM, &v, nullptr), QVAACD_ERR_NONE);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(QVAACD_getConfigure(h, QVAACD_SSR_BAND, &v, nullptr), QVAACD_ERR_NOT_AVAILABLE);
    QVAACD_deleteHandle(h);
  }
}

TEST(AacHandle, SetConfigureRangesAndStates) {
  struct Case {
    uintptr_t item;
    uint32_t value, value2;
    QVAACD_ERR result;
  };
  // Both DRC factors are checked: one row fails on the first (1.5), the next on the second (-0.1),
  // and the limits 1.0 and 0.0 themselves pass.
  const Case cases[] = {
      {QVAACD_SSR_BAND, 5, 0, QVAACD_ERR_PARAMETER},
      {QVAACD_SSR_BAND, 0, 0, QVAACD_ERR_PARAMETER},
      {QVAACD_SSR_BAND, 1, 0, QVAACD_ERR_NONE},
      {QVAACD_DRC_FACTORS, float_bits(1.5f), float_bits(0.5f), QVAACD_ERR_PARAMETER},
      {QVAACD_DRC_FACTORS, float_bits(0.5f), float_bits(-0.1f), QVAACD_ERR_PARAMETER},
      {QVAACD_DRC_FACTORS, float_bits(1.0f), float_bits(0.0f), QVAACD_ERR_NONE},
      {QVAACD_PCM_24BIT, 2, 0, QVAACD_ERR_PARAMETER},
      {QVAACD_MAX_INPUT_SIZE, 0x80000000u, 0, QVAACD_ERR_PARAMETER},
      {QVAACD_MAX_OUTPUT_SIZE, 1, 0, QVAACD_ERR_BAD_ITEM},
      {QVAACD_FREQ_HZ, 1, 0, QVAACD_ERR_BAD_ITEM},
      {QVAACD_VERSION, 1, 0, QVAACD_ERR_BAD_ITEM},
  };
  QVAACD_HANDLE h = nullptr;
  ASSERT_EQ(QVAACD_createHandle(&h), QVAACD_ERR_NONE);
  // All rows share one handle that is still open, so no result here comes from the detected state.
  for (const Case& c : cases)
    EXPECT_EQ(QVAACD_setConfigure(h, c.item, &c.value, &c.value2), c.result) << c.item << " " << c.value;
  ASSERT_EQ(QVAACD_detectConfigure(h), QVAACD_ERR_NONE);
  const uint32_t one = 1;
  // Once detection has run, these items are locked until the release below.
  for (uintptr_t item : {3, 7, 8, 10, 11, 14, 4})
    EXPECT_EQ(QVAACD_setConfigure(h, item, &one, &one), QVAACD_ERR_DETECTED) << item;
  // Release returns every item to its default and the handle to the open state.
  ASSERT_EQ(QVAACD_releaseConfigure(h), QVAACD_ERR_NONE);
  EXPECT_EQ(QVAACD_setConfigure(h, QVAACD_MIXDOWN_PCM, &one, nullptr), QVAACD_ERR_NONE);
  QVAACD_detectConfigure(h);
  uint32_t v = 9;
  EXPECT_EQ(QVAACD_getConfigure(h, QVAACD_MAX_OUTPUT_SIZE, &v, nullptr), QVAACD_ERR_NONE);
  // With nothing but the mixdown set since the release, the size is 32 * 6912 = 221184 bytes, not
  // the 614400 seen with make_handle().
  EXPECT_EQ(v, 32u * 6912u);
  QVAACD_deleteHandle(h);
}

// Unlike free(), deleting null is reported as an error.
TEST(AacHandle, NullHandleIsAParameterError) {
  EXPECT_EQ(QVAACD_deleteHandle(nullptr), QVAACD_ERR_PARAMETER);
  EXPECT_EQ(QVAACD_detectConfigure(nullptr), QVAACD_ERR_PARAMETER);
  EXPECT_EQ(QVAACD_releaseConfigure(nullptr), QVAACD_ERR_PARAMETER);
  EXPECT_EQ(QVAACD_flush(nullptr), QVAACD_ERR_PARAMETER);
  size_t w = 0;
  EXPECT_EQ(QVAACD_decode(nullptr, nullptr, 0, nullptr, &w), QVAACD_ERR_PARAMETER);
}

}  // namespace
