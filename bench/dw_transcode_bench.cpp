// The whole transcode (the QVX_MVT_ front end: decode, scale, encode at 720 x 480, 6,000,000
// bit/s) of bench_mpeg2's broadcast-like 1440x1080i stream against libavcodec's mpeg2video
// decode, libswscale's bilinear scale and libavcodec's mpeg2video encode at the same size, bit
// rate and GOP (15, two B pictures), in one run each:
//   BM_Transcode/1: ratio_1, our pictures per second over FFmpeg's, one thread each;
//   BM_Transcode/0: ratio_n, on every processor (our pools against FFmpeg's slice threads).
// Goal 0.8 or more each; at 1.0 a 2-hour recording takes what FFmpeg takes.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/lavc_mpeg2.h"
#include "disc-writer/video-transcoder/frontend/mvt_transcoder.h"
#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "bench/mpeg2_bench_stream.h"
#include "tools/testing/testing.h"

namespace {

constexpr int kFrames = 150, kW = 720, kH = 480, kRate = 6000000;

// bench_mpeg2's stream, made once per process.
const std::vector<uint8_t>& stream() {
  static const std::vector<uint8_t> es = bench::hd_interlaced_mpeg2(kFrames);
  return es;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Ours: a handle made on `threads` processors (0: all), the stream in 64 KiB chunks; the wall
// seconds of the whole run and the bytes written.
double ours(int threads, const std::vector<uint8_t>& es, size_t* bytes) {
  QVX_MVT_HANDLE h = nullptr;
  {
    std::unique_ptr<mvt_test::ScopedProcessors> narrow;
    if (threads > 0) narrow = std::make_unique<mvt_test::ScopedProcessors>(threads);
    if (QVX_MVT_createHandle(&h) != 0) return 0;
  }
  const int32_t type = 1, width = kW, height = kH, rate = kRate;
  QVX_MVT_setConfig(h, QVX_MVT_MPEG_TYPE, &type, nullptr);
  QVX_MVT_setConfig(h, QVX_MVT_DISPLAY_SIZE, &width, &height);
  QVX_MVT_setConfig(h, QVX_MVT_TARGET_BITRATE, &rate, nullptr);
  *bytes = 0;
  double seconds = 0;
  if (QVX_MVT_lockConfig(h) == 0) {
    const double start = now();
    for (size_t at = 0; at < es.size(); at += 65536) {
      uint8_t* out = nullptr;
      uint32_t n = 0;
      QVX_MVT_makePictures(h, es.data() + at, uint32_t(std::min<size_t>(65536, es.size() - at)), &out, &n);
      *bytes += n;
    }
    uint8_t* out = nullptr;
    uint32_t n = 0;
    QVX_MVT_unlockConfig(h, &out, &n);
    *bytes += n;
    seconds = now() - start;
  }
  QVX_MVT_destroyHandle(h);
  return seconds;
}

// FFmpeg: decode, bilinear scale of the whole frame, encode; the wall seconds of the run.
double theirs(int threads, const std::vector<uint8_t>& es, size_t* bytes) {
  bench::LavcMpeg2 decoder(threads, es);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = kW;
  c->height = kH;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1001, 30000};
  c->framerate = AVRational{30000, 1001};
  c->gop_size = 15;
  c->max_b_frames = 2;
  c->bit_rate = kRate;
  c->rc_max_rate = 9600000;
  c->rc_buffer_size = 1835008;
  c->thread_count = threads;
  c->thread_type = threads > 1 ? FF_THREAD_SLICE : 0;
  if (!decoder.ok() || avcodec_open2(c, codec, nullptr) != 0) {
    avcodec_free_context(&c);
    return 0;
  }
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = kW;
  f->height = kH;
  av_frame_get_buffer(f, 32);
  AVPacket* pkt = av_packet_alloc();
  SwsContext* sws = nullptr;
  *bytes = 0;
  int64_t pts = 0;
  auto drain = [&] {
    while (avcodec_receive_packet(c, pkt) == 0) {
      *bytes += size_t(pkt->size);
      av_packet_unref(pkt);
    }
  };
  const double start = now();
  decoder.run([&](const AVFrame* in) {
    sws = sws_getCachedContext(sws, in->width, in->height, AVPixelFormat(in->format), kW, kH, AV_PIX_FMT_YUV420P,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
    av_frame_make_writable(f);
    sws_scale(sws, in->data, in->linesize, 0, in->height, f->data, f->linesize);
    f->pts = pts++;
    avcodec_send_frame(c, f);
    drain();
  });
  avcodec_send_frame(c, nullptr);
  drain();
  const double seconds = now() - start;
  sws_freeContext(sws);
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return seconds;
}

void BM_Transcode(benchmark::State& state) {
  const std::vector<uint8_t>& es = stream();
  if (es.empty()) return state.SkipWithError("the stream could not be made (ffmpeg)");
  const int threads = int(state.range(0));
  const int lavcThreads = threads > 0 ? threads : int(std::max(1u, std::thread::hardware_concurrency()));
  double ourSeconds = 0, lavcSeconds = 0;
  size_t ourBytes = 0, lavcBytes = 0;
  for (auto _ : state) {
    ourSeconds += ours(threads, es, &ourBytes);
    lavcSeconds += theirs(lavcThreads, es, &lavcBytes);
  }
  if (ourSeconds <= 0 || lavcSeconds <= 0) return state.SkipWithError("a transcoder could not be made");
  const double frames = double(kFrames) * double(state.iterations());
  state.counters["ours_fps"] = frames / ourSeconds;
  state.counters["lavc_fps"] = frames / lavcSeconds;
  state.counters["ours_bytes"] = double(ourBytes);
  state.counters["lavc_bytes"] = double(lavcBytes);
  state.counters[threads == 1 ? "ratio_1" : "ratio_n"] = lavcSeconds / ourSeconds;
}
BENCHMARK(BM_Transcode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
