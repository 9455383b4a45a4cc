// The MVD_ interface: items and results, calling orders, the one-picture delay, the output
// decision (flush, sequence end, I-picture mode, free position, reference-only decoding,
// B skip) and the faults it guards against (held-input cap, sequence size change, uncleared
// stores).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>

#include "tv-app/decoders/mpeg2/mvd.h"
#include "tv-app/decoders/mpeg2/tests/mpeg2_fixtures.h"

namespace mpeg2_test {
namespace {

const char* kSdArgs = "-c:v mpeg2video -g 6 -bf 2 -q:v 4 -f mpeg2video";

std::vector<uint8_t> sd_stream() { return make_stream("sd720.m2v", 720, 480, 12, kSdArgs); }

// The stream cut as the stream layer's buffer manager hands it over: each chunk one picture
// with the sequence and GOP headers before it, without the following start code.
std::vector<std::vector<uint8_t>> split_pictures(const std::vector<uint8_t>& es) {
  std::vector<size_t> starts;
  bool pending = false;  // a sequence or GOP header already opened the next chunk
  for (size_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    uint8_t c = es[i + 3];
    if (c == 0xB3 || c == 0xB8) {
      if (!pending) starts.push_back(i);
      pending = true;
    } else if (c == 0x00) {
      if (!pending) starts.push_back(i);
      pending = false;
    }
  }
  std::vector<std::vector<uint8_t>> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    out.emplace_back(es.begin() + starts[k], es.begin() + end);
  }
  return out;
}

std::vector<uint8_t> without_end_code(std::vector<uint8_t> es) {
  if (es.size() >= 4 && es[es.size() - 4] == 0 && es[es.size() - 3] == 0 && es[es.size() - 2] == 1 &&
      es.back() == 0xB7)
    es.resize(es.size() - 4);
  return es;
}

struct Decoder {
  MVD_HANDLE h = nullptr;
  std::vector<uint8_t> tex;
  Decoder() { EXPECT_EQ(MVD_createHandle(&h), MVD_OK); }
  ~Decoder() {
    MVD_releaseConfigure(h);
    MVD_deleteHandle(h);
  }
  int32_t set(int32_t item, int32_t v) { return MVD_setConfigure(h, item, &v, nullptr); }
  int32_t set2(int32_t item, int32_t a, int32_t b) { return MVD_setConfigure(h, item, &a, &b); }
  int32_t geti(int32_t item) {
    int32_t v = -1;
    EXPECT_EQ(MVD_getConfigure(h, item, &v, nullptr), MVD_OK);
    return v;
  }
  // The calling order of both callers: 15, 3, 1, 40, 44, 5, detect, then item 8.
  void configure(int w, int ht, int no_data = MVD_NO_DATA_REPORT, int type = MVD_PICT_TYPE_ALL) {
    ASSERT_EQ(set(MVD_ITEM_NO_DATA_INPUT, no_data), MVD_OK);
    ASSERT_EQ(set(MVD_ITEM_OUTPUT_PICT_TYPE, type), MVD_OK);
    ASSERT_EQ(set(MVD_ITEM_OUTPUT_FORMAT, MVD_FORMAT_YV12_TEXTURE), MVD_OK);
    ASSERT_EQ(set(MVD_ITEM_DOWN_SCALE_HORI, 0), MVD_OK);
    ASSERT_EQ(set(MVD_ITEM_DOWN_SCALE_VERT, 0), MVD_OK);
    ASSERT_EQ(set2(MVD_ITEM_PICTURE_SIZE, w, ht), MVD_OK);
    ASSERT_EQ(MVD_detectConfigure(h), MVD_OK);
    uint64_t size = 0;
    ASSERT_EQ(MVD_getConfigure(h, MVD_ITEM_OUT_BUF_SIZE, &size, nullptr), MVD_OK);
    tex.assign(size, 0);
  }
  int32_t feed(const std::vector<uint8_t>& bytes) { return MVD_decode(h, bytes.data(), bytes.size(), tex.data()); }
  int32_t more() { return MVD_decode(h, tex.data(), 0, tex.data()); }
  int32_t flush() { return MVD_decode(h, nullptr, 0, tex.data()); }
  // Feeds a whole stream in one call, collecting every frame; drains with NULL when asked.
  int frames_of(const std::vector<uint8_t>& es, bool drain, std::vector<int>* trs = nullptr) {
    int n = 0;
    for (int32_t r = feed(es); r == MVD_OK; r = more()) {
      ++n;
      if (trs) trs->push_back(geti(MVD_ITEM_TEMPORAL_REFERENCE));
    }
    if (drain)
      while (flush() == MVD_OK) {
        ++n;
        if (trs) trs->push_back(geti(MVD_ITEM_TEMPORAL_REFERENCE));
      }
    return n;
  }
};

TEST(Interface, ResultsOfItemsAndStates) {
  EXPECT_EQ(MVD_createHandle(nullptr), MVD_NO_MEMORY);
  EXPECT_EQ(MVD_deleteHandle(nullptr), MVD_OK);
  int32_t v = 14, out = 0;
  EXPECT_EQ(MVD_setConfigure(nullptr, 1, &v, nullptr), MVD_INVALID);
  EXPECT_EQ(MVD_getConfigure(nullptr, 0, &out, nullptr), MVD_INVALID);
  EXPECT_EQ(MVD_detectConfigure(nullptr), MVD_INVALID);
  EXPECT_EQ(MVD_releaseConfigure(nullptr), MVD_INVALID);
  EXPECT_EQ(MVD_decode(nullptr, nullptr, 0, nullptr), MVD_INVALID);

  Decoder d;
  struct SetCase {
    int32_t item, value, value2, result;
  };
  const SetCase before[] = {
      {1, 13, 0, 2},    {1, 10, 0, 0},    {1, 12, 0, 0},   {1, 18, 0, 0},  {1, 21, 0, 0},
      {1, 14, 0, 0},    {2, 1000, 480, 2}, {2, 720, 480, 0}, {3, 11, 0, 2},  {3, 13, 0, 0},
      {15, 18, 0, 2},   {15, 17, 0, 0},   {8, 0, 0, 2},    {10, 0, 0, 2},  {11, 0, 0, 2},
      {12, 0, 0, 2},    {13, 0, 0, 2},    {14, 0, 0, 2},   {99, 0, 0, 2},  {7, 0, 0, 7},
      {6, 0, 0, 7},
  };
  for (const SetCase& c : before) {
    int32_t a = c.value, b = c.value2;
    const void* va = c.item == 6 ? nullptr : &a;
    EXPECT_EQ(MVD_setConfigure(d.h, c.item, va, &b), c.result) << "item " << c.item << " value " << c.value;
  }
  EXPECT_EQ(MVD_setConfigure(d.h, 1, nullptr, nullptr), MVD_INVALID);
  EXPECT_EQ(MVD_getConfigure(d.h, 0, nullptr, nullptr), MVD_INVALID);
  EXPECT_EQ(d.geti(0), 0x02010101);
  EXPECT_EQ(d.geti(1), 14);
  EXPECT_EQ(d.geti(15), 17);
  for (int item : {4, 6, 10, 11, 12, 13, 14, 99}) EXPECT_EQ(MVD_getConfigure(d.h, item, &out, nullptr), MVD_UNKNOWN_QUERY) << item;
  uint64_t size = 0;
  EXPECT_EQ(MVD_getConfigure(d.h, 8, &size, nullptr), MVD_INVALID);  // before detect
  std::vector<uint8_t> buf(16);
  EXPECT_EQ(MVD_decode(d.h, buf.data(), buf.size(), buf.data()), MVD_BAD_STATE);
  EXPECT_EQ(MVD_detectConfigure(d.h), MVD_OK);  // the display size stands in for the picture size
  EXPECT_EQ(MVD_getConfigure(d.h, 8, &size, nullptr), MVD_OK);
  EXPECT_EQ(size, 1024u * 1024u);
  EXPECT_EQ(d.geti(41), 1024);
  for (int item : {1, 2, 3, 5}) EXPECT_EQ(d.set2(item, 14, 480), MVD_BAD_STATE) << item;
  EXPECT_EQ(MVD_setConfigure(d.h, 7, nullptr, nullptr), MVD_BAD_STATE);
  EXPECT_EQ(MVD_decode(d.h, buf.data(), buf.size(), nullptr), MVD_NO_MEMORY);
  EXPECT_EQ(MVD_decode(d.h, buf.data(), buf.size(), buf.data()), MVD_NEED_DATA);
  EXPECT_EQ(MVD_releaseConfigure(d.h), MVD_OK);
  EXPECT_EQ(MVD_decode(d.h, buf.data(), buf.size(), buf.data()), MVD_BAD_STATE);
  EXPECT_EQ(d.geti(15), 16);  // back to its default
}

TEST(Interface, TextureStrideAndBufferSize) {
  struct Case {
    int w, h;
    int32_t stride;
  };
  for (Case c : {Case{1440, 1080, 2048}, Case{720, 480, 1024}, Case{1920, 540, 2048}, Case{352, 288, 512}}) {
    Decoder d;
    d.configure(c.w, c.h);
    EXPECT_EQ(d.geti(41), c.stride) << c.w << "x" << c.h;
    EXPECT_EQ(d.tex.size(), uint64_t(c.stride) * uint64_t(c.stride));
  }
}

// Only formats with a frame writer are accepted at commit: the others would report frames
// that were never written.
TEST(Interface, FormatsWithoutWriterAreRefusedAtDetect) {
  for (int32_t fmt : {10, 12, 18, 19, 20, 21, 11, 22, 14}) {
    Decoder d;
    d.set(3, 13);
    d.set(1, fmt);
    d.set2(5, 720, 480);
    bool writer = fmt == 11 || fmt == 22 || fmt == 14;
    EXPECT_EQ(MVD_detectConfigure(d.h), writer ? MVD_OK : MVD_BAD_STATE) << "format " << fmt;
  }
}

TEST(Interface, OnePictureDelayWhenFedPictureByPicture) {
  auto chunks = split_pictures(without_end_code(sd_stream()));
  ASSERT_EQ(chunks.size(), 12u);
  Decoder d;
  d.configure(720, 480);
  std::vector<int32_t> results;
  for (auto& p : chunks) results.push_back(d.feed(p));
  // I (incomplete), I decoded without a frame, then one frame per call.
  EXPECT_EQ(results[0], MVD_NEED_DATA);
  EXPECT_EQ(results[1], MVD_NEED_DATA);
  for (size_t i = 2; i < results.size(); ++i) EXPECT_EQ(results[i], MVD_OK) << i;
  // With item 15 = 17 an empty call only reports.
  EXPECT_EQ(d.flush(), MVD_NEED_DATA);
}

TEST(Interface, EmptyCallsDrainTheLastFrames) {
  auto es = without_end_code(sd_stream());
  Decoder d;
  d.configure(720, 480, MVD_NO_DATA_FLUSH);
  std::vector<int> trs;
  EXPECT_EQ(d.frames_of(es, true, &trs), 12);
  EXPECT_EQ(d.flush(), MVD_NEED_DATA);
  // The stream ends with a GOP coded I(1) B(0): the B frame, then the I frame from the flush,
  // which reports the I picture and not the B decoded last.
  ASSERT_EQ(trs.size(), 12u);
  EXPECT_EQ(trs[10], 0);
  EXPECT_EQ(trs[11], 1);
  EXPECT_EQ(d.geti(MVD_ITEM_PICTURE_CODING_TYPE), 1);
}

TEST(Interface, SequenceEndCodeWritesTheHeldReference) {
  auto es = sd_stream();
  {
    Decoder d;
    d.configure(720, 480, MVD_NO_DATA_REPORT);
    EXPECT_EQ(d.frames_of(es, false), 10);  // the last B and the last reference stay held
  }
  es.insert(es.end(), {0x00, 0x00, 0x01, 0xB7});
  Decoder d;
  d.configure(720, 480, MVD_NO_DATA_REPORT);
  EXPECT_EQ(d.frames_of(es, false), 12);
}

// In the I-picture mode each I picture writes the previous I frame; items 33 and 34 describe
// that frame, and the last I frame comes with the flush.
TEST(Interface, IPictureModeReportsTheFrameWritten) {
  auto es = without_end_code(sd_stream());
  Frames ref = reference_frames(stream_path("sd720.m2v"), 720, 480);
  ASSERT_EQ(ref.planes.size(), 12u);
  DecodeOptions o;
  o.pict_type = MVD_PICT_TYPE_I_ONLY;
  Frames got = decode(es, 720, 480, o);
  // I pictures at display positions 0, 6 and 11 (temporal references 0, 2 and 1: the later
  // GOPs open with B pictures).
  ASSERT_EQ(got.planes.size(), 3u);
  const size_t display[3] = {0, 6, 11};
  const int tr[3] = {0, 2, 1};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got.picture_coding_type[i], 1);
    EXPECT_EQ(got.temporal_reference[i], tr[i]);
    EXPECT_GE(luma_psnr(ref.planes[display[i]], got.planes[i], 720, 480), 50.0) << i;
  }
}

