// MPEG-2 decoding speed on two broadcast-like 1440x1080i streams, 60 pictures each, top field
// first, GOP 15 with two B frames: frame pictures made by ffmpeg (MP@HL, 18 Mbit/s, field DCT
// and field prediction, a moving and noisy picture so that the rate is spent), and field
// pictures made by esgen from the same source (about 18 Mbit/s; no encoder on this host writes
// field pictures), both made once a build beside the benchmark. BM_Ratio decodes a stream with
// MVD_decode and with libavcodec's mpeg2video in turn and reports mvd_fps / lavc_fps as "ratio"
// (goal: 1.1 or more at one thread), with libavcodec on 1 thread and on N slice threads (the
// processors this process may use; MVD has one thread). Every picture of ours is checked
// against libavcodec's of the same iteration: luma and chroma within 50 dB PSNR (the inverse
// transforms round differently); a picture below, or a picture count that differs, fails the
// benchmark. Only the decoders' calls are timed, not the copying and checking of pictures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/bench_anchor.h"
#include "bench/lavc_mpeg2.h"
#include "tools/testing/testing.h"
#include "tv-app/decoders/mpeg2/mvd.h"

namespace {

constexpr int kWidth = 1440, kHeight = 1080, kFrames = 60;
constexpr size_t kPicture = size_t(kWidth) * kHeight * 3 / 2;
constexpr double kMinPsnr = 50.0;

// The source pictures: testsrc2 scrolling with noise, as raw 4:2:0.
const std::string kSource = std::string("-f lavfi -i testsrc2=s=1440x1080:r=30000/1001 -frames:v ") +
                            std::to_string(kFrames) + " -vf scroll=horizontal=0.0013:vertical=0.0021,noise=alls=12:allf=t";

std::vector<uint8_t> make(const std::string& command) {
  const std::string path = quarn::testing::fixture_path("bench-mpeg2", command, ".m2v");
  if (!quarn::testing::make_fixture(path, command)) return {};
  return quarn::testing::read_bytes(path);
}

// 0 frame pictures (ffmpeg), 1 field pictures (esgen).
const std::vector<uint8_t>& stream(int kind) {
  static const std::vector<uint8_t> frames = make(
      std::string(MPEG2_BENCH_FFMPEG) + " -nostdin -loglevel error -y " + kSource +
                    ",setfield=tff -c:v mpeg2video -profile:v 4 -level:v 4 -flags +ildct+ilme -top 1 -g 15 -bf 2"
                    " -intra_vlc 1 -non_linear_quant 1 -qmax 28 -b:v 18M -maxrate 18M -bufsize 9781248"
                    " -f mpeg2video '@OUT@'");
  static const std::vector<uint8_t> fields = make(
      "d=$(mktemp -d) && " + std::string(MPEG2_BENCH_FFMPEG) + " -nostdin -loglevel error -y " + kSource +
                    " -f rawvideo -pix_fmt yuv420p \"$d/in.yuv\" && '" + quarn::testing::bin_dir() +
                    "/esgen' mpeg2-fields \"$d/in.yuv\" 1440 1080 '@OUT@' 17 --gop 15 --b 2; r=$?; rm -rf \"$d\"; exit $r");
  return kind == 0 ? frames : fields;
}

// One decode of a stream: every picture handed out (planar 4:2:0, the rows of the picture
// only) when kept (in buffers the decoder's wrapper keeps from run to run, so that no run
// spends its time between the calls on fresh memory), their count, and the wall time of the
// decoder's calls alone.
struct Run {
  const std::vector<std::vector<uint8_t>>* pictures = nullptr;
  size_t count = 0;
  double seconds = 0;
};

class Mvd {
 public:
  Mvd() {
    MVD_createHandle(&h_);
    int32_t flush = MVD_NO_DATA_FLUSH, all = MVD_PICT_TYPE_ALL, fmt = MVD_FORMAT_YV12_TEXTURE, zero = 0;
    int32_t w = kWidth, ht = kHeight;
    MVD_setConfigure(h_, MVD_ITEM_NO_DATA_INPUT, &flush, nullptr);
    MVD_setConfigure(h_, MVD_ITEM_OUTPUT_PICT_TYPE, &all, nullptr);
    MVD_setConfigure(h_, MVD_ITEM_OUTPUT_FORMAT, &fmt, nullptr);
    MVD_setConfigure(h_, MVD_ITEM_DOWN_SCALE_HORI, &zero, nullptr);
    MVD_setConfigure(h_, MVD_ITEM_DOWN_SCALE_VERT, &zero, nullptr);
    MVD_setConfigure(h_, MVD_ITEM_PICTURE_SIZE, &w, &ht);
    MVD_detectConfigure(h_);
    uint64_t size = 0;
    MVD_getConfigure(h_, MVD_ITEM_OUT_BUF_SIZE, &size, nullptr);
    tex_.resize(size);
  }
  ~Mvd() {
    MVD_releaseConfigure(h_);
    MVD_deleteHandle(h_);
  }
  Mvd(const Mvd&) = delete;
  Mvd& operator=(const Mvd&) = delete;
  // Decodes the whole stream and drains, keeping every picture.
  Run run(const std::vector<uint8_t>& es) {
    Run r;
    bench::DecodeClock clock;
    auto take = [&] {
      // The texture: luma rows, then the chroma rows with Cb and Cr side by side.
      int32_t stride = 0;
      MVD_getConfigure(h_, MVD_ITEM_TEXTURE_STRIDE, &stride, nullptr);
      if (store_.size() <= r.count) store_.emplace_back(kPicture);
      std::vector<uint8_t>& p = store_[r.count];
      for (int y = 0; y < kHeight; ++y) std::memcpy(&p[size_t(y) * kWidth], &tex_[size_t(y) * size_t(stride)], kWidth);
      uint8_t* cb = p.data() + size_t(kWidth) * kHeight;
      uint8_t* cr = cb + size_t(kWidth / 2) * (kHeight / 2);
      for (int y = 0; y < kHeight / 2; ++y) {
        const uint8_t* row = &tex_[size_t(kHeight + y) * size_t(stride)];
        std::memcpy(cb + size_t(y) * (kWidth / 2), row, kWidth / 2);
        std::memcpy(cr + size_t(y) * (kWidth / 2), row + kWidth / 2, kWidth / 2);
      }
      ++r.count;
    };
    r.pictures = &store_;
    clock.begin();
    int32_t d = MVD_decode(h_, es.data(), es.size(), tex_.data());
    clock.end();
    while (d == MVD_OK) {
      take();
      clock.begin();
      d = MVD_decode(h_, es.data(), 0, tex_.data());
      clock.end();
    }
    for (;;) {
      clock.begin();
      d = MVD_decode(h_, nullptr, 0, tex_.data());
      clock.end();
      if (d != MVD_OK) break;
      take();
    }
    r.seconds = clock.seconds();
    return r;
  }

