// The full-segment H.264 wrapper: result mappings, skip levels, buffer sizes, the time-stamp
// rules, and x264-made 1440 x 1080 streams (MBAFF and progressive) muxed into TS by FFmpeg and
// taken through the demultiplexer: pictures equal FFmpeg's decode bit for bit, times equal
// ffprobe's, a discontinuity drains and resets, the wide flag follows the display aspect.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/stream/decode/video_decoder_h264_mphp.h"
#include "tv-app/stream/ts/isdb_demuxer.h"
#include "tv-app/stream/ts/tests/demux_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using W = VideoDecoderTavrelCpuH264MPHP;

TEST(VideoDecoderTavrelCpuH264MPHP, ResultMappings) {
  const std::pair<int32_t, StreamResult> separator[] = {{0, 0x40000u}, {1, 0x40007u}, {2, 0xC004F001u},
                                                        {3, 0xC004F001u}, {4, 0xC004F001u}, {5, 0x40000u},
                                                        {6, 0xC0040004u}, {7, 0xC004000Au}, {8, 0xC004F001u}};
  for (const auto& [stat, want] : separator) EXPECT_EQ(W::NALUSeparatorStatToStatus(stat), want) << stat;
  const std::pair<QvxH264HPDecStat, StreamResult> decoder[] = {
      {0, 0x40000u},          {1, 0x40000u},          {0x80000001u, 0xC0040004u}, {0x80000002u, 0xC004000Au},
      {0x80000003u, 0x40007u}, {0x80000007u, 0x40007u}, {0x8000000Au, 0x40007u},    {0x80000004u, 0xC004F001u},
      {0x80000000u, 0xC004F001u}};
  for (const auto& [stat, want] : decoder) EXPECT_EQ(W::H264DecoderStatToStatus(stat), want) << std::hex << stat;
  EXPECT_TRUE(W::IsH264DecoderStatError(0x80000003u));
  EXPECT_FALSE(W::IsH264DecoderStatError(1));
  uint32_t size = 0, side = 0;
  const struct {
    uint32_t w, h, side;
  } sizes[] = {{1440, 1080, 2048}, {1920, 1080, 2048}, {720, 480, 1024}, {1280, 720, 2048}, {512, 340, 512}};
  for (const auto& s : sizes) {
    W::GetFrameBufferSize(s.w, s.h, &size, &side);
    EXPECT_EQ(side, s.side) << s.w << "x" << s.h;
    EXPECT_EQ(size, s.side * s.side);
  }
}

TEST(VideoDecoderTavrelCpuH264MPHP, SkipLevelSteps) {
  W d;
  const struct {
    bool more;
    W::DecodeSkipLevel level;
  } steps[] = {{true, W::kSkipNonReference}, {true, W::kSkipMore}, {true, W::kSkipMore},
               {false, W::kSkipNonReference}, {false, W::kSkipNone}, {false, W::kSkipNone}};
  for (const auto& s : steps) {
    d.ChangeDecodeSkipLevel(s.more);
    EXPECT_EQ(d.GetSkipLevel(), s.level);
  }
  // The synchroniser reaches it through its skip-level interface.
  DecodeSkipLevelControl* control = &d;
  control->ChangeDecodeSkipLevel(true);
  EXPECT_EQ(d.GetSkipLevel(), W::kSkipNonReference);
}

