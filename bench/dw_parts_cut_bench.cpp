// The partial-TS creator and the stream cutter on 60 s of tsgen's 1440x1080i MPEG-2 broadcast
// (made once, ffmpeg's encodes kept in /tmp/quarn-bench-dw-parts-input), in 640 x 3008-byte
// chunks as the move engine feeds them: each chunk made into the partial stream, then cut to
// two play items; against libavformat's MPEG-TS demuxer reading the same bytes from memory.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "bench/dw_streams.h"
#include "disc-writer/move/cutter/stream_cutter.h"
#include "disc-writer/move/partial-ts/partial_ts_creator.h"

namespace {

const std::vector<uint8_t>& broadcast() {
  static const std::vector<uint8_t> ts = bench::hd_mpeg2_broadcast("/tmp/quarn-bench-dw-parts-input");
  return ts;
}

uint64_t create_and_cut(const std::vector<uint8_t>& ts) {
  void* handle = nullptr;
  using Lib = PARTS::CPartialTSCreatorLib;
  Lib::PARTS_createHandle(&handle);
  PARTS::_PARTS_INIT_PARAMS p;
  p.mode = 1;
  Lib::PARTS_initCreator(handle, &p);
  HRESULT hr = S_OK;
  CStreamCutter cutter(nullptr, &hr);
  const QV_STRMCUT_DURATION items[] = {{5000, 25000}, {35000, 55000}};
  cutter.SetTimeList(2, items);
  uint64_t out = 0;
  constexpr size_t kChunk = 640 * 3008;
  for (size_t at = 0; at < ts.size(); at += kChunk) {
    const size_t n = std::min(kChunk, ts.size() - at);
    Lib::PARTS_createStream(handle, ts.data() + at, static_cast<uint32_t>(n), at + n >= ts.size() ? 1 : 0);
    uint8_t* o = nullptr;
    uint32_t len = 0;
    Lib::PARTS_getStream(handle, &o, &len);
    if (!len) continue;
    uint8_t* cut = nullptr;
    uint32_t cut_length = 0;
    cutter.CutStream(o, len, &cut, &cut_length);
    out += cut_length;
  }
  uint8_t* cut = nullptr;
  uint32_t cut_length = 0;
  cutter.FlushAllData(&cut, &cut_length);
  Lib::PARTS_deleteCreator(handle);
  return out + cut_length;
}

void BM_CreatorAndCutterSixtySeconds(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  const auto& ts = broadcast();
  if (ts.empty()) {
    state.SkipWithError("tsgen could not make the broadcast");
    return;
  }
  for (auto _ : state) {
    uint64_t out = 0, packets = 0;
    const double ours = bench::best_seconds(3, [&] { out = create_and_cut(ts); });
    const double anchor = bench::best_seconds(3, [&] { packets = bench::demux_mpegts(ts); });
    state.SetIterationTime(ours);
    state.counters["MiB_per_s"] = ts.size() / ours / (1 << 20);
    state.counters["bytes_out"] = static_cast<double>(out);
    state.counters["lavf_packets"] = static_cast<double>(packets);
    bench::report_ratio(state, "libavformat", ours, anchor);
  }
}
BENCHMARK(BM_CreatorAndCutterSixtySeconds)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
