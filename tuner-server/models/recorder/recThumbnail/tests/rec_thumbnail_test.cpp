// The thumbnail builder on a scripted thumbnail stream and a scripted stream output, on the
// injected clock.
#include "tuner-server/models/recorder/recThumbnail/rec_thumbnail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/testing/testing.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the scripted ports saw and answer.
struct Script {
  // Covers the queue, the counters and the stored bytes, which the builder's task touches through
  // the ports. The tests read the results after WaitForCompletion.
  std::mutex m;
  std::deque<Bytes> chunks;
  // Owns the chunk last handed out, so the pointer given to the builder stays valid until the next
  // chunk is taken.
  Bytes current;
  int32_t titleLength = 120;
  int32_t startOffset = 3;
  uint32_t openResult = 0;
  // The builder takes only values above 1 as an error, so by default the callback would report
  // nothing.
  uint32_t status = 1;
  uint32_t seekTicks = 0xFFFFFFFF;
  int opens = 0, stops = 0, closes = 0, streamStops = 0, failedMarks = 0;
  Bytes stored;
  rec_thumb_status_cb_t cb = nullptr;
};
// The port table holds plain function pointers, so its lambdas cannot capture and reach the script
// through this pointer.
Script* s = nullptr;

// The lambdas stand in the order of the struct's fields.
const RecThumbnailPorts kScripted = {
    [](const void*) { return int32_t(0); },
    [] { return int32_t(0); },
    [](uint8_t** data, int32_t* length) {
      std::lock_guard<std::mutex> l(s->m);
      // An empty queue answers success without data, which sends the build into its timed wait;
      // tests that queue nothing rely on this to hold a build still.
      if (s->chunks.empty()) {
        *data = nullptr;
        *length = 0;
        return int32_t(0);
      }
      s->current = std::move(s->chunks.front());
      s->chunks.pop_front();
      *data = s->current.data();
      *length = int32_t(s->current.size());
      return int32_t(0);
    },
    [] { std::lock_guard<std::mutex> l(s->m); s->streamStops++; return int32_t(0); },
    [](uint32_t, rec_event_t* out) {
      // Only the two fields used for the position are filled; the builder has zeroed the record
      // beforehand.
      out->length = s->titleLength;
      out->startOffset = s->startOffset;
      return uint32_t(0);
    },
    [](uint32_t, uint32_t, rec_thumb_status_cb_t cb) {
      std::lock_guard<std::mutex> l(s->m);
      s->opens++;
      // Kept so that a test can play the output's part and report a status.
      s->cb = cb;
      return s->openResult;
    },
    [](uint32_t ticks) { s->seekTicks = ticks; return uint32_t(0); },
    [] { return uint32_t(0); },
    [] { std::lock_guard<std::mutex> l(s->m); s->stops++; return uint32_t(0); },
    [] { std::lock_guard<std::mutex> l(s->m); s->closes++; return uint32_t(0); },
    [](uint32_t* st) { *st = s->status; return uint32_t(0); },
    [](uint32_t, const uint8_t* d, uint32_t n) {
      std::lock_guard<std::mutex> l(s->m);
      s->stored.assign(d, d + n);
      return uint32_t(0);
    },
    [](uint32_t) { std::lock_guard<std::mutex> l(s->m); s->failedMarks++; return uint32_t(0); },
};

// Payload-only packet: up to 184 bytes are copied, and a shorter payload is followed by 0xFF. The
// continuity counter stays 0, since the parser does not look at it.
Bytes ts_packet(uint16_t pid, bool pusi, const uint8_t* payload, size_t n) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = uint8_t((pusi ? 0x40 : 0) | (pid >> 8));
  p[2] = uint8_t(pid);
  p[3] = 0x10;
  std::memcpy(p.data() + 4, payload, std::min<size_t>(n, 184));
  return p;
}

