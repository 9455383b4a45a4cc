// MPEG-2 decoding speed on a broadcast-like 1440x1080i stream made once by ffmpeg (MP@HL,
// 18 Mbit/s, field DCT and field prediction, IBBP with GOP 15, a moving and noisy picture so
// that the rate is spent): MVD_decode against libavcodec's mpeg2video, one thread each, and
// libavcodec with slice threads. At set-up both decode the stream once: every picture of ours
// must be within 50 dB luma PSNR of libavcodec's (the inverse transforms round differently), and
// the hashes of both decoders' pictures become the references every timed run is checked
// against. BM_Ratio times both in one benchmark and reports mvd_fps / lavc_fps (the goal is at
// least 1.0). FFmpeg's encoder writes frame pictures only.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/bench_anchor.h"
#include "tv-app/decoders/mpeg2/mvd.h"

namespace {

constexpr int kWidth = 1440, kHeight = 1080, kFrames = 60;

const std::vector<uint8_t>& stream() {
  static const std::vector<uint8_t> es = [] {
    std::vector<uint8_t> out;
    char dir[] = "/tmp/quarn-bench-mpeg2-XXXXXX";
    if (!mkdtemp(dir)) return out;
    const std::string path = std::string(dir) + "/hd.m2v";
    const std::string cmd = std::string(MPEG2_BENCH_FFMPEG) +
                            " -nostdin -loglevel error -y -f lavfi -i testsrc2=s=1440x1080:r=30000/1001 -frames:v " +
                            std::to_string(kFrames) +
                            " -vf scroll=horizontal=0.0013:vertical=0.0021,noise=alls=12:allf=t,setfield=tff"
                            " -c:v mpeg2video -profile:v 4 -level:v 4 -flags +ildct+ilme -top 1 -g 15 -bf 2"
                            " -intra_vlc 1 -non_linear_quant 1 -qmax 28 -b:v 18M -maxrate 18M -bufsize 9781248"
                            " -f mpeg2video " + path;
    if (std::system(cmd.c_str()) == 0) {
      FILE* f = std::fopen(path.c_str(), "rb");
      if (f) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
      }
    }
    std::remove(path.c_str());
    rmdir(dir);
    return out;
  }();
  return es;
}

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
  // Decodes the whole stream and drains; the hash of every picture written, in order; with
  // `luma`, the pictures' luma planes too.
  std::vector<uint64_t> run(const std::vector<uint8_t>& es, std::vector<std::vector<uint8_t>>* luma = nullptr) {
    std::vector<uint64_t> hashes;
    auto take = [&] {
      int32_t stride = 0;
      MVD_getConfigure(h_, MVD_ITEM_TEXTURE_STRIDE, &stride, nullptr);
      // Luma rows, then the chroma rows (Cb and Cr side by side).
      hashes.push_back(bench::hash_rows(bench::kHashStart, tex_.data(), kWidth, kHeight * 3 / 2, size_t(stride)));
      if (luma) {
        std::vector<uint8_t> y(size_t(kWidth) * kHeight);
        for (int r = 0; r < kHeight; ++r) std::memcpy(&y[size_t(r) * kWidth], &tex_[size_t(r) * size_t(stride)], kWidth);
        luma->push_back(std::move(y));
      }
    };
    for (int32_t r = MVD_decode(h_, es.data(), es.size(), tex_.data()); r == MVD_OK;
         r = MVD_decode(h_, es.data(), 0, tex_.data()))
      take();
    while (MVD_decode(h_, nullptr, 0, tex_.data()) == MVD_OK) take();
    return hashes;
  }

 private:
  MVD_HANDLE h_ = nullptr;
  std::vector<uint8_t> tex_;
};