 private:
  MVD_HANDLE h_ = nullptr;
  std::vector<uint8_t> tex_;
  std::vector<std::vector<uint8_t>> store_;
};

// PSNR (dB) of a libavcodec picture against one of ours.
double psnr(const AVFrame* f, const std::vector<uint8_t>& ours) {
  double se = 0;
  const uint8_t* o = ours.data();
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane ? kWidth / 2 : kWidth, h = plane ? kHeight / 2 : kHeight;
    for (int y = 0; y < h; ++y, o += w) {
      const uint8_t* t = f->data[plane] + size_t(y) * size_t(f->linesize[plane]);
      for (int x = 0; x < w; ++x) {
        const double d = double(o[x]) - double(t[x]);
        se += d * d;
      }
    }
  }
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(kPicture) / se);
}

class Lavc {
 public:
  Lavc(int threads, const std::vector<uint8_t>& es) : lavc_(threads, es) {}
  bool ok() const { return lavc_.ok(); }
  // Decodes the stream, each picture checked against ours at once: the lowest PSNR in *lowest
  // (-1 when a picture has none of ours to meet).
  Run run(const Run& ours, double* lowest) {
    Run r;
    *lowest = 99.0;
    r.seconds = lavc_.run([&](const AVFrame* f) {
      *lowest = r.count < ours.count ? std::min(*lowest, psnr(f, (*ours.pictures)[r.count])) : -1.0;
      ++r.count;
    });
    return r;
  }

 private:
  bench::LavcMpeg2 lavc_;
};

// Both decoders in turn on a stream (range 0: 0 frame pictures, 1 field pictures) with
// libavcodec on range 1 threads (0: N).
void BM_Ratio(benchmark::State& state) {
  const std::vector<uint8_t>& es = stream(int(state.range(0)));
  if (es.empty()) return state.SkipWithError("the stream could not be made (ffmpeg, esgen)");
  const int threads = state.range(1) == 0 ? bench::processors() : int(state.range(1));
  Mvd mvd;
  Lavc lavc(threads, es);
  if (!lavc.ok()) return state.SkipWithError("libavcodec mpeg2video not available");
  double mvd_s = 0, lavc_s = 0, lowest = 99.0;
  int64_t mvd_frames = 0, lavc_frames = 0;
  for (auto _ : state) {
    const Run ours = mvd.run(es);
    double low = 0;
    const Run theirs = lavc.run(ours, &low);
    lowest = std::min(lowest, low);
    if (ours.count != size_t(kFrames) || theirs.count != ours.count) {
      const std::string why = "decoded " + std::to_string(ours.count) + " and " + std::to_string(theirs.count) +
                              " of " + std::to_string(kFrames) + " pictures";
      return state.SkipWithError(why.c_str());
    }
    if (low < kMinPsnr) {
      const std::string why = "a picture is " + std::to_string(low) + " dB from libavcodec's";
      return state.SkipWithError(why.c_str());
    }
    mvd_frames += int64_t(ours.count);
    lavc_frames += int64_t(theirs.count);
    mvd_s += ours.seconds;
    lavc_s += theirs.seconds;
  }
  const double mvd_fps = mvd_s > 0 ? double(mvd_frames) / mvd_s : 0;
  const double lavc_fps = lavc_s > 0 ? double(lavc_frames) / lavc_s : 0;
  state.counters["threads"] = threads;
  state.counters["lowest_psnr_db"] = lowest;
  state.counters["mvd_fps"] = mvd_fps;
  state.counters["lavc_fps"] = lavc_fps;
  state.counters["ratio"] = lavc_fps > 0 ? mvd_fps / lavc_fps : 0;
}
BENCHMARK(BM_Ratio)
    ->ArgNames({"fields", "threads"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
