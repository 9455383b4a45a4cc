// The defect remover: GOP judgement, removed spans and the times behind them, audio cut and
// filled around the spans, the playlists shortened on the recording's time line, and the end
// of data handing on the last GOP with its audio.
#include <gtest/gtest.h>

#include <numeric>

#include "disc-writer/move/dvd-graph/defect_remover.h"
#include "disc-writer/move/dvd-graph/tests/graph_support.h"

namespace {

using dvdg::Bytes;
using A = TCD::AudioStreamData;

struct Remover {
  dvdg::Capture video, audio;
  QV_STREAM_CONFIG config{};
  TCD::FilterDefectRemover remover{&video, &audio, &config};

  // One GOP: pictures at start + i x 3003 with the given temporal references; the first
  // carries a sequence header and a GOP header.
  void gop(int64_t start, const std::vector<uint16_t>& refs, bool closed = true) {
    for (size_t i = 0; i < refs.size(); ++i) {
      dvdg::Picture p{.tr = refs[i], .type = uint8_t(i == 0 ? 1 : 2), .sequence = i == 0, .gop = i == 0, .closed = closed};
      picture(start + int64_t(i) * 3003, p);
    }
  }
  void picture(int64_t time, const dvdg::Picture& p) {
    const Bytes b = dvdg::picture(p);
    remover.receive(TCD::VideoStreamData(time, b.data(), b.size(), p.sequence ? 0xB3 : 0xFF), 0);
  }
  // Stereo 48 kHz PCM of `samples` holding `value`.
  void sound(int64_t time, size_t samples, int16_t value = 100) {
    std::vector<int16_t> s(samples * 2, value);
    remover.receive(A(time, reinterpret_cast<const uint8_t*>(s.data()), s.size() * 2, A::CH_2_0, 48000), 1);
  }
  std::vector<int64_t> videoTimes() const {
    std::vector<int64_t> t;
    for (const auto& e : video.received()) t.push_back(e.time);
    return t;
  }
  size_t audioSamples(int16_t value) const {
    size_t n = 0;
    for (const auto& e : audio.received())
      for (size_t i = 0; i < e.bytes.size(); i += 4) {
        int16_t v;
        std::memcpy(&v, e.bytes.data() + i, 2);
        n += v == value;
      }
    return n;
  }
};

TEST(DefectRemover, GopJudgement) {
  struct Case {
    const char* name;
    std::vector<uint16_t> refs;
    bool accepted;
  } cases[] = {
      {"whole", {0, 1, 2}, true},
      {"first pictures missing", {2, 3, 4}, false},
      {"repeated reference", {0, 1, 1, 2}, true},
      {"a reference missing", {0, 2, 3}, false},
  };
  for (const Case& c : cases) {
    Remover r;
    r.gop(0, {0, 1, 2});
    r.gop(9009, c.refs);
    r.gop(9009 + int64_t(c.refs.size()) * 3003, {0, 1, 2});  // judges the GOP before
    r.gop(90000, {0});
    const size_t want = 3 + (c.accepted ? c.refs.size() : 0) + 3;
    EXPECT_EQ(r.video.received().size(), want) << c.name;
  }
}

TEST(DefectRemover, LostGopBecomesARemovedSpan) {
  Remover r;
  r.gop(0, {0, 1, 2});
  r.gop(9009, {2, 3, 4});            // dropped
  r.gop(18018, {0, 1, 2}, false);    // an open GOP after the loss
  r.gop(27027, {0, 1, 2});
  r.gop(36036 + 1500, {0, 1, 2});    // 1500 ticks late: no span
  r.gop(36036 + 1500 + 9009 + 1501, {0});  // 1501 ticks late: a span
  r.gop(200000, {0});
  const auto t = r.videoTimes();
  EXPECT_EQ(t, (std::vector<int64_t>{0, 3003, 6006, 9009, 12012, 15015, 18018, 21021, 24024, 27027 + 1500,
                                     30030 + 1500, 33033 + 1500, 36036 + 1500}));
  // The open GOP after the loss has broken_link set; the closed ones are left alone.
  const auto got = r.video.received();
  auto gopByte = [](const Bytes& b) {
    const int64_t g = TCD::findStartCode(b.data(), b.size(), 0xB8);
    return g < 0 ? -1 : b[g + 7];
  };
  EXPECT_EQ(gopByte(got[3].bytes), 0x20);
  EXPECT_EQ(gopByte(got[0].bytes), 0x40);
  EXPECT_EQ(gopByte(got[6].bytes), 0x40);
}

TEST(DefectRemover, FirstGopDroppedAndPullDown) {
  Remover r;
  r.gop(0, {1, 2, 3});  // dropped: the expected start comes from the first accepted GOP
  // 3:2 pull-down: three fields, two, three, two (4505 + 3003 + 4505 + 3003 ticks).
  const int64_t s = 9009;
  const int64_t times[] = {s, s + 4505, s + 7508, s + 12013};
  for (int i = 0; i < 4; ++i)
    r.picture(times[i], {.tr = uint16_t(i), .type = uint8_t(i ? 2 : 1), .sequence = i == 0, .gop = i == 0, .pce = true,
                         .topFirst = true, .repeat = i % 2 == 0, .progressiveFrame = true});
  r.gop(s + 15015, {0});
  r.gop(s + 15015 + 3003, {0});
  const auto t = r.videoTimes();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0], s);  // not lowered: nothing was removed before the first accepted GOP
  EXPECT_EQ(t[4], s + 15015);
}