TEST(TimestampManager, Rules) {
  using T = TimestampManager;
  const T::FrameTimingInfo none{0, false, false, 0, 0, 0};
  {
    // No VUI timing and no saved time: 900900 per picture; a three-field picture adds 450450
    // to the next.
    T t;
    T::TimestampInfo r{};
    ASSERT_TRUE(t.SaveTimestamp(1, 1000));
    EXPECT_FALSE(t.SaveTimestamp(1, 2000));  // ordinal taken
    T::FrameTimingInfo f = none;
    f.ordinal = 1;
    t.GetTimestamp(f, &r);
    EXPECT_EQ(r.timestamp, 1000);
    EXPECT_EQ(r.duration, 900900);
    EXPECT_TRUE(r.discontinuity);  // the first after construction
    f.ordinal = 2;
    f.repeat = true;
    t.GetTimestamp(f, &r);
    EXPECT_EQ(r.timestamp, 1000 + 900900);
    EXPECT_FALSE(r.discontinuity);
    f.ordinal = 3;
    f.repeat = false;
    t.GetTimestamp(f, &r);
    EXPECT_EQ(r.timestamp, 1000 + 2 * 900900 + 450450);
  }
  {
    // With timing: the step is ticks x tick count / time scale; two thirds after a repeat.
    T t;
    T::TimestampInfo r{};
    t.SaveTimestamp(1, 5000000);
    const T::FrameTimingInfo first{1, true, true, 1001, 60000, 2};
    t.GetTimestamp(first, &r);
    EXPECT_EQ(r.timestamp, 5000000);
    EXPECT_EQ(r.duration, 900900);
    const T::FrameTimingInfo second{2, false, true, 1001, 60000, 3};
    t.GetTimestamp(second, &r);
    EXPECT_EQ(r.timestamp, 5000000 + 1351350);  // no saved time: last + step
    EXPECT_EQ(r.duration, 1351350 * 2 / 3);
    // A step above one second is replaced by the average; a zero time scale gives the average.
    const T::FrameTimingInfo huge{3, false, true, 1001, 1000, 100};
    t.GetTimestamp(huge, &r);
    EXPECT_EQ(r.duration, 900900);
    const T::FrameTimingInfo zero{4, false, true, 1001, 0, 2};
    t.GetTimestamp(zero, &r);
    EXPECT_EQ(r.duration, 900900);
  }
  {
    // Without a last time, the smallest saved time; old entries go after 20 frames.
    T t;
    T::TimestampInfo r{};
    t.SaveTimestamp(7, 90000000);
    t.SaveTimestamp(5, 80000000);
    T::FrameTimingInfo f = none;
    f.ordinal = 2;
    t.GetTimestamp(f, &r);
    EXPECT_EQ(r.timestamp, 80000000);
    t.SaveTimestamp(9, 80000000 + 21 * 900900);
    f.ordinal = 9;
    t.GetTimestamp(f, &r);
    EXPECT_EQ(t.saved(), 2u);  // ordinal 5 left, 7 and 9 kept
    t.Clear();
    EXPECT_EQ(t.saved(), 0u);
    f.ordinal = 1;
    t.GetTimestamp(f, &r);
    EXPECT_TRUE(r.discontinuity);
    EXPECT_EQ(r.timestamp, 0);
  }
}

// ---- streams ----

