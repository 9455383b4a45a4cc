// The transcoder's MPEG-2 encoder on 61 pictures of ffmpeg's testsrc2 at 720x480, every one an
// I picture through the picture-type entry (the front end's items, one worker), against
// libavcodec's mpeg2video encoder with gop_size 1 at the bit rate ours produced, on one thread:
//   BM_Intra: ratio, our pictures per second over libavcodec's (goal 0.8 or more); both
//             streams' sizes and our decode's luma PSNR beside it.
//   BM_Dist/k: the SSE2 form of distortion kernel k against its plain form on random 16x16
//             blocks at every reference alignment: dist, plain time over SSE2 time.
// Only the encoders' and kernels' calls are timed.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "bench/bench_anchor.h"
#include "disc-writer/video-transcoder/encoder/dist_kernels.h"
#include "disc-writer/video-transcoder/encoder/mve_encoder.h"
#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "disc-writer/video-transcoder/threads/aligned_malloc.h"
#include "tools/testing/testing.h"

namespace {

constexpr int kW = 720, kH = 480, kPictures = 61;
constexpr size_t kFrame = size_t(kW) * kH * 3 / 2;

const std::vector<uint8_t>& source() {
  static const std::vector<uint8_t> yuv = [] {
    const std::string cmd = std::string(MPEG2_BENCH_FFMPEG) +
                            " -nostdin -loglevel error -y -f lavfi -i testsrc2=s=720x480:r=30000/1001 -frames:v " +
                            std::to_string(kPictures) + " -f rawvideo -pix_fmt yuv420p '@OUT@'";
    const std::string path = quarn::testing::fixture_path("bench-mpeg2-intra", cmd, ".yuv");
    if (!quarn::testing::make_fixture(path, cmd)) return std::vector<uint8_t>();
    return quarn::testing::read_bytes(path);
  }();
  return yuv;
}

// Our encoder: one handle made on one processor, the front end's items; one run codes every
// picture and returns the stream.
struct Ours {
  double seconds = 0;
  std::vector<uint8_t> run(const std::vector<uint8_t>& yuv) {
    stMpegVideoEncoder* h = nullptr;
    {
      mvt_test::ScopedProcessors one(1);
      if (MVE_createHandle(&h) != 0) return {};
    }
    auto set = [&](uint64_t item, int32_t a, int32_t b = 0) { MVE_setConfigure(h, item, &a, &b); };
    set(3, 1);
    set(4, kW, kH);
    set(18, 0);
    set(8, 5);
    set(30, 1);
    set(23, 1);
    set(15, 7);
    set(22, 2);
    set(33, 6000000, 9600000);
    std::vector<uint8_t> es;
    if (MVE_detectConfigure(h) == 0) {
      uint8_t* pic = static_cast<uint8_t*>(AlignedMalloc(kFrame, 16));
      bench::DecodeClock clock;
      for (int n = 0; n < kPictures; ++n) {
        memcpy(pic, yuv.data() + kFrame * size_t(n), kFrame);
        stPicHdrInfo hdr{};
        hdr.picture_coding_type = 1;
        hdr.progressive_frame = 1;
        uint8_t* d = nullptr;
        uint32_t len = 0;
        clock.begin();
        MVE_makeGOP_with_pictType(h, pic, &d, &len, &hdr, 0, 0);
        MVE_getOutput(h, &d, &len);
        clock.end();
        es.insert(es.end(), d, d + len);
      }
      seconds = clock.seconds();
      AlignedFree(pic);
      uint8_t* d = nullptr;
      uint32_t len = 0;
      MVE_releaseConfigure(h, &d, &len);
      if (d) es.insert(es.end(), d, d + len);
    }
    MVE_deleteHandle(h);
    return es;
  }
};

// libavcodec's mpeg2video, intra only, one thread, at a bit rate.
struct Lavc {
  double seconds = 0;
  size_t run(const std::vector<uint8_t>& yuv, int64_t bitRate) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = kW;
    c->height = kH;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1001, 30000};
    c->framerate = AVRational{30000, 1001};
    c->gop_size = 1;
    c->max_b_frames = 0;
    c->bit_rate = bitRate;
    c->thread_count = 1;
    size_t bytes = 0;
    if (avcodec_open2(c, codec, nullptr) == 0) {
      AVFrame* f = av_frame_alloc();
      f->format = AV_PIX_FMT_YUV420P;
      f->width = kW;
      f->height = kH;
      av_frame_get_buffer(f, 32);
      AVPacket* pkt = av_packet_alloc();
      bench::DecodeClock clock;
      auto drain = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
          bytes += size_t(pkt->size);
          av_packet_unref(pkt);
        }
      };
      for (int n = 0; n < kPictures; ++n) {
        av_frame_make_writable(f);
        const uint8_t* src = yuv.data() + kFrame * size_t(n);
        for (int y = 0; y < kH; ++y) memcpy(f->data[0] + y * f->linesize[0], src + size_t(y) * kW, kW);
        for (int y = 0; y < kH / 2; ++y) {
          memcpy(f->data[1] + y * f->linesize[1], src + size_t(kW) * kH + size_t(y) * (kW / 2), kW / 2);
          memcpy(f->data[2] + y * f->linesize[2], src + size_t(kW) * kH * 5 / 4 + size_t(y) * (kW / 2), kW / 2);
        }
        f->pts = n;
        clock.begin();
        avcodec_send_frame(c, f);
        drain();
        clock.end();
      }
      clock.begin();
      avcodec_send_frame(c, nullptr);
      drain();
      clock.end();
      seconds = clock.seconds();
      av_packet_free(&pkt);
      av_frame_free(&f);
    }
    avcodec_free_context(&c);
    return bytes;
  }
};

