// MPEG-2 decoding speed on a broadcast-like 1440x1080i stream (field DCT and prediction, GOP 15
// with two B pictures, about 15 Mbit/s) made once by ffmpeg: MVD_decode against libavcodec's
// mpeg2video, one thread each, and libavcodec with slice threads. BM_Ratio times both in one
// benchmark and reports mvd_fps / lavc_fps (the goal is at least 1.0).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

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
                            " -vf setfield=tff -c:v mpeg2video -profile:v 4 -level:v 6 -flags +ildct+ilme -top 1"
                            " -g 15 -bf 2 -intra_vlc 1 -non_linear_quant 1 -qmax 28 -b:v 15M -f mpeg2video " + path;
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
  // Decodes the whole stream and drains; returns the frames written.
  int run(const std::vector<uint8_t>& es) {
    int n = 0;
    for (int32_t r = MVD_decode(h_, es.data(), es.size(), tex_.data()); r == MVD_OK;
         r = MVD_decode(h_, es.data(), 0, tex_.data()))
      ++n;
    while (MVD_decode(h_, nullptr, 0, tex_.data()) == MVD_OK) ++n;
    return n;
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
  int run() {
    int n = 0;
    for (auto& bytes : packets_) {
      pkt_->data = bytes.data();
      pkt_->size = int(bytes.size());
      avcodec_send_packet(ctx_, pkt_);
      while (avcodec_receive_frame(ctx_, frame_) == 0) ++n;
    }
    avcodec_send_packet(ctx_, nullptr);
    while (avcodec_receive_frame(ctx_, frame_) == 0) ++n;
    avcodec_flush_buffers(ctx_);
    return n;
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  std::vector<std::vector<uint8_t>> packets_;
  bool ok_ = false;
};

void BM_MvdDecode(benchmark::State& state) {
  if (stream().empty()) return state.SkipWithError("ffmpeg could not make the stream");
  Mvd mvd;
  int64_t frames = 0;
  for (auto _ : state) frames += mvd.run(stream());
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MvdDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LavcDecode(benchmark::State& state) {
  if (stream().empty()) return state.SkipWithError("ffmpeg could not make the stream");
  Lavc lavc(int(state.range(0)));
  if (!lavc.ok()) return state.SkipWithError("libavcodec mpeg2video not available");
  int64_t frames = 0;
  for (auto _ : state) frames += lavc.run();
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LavcDecode)->ArgName("slice_threads")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both decoders, one thread each, alternating in the same run.
void BM_Ratio(benchmark::State& state) {
  if (stream().empty()) return state.SkipWithError("ffmpeg could not make the stream");
  Mvd mvd;
  Lavc lavc(1);
  if (!lavc.ok()) return state.SkipWithError("libavcodec mpeg2video not available");
  double mvd_s = 0, lavc_s = 0;
  int64_t mvd_frames = 0, lavc_frames = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = clock::now();
    mvd_frames += mvd.run(stream());
    auto t1 = clock::now();
    lavc_frames += lavc.run();
    auto t2 = clock::now();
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
