// The MPEG-2 decode path: the picture window's results and its picture cutting (field pairs,
// lone fields), the field-picture test on regions cut short, the time-stamp table, and the
// wrapper on tsgen's BS service and FFmpeg-made streams through the demultiplexer, against
// FFmpeg's decode and ffprobe's frame times, with the drop rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/stream/decode/video_decoder.h"
#include "tv-app/stream/ts/isdb_demuxer.h"
#include "tv-app/stream/ts/tests/demux_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// PSNR of the luma planes (the first width x height bytes) of two pictures, on plain pointers:
// this file is built unoptimised, and the loop runs over every pixel of every picture.
double luma_psnr(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size, int width, int height) {
  const size_t n = size_t(width) * height;
  if (a_size < n || b_size < n) return 0;
  int64_t se = 0;
  for (const uint8_t* end = a + n; a != end; ++a, ++b) {
    const int d = int(*a) - int(*b);
    se += d * d;
  }
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / double(se));
}

TEST(Mpeg2Window, BufferManagerResults) {
  std::unique_ptr<Mpeg2BufferManager> w(Mpeg2BufferManager::CreateInstance(16));
  ASSERT_TRUE(w);
  const Bytes a(10, 0xAA), big(17, 0xBB);
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(w->unlock(), -1);  // not locked
  EXPECT_EQ(w->lock(nullptr, 1), -4);
  EXPECT_EQ(w->lock(big.data(), 17), -4);  // above the capacity
  ASSERT_EQ(w->lock(a.data(), 10), 0);
  EXPECT_EQ(w->lock(a.data(), 1), -1);  // locked twice
  EXPECT_EQ(w->flush(), -1);            // locked
  ASSERT_EQ(w->unlock(), 0);
  ASSERT_EQ(w->lock(a.data(), 10), 0);
  ASSERT_EQ(w->unlock(), 0);
  EXPECT_EQ(w->lock(a.data(), 13), -4);  // 20 + 13 above twice the capacity
  EXPECT_EQ(w->borrow(0, 0, nullptr, &length), -4);
  EXPECT_EQ(w->borrow(20, 1, &data, &length), -3);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(w->borrow(15, 10, &data, &length), -3);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(w->borrow(15, 0, &data, &length), 0);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(w->putForward(5, 5), 0);
  EXPECT_EQ(w->length(), 10u);
  EXPECT_EQ(w->putForward(4, 10), -3);  // more than remain: all of it goes
  EXPECT_EQ(w->length(), 0u);
  // Consumed bytes make room again: 16 new bytes after 12 of 20 consumed.
  ASSERT_EQ(w->lock(a.data(), 10), 0);
  ASSERT_EQ(w->unlock(), 0);
  ASSERT_EQ(w->lock(a.data(), 10), 0);
  ASSERT_EQ(w->unlock(), 0);
  ASSERT_EQ(w->putForward(12, 0), 0);
  ASSERT_EQ(w->lock(big.data(), 16), 0);
  ASSERT_EQ(w->unlock(), 0);
  ASSERT_EQ(w->borrow(0, 0, &data, &length), 0);
  ASSERT_EQ(length, 16u);
  EXPECT_EQ(data[0], 0xBB);
}

