// The VOB divider (holding video for the audio, GOP release, VOB boundaries at layout-class
// changes, the bound on held video) and the program-stream multiplexer filter on the real
// multiplexer, with ffmpeg's streams as input and ffprobe reading the result.
#include <gtest/gtest.h>

#include "disc-writer/move/dvd-graph/mux_filters.h"
#include "disc-writer/move/dvd-graph/tests/graph_support.h"
#include "disc-writer/move/dvd-graph/video_transcoder.h"

namespace {

using dvdg::Bytes;
using A = TCD::AudioStreamData;

struct Divider {
  dvdg::Capture video, audio;
  TCD::FilterVOBDevider divider{&video, &audio};
  void picture(int64_t time, bool gopStart) {
    const Bytes b = dvdg::picture({.sequence = gopStart});
    divider.receive(TCD::VideoStreamData(time, b.data(), b.size(), gopStart ? 0xB3 : 0xFF), 0);
  }
  void sound(int64_t time, uint32_t layout) {
    const uint8_t frame[4] = {0xFF, 0xFC, 0, 0};
    divider.receive(A(time, frame, 4, static_cast<A::ChannelAssign>(layout), 48000), 1);
  }
  std::vector<int64_t> videoTimes() const {
    std::vector<int64_t> t;
    for (const auto& e : video.received()) t.push_back(e.time);
    return t;
  }
};

TEST(VobDivider, VideoWaitsForAudioAndGoesOutByGops) {
  Divider d;
  for (int i = 0; i < 9; ++i) d.picture(int64_t(i) * 3003, i % 3 == 0);
  EXPECT_TRUE(d.video.received().empty());  // no audio yet
  d.sound(10000, A::CH_2_0);  // the latest GOP start older than it is at 9009
  EXPECT_EQ(d.videoTimes(), (std::vector<int64_t>{0, 3003, 6006}));
  d.sound(1000000, A::CH_2_0);
  EXPECT_EQ(d.video.received().size(), 6u);  // picture 18018 starts the last GOP and stays
  // The end hands on all held video before the flush goes on.
  d.divider.flush(TCD::IFilter::FLUSH_END, 1);
  EXPECT_EQ(d.video.received().size(), 9u);
  ASSERT_EQ(d.audio.events.back().kind, dvdg::Event::FLUSH);
  EXPECT_EQ(d.audio.events.back().flush, TCD::IFilter::FLUSH_END);
}

TEST(VobDivider, LayoutClassChangesOpenVobs) {
  struct Case {
    uint32_t from, to;
    bool newVob;
  } cases[] = {
      {A::CH_2_0, A::CH_3_2_LFE, true}, {A::CH_3_2_LFE, A::CH_1_0, true}, {A::CH_2_0, A::CH_1_0, false},
      {A::CH_1_0, A::CH_DUAL_MONO, false}, {A::CH_3_2, A::CH_3_2_LFE, false},
  };
  for (const Case& c : cases) {
    Divider d;
    d.sound(0, c.from);
    d.picture(3003, true);
    d.picture(6006, false);
    d.sound(4000, c.to);
    const auto vf = d.video.flushes(), af = d.audio.flushes();
    EXPECT_EQ(!vf.empty() && vf[0] == TCD::IFilter::FLUSH_NEW_VOB, c.newVob) << c.from << "->" << c.to;
    EXPECT_EQ(!af.empty() && af[0] == TCD::IFilter::FLUSH_NEW_VOB, c.newVob);
    // At a new VOB every held picture goes out after the flush, opening the new VOB.
    EXPECT_EQ(d.video.received().size(), c.newVob ? 2u : 0u);
  }
}

TEST(VobDivider, VideoWithoutAudioIsReleasedPastTheBound) {
  Divider d;
  // 12 seconds of 15-picture GOPs and no audio at all.
  for (int i = 0; i < 360; ++i) d.picture(int64_t(i) * 3003, i % 15 == 0);
  const auto t = d.videoTimes();
  ASSERT_FALSE(t.empty());
  // Held video never spans much more than the bound (a GOP's worth at most).
  EXPECT_GE(t.size(), 360u - (TCD::FilterVOBDevider::kHeldBound / 3003 + 15));
  for (size_t i = 1; i < t.size(); ++i) EXPECT_EQ(t[i] - t[i - 1], 3003);
  EXPECT_EQ(t.size() % 15, 0u);  // always up to a GOP start
}

// ---- Multiplexer ----

struct Sources {
  dvdg::TempDir dir;
  std::vector<Bytes> video;
  std::vector<Bytes> audio;  // MP2 frames of 576 bytes
  bool make(const char* aspect) {
    const std::string v = dir.path("v.m2v"), a = dir.path("a.mp2");
    if (!dvdg::run(std::string("ffmpeg -v error -nostdin -f lavfi -i testsrc=s=720x480:r=30000/1001 -t 1.5 -c:v mpeg2video "
                               "-g 15 -bf 2 -b:v 3M -aspect ") + aspect + " -seq_disp_ext always -f mpeg2video -y '" + v +
                   "' && ffmpeg -v error -nostdin -f lavfi -i sine=f=440:r=48000 -ac 2 -t 1.5 -c:a mp2 -b:a 192k -f mp2 -y '" +
                   a + "'"))
      return false;
    video = dvdg::esPictures(dvdg::readFile(v));
    const Bytes mp2 = dvdg::readFile(a);
    for (size_t i = 0; i + 576 <= mp2.size(); i += 576) audio.emplace_back(mp2.begin() + i, mp2.begin() + i + 576);
    return video.size() > 30 && audio.size() > 30;
  }
};

// Feeds the sources in time order into video and audio filters.
void feed(const Sources& s, TCD::IFilter& video, TCD::IFilter& audio) {
  size_t a = 0;
  for (size_t i = 0; i < s.video.size(); ++i) {
    const int64_t t = 90000 + int64_t(i) * 3003;
    const uint8_t mark = TCD::findStartCode(s.video[i].data(), s.video[i].size(), 0xB3) >= 0 ? 0xB3 : 0xFF;
    video.receive(TCD::VideoStreamData(t, s.video[i].data(), s.video[i].size(), mark));
    for (; a < s.audio.size() && 90000 + int64_t(a) * 2160 <= t; ++a)
      audio.receive(A(90000 + int64_t(a) * 2160, s.audio[a].data(), 576, A::CH_2_0, 48000));
  }
}

bool isRdi(const Bytes& b, size_t at) {
  return b[at + 14] == 0 && b[at + 17] == 0xBB && b[at + 38] == 0 && b[at + 41] == 0xBF;
}

TEST(PsMuxer, VobusStartAtRdiPacksWithTheirDisplayByte) {
  struct Case {
    const char* aspect;
    bool throughTranscoder;  // 16:9 rewritten as 4:3 with a 540-wide window
    uint8_t display;
  } cases[] = {{"16:9", false, 0x10}, {"4:3", false, 0x00}, {"16:9", true, 0x10}};
  for (const Case& c : cases) {
    Sources s;
    ASSERT_TRUE(s.make(c.aspect));
    dvdg::Capture out;
    TCD::FilterPSMuxer muxer(&out, 1);
    TCD::Multi2SingleAdoptor<0> muxVideo(&muxer);
    TCD::Multi2SingleAdoptor<1> muxAudio(&muxer);
    TCD::FilterM2VTranscoder transcoder(&muxVideo, 8000000);
    feed(s, c.throughTranscoder ? static_cast<TCD::IFilter&>(transcoder) : muxVideo, muxAudio);
    // Closing the audio pin alone does not end the VOB.
    muxer.flush(TCD::IFilter::FLUSH_NEW_VOB, 1);
    EXPECT_TRUE(out.flushes().empty());
    const size_t before = out.received().size();
    muxer.flush(TCD::IFilter::FLUSH_NEW_VOB, 0);
    EXPECT_EQ(out.flushes(), (std::vector<TCD::IFilter::FlushType>{TCD::IFilter::FLUSH_NEW_VOB}));
    const auto vobus = out.received();
    ASSERT_GT(vobus.size(), before);
    ASSERT_GE(vobus.size(), 3u) << "a VOBU per GOP";
    Bytes stream;
    for (size_t i = 0; i < vobus.size(); ++i) {
      const Bytes& v = vobus[i].bytes;
      ASSERT_EQ(v.size() % 2048, 0u);
      ASSERT_TRUE(isRdi(v, 0)) << i;
      EXPECT_EQ(v[66], 0x4C);
      if (i + 1 < vobus.size()) {
        EXPECT_EQ(v[67], c.display) << c.aspect << " VOBU " << i;
      }
      EXPECT_EQ(v[68], 0);
      for (size_t p = 2048; p < v.size(); p += 2048) EXPECT_FALSE(isRdi(v, p)) << "one RDI pack per VOBU";
      stream.insert(stream.end(), v.begin(), v.end());
    }
    // ffprobe reads the packs as an MPEG program stream of MPEG-2 video and MPEG audio.
    dvdg::writeFile(s.dir.path("out.vob"), stream);
    const std::string probe = s.dir.path("probe.txt");
    ASSERT_TRUE(dvdg::run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                          s.dir.path("out.vob") + "' > '" + probe + "'"));
    const Bytes text = dvdg::readFile(probe);
    const std::string got(text.begin(), text.end());
    EXPECT_NE(got.find("mpeg2video,720,480"), std::string::npos) << got;
    EXPECT_NE(got.find("mp2"), std::string::npos) << got;
  }
}

}  // namespace

