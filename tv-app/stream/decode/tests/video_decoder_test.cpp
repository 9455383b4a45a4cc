// The video decoder wrapper: NAL-unit splitting, access-unit assembly and time-stamp
// ordinals, the PES header strip, the one-segment H.264 path against FFmpeg's decode of
// tsgen's one-segment service, pictures too large for the picture buffers, and a cancel while
// the renderer holds every picture.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/stream/decode/video_decoder.h"
#include "tv-app/stream/ts/isdb_demuxer.h"
#include "tv-app/stream/ts/tests/demux_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The result is start code, type byte, then extra bytes counting up from 0x80, so unit(0x67, 5) is
// 3 + 1 + 5 = 9 bytes. The filler holds no zero for the sizes used here and so can't form a start
// code by accident. The whole byte after the start code is given: 0x65 and 0x41 carry types 5 and
// 1 in their low five bits.
Bytes unit(uint8_t type, size_t extra, bool four = false) {
  Bytes b = four ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
  b.push_back(type);
  for (size_t i = 0; i < extra; ++i) b.push_back(static_cast<uint8_t>(0x80 + i));
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(NalUnitList, CutsAtStartCodesKeepingFourByteCodesWithTheirUnit) {
  H264::NalUnitList list;
  // The four units are 6, 9, 8 and 14 bytes long. The second piece below is 00 00 01 67 80, so the
  // type 7 unit opens in one call and gets its other four bytes in the next.
  const Bytes stream = cat({unit(0x09, 1, true), unit(0x67, 5), unit(0x68, 3, true), unit(0x65, 10)});
  // Fed in pieces that split start codes.
  ASSERT_EQ(list.AddStream(stream.data(), 6, false), 0);
  ASSERT_EQ(list.AddStream(stream.data() + 6, 5, false), 0);
  ASSERT_EQ(list.AddStream(stream.data() + 11, static_cast<uint32_t>(stream.size() - 11), false), 0);
  ASSERT_EQ(list.size(), 3u);  // the IDR slice waits for what follows
  EXPECT_EQ(list.at(0)->ObjectNalUnitType(), 9);
  EXPECT_EQ(list.at(0)->GetByteStream().Length(), 6u);
  EXPECT_EQ(list.at(1)->ObjectNalUnitType(), 7);
  EXPECT_EQ(list.at(1)->GetByteStream().Length(), 9u);
  EXPECT_EQ(list.at(2)->ObjectNalUnitType(), 8);
  EXPECT_EQ(list.at(2)->GetByteStream().Data()[3], 1);  // 00 00 00 01 kept whole
  EXPECT_EQ(list.at(2)->GetByteStream().Length(), 8u);
  // The last argument set to true ends the stream: the open unit is closed without a following
  // start code, and no data is needed.
  ASSERT_EQ(list.AddStream(nullptr, 0, true), 0);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list.at(3)->ObjectNalUnitType(), 5);
  // A unit of type 0 is refused.
  H264::NalUnitList bad;
  // The flag stays false in the call below, so it is the second unit's start code that marks the
  // end of the type 0 unit.
  const Bytes zero = cat({unit(0x00, 2), unit(0x09, 1)});
  EXPECT_EQ(bad.AddStream(zero.data(), static_cast<uint32_t>(zero.size()), false), -1);
  // Emulation prevention round trip.
  H264::NalUnit u;
  const Bytes escaped = {0, 0, 1, 0x65, 0x11, 0, 0, 3, 1, 0x22};
  ASSERT_EQ(u.Parse(escaped.data(), static_cast<uint32_t>(escaped.size()), 5), 0);
  // The 3 after two zeros is an escape and is dropped from the payload. BuildByteStream puts it
  // back, and writes a four-byte start code although the input had three bytes.
  EXPECT_EQ(u.Rbsp(), (Bytes{0x11, 0, 0, 1, 0x22}));
  EXPECT_EQ(u.BuildByteStream(), (Bytes{0, 0, 0, 1, 0x65, 0x11, 0, 0, 3, 1, 0x22}));
}

