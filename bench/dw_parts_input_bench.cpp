// The partial-TS creator's input side on 60 s of the first terrestrial stream of tsgen's
// broadcast with 1440x1080i MPEG-2 video (made once, ffmpeg's encodes kept in
// /tmp/quarn-bench-dw-parts-input), fed in 640 x 3008-byte chunks as the move engine feeds it,
// against libavformat's MPEG-TS demuxer reading every packet of the same bytes from memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "bench/dw_streams.h"
#include "disc-writer/move/partial-ts/partial_ts_creator.h"

namespace {

const std::vector<uint8_t>& broadcast() {
  static const std::vector<uint8_t> ts = bench::hd_mpeg2_broadcast("/tmp/quarn-bench-dw-parts-input");
  return ts;
}

uint64_t create(const std::vector<uint8_t>& ts) {
  void* handle = nullptr;
  using Lib = PARTS::CPartialTSCreatorLib;
  Lib::PARTS_createHandle(&handle);
  PARTS::_PARTS_INIT_PARAMS p;
  p.mode = 1;
  Lib::PARTS_initCreator(handle, &p);
  uint64_t out = 0;
  constexpr size_t kChunk = 640 * 3008;
  for (size_t at = 0; at < ts.size(); at += kChunk) {
    const size_t n = std::min(kChunk, ts.size() - at);
    Lib::PARTS_createStream(handle, ts.data() + at, static_cast<uint32_t>(n), 0);
    uint8_t* o = nullptr;
    uint32_t len = 0;
    Lib::PARTS_getStream(handle, &o, &len);
    out += len;
  }
  Lib::PARTS_deleteCreator(handle);
  return out;
}

void BM_CreatorSixtySeconds(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  const auto& ts = broadcast();
  if (ts.empty()) {
    state.SkipWithError("tsgen could not make the broadcast");
    return;
  }
  for (auto _ : state) {
    uint64_t out = 0, packets = 0;
    const double ours = bench::best_seconds(3, [&] { out = create(ts); });
    const double anchor = bench::best_seconds(3, [&] { packets = bench::demux_mpegts(ts); });
    state.SetIterationTime(ours);
    state.counters["MiB_per_s"] = ts.size() / ours / (1 << 20);
    state.counters["bytes_out"] = static_cast<double>(out);
    state.counters["lavf_packets"] = static_cast<double>(packets);
    bench::report_ratio(state, "libavformat", ours, anchor);
  }
}
BENCHMARK(BM_CreatorSixtySeconds)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