TEST(Interface, FreePositionRefDecodeAndBSkip) {
  auto es = without_end_code(sd_stream());
  {
    Decoder d;
    d.configure(720, 480, MVD_NO_DATA_FLUSH);
    int32_t count = 2;
    ASSERT_EQ(MVD_setConfigure(d.h, MVD_ITEM_FREE_POSITION, nullptr, &count), MVD_OK);
    EXPECT_EQ(d.frames_of(es, true), 10);
  }
  {
    Decoder d;
    d.configure(720, 480, MVD_NO_DATA_FLUSH);
    d.set(MVD_ITEM_B_SKIP, 3);
    EXPECT_EQ(d.frames_of(es, true), 9);
  }
  {
    Decoder d;
    d.configure(720, 480, MVD_NO_DATA_FLUSH);
    ASSERT_EQ(MVD_setConfigure(d.h, MVD_ITEM_REF_DECODE_ON, nullptr, nullptr), MVD_OK);
    auto chunks = split_pictures(es);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(d.feed(chunks[i]), MVD_NEED_DATA) << i;
    ASSERT_EQ(MVD_setConfigure(d.h, MVD_ITEM_REF_DECODE_OFF, nullptr, nullptr), MVD_OK);
    EXPECT_EQ(MVD_setConfigure(d.h, MVD_ITEM_REF_DECODE_OFF, nullptr, nullptr), MVD_BAD_STATE);
    int frames = 0;
    for (size_t i = 6; i < chunks.size(); ++i)
      for (int32_t r = d.feed(chunks[i]); r == MVD_OK; r = d.more()) ++frames;
    while (d.flush() == MVD_OK) ++frames;
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 6);
  }
}