// The protected assembly, seen from a test.
struct Assembly : VideoDecoderTavrelCpu {
  using VideoDecoder::getHeadAu;
  using VideoDecoder::removeHeadAu;
  using VideoDecoder::setBuffer;
  // One assembled access unit without its bytes. count is its ordinal among the units that share
  // the same time.
  struct Au {
    int32_t size;
    int64_t time;
    int32_t count;
    bool key, discontinuity;
  };
  // Empties the queue of finished access units in order. getHeadAu only looks at the head, so each
  // pass has to remove it or the loop would see the same unit for ever. A unit still open is not
  // returned.
  std::vector<Au> take() {
    std::vector<Au> out;
    uint8_t* data = nullptr;
    Au a{};
    while (getHeadAu(&data, &a.size, &a.discontinuity, &a.time, &a.count, &a.key) == 0x40000u) {
      out.push_back(a);
      removeHeadAu();
    }
    return out;
  }
};

TEST(VideoDecoderAssembly, TimeStampsBelongToTheUnitOpenWhenTheyArrive) {
  Assembly a;
  VideoDecoderInitInfo info{kVideoDecodeH264, nullptr, nullptr, nullptr, nullptr, false};
  ASSERT_EQ(a.Init(&info), 0x40000u);
  // au is 5 + 24 = 29 bytes with a plain slice; idr is 5 + 8 + 24 = 37 bytes with a parameter set
  // and an IDR slice, which is what makes it a key unit.
  const Bytes au = cat({unit(0x09, 1), unit(0x41, 20)});
  const Bytes idr = cat({unit(0x09, 1), unit(0x67, 4), unit(0x65, 20)});
  // No time stamp yet: dropped.
  EXPECT_EQ(a.setBuffer(au.data(), static_cast<int32_t>(au.size()), false, false, 0), 0x40000u);
  EXPECT_TRUE(a.take().empty());
  // A delimiter closes the unit before it, so this call finishes two units and leaves the third
  // open. The third is closed by the first delimiter of the next buffer, yet keeps 9000 with
  // ordinal 2 and does not take 18000.
  const Bytes three = cat({idr, au, au});
  EXPECT_EQ(a.setBuffer(three.data(), static_cast<int32_t>(three.size()), false, true, 9000), 0x40000u);
  const Bytes next = cat({au, au});
  EXPECT_EQ(a.setBuffer(next.data(), static_cast<int32_t>(next.size()), false, true, 18000), 0x40000u);
  // This unit carries no time stamp. Its delimiter closes the second unit of 18000, and it stays
  // open itself, which is why five units come out and not six.
  EXPECT_EQ(a.setBuffer(au.data(), static_cast<int32_t>(au.size()), false, false, 0), 0x40000u);
  const auto got = a.take();
  ASSERT_EQ(got.size(), 5u);
  // The ordinal restarts at 0 with each new time stamp. The discontinuity flag is set only on the
  // first unit after the start.
  const struct {
    int64_t time;
    int32_t count;
    bool key, discontinuity;
    size_t size;
  } want[] = {{9000, 0, true, true, idr.size()}, {9000, 1, false, false, au.size()}, {9000, 2, false, false, au.size()},
              {18000, 0, false, false, au.size()}, {18000, 1, false, false, au.size()}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].time, want[i].time);
    EXPECT_EQ(got[i].count, want[i].count);
    EXPECT_EQ(got[i].key, want[i].key);
    EXPECT_EQ(got[i].discontinuity, want[i].discontinuity);
    EXPECT_EQ(static_cast<size_t>(got[i].size), want[i].size);
  }
  // A discontinuity empties everything and waits for a time stamp again.
  EXPECT_EQ(a.setBuffer(au.data(), static_cast<int32_t>(au.size()), true, false, 0), 0x40000u);
  // Two units go in and one comes out, since nothing closes the second. The units from before the
  // discontinuity must not show up.
  const Bytes again = cat({au, au});
  EXPECT_EQ(a.setBuffer(again.data(), static_cast<int32_t>(again.size()), false, true, 27000), 0x40000u);
  const auto after = a.take();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].time, 27000);
  EXPECT_TRUE(after[0].discontinuity);
  // Null data with a length is refused, and so is a negative time when the time stamp flag is set.
  EXPECT_EQ(a.setBuffer(nullptr, 4, false, false, 0), 0xC0040004u);
  EXPECT_EQ(a.setBuffer(au.data(), 4, false, true, -5), 0xC0040004u);
}

