// The transcoder's MPEG-2 decoder on bench_mpeg2's broadcast-like 1440x1080i stream (60 frame
// pictures by ffmpeg, MP@HL, 18 Mbit/s, field DCT and prediction, GOP 15 with two B pictures),
// against libavcodec's mpeg2video in the same run:
//   BM_Decode/1: ratio_1, the decoder on one slice worker (its processors narrowed while it is
//                made) against libavcodec on one thread (goal 1.0 or more);
//   BM_Decode/0: ratio_n, the decoder's slice workers on every usable processor against
//                libavcodec's slice threads on as many (goal 1.0 or more);
//   BM_Scale:    ratio_scale, Scaler::ScaleYCbCr420 1440x1080 to 720x480 on one worker against
//                libswscale's bilinear scaling (one thread).
// Every picture of every run is hashed and checked against the set-up decode of the same
// decoder (and the set-up decodes of both within 45 dB luma PSNR of each other); a difference
// fails the benchmark. Only the decoders' and scalers' calls are timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bench/bench_anchor.h"
#include "bench/lavc_mpeg2.h"
#include "disc-writer/video-transcoder/decoder/mpeg_video_decoder.h"
#include "disc-writer/video-transcoder/frontend/scaler.h"
#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "tools/mvt-probe/probe_decode.h"
#include "bench/mpeg2_bench_stream.h"
#include "tools/testing/testing.h"

namespace {

constexpr int kWidth = 1440, kHeight = 1080, kFrames = 60;

// bench_mpeg2's stream, made once per process.
const std::vector<uint8_t>& stream() {
  static const std::vector<uint8_t> es = bench::hd_interlaced_mpeg2(kFrames);
  return es;
}

uint64_t hash_planes(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t pitch, size_t cpitch) {
  uint64_t h = bench::hash_rows(bench::kHashStart, y, kWidth, kHeight, pitch);
  h = bench::hash_rows(h, cb, kWidth / 2, kHeight / 2, cpitch);
  return bench::hash_rows(h, cr, kWidth / 2, kHeight / 2, cpitch);
}

// One decode of the stream: every picture's hash (decoding order) and luma (kept when asked),
// the wall time of the decoder's calls.
struct Run {
  std::vector<uint64_t> hashes;
  std::vector<std::vector<uint8_t>> luma;  // in display order
  double seconds = 0;
};

class Ours {
 public:
  // workers 1: narrowed to one processor while it is made; 0: every usable processor.
  explicit Ours(int workers) : dec_(nullptr, Pelkin::MpegVideoDecoder::DestroyInstance) {
    std::unique_ptr<mvt_test::ScopedProcessors> narrow;
    if (workers > 0) narrow = std::make_unique<mvt_test::ScopedProcessors>(workers);
    dec_.reset(Pelkin::MpegVideoDecoder::CreateInstance());
    if (dec_) workers_ = dec_->SliceDecoderCount();
  }
  bool ok() const { return dec_ != nullptr; }
  uint32_t workers() const { return workers_; }
  Run run(const std::vector<uint8_t>& es, bool keepLuma) {
    Run r;
    bench::DecodeClock clock;
    dec_->DetectConfiguration();
    mvt_probe::DisplayOrder<std::vector<uint8_t>> order([&](std::vector<uint8_t>& y) { r.luma.push_back(std::move(y)); });
    auto take = [&] {
      uint8_t* b = nullptr;
      uint32_t size = 0;
      stPicHdrInfo header{};
      if (dec_->GetCurrentBuffer(&b, &size, &header, nullptr, nullptr) != 0 || !b) return;
      uint32_t bw = 0, bh = 0;
      dec_->GetDisplaySize(&bw, &bh);
      const uint8_t* cb = b + size_t(bw) * bh;
      r.hashes.push_back(hash_planes(b, cb, cb + size_t(bw / 2) * (bh / 2), bw, bw / 2));
      if (keepLuma) {
        std::vector<uint8_t> y(size_t(kWidth) * kHeight);
        for (int row = 0; row < kHeight; ++row) memcpy(&y[size_t(row) * kWidth], b + size_t(row) * bw, kWidth);
        order.Add(header.picture_coding_type, header.temporal_reference, std::move(y));
      }
    };
    for (size_t at = 0; at < es.size(); at += 65536) {
      const uint32_t n = uint32_t(std::min<size_t>(65536, es.size() - at));
      clock.begin();
      int32_t d = dec_->Process(es.data() + at, n, nullptr, nullptr);
      clock.end();
      for (;;) {
        take();
        uint8_t* unused = nullptr;
        uint32_t unusedSize = 0, tr = 0;
        bool skipped = false;
        dec_->Retrieve(&unused, &unusedSize, &tr, &skipped);
        if (d == 1) break;
        clock.begin();
        d = dec_->Process(nullptr, 0, nullptr, nullptr);
        clock.end();
      }
    }
    order.Flush();
    r.seconds = clock.seconds();
    return r;
  }