struct Pictures {
  std::mutex mutex;
  struct Frame {
    Bytes yuv;
    int64_t time = -1, duration = -1;
    bool discontinuity = false;
    uint32_t width = 0, height = 0, stride = 0, wide = 0, interlace = 99;
  };
  std::vector<Frame> frames;
  std::vector<uint32_t> wide_events;
  bool keep = false;  // the renderer keeps every picture
  std::vector<CComPtr<IMediaSample>> held;
  size_t count() {
    std::lock_guard<std::mutex> hold(mutex);
    return frames.size();
  }
  static void on_picture(void* self, IMediaSample* s) {
    auto* p = static_cast<Pictures*>(self);
    if (p->keep) {
      std::lock_guard<std::mutex> hold(p->mutex);
      p->held.emplace_back(s);
      p->frames.emplace_back();
      return;
    }
    Frame f;
    s->GetSampleTime(&f.time);
    s->GetSampleDuration(&f.duration);
    bool disc = false;
    f.discontinuity = StreamSucceeded(s->GetDiscontinuity(&disc)) && disc;
    s->GetUint32(kQvxWidth, &f.width);
    s->GetUint32(kQvxHeight, &f.height);
    s->GetUint32(kQvxTextureStride, &f.stride);
    s->GetUint32(kQvxAspectRatio, &f.wide);
    s->GetUint32(kQvxInterlaceInfo, &f.interlace);
    CComPtr<IMediaBuffer> b;
    s->GetBuffer(&b);
    uint8_t* data = nullptr;
    size_t max = 0, cur = 0;
    b->Lock(&data, &max, &cur);
    for (uint32_t y = 0; y < f.height; ++y) f.yuv.insert(f.yuv.end(), data + y * f.stride, data + y * f.stride + f.width);
    for (int plane = 0; plane < 2; ++plane)
      for (uint32_t y = 0; y < f.height / 2; ++y) {
        const uint8_t* row = data + (f.height + y) * f.stride + plane * (f.width / 2);
        f.yuv.insert(f.yuv.end(), row, row + f.width / 2);
      }
    b->Unlock();
    std::lock_guard<std::mutex> hold(p->mutex);
    p->frames.push_back(std::move(f));
  }
  static void on_event(void* self, VideoDecodeEventType type, void* data) {
    auto* p = static_cast<Pictures*>(self);
    std::lock_guard<std::mutex> hold(p->mutex);
    if (type == kVideoDecodeEventAspect) p->wide_events.push_back(*static_cast<uint32_t*>(data));
  }
};

std::vector<demux_test::Got> video_pes(const std::string& file) {
  using namespace demux_test;
  const Bytes ts = quarn::testing::read_bytes(file);
  EXPECT_GT(ts.size(), 10000u);
  ISDBDemuxer* demux = ISDBDemuxer::CreateISDBDemuxer(4);
  Collector c;
  c.d = demux;
  EXPECT_EQ(demux->Init(), 0x30000u);
  demux->SetOutputNotifier(&Collector::on, &c);
  EXPECT_EQ(demux->SetVideoPid(0x100), 0x30000u);
  EXPECT_EQ(demux->StartStreaming(), 0x30000u);
  feed(demux, ts);
  idle(demux);
  EXPECT_EQ(demux->DeliverPendingPes(), 0x30000u);
  c.drain();
  demux->StopStreaming();
  demux->Terminate();
  ISDBDemuxer::DestroyISDBDemuxer(demux);
  return c.out[kIsdbOutputVideo];
}

IMediaSample* sample_of(const Bytes& bytes, int64_t time, bool header, bool discontinuity) {
  static std::mutex mutex;
  static std::deque<Bytes> storage;  // the bytes stay for the program's life
  uint8_t* data;
  {
    std::lock_guard<std::mutex> hold(mutex);
    storage.push_back(bytes);
    data = storage.back().data();
  }
  IMediaBuffer* buffer = nullptr;
  CreateMediaBuffer(&buffer, data, bytes.size(), nullptr);
  buffer->SetCurrentLength(bytes.size());
  IMediaSample* s = nullptr;
  CreateMediaSample(&s, buffer);
  buffer->Release();
  if (time >= 0) s->SetSampleTime(time);
  if (header) s->SetUint32(kHasPesHeader, 1);
  if (discontinuity) s->SetDiscontinuity(true);
  return s;
}

std::vector<int64_t> ffprobe_times(const std::string& file) {
  const std::string out = quarn::testing::command_output(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pts -of csv=p=0 '" + file + "'");
  std::vector<int64_t> times;
  size_t at = 0;
  while (at < out.size()) {
    const size_t nl = out.find('\n', at);
    const std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty()) times.push_back(std::stoll(line) * 300);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return times;
}

// Two GOPs of 12 pictures, two B pictures between references (`frames` shortens it).
std::string x264_ts(const std::string& name, const std::string& args, int frames = 24) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1440x1080:rate=30000/1001 -frames:v " +
                          std::to_string(frames) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 2 -g 12 " + args +
                          " -f mpegts @OUT@";
  const std::string path = quarn::testing::tool_fixture_path("h264-mphp", name + cmd, ".ts");
  EXPECT_TRUE(quarn::testing::make_fixture(path, cmd));
  return path;
}