TEST(VideoDecoder, PesPayloadStrip) {
  // Answer 0 means a payload was found, 1 a well-formed packet with nothing to decode, -1 a
  // malformed one. The payload starts at 9 plus the header length in byte 8: in the first case 9 +
  // 5 = 14, which leaves 2 of 16 bytes. In the fourth, 9 + 9 = 18 passes the end at 11.
  const struct {
    Bytes pes;
    int answer;
    size_t offset, length;
  } cases[] = {
      {{0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 1, 2, 3, 4, 5, 0xAA, 0xBB}, 0, 14, 2},
      {{0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 0, 0xAA}, 1, 0, 0},      // not a video stream
      {{0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 1, 0x11}, 1, 0, 0},      // empty payload
      {{0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 9, 1, 2}, -1, 0, 0},     // header passes the end
      {{0, 0, 2, 0xE0, 0, 0, 0x80, 0x80, 0, 1}, -1, 0, 0},        // no start code
      {{0, 0, 1, 0xE0, 0}, -1, 0, 0},                             // 5 bytes
      {{0, 0, 1, 0xE0, 0, 0, 0x80, 0x80}, -1, 0, 0},              // 8 bytes
  };
  for (const auto& c : cases) {
    // Both outputs start with values that can't be right, so the checks below pass only if
    // GetPayload has written them.
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(&c);
    uint32_t length = 77;
    EXPECT_EQ(VideoDecoder::GetPayload(c.pes.data(), static_cast<uint32_t>(c.pes.size()), &payload, &length), c.answer);
    if (c.answer == 0) {
      EXPECT_EQ(payload, c.pes.data() + c.offset);
      EXPECT_EQ(length, c.length);
    }
  }
}

// The level moves by one step for each call and stops at 0 and 2, so a repeated request at either
// end changes nothing.
TEST(VideoDecoder, SkipLevelSteps) {
  VideoDecoderTavrelCpu d;
  const struct {
    bool more;
    int32_t level;
  } steps[] = {{true, 1}, {true, 2}, {true, 2}, {false, 1}, {false, 0}, {false, 0}, {true, 1}};
  for (const auto& s : steps) {
    d.ChangeDecodeSkipLevel(s.more);
    EXPECT_EQ(d.skipLevel(), s.level);
  }
}

// ---- decoding ----

