// The transcoder front end through its C interface: the result codes of every state, the
// encoder's refusal of a configuration passed on by the lock, the GOP adjuster on 15-, 60- and
// 6-frame GOPs and an open first GOP, a chunk that ends inside a picture, and the same bytes
// whether a call carries one picture or the whole stream.
#include <gtest/gtest.h>

#include <vector>

#include "disc-writer/video-transcoder/frontend/mvt_transcoder.h"
#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"

namespace {

struct Handle {
  QVX_MVT_HANDLE h = nullptr;
  Handle() { EXPECT_EQ(QVX_MVT_createHandle(&h), 0); }
  ~Handle() {
    uint8_t* out = nullptr;
    uint32_t n = 0;
    QVX_MVT_unlockConfig(h, &out, &n);
    QVX_MVT_destroyHandle(h);
  }
  int32_t set(long item, int32_t a, const int32_t* b = nullptr) { return QVX_MVT_setConfig(h, item, &a, b); }
  // The filter's configuration: MPEG type 1, 720 x 480, `rate` bit/s.
  int32_t configure(int32_t rate) {
    const int32_t height = 480;
    int32_t r = set(QVX_MVT_MPEG_TYPE, 1);
    if (!r) r = set(QVX_MVT_DISPLAY_SIZE, 720, &height);
    if (!r) r = set(QVX_MVT_TARGET_BITRATE, rate);
    return r;
  }
};

TEST(MvtTranscoder, ResultCodes) {
  uint8_t byte = 0, *out = nullptr;
  uint32_t n = 0;
  int32_t v = 1;
  EXPECT_EQ(QVX_MVT_createHandle(nullptr), 1);
  EXPECT_EQ(QVX_MVT_setConfig(nullptr, 3, &v, nullptr), 1);
  EXPECT_EQ(QVX_MVT_getConfig(nullptr, 3, &v, nullptr), 1);
  EXPECT_EQ(QVX_MVT_lockConfig(nullptr), 1);
  EXPECT_EQ(QVX_MVT_makePictures(nullptr, &byte, 1, &out, &n), 1);
  EXPECT_EQ(QVX_MVT_unlockConfig(nullptr, &out, &n), 1);
  EXPECT_EQ(QVX_MVT_destroyHandle(nullptr), 1);

  Handle t;
  EXPECT_EQ(QVX_MVT_setConfig(t.h, 3, nullptr, nullptr), 1);
  EXPECT_EQ(t.set(QVX_MVT_DISPLAY_SIZE, 720), 1);  // no height
  EXPECT_EQ(t.set(99, 0), 4);
  EXPECT_EQ(t.set(QVX_MVT_SUB_GOP, 1), 4);
  EXPECT_EQ(t.set(QVX_MVT_SUB_GOP, 0), 0);
  EXPECT_EQ(t.set(QVX_MVT_VERSION, 0), 4);
  EXPECT_EQ(t.set(QVX_MVT_HIGHEST_BITRATE, 0), 4);
  uint64_t version = 0;
  EXPECT_EQ(QVX_MVT_getConfig(t.h, QVX_MVT_VERSION, &version, nullptr), 0);
  EXPECT_EQ(version, 0x3000101u);
  for (long item : {QVX_MVT_VERSION, QVX_MVT_PROGRESSIVE, QVX_MVT_KEEP_FULL_FRAME})
    EXPECT_EQ(QVX_MVT_getConfig(t.h, item, nullptr, nullptr), 1) << item;
  EXPECT_EQ(QVX_MVT_getConfig(t.h, 99, &v, nullptr), 4);
  ASSERT_EQ(t.configure(6000000), 0);
  EXPECT_EQ(t.set(QVX_MVT_KEEP_FULL_FRAME, 1), 0);
  EXPECT_EQ(t.set(QVX_MVT_PROGRESSIVE, 0), 0);
  int32_t flag = -1;
  EXPECT_EQ(QVX_MVT_getConfig(t.h, QVX_MVT_KEEP_FULL_FRAME, &flag, nullptr), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(QVX_MVT_getConfig(t.h, QVX_MVT_PROGRESSIVE, &flag, nullptr), 0);
  EXPECT_EQ(flag, 0);

  EXPECT_EQ(QVX_MVT_makePictures(t.h, &byte, 1, &out, &n), 3);  // not locked
  EXPECT_EQ(QVX_MVT_unlockConfig(t.h, &out, &n), 5);
  ASSERT_EQ(QVX_MVT_lockConfig(t.h), 0);
  EXPECT_EQ(QVX_MVT_lockConfig(t.h), 6);
  // Item 33 reads back the encoder's bit rate (its item 34), in any state.
  int32_t rate = 0, maximum = 0;
  EXPECT_EQ(QVX_MVT_getConfig(t.h, QVX_MVT_TARGET_BITRATE, &rate, &maximum), 0);
  EXPECT_EQ(rate, 6000000);
  EXPECT_EQ(t.set(QVX_MVT_MPEG_TYPE, 1), 6);
  EXPECT_EQ(QVX_MVT_makePictures(t.h, nullptr, 1, &out, &n), 9);
  EXPECT_EQ(QVX_MVT_makePictures(t.h, &byte, 0, &out, &n), 9);
  EXPECT_EQ(QVX_MVT_makePictures(t.h, &byte, 1, nullptr, &n), 9);
  EXPECT_EQ(QVX_MVT_makePictures(t.h, &byte, 1, &out, nullptr), 9);
  EXPECT_EQ(QVX_MVT_unlockConfig(t.h, nullptr, &n), 9);
  EXPECT_EQ(QVX_MVT_unlockConfig(t.h, &out, &n), 0);
  // Unlocked again, it can be configured and locked anew.
  EXPECT_EQ(t.configure(6000000), 0);
  EXPECT_EQ(QVX_MVT_lockConfig(t.h), 0);
}

// A bit rate below MPEG type 1's range: the lock hands on the encoder's refusal and the handle
// stays unlocked, so pictures are refused rather than turned into no video.
TEST(MvtTranscoder, RefusedConfigurationKeepsTheHandleUnlocked) {
  Handle t;
  t.configure(1000000);
  EXPECT_EQ(QVX_MVT_lockConfig(t.h), 4);
  uint8_t byte = 0, *out = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(QVX_MVT_makePictures(t.h, &byte, 1, &out, &n), 3);
  EXPECT_EQ(QVX_MVT_unlockConfig(t.h, &out, &n), 5);
}

// One picture as the adjuster sees it and gives it back.
struct Pic {
  uint32_t type, tr;
};

// The source's pictures (I and P, frame pictures without repeat_first_field) through an
// adjuster with MPEG type 1's bounds (18, 12): the output types and temporal references.
std::vector<Pic> adjust(const std::vector<Pic>& in, bool closed, std::vector<int32_t>* bits = nullptr) {
  TemporalReferenceAdjuster a;
  a.SetBound(18, 12);
  a.Initialize();
  std::vector<Pic> out;
  for (Pic p : in) {
    int32_t b = 900;
    a.Adjust(&p.type, &p.tr, &b, closed, 0, 0, 0, 1);
    out.push_back(p);
    if (bits) bits->push_back(b);
  }
  return out;
}

// GOPs of `length` frames, I then P pictures numbered from 0, `count` GOPs.
std::vector<Pic> gops(int length, int count) {
  std::vector<Pic> in;
  for (int g = 0; g < count; ++g)
    for (int i = 0; i < length; ++i) in.push_back({i == 0 ? 1u : 2u, uint32_t(i)});
  return in;
}

TEST(MvtTranscoder, AdjusterKeepsCutsAndJoinsGops) {
  {
    // 15 frames (30 fields, between 24 and 36): nothing changes.
    const auto in = gops(15, 3);
    const auto out = adjust(in, true);
    for (size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(out[i].type, in[i].type) << i;
      EXPECT_EQ(out[i].tr, in[i].tr) << i;
    }
  }
  {
    // 60 frames: an I picture starts a new output GOP before 36 fields, numbered from 0 on.
    std::vector<int32_t> bits;
    const auto out = adjust(gops(60, 2), true, &bits);
    size_t last = 0;
    for (size_t i = 1; i < out.size(); ++i) {
      if (out[i].type != 1) continue;
      EXPECT_LT(2 * (i - last), 36u) << i;
      EXPECT_GE(2 * (i - last), 24u) << i;
      EXPECT_EQ(out[i].tr, 0u) << i;
      if (i % 60) EXPECT_EQ(bits[i], 0) << i;  // a P made an I: no bit figure
      last = i;
    }
    for (size_t i = 1; i < out.size(); ++i)
      if (out[i].type == 2) EXPECT_EQ(out[i].tr, out[i - 1].tr + 1) << i;
  }
  {
    // 6 frames (12 fields): every second I picture continues the GOP as a P picture, numbered
    // on, with its bit figure scaled by 16 / 9.
    std::vector<int32_t> bits;
    const auto out = adjust(gops(6, 4), true, &bits);
    for (size_t g = 0; g < 4; ++g) {
      EXPECT_EQ(out[g * 6].type, g % 2 ? 2u : 1u) << g;
      for (size_t i = 0; i < 6; ++i) EXPECT_EQ(out[g * 6 + i].tr, (g % 2) * 6 + i) << g << " " << i;
    }
    EXPECT_EQ(bits[6], 900 * 16 / 9);
    EXPECT_EQ(bits[12], 900);
  }
  {
    // An open first GOP is numbered from its I picture (temporal reference 2 here); a closed
    // one keeps its numbers.
    const std::vector<Pic> in = {{1, 2}, {2, 5}, {3, 3}, {3, 4}};
    const auto open = adjust(in, false), closed = adjust(in, true);
    EXPECT_EQ(open[0].tr, 0u);
    EXPECT_EQ(open[1].tr, 3u);
    EXPECT_EQ(open[2].tr, 1u);
    EXPECT_EQ(closed[0].tr, 2u);
    EXPECT_EQ(closed[1].tr, 5u);
  }
}

// A chunk that ends inside a picture gives nothing for it, nor does the rest of it; the
// user-data start code alone then ends its last slice. Every picture of a short stream comes out, and FFmpeg decodes the result.
TEST(MvtTranscoder, ChunkEndingInsideAPictureThenThePush) {
  const std::string path = mvt_test::ffmpeg_stream("testsrc2=size=720x480:rate=30000/1001",
                                                   "-frames:v 3 -c:v mpeg2video -b:v 4M -g 15 -bf 0 -f mpeg2video");
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> es = mvt_test::bytes_of(path);
  const std::vector<size_t> pictures = mvt_test::start_codes(es, 0x00);
  ASSERT_EQ(pictures.size(), 3u);
  Handle t;
  ASSERT_EQ(t.configure(6000000), 0);
  ASSERT_EQ(QVX_MVT_lockConfig(t.h), 0);
  std::vector<uint8_t> stream;
  uint8_t* out = nullptr;
  uint32_t n = 0;
  // The headers and the first picture but its last 100 bytes.
  const size_t cut = pictures[1] - 100;
  ASSERT_EQ(QVX_MVT_makePictures(t.h, es.data(), uint32_t(cut), &out, &n), 0);
  EXPECT_EQ(n, 0u);
  static const uint8_t kPush[4] = {0, 0, 1, 0xB2};
  // The rest of it: complete, but nothing ends its last slice yet.
  ASSERT_EQ(QVX_MVT_makePictures(t.h, es.data() + cut, uint32_t(pictures[1] - cut), &out, &n), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(QVX_MVT_makePictures(t.h, kPush, 4, &out, &n), 0);
  ASSERT_GT(n, 0u);
  stream.insert(stream.end(), out, out + n);
  ASSERT_EQ(QVX_MVT_makePictures(t.h, es.data() + pictures[1], uint32_t(es.size() - pictures[1]), &out, &n), 0);
  stream.insert(stream.end(), out, out + n);
  ASSERT_EQ(QVX_MVT_makePictures(t.h, kPush, 4, &out, &n), 0);
  stream.insert(stream.end(), out, out + n);
  const std::string written = mvt_test::write_temp(stream, "front_end.m2v");
  EXPECT_EQ(mvt_test::ffmpeg_frames(written, 720, 480).frames.size(), 3u);
}

// The bytes of a transcode of `es` cut before each offset of `ends`, a chunk that yields
// nothing followed by the push, as the filter does; the last chunk always is, which ends the
// last picture.
std::vector<uint8_t> transcode(const std::vector<uint8_t>& es, const std::vector<size_t>& ends) {
  Handle t;
  std::vector<uint8_t> stream;
  if (t.configure(6000000) != 0 || QVX_MVT_lockConfig(t.h) != 0) return stream;
  static const uint8_t kPush[4] = {0, 0, 1, 0xB2};
  size_t at = 0;
  for (size_t k = 0; k <= ends.size(); ++k) {
    const size_t end = k < ends.size() ? ends[k] : es.size();
    if (end <= at) continue;
    uint8_t* out = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(QVX_MVT_makePictures(t.h, es.data() + at, uint32_t(end - at), &out, &n), 0);
    if (n) stream.insert(stream.end(), out, out + n);
    if (n == 0 || end == es.size()) {
      n = 0;
      EXPECT_EQ(QVX_MVT_makePictures(t.h, kPush, 4, &out, &n), 0);
      if (n) stream.insert(stream.end(), out, out + n);
    }
    at = end;
  }
  return stream;
}

// With two processors or more the encoder codes a picture while the decoder goes on with the
// next one; a call that decodes many pictures (the whole stream) makes the bytes a call per
// picture makes, and every picture comes out.
TEST(MvtTranscoder, WholeStreamInOneCallMatchesOnePicturePerCall) {
  const std::string path = mvt_test::ffmpeg_stream("testsrc2=size=720x480:rate=30000/1001",
                                                   "-frames:v 12 -c:v mpeg2video -b:v 4M -g 6 -bf 2 -f mpeg2video");
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> es = mvt_test::bytes_of(path);
  std::vector<size_t> pictures = mvt_test::start_codes(es, 0x00);
  ASSERT_EQ(pictures.size(), 12u);
  pictures.erase(pictures.begin());  // the first chunk holds the headers and the first picture
  const mvt_test::ScopedProcessors narrow(2);
  if (!narrow.ok()) GTEST_SKIP() << "fewer than two processors";
  const std::vector<uint8_t> whole = transcode(es, {});
  const std::vector<uint8_t> perPicture = transcode(es, pictures);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(whole, perPicture);
  const std::string written = mvt_test::write_temp(whole, "front_end_whole.m2v");
  EXPECT_EQ(mvt_test::ffmpeg_frames(written, 720, 480).frames.size(), 12u);
}

}  // namespace
