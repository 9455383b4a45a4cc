// The GOP collector: a stream that starts inside a GOP, 59.94 and 29.97 Hz frames, a PTS wrap
// between GOPs, B pictures before the GOP's first picture, a PES without PTS, the GOP bound.
#include <gtest/gtest.h>

#include <cstdlib>

#include "disc-writer/move/cutter/gop_collector.h"
#include "disc-writer/move/cutter/tests/gop_stream.h"
#include "disc-writer/move/partial-ts/tests/avc_sps.h"

namespace cutter_test {
namespace {

using TLF_LIB::CGOPDataContainer;

struct Gop {
  int64_t start, end;
  uint32_t packets;
};

std::vector<Gop> collect(const Bytes& ts, CGOPDataContainer* c = nullptr) {
  CGOPDataContainer own;
  CGOPDataContainer& g = c ? *c : own;
  std::vector<Gop> gops;
  auto take = [&] {
    const uint8_t* b = nullptr;
    uint32_t n = 0;
    int64_t s = 0, e = 0;
    TLF_LIB::_stGOPPATPMTData t;
    g.GetGOPData(&b, &n, &s, &e, &t);
    if (n) gops.push_back({s, e, n / 188});
  };
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    EXPECT_EQ(g.InputData(ts.data() + at, 188, false), 0);
    take();
  }
  EXPECT_EQ(g.InputData(nullptr, 0, true), 0);
  take();
  return gops;
}

TEST(GopCollector, FramesStartsAndTimeStamps) {
  {
    // Starting inside a GOP: the pictures before the first GOP start are not collected.
    GopStream s;
    s.tables();
    s.picture(800000, false);
    s.gops(2, 3);
    const auto g = collect(s.ts);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].start, 900000);
    EXPECT_EQ(g[0].end, 900000 + 3 * 3003);
  }
  {
    // 59.94 Hz MPEG-2: one 1502-tick frame past the last PTS.
    GopStream s;
    s.rate_code = 7;
    s.frame = 1502;
    s.gops(2, 3);
    const auto g = collect(s.ts);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].end, 900000 + 2 * 1502 + 1502);
  }
  {
    // A PTS wrap between GOPs: the later GOP continues from the earlier one's end.
    GopStream s;
    const int64_t near_top = (int64_t{1} << 33) - 2 * 3003;
    const int64_t after = s.gops(1, 2, near_top);
    s.gops(2, 2, after - (int64_t{1} << 33));
    const auto g = collect(s.ts);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_LT(std::llabs(g[1].start - g[0].end), 90000);
    EXPECT_GT(g[2].start, g[1].start);
  }
  {
    // B pictures before the GOP's first picture lower the start; a picture at the end so far
    // extends the end; a PES without PTS counts as 0 (and lowers its GOP's start to 0).
    GopStream s;
    s.tables();
    s.picture(900000, true);
    s.picture(900000 - 2 * 3003, false);
    s.picture(900000 + 3003, false);
    s.gops(1, 2, 900000 + 4 * 3003);
    s.picture(-1, false);
    s.gops(1, 2, 900000 + 6 * 3003);
    const auto g = collect(s.ts);
    ASSERT_EQ(g.size(), 3u);  // the final call delivers the last
    EXPECT_EQ(g[0].start, 900000 - 2 * 3003);
    EXPECT_EQ(g[0].end, 900000 + 2 * 3003);
    // Its start fell to 0: taken as a time-stamp discontinuity, it continues from GOP 0's end.
    EXPECT_EQ(g[1].start, g[0].end);
  }
}

TEST(GopCollector, H264GopStartsAndTheBound) {
  // An I-picture delimiter opens a GOP; its SPS at 59.94 Hz (time_scale 120,000 over 2 x 1,001)
  // makes the frame 1502 ticks, one at 29.97 Hz leaves 3003.
  for (uint32_t scale : {60000u, 120000u}) {
    GopStream s;
    s.video_type = 0x1B;
    parts_test::append(s.aud_es, {0x00, 0x00, 0x00, 0x01});
    parts_test::append(s.aud_es, parts_test::sps({120, 34, false, true, 1, 0, 0, 1001, scale}));
    s.frame = scale == 60000 ? 3003 : 1502;
    s.gops(3, 4);
    CGOPDataContainer c;
    const auto g = collect(s.ts, &c);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(c.frame_duration(), s.frame);
    EXPECT_EQ(g[1].start, 900000 + 4 * s.frame);
  }
  // A GOP that would pass 64 MiB: -30000.
  CGOPDataContainer c;
  GopStream one;
  one.gops(1, 1);
  for (size_t at = 0; at < one.ts.size(); at += 188) ASSERT_EQ(c.InputData(one.ts.data() + at, 188, false), 0);
  const Bytes audio = parts_test::packet(kAudio, false, Bytes(184, 0x22), 0);
  int32_t r = 0;
  uint64_t packets = 0;
  while (r == 0 && packets < (70u << 20) / 188) r = c.InputData(audio.data(), 188, false), ++packets;
  EXPECT_EQ(r, TLF_LIB::kTlfNoMemory);
  EXPECT_LE(packets * 188, uint64_t{TLF_LIB::kGopBufferLimit} + 188);
  Bytes bad = audio;
  bad[0] = 0;
  EXPECT_EQ(c.InputData(bad.data(), 188, false), TLF_LIB::kTlfBadPacket);
}

}  // namespace
}  // namespace cutter_test
