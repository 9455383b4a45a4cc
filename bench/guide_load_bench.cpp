// The control point's programme-guide store: events per second merged from a BS guide stream
// (the tuner server's stream layout: 4 transport streams of 6 services, 8 days of 30-minute
// events with names, descriptions and extended bytes, rating and descriptor blocks), loaded
// into a fresh store each round. The anchor, in the same run: one pass over the same bytes
// that reads every field of every record without merging. Counters: `events_per_second` and
// `ratio` = load seconds / parse seconds.
// Run: build/bin/bench_guide_load
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_anchor.h"
#include "tv-app/network-tuner/guide/epg_store.h"

namespace {

constexpr int64_t kDay = 86400;
int64_t g_now = 20000LL * kDay + 3600;
int64_t fixed_clock() { return g_now; }

struct Writer {
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) { u8(uint8_t(v >> 8)), u8(uint8_t(v)); }
  void u32(uint32_t v) { u16(uint16_t(v >> 16)), u16(uint16_t(v)); }
};

std::vector<uint8_t> bs_stream(size_t* events) {
  Writer w;
  const int64_t base = g_now - g_now % kDay;
  w.u32(0xAAAAAAAA);
  for (uint16_t t = 0; t < 4; ++t) w.u16(6), w.u16(uint16_t(0x4010 + t)), w.u32(100), w.u32(0);
  w.u32(0xBBBBBBBB);
  for (uint16_t t = 0; t < 4; ++t)
    for (uint16_t s = 0; s < 6; ++s) {
      w.u16(0), w.u16(uint16_t(0x4010 + t)), w.u16(uint16_t(0x100 + t * 16 + s)), w.u16(0), w.u32(100);
      w.u8(1), w.u16(1), w.u8(2), w.u8(4), w.u32(0x01020304);
    }
  w.u32(0xCCCCCCCC);
  *events = 0;
  for (int day = 0; day < 8; ++day)
    for (uint16_t t = 0; t < 4; ++t)
      for (uint16_t s = 0; s < 6; ++s)
        for (int e = 0; e < 48; ++e) {
          const int64_t start = base + day * kDay + e * 1800;
          w.u32(uint32_t(start)), w.u32(1800), w.u16(uint16_t(0x100 + t * 16 + s));
          w.u16(uint16_t(day * 48 + e + 1));
          w.u8(2), w.u8(2), w.u8(0), w.u8(0), w.u8(1), w.u8(1), w.u8(1), w.u8(0), w.u8(1), w.u8(0);
          w.u8(0xB3), w.u8(0x00);
          for (int i = 0; i < 14; ++i) w.u8(uint8_t(i));
          for (int i = 0; i < 11; ++i) w.u8(uint8_t(i));
          w.u8(40), w.u8(80);
          w.u8(0x0E);
          for (int i = 1; i < 40; ++i) w.u8(uint8_t('A' + i % 26));
          w.u8(0x0E);
          for (int i = 1; i < 80; ++i) w.u8(uint8_t('a' + i % 26));
          for (int i = 0; i < 11; ++i) w.u8(uint8_t(i));
          w.u8(1), w.u8(1), w.u32(2), w.u8(3);
          w.u8(1), w.u16(1), w.u8(2), w.u8(8);
          for (int i = 0; i < 8; ++i) w.u8(0);
          ++*events;
        }
  return w.b;
}

// Reads every field of every event record, as the load does, without keeping anything.
uint64_t parse(const std::vector<uint8_t>& b) {
  size_t at = 0;
  uint64_t sum = 0;
  auto u8 = [&] { return at < b.size() ? b[at++] : 0; };
  auto u16 = [&] { return uint32_t(u8()) << 8 | u8(); };
  auto u32 = [&] { return u16() << 16 | u16(); };
  auto skip = [&](size_t n) { at = at + n < b.size() ? at + n : b.size(); };
  while (at + 4 <= b.size() && !(b[at] == 0xCC && b[at + 1] == 0xCC && b[at + 2] == 0xCC && b[at + 3] == 0xCC)) ++at;
  skip(4);
  while (b.size() - at > 21) {
    sum += u32() + u32() + u16() + u16();
    u8(), u8(), u8();
    const uint32_t groups = u8(), video = u8(), audio = u8(), subtitle = u8(), data = u8(), ext = u8();
    u8();
    skip(groups * 4 + video * 2 + audio * 14 + subtitle * 11 + data * 10);
    if (ext == 1) {
      const uint32_t n = u8(), d = u8();
      for (uint32_t i = 0; i < n + d; ++i) sum += u8();
      skip(11);
    }
    if (u8() == 1) skip(6);
    const uint32_t blocks = u8();
    for (uint32_t i = 0; i < blocks; ++i) {
      u16(), u8();
      const uint32_t l = u8();
      skip(l > 171 ? 172 : l);
    }
  }
  return sum;
}

void BM_GuideLoadBs(benchmark::State& state) {
  NtEpg_Epg_SetClock(fixed_clock);
  size_t events = 0;
  const std::vector<uint8_t> stream = bs_stream(&events);
  double load = 0;
  for (auto _ : state) {
    NtEpg_Epg_Initialize();
    load += bench::wall_seconds([&] { NtEpg_load_epg_data(2, stream.data(), uint32_t(stream.size())); });
    NtEpg_Epg_Finalize();
  }
  uint64_t sink = 0;
  const double anchor = bench::best_seconds(5, [&] { sink += parse(stream); });
  benchmark::DoNotOptimize(sink);
  const double per_round = load / double(state.iterations());
  state.counters["events_per_second"] = double(events) / per_round;
  state.counters["ratio"] = per_round / anchor;
  NtEpg_Epg_SetClock(nullptr);
}
BENCHMARK(BM_GuideLoadBs)->Unit(benchmark::kMillisecond);

}  // namespace
