// The MPEG-2 transcoder filter: the field grid of output times, the DVD-VR aspect rewrite, the
// sequence end before an aspect change and the flushes it forwards.
#include <gtest/gtest.h>

#include "disc-writer/move/dvd-graph/tests/graph_support.h"
#include "disc-writer/move/dvd-graph/video_transcoder.h"

namespace {

using dvdg::Bytes;

TEST(Transcoder, OutputTimesLieOnTheFieldGrid) {
  struct Case {
    int64_t time, last, want;
  } cases[] = {
      {0, 0, 0},       {3003, 0, 3003},  {6006, 3003, 6006}, {3004, 0, 3003},   {1501, 0, 1501},
      {1502, 0, 1502}, {5000, 0, 6006},  {3002, 0, 3003},    {-3004, 0, -3003}, {2000, 6006, 3003},
  };
  for (const Case& c : cases) EXPECT_EQ(TCD::gridTime(c.time, c.last), c.want) << c.time << " after " << c.last;
  // Through the filter, each output time is the grid time after the previous output.
  dvdg::Capture out;
  TCD::FilterM2VTranscoder transcoder(&out, 8000000);
  const Bytes pic = dvdg::picture({});
  for (int64_t t : {0, 3004, 6000, 11000})
    EXPECT_TRUE(transcoder.receive(TCD::VideoStreamData(t, pic.data(), pic.size(), 0xFF)));
  std::vector<int64_t> times;
  for (const auto& e : out.received()) times.push_back(e.time);
  EXPECT_EQ(times, (std::vector<int64_t>{0, 3003, 6006, 12012}));
}

TEST(Transcoder, WideMaterialIsMarkedFourByThreeWithACentredWindow) {
  dvdg::Capture out;
  TCD::FilterM2VTranscoder transcoder(&out, 8000000);
  const Bytes narrow = dvdg::picture({.sequence = true, .aspect = 2, .display = true});
  const Bytes wide = dvdg::picture({.sequence = true, .aspect = 3, .display = true, .displayWidth = 720});
  const Bytes plain = dvdg::picture({.tr = 1, .type = 3});
  transcoder.receive(TCD::VideoStreamData(0, narrow.data(), narrow.size(), 0xFF));
  transcoder.receive(TCD::VideoStreamData(3003, plain.data(), plain.size(), 0xFF));
  transcoder.receive(TCD::VideoStreamData(6006, wide.data(), wide.size(), 0xFF));
  const auto got = out.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].mark, 0xB3);
  EXPECT_EQ(got[0].bytes, narrow);
  EXPECT_EQ(got[1].mark, 0xFF);
  // The change of aspect puts a sequence end in front of the first chunk of the new one.
  const Bytes& w = got[2].bytes;
  ASSERT_EQ(w.size(), wide.size() + 4);
  EXPECT_EQ(Bytes(w.begin(), w.begin() + 4), (Bytes{0, 0, 1, 0xB7}));
  EXPECT_EQ(w[4 + 7] >> 4, 2);  // aspect_ratio_information 4:3
  EXPECT_EQ(w[4 + 7] & 0x0F, wide[7] & 0x0F);  // frame_rate_code kept
  // display_horizontal_size 540, the marker bit and display_vertical_size's first bit kept.
  const size_t display = 4 + 22 + 5;
  EXPECT_EQ(w[display], 0x08);
  EXPECT_EQ(w[display + 1] & 0xFC, 0x70);
  EXPECT_EQ(w[display + 1] & 0x03, wide[22 + 5 + 1] & 0x03);
}

TEST(Transcoder, FlushesForwardedAndNot) {
  dvdg::Capture out;
  TCD::FilterM2VTranscoder transcoder(&out, 8000000);
  const Bytes big = dvdg::picture({.sequence = true, .width = 1440, .height = 1080});
  const Bytes full = dvdg::picture({.sequence = true, .width = 1920, .height = 1080});
  transcoder.receive(TCD::VideoStreamData(0, big.data(), big.size(), 0xFF));
  transcoder.receive(TCD::VideoStreamData(3003, full.data(), full.size(), 0xFF));  // a new transcoder
  for (auto type : {TCD::IFilter::FLUSH_DISCONTINUITY, TCD::IFilter::FLUSH_NEW_VOB, TCD::IFilter::FLUSH_AUDIO_RESET,
                    TCD::IFilter::FLUSH_RESTART, TCD::IFilter::FLUSH_END})
    transcoder.flush(type);
  EXPECT_EQ(out.received().size(), 2u);
  EXPECT_EQ(out.flushes(), (std::vector<TCD::IFilter::FlushType>{TCD::IFilter::FLUSH_RESTART, TCD::IFilter::FLUSH_END}));
  // After the end the time line starts again.
  transcoder.receive(TCD::VideoStreamData(90000, big.data(), big.size(), 0xFF));
  EXPECT_EQ(out.received().back().time, TCD::gridTime(90000, 0));
}

}  // namespace