struct Pictures {
  // Guards the lists and keep's use in the callback, since pictures can arrive on another thread
  // while the test polls count().
  std::mutex mutex;
  // Each entry holds a reference, so its picture stays lent and can't go back to the decoder until
  // the list is cleared.
  std::vector<CComPtr<IMediaSample>> held;
  std::vector<uint32_t> wide_events;
  bool keep = false;
  struct Frame {
    Bytes yuv;
    int64_t time;
    uint32_t width, height, stride, wide;
  };
  std::vector<Frame> frames;
  // Copies the picture out before returning, so a test can compare it after the decoder has reused
  // or freed the buffer. The copy is made without the mutex, which is taken only to store the
  // result.
  static void on_picture(void* self, IMediaSample* s) {
    auto* p = static_cast<Pictures*>(self);
    Frame f{};
    s->GetSampleTime(&f.time);
    s->GetUint32(kQvxWidth, &f.width);
    s->GetUint32(kQvxHeight, &f.height);
    s->GetUint32(kQvxTextureStride, &f.stride);
    s->GetUint32(kQvxAspectRatio, &f.wide);
    CComPtr<IMediaBuffer> b;
    s->GetBuffer(&b);
    uint8_t* data = nullptr;
    size_t max = 0, cur = 0;
    b->Lock(&data, &max, &cur);
    // Packed yuv420p from the shared-stride layout.
    for (uint32_t y = 0; y < f.height; ++y) f.yuv.insert(f.yuv.end(), data + y * f.stride, data + y * f.stride + f.width);
    // Both chroma planes sit below the luma rows and share each row: the first at the left, the
    // second half a width further on. For 320 x 180 with stride 512, the second plane starts at
    // 180 * 512 + 160 = 92320.
    for (int plane = 0; plane < 2; ++plane)
      for (uint32_t y = 0; y < f.height / 2; ++y) {
        const uint8_t* row = data + (f.height + y) * f.stride + plane * (f.width / 2);
        f.yuv.insert(f.yuv.end(), row, row + f.width / 2);
      }
    b->Unlock();
    std::lock_guard<std::mutex> hold(p->mutex);
    p->frames.push_back(std::move(f));
    if (p->keep) p->held.emplace_back(s);
  }
  // data is read as a 32-bit value for aspect events only; other events are ignored.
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

// The same object serves both callbacks, so it must outlive the decoder. The tests declare it
// first for that reason: locals are destroyed in reverse order.
VideoDecoderInitInfo init_for(Pictures* p) {
  return VideoDecoderInitInfo{kVideoDecodeH264, &Pictures::on_picture, p, &Pictures::on_event, p, false};
}

// The caller owns the one reference returned and must release it.
IMediaSample* es_sample(const Bytes& bytes, int64_t time, bool header) {
  // The bytes stay for the test program's life (a buffer without allocator does not own them).
  static std::mutex mutex;
  // Adding to the end of a deque doesn't move its elements, so pointers handed out earlier stay
  // valid.
  static std::deque<Bytes> storage;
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
  s->SetSampleTime(time);
  if (header) s->SetUint32(kHasPesHeader, 1);
  return s;
}

// The access units of an Annex B stream with access-unit delimiters.
std::vector<Bytes> access_units(const Bytes& stream) {
  std::vector<Bytes> out;
  // npos means that no delimiter has been seen; bytes before the first one belong to no unit and
  // are dropped.
  size_t start = std::string::npos;
  for (size_t i = 0; i + 4 <= stream.size(); ++i) {
    const bool code4 = stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1;
    // Only a four-byte start code followed by type 9 begins a unit. The size test protects the
    // read of the type byte, and the mask removes the upper three bits.
    if (code4 && i + 4 < stream.size() && (stream[i + 4] & 0x1F) == 9) {
      if (start != std::string::npos) out.emplace_back(stream.begin() + static_cast<long>(start), stream.begin() + static_cast<long>(i));
      start = i;
    }
  }
  // The last unit has no delimiter after it and runs to the end of the stream.
  if (start != std::string::npos) out.emplace_back(stream.begin() + static_cast<long>(start), stream.end());
  return out;
}

// aud=1 writes the delimiters that access_units cuts at. The baseline profile has no B-frames, so
// pictures come out in decoding order. An empty result means the stream could not be made.
Bytes x264(const std::string& size, int frames) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size + ":rate=15 -frames:v " +
                          std::to_string(frames) +
                          " -c:v libx264 -pix_fmt yuv420p -profile:v baseline -level 3.0 -x264-params aud=1 -f h264 @OUT@";
  const std::string path = quarn::testing::tool_fixture_path("video-decoder", cmd, ".264");
  if (!quarn::testing::make_fixture(path, cmd)) return {};
  return quarn::testing::read_bytes(path);
}