// Elementary-stream pieces.
Bytes sequence_header(uint32_t w, uint32_t h, uint32_t aspect = 3, uint32_t rate = 4) {
  return {0, 0, 1, 0xB3, uint8_t(w >> 4), uint8_t((w << 4) | (h >> 8)), uint8_t(h), uint8_t((aspect << 4) | rate),
          0xFF, 0xFF, 0xE0, 0x18};
}
Bytes gop_header() { return {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00}; }
// A picture header, a picture coding extension with the given structure, and some slice bytes.
Bytes picture(uint32_t tr, uint32_t type, uint32_t structure, uint8_t fill = 0x55) {
  Bytes b = {0, 0, 1, 0x00, uint8_t(tr >> 2), uint8_t(((tr & 3) << 6) | (type << 3) | 0x07), 0xFF, 0xF8};
  if (type >= 2) b.push_back(0x80);  // the f-code bits
  const Bytes ext = {0, 0, 1, 0xB5, 0x8F, 0xFF, uint8_t(0xF0 | structure), 0x40, 0x80};
  b.insert(b.end(), ext.begin(), ext.end());
  const Bytes slice = {0, 0, 1, 0x01, fill, fill, fill, fill};
  b.insert(b.end(), slice.begin(), slice.end());
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Mpeg2Window, CutsOnePictureAtATimeKeepingFieldPairsAndDroppingLoneFields) {
  std::unique_ptr<Mpeg2BufferManager> w(Mpeg2BufferManager::CreateInstance(0x10000));
  const Bytes head = cat({sequence_header(720, 480), gop_header()});
  const Bytes frame0 = picture(0, 1, 3, 0x10);
  const Bytes top1 = picture(1, 2, 1, 0x21), bottom1 = picture(1, 2, 2, 0x22);
  const Bytes lone2 = picture(2, 3, 1, 0x30);
  const Bytes frame3 = picture(3, 3, 3, 0x40);
  const Bytes top4 = picture(4, 2, 1, 0x51), other5 = picture(5, 2, 2, 0x52), bottom5 = picture(5, 2, 1, 0x53);
  const Bytes end = {0, 0, 1, 0xB7};
  // Every piece as its own PES payload.
  const std::vector<Bytes> pieces = {head, frame0, top1, bottom1, lone2, frame3, top4, other5, bottom5, end};
  std::vector<Bytes> cut;
  std::vector<uint32_t> all_flags;
  for (const auto& p : pieces) {
    ASSERT_EQ(w->lock(p.data(), static_cast<uint32_t>(p.size())), 0);
    ASSERT_EQ(w->unlock(), 0);
    const uint8_t* data = nullptr;
    uint32_t length = 0, flags = 0;
    ASSERT_EQ(w->getPicture(&data, &length, &flags), 0);
    all_flags.push_back(flags);
    if (flags & Mpeg2BufferManager::kComplete) cut.emplace_back(data, data + length - 4);
  }
  const std::vector<Bytes> want = {cat({head, frame0}), cat({top1, bottom1}), frame3, cat({other5, bottom5})};
  ASSERT_EQ(cut.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(cut[i], want[i]) << i;
  EXPECT_EQ(all_flags[0], Mpeg2BufferManager::kNothing);  // headers only: no picture start yet
  EXPECT_EQ(all_flags[1], Mpeg2BufferManager::kFirstHeader);
}

TEST(Mpeg2Window, FieldPictureTestStaysInsideTheRegion) {
  const Bytes field = picture(7, 2, 2);
  EXPECT_TRUE(Mpeg2BufferManager::_isFieldPicture(field.data(), static_cast<uint32_t>(field.size())));
  const Bytes frame = picture(7, 2, 3);
  EXPECT_FALSE(Mpeg2BufferManager::_isFieldPicture(frame.data(), static_cast<uint32_t>(frame.size())));
  const Bytes i_field = picture(0, 1, 1);
  EXPECT_TRUE(Mpeg2BufferManager::_isFieldPicture(i_field.data(), static_cast<uint32_t>(i_field.size())));
  // A picture start code near the end of a region: each cut held in an allocation of its own
  // length, so that a read past it is seen by AddressSanitizer. Leading bytes keep the region
  // longer than 7 bytes.
  const Bytes lead = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const Bytes whole = cat({lead, field});
  for (size_t n = lead.size() + 4; n < lead.size() + 15; ++n) {
    SCOPED_TRACE(n);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
    std::memcpy(exact.get(), whole.data(), n);
    EXPECT_FALSE(Mpeg2BufferManager::_isFieldPicture(exact.get(), static_cast<uint32_t>(n)));
  }
}

TEST(Mpeg2Headers, ParsePictureReadsEveryRecordAndLeavesShortOnesOut) {
  const Bytes ext = {0, 0, 1, 0xB5, 0x14, 0x8A, 0x20, 0x01, 0x00, 0x11};  // sequence extension
  const Bytes stream = cat({sequence_header(1920, 1080, 3, 4), ext, gop_header(), picture(5, 3, 3)});
  SequenceHeader s;
  GopHeader g;
  PictureHeader p;
  PictureCodingExtension c;
  SequenceExtension e;
  SequenceDisplayExtension d;
  ParsePicture(stream.data(), static_cast<uint32_t>(stream.size()), &s, &g, &p, &c, &e, &d);
  ASSERT_TRUE(s.present && g.present && p.present && c.present && e.present);
  EXPECT_FALSE(d.present);
  EXPECT_EQ(s.horizontal_size_value, 1920u);
  EXPECT_EQ(s.vertical_size_value, 1080u);
  EXPECT_EQ(s.aspect_ratio_information, 3u);
  EXPECT_EQ(s.frame_rate_code, 4u);
  EXPECT_EQ(e.profile_and_level_indication, 0x48u);
  EXPECT_EQ(e.progressive_sequence, 1u);
  EXPECT_EQ(e.chroma_format, 1u);
  EXPECT_EQ(p.temporal_reference, 5u);
  EXPECT_EQ(p.picture_coding_type, 3u);
  EXPECT_EQ(c.picture_structure, 3u);
  EXPECT_EQ(FieldCode(c), 2u);  // progressive frame, no top field first
  // A picture header cut at 8 bytes is not present.
  const Bytes cut = {0, 0, 1, 0x00, 0x01, 0x48, 0xFF, 0xF8};
  ParsePicture(cut.data(), 8, &s, &g, &p, &c, &e, &d);
  EXPECT_FALSE(p.present);
  EXPECT_FALSE(s.present);
}

TEST(Mpeg2TimeStamps, TableCases) {
  constexpr int64_t kAvg = 900900;
  {
    // GOP head with a time stamp; B pictures without theirs come from (tr - base) x average.
    TimeStampManager t;
    t.SetAvgTimePerFrame(kAvg);
    t.SetGopHead(2, 1000000, -1, 4, 0, 0);  // I, tr 2
    t.SetTime(0, 4, 0, 0);                  // B, tr 0
    t.SetTime(1, 4, 0, 0);                  // B, tr 1
    t.SetTime(5, 4, 0, 0);                  // P, tr 5
    int64_t pts = 0, dts = 0;
    int32_t r1 = 0, rff = 0, prog = 0, r2 = 0;
    uint32_t code = 0;
    const std::pair<int32_t, int64_t> want[] = {
        {0, 1000000 - 2 * kAvg}, {1, 1000000 - kAvg}, {2, 1000000}, {5, 1000000 + 3 * kAvg}};
    for (const auto& [tr, time] : want) {
      ASSERT_EQ(t.GetTime(tr, &pts, &dts, &r1, &code, &rff, &prog, &r2), 0) << tr;
      EXPECT_EQ(pts, time) << tr;
      EXPECT_EQ(code, 4u);
    }
    EXPECT_EQ(t.GetTime(15, &pts, &dts, &r1, &code, &rff, &prog, &r2), 1);  // outside the table
    EXPECT_EQ(t.GetTime(0, nullptr, &dts, &r1, &code, &rff, &prog, &r2), 1);
    t.SetTime(40, 4, 0, 0);  // the table grows to 80 entries
    EXPECT_EQ(t.tableSize(), 80);
  }
  {
    // Interlaced sequence with repeat_first_field: each computed picture that repeats a field
    // pushes the later computed times by half a frame.
    TimeStampManager t;
    t.SetAvgTimePerFrame(kAvg);
    t.SetGopHead(0, 0, -1, 3, 1, 0);
    t.SetTime(1, 3, 1, 0);
    t.SetTime(2, 3, 0, 0);
    int64_t pts = 0, dts = 0;
    int32_t r1 = 0, rff = 0, prog = 0, r2 = 0;
    uint32_t code = 0;
    const int64_t want[] = {0, kAvg, 2 * kAvg + kAvg / 2};
    for (int32_t tr = 0; tr < 3; ++tr) {
      ASSERT_EQ(t.GetTime(tr, &pts, &dts, &r1, &code, &rff, &prog, &r2), 0);
      EXPECT_EQ(pts, want[tr]) << tr;
    }
  }
  {
    // A second picture on an occupied temporal reference takes the second slot.
    TimeStampManager t;
    t.SetAvgTimePerFrame(kAvg);
    t.SetTime(3, 100, -1, 2, 0, 1);
    t.SetTime(3, 200, -1, 2, 0, 1);
    int64_t pts = 0, dts = 0;
    int32_t r1 = 0, rff = 0, prog = 0, r2 = 0;
    uint32_t code = 0;
    ASSERT_EQ(t.GetTime(3, &pts, &dts, &r1, &code, &rff, &prog, &r2), 0);
    EXPECT_EQ(pts, 100);
    ASSERT_EQ(t.GetTime(3, &pts, &dts, &r1, &code, &rff, &prog, &r2), 0);
    EXPECT_EQ(pts, 200);
  }
}

// ---- the wrapper on real streams ----

struct Pictures {
  std::mutex mutex;
  struct Frame {
    Bytes yuv;  // yuv420p
    int64_t time = -1;
    uint32_t width = 0, height = 0, original_height = 0, stride = 0, wide = 0, interlace = 0;
  };
  std::vector<Frame> frames;
  std::vector<uint32_t> wide_events;
  bool keep = false;  // the renderer keeps every picture
  std::vector<CComPtr<IMediaSample>> held;
  static void on_picture(void* self, IMediaSample* s) {
    auto* p = static_cast<Pictures*>(self);
    if (p->keep) {
      std::lock_guard<std::mutex> hold(p->mutex);
      p->held.emplace_back(s);
      p->frames.emplace_back();
      return;
    }
    Frame f;
    if (StreamFailed(s->GetSampleTime(&f.time))) f.time = -1;
    s->GetUint32(kQvxWidth, &f.width);
    s->GetUint32(kQvxHeight, &f.height);
    s->GetUint32(kQvxOriginalHeight, &f.original_height);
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
  size_t count() {
    std::lock_guard<std::mutex> hold(mutex);
    return frames.size();
  }
};

// The video PES samples of one PID, as the full-segment demultiplexer hands them out.
std::vector<demux_test::Got> video_pes(const std::string& file, uint16_t pid) {
  using namespace demux_test;
  const Bytes ts = quarn::testing::read_bytes(file);
  EXPECT_GT(ts.size(), 10000u);
  ISDBDemuxer* demux = ISDBDemuxer::CreateISDBDemuxer(1);
  Collector c;
  c.d = demux;
  EXPECT_EQ(demux->Init(), 0x30000u);
  demux->SetOutputNotifier(&Collector::on, &c);
  EXPECT_EQ(demux->SetVideoPid(pid), 0x30000u);
  EXPECT_EQ(demux->StartStreaming(), 0x30000u);
  feed(demux, ts);
  idle(demux);
  c.drain();
  demux->StopStreaming();
  demux->Terminate();
  ISDBDemuxer::DestroyISDBDemuxer(demux);
  return c.out[kIsdbOutputVideo];
}

IMediaSample* pes_sample(const demux_test::Got& g, bool discontinuity = false) {
  static std::mutex mutex;
  static std::deque<Bytes> storage;  // the bytes stay for the program's life
  uint8_t* data;
  {
    std::lock_guard<std::mutex> hold(mutex);
    storage.push_back(g.bytes);
    data = storage.back().data();
  }
  IMediaBuffer* buffer = nullptr;
  CreateMediaBuffer(&buffer, data, g.bytes.size(), nullptr);
  buffer->SetCurrentLength(g.bytes.size());
  IMediaSample* s = nullptr;
  CreateMediaSample(&s, buffer);
  buffer->Release();
  if (g.time >= 0) s->SetSampleTime(g.time);
  if (g.header) s->SetUint32(kHasPesHeader, 1);
  if (discontinuity) s->SetDiscontinuity(true);
  return s;
}

struct DecodeRun {
  Pictures pictures;
  std::vector<StreamResult> results;
};

// Feeds the samples; `before` runs before each (skip level changes, discontinuities).
void decode_all(DecodeRun& run, const std::vector<demux_test::Got>& pes, bool fullhd,
                const std::function<bool(VideoDecoderTavrelCpu&, size_t)>& before = {}) {
  VideoDecoderTavrelCpu d;
  VideoDecoderInitInfo info{kVideoDecodeMpeg2, &Pictures::on_picture, &run.pictures, &Pictures::on_event,
                            &run.pictures, fullhd};
  ASSERT_EQ(d.Init(&info), 0x40000u);
  for (size_t i = 0; i < pes.size(); ++i) {
    const bool discontinuity = before && before(d, i);
    IMediaSample* s = pes_sample(pes[i], discontinuity);
    run.results.push_back(d.Decode(s, false));
    s->Release();
  }
  ASSERT_TRUE(quarn::testing::wait_for([&] { return d.pendingPictures() == 0; }, 30));
  d.Terminate();
}

std::vector<int64_t> ffprobe_times(const std::string& file, const std::string& stream) {
  const std::string out = quarn::testing::command_output("ffprobe -v error -select_streams " + stream +
                                                         " -show_entries frame=pts -of csv=p=0 '" + file + "'");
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

Bytes ffmpeg_frames(const std::string& file, const std::string& stream, const std::string& filter) {
  const std::string out = quarn::testing::make_temp_dir("mpeg2-ref") + "/ref.yuv";
  const std::string cmd = "ffmpeg -nostdin -v error -y -threads 1 -idct xvid -i '" + file + "' -map 0:" + stream +
                          (filter.empty() ? "" : " -vf " + filter) + " -f rawvideo -pix_fmt yuv420p '" + out + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return quarn::testing::read_bytes(out);
}

struct StreamCase {
  const char* name;
  std::string file;
  std::string stream;  // ffmpeg stream specifier
  uint16_t pid;
  int width, height;
  uint32_t interlace;  // with full-HD rendering: 1 top field first, 0 progressive frames
  uint32_t wide;
};

// tsgen's broadcast of `seconds` (30 pictures a second), made once a length.
std::string tsgen_bs(int seconds) {
  static std::mutex mutex;
  static std::map<int, std::string> files;
  std::lock_guard<std::mutex> hold(mutex);
  std::string& file = files[seconds];
  if (file.empty()) {
    const std::string dir = quarn::testing::make_temp_dir("mpeg2-tsgen");
    const std::string bin = quarn::testing::bin_dir();
    const std::string cmd = bin + "/tsgen --preset default --seconds " + std::to_string(seconds) + " --out '" + dir +
                            "' --cache '" + bin + "/tsgen-cache' >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    file = dir + "/bs-01.ts";
  }
  return file;
}

std::string ffmpeg_ts(const std::string& name, const std::string& args, int frames) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v " +
                          std::to_string(frames) + " -c:v mpeg2video -q:v 4 -aspect 4:3 " + args + " -f mpegts @OUT@";
  const std::string path = quarn::testing::tool_fixture_path("mpeg2-path", name + cmd, ".ts");
  EXPECT_TRUE(quarn::testing::make_fixture(path, cmd));
  return path;
}

// The streams are three seconds long (six GOPs and more); `seconds` shortens them.
std::vector<StreamCase> stream_cases(int seconds = 3) {
  const int frames = seconds * 30;
  return {
      {"tsgen BS 101", tsgen_bs(seconds), "i:0x101", 0x101, 720, 480, 0, 1},
      {"B pictures", ffmpeg_ts("b", "-g 15 -bf 2", frames), "v:0", 0x100, 720, 480, 0, 0},
      {"interlaced", ffmpeg_ts("i", "-g 12 -bf 2 -flags +ildct+ilme -top 1", frames), "v:0", 0x100, 720, 480, 1, 0},
  };
}

// Under ThreadSanitizer the comparison with FFmpeg decodes one second of each stream (two GOPs
// and more): there it looks for races between the decode and the picture callbacks, which show
// in a few GOPs as in many, and the instrumented decode of the whole streams cost about
// 23 CPU-seconds. The Release and AddressSanitizer suites compare the whole streams.
#if defined(__SANITIZE_THREAD__)
constexpr int kCompareSeconds = 1;
#else
constexpr int kCompareSeconds = 3;
#endif

TEST(VideoDecoderTavrelCpuMpeg2, MatchesFfmpegWithFullHdRenderingOnAndOff) {
  for (const auto& c : stream_cases(kCompareSeconds)) {
    SCOPED_TRACE(c.name);
    const auto pes = video_pes(c.file, c.pid);
    ASSERT_GT(pes.size(), 20u);
    const std::vector<int64_t> times = ffprobe_times(c.file, c.stream);
    for (const bool fullhd : {true, false}) {
      SCOPED_TRACE(fullhd ? "full HD" : "halved");
      const int h = fullhd ? c.height : c.height / 2;
      const Bytes ref = ffmpeg_frames(c.file, c.stream, fullhd ? "" : "scale=" + std::to_string(c.width) + ":" +
                                                                          std::to_string(h));
      const size_t ref_frame = size_t(c.width) * h * 3 / 2;
      const size_t want = ref.size() / ref_frame;
      ASSERT_EQ(want, times.size());
      DecodeRun run;
      decode_all(run, pes, fullhd);
      // The flag starts at 0 (4:3): only a wide stream announces a change.
      EXPECT_EQ(run.pictures.wide_events, c.wide ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
      for (StreamResult r : run.results) EXPECT_EQ(r, 0x40000u);
      auto& got = run.pictures.frames;
      // At the end three pictures stay out: the last waits for a start code after it, the
      // decoder decodes one picture when the next arrives and holds the last reference back.
      ASSERT_GE(got.size() + 3, want);
      ASSERT_LE(got.size(), want);
      double worst = 99;
      for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i].width, uint32_t(c.width));
        ASSERT_EQ(got[i].height, uint32_t(h));
        EXPECT_EQ(got[i].original_height, uint32_t(c.height));
        EXPECT_EQ(got[i].wide, c.wide);
        EXPECT_EQ(got[i].time, times[i]);
        EXPECT_EQ(got[i].interlace, fullhd ? c.interlace : 0u);
        worst = std::min(worst, luma_psnr(got[i].yuv.data(), got[i].yuv.size(), ref.data() + i * ref_frame, ref_frame,
                                          c.width, h));
      }
      EXPECT_GE(worst, fullhd ? 55.0 : 30.0);
    }
  }
}

