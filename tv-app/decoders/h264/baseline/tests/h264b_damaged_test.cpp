// Damaged input under AddressSanitizer and UndefinedBehaviorSanitizer: truncated, bit-flipped
// and shortened streams, in every colour space and both input modes, must give results and
// never a fault. This executable compiles the decoder and kernel sources itself with the
// sanitizers on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tv-app/decoders/h264/baseline/qvh264bdec.h"
#include "tv-app/decoders/h264/baseline/tests/h264b_fixtures.h"

using namespace h264b_test;

namespace {

// Decodes the units one by one and fetches the pictures after each result of 1 or 2. A failed
// ASSERT leaves only this helper, so the calling test goes on with its next input.
void feed(const std::vector<std::vector<uint8_t>>& units, uint32_t colorSpace, uint32_t analyse) {
  QvxH264BDecHandler* h = nullptr;
  ASSERT_EQ(QvH264BDec_CreateHandle(&h), 0);
  // The limit equals the size of the buffer allocated below, 1244160 bytes; the two must change
  // together.
  QvH264BDec_SetConfiguration(h, QvH264BDecItemMaximumSize, 1620 * 384 * 2);
  QvH264BDec_SetConfiguration(h, QvH264BDecItemColorSpace, colorSpace);
  QvH264BDec_SetConfiguration(h, QvH264BDecItemAnalyzeType, analyse);
  void* buffer = std::aligned_alloc(16, 1620 * 384 * 2);
  for (const auto& unit : units) {
    QvH264BDecPictureInfo info{};
    const int32_t r = QvH264BDec_Decode(h, unit.data(), int32_t(unit.size()), &info);
    ASSERT_TRUE(r == 0 || r == 1 || r == 2 || r == -1 || r == -4) << r;
    if (r == 1 || r == 2) {
      int32_t number = 0, more = 1;
      // The guard turns an output loop that never ends into a finished test.
      for (int guard = 0; more == 1 && guard < 64; ++guard) more = QvH264BDec_GetOutputBuffer(h, buffer, &number);
      ASSERT_GE(more, -1);
    }
  }
  // A start code and NAL type 11, end of stream, so that pictures still held back are put out and
  // fetched too.
  const uint8_t endOfStream[] = {0, 0, 0, 1, 0x0b};
  QvH264BDecPictureInfo info{};
  QvH264BDec_Decode(h, endOfStream, sizeof endOfStream, &info);
  int32_t number = 0;
  for (int guard = 0; guard < 64 && QvH264BDec_GetOutputBuffer(h, buffer, &number) == 1; ++guard) {
  }
  std::free(buffer);
  QvH264BDec_DestroyHandle(h);
}

std::vector<std::vector<std::vector<uint8_t>>> streams() {
  return {access_units(make_stream("testsrc2=size=320x180:rate=15", 5, "-x264-params slices=2:ref=2")),
          access_units(make_stream("life=size=176x144:rate=15:mold=10:ratio=0.5", 5,
                                   "-vf setsar=4/3 -b:v 100k -x264-params nal-hrd=vbr:vbv-maxrate=128:vbv-bufsize=256")),
          access_units(make_stream("testsrc2=size=320x240:rate=15", 3, "-qp 1 -x264-params keyint=2"))};
}

TEST(H264BaselineDamaged, TruncatedAccessUnits) {
  for (const auto& units : streams()) {
    ASSERT_FALSE(units.empty());
    for (int cut = 1; cut <= 9; ++cut) {
      // Every unit keeps the same share: at cut 3, 1000 bytes become 300. Cuts 1 to 9 taken modulo
      // 7 reach all seven colour spaces.
      std::vector<std::vector<uint8_t>> damaged = units;
      for (auto& u : damaged) u.resize(u.size() * size_t(cut) / 10);
      feed(damaged, uint32_t(cut % 7), 2);
    }
  }
}

TEST(H264BaselineDamaged, FlippedBitsAndDroppedBytes) {
  // The fixed seed repeats the same damage on every run, so a failure can be reproduced.
  std::mt19937 rng(20261215);
  for (const auto& units : streams()) {
    for (int round = 0; round < 80; ++round) {
      std::vector<std::vector<uint8_t>> damaged = units;
      for (auto& u : damaged) {
        // Short units are left alone, which also keeps both divisors below above zero. Flips start
        // at byte 5, behind a four-byte start code and the NAL header.
        if (u.size() < 8) continue;
        const int flips = 1 + int(rng() % 6);
        for (int i = 0; i < flips; ++i) u[5 + rng() % (u.size() - 5)] ^= uint8_t(1u << (rng() % 8));
        // Every fifth round also removes a byte, which shifts all that follows it.
        if (round % 5 == 0) u.erase(u.begin() + long(4 + rng() % (u.size() - 4)));
      }
      feed(damaged, uint32_t(round % 7), round % 4 == 3 ? 0 : 2);
    }
  }
}

TEST(H264BaselineDamaged, WholeStreamInStreamingMode) {
  for (const auto& units : streams()) {
    std::vector<uint8_t> all;
    for (const auto& u : units) all.insert(all.end(), u.begin(), u.end());
    // Pieces of every size cut the stream anywhere, start codes included.
    std::vector<std::vector<uint8_t>> pieces;
    // Steps run 1, 4, 13, 40, 121, 364, 1093, 1283 and so on. The added 1 keeps a step from being
    // zero, so the loop always advances.
    for (size_t pos = 0, step = 1; pos < all.size(); pos += step, step = step * 3 % 1997 + 1)
      pieces.emplace_back(all.begin() + long(pos), all.begin() + long(std::min(all.size(), pos + step)));
    feed(pieces, 0, 0);
  }
}

}  // namespace
