// Truncated and bit-flipped streams under AddressSanitizer and UBSan (this executable compiles
// the decoder's sources again with both): every call gives a result, never a crash, and never
// more PCM than item 4.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/qvaacd.h"
#include "tv-app/decoders/aac/tests/aac_test_util.h"

using namespace aac_test;

namespace {

struct Stream {
  const char* name;
  int channels;
  const char* args;
};

const Stream kStreams[] = {
    {"san_lc", 2, "-b:a 96k -aac_pns 0"},
    {"san_51", 6, "-b:a 192k"},
    {"san_main", 2, "-b:a 96k -profile:a aac_main -aac_pred 1"},
    {"san_mono", 1, "-b:a 24k"},
};

std::vector<uint8_t> fixture(const Stream& s) {
  Fixture f;
  f.name = s.name;
  f.channels = s.channels;
  f.args = s.args;
  f.seconds = 0.6;
  return quarn::testing::read_bytes(make_adts(f));
}

// Feeds data in chunks of the given sizes (cycled), checking every call's output bound; the
// output buffer is exactly item 4 long, so a write past it is caught by the sanitizer.
void feed(const std::vector<uint8_t>& data, const std::vector<size_t>& chunks, bool multichannel, bool lc_tools,
          uint32_t item3) {
  QVAACD_HANDLE h = nullptr;
  ASSERT_EQ(QVAACD_createHandle(&h), 0);
  QVAACD_setConfigure(h, QVAACD_ITEM_MAX_INPUT, item3, nullptr);
  QVAACD_setConfigure(h, QVAACD_ITEM_DOWNMIX, multichannel ? 0 : 1, nullptr);
  QVAACD_setConfigure(h, QVAACD_ITEM_SBR, 1, nullptr);
  QVAACD_setConfigure(h, QVAACD_ITEM_LC_TOOLS, lc_tools ? 1 : 0, nullptr);
  QVAACD_detectConfigure(h);
  uint32_t bound = 0;
  ASSERT_EQ(QVAACD_getConfigure(h, QVAACD_ITEM_MAX_OUTPUT, &bound, nullptr), 0);
  std::vector<uint8_t> out(bound);
  size_t pos = 0, k = 0;
  while (pos < data.size()) {
    size_t n = std::min(chunks[k++ % chunks.size()], data.size() - pos);
    uint64_t w = 0;
    int32_t r = QVAACD_decode(h, data.data() + pos, n, out.data(), &w);
    ASSERT_LE(w, bound);
    ASSERT_TRUE(r == 0 || r == 5 || r == 11 || r == 12) << r;
    pos += n;
  }
  uint64_t w = 0;
  static const uint8_t none = 0;
  for (int i = 0; i < 4; ++i) {
    QVAACD_decode(h, &none, 0, out.data(), &w);
    ASSERT_LE(w, bound);
  }
  QVAACD_releaseConfigure(h);
  QVAACD_deleteHandle(h);
}

TEST(Sanitize, TruncatedStreams) {
  for (const auto& s : kStreams) {
    auto data = fixture(s);
    ASSERT_GT(data.size(), 1000u) << s.name;
    auto frames = adts_frames(data);
    // Every frame cut short, fed frame by frame as the stream layer does.
    std::mt19937 rng(7);
    for (size_t cut_at = 0; cut_at < frames.size(); cut_at += 3) {
      std::vector<uint8_t> cut;
      for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        size_t keep = i == cut_at ? rng() % f.size() : f.size();
        cut.insert(cut.end(), f.begin(), f.begin() + keep);
      }
      feed(cut, {frames[0].size(), 3, 700, 5000}, s.channels == 6, true, 12288);
    }
    // The whole stream cut at many lengths.
    for (size_t len = 1; len < data.size(); len += data.size() / 17 + 1)
      feed(std::vector<uint8_t>(data.begin(), data.begin() + len), {len}, false, false, 12288);
  }
}

TEST(Sanitize, BitFlippedStreams) {
  std::mt19937 rng(12345);
  for (const auto& s : kStreams) {
    auto data = fixture(s);
    ASSERT_GT(data.size(), 1000u);
    for (int variant = 0; variant < 60; ++variant) {
      auto bad = data;
      int flips = 1 + static_cast<int>(rng() % 24);
      for (int i = 0; i < flips; ++i) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      std::vector<size_t> chunks = {1 + rng() % 900, 1 + rng() % 3000, 1 + rng() % 64};
      feed(bad, chunks, variant & 1, variant & 2, variant % 5 == 0 ? 0 : 12288);
    }
    // Random bytes with syncwords sprinkled in, and a run of headers claiming odd lengths.
    std::vector<uint8_t> noise(20000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    for (size_t i = 0; i + 1 < noise.size(); i += 1 + rng() % 300) {
      noise[i] = 0xFF;
      noise[i + 1] = 0xF1;
    }
    feed(noise, {4096, 100, 1}, true, true, 12288);
  }
}

}  // namespace
