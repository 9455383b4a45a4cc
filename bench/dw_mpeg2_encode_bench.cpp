// The transcoder's MPEG-2 encoder on 151 pictures of a static 720x480 source with temporal
// noise (SMPTE bars, FFmpeg's noise filter), in the standard GOP mode (MVE_makeGOP: GOP 15,
// anchors 3 apart; the front end's items, 6,000,000 bit/s average, 9,600,000 maximum, VBV
// 112 units, one worker), against libavcodec's mpeg2video with GOP 15, two B pictures, zero
// motion and the same rates and buffer, on one thread:
//   BM_Encode: ratio, our pictures per second over libavcodec's (goal 0.8 or more); both
//              streams' sizes beside it.
// Only the encoders' calls are timed.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "bench/dw_mpeg2_front_end.h"
#include "bench/lavc_mpeg2_encode.h"
#include "disc-writer/video-transcoder/encoder/mve_encoder.h"
#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "disc-writer/video-transcoder/threads/aligned_malloc.h"
#include "tools/testing/testing.h"

namespace {

constexpr int kW = 720, kH = 480, kPictures = 151;
constexpr size_t kFrame = size_t(kW) * kH * 3 / 2;
constexpr int32_t kRate = 6000000, kMaxRate = 9600000, kVbv = 112;

const std::vector<uint8_t>& source() {
  static const std::vector<uint8_t> yuv =
      bench::ffmpeg_yuv(MPEG2_BENCH_FFMPEG, "bench-mpeg2-encode",
                        "smptebars=s=720x480:r=30000/1001,noise=alls=10:allf=t", kPictures);
  return yuv;
}

// Our encoder, one handle made on one processor; one run codes every picture.
struct Ours {
  double seconds = 0;
  std::vector<uint8_t> run(const std::vector<uint8_t>& yuv) {
    stMpegVideoEncoder* h = bench::front_end_encoder(kW, kH, kRate, kMaxRate, kVbv);
    if (!h) return {};
    std::vector<uint8_t> es;
    {
      uint8_t* pic = static_cast<uint8_t*>(AlignedMalloc(kFrame, 16));
      bench::DecodeClock clock;
      for (int n = 0; n < kPictures; ++n) {
        memcpy(pic, yuv.data() + kFrame * size_t(n), kFrame);
        uint8_t* d = nullptr;
        uint32_t len = 0;
        clock.begin();
        MVE_makeGOP(h, pic, &d, &len);
        clock.end();
        es.insert(es.end(), d, d + len);
      }
      uint8_t* d = nullptr;
      uint32_t len = 0;
      MVE_getOutput(h, &d, &len);  // the unfinished GOP's bytes
      es.insert(es.end(), d, d + len);
      seconds = clock.seconds();
      AlignedFree(pic);
      MVE_releaseConfigure(h, &d, &len);
      if (d) es.insert(es.end(), d, d + len);
    }
    MVE_deleteHandle(h);
    return es;
  }
};

void BM_Encode(benchmark::State& state) {
  const std::vector<uint8_t>& yuv = source();
  if (yuv.size() < kFrame * kPictures) return state.SkipWithError("the source could not be made (ffmpeg)");
  Ours setupOurs;
  const std::vector<uint8_t> reference = setupOurs.run(yuv);
  if (reference.empty()) return state.SkipWithError("the encoder refused its configuration");
  bench::LavcMpeg2Settings settings;
  settings.gop = 15;
  settings.b_frames = 2;
  settings.zero_motion = true;
  settings.bit_rate = kRate;
  settings.max_rate = kMaxRate;
  settings.buffer_bits = int64_t(kVbv) * 16384;
  bench::race_lavc(state, yuv, kPictures, reference, settings, [&](double* seconds) {
    Ours ours;
    std::vector<uint8_t> es = ours.run(yuv);
    *seconds = ours.seconds;
    return es;
  });
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