// Under ThreadSanitizer the comparison with FFmpeg and the discontinuity decode 14 pictures of
// each stream (the second GOP begun): there they look for races between the decoder's workers,
// the drain and the picture callbacks, which show in a GOP and a half as in two, and the
// instrumented decode of the whole streams cost about 58 CPU-seconds. The Release and
// AddressSanitizer suites decode the whole streams.
#if defined(__SANITIZE_THREAD__)
constexpr int kStreamFrames = 14;
#else
constexpr int kStreamFrames = 24;
#endif

// The aspect comes out of the SPS's sample aspect ratio.
struct StreamCase {
  const char* name;
  std::string file;
  uint32_t wide;
  bool interlace;  // with full-HD rendering
};

TEST(VideoDecoderTavrelCpuH264MPHP, X264StreamsEqualFfmpegBitForBit) {
  const StreamCase cases[] = {
      {"MBAFF 16:9", x264_ts("mbaff", "-aspect 16:9 -flags +ildct+ilme -x264-params aud=1:tff=1", kStreamFrames), 1, 1},
      {"progressive 4:3", x264_ts("progressive", "-aspect 4:3 -x264-params aud=1", kStreamFrames), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pes = video_pes(c.file);
    ASSERT_GT(pes.size(), size_t(kStreamFrames - 4));
    const std::vector<int64_t> times = ffprobe_times(c.file);
    const std::string yuv = quarn::testing::make_temp_dir("h264-ref") + "/ref.yuv";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -threads 1 -i '" + c.file +
                           "' -map 0:v:0 -f rawvideo -pix_fmt yuv420p '" + yuv + "'").c_str()),
              0);
    const Bytes ref = quarn::testing::read_bytes(yuv);
    const size_t frame = 1440 * 1080 * 3 / 2;
    ASSERT_EQ(ref.size() / frame, times.size());

    Pictures p;
    {
      W d;
      VideoDecoderInitInfo info{kVideoDecodeH264, &Pictures::on_picture, &p, &Pictures::on_event, &p, true};
      ASSERT_EQ(d.Init(&info), 0x40000u);
      for (const auto& g : pes) {
        IMediaSample* s = sample_of(g.bytes, g.time, g.header, false);
        const StreamResult r = d.Decode(s, false);
        EXPECT_TRUE(StreamSucceeded(r)) << std::hex << r;
        s->Release();
      }
      // A discontinuity drains what the decoder holds.
      IMediaSample* s = sample_of({0, 0, 0, 1, 0x09, 0xF0}, -1, false, true);
      EXPECT_TRUE(StreamSucceeded(d.Decode(s, false)));
      s->Release();
      ASSERT_TRUE(quarn::testing::wait_for([&] { return d.pendingPictures() == 0; }, 30));
      d.Terminate();
    }
    // Every picture, the last included: the demultiplexer completes the last PES at the end.
    ASSERT_EQ(p.frames.size(), times.size());
    EXPECT_EQ(p.wide_events, c.wide ? std::vector<uint32_t>{} : std::vector<uint32_t>{0});  // starts wide
    for (size_t i = 0; i < p.frames.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& f = p.frames[i];
      ASSERT_EQ(f.width, 1440u);
      ASSERT_EQ(f.height, 1080u);
      EXPECT_EQ(f.stride, 2048u);
      EXPECT_EQ(f.wide, c.wide);
      // Interlaced pictures carry a field order (1 top first, 3 bottom first), progressive 0.
      if (c.interlace)
        EXPECT_TRUE(f.interlace == 1 || f.interlace == 3) << f.interlace;
      else
        EXPECT_EQ(f.interlace, 0u);
      EXPECT_EQ(f.time, times[i]);
      EXPECT_EQ(f.discontinuity, i == 0);
      ASSERT_TRUE(std::equal(f.yuv.begin(), f.yuv.end(), ref.begin() + long(i * frame)));
    }
  }
}