TEST(VideoDecoderTavrelCpu, PicturesTooLargeForThePictureBuffersAreDecodeFailures) {
  // The first size is narrow and tall, the second low and wide, so each dimension is put over its
  // limit separately.
  for (const std::string size : {"160x480", "576x128"}) {
    SCOPED_TRACE(size);
    const Bytes stream = x264(size, 4);
    ASSERT_FALSE(stream.empty());
    const auto units = access_units(stream);
    ASSERT_GE(units.size(), 4u);
    Pictures p;
    VideoDecoderTavrelCpu d;
    VideoDecoderInitInfo info = init_for(&p);
    ASSERT_EQ(d.Init(&info), 0x40000u);
    int failures = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      Bytes input = units[i];
      if (i + 1 == units.size()) input.insert(input.end(), {0, 0, 0, 1, 0x09, 0xF0});  // closes the last unit
      IMediaSample* s = es_sample(input, static_cast<int64_t>(i) * 1800 * 300, false);
      const StreamResult r = d.Decode(s, false);
      s->Release();
      if (r == 0xC004F001u) {
        ++failures;
      } else {
        EXPECT_EQ(r, 0xC0040028u);
      }
    }
    // A unit is complete only when the next delimiter arrives, so the first of four samples can't
    // yield a picture. The other three can each report a failure.
    EXPECT_GE(failures, 3);  // every picture the decoder gave
    EXPECT_EQ(p.count(), 0u);
    d.Terminate();
  }
}

