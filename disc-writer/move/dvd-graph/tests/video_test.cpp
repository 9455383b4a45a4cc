// The MPEG-2 transcoder filter on the real transcoder: the field grid of output times, the DVD-VR aspect rewrite, the
// sequence end before an aspect change and the flushes it forwards.
#include <gtest/gtest.h>

#include "disc-writer/move/dvd-graph/tests/graph_support.h"
#include "disc-writer/move/dvd-graph/video_transcoder.h"

namespace {

using dvdg::Bytes;

// The pictures (one chunk each, with their headers) of `frames` frames of ffmpeg's testsrc2 at
// width x height, I and P pictures only, with `args` added.
std::vector<Bytes> pictures(int frames, int width, int height, const std::string& args = "") {
  dvdg::TempDir dir;
  const std::string es = dir.path("in.m2v");
  if (!dvdg::run("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                 std::to_string(height) + ":rate=30000/1001 -frames:v " + std::to_string(frames) +
                 " -c:v mpeg2video -b:v 4M -g 15 -bf 0 " + args + " -y '" + es + "'"))
    return {};
  return dvdg::esPictures(dvdg::readFile(es));
}

// The frames FFmpeg decodes from the outputs put together; -1 when it reports an error.
int decodedFrames(const std::vector<dvdg::Event>& outputs) {
  dvdg::TempDir dir;
  Bytes all;
  for (const auto& e : outputs) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
  dvdg::writeFile(dir.path("out.m2v"), all);
  if (!dvdg::run("ffmpeg -v error -nostdin -xerror -i '" + dir.path("out.m2v") + "' -f framecrc -y '" +
                 dir.path("crc") + "'"))
    return -1;
  int frames = 0;
  const Bytes crc = dvdg::readFile(dir.path("crc"));
  for (size_t i = 0; i < crc.size(); ++i)
    if ((i == 0 || crc[i - 1] == '\n') && crc[i] != '#') ++frames;
  return frames;
}

TEST(Transcoder, OutputTimesLieOnTheFieldGrid) {
  struct Case {
    int64_t time, last, want;
  } cases[] = {
      {0, 0, 0},       {3003, 0, 3003},  {6006, 3003, 6006}, {3004, 0, 3003},   {1501, 0, 1501},
      {1502, 0, 1502}, {5000, 0, 6006},  {3002, 0, 3003},    {-3004, 0, -3003}, {2000, 6006, 3003},
  };
  for (const Case& c : cases) EXPECT_EQ(TCD::gridTime(c.time, c.last), c.want) << c.time << " after " << c.last;
  // Through the filter (the real transcoder), each output time is the grid time after the
  // previous output, and the output is a stream FFmpeg decodes with every picture.
  dvdg::Capture out;
  TCD::FilterM2VTranscoder transcoder(&out, 8000000);
  const auto pics = pictures(4, 720, 480);
  ASSERT_EQ(pics.size(), 4u);
  const int64_t at[] = {0, 3004, 6000, 11000};
  for (size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(transcoder.receive(TCD::VideoStreamData(at[i], pics[i].data(), pics[i].size(), 0xFF)));
  std::vector<int64_t> times;
  for (const auto& e : out.received()) times.push_back(e.time);
  EXPECT_EQ(times, (std::vector<int64_t>{0, 3003, 6006, 12012}));
  EXPECT_EQ(decodedFrames(out.received()), 4);
}

TEST(Transcoder, WideMaterialIsMarkedFourByThreeWithACentredWindow) {
  dvdg::Capture out;
  TCD::FilterM2VTranscoder transcoder(&out, 8000000);
  // Twelve frames: the 16:9 I picture after them starts a GOP of its own (a shorter first
  // GOP would be continued through it).
  const auto narrow = pictures(12, 720, 480, "-aspect 4:3");
  const auto wide = pictures(2, 720, 480, "-aspect 16:9");
  ASSERT_EQ(narrow.size(), 12u);
  ASSERT_EQ(wide.size(), 2u);
  int64_t t = 0;
  for (const auto* run : {&narrow, &wide})
    for (const Bytes& p : *run) transcoder.receive(TCD::VideoStreamData(t += 3003, p.data(), p.size(), 0xFF));
  const auto got = out.received();
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got[0].mark, 0xB3);
  EXPECT_EQ(got[0].bytes[7] >> 4, 2);  // 4:3 as it came
  // The first output of the 16:9 material: a sequence end in front of it, then its sequence
  // header marked 4:3.
  const Bytes& w = got[12].bytes;
  ASSERT_GT(w.size(), 12u);
  EXPECT_EQ(got[12].mark, 0xB3);
  EXPECT_EQ(Bytes(w.begin(), w.begin() + 4), (Bytes{0, 0, 1, 0xB7}));
  EXPECT_EQ(Bytes(w.begin() + 4, w.begin() + 8), (Bytes{0, 0, 1, 0xB3}));
  EXPECT_EQ(w[4 + 7] >> 4, 2);
  // Each sequence decodes whole (FFmpeg hands out one picture fewer across the join), and the
  // two together without an error.
  std::vector<dvdg::Event> before(got.begin(), got.begin() + 12), after(got.begin() + 12, got.end());
  after[0].bytes.erase(after[0].bytes.begin(), after[0].bytes.begin() + 4);
  EXPECT_EQ(decodedFrames(before), 12);
  EXPECT_EQ(decodedFrames(after), 2);
  EXPECT_GE(decodedFrames(got), 13);
}

TEST(Transcoder, FlushesForwardedAndNot) {
  dvdg::Capture out;
  TCD::FilterM2VTranscoder transcoder(&out, 8000000);
  const auto small = pictures(1, 352, 240);
  const auto large = pictures(1, 720, 480);
  ASSERT_EQ(small.size(), 1u);
  ASSERT_EQ(large.size(), 1u);
  const Bytes& big = small[0];
  transcoder.receive(TCD::VideoStreamData(0, big.data(), big.size(), 0xFF));
  transcoder.receive(TCD::VideoStreamData(3003, large[0].data(), large[0].size(), 0xFF));  // a new transcoder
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