TEST(DefectRemover, AudioCutAroundASpanAndHolesFilled) {
  Remover r;
  r.gop(0, {0, 1, 2});
  r.gop(9009, {2, 3, 4});  // dropped: span (9009, 18018)
  r.gop(18018, {0, 1, 2});
  // Audio frames of 1152 samples (2160 ticks) from 0, with a hole of 600 samples (1125
  // ticks) at 2160 + 2160.
  int64_t at = 0;
  for (int i = 0; i < 14; ++i) {
    if (i == 2) at += 1125;
    r.sound(at, 1152);
    at += 2160;
  }
  r.gop(27027, {0});
  r.gop(30030, {0});
  r.remover.flush(TCD::IFilter::FLUSH_END, 1);
  const auto got = r.audio.received();
  ASSERT_FALSE(got.empty());
  // Contiguous output: each chunk starts where the one before ended (sample rounding aside).
  for (size_t i = 1; i < got.size(); ++i) {
    const int64_t end = got[i - 1].time + int64_t(got[i - 1].bytes.size() / 4) * 90000 / 48000;
    EXPECT_NEAR(got[i].time, end, 2) << i;
  }
  // The hole came out as 600 samples of silence; the 9009 ticks of the span were cut out.
  EXPECT_NEAR(double(r.audioSamples(0)), 600.0, 1.0);
  const size_t sound = r.audioSamples(100);
  const double cut = 9009.0 * 48000 / 90000;
  EXPECT_NEAR(double(sound), 14 * 1152 - cut - 2 * 1152, 2 * 1152 + 3) << "audio past the last GOP's end is held";
  for (const auto& e : got) EXPECT_FALSE(e.time > 9009 && e.time < 9009 + 1) << e.time;
}

TEST(DefectRemover, EndHandsOnTheLastGopWithItsAudio) {
  Remover r;
  r.gop(0, {0, 1, 2});
  r.gop(9009, {0, 1, 2});  // pending at the end
  for (int i = 0; i < 8; ++i) r.sound(int64_t(i) * 2160, 1152);  // up to 17280, inside the last GOP
  r.remover.flush(TCD::IFilter::FLUSH_END, 0);
  EXPECT_EQ(r.video.received().size(), 6u);
  // Every frame ending before the last GOP's end (18018) is handed on.
  EXPECT_EQ(r.audioSamples(100), 8u * 1152);
  EXPECT_EQ(r.video.flushes(), (std::vector<TCD::IFilter::FlushType>{TCD::IFilter::FLUSH_END}));
  // Reset: a later stream starts again with its own first GOP.
  r.gop(500000, {0, 1});
  r.gop(506006, {0});
  EXPECT_EQ(r.video.received().back().time, 503003);
}

TEST(DefectRemover, PlaylistsShortenedOnTheRecordingsTimeLine) {
  Remover r;
  // 27 MHz ticks of the recording: the span (9009, 18018) of graph ticks is (2,702,700,
  // 5,405,400) there.
  r.config.chapters = {10000, 1000000, 3000000, 4000000, 60000000};
  QV_STREAM_CONFIG::UD_PLST kept{}, gone{};
  kept.playItems = {{1, 0, 100000000}, {0, 3000000, 5000000}, {0, 100000000, TIME_NONE}};
  kept.chapters = {3000000, 70000000};
  gone.playItems = {{0, 2800000, 5000000}};
  r.config.userPlaylists = {kept, gone};
  r.config.playItems = {{0, 0, TIME_NONE}};
  r.gop(0, {0, 1, 2});
  r.gop(9009, {1, 2});
  r.gop(18018, {0, 1, 2});
  r.gop(27027, {0});
  const int64_t removed = 2702700;
  // A mark whose 27 MHz value lies in the span's 90 kHz range (10,000) stays where it is.
  EXPECT_EQ(r.config.chapters, (std::vector<int64_t>{10000, 1000000, 2702700, 60000000 - removed}));
  ASSERT_EQ(r.config.userPlaylists.size(), 1u);
  const auto& items = r.config.userPlaylists[0].playItems;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].end, 100000000 - removed);
  EXPECT_EQ(items[1].start, 100000000 - removed);
  EXPECT_EQ(items[1].end, TIME_NONE);
  EXPECT_EQ(r.config.userPlaylists[0].chapters, (std::vector<int64_t>{2702700, 70000000 - removed}));
  EXPECT_EQ(r.config.playItems[0].end, TIME_NONE);  // the configuration's own items stay
}

TEST(DefectRemover, RemoveIntersection) {
  using D = TCD::FilterDefectRemover::Duration;
  const std::vector<D> spans = {{100, 200}, {300, 400}};
  struct Case {
    int64_t a, b;
    std::vector<std::pair<int64_t, int64_t>> parts;
  } cases[] = {
      {0, 50, {{0, 50}}},          {0, 150, {{0, 100}}},           {150, 250, {{200, 250}}},
      {120, 180, {}},              {0, 500, {{0, 100}, {200, 300}, {400, 500}}},
      {250, 350, {{250, 300}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const D& d : TCD::FilterDefectRemover::removeIntersection(c.a, c.b, spans)) got.emplace_back(d.start, d.end);
    EXPECT_EQ(got, c.parts) << c.a << ".." << c.b;
  }
}

}  // namespace
