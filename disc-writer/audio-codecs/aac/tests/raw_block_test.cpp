// The AAC decoder's raw data blocks on frames written bit by bit: element limits and the
// failures of channel streams, data stream and fill elements.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "disc-writer/audio-codecs/aac/qvaacd.h"
#include "disc-writer/audio-codecs/aac/tests/aac_test_support.h"

using namespace tolva::aacd;

namespace {

struct Bits {
  std::vector<uint8_t> bytes;
  int used = 0;  // bits in the last byte
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 0) bytes.push_back(0);
      bytes.back() |= uint8_t(((v >> i) & 1) << (7 - used));
      used = (used + 1) & 7;
    }
  }
  void align() { used = 0; }
};

// A silent single channel element: one long window, no bands.
void silent_sce(Bits& b, int tag = 0) {
  b.put(0, 3);    // SCE
  b.put(tag, 4);  // element_instance_tag
  b.put(100, 8);  // global_gain
  b.put(0, 1);    // ics_reserved_bit
  b.put(0, 2);    // ONLY_LONG
  b.put(0, 1);    // sine
  b.put(0, 6);    // max_sfb
  b.put(0, 1);    // predictor_data_present
  b.put(0, 3);    // pulse, tns, gain control absent
}

// An ADTS frame (MPEG-2, LC unless told, 48 kHz, one channel, no CRC) around a raw data block.
std::vector<uint8_t> adts(const std::function<void(Bits&)>& block, uint8_t profile = 1) {
  Bits b;
  block(b);
  b.put(7, 3);  // END
  std::vector<uint8_t> f = {0xFF, 0xF9, uint8_t((profile << 6) | (3 << 2) | 0), uint8_t(1 << 6), 0, 0x1F, 0xFC};
  f.insert(f.end(), b.bytes.begin(), b.bytes.end());
  const size_t len = f.size();
  f[3] = uint8_t(f[3] | (len >> 11));
  f[4] = uint8_t(len >> 3);
  f[5] = uint8_t(((len & 7) << 5) | 0x1F);
  return f;
}

TEST(AacRawBlock, ElementLimitsAndFailures) {
  const auto good = adts([](Bits& b) { silent_sce(b); });
  struct Case {
    const char* name;
    std::function<void(Bits&)> block;
    QVAACD_ERR result;
  };
  const Case cases[] = {
      {"silent SCE", [](Bits& b) { silent_sce(b); }, QVAACD_ERR_NONE},
      {"DSE of 275 bytes",
       [](Bits& b) {
         silent_sce(b);
         b.put(4, 3), b.put(0, 4), b.put(1, 1), b.put(255, 8), b.put(20, 8);
         b.align();
         for (int i = 0; i < 275; ++i) b.put(0xA5, 8);
       },
       QVAACD_ERR_NONE},
      {"100 elements then a 101st identifier",
       [](Bits& b) {
         silent_sce(b);
         for (int i = 0; i < 99; ++i) b.put(6, 3), b.put(0, 4);  // empty fill elements
         b.put(5, 3);  // a PCE identifier, never read as one
       },
       QVAACD_ERR_NONE},
      {"scale factor reaching 256",
       [](Bits& b) {
         b.put(0, 3), b.put(0, 4), b.put(255, 8), b.put(0, 1), b.put(0, 2), b.put(0, 1), b.put(1, 6), b.put(0, 1);
         b.put(1, 4), b.put(1, 5);  // one section of book 1 over band 0
         b.put(0xA, 4);             // scale factor difference +1: 256
         b.put(0, 3);
       },
       QVAACD_ERR_DECODE},
      {"pulse data in a short block",
       [](Bits& b) {
         b.put(0, 3), b.put(0, 4), b.put(100, 8), b.put(0, 1), b.put(2, 2), b.put(0, 1), b.put(0, 4), b.put(0x7F, 7);
         b.put(1, 1);  // pulse_data_present
         b.put(0, 2), b.put(0, 6), b.put(0, 5), b.put(0, 4);
         b.put(0, 2);
       },
       QVAACD_ERR_DECODE},
      {"third SBR payload of an element",
       [](Bits& b) {
         silent_sce(b);
         for (int i = 0; i < 3; ++i) b.put(6, 3), b.put(2, 4), b.put(13, 4), b.put(0, 4), b.put(0, 8);
       },
       QVAACD_ERR_DECODE},
      {"unsigned quad of zeros ending the frame (no sign bits)",
       [](Bits& b) {
         for (int i = 0; i < 3; ++i) b.put(6, 3), b.put(0, 4);  // empty fill elements: the block ends on a byte
         b.put(0, 3), b.put(0, 4), b.put(100, 8), b.put(0, 1), b.put(0, 2), b.put(0, 1), b.put(1, 6), b.put(0, 1);
         b.put(3, 4), b.put(1, 5);  // one section of book 3 (unsigned quads) over band 0
         b.put(0, 1);               // scale factor difference 0
         b.put(0, 3);
         b.put(0, 1);  // the quad 0 0 0 0; only END follows it
       },
       QVAACD_ERR_NONE},
      {"DSE cut short",
       [](Bits& b) {
         silent_sce(b);
         b.put(4, 3), b.put(0, 4), b.put(0, 1), b.put(200, 8), b.put(1, 8);
       },
       QVAACD_ERR_DECODE},
  };
  for (const Case& c : cases) {
    QVAACD_HANDLE h = aacd_test::make_handle();
    std::vector<uint8_t> out(614400);
    size_t w = 0;
    ASSERT_EQ(QVAACD_decode(h, good.data(), good.size(), out.data(), &w), QVAACD_ERR_NONE) << c.name;
    const auto frame = adts(c.block);
    EXPECT_EQ(QVAACD_decode(h, frame.data(), frame.size(), out.data(), &w), c.result) << c.name;
    EXPECT_EQ(w, c.result == QVAACD_ERR_NONE ? 2048u : 0u) << c.name;
    // The next frame decodes as ever.
    EXPECT_EQ(QVAACD_decode(h, good.data(), good.size(), out.data(), &w), QVAACD_ERR_NONE) << c.name;
    EXPECT_EQ(w, 2048u) << c.name;
    QVAACD_deleteHandle(h);
  }
}