namespace {

TEST(PsMuxer, OutputBeforeAnyRdiPackIsKept) {
  Sources s;
  ASSERT_TRUE(s.make("4:3"));
  dvdg::Capture out;
  TCD::FilterPSMuxer muxer(&out, 1);
  // Audio alone, its pin then closed: whatever is multiplexed of it waits for a VOBU.
  for (size_t a = 0; a < s.audio.size(); ++a)
    EXPECT_FALSE(muxer.receive(A(90000 + int64_t(a) * 2160, s.audio[a].data(), 576, A::CH_2_0, 48000), 1)) << a;
  muxer.flush(TCD::IFilter::FLUSH_END, 1);
  EXPECT_TRUE(out.received().empty());
  EXPECT_TRUE(out.flushes().empty());
  for (size_t i = 0; i < s.video.size(); ++i) {
    const uint8_t mark = TCD::findStartCode(s.video[i].data(), s.video[i].size(), 0xB3) >= 0 ? 0xB3 : 0xFF;
    muxer.receive(TCD::VideoStreamData(90000 + int64_t(i) * 3003, s.video[i].data(), s.video[i].size(), mark), 0);
  }
  muxer.flush(TCD::IFilter::FLUSH_END, 0);
  // Every chunk handed on is a VOBU from its RDI pack on, the first one included, and the audio
  // kept before them is in them.
  const auto vobus = out.received();
  ASSERT_GE(vobus.size(), 3u);
  size_t audioBytes = 0;
  for (const auto& v : vobus) {
    ASSERT_EQ(v.bytes.size() % 2048, 0u);
    EXPECT_TRUE(isRdi(v.bytes, 0));
    for (size_t p = 0; p < v.bytes.size(); p += 2048)
      if (v.bytes[p + 14] == 0 && v.bytes[p + 17] == 0xC0) audioBytes += (v.bytes[p + 18] << 8) | v.bytes[p + 19];
  }
  EXPECT_GE(audioBytes, s.audio.size() * 576);
  EXPECT_EQ(out.flushes(), (std::vector<TCD::IFilter::FlushType>{TCD::IFilter::FLUSH_END}));
}

}  // namespace