TEST(VideoDecoderTavrelCpuMpeg2, DropRules) {
  const auto cases = stream_cases();
  const StreamCase& c = cases[1];  // GOPs of 15, two B pictures between references
  const auto pes = video_pes(c.file, c.pid);
  ASSERT_GT(pes.size(), 40u);
  SequenceHeader s;
  GopHeader g;
  PictureHeader p;
  PictureCodingExtension e;
  SequenceExtension x;
  SequenceDisplayExtension d;
  std::vector<uint32_t> types;  // coding order
  std::vector<bool> gops;
  for (const auto& pk : pes) {
    ParsePicture(pk.bytes.data(), uint32_t(pk.bytes.size()), &s, &g, &p, &e, &x, &d);
    types.push_back(p.present ? p.picture_coding_type : 0);
    gops.push_back(g.present);
  }
  auto count = [&](size_t from, size_t to, uint32_t type) {
    size_t n = 0;
    for (size_t i = from; i < to && i < types.size(); ++i) n += types[i] == type;
    return n;
  };
  const size_t last = pes.size() - 1;  // the last picture is never closed
  {
    SCOPED_TRACE("skip level 2: I pictures only");
    DecodeRun run;
    decode_all(run, pes, true, [](VideoDecoderTavrelCpu& dec, size_t i) {
      if (i == 0) {
        dec.ChangeDecodeSkipLevel(true);
        dec.ChangeDecodeSkipLevel(true);
      }
      return false;
    });
    // One picture stays inside the decoder, waiting for the next reference.
    EXPECT_GE(run.pictures.count() + 3, count(0, last, 1));
    EXPECT_LE(run.pictures.count(), count(0, last, 1));
  }
  {
    SCOPED_TRACE("skip level 1: no B pictures");
    DecodeRun run;
    decode_all(run, pes, true, [](VideoDecoderTavrelCpu& dec, size_t i) {
      if (i == 0) dec.ChangeDecodeSkipLevel(true);
      return false;
    });
    const size_t refs = count(0, last, 1) + count(0, last, 2);
    EXPECT_GE(run.pictures.count() + 3, refs);
    EXPECT_LE(run.pictures.count(), refs);
  }
  {
    SCOPED_TRACE("a discontinuity drops up to the next GOP and its leading B pictures");
    const size_t gap = 20;
    // The picture that call `gap` completes is the one whose PES came before it.
    size_t next_gop = gap - 1;
    while (next_gop < gops.size() && !gops[next_gop]) ++next_gop;
    ASSERT_LT(next_gop + 3, gops.size());
    ASSERT_EQ(types[next_gop], 1u);
    ASSERT_EQ(types[next_gop + 1], 3u);  // an open GOP: B pictures follow the I picture
    DecodeRun whole, cut;
    decode_all(whole, pes, true);
    decode_all(cut, pes, true, [&](VideoDecoderTavrelCpu&, size_t i) { return i == gap; });
    // Pictures between the gap and the GOP are dropped, and the B pictures that lead the GOP.
    size_t dropped = next_gop - (gap - 1);
    for (size_t i = next_gop + 1; i < types.size() && types[i] == 3; ++i) ++dropped;
    EXPECT_EQ(cut.pictures.count() + dropped, whole.pictures.count());
    // From the second GOP after the gap on, every picture has the time it has without the gap.
    std::vector<int64_t> whole_times, cut_times;
    for (const auto& f : whole.pictures.frames) whole_times.push_back(f.time);
    for (const auto& f : cut.pictures.frames) cut_times.push_back(f.time);
    const size_t tail = cut_times.size() - (next_gop - gap) - 20;
    ASSERT_GT(tail, 10u);
    EXPECT_TRUE(std::equal(cut_times.end() - long(tail), cut_times.end(), whole_times.end() - long(tail)));
  }
}

// The wait for a free picture buffer happens outside the wrapper mutex: a cancel from another
// thread gets through and ends it.
TEST(VideoDecoderTavrelCpuMpeg2, CancelEndsADecodeWaitingForAPictureTheRendererHolds) {
  const auto cases = stream_cases();
  const auto pes = video_pes(cases[1].file, cases[1].pid);
  ASSERT_GT(pes.size(), 20u);
  Pictures p;
  p.keep = true;
  VideoDecoderTavrelCpu d;
  VideoDecoderInitInfo info{kVideoDecodeMpeg2, &Pictures::on_picture, &p, nullptr, nullptr, true};
  ASSERT_EQ(d.Init(&info), 0x40000u);
  auto decode_all = std::async(std::launch::async, [&] {
    for (const auto& g : pes) {
      IMediaSample* s = pes_sample(g);
      d.Decode(s, false);
      s->Release();
    }
  });
  // Eight pictures lent: the ninth waits.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return p.count() >= 8; }, 30));
  EXPECT_EQ(decode_all.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(d.CancelDecode(), 0x40000u);
  ASSERT_EQ(decode_all.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(p.count(), 8u);
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    p.held.clear();
  }
  d.Terminate();
}

}  // namespace
