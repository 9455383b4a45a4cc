// Damaged input under AddressSanitizer and UBSan (this executable compiles the decoder's sources
// with both): truncated and bit-flipped streams, fed whole or picture by picture at full and
// reduced sizes, give results and never a fault.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "tools/testing/testing.h"

#include "tv-app/decoders/mpeg2/mvd.h"
#include "tv-app/decoders/mpeg2/tests/mpeg2_fixtures.h"

namespace mpeg2_test {
namespace {

// The picture size and the two scale switches that decode_damaged gives the decoder before any
// data.
struct Config {
  int width, height;  // configured picture size
  // Values for MVD_ITEM_DOWN_SCALE_HORI and MVD_ITEM_DOWN_SCALE_VERT. Throughout the tests a 1
  // goes with a halved size in that direction: 720x480 with vert 1 is configured as 720x240.
  int hori, vert;
};

// Decodes `es` in chunks of `chunk` bytes; every result must be one the interface defines.
int decode_damaged(const std::vector<uint8_t>& es, const Config& c, size_t chunk) {
  MVD_HANDLE h = nullptr;
  EXPECT_EQ(MVD_createHandle(&h), MVD_OK);
  int32_t flush = MVD_NO_DATA_FLUSH, all = MVD_PICT_TYPE_ALL, fmt = MVD_FORMAT_YV12_TEXTURE;
  MVD_setConfigure(h, MVD_ITEM_NO_DATA_INPUT, &flush, nullptr);
  MVD_setConfigure(h, MVD_ITEM_OUTPUT_PICT_TYPE, &all, nullptr);
  MVD_setConfigure(h, MVD_ITEM_OUTPUT_FORMAT, &fmt, nullptr);
  MVD_setConfigure(h, MVD_ITEM_DOWN_SCALE_HORI, &c.hori, nullptr);
  MVD_setConfigure(h, MVD_ITEM_DOWN_SCALE_VERT, &c.vert, nullptr);
  MVD_setConfigure(h, MVD_ITEM_PICTURE_SIZE, &c.width, &c.height);
  EXPECT_EQ(MVD_detectConfigure(h), MVD_OK);
  uint64_t size = 0;
  MVD_getConfigure(h, MVD_ITEM_OUT_BUF_SIZE, &size, nullptr);
  // Exactly the size the decoder reports for this configuration, so AddressSanitizer catches a
  // write just past the configured output.
  std::vector<uint8_t> tex(size);
  int frames = 0;
  auto ok = [](int32_t r) { return r == MVD_OK || r == MVD_NEED_DATA; };
  // `chunk` must not be 0 or the loop would never advance, which is why callers add 1 to their
  // random sizes. An empty stream skips the loop and goes straight to the drain below.
  for (size_t off = 0; off < es.size(); off += chunk) {
    int32_t r = MVD_decode(h, es.data() + off, std::min(chunk, es.size() - off), tex.data());
    // One chunk can complete several pictures. Calls with size 0 fetch the rest until the result
    // is no longer MVD_OK, and each MVD_OK counts as one frame.
    for (; r == MVD_OK; r = MVD_decode(h, es.data(), 0, tex.data())) ++frames;
    EXPECT_TRUE(ok(r)) << r;
  }
  int32_t r;
  // The null pointer marks the end of the stream, and the pictures still held come out one per
  // call. The guard bounds the loop, so a decoder that keeps returning pictures cannot hang the
  // test.
  for (int guard = 0; (r = MVD_decode(h, nullptr, 0, tex.data())) == MVD_OK && guard < 1000; ++guard) ++frames;
  EXPECT_TRUE(ok(r)) << r;
  MVD_releaseConfigure(h);
  MVD_deleteHandle(h);
  return frames;
}

struct Fixture {
  const char* name;
  int width, height, frames;
  const char* args;
};
// SizesOtherThanConfigured picks entries 0 and 2 by index as its small and large stream, so keep
// their positions when adding fixtures.
const Fixture kFixtures[] = {
    {"rob_sd_interlaced.m2v", 720, 480, 7,
     "-vf setfield=tff -c:v mpeg2video -flags +ildct+ilme -top 1 -g 6 -bf 2 -intra_vlc 1 -alternate_scan 1 "
     "-non_linear_quant 1 -qmax 28 -b:v 4M -f mpeg2video"},
    {"rob_mpeg1.m1v", 352, 288, 6, "-c:v mpeg1video -g 4 -bf 2 -q:v 6 -f mpeg1video"},
    {"rob_hd.m2v", 1440, 1080, 3, "-vf setfield=tff -c:v mpeg2video -flags +ildct+ilme -g 3 -bf 1 -b:v 10M -f mpeg2video"},
};

TEST(Robustness, TruncatedAndBitFlippedStreams) {
  // A fixed seed repeats the same damage for the same streams. The fixtures share this generator,
  // so changing the number of draws for one changes the damage done to those after it.
  std::mt19937 rng(1234);
  for (const Fixture& f : kFixtures) {
    std::vector<uint8_t> es = make_stream(f.name, f.width, f.height, f.frames, f.args);
    ASSERT_GT(es.size(), 1000u) << f.name;
    // Full size, half height, half size both ways and half width, taken in turn by `% 4` below.
    const Config configs[] = {{f.width, f.height, 0, 0}, {f.width, f.height / 2, 0, 1},
                              {f.width / 2, f.height / 2, 1, 1}, {f.width / 2, f.height, 1, 0}};
    // The undamaged stream first: every frame comes out.
    EXPECT_EQ(decode_damaged(es, configs[0], 65536), f.frames) << f.name;
    // The 1440-wide stream gets fewer rounds because its pictures cost more to decode. Its 4 flip
    // rounds still reach all four configurations.
    const bool big = f.width > 720;
    const int truncations = big ? 3 : 12, flips = big ? 4 : 24;
    for (int t = 0; t < truncations; ++t) {
      // The cut keeps 0 to size - 1 bytes, so it can fall anywhere, even inside a start code, or
      // leave nothing.
      std::vector<uint8_t> cut(es.begin(), es.begin() + (rng() % es.size()));
      decode_damaged(cut, configs[t % 4], 1 + rng() % 20000);
    }
    for (int n = 0; n < flips; ++n) {
      // A fresh copy each round, so damage does not add up from one round to the next.
      std::vector<uint8_t> bad = es;
      int count = 1 + int(rng() % 40);
      for (int k = 0; k < count; ++k) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
      if (n % 3 == 0)  // a burst of garbage inside the data
        for (size_t k = 0, at = rng() % bad.size(); k < 64 && at + k < bad.size(); ++k) bad[at + k] = uint8_t(rng());
      // Odd rounds feed the whole stream in one call, even rounds feed chunks of 1 to 5000 bytes.
      decode_damaged(bad, configs[n % 4], n % 2 ? bad.size() : 1 + rng() % 5000);
    }
  }
}

// Field pictures from esgen, damaged the same way.
TEST(Robustness, DamagedFieldPictures) {
  const std::string src = stream_path("rob_fields.yuv"), path = stream_path("rob_fields.m2v");
  std::ostringstream cmd;
  cmd << QUARN_TEST_FFMPEG << " -nostdin -loglevel error -y -f lavfi -i testsrc2=s=352x288:r=30000/1001"
      << " -frames:v 3 -f rawvideo -pix_fmt yuv420p '" << src << "' && '" << tool("esgen") << "' mpeg2-fields '"
      << src << "' 352 288 '" << path << "'";
  ASSERT_EQ(run(cmd.str()), 0);
  std::vector<uint8_t> es = quarn::testing::read_bytes(path);
  ASSERT_GT(es.size(), 1000u);
  // Three source frames must give three results, so the two fields of a frame count as one
  // picture.
  EXPECT_EQ(decode_damaged(es, Config{352, 288, 0, 0}, 65536), 3);
  std::mt19937 rng(99);
  const Config configs[] = {{352, 288, 0, 0}, {352, 144, 0, 1}, {176, 144, 1, 1}, {176, 288, 1, 0}};
  for (int n = 0; n < 24; ++n) {
    // Every fourth round also truncates the stream, possibly to nothing. The `!bad.empty()` test
    // in the next loop then prevents a remainder by zero.
    std::vector<uint8_t> bad(es.begin(), es.begin() + (n % 4 == 0 ? rng() % es.size() : es.size()));
    for (int k = 0, count = 1 + int(rng() % 30); k < count && !bad.empty(); ++k) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
    decode_damaged(bad, configs[n % 4], 1 + rng() % 8000);
  }
}

// Streams whose sizes differ from the configuration: a texture smaller than the pictures, and
// a second sequence larger than the stores made for the first.
TEST(Robustness, SizesOtherThanConfigured) {
  const Fixture& sd = kFixtures[0];
  const Fixture& hd = kFixtures[2];
  std::vector<uint8_t> a = make_stream(sd.name, sd.width, sd.height, sd.frames, sd.args);
  std::vector<uint8_t> b = make_stream(hd.name, hd.width, hd.height, hd.frames, hd.args);
  // No frame count is expected here: decode_damaged checks only that each result is a defined one.
  for (Config c : {Config{720, 480, 0, 0}, Config{720, 240, 0, 1}, Config{360, 240, 1, 1}, Config{64, 64, 0, 0}})
    decode_damaged(b, c, 65536);
  std::vector<uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  // Both sequences pass through one handle, so the decoder meets the larger size while holding
  // state from the smaller.
  for (Config c : {Config{720, 480, 0, 0}, Config{360, 240, 1, 1}}) decode_damaged(both, c, 65536);
  // The opposite order: stores made for 1440x1080 are followed by a 720x480 sequence.
  std::vector<uint8_t> shrink = b;
  shrink.insert(shrink.end(), a.begin(), a.end());
  decode_damaged(shrink, Config{1440, 1080, 0, 0}, 65536);
}

}  // namespace
}  // namespace mpeg2_test
