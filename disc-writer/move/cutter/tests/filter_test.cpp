// The time-list filter and the stream cutter: the Part's edge cases with the mends (a range
// inside one GOP goes out once, after its segment start; a packet without sync byte is
// dropped and the filter goes on; a buffer that cannot grow fails the cutter), 192-byte input,
// DIT counters, status, settings after detection, and the cutter's progress.
#include <gtest/gtest.h>

#include "disc-writer/move/cutter/stream_cutter.h"
#include "disc-writer/move/cutter/time_list_filter.h"
#include "disc-writer/move/cutter/tests/gop_stream.h"

namespace cutter_test {
namespace {

using TLF_LIB::_TLF_TIME_LIST;
using TLF_LIB::_TLF_TIME_LIST_UNIT;
using Units = std::vector<std::pair<int64_t, int64_t>>;

// 10 GOPs of 15 pictures: GOP k spans k x 500.5 ms to (k + 1) x 500.5 ms.
Bytes ten_gops() {
  GopStream s;
  s.gops(10);
  return s.ts;
}

struct Result {
  Bytes out;
  Units kept, removed;
  uint32_t status = 0;
  int32_t last = 0;
};

Units units(void* h, uint32_t type) {
  _TLF_TIME_LIST* list = nullptr;
  EXPECT_EQ(TLF_getTimeList(h, type, &list), 0);
  Units u;
  for (uint32_t i = 0; list && i < list->count; ++i) u.push_back({list->items[i].start, list->items[i].end});
  return u;
}

Result run(const Bytes& ts, std::vector<_TLF_TIME_LIST_UNIT> ranges, uint32_t chunk = 188 * 100,
           std::vector<std::pair<uint32_t, uint64_t>> settings = {}) {
  void* h = nullptr;
  EXPECT_EQ(TLF_createHandle(&h), 0);
  _TLF_TIME_LIST list{static_cast<uint32_t>(ranges.size()), ranges.data()};
  EXPECT_EQ(TLF_setConfigure(h, TLF_LIB::TLF_SET_TIME_LIST, reinterpret_cast<uintptr_t>(&list), 0), 0);
  for (const auto& [item, value] : settings) EXPECT_EQ(TLF_setConfigure(h, item, value, 0), 0);
  EXPECT_EQ(TLF_detectConfigure(h), 0);
  Result r;
  uint8_t* o = nullptr;
  uint32_t n = 0;
  int64_t in = 0, op = 0;
  for (size_t at = 0; at < ts.size(); at += chunk) {
    r.last = TLF_filter(h, ts.data() + at, static_cast<uint32_t>(std::min<size_t>(chunk, ts.size() - at)), &o, &n, &in,
                        &op, false);
    if (n) r.out.insert(r.out.end(), o, o + n);
  }
  EXPECT_EQ(TLF_filter(h, nullptr, 0, &o, &n, &in, &op, true), 0);
  if (n) r.out.insert(r.out.end(), o, o + n);
  r.kept = units(h, 0);
  r.removed = units(h, 1);
  r.status = TLF_getStatus(h);
  TLF_deleteHandle(h);
  return r;
}

uint16_t pid_at(const Bytes& b, size_t k) { return static_cast<uint16_t>((b[k * 188 + 1] & 0x1F) << 8 | b[k * 188 + 2]); }

// What the output holds, in order: "D" a DIT block, "T" the PCR/PAT/PMT of a segment start, and
// the index of every GOP (by its first picture's PTS).
std::string layout(const Bytes& out) {
  std::string s;
  for (size_t k = 0; k * 188 < out.size(); ++k) {
    const uint16_t pid = pid_at(out, k);
    const uint8_t* p = out.data() + k * 188;
    if (pid == 0x001E && !(p[1] & 0x40)) s += "D";
    if (pid == kPcr && k + 1 < out.size() / 188 && pid_at(out, k + 1) == 0) s += "T";
    if (pid == kVideo && (p[1] & 0x40) && p[4 + 14 + 3] == 0xB3) {
      const int64_t pts = (int64_t{p[4 + 9] & 0x0E} << 29) | (int64_t{p[4 + 10]} << 22) |
                          (int64_t{p[4 + 11] & 0xFE} << 14) | (int64_t{p[4 + 12]} << 7) | (p[4 + 13] >> 1);
      s += std::to_string((pts - 900000) / 45045);
    }
  }
  return s;
}

TEST(TimeListFilter, RangesAgainstGops) {
  constexpr int64_t kOpen = TLF_LIB::TLF_TIME_NONE;
  struct Case {
    const char* name;
    std::vector<_TLF_TIME_LIST_UNIT> ranges;
    std::string layout;
    Units kept, removed;
  } cases[] = {
      {"a range inside one GOP: that GOP once, after its segment start", {{1100, 1200}}, "T2", {{1001, 1501}}, {}},
      {"from the first GOP: the removed unit (0, 0)", {{0, 900}}, "T01", {{0, 1001}}, {{0, 0}}},
      {"two ranges sharing a GOP: it twice, a DIT block between", {{0, 1200}, {1300, 1400}}, "T012DT2",
       {{0, 1501}, {1001, 1501}}, {{0, 0}}},
      {"a GOP between two ranges is removed", {{0, 900}, {2100, 3000}}, "T01DT45", {{0, 1001}, {2002, 3003}},
       {{0, 0}, {1001, 2002}}},
      {"a range starting mid-GOP keeps it whole; open end", {{1600, kOpen}}, "T3456789", {{1501, 5005}},
       {{0, 1501}}},
      {"inside one GOP after another range", {{0, 400}, {1100, 1200}}, "T0DT2", {{0, 500}, {1001, 1501}}, {}},
  };
  const Bytes ts = ten_gops();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(ts, c.ranges);
    EXPECT_EQ(layout(r.out), c.layout);
    EXPECT_EQ(r.kept, c.kept);
    EXPECT_EQ(r.removed, c.removed);
  }
}

TEST(TimeListFilter, StatusDitCountersAndSettings) {
  const Bytes ts = ten_gops();
  void* h = nullptr;
  ASSERT_EQ(TLF_createHandle(&h), 0);
  uint8_t* o = nullptr;
  uint32_t n = 0;
  int64_t in = 0, op = 0;
  EXPECT_EQ(TLF_detectConfigure(h), TLF_LIB::TLF_ERR_NOT_READY);
  EXPECT_EQ(TLF_filter(h, ts.data(), 188, &o, &n, &in, &op, false), TLF_LIB::TLF_ERR_NOT_READY);
  std::vector<_TLF_TIME_LIST_UNIT> ranges = {{0, 400}, {1100, 1400}, {2100, 2400}};
  _TLF_TIME_LIST list{3, ranges.data()};
  ASSERT_EQ(TLF_setConfigure(h, TLF_LIB::TLF_SET_TIME_LIST, reinterpret_cast<uintptr_t>(&list), 0), 0);
  ASSERT_EQ(TLF_detectConfigure(h), 0);
  // After detection: ignored, success.
  EXPECT_EQ(TLF_setConfigure(h, TLF_LIB::TLF_SET_TIME_LIST, 0, 0), 0);
  EXPECT_EQ(TLF_setConfigure(h, TLF_LIB::TLF_SET_DROP_END_GOP, 1, 0), 0);
  // A first chunk under 1,024 bytes: nothing yet, no error.
  ASSERT_EQ(TLF_filter(h, ts.data(), 1000, &o, &n, &in, &op, false), 0);
  EXPECT_EQ(n, 0u);
  Bytes out;
  ASSERT_EQ(TLF_filter(h, ts.data() + 1000, static_cast<uint32_t>(ts.size() - 1000), &o, &n, &in, &op, false), 0);
  out.assign(o, o + n);
  EXPECT_EQ(TLF_getStatus(h), TLF_LIB::TLF_STATUS_FINISHED);
  ASSERT_EQ(TLF_filter(h, nullptr, 0, &o, &n, &in, &op, true), 0);
  EXPECT_EQ(n, 0u);  // nothing after the last range
  EXPECT_EQ(TLF_getStatus(h), TLF_LIB::TLF_STATUS_FINISHED);
  EXPECT_EQ(layout(out), "T0DT2DT4");
  // The DIT blocks' counters: c then c + 1, and the next block starts where the last ended.
  std::vector<uint8_t> counters;
  for (size_t k = 0; k * 188 < out.size(); ++k)
    if (pid_at(out, k) == 0x001E) counters.push_back(out[k * 188 + 3]);
  EXPECT_EQ(counters, (std::vector<uint8_t>{0x20, 0x11, 0x21, 0x12}));
  EXPECT_EQ(TLF_getLibraryVersion(), 0x01000022u);
  EXPECT_EQ(TLF_getStatus(nullptr), 0u);
  EXPECT_EQ(TLF_getTimeList(h, 0, nullptr), TLF_LIB::TLF_ERR_PARAM);
  TLF_deleteHandle(h);
}

TEST(TimeListFilter, PrefixedInputAndBadPackets) {
  const Bytes ts = ten_gops();
  const Result plain = run(ts, {{1100, 2600}});
  Bytes prefixed;
  for (size_t at = 0; at < ts.size(); at += 188) {
    parts_test::append(prefixed, {0x12, 0x34, 0x56, 0x78});
    prefixed.insert(prefixed.end(), ts.begin() + static_cast<long>(at), ts.begin() + static_cast<long>(at + 188));
  }
  const Result with192 = run(prefixed, {{1100, 2600}}, 192 * 77);
  EXPECT_EQ(with192.out, plain.out);
  EXPECT_EQ(layout(plain.out), "T2345");
  // A packet without sync byte in GOP 1 is dropped; the filter goes on to the later GOPs.
  Bytes spoiled = ts;
  spoiled[188 * 60] = 0x00;
  const Result r = run(spoiled, {{1100, 2600}});
  EXPECT_EQ(r.last, 0);
  EXPECT_EQ(layout(r.out), "T2345");
}

TEST(StreamCutter, ProgressAndRemovedList) {
  HRESULT hr = -1;
  CStreamCutter cutter(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  QV_STRMCUT_DURATION* removed = reinterpret_cast<QV_STRMCUT_DURATION*>(1);
  uint32_t count = 5;
  ASSERT_EQ(cutter.GetCutResultList(&removed, &count), S_OK);
  EXPECT_EQ(removed, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(cutter.SetTimeList(1, nullptr), E_POINTER);
  EXPECT_EQ(cutter.SetProgressParams(nullptr), E_POINTER);
  // A divisor of 0 is kept at 1.
  QV_STRMCUT_PROGRESS_PARAMS zero{0, 0, 200000, 71930};
  EXPECT_EQ(cutter.SetProgressParams(&zero), S_OK);
  // BDAV, everything kept.
  const Bytes ts = ten_gops();
  QV_STRMCUT_DURATION all{0, TLF_LIB::TLF_TIME_NONE};
  ASSERT_EQ(cutter.SetTimeList(1, &all), S_OK);
  QV_STRMCUT_PROGRESS_PARAMS bdav{10010, 10010, 200000, 71930};
  ASSERT_EQ(cutter.SetProgressParams(&bdav), S_OK);
  uint8_t* o = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(cutter.CutStream(ts.data(), static_cast<uint32_t>(ts.size() / 2 / 188 * 188), &o, &n), S_OK);
  uint32_t percent = 0;
  ASSERT_EQ(cutter.GetProgress(&percent), S_OK);
  // Five of ten GOPs in: four finished, 2,002 ms read and kept of 10,010.
  EXPECT_EQ(percent, 20u);
  ASSERT_EQ(cutter.FlushAllData(&o, &n), S_OK);
  // A recording said to be shorter than it is: capped at 99.
  CStreamCutter other(nullptr, &hr);
  ASSERT_EQ(other.SetTimeList(1, &all), S_OK);
  QV_STRMCUT_PROGRESS_PARAMS short_one{1000, 1000, 200000, 11080};
  ASSERT_EQ(other.SetProgressParams(&short_one), S_OK);
  ASSERT_EQ(other.CutStream(ts.data(), static_cast<uint32_t>(ts.size()), &o, &n), S_OK);
  ASSERT_EQ(other.GetProgress(&percent), S_OK);
  EXPECT_EQ(percent, 99u);
  // Half kept, removed time weighing less: the removed list after a cut.
  CStreamCutter third(nullptr, &hr);
  QV_STRMCUT_DURATION two[] = {{0, 900}, {2100, 3000}};
  ASSERT_EQ(third.SetTimeList(2, two), S_OK);
  ASSERT_EQ(third.CutStream(ts.data(), static_cast<uint32_t>(ts.size()), &o, &n), S_OK);
  ASSERT_EQ(third.GetCutResultList(&removed, &count), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(removed[1].start, 1001);
  EXPECT_EQ(removed[1].end, 2002);
}

TEST(StreamCutter, AGopPastTheBoundFailsTheCut) {
  HRESULT hr = -1;
  CStreamCutter cutter(nullptr, &hr);
  QV_STRMCUT_DURATION all{0, TLF_LIB::TLF_TIME_NONE};
  ASSERT_EQ(cutter.SetTimeList(1, &all), S_OK);
  GopStream s;
  s.gops(1, 1);
  const Bytes audio = parts_test::packet(kAudio, false, Bytes(184, 0x22), 0);
  Bytes chunk;
  for (int i = 0; i < 20000; ++i) parts_test::append(chunk, audio);
  uint8_t* o = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(cutter.CutStream(s.ts.data(), static_cast<uint32_t>(s.ts.size()), &o, &n), S_OK);
  HRESULT last = S_OK;
  for (int i = 0; i < 20 && last == S_OK; ++i) last = cutter.CutStream(chunk.data(), static_cast<uint32_t>(chunk.size()), &o, &n);
  EXPECT_EQ(last, E_OUTOFMEMORY);
  EXPECT_EQ(cutter.FlushAllData(&o, &n), E_OUTOFMEMORY);
}

}  // namespace
}  // namespace cutter_test