// The thumbnail PES (private stream 1, PTS and the flags given) carrying `announced` and the
// JPEG, cut into PID 0x0003 packets, with a video packet after the first one.
Bytes thumbnail_stream(const Bytes& jpeg, uint32_t announced, uint8_t flags = 0x80) {
  // Must add up the same optional fields that the parser steps over. Flags 0xF6 give 22, which
  // puts the JPEG length at 9 + 22 = 31.
  int opt = 5 + ((flags & 0x40) ? 5 : 0) + ((flags & 0x20) ? 6 : 0) + ((flags & 0x10) ? 3 : 0) +
            ((flags & 0x04) ? 1 : 0) + ((flags & 0x02) ? 2 : 0);
  Bytes pes{0, 0, 1, 0xBD, 0, 0, 0x80, flags, uint8_t(opt)};
  // Filler, as the parser skips the optional fields without reading them.
  pes.insert(pes.end(), size_t(opt), 0x21);
  for (int i = 3; i >= 0; i--) pes.push_back(uint8_t(announced >> (8 * i)));
  pes.insert(pes.end(), jpeg.begin(), jpeg.end());
  // Counts the bytes behind the first six, so 300 JPEG bytes with PTS only give 312. A size beyond
  // 16 bits is written as 0.
  const size_t pesLength = pes.size() - 6 > 0xFFFF ? 0 : pes.size() - 6;
  pes[4] = uint8_t(pesLength >> 8);
  pes[5] = uint8_t(pesLength);
  Bytes out;
  for (size_t off = 0; off < pes.size(); off += 184) {
    Bytes p = ts_packet(3, off == 0, pes.data() + off, pes.size() - off);
    out.insert(out.end(), p.begin(), p.end());
    if (off == 0) {
      // Carries the same PES bytes as the thumbnail, so only the PID tells them apart. It is the
      // second packet, which puts the next thumbnail packet at 2 * 188.
      Bytes v = ts_packet(0x100, true, pes.data(), pes.size());
      out.insert(out.end(), v.begin(), v.end());
    }
  }
  return out;
}

Bytes test_jpeg() {
  const std::string cmd =
      "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=s=64x36 -frames:v 1 -f image2 -c:v mjpeg -y @OUT@";
  const std::string path = quarn::testing::tool_fixture_path("rec-playout", cmd, ".jpg");
  EXPECT_TRUE(quarn::testing::make_fixture(path, cmd));
  return quarn::testing::read_bytes(path);
}

// Call this before moving the clock, so that the time passes during the wait under test and not
// before it. A failed ASSERT here leaves only this helper, not the calling test.
void wait_waiters(int n) {
  ASSERT_TRUE(quarn::testing::wait_for([n] { return pmo_clock_waiters() >= n; }, 10));
}

class RecThumbnail : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pmo_libinit(), 0);
    pmo_clock_inject(1700000000, 0);
    // The script and the ports are in place before the task exists. TearDown goes the other way
    // and joins the task before the pointer is cleared.
    s = &script_;
    DRTPF_Model_RecThumbnail_SetPorts(&kScripted);
    DRTPF_Model_RecThumbnail_Initialize();
  }
  void TearDown() override {
    DRTPF_Model_RecThumbnail_Finalize();
    DRTPF_Model_RecThumbnail_SetPorts(nullptr);
    s = nullptr;
    pmo_clock_release();
    pmo_runtime_reset();
  }
  // Starts a build of title 7 and waits for its end; the build's result.
  int32_t build(int32_t offset) {
    // Any nonzero id would do, as the scripted ports ignore it; 0 would ask for all titles.
    EXPECT_EQ(DRTPF_Model_RecThumbnail_Start(7, offset), 0u);
    EXPECT_EQ(DRTPF_Model_RecThumbnail_WaitForCompletion(-1), 0u);
    return rec_thumbnail_last_result();
  }
  Script script_;
};