// ffprobe's frame time stamps and durations (27 MHz) of the first video stream.
std::vector<std::pair<int64_t, int64_t>> ffprobe_times_and_durations(const std::string& file) {
  const std::string out = quarn::testing::command_output(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pts,pkt_duration -of csv=p=0 '" + file + "'");
  std::vector<std::pair<int64_t, int64_t>> got;
  long long pts = 0, duration = 0;
  for (const char* at = out.c_str(); *at;) {
    if (*at != '\n' && std::sscanf(at, "%lld,%lld", &pts, &duration) == 2) got.emplace_back(pts * 300, duration * 300);
    const char* nl = std::strchr(at, '\n');
    if (!nl) break;
    at = nl + 1;
  }
  return got;
}

// Soft telecine: the x264 front end's 3:2 pulldown gives every other picture pic_struct 3 to 6
// (three fields: 1.5 frame periods) in its picture timing SEI. FFmpeg's libx264 cannot: the
// pulldown lives in x264's command-line front end, not in the library.
TEST(VideoDecoderTavrelCpuH264MPHP, SoftTelecineTimeStampsCountThreeFieldPictures) {
  if (std::system("command -v x264 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no x264 command-line encoder";
  const std::string cmd =
      "o=@OUT@; ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1440x1080:rate=24000/1001 -frames:v 24 "
      "-pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --preset veryfast --bframes 2 --keyint 12 --aud "
      "--pulldown 32 --sar 4:3 --demuxer y4m -o \"$o.mkv\" - 2>/dev/null && ffmpeg -nostdin -v error -y -i \"$o.mkv\" "
      "-c copy -f mpegts \"$o\"; r=$?; rm -f \"$o.mkv\"; exit $r";
  const std::string file = quarn::testing::tool_fixture_path("h264-mphp", "telecine" + cmd, ".ts");
  ASSERT_TRUE(quarn::testing::make_fixture(file, cmd));
  const auto want = ffprobe_times_and_durations(file);
  ASSERT_GT(want.size(), 20u);
  int three_field = 0;
  for (const auto& w : want) three_field += w.second == 4504 * 300;
  ASSERT_GT(three_field, 8) << "the stream has no three-field pictures";
  const auto pes = video_pes(file);
  Pictures p;
  {
    W d;
    VideoDecoderInitInfo info{kVideoDecodeH264, &Pictures::on_picture, &p, nullptr, nullptr, false};
    ASSERT_EQ(d.Init(&info), 0x40000u);
    for (const auto& g : pes) {
      IMediaSample* s = sample_of(g.bytes, g.time, g.header, false);
      d.Decode(s, false);
      s->Release();
    }
    IMediaSample* s = sample_of({0, 0, 0, 1, 0x09, 0xF0}, -1, false, true);
    d.Decode(s, false);
    s->Release();
    ASSERT_TRUE(quarn::testing::wait_for([&] { return d.pendingPictures() == 0; }, 30));
    d.Terminate();
  }
  ASSERT_EQ(p.frames.size(), want.size());
  // Every time stamp is ffprobe's: a three-field picture moves the next one on by three fields.
  // The duration is the decoder's tick count, the fields elapsed since the previous picture,
  // taken two thirds after a three-field one: two fields throughout a 3:2 cadence (none for the
  // first picture), where ffprobe gives a three-field picture its own three fields.
  for (size_t i = 0; i < p.frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.frames[i].time, want[i].first);
    EXPECT_EQ(p.frames[i].duration, i == 0 ? 0 : 900900);
  }
}

TEST(VideoDecoderTavrelCpuH264MPHP, DiscontinuityDrainsAndResets) {
  const std::string file = x264_ts("progressive", "-aspect 4:3 -x264-params aud=1", kStreamFrames);
  const auto pes = video_pes(file);
  ASSERT_GT(pes.size(), size_t(kStreamFrames - 4));
  const std::vector<int64_t> times = ffprobe_times(file);
  Pictures p;
  W d;
  VideoDecoderInitInfo info{kVideoDecodeH264, &Pictures::on_picture, &p, &Pictures::on_event, &p, false};
  ASSERT_EQ(d.Init(&info), 0x40000u);
  // The stream once, then again from its start behind a discontinuity (time stamps shifted).
  const int64_t shift = 27000000 * 10;
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < pes.size(); ++i) {
      IMediaSample* s = sample_of(pes[i].bytes, pes[i].time + round * shift, pes[i].header, round == 1 && i == 0);
      EXPECT_TRUE(StreamSucceeded(d.Decode(s, false)));
      s->Release();
    }
  IMediaSample* s = sample_of({0, 0, 0, 1, 0x09, 0xF0}, -1, false, true);
  d.Decode(s, false);
  s->Release();
  ASSERT_TRUE(quarn::testing::wait_for([&] { return d.pendingPictures() == 0; }, 30));
  d.Terminate();
  const size_t round = times.size();
  ASSERT_EQ(p.frames.size(), 2 * round);
  for (size_t i = 0; i < p.frames.size(); ++i) {
    SCOPED_TRACE(i);
    const size_t n = i % round;
    EXPECT_EQ(p.frames[i].time, times[n] + (i >= round ? shift : 0));
    EXPECT_EQ(p.frames[i].discontinuity, n == 0);
    EXPECT_EQ(p.frames[i].interlace, 99u);  // not set without full-HD rendering
    if (i >= round) EXPECT_EQ(p.frames[i].yuv, p.frames[n].yuv);
  }
}

// A decode waiting for a picture buffer the renderer holds waits outside the wrapper mutex:
// CancelDecode gets through, resets the decoder and the decode returns; samples are then
// ignored until RestartDecode.
TEST(VideoDecoderTavrelCpuH264MPHP, CancelEndsADecodeWaitingForAPictureTheRendererHolds) {
  const auto pes = video_pes(x264_ts("progressive", "-aspect 4:3 -x264-params aud=1"));
  ASSERT_GT(pes.size(), 20u);
  Pictures p;
  p.keep = true;
  W d;
  VideoDecoderInitInfo info{kVideoDecodeH264, &Pictures::on_picture, &p, nullptr, nullptr, false};
  ASSERT_EQ(d.Init(&info), 0x40000u);
  // The decoder keeps one picture per worker (one worker per usable processor) and four more
  // in flight, so on a machine with many processors one pass of the stream may not fill the
  // renderer's eight pictures: the stream is fed again and again, its times shifted, until a
  // decode waits for a picture the renderer holds (bounded, in case none ever does).
  std::atomic<bool> stop{false};
  auto decode_all = std::async(std::launch::async, [&] {
    const int64_t shift = 27000000 * 10;
    for (int round = 0; round < 64 && !stop; ++round)
      for (const auto& g : pes) {
        if (stop) return;
        IMediaSample* s = sample_of(g.bytes, g.time + round * shift, g.header, false);
        d.Decode(s, false);
        s->Release();
      }
  });
  ASSERT_TRUE(quarn::testing::wait_for([&] { return p.count() >= 8; }, 30));
  EXPECT_EQ(decode_all.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  stop = true;
  EXPECT_EQ(d.CancelDecode(), 0x40000u);
  ASSERT_EQ(decode_all.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(p.count(), 8u);
  EXPECT_EQ(d.state(), 3);
  IMediaSample* s = sample_of(pes[0].bytes, pes[0].time, pes[0].header, false);
  EXPECT_EQ(d.Decode(s, false), 0x40000u);  // ignored while cancelled
  s->Release();
  EXPECT_EQ(d.RestartDecode(), 0x40000u);
  EXPECT_EQ(d.state(), 1);
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    p.held.clear();
  }
  d.Terminate();
  EXPECT_EQ(d.state(), 0);
}

}  // namespace