// SSR frames: gain_control_data() is read and the frame synthesised by gain control; gain data
// cut short fails that frame only.
TEST(AacRawBlock, SsrFramesWithGainControlData) {
  auto sce = [](int max_band, int adjustments, bool cut) {
    return [=](Bits& b) {
      b.put(0, 3), b.put(0, 4), b.put(100, 8), b.put(0, 1), b.put(0, 2), b.put(0, 1), b.put(0, 6), b.put(0, 1);
      b.put(0, 2);  // pulse, tns absent
      b.put(1, 1);  // gain_control_data_present
      b.put(uint32_t(max_band), 2);
      for (int band = 1; band <= max_band; ++band) {
        b.put(uint32_t(adjustments), 3);
        for (int j = 0; j < adjustments; ++j) b.put(5, 4), b.put(uint32_t(3 + 8 * j), 5);
      }
      if (cut) b.bytes.resize(b.bytes.size() - 2), b.used = 0;
    };
  };
  QVAACD_HANDLE h = aacd_test::make_handle();
  std::vector<uint8_t> out(614400);
  size_t w = 0;
  const auto good = adts(sce(3, 2, false), 2);
  ASSERT_EQ(QVAACD_decode(h, good.data(), good.size(), out.data(), &w), QVAACD_ERR_NONE);
  ASSERT_EQ(QVAACD_decode(h, good.data(), good.size(), out.data(), &w), QVAACD_ERR_NONE);
  EXPECT_EQ(w, 2048u);
  for (size_t i = 0; i < w; ++i) ASSERT_EQ(out[i], 0) << i;  // silence stays silent through the bands
  const auto cut = adts(sce(3, 7, true), 2);
  EXPECT_EQ(QVAACD_decode(h, cut.data(), cut.size(), out.data(), &w), QVAACD_ERR_DECODE);
  EXPECT_EQ(QVAACD_decode(h, good.data(), good.size(), out.data(), &w), QVAACD_ERR_NONE);
  EXPECT_EQ(w, 2048u);
  QVAACD_deleteHandle(h);
}

}  // namespace
