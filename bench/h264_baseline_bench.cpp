// Baseline H.264 decoding speed on a one-segment stream (320x180 at 15 fps, made by libx264)
// against libavcodec's h264 decoder on the same access units. Our decoder runs with each kernel
// set; BM_SpeedRatio reports our frames per second over libavcodec's with 1 and with N threads
// for libavcodec, every picture checked against libavcodec's of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/bench_anchor.h"
#include "platform/ipp/ipp.h"
#include "tools/decode/h264b-decode/access_units.h"
#include "tools/testing/testing.h"
#include "tv-app/decoders/h264/baseline/qvh264bdec.h"

namespace {

struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<h264b_tools::Span> units;
};

const Stream& stream() {
  static Stream s = [] {
    Stream out;
    const std::string dir = quarn::testing::make_temp_dir("quarn-bench-h264b");
    const std::string path = dir + "/oneseg.264";
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x180:rate=15 -frames:v 150 "
        "-c:v libx264 -profile:v baseline -level 1.3 -b:v 256k -x264-params keyint=30:ref=2 "
        "-f h264 " + path;
    if (std::system(cmd.c_str()) == 0) out.bytes = quarn::testing::read_bytes(path);
    quarn::testing::remove_tree(dir);
    out.units = h264b_tools::split_access_units(out.bytes.data(), out.bytes.size());
    return out;
  }();
  return s;
}

// One decode of the stream: the hash of every picture handed out (planar 4:2:0), in order, and
// the wall time of the decoder's calls alone (the hashing left out).
struct Run {
  std::vector<uint64_t> hashes;
  double seconds = 0;
};

Run decode_ours(const Stream& s) {
  Run run;
  QvxH264BDecHandler* h = nullptr;
  if (QvH264BDec_CreateHandle(&h) != 0) return run;
  QvH264BDec_SetConfiguration(h, QvH264BDecItemMaximumSize, 115200);
  alignas(16) static uint8_t buffer[115200];
  bench::DecodeClock clock;
  for (const auto& u : s.units) {
    QvH264BDecPictureInfo info;
    clock.begin();
    const int32_t r = QvH264BDec_Decode(h, s.bytes.data() + u.offset, int32_t(u.length), &info);
    clock.end();
    if (r != 1 && r != 2) continue;
    int32_t number, more = 1;
    while (more == 1) {
      clock.begin();
      more = QvH264BDec_GetOutputBuffer(h, buffer, &number);
      clock.end();
      run.hashes.push_back(bench::hash_rows(bench::kHashStart, buffer, size_t(info.width) * size_t(info.height) * 3 / 2, 1, 0));
    }
  }
  QvH264BDec_DestroyHandle(h);
  run.seconds = clock.seconds();
  return run;
}

// libavcodec's decode on `threads` threads (frame threads).
Run decode_libavcodec(const Stream& s, int threads) {
  Run run;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx) return run;
  ctx->thread_count = threads;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return run;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bench::DecodeClock clock;
  auto drain = [&] {
    for (;;) {
      clock.begin();
      const int r = avcodec_receive_frame(ctx, frame);
      clock.end();
      if (r != 0) break;
      const size_t w = size_t(frame->width), hgt = size_t(frame->height);
      uint64_t v = bench::hash_rows(bench::kHashStart, frame->data[0], w, hgt, size_t(frame->linesize[0]));
      v = bench::hash_rows(v, frame->data[1], w / 2, hgt / 2, size_t(frame->linesize[1]));
      run.hashes.push_back(bench::hash_rows(v, frame->data[2], w / 2, hgt / 2, size_t(frame->linesize[2])));
    }
  };
  for (const auto& u : s.units) {
    pkt->data = const_cast<uint8_t*>(s.bytes.data() + u.offset);
    pkt->size = int(u.length);
    clock.begin();
    const int sent = avcodec_send_packet(ctx, pkt);
    clock.end();
    if (sent == 0) drain();
  }
  clock.begin();
  avcodec_send_packet(ctx, nullptr);
  clock.end();
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  run.seconds = clock.seconds();
  return run;
}

void BM_H264Baseline(benchmark::State& state) {
  const Stream& s = stream();
  if (s.units.empty()) return state.SkipWithError("no fixture stream (ffmpeg with libx264 missing)");
  if (ippSetKernelLevel(int(state.range(0))) != state.range(0)) return state.SkipWithError("kernel set not available");
  const std::vector<uint64_t> reference = decode_libavcodec(s, 1).hashes;
  int64_t frames = 0;
  for (auto _ : state) {
    const Run r = decode_ours(s);
    if (r.hashes != reference) return state.SkipWithError("a picture differs from libavcodec's");
    frames += int64_t(r.hashes.size());
  }
  state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  ippSetKernelLevel(-1);
}
BENCHMARK(BM_H264Baseline)->Arg(0)->Arg(1)->Arg(2)->ArgName("kernels")->Unit(benchmark::kMillisecond);

// Both decoders in turn inside one benchmark, every picture of ours checked against
// libavcodec's of the same iteration (the decoders are bit-exact): the ratio of our frame rate
// to libavcodec's with 1 thread for it and with N (the processors this process may use; our
// baseline decoder has one thread whatever it is given).
void BM_SpeedRatio(benchmark::State& state) {
  const Stream& s = stream();
  if (s.units.empty()) return state.SkipWithError("no fixture stream (ffmpeg with libx264 missing)");
  ippSetKernelLevel(-1);
  const int threads = state.range(0) == 0 ? bench::processors() : int(state.range(0));
  double ours = 0, theirs = 0;
  int64_t oursFrames = 0, theirFrames = 0;
  for (auto _ : state) {
    const Run o = decode_ours(s), t = decode_libavcodec(s, threads);
    if (o.hashes.empty() || o.hashes != t.hashes) return state.SkipWithError("a picture differs from libavcodec's");
    oursFrames += int64_t(o.hashes.size());
    theirFrames += int64_t(t.hashes.size());
    ours += o.seconds;
    theirs += t.seconds;
  }
  state.counters["threads"] = threads;
  if (ours > 0 && theirs > 0 && theirFrames > 0)
    state.counters["ours_over_libavcodec"] = (double(oursFrames) / ours) / (double(theirFrames) / theirs);
}
BENCHMARK(BM_SpeedRatio)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond);

}  // namespace