class Lavc {
 public:
  explicit Lavc(int threads) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->thread_count = threads;
    ctx_->thread_type = threads > 1 ? FF_THREAD_SLICE : 0;
    ok_ = avcodec_open2(ctx_, codec, nullptr) == 0;
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    // Split the stream into pictures once, outside the timing.
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    const std::vector<uint8_t>& es = stream();
    const uint8_t* p = es.data();
    size_t left = es.size();
    for (bool flushing = false;;) {
      uint8_t* out = nullptr;
      int out_size = 0;
      int used = av_parser_parse2(parser, ctx_, &out, &out_size, flushing ? nullptr : p, flushing ? 0 : int(left),
                                  AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (!flushing) {
        p += used;
        left -= size_t(used);
      }
      if (out_size) packets_.emplace_back(out, out + out_size);
      if (flushing && !out_size) break;
      if (!left) flushing = true;
    }
    av_parser_close(parser);
  }
  ~Lavc() {
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  Lavc(const Lavc&) = delete;
  Lavc& operator=(const Lavc&) = delete;
  bool ok() const { return ok_; }
  // As Mvd::run, for libavcodec's pictures.
  std::vector<uint64_t> run(std::vector<std::vector<uint8_t>>* luma = nullptr) {
    std::vector<uint64_t> hashes;
    auto take = [&] {
      while (avcodec_receive_frame(ctx_, frame_) == 0) {
        uint64_t h = bench::hash_rows(bench::kHashStart, frame_->data[0], kWidth, kHeight, size_t(frame_->linesize[0]));
        h = bench::hash_rows(h, frame_->data[1], kWidth / 2, kHeight / 2, size_t(frame_->linesize[1]));
        hashes.push_back(bench::hash_rows(h, frame_->data[2], kWidth / 2, kHeight / 2, size_t(frame_->linesize[2])));
        if (luma) {
          std::vector<uint8_t> y(size_t(kWidth) * kHeight);
          for (int r = 0; r < kHeight; ++r)
            std::memcpy(&y[size_t(r) * kWidth], frame_->data[0] + size_t(r) * size_t(frame_->linesize[0]), kWidth);
          luma->push_back(std::move(y));
        }
      }
    };
    for (auto& bytes : packets_) {
      pkt_->data = bytes.data();
      pkt_->size = int(bytes.size());
      avcodec_send_packet(ctx_, pkt_);
      take();
    }
    avcodec_send_packet(ctx_, nullptr);
    take();
    avcodec_flush_buffers(ctx_);
    return hashes;
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  std::vector<std::vector<uint8_t>> packets_;
  bool ok_ = false;
};

// The reference hashes of both decoders, from one decode each; empty with `error` set when the
// pictures differ in count or ours are not close to libavcodec's.
struct References {
  std::vector<uint64_t> mvd, lavc;
  std::string error;
};
const References& references() {
  static const References refs = [] {
    References r;
    std::vector<std::vector<uint8_t>> ours, theirs;
    Mvd mvd;
    Lavc lavc(1);
    r.mvd = mvd.run(stream(), &ours);
    r.lavc = lavc.run(&theirs);
    if (ours.size() != size_t(kFrames) || theirs.size() != ours.size()) {
      r.error = "decoded " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size()) + " of " +
                std::to_string(kFrames) + " pictures";
      return r;
    }
    for (size_t i = 0; i < ours.size(); ++i) {
      double se = 0;
      for (size_t k = 0; k < ours[i].size(); ++k) {
        const double d = double(ours[i][k]) - double(theirs[i][k]);
        se += d * d;
      }
      const double db = se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(ours[i].size()) / se);
      if (db < 50.0) {
        r.error = "picture " + std::to_string(i) + " is " + std::to_string(db) + " dB from libavcodec's";
        return r;
      }
    }
    return r;
  }();
  return refs;
}

// Skips with an error unless the stream and the references are there.
bool ready(benchmark::State& state) {
  if (stream().empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return false;
  }
  if (!references().error.empty()) {
    state.SkipWithError(references().error.c_str());
    return false;
  }
  return true;
}

void BM_MvdDecode(benchmark::State& state) {
  if (!ready(state)) return;
  Mvd mvd;
  int64_t frames = 0;
  for (auto _ : state) {
    const std::vector<uint64_t> hashes = mvd.run(stream());
    if (hashes != references().mvd) return state.SkipWithError("a picture differs from the reference decode");
    frames += int64_t(hashes.size());
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MvdDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LavcDecode(benchmark::State& state) {
  if (!ready(state)) return;
  Lavc lavc(int(state.range(0)));
  if (!lavc.ok()) return state.SkipWithError("libavcodec mpeg2video not available");
  int64_t frames = 0;
  for (auto _ : state) {
    const std::vector<uint64_t> hashes = lavc.run();
    if (hashes != references().lavc) return state.SkipWithError("a picture differs from the reference decode");
    frames += int64_t(hashes.size());
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LavcDecode)->ArgName("slice_threads")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both decoders, one thread each, alternating in the same run.
void BM_Ratio(benchmark::State& state) {
  if (!ready(state)) return;
  Mvd mvd;
  Lavc lavc(1);
  if (!lavc.ok()) return state.SkipWithError("libavcodec mpeg2video not available");
  double mvd_s = 0, lavc_s = 0;
  int64_t mvd_frames = 0, lavc_frames = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = clock::now();
    const std::vector<uint64_t> ours = mvd.run(stream());
    auto t1 = clock::now();
    const std::vector<uint64_t> theirs = lavc.run();
    auto t2 = clock::now();
    if (ours != references().mvd || theirs != references().lavc)
      return state.SkipWithError("a picture differs from the reference decode");
    mvd_frames += int64_t(ours.size());
    lavc_frames += int64_t(theirs.size());
    mvd_s += std::chrono::duration<double>(t1 - t0).count();
    lavc_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double mvd_fps = mvd_s > 0 ? double(mvd_frames) / mvd_s : 0;
  const double lavc_fps = lavc_s > 0 ? double(lavc_frames) / lavc_s : 0;
  state.counters["mvd_fps"] = mvd_fps;
  state.counters["lavc_fps"] = lavc_fps;
  state.counters["ratio"] = lavc_fps > 0 ? mvd_fps / lavc_fps : 0;
}
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