TEST_F(RecThumbnail, CollectsAJpegSplitOverPacketsAndChunksAndStoresItPadded) {
  const Bytes jpeg = test_jpeg();
  ASSERT_GT(jpeg.size(), 600u);
  Bytes stream = thumbnail_stream(jpeg, uint32_t(jpeg.size()));
  stream.insert(stream.begin() + 188 * 2, 0x00);  // a stray byte between packets is skipped
  // Chunks that cut packets anywhere, one shorter than the carried remainder.
  size_t cuts[] = {100, 50, 30, 400, 188 * 2 + 1};
  size_t off = 0;
  // The carry grows to 100, 150 and 180 bytes. The chunk of 400 adds the missing 8, then holds the
  // video packet, the stray byte and one more whole packet, and leaves 15 to carry. The last cut
  // ends inside a packet again.
  for (size_t c : cuts) {
    script_.chunks.emplace_back(stream.begin() + off, stream.begin() + off + c);
    off += c;
  }
  script_.chunks.emplace_back(stream.begin() + off, stream.end());

  EXPECT_EQ(build(-1), 0);
  EXPECT_EQ(script_.seekTicks, (9u + 3u) * 45000u) << "negative offset: 9 s after the start";
  Bytes expected = jpeg;
  // A size that is already a multiple of 4 still gets four bytes: three zeros and a 4.
  const size_t pad = 4 - jpeg.size() % 4;
  expected.insert(expected.end(), pad - 1, 0);
  expected.push_back(uint8_t(pad));
  EXPECT_EQ(script_.stored, expected);
  EXPECT_EQ(script_.stored.size() % 4, 0u);
  EXPECT_EQ(script_.opens, 1);
  EXPECT_EQ(script_.stops, 1);
  EXPECT_EQ(script_.closes, 1);
  EXPECT_EQ(script_.streamStops, 1);
  EXPECT_EQ(script_.failedMarks, 0);
}

TEST_F(RecThumbnail, PositionIsKeptTenSecondsBeforeTheEnd) {
  // In order: 30 is kept; 130 is cut to 110; 2 lies beyond 6 - 10 and becomes 0 rather than
  // negative; 30 equals the limit and stays; 35 is cut to 30.
  struct Case {
    int32_t length, startOffset, offset;
    uint32_t seconds;
  } cases[] = {{120, 0, 30, 30}, {120, 100, 30, 110}, {6, 0, 2, 0}, {40, 0, 30, 30}, {40, 5, 30, 30}};
  for (const Case& c : cases) {
    script_.titleLength = c.length;
    script_.startOffset = c.startOffset;
    // Each build needs a chunk of its own. Ten bytes fit in the first packet, so the video packet
    // behind it is never parsed.
    script_.chunks.push_back(thumbnail_stream(Bytes(10, 0xAB), 10));
    EXPECT_EQ(build(c.offset), 0);
    EXPECT_EQ(script_.seekTicks, c.seconds * 45000u) << c.length << " " << c.startOffset << " " << c.offset;
  }
}

// Needs no fixture, because the parser works on the collection alone and uses neither the task nor
// the ports.
TEST(RecThumbnailParser, PacketCases) {
  std::vector<uint8_t> buf(kRecThumbJpegBufferSize);
  const Bytes small(300, 0x5A);
  struct Case {
    const char* name;
    uint32_t announced;
    uint8_t flags;
    int32_t collecting;  // announced length being collected after the first packet, 0 none
  } cases[] = {
      {"PTS only", 300, 0x80, 300},
      {"PTS, DTS, ESCR, ES rate, copy info, CRC", 300, 0xF6, 300},
      {"no PTS: ignored", 300, 0x00, 0},
      {"fits padded (100,004 + 4)", 100004, 0x80, 100004},
      {"fits padded (100,005 + 3)", 100005, 0x80, 100005},
      {"oversized (100,008 + 4)", 100008, 0x80, 0},
      {"far oversized", 0x7FFFFFF0, 0x80, 0},
      {"zero", 0, 0x80, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecThumbCollect col{buf.data()};
    // Nonzero values make a reset, a replacement and an untouched collection distinguishable
    // afterwards.
    col.length = 55;  // an earlier collection is replaced or reset
    col.written = 20;
    const Bytes st = thumbnail_stream(small, c.announced, c.flags);
    const uint8_t no_pts = (c.flags & 0x80) ? 0 : 1;
    EXPECT_EQ(rec_thumbnail_parse_packet(&col, st.data()), 0);
    if (no_pts) {
      EXPECT_EQ(col.length, 55) << "a PES without PTS leaves the collection alone";
      continue;
    }
    EXPECT_EQ(col.length, c.collecting);
    if (c.collecting == 0) {
      EXPECT_EQ(col.written, 0);
      // The rest of a refused JPEG is not collected.
      EXPECT_EQ(rec_thumbnail_parse_packet(&col, st.data() + 2 * 188), 0);
      EXPECT_EQ(col.written, 0);
    } else if (c.collecting == 300) {
      EXPECT_EQ(rec_thumbnail_parse_packet(&col, st.data() + 188), 0) << "other PID";
      // With PTS only, the first packet has room for 184 - 18 = 166 bytes and this one brings the
      // other 134. With all the optional fields the split is 149 and 151.
      EXPECT_EQ(rec_thumbnail_parse_packet(&col, st.data() + 2 * 188), 1);
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 300), small);
    }
  }
}

