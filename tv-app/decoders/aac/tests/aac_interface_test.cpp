// The QVAACD_ interface: configuration items by state, framing of ADTS input across calls,
// results, and the output bound of item 4.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/aac_decoder.h"
#include "tv-app/decoders/aac/qvaacd.h"
#include "tv-app/decoders/aac/tests/aac_test_util.h"

using namespace aac_test;

namespace {

struct Handle {
  QVAACD_HANDLE h = nullptr;
  Handle() { EXPECT_EQ(QVAACD_createHandle(&h), 0); }
  ~Handle() { QVAACD_deleteHandle(h); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

const std::vector<std::vector<uint8_t>>& stereo_frames() {
  static std::vector<std::vector<uint8_t>> frames = [] {
    Fixture f;
    f.name = "iface";
    f.args = "-b:a 96k -aac_pns 0";
    f.seconds = 0.5;
    return adts_frames(quarn::testing::read_bytes(make_adts(f)));
  }();
  return frames;
}

std::vector<uint8_t> joined(size_t first, size_t count) {
  std::vector<uint8_t> out;
  for (size_t i = first; i < first + count; ++i) out.insert(out.end(), stereo_frames()[i].begin(), stereo_frames()[i].end());
  return out;
}

TEST(Interface, ItemsByState) {
  Handle d;
  uint32_t v = 0;
  // State 0: every get refused; settable items take their ranges.
  EXPECT_EQ(QVAACD_getConfigure(d.h, 1, &v, nullptr), 13);
  EXPECT_EQ(QVAACD_getConfigure(d.h, 7, &v, nullptr), 13);
  struct SetCase {
    uint32_t item;
    uint64_t value;
    int32_t result;
  };
  const SetCase sets[] = {{1, 48000, 8},  {2, 2, 8},   {4, 1, 8},    {3, 12288, 0}, {3, 0xFFFFFFFF, 2}, {7, 0, 0},
                          {7, 5, 0},      {8, 0, 2},   {8, 5, 2},    {8, 1, 0},     {8, 4, 0},          {10, 0, 0},
                          {10, 1, 2},     {11, 1, 0},  {14, 0, 0},   {17, 2, 0},    {17, 3, 2},         {18, 2, 0},
                          {18, 3, 2},     {19, 7, 0},  {15, 0, 8},   {99, 0, 8}};
  for (const auto& c : sets) EXPECT_EQ(QVAACD_setConfigure(d.h, c.item, c.value, nullptr), c.result) << c.item;
  float cut = 0.5f, boost = 0.25f, bad = 1.5f;
  EXPECT_EQ(QVAACD_setConfigure(d.h, 9, reinterpret_cast<uintptr_t>(&cut), &boost), 0);
  EXPECT_EQ(QVAACD_setConfigure(d.h, 9, reinterpret_cast<uintptr_t>(&bad), &boost), 2);
  EXPECT_EQ(QVAACD_setConfigure(d.h, 9, reinterpret_cast<uintptr_t>(&cut), &bad), 2);
  EXPECT_EQ(QVAACD_setConfigure(d.h, 9, 0, nullptr), 2);
  EXPECT_EQ(QVAACD_detectConfigure(d.h), 0);
  // State 1: stream items wait for a block; others read back; only 18 and 19 settable.
  const struct {
    uint32_t item;
    int32_t result;
    uint32_t value;
  } gets[] = {{1, 10, 0},  {2, 10, 0}, {6, 10, 0}, {12, 10, 0}, {13, 10, 0}, {4, 0, 32 * 12288 + 196608},
              {5, 0, 0},   {7, 0, 1},  {10, 0, 0}, {11, 0, 1},  {14, 0, 0},  {17, 0, 2},
              {18, 0, 2},  {3, 8, 0},  {8, 8, 0},  {9, 8, 0},   {19, 8, 0}};
  for (const auto& g : gets) {
    v = 12345;
    EXPECT_EQ(QVAACD_getConfigure(d.h, g.item, &v, nullptr), g.result) << g.item;
    if (g.result == 0) {
      EXPECT_EQ(v, g.value) << g.item;
    }
  }
  EXPECT_EQ(QVAACD_setConfigure(d.h, 3, 100, nullptr), 14);
  EXPECT_EQ(QVAACD_setConfigure(d.h, 99, 0, nullptr), 14);
  EXPECT_EQ(QVAACD_setConfigure(d.h, 18, 1, nullptr), 0);
  EXPECT_EQ(QVAACD_setConfigure(d.h, 19, 0, nullptr), 0);
  // Release: back to state 0 and the defaults (down-mix on).
  EXPECT_EQ(QVAACD_releaseConfigure(d.h), 0);
  EXPECT_EQ(QVAACD_getConfigure(d.h, 7, &v, nullptr), 13);
  EXPECT_EQ(QVAACD_detectConfigure(d.h), 0);
  EXPECT_EQ(QVAACD_getConfigure(d.h, 7, &v, nullptr), 0);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(QVAACD_getConfigure(d.h, 4, &v, nullptr), 0);
  EXPECT_EQ(v, 196608u);
}

TEST(Interface, NullHandleAndNoData) {
  uint64_t w = 7;
  uint8_t out[16];
  EXPECT_EQ(QVAACD_decode(nullptr, out, 1, out, &w), 2);
  Handle d;
  EXPECT_EQ(QVAACD_decode(d.h, nullptr, 0, out, &w), 15);
  EXPECT_EQ(w, 0u);
}

TEST(Framing, FrameByFrameWithholdsTwoBlocks) {
  Handle d;
  Config c;
  configure(d.h, c);
  std::vector<uint8_t> out(1 << 20);
  const auto& frames = stereo_frames();
  ASSERT_GT(frames.size(), 8u);
  for (size_t i = 0; i < 4; ++i) {
    uint64_t w = 99;
    EXPECT_EQ(QVAACD_decode(d.h, frames[i].data(), frames[i].size(), out.data(), &w), 0);
    EXPECT_EQ(w, i < 2 ? 0u : 4096u) << i;
  }
  uint32_t v;
  EXPECT_EQ(QVAACD_getConfigure(d.h, 5, &v, nullptr), 0);
  EXPECT_EQ(v, 4u);
  EXPECT_EQ(QVAACD_getConfigure(d.h, 1, &v, nullptr), 0);
  EXPECT_EQ(v, 48000u);
  EXPECT_EQ(QVAACD_getConfigure(d.h, 2, &v, nullptr), 0);
  EXPECT_EQ(v, 2u);
  // Flush keeps the frame counter and initialisation: PCM resumes with the next block.
  EXPECT_EQ(QVAACD_flush(d.h), 0);
  uint64_t w = 0;
  EXPECT_EQ(QVAACD_decode(d.h, frames[4].data(), frames[4].size(), out.data(), &w), 0);
  EXPECT_EQ(w, 4096u);
  // Release withholds the first two blocks again.
  configure(d.h, c);
  for (size_t i = 5; i < 8; ++i) {
    EXPECT_EQ(QVAACD_decode(d.h, frames[i].data(), frames[i].size(), out.data(), &w), 0);
    EXPECT_EQ(w, i < 7 ? 0u : 4096u);
  }
}

TEST(Framing, PartialHeadersGarbageAndHeldBytes) {
  Handle d;
  configure(d.h, Config{});
  std::vector<uint8_t> out(1 << 20);
  std::vector<uint8_t> s = joined(0, 4);
  uint64_t w = 0;
  // Fewer than 9 bytes: nothing decoded, bytes held.
  EXPECT_EQ(QVAACD_decode(d.h, s.data(), 5, out.data(), &w), 0);
  EXPECT_EQ(w, 0u);
  // Garbage before a syncword in the same buffer is skipped; both blocks decode (no PCM yet).
  std::vector<uint8_t> rest(s.begin() + 5, s.end());
  EXPECT_EQ(QVAACD_decode(d.h, rest.data(), rest.size(), out.data(), &w), 0);
  EXPECT_EQ(w, 2u * 4096u);
  std::vector<uint8_t> g = {0x12, 0x34, 0xFF, 0x00, 0x56};
  auto f4 = stereo_frames()[4];
  g.insert(g.end(), f4.begin(), f4.end());
  EXPECT_EQ(QVAACD_decode(d.h, g.data(), g.size(), out.data(), &w), 0);
  EXPECT_EQ(w, 4096u);
  // A call of length 0 with a frame held decodes it; one that writes nothing moves to state 3.
  auto f5 = stereo_frames()[5];
  EXPECT_EQ(QVAACD_decode(d.h, f5.data(), 20, out.data(), &w), 0);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(QVAACD_decode(d.h, f5.data() + 20, f5.size() - 20, out.data(), &w), 0);
  EXPECT_EQ(w, 4096u);
  static const uint8_t none = 0;
  EXPECT_EQ(QVAACD_decode(d.h, &none, 0, out.data(), &w), 0);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(static_cast<qvx_aac_dec::DecoderHandle*>(d.h)->state, 3);
}

TEST(Framing, ChannelConfigurationSevenAndOverflow) {
  Handle d;
  configure(d.h, Config{});
  std::vector<uint8_t> out(1 << 20);
  auto f = stereo_frames()[0];
  f[2] = static_cast<uint8_t>((f[2] & ~1u) | 1u);  // channel_configuration high bit
  f[3] = static_cast<uint8_t>(f[3] | 0xC0);        // ... and the two low bits: 7
  uint64_t w = 0;
  EXPECT_EQ(QVAACD_decode(d.h, f.data(), f.size(), out.data(), &w), 12);
  // A header claiming more than 6144 bytes can never be peeked: the bytes pile up until the
  // staging buffer overflows, which empties it and redoes format detection.
  Handle e;
  configure(e.h, Config{});
  std::vector<uint8_t> big(7000, 0);
  std::memcpy(big.data(), stereo_frames()[0].data(), 7);
  big[3] = static_cast<uint8_t>((big[3] & ~3u) | 3u);
  big[4] = 0xFF;
  big[5] = static_cast<uint8_t>(big[5] | 0xE0);
  EXPECT_EQ(QVAACD_decode(e.h, big.data(), 4000, out.data(), &w), 0);
  EXPECT_EQ(QVAACD_decode(e.h, big.data() + 4000, 3000, out.data(), &w), 11);
  auto* h = static_cast<qvx_aac_dec::DecoderHandle*>(e.h);
  EXPECT_EQ(h->adts_mode, 0);
  EXPECT_EQ(BufferingGetLength(h->staging), 0u);
}

// However many blocks one call holds, the PCM written stays within item 4; the rest stays held
// and the next calls continue with it.
TEST(Framing, OutputNeverPassesItem4) {
  Handle d;
  QVAACD_releaseConfigure(d.h);
  QVAACD_setConfigure(d.h, 11, 0, nullptr);
  QVAACD_detectConfigure(d.h);  // item 3 = 0: item 4 = 196608 bytes = 48 stereo blocks
  Fixture f;
  f.name = "tiny";
  f.source = "anullsrc=r=48000:cl=stereo:d=1.5";
  f.args = "-b:a 32k";
  auto frames = adts_frames(quarn::testing::read_bytes(make_adts(f)));
  std::vector<uint8_t> s;
  size_t used = 0;
  for (; used < frames.size() && s.size() + frames[used].size() < 6000; ++used)
    s.insert(s.end(), frames[used].begin(), frames[used].end());
  ASSERT_GT(used, 60u) << "frames of silence should be tiny";
  std::vector<uint8_t> out(196608 + 65536, 0xAB);
  uint64_t w = 0, total = 0;
  EXPECT_EQ(QVAACD_decode(d.h, s.data(), s.size(), out.data(), &w), 0);
  EXPECT_LE(w, 196608u);
  EXPECT_EQ(out[196608], 0xAB);
  total += w;
  static const uint8_t none = 0;
  for (int i = 0; i < 8 && w; ++i) {
    EXPECT_EQ(QVAACD_decode(d.h, &none, 0, out.data(), &w), 0);
    EXPECT_LE(w, 196608u);
    total += w;
  }
  EXPECT_EQ(total, (used - 2) * 4096u);
}

TEST(Output, StereoSelection) {
  Config c;
  c.stereo_mode = 1;
  Fixture f;
  f.name = "sel";
  f.args = "-b:a 96k -aac_pns 0";
  f.seconds = 0.5;
  auto path = make_adts(f);
  Decoded both = decode_file(path, Config{});
  Decoded left = decode_file(path, c);
  c.stereo_mode = 2;
  Decoded right = decode_file(path, c);
  ASSERT_EQ(both.pcm.size(), left.pcm.size());
  ASSERT_EQ(both.pcm.size(), right.pcm.size());
  for (size_t i = 0; i + 1 < both.pcm.size(); i += 2) {
    ASSERT_EQ(left.pcm[i], both.pcm[i]);
    ASSERT_EQ(left.pcm[i + 1], both.pcm[i]);
    ASSERT_EQ(right.pcm[i], both.pcm[i + 1]);
    ASSERT_EQ(right.pcm[i + 1], both.pcm[i + 1]);
  }
}

uint16_t crc_reference(const std::vector<int>& bits) {
  uint32_t reg = 0xFFFF;
  for (int b : bits) {
    uint32_t top = ((reg >> 15) & 1) ^ static_cast<uint32_t>(b);
    reg = (reg << 1) & 0xFFFF;
    if (top) reg ^= 0x8005;
  }
  return static_cast<uint16_t>(reg);
}

TEST(Crc, PaddingOffsetsAndNullData) {
  const uint8_t data[4] = {0xA5, 0x3C, 0xFF, 0x01};
  // 20 bits from bit 3 of the first byte, the element shorter than 192 bits: zeros up to 192.
  std::vector<int> bits;
  for (int i = 3; i < 23; ++i) bits.push_back((data[i >> 3] >> (7 - (i & 7))) & 1);
  bits.resize(192, 0);
  EXPECT_EQ(ISOAACDEC_compute_CRC16_with_padding(0xFFFF, data, 23, 3, 192), crc_reference(bits));
  bits.resize(11);
  EXPECT_EQ(ISOAACDEC_compute_CRC16_with_padding(0xFFFF, data, 32, 3, 11), crc_reference(bits));
  EXPECT_EQ(ISOAACDEC_compute_CRC16_with_padding(0x1234, nullptr, 32, 0, 56), 0x1234);
  EXPECT_EQ(ISOAACDEC_compute_CRC16_with_padding(0x1234, data, 3, 3, 56), 0x1234);
}

TEST(Block, EscapePrefixes) {
  struct Case {
    int prefix;
    bool ok;
  } cases[] = {{0, true}, {8, true}, {9, true}, {27, true}, {28, false}, {40, false}};
  for (const auto& c : cases) {
    // prefix one-bits, a zero, then prefix + 4 bits of 0101... (room to spare after them).
    std::vector<uint8_t> bytes(16, 0);
    int pos = 0;
    auto put = [&](int b) {
      if (b) bytes[pos >> 3] |= static_cast<uint8_t>(0x80 >> (pos & 7));
      ++pos;
    };
    for (int i = 0; i < c.prefix; ++i) put(1);
    put(0);
    uint64_t low = 0;
    for (int i = 0; i < c.prefix + 4; ++i) {
      put(i & 1);
      low = (low << 1) | (i & 1);
    }
    qvx_aac_dec::BitReader bs;
    bs.set(bytes.data(), static_cast<uint32_t>(bytes.size()));
    int32_t q = -16;
    EXPECT_EQ(qvx_aac_dec::getescape(&bs, &q), c.ok) << c.prefix;
    if (c.ok && c.prefix < 27) {
      EXPECT_EQ(q, -static_cast<int64_t>((uint64_t{1} << (c.prefix + 4)) + low));
    }
  }
}

}  // namespace
