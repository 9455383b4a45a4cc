// Time to make one 10-second stream of the default broadcast (tables, captions and muxing;
// with media the elementary streams come from the ffmpeg cache after the first run) and to
// encode a programme title as 8-unit text.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/broadcast.h"

namespace {

using namespace quarn::tsgen;

void BM_TablesOnlyStream(benchmark::State& state) {
  const BroadcastSpec spec = default_preset(1797325200);
  GenerateOptions o;
  o.seconds = 10;
  o.media = false;
  for (auto _ : state) benchmark::DoNotOptimize(generate_transport_stream(spec, 0, o).data.size());
}
BENCHMARK(BM_TablesOnlyStream)->Unit(benchmark::kMillisecond);

void BM_StreamWithCachedMedia(benchmark::State& state) {
  const BroadcastSpec spec = default_preset(1797325200);
  GenerateOptions o;
  o.seconds = 10;
  o.cache_dir = "/tmp/quarn-bench-tsgen-cache";
  if (!generate_transport_stream(spec, 0, o).error.empty()) {
    state.SkipWithError("ffmpeg not available");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(generate_transport_stream(spec, 0, o).data.size());
}
BENCHMARK(BM_StreamWithCachedMedia)->Unit(benchmark::kMillisecond);

void BM_EncodeTitle(benchmark::State& state) {
  const std::string title = "連続ドラマ「桜の街」【字】 NEWS 24 ワールド";
  for (auto _ : state) benchmark::DoNotOptimize(arib(title).size());
}
BENCHMARK(BM_EncodeTitle);

}  // namespace