// Bytes in which no picture ever completes are dropped past a cap instead of growing the held
// input without bound; a stream fed afterwards decodes as usual.
TEST(Interface, HeldInputIsCapped) {
  Decoder d;
  d.configure(720, 480, MVD_NO_DATA_FLUSH);
  std::vector<uint8_t> junk(1 << 20, 0x55);
  junk[0] = 0;
  junk[1] = 0;
  junk[2] = 1;
  junk[3] = 0;  // one picture start code, never followed by another
  auto in_use = [] {
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;  // heap and mmapped blocks (large buffers are mmapped)
  };
  size_t before = in_use();
  for (int i = 0; i < 48; ++i) {
    EXPECT_EQ(d.feed(junk), MVD_NEED_DATA);
    junk[3] = 0x55;
  }
  EXPECT_LT(in_use(), before + (24u << 20));
  EXPECT_EQ(d.frames_of(without_end_code(sd_stream()), true), 12);
}

// A later sequence header with other sizes than the stores were made for: pictures decode by
// the stores' geometry but no frame is written until the caller reconfigures.
TEST(Interface, SequenceSizeChangeWritesNoFrameUntilReconfigured) {
  auto sd = sd_stream();
  auto hd = make_stream("hd_small.m2v", 1440, 1088, 3, "-c:v mpeg2video -g 3 -bf 0 -q:v 8 -f mpeg2video");
  std::vector<uint8_t> both = sd;
  both.insert(both.end(), {0x00, 0x00, 0x01, 0xB7});
  both.insert(both.end(), hd.begin(), hd.end());
  Decoder d;
  d.configure(720, 480, MVD_NO_DATA_FLUSH);
  EXPECT_EQ(d.frames_of(both, true), 12);
  ASSERT_EQ(MVD_releaseConfigure(d.h), MVD_OK);
  d.configure(1440, 1088, MVD_NO_DATA_FLUSH);
  EXPECT_EQ(d.frames_of(hd, true), 3);
}