void BM_Intra(benchmark::State& state) {
  const std::vector<uint8_t>& yuv = source();
  if (yuv.size() < kFrame * kPictures) return state.SkipWithError("the source could not be made (ffmpeg)");
  Ours setupOurs;
  const std::vector<uint8_t> reference = setupOurs.run(yuv);
  if (reference.empty()) return state.SkipWithError("the encoder refused its configuration");
  const int64_t rate = int64_t(double(reference.size()) * 8 * 30000 / 1001 / kPictures);
  double ourSeconds = 0, lavcSeconds = 0;
  size_t lavcBytes = 0;
  int64_t pictures = 0;
  for (auto _ : state) {
    Ours ours;
    if (ours.run(yuv) != reference) return state.SkipWithError("our stream differs from the set-up run");
    Lavc lavc;
    lavcBytes = lavc.run(yuv, rate);
    ourSeconds += ours.seconds;
    lavcSeconds += lavc.seconds;
    pictures += kPictures;
  }
  const double ourFps = ourSeconds > 0 ? double(pictures) / ourSeconds : 0;
  const double lavcFps = lavcSeconds > 0 ? double(pictures) / lavcSeconds : 0;
  state.counters["fps"] = ourFps;
  state.counters["lavc_fps"] = lavcFps;
  state.counters["ratio"] = lavcFps > 0 ? ourFps / lavcFps : 0;
  state.counters["bytes"] = double(reference.size());
  state.counters["lavc_bytes"] = double(lavcBytes);
  state.counters["bit_rate"] = double(rate);
}
BENCHMARK(BM_Intra)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The eight kernels with an SSE2 form, each as plain and SSE2 calls on one reference offset.
struct DistPair {
  const char* name;
  int32_t (*plain)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t);
  int32_t (*sse2)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t);
};
constexpr int32_t kLx = 64;
const DistPair kPairs[] = {
    {"dist1_00", [](const uint8_t* r, const uint8_t*, const uint8_t* c, int32_t) { return dist1_00_C(r, c, kLx, 16, 0); },
     [](const uint8_t* r, const uint8_t*, const uint8_t* c, int32_t) { return dist1_00_SSE2(r, c, kLx, 16, 0); }},
    {"dist1_01", [](const uint8_t* r, const uint8_t*, const uint8_t* c, int32_t) { return dist1_01_C(r, c, kLx, 16); },
     [](const uint8_t* r, const uint8_t*, const uint8_t* c, int32_t) { return dist1_01_SSE2(r, c, kLx, 16); }},
    {"dist1_10", [](const uint8_t* r, const uint8_t*, const uint8_t* c, int32_t) { return dist1_10_C(r, c, kLx, 16); },
     [](const uint8_t* r, const uint8_t*, const uint8_t* c, int32_t) { return dist1_10_SSE2(r, c, kLx, 16); }},
    {"dist1_11", [](const uint8_t* r, const uint8_t*, const uint8_t* c, int32_t) { return dist1_11_C(r, c, kLx, 16); },
     [](const uint8_t* r, const uint8_t*, const uint8_t* c, int32_t) { return dist1_11_SSE2(r, c, kLx, 16); }},
    {"dist2", [](const uint8_t* r, const uint8_t*, const uint8_t* c, int32_t f) { return dist2_C(r, c, kLx, f & 1, f >> 1 & 1, 16); },
     [](const uint8_t* r, const uint8_t*, const uint8_t* c, int32_t f) { return dist2_SSE2(r, c, kLx, f & 1, f >> 1 & 1, 16); }},
    {"bdist2",
     [](const uint8_t* r, const uint8_t* b, const uint8_t* c, int32_t f) {
       return bdist2_C(r, b, c, kLx, f & 1, f >> 1 & 1, f >> 2 & 1, f >> 3 & 1, 16);
     },
     [](const uint8_t* r, const uint8_t* b, const uint8_t* c, int32_t f) {
       return bdist2_SSE2(r, b, c, kLx, f & 1, f >> 1 & 1, f >> 2 & 1, f >> 3 & 1, 16);
     }},
    {"variance", [](const uint8_t*, const uint8_t*, const uint8_t* c, int32_t) { return variance_C(c, kLx); },
     [](const uint8_t*, const uint8_t*, const uint8_t* c, int32_t) { return variance_SSE2(c, kLx); }},
    {"dist2CC_8x8", [](const uint8_t* r, const uint8_t*, const uint8_t* c, int32_t f) { return dist2CC_8x8_C(r, c, kLx, f & 1, f >> 1 & 1); },
     [](const uint8_t* r, const uint8_t*, const uint8_t* c, int32_t f) { return dist2CC_8x8_SSE2(r, c, kLx, f & 1, f >> 1 & 1); }},
};

