// Baseline H.264 decoding speed on a one-segment stream (320x180 at 15 fps, made by libx264)
// against libavcodec's h264 decoder on the same access units, both on one thread. Our decoder
// runs with each kernel set; BM_SpeedRatio reports our frames per second over libavcodec's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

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

int decode_ours(const Stream& s) {
  QvxH264BDecHandler* h = nullptr;
  if (QvH264BDec_CreateHandle(&h) != 0) return 0;
  QvH264BDec_SetConfiguration(h, QvH264BDecItemMaximumSize, 115200);
  alignas(16) static uint8_t buffer[115200];
  int frames = 0;
  for (const auto& u : s.units) {
    QvH264BDecPictureInfo info;
    const int32_t r = QvH264BDec_Decode(h, s.bytes.data() + u.offset, int32_t(u.length), &info);
    if (r != 1 && r != 2) continue;
    int32_t number, more = 1;
    while (more == 1) {
      more = QvH264BDec_GetOutputBuffer(h, buffer, &number);
      ++frames;
    }
  }
  QvH264BDec_DestroyHandle(h);
  return frames;
}

int decode_libavcodec(const Stream& s) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx) return 0;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return 0;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int frames = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) ++frames;
  };
  for (const auto& u : s.units) {
    pkt->data = const_cast<uint8_t*>(s.bytes.data() + u.offset);
    pkt->size = int(u.length);
    if (avcodec_send_packet(ctx, pkt) == 0) drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return frames;
}

void BM_H264Baseline(benchmark::State& state) {
  const Stream& s = stream();
  if (s.units.empty()) return state.SkipWithError("no fixture stream (ffmpeg with libx264 missing)");
  if (ippSetKernelLevel(int(state.range(0))) != state.range(0)) return state.SkipWithError("kernel set not available");
  int64_t frames = 0;
  for (auto _ : state) frames += decode_ours(s);
  state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  ippSetKernelLevel(-1);
}
BENCHMARK(BM_H264Baseline)->Arg(0)->Arg(1)->Arg(2)->ArgName("kernels")->Unit(benchmark::kMillisecond);

void BM_Libavcodec(benchmark::State& state) {
  const Stream& s = stream();
  if (s.units.empty()) return state.SkipWithError("no fixture stream (ffmpeg with libx264 missing)");
  int64_t frames = 0;
  for (auto _ : state) frames += decode_libavcodec(s);
  state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Libavcodec)->Unit(benchmark::kMillisecond);

// Both decoders in turn inside one benchmark: the ratio of our frame rate to libavcodec's.
void BM_SpeedRatio(benchmark::State& state) {
  const Stream& s = stream();
  if (s.units.empty()) return state.SkipWithError("no fixture stream (ffmpeg with libx264 missing)");
  ippSetKernelLevel(-1);
  using clock = std::chrono::steady_clock;
  double ours = 0, theirs = 0;
  int64_t oursFrames = 0, theirFrames = 0;
  for (auto _ : state) {
    auto t0 = clock::now();
    oursFrames += decode_ours(s);
    auto t1 = clock::now();
    theirFrames += decode_libavcodec(s);
    auto t2 = clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  if (ours > 0 && theirs > 0 && theirFrames > 0)
    state.counters["ours_over_libavcodec"] = (double(oursFrames) / ours) / (double(theirFrames) / theirs);
}
BENCHMARK(BM_SpeedRatio)->Unit(benchmark::kMillisecond);

}  // namespace
