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

#include "bench/bench_anchor.h"
#include "bench/dw_mpeg2_front_end.h"
#include "bench/lavc_mpeg2_encode.h"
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
  static const std::vector<uint8_t> yuv =
      bench::ffmpeg_yuv(MPEG2_BENCH_FFMPEG, "bench-mpeg2-intra", "testsrc2=s=720x480:r=30000/1001", kPictures);
  return yuv;
}

// Our encoder: one handle made on one processor, the front end's items; one run codes every
// picture and returns the stream.
struct Ours {
  double seconds = 0;
  std::vector<uint8_t> run(const std::vector<uint8_t>& yuv) {
    stMpegVideoEncoder* h = bench::front_end_encoder(kW, kH, 6000000, 9600000);
    if (!h) return {};
    std::vector<uint8_t> es;
    {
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

void BM_Intra(benchmark::State& state) {
  const std::vector<uint8_t>& yuv = source();
  if (yuv.size() < kFrame * kPictures) return state.SkipWithError("the source could not be made (ffmpeg)");
  Ours setupOurs;
  const std::vector<uint8_t> reference = setupOurs.run(yuv);
  if (reference.empty()) return state.SkipWithError("the encoder refused its configuration");
  const int64_t rate = int64_t(double(reference.size()) * 8 * 30000 / 1001 / kPictures);
  bench::LavcMpeg2Settings settings;
  settings.bit_rate = rate;
  bench::race_lavc(state, yuv, kPictures, reference, settings, [&](double* seconds) {
    Ours ours;
    std::vector<uint8_t> es = ours.run(yuv);
    *seconds = ours.seconds;
    return es;
  });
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