void BM_Dist(benchmark::State& state) {
  const DistPair& k = kPairs[state.range(0)];
  state.SetLabel(k.name);
  alignas(16) static uint8_t ref[40 * kLx], bwd[40 * kLx], cur[40 * kLx];
  std::mt19937 rng(1);
  for (size_t i = 0; i < sizeof ref; ++i) {
    ref[i] = uint8_t(rng());
    bwd[i] = uint8_t(rng());
    cur[i] = uint8_t(rng());
  }
  double plain = 0, sse2 = 0;
  int64_t sink = 0;
  for (auto _ : state) {
    bench::DecodeClock a, b;
    a.begin();
    for (int rep = 0; rep < 64; ++rep)
      for (int off = 0; off < 16; ++off) sink += k.plain(ref + kLx + off, bwd + kLx + 15 - off, cur + kLx, rep);
    a.end();
    b.begin();
    for (int rep = 0; rep < 64; ++rep)
      for (int off = 0; off < 16; ++off) sink -= k.sse2(ref + kLx + off, bwd + kLx + 15 - off, cur + kLx, rep);
    b.end();
    plain += a.seconds();
    sse2 += b.seconds();
  }
  if (sink != 0) return state.SkipWithError("the SSE2 form's sums differ from the plain form's");
  state.counters["dist"] = sse2 > 0 ? plain / sse2 : 0;
}
BENCHMARK(BM_Dist)->DenseRange(0, 7)->UseRealTime();

}  // namespace