// Frame stores start black: a macroblock row that no slice covers shows black, not whatever
// the allocator left.
TEST(Interface, UncoveredMacroblocksShowClearedStores) {
  auto es = make_stream("intra720.m2v", 720, 480, 4, "-c:v mpeg2video -g 1 -bf 0 -q:v 3 -dc 10 -f mpeg2video");
  // Cut the slice of macroblock row 4 (start code 00 00 01 05) out of the first picture.
  size_t from = 0, to = 0;
  for (size_t i = 0; i + 4 <= es.size(); ++i)
    if (!es[i] && !es[i + 1] && es[i + 2] == 1) {
      if (es[i + 3] == 0x05 && !from) from = i;
      else if (from && !to) to = i;
    }
  ASSERT_TRUE(from && to);
  es.erase(es.begin() + from, es.begin() + to);
  Decoder d;
  d.configure(720, 480, MVD_NO_DATA_FLUSH);
  // The second I picture completes the first, whose frame is the first one written.
  ASSERT_EQ(d.feed(es), MVD_OK);
  const std::vector<uint8_t>& first = d.tex;
  for (int row = 64; row < 80; ++row)
    for (int x = 0; x < 720; ++x) ASSERT_EQ(first[size_t(row) * 1024 + x], 16) << row << "," << x;
}