TEST(RecThumbnailParser, DamagedPackets) {
  std::vector<uint8_t> buf(kRecThumbJpegBufferSize);
  const Bytes st = thumbnail_stream(Bytes(300, 1), 300);
  RecThumbCollect col{buf.data()};
  ASSERT_EQ(rec_thumbnail_parse_packet(&col, st.data()), 0);
  // 166 of the 300 bytes, so the collection is still open for the damaged packets.
  const int32_t after_first = col.written;
  Bytes bad(st.begin() + 2 * 188, st.begin() + 3 * 188);
  bad[1] |= 0x80;  // transport error: skipped, the collection kept
  EXPECT_EQ(rec_thumbnail_parse_packet(&col, bad.data()), 0);
  EXPECT_EQ(col.length, 300);
  EXPECT_EQ(col.written, after_first);
  bad = Bytes(st.begin() + 2 * 188, st.begin() + 3 * 188);
  bad[3] = 0x30;  // adaptation field too long: reset
  // One more than the parser accepts: the payload would begin at 5 + 183 = 188, past the end of
  // the packet.
  bad[4] = 183;
  EXPECT_EQ(rec_thumbnail_parse_packet(&col, bad.data()), 0);
  EXPECT_EQ(col.length, 0);
  // A continuation without a start is an error and collects nothing.
  EXPECT_EQ(rec_thumbnail_parse_packet(&col, st.data() + 2 * 188), 0);
  EXPECT_EQ(col.written, 0);
  // A start that is not private stream 1 resets.
  col.length = 300;
  // The last case left the collection empty, so length is set by hand to make the reset visible.
  // Byte 7 is the stream id: 4 bytes of packet header, then 0, 0, 1.
  Bytes video(st.begin(), st.begin() + 188);
  video[7] = 0xE0;
  EXPECT_EQ(rec_thumbnail_parse_packet(&col, video.data()), 0);
  EXPECT_EQ(col.length, 0);
}

TEST_F(RecThumbnail, LockRefusesStartsUntilUnlocked) {
  EXPECT_EQ(DRTPF_Model_RecThumbnail_Lock(), 0u);
  // This refused start leaves the cancel flag set; the accepted start in build() clears it again.
  EXPECT_EQ(DRTPF_Model_RecThumbnail_Start(7, 0), kRecThumbBusy);
  EXPECT_EQ(DRTPF_Model_RecThumbnail_Unlock(), 0u);
  script_.chunks.push_back(thumbnail_stream(Bytes(8, 2), 8));
  EXPECT_EQ(build(0), 0);
  // 8 bytes of JPEG and 4 of padding.
  EXPECT_EQ(script_.stored.size(), 12u);
}

TEST_F(RecThumbnail, NoThumbnailWithinSixtySecondsFailsTheTitle) {
  ASSERT_EQ(DRTPF_Model_RecThumbnail_Start(7, 0), 0u);
  wait_waiters(1);  // the build waits for a chunk
  // One step passes both the 500 ms chunk wait and the 60 s limit, so the build wakes once and
  // gives up.
  pmo_clock_advance_ms(60001);
  EXPECT_EQ(DRTPF_Model_RecThumbnail_WaitForCompletion(-1), 0u);
  EXPECT_EQ(rec_thumbnail_last_result(), 2);
  EXPECT_EQ(script_.failedMarks, 1);
  EXPECT_EQ(script_.closes, 1);
  EXPECT_EQ(script_.streamStops, 1);
}

