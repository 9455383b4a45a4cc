// Start codes of 64 MiB of MPEG-2 video (a 720x480 clip ffmpeg made at 9 Mbit/s, repeated),
// found by the multiplexer's NextStartCode and by a plain scan that looks for each 0x01 with
// memchr and checks the two bytes before it, in the same run. Reports start codes per second
// and the ratio to the plain scan ("x_next_start_code"); the two counts must agree.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "disc-writer/dvd/mux/mpeg_headers.h"
#include "tools/testing/testing.h"

namespace {

constexpr size_t kBytes = size_t{64} << 20;

const std::vector<uint8_t>& video() {
  static const std::vector<uint8_t> data = [] {
    const std::string command = std::string(DVD_BENCH_FFMPEG) +
                                " -nostdin -loglevel error -y -f lavfi -i testsrc2=s=720x480:r=30000/1001 -t 8"
                                " -vf noise=alls=10:allf=t -c:v mpeg2video -g 15 -bf 2 -b:v 9M -maxrate 9M"
                                " -bufsize 1835008 -f mpeg2video '@OUT@'";
    const std::string path = quarn::testing::fixture_path("bench-dvd", command, ".m2v");
    std::vector<uint8_t> out;
    if (!quarn::testing::make_fixture(path, command)) return out;
    const std::vector<uint8_t> clip = quarn::testing::read_bytes(path);
    if (clip.empty()) return out;
    out.reserve(kBytes);
    while (out.size() < kBytes) out.insert(out.end(), clip.begin(), clip.begin() + std::min(clip.size(), kBytes - out.size()));
    return out;
  }();
  return data;
}

size_t next_start_code_count(const std::vector<uint8_t>& v) {
  const uint8_t* cursor = v.data();
  uint32_t remaining = static_cast<uint32_t>(v.size());
  size_t found = 0;
  while (NextStartCode(&cursor, &remaining) != kNoStartCode) {
    ++found;
    ++cursor;
    --remaining;
  }
  return found;
}

size_t memchr_count(const std::vector<uint8_t>& v) {
  const uint8_t* p = v.data();
  const uint8_t* end = p + v.size();
  size_t found = 0;
  for (const uint8_t* at = p + 2; at < end - 1;) {
    const auto* one = static_cast<const uint8_t*>(std::memchr(at, 1, static_cast<size_t>(end - 1 - at)));
    if (!one) break;
    if (one[-1] == 0 && one[-2] == 0) ++found;
    at = one + 1;
  }
  return found;
}

void BM_NextStartCode(benchmark::State& state) {
  const std::vector<uint8_t>& v = video();
  if (v.size() < kBytes) return state.SkipWithError("the stream could not be made (ffmpeg)");
  size_t ours = 0, plain = 0;
  const double anchor = bench::best_seconds(3, [&] { plain = memchr_count(v); });
  double seconds = 1e300;
  for (auto _ : state) {
    seconds = std::min(seconds, bench::wall_seconds([&] { ours = next_start_code_count(v); }));
    benchmark::DoNotOptimize(ours);
  }
  if (ours != plain) return state.SkipWithError("the two scans found different start codes");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * v.size()));
  state.counters["start_codes"] = static_cast<double>(ours);
  bench::report_ratio(state, "next_start_code", seconds, anchor);
}

BENCHMARK(BM_NextStartCode)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