TEST(VideoDecoderTavrelCpu, CancelEndsADecodeWaitingForAPictureTheRendererHolds) {
  const Bytes stream = x264("320x240", 12);
  const auto units = access_units(stream);
  ASSERT_GE(units.size(), 12u);
  Pictures p;
  p.keep = true;  // the renderer keeps every picture
  VideoDecoderTavrelCpu d;
  VideoDecoderInitInfo info = init_for(&p);
  ASSERT_EQ(d.Init(&info), 0x40000u);
  // The lambda uses locals by reference. The future is declared after them and its destructor
  // waits for the thread, so an early return can't leave the thread with dead objects.
  auto decode_all = std::async(std::launch::async, [&] {
    for (size_t i = 0; i < units.size(); ++i) {
      IMediaSample* s = es_sample(units[i], static_cast<int64_t>(i) * 1800 * 300, false);
      d.Decode(s, false);
      s->Release();
    }
  });
  // Eight pictures lent: the ninth waits.
  while (p.count() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Twelve units leave input for more than eight pictures, so a loop still running after this
  // wait, with the count unchanged, is blocked and has not run out of data.
  EXPECT_EQ(decode_all.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(p.count(), 8u);
  // Called from this thread while Decode is still waiting in the other one. The loop then feeds
  // the remaining units, and none of them may produce a ninth picture.
  EXPECT_EQ(d.CancelDecode(), 0x40000u);
  ASSERT_EQ(decode_all.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(p.count(), 8u);
  EXPECT_EQ(p.wide_events, std::vector<uint32_t>{0});  // 320 x 240 is not wide: one change from the start
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    // The held pictures are released while the decoder that lent them still exists; p itself is
    // destroyed after d.
    p.held.clear();
  }
  d.Terminate();
}

// tsgen's one-segment service through the demultiplexer, against FFmpeg's decode.
TEST(VideoDecoderTavrelCpu, OneSegmentServiceEqualsFfmpegFrameForFrame) {
  const std::string dir = quarn::testing::make_temp_dir("oneseg-decode");
  const std::string bin = quarn::testing::bin_dir();
  const std::string cmd = bin + "/tsgen --preset default --seconds 3 --out '" + dir + "' --cache '" +
                          bin + "/tsgen-cache' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string file = dir + "/terrestrial-ch27.ts";
  const Bytes ts = quarn::testing::read_bytes(file);
  ASSERT_GT(ts.size(), 100000u);

  using namespace demux_test;
  ISDBDemuxer* demux = ISDBDemuxer::CreateISDBDemuxer(2);
  Collector c;
  c.d = demux;
  ASSERT_EQ(demux->Init(), 0x30000u);
  demux->SetOutputNotifier(&Collector::on, &c);
  // The same PID is picked for FFmpeg's reference decode below, so both decode the same stream.
  ASSERT_EQ(demux->SetVideoPid(0x0181), 0x30000u);
  ASSERT_EQ(demux->StartStreaming(), 0x30000u);
  feed(demux, ts);
  idle(demux);
  c.drain();
  demux->StopStreaming();
  demux->Terminate();
  ISDBDemuxer::DestroyISDBDemuxer(demux);
  ASSERT_GT(c.out[kIsdbOutputVideo].size(), 20u);

  Pictures p;
  VideoDecoderTavrelCpu d;
  VideoDecoderInitInfo info = init_for(&p);
  ASSERT_EQ(d.Init(&info), 0x40000u);
  // One time for each PES packet, taken from the sample that carries its header; continuation
  // samples add none.
  std::vector<int64_t> pes_times;
  for (const auto& g : c.out[kIsdbOutputVideo]) {
    if (g.header) pes_times.push_back(g.time);
    IMediaSample* s = es_sample(g.bytes, g.time, g.header);
    if (g.time < 0) {
      // No time stamp on a continuation sample.
      IMediaSample* plain = nullptr;
      IMediaBuffer* b = nullptr;
      // GetBuffer returns a reference that must be released here. The new sample keeps the buffer
      // alive once s is gone, but starts without attributes, so the header flag is set again.
      s->GetBuffer(&b);
      CreateMediaSample(&plain, b);
      b->Release();
      if (g.header) plain->SetUint32(kHasPesHeader, 1);
      s->Release();
      s = plain;
    }
    d.Decode(s, false);
    s->Release();
  }
  // The 2 is added on the left because subtracting it from an unsigned size could wrap.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return p.count() + 2 >= pes_times.size(); }, 30));
  // After this no more pictures arrive, so p.frames is read below without the mutex.
  d.Terminate();

  const std::string yuv = dir + "/oneseg.yuv";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -threads 1 -i '" + file + "' -map 0:i:0x181 -f rawvideo -pix_fmt yuv420p '" + yuv + "'").c_str()), 0);
  const Bytes reference = quarn::testing::read_bytes(yuv);
  // 57600 luma bytes and two chroma planes of 14400 make 86400 bytes, the same packed layout that
  // on_picture writes.
  const size_t frame = 320 * 180 * 3 / 2;
  const size_t want = reference.size() / frame;
  ASSERT_GT(want, 20u);
  // The file's last PES packet and its last access unit are each closed only by a following
  // one: two pictures fewer at most.
  ASSERT_GE(p.frames.size() + 2, want);
  for (size_t i = 0; i < p.frames.size() && i < want; ++i) {
    SCOPED_TRACE(i);
    const auto& f = p.frames[i];
    ASSERT_EQ(f.width, 320u);
    ASSERT_EQ(f.height, 180u);
    EXPECT_EQ(f.stride, 512u);
    EXPECT_EQ(f.wide, 1u);  // 3200 / 180 > 15
    // The width and height checks above fix f.yuv at exactly one frame, and i stays below want, so
    // the comparison can't run past the reference.
    ASSERT_TRUE(std::equal(f.yuv.begin(), f.yuv.end(), reference.begin() + static_cast<long>(i * frame)));
    // Every PES carries one access unit and its own time stamp.
    EXPECT_EQ(f.time, pes_times[i]);
  }
  // Events report changes only, and wide is the state a decoder starts in, so a wide picture
  // raises none.
  EXPECT_TRUE(p.wide_events.empty());
  quarn::testing::remove_tree(dir);
}

}  // namespace