TEST_F(RecThumbnail, FailuresOfTheOutputFailTheTitle) {
  script_.openResult = 0x80000002;
  // The stream was started before the output was refused, so it still has to be stopped.
  EXPECT_EQ(build(0), 2);
  EXPECT_EQ(script_.failedMarks, 1);
  EXPECT_EQ(script_.streamStops, 1);

  // The output ends while the build waits: its status callback fails the build.
  script_.openResult = 0;
  ASSERT_EQ(DRTPF_Model_RecThumbnail_Start(7, 0), 0u);
  wait_waiters(1);
  // Set before the callback runs, because the callback takes no argument and asks the port for the
  // status.
  script_.status = 11;
  script_.cb();
  // The callback does not wake the build; the end of its chunk wait does.
  pmo_clock_advance_ms(500);
  EXPECT_EQ(DRTPF_Model_RecThumbnail_WaitForCompletion(-1), 0u);
  EXPECT_EQ(rec_thumbnail_last_result(), 2);
  EXPECT_EQ(script_.failedMarks, 2);
}

TEST_F(RecThumbnail, CancelAndTimedWaitStopTheBuildUntouched) {
  ASSERT_EQ(DRTPF_Model_RecThumbnail_Start(7, 0), 0u);
  wait_waiters(1);
  // A start while busy is refused and stops the running build, as a cancel does.
  EXPECT_EQ(DRTPF_Model_RecThumbnail_Start(8, 0), kRecThumbBusy);
  EXPECT_EQ(DRTPF_Model_RecThumbnailThumbnailIsCancel(), 1);
  pmo_clock_advance_ms(500);
  EXPECT_EQ(DRTPF_Model_RecThumbnail_WaitForCompletion(-1), 0u);
  EXPECT_EQ(rec_thumbnail_last_result(), 1);
  EXPECT_EQ(script_.failedMarks, 0) << "a cancelled title is left untouched";
  EXPECT_EQ(script_.closes, 1);

  ASSERT_EQ(DRTPF_Model_RecThumbnail_Start(7, 0), 0u);
  EXPECT_EQ(DRTPF_Model_RecThumbnailThumbnailIsCancel(), 0);
  wait_waiters(1);
  DRTPF_Model_RecThumbnail_Cancel();
  EXPECT_EQ(DRTPF_Model_RecThumbnailThumbnailIsCancel(), 1);
  pmo_clock_advance_ms(500);
  EXPECT_EQ(DRTPF_Model_RecThumbnail_WaitForCompletion(-1), 0u);
  EXPECT_EQ(rec_thumbnail_last_result(), 1);

  ASSERT_EQ(DRTPF_Model_RecThumbnail_Start(7, 0), 0u);
  wait_waiters(1);
  // Starts at a value that is neither success nor one of the two timeout codes.
  std::atomic<uint32_t> waited{1};
  std::thread w([&] { waited = DRTPF_Model_RecThumbnail_WaitForCompletion(100); });
  // The build and the waiting thread must both be on the clock before it moves.
  wait_waiters(2);
  pmo_clock_advance_ms(100);  // the wait times out and cancels the build
  ASSERT_TRUE(quarn::testing::wait_for([] { return DRTPF_Model_RecThumbnailThumbnailIsCancel() == 1; }, 10));
  wait_waiters(2);
  pmo_clock_advance_ms(400);  // the build sees the cancel after its chunk wait
  w.join();
  // After 500 ms in all, the build's chunk wait and the thread's second 100 ms wait expire
  // together. Which of them gets the mutex first decides the code, so both are accepted.
  EXPECT_TRUE(waited == kRecThumbWaitTimedOut || waited == kRecThumbWaitLate) << std::hex << waited;
  EXPECT_EQ(rec_thumbnail_last_result(), 1);
  EXPECT_EQ(DRTPF_Model_RecThumbnail_WaitForCompletion(100), 0u) << "nothing runs";
}

TEST_F(RecThumbnail, AllTitlesAnswersNotMountedWithoutTheTitleStore) {
  EXPECT_EQ(DRTPF_Model_RecThumbnail_Start(0, -1), 0u);
  // The title list does not come through the scripted ports. Without it the command ends before
  // any title is tried, so the last result keeps its initial -1.
  EXPECT_EQ(DRTPF_Model_RecThumbnail_WaitForCompletion(-1), 0u);
  EXPECT_EQ(script_.opens, 0);
  EXPECT_EQ(rec_thumbnail_last_result(), -1);
}

}  // namespace
