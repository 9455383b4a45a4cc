// MB/s through a TsQueue between one producer thread (pieces of 18,048 bytes, as the HTTP
// receiver writes) and one consumer thread (whole units, as the player reads), for the
// receive queue (30,080-byte units) and the player queue (3,008-byte units); reported with the
// time of a memcpy of the same bytes in the same run as the ratio x_memcpy.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "bench/bench_anchor.h"
#include "tv-app/stream/source/ts_queue.h"

namespace {

void BM_TsQueue(benchmark::State& state) {
  const int unit = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  constexpr size_t kPiece = 18048;
  constexpr size_t kTotal = kPiece * 3008 / 4;  // about 13.6 MB, a whole number of pieces
  std::vector<uint8_t> source(kTotal);
  for (size_t i = 0; i < kTotal; ++i) source[i] = static_cast<uint8_t>(i);
  const size_t delivered = kTotal / static_cast<size_t>(unit) * static_cast<size_t>(unit);
  // Built once, as the native transport builds its queues; the first pass touches the memory.
  TsQueue queue(unit, count);
  auto pass = [&] {
    queue.reset();
    std::thread consumer([&] {
      std::vector<uint8_t> out(static_cast<size_t>(unit));
      unsigned long n = 0;
      size_t got = 0;
      while (got < delivered) {
        if (queue.getData(out.data(), unit, &n, true, 200) <= TsQueue::kLevelLow) got += n;
      }
      benchmark::DoNotOptimize(out.data());
    });
    for (size_t at = 0; at < kTotal; at += kPiece) queue.addData(source.data() + at, static_cast<int>(kPiece), false);
    consumer.join();
  };
  pass();
  double seconds = 0;
  for (auto _ : state) seconds += bench::wall_seconds(pass);
  const double per_run = seconds / static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = static_cast<double>(delivered) / per_run / 1e6;
  // The queue copies every byte twice (in and out); the anchor copies them once.
  bench::report_ratio(state, "memcpy", per_run, bench::memcpy_seconds(source.data(), delivered));
}

BENCHMARK(BM_TsQueue)->Args({30080, 8192})->Args({3008, 1024})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