// The shown rows of the frame in a decoder's texture (Y, Cb, Cr as yuv420p), N rows.
std::vector<uint8_t> shown(const Decoder& d, int w, int n) {
  const size_t T = 1024;  // the stride of every size these tests use
  std::vector<uint8_t> f;
  for (int r = 0; r < n; ++r) f.insert(f.end(), &d.tex[r * T], &d.tex[r * T] + w);
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < n / 2; ++r) f.insert(f.end(), &d.tex[(n + r) * T + k * w / 2], &d.tex[(n + r) * T + k * w / 2] + w / 2);
  return f;
}

// B pictures go straight into the caller's texture: every shown sample is written, whatever
// the buffer held, also in the macroblock row that reaches past the shown rows (472 of 480
// coded rows), with field DCT and field prediction; and the pictures are ffmpeg's.
TEST(Interface, BPicturesWriteEveryShownSampleWhateverTheBufferHeld) {
  constexpr int kW = 720, kH = 472;
  auto es = make_stream("ibbp472i.m2v", kW, kH, 9,
                        "-vf scroll=horizontal=0.02:vertical=0.013,setfield=tff -c:v mpeg2video -g 9 -bf 2 "
                        "-flags +ildct+ilme -top 1 -q:v 4 -f mpeg2video");
  ASSERT_FALSE(es.empty());
  std::vector<std::vector<uint8_t>> frames[2];
  std::vector<int> types;
  for (int fill : {0, 1}) {
    Decoder d;
    d.configure(kW, kH, MVD_NO_DATA_FLUSH);
    auto take = [&] {
      frames[fill].push_back(shown(d, kW, kH));
      if (!fill) types.push_back(d.geti(MVD_ITEM_PICTURE_CODING_TYPE));
      std::memset(d.tex.data(), fill ? 0xFF : 0x00, d.tex.size());
    };
    std::memset(d.tex.data(), fill ? 0xFF : 0x00, d.tex.size());
    for (int32_t r = d.feed(es); r == MVD_OK; r = d.more()) take();
    while (d.flush() == MVD_OK) take();
  }
  ASSERT_EQ(frames[0].size(), 9u);
  ASSERT_EQ(frames[1].size(), 9u);
  EXPECT_GE(std::count(types.begin(), types.end(), 3), 4);  // most of them B pictures
  Frames ref = reference_frames(stream_path("ibbp472i.m2v"), kW, kH);
  ASSERT_EQ(ref.planes.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(frames[0][i], frames[1][i]) << "frame " << i;
    EXPECT_GE(luma_psnr(ref.planes[i], frames[0][i], kW, kH), 60.0) << "frame " << i;
  }
}

// A B picture with a slice missing is decoded into the B store and written whole: the
// macroblocks the damage left out show the past reference picture (the I picture before it),
// the others the picture as without the damage.
TEST(Interface, DamagedBPictureShowsThePastReferenceWhereASliceIsMissing) {
  auto clean = sd_stream();
  // Stream order I0 P3 B1 B2 ...: cut the slice of macroblock row 4 out of the third picture.
  std::vector<uint8_t> es = clean;
  size_t from = 0, to = 0;
  int pictures = 0;
  for (size_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    if (es[i + 3] == 0x00) ++pictures;
    if (pictures == 3 && es[i + 3] == 0x05 && !from)
      from = i;
    else if (from && !to)
      to = i;
  }
  ASSERT_TRUE(from && to);
  es.erase(es.begin() + long(from), es.begin() + long(to));
  Frames good = decode(clean, 720, 480), bad = decode(es, 720, 480);
  ASSERT_EQ(good.planes.size(), 12u);
  ASSERT_EQ(bad.planes.size(), 12u);
  ASSERT_EQ(bad.picture_coding_type[1], 3);
  const std::vector<uint8_t>&past = bad.planes[0], &b = bad.planes[1], &want = good.planes[1];
  // Luma rows 64..79 and chroma rows 32..39 of both chroma planes are the missing slice's.
  auto missing = [](size_t at) {
    const size_t y = 720 * 480, c = 360 * 240;
    if (at < y) return at / 720 >= 64 && at / 720 < 80;
    return ((at - y) % c) / 360 >= 32 && ((at - y) % c) / 360 < 40;
  };
  ASSERT_NE(past, want);
  for (size_t at = 0; at < b.size(); ++at) ASSERT_EQ(b[at], missing(at) ? past[at] : want[at]) << at;
  for (size_t i = 2; i < 12; ++i) EXPECT_EQ(bad.planes[i], good.planes[i]) << "frame " << i;
}

}  // namespace
}  // namespace mpeg2_test
