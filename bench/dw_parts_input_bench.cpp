// The partial-TS creator's input side on 60 s of the first terrestrial stream of tsgen's
// broadcast with 1440x1080i MPEG-2 video (made once, ffmpeg's encodes kept in
// /tmp/quarn-bench-dw-parts-input), fed in 640 x 3008-byte chunks as the move engine feeds it,
// against libavformat's MPEG-TS demuxer reading every packet of the same bytes from memory.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "disc-writer/move/partial-ts/partial_ts_creator.h"
#include "tools/tsgen/broadcast.h"

namespace {

const std::vector<uint8_t>& broadcast() {
  static const std::vector<uint8_t> ts = [] {
    auto spec = quarn::tsgen::default_preset(1796000400);
    quarn::tsgen::GenerateOptions opt;
    opt.seconds = 60;
    opt.packet_size = 188;
    opt.cache_dir = "/tmp/quarn-bench-dw-parts-input";
    opt.video.codec = quarn::tsgen::VideoOptions::Codec::kMpeg2;
    opt.video.width = 1440;
    opt.video.height = 1080;
    opt.video.interlaced = true;
    return quarn::tsgen::generate_transport_stream(spec, 0, opt).data;
  }();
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

struct Memory {
  const std::vector<uint8_t>* ts;
  size_t at = 0;
};

int read_memory(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<Memory*>(opaque);
  const size_t left = m->ts->size() - m->at;
  if (left == 0) return AVERROR_EOF;
  const size_t n = std::min(left, static_cast<size_t>(size));
  std::memcpy(buf, m->ts->data() + m->at, n);
  m->at += n;
  return static_cast<int>(n);
}

// libavformat's demuxer over the bytes: the packets it hands out.
uint64_t demux(const std::vector<uint8_t>& ts) {
  Memory m{&ts};
  constexpr int kBuffer = 1 << 16;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &m, read_memory, nullptr, nullptr);
  AVFormatContext* ctx = avformat_alloc_context();
  ctx->pb = io;
  uint64_t packets = 0;
  if (avformat_open_input(&ctx, nullptr, av_find_input_format("mpegts"), nullptr) == 0) {
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
      ++packets;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
  } else {
    avformat_free_context(ctx);
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
  return packets;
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
    const double anchor = bench::best_seconds(3, [&] { packets = demux(ts); });
    state.SetIterationTime(ours);
    state.counters["MiB_per_s"] = ts.size() / ours / (1 << 20);
    state.counters["bytes_out"] = static_cast<double>(out);
    state.counters["lavf_packets"] = static_cast<double>(packets);
    bench::report_ratio(state, "libavformat", ours, anchor);
  }
}
BENCHMARK(BM_CreatorSixtySeconds)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