 private:
  std::unique_ptr<Pelkin::MpegVideoDecoder, void (*)(Pelkin::MpegVideoDecoder*)> dec_;
  uint32_t workers_ = 0;
};

class Lavc {
 public:
  Lavc(int threads, const std::vector<uint8_t>& es) : lavc_(threads, es) {}
  bool ok() const { return lavc_.ok(); }
  // In display order (libavcodec's).
  Run run(bool keepLuma) {
    Run r;
    r.seconds = lavc_.run([&](const AVFrame* f) {
      r.hashes.push_back(
          hash_planes(f->data[0], f->data[1], f->data[2], size_t(f->linesize[0]), size_t(f->linesize[1])));
      if (keepLuma) {
        std::vector<uint8_t> y(size_t(kWidth) * kHeight);
        for (int row = 0; row < kHeight; ++row)
          memcpy(&y[size_t(row) * kWidth], f->data[0] + size_t(row) * size_t(f->linesize[0]), kWidth);
        r.luma.push_back(std::move(y));
      }
    });
    return r;
  }

 private:
  bench::LavcMpeg2 lavc_;
};

double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// range(0): 1 one thread each, 0 every usable processor.
void BM_Decode(benchmark::State& state) {
  const std::vector<uint8_t>& es = stream();
  if (es.empty()) return state.SkipWithError("the stream could not be made (ffmpeg)");
  const int threads = state.range(0) == 1 ? 1 : bench::processors();
  Ours ours(state.range(0) == 1 ? 1 : 0);
  Lavc lavc(threads, es);
  if (!ours.ok() || !lavc.ok()) return state.SkipWithError("a decoder could not be made");
  // The set-up decodes, and their agreement.
  const Run ourSetup = ours.run(es, true);
  const Run lavcSetup = lavc.run(true);
  if (ourSetup.hashes.size() != size_t(kFrames) || lavcSetup.hashes.size() != size_t(kFrames))
    return state.SkipWithError("a set-up decode gave another picture count");
  double lowest = 99;
  for (size_t i = 0; i < ourSetup.luma.size() && i < lavcSetup.luma.size(); ++i)
    lowest = std::min(lowest, luma_psnr(ourSetup.luma[i], lavcSetup.luma[i]));
  if (lowest < 45) return state.SkipWithError(("a picture is " + std::to_string(lowest) + " dB from libavcodec's").c_str());
  double ourSeconds = 0, lavcSeconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const Run a = ours.run(es, false);
    const Run b = lavc.run(false);
    if (a.hashes != ourSetup.hashes) return state.SkipWithError("our pictures differ from the set-up decode");
    if (b.hashes != lavcSetup.hashes) return state.SkipWithError("libavcodec's pictures differ from its set-up decode");
    ourSeconds += a.seconds;
    lavcSeconds += b.seconds;
    frames += kFrames;
  }
  const double ourFps = ourSeconds > 0 ? double(frames) / ourSeconds : 0;
  const double lavcFps = lavcSeconds > 0 ? double(frames) / lavcSeconds : 0;
  state.counters["workers"] = ours.workers();
  state.counters["lavc_threads"] = threads;
  state.counters["lowest_psnr_db"] = lowest;
  state.counters["fps"] = ourFps;
  state.counters["lavc_fps"] = lavcFps;
  state.counters[state.range(0) == 1 ? "ratio_1" : "ratio_n"] = lavcFps > 0 ? ourFps / lavcFps : 0;
}
BENCHMARK(BM_Decode)->ArgName("one")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Scale(benchmark::State& state) {
  const std::vector<uint8_t>& es = stream();
  if (es.empty()) return state.SkipWithError("the stream could not be made (ffmpeg)");
  // The first decoded picture (1440x1088 buffer) as the source.
  std::vector<uint8_t> src(size_t(kWidth) * 1088 * 3 / 2);
  {
    auto d = std::unique_ptr<Pelkin::MpegVideoDecoder, void (*)(Pelkin::MpegVideoDecoder*)>(
        Pelkin::MpegVideoDecoder::CreateInstance(), Pelkin::MpegVideoDecoder::DestroyInstance);
    d->DetectConfiguration();
    d->Process(es.data(), uint32_t(std::min<size_t>(es.size(), 1048576)), nullptr, nullptr);
    uint8_t* b = nullptr;
    uint32_t size = 0;
    if (d->GetCurrentBuffer(&b, &size, nullptr, nullptr, nullptr) != 0 || size != src.size())
      return state.SkipWithError("no first picture");
    memcpy(src.data(), b, size);
  }
  const int W = 720, H = 480;
  std::unique_ptr<qvx_mpegvt::Scaler> scaler;
  {
    mvt_test::ScopedProcessors one(1);
    scaler = std::make_unique<qvx_mpegvt::Scaler>();
    if (!scaler->Initialize()) return state.SkipWithError("the scaler could not be made");
  }
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, W, H, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
  if (!sws) return state.SkipWithError("libswscale refused the sizes");
  std::vector<uint8_t> ours(size_t(W) * H * 3 / 2), theirs(size_t(W) * H * 3 / 2);
  const uint8_t* y = src.data();
  const uint8_t* cb = y + size_t(kWidth) * 1088;
  const uint8_t* cr = cb + size_t(kWidth / 2) * 544;
  auto scale_ours = [&] {
    scaler->ScaleYCbCr420(y, cb, cr, qvx_mpegvt::Size(kWidth, kHeight), kWidth, qvx_mpegvt::Rect(0, 0, kWidth, kHeight),
                          ours.data(), ours.data() + W * H, ours.data() + W * H * 5 / 4, W, qvx_mpegvt::Rect(0, 0, W, H),
                          double(W) / kWidth, double(H) / kHeight, false, false);
  };
  const uint8_t* srcPlanes[3] = {y, cb, cr};
  const int srcSteps[3] = {kWidth, kWidth / 2, kWidth / 2};
  uint8_t* dstPlanes[3] = {theirs.data(), theirs.data() + W * H, theirs.data() + W * H * 5 / 4};
  const int dstSteps[3] = {W, W / 2, W / 2};
  auto scale_theirs = [&] { sws_scale(sws, srcPlanes, srcSteps, 0, kHeight, dstPlanes, dstSteps); };
  scale_ours();
  const uint64_t setup = bench::hash_rows(bench::kHashStart, ours.data(), ours.size(), 1, ours.size());
  double ourSeconds = 0, swsSeconds = 0;
  constexpr int kRepeat = 20;
  for (auto _ : state) {
    ourSeconds += bench::wall_seconds([&] {
      for (int i = 0; i < kRepeat; ++i) scale_ours();
    });
    swsSeconds += bench::wall_seconds([&] {
      for (int i = 0; i < kRepeat; ++i) scale_theirs();
    });
    if (bench::hash_rows(bench::kHashStart, ours.data(), ours.size(), 1, ours.size()) != setup)
      return state.SkipWithError("the scaled picture differs from the set-up one");
    benchmark::DoNotOptimize(theirs.data());
  }
  sws_freeContext(sws);
  state.counters["ms_per_picture"] = ourSeconds * 1e3 / double(kRepeat * state.iterations());
  state.counters["sws_ms_per_picture"] = swsSeconds * 1e3 / double(kRepeat * state.iterations());
  // Above 1 when ours is faster, as the decode ratios.
  state.counters["ratio_scale"] = ourSeconds > 0 ? swsSeconds / ourSeconds : 0;
}
BENCHMARK(BM_Scale)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
