// High-profile H.264 decoding speed on a broadcast-like 1440x1080i High stream made by libx264
// (MBAFF, top field first, CABAC, 15 Mbit/s, three B frames with a pyramid, three references,
// the 8x8 transform, deblocking on, four slices, a moving and noisy picture so that the rate is
// spent) against libavcodec's h264 decoder on the same NAL units, each with 1 and with N
// threads (N the processors this process may run on, the worker count the product's decoder
// takes); BM_H264HP also runs at 2, 4 and 8 workers for the pipeline's scaling. Every
// picture's hash is checked against libavcodec's decode of the stream (the decoders are
// bit-exact). BM_SpeedRatio reports our frames per second over libavcodec's at equal threads,
// by the wall clock and by the CPU time of all threads (steadier when other work shares the
// machine). Only decoding is timed on both sides: the wall time of the decoders' calls (making
// and freeing a decoder left out for both), and the process's CPU time less the hashing
// thread's own CPU time in the hashes, so the check costs neither decoder anything. At one
// thread the wall ratio wants the process pinned to one processor (taskset): our decoder's
// worker could otherwise go on decoding while the caller hashes, which libavcodec's
// single-threaded decode cannot; the CPU ratio holds either way.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/bench_anchor.h"
#include "tools/testing/testing.h"
#include "tv-app/decoders/h264/hp/decoder.h"
#include "tv-app/decoders/h264/hp/qvx_h264_hp_dec.h"
#include "tv-app/decoders/h264/hp/qvx_h264_nalu_separator.h"

namespace {

struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint8_t>> units;  // as the separator hands them out
  std::vector<std::vector<uint8_t>> accessUnits;  // as libavcodec's parser cuts the byte stream
};

// The byte stream cut into access units by libavcodec's parser, the packets its decoder wants
// (frame threads need whole pictures).
std::vector<std::vector<uint8_t>> access_units(const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint8_t>> out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (parser && ctx) {
    const uint8_t* at = bytes.data();
    size_t left = bytes.size();
    for (;;) {
      uint8_t* data = nullptr;
      int size = 0;
      const int used = av_parser_parse2(parser, ctx, &data, &size, at, int(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (size > 0) out.emplace_back(data, data + size);
      if (left == 0) break;
      at += used;
      left -= size_t(used);
    }
  }
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return out;
}

const Stream& stream() {
  static Stream s = [] {
    Stream out;
    const std::string dir = quarn::testing::make_temp_dir("quarn-bench-h264");
    const std::string path = dir + "/hd.264";
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1440x1080:rate=60000/1001,"
        "scroll=horizontal=0.0013:vertical=0.0021,noise=alls=12:allf=t,tinterlace=4 -frames:v 60 "
        "-pix_fmt yuv420p -c:v libx264 -preset veryfast -profile:v high -level 4.0 -b:v 15M -maxrate 15M "
        "-bufsize 15M -aspect 16:9 "
        "-x264-params cabac=1:tff=1:bframes=3:b-pyramid=normal:ref=3:keyint=30:slices=4:8x8dct=1 -f h264 " + path;
    if (std::system(cmd.c_str()) == 0) out.bytes = quarn::testing::read_bytes(path);
    quarn::testing::remove_tree(dir);
    QvxH264NALUSeparatorHandle sep = nullptr;
    if (out.bytes.empty() || QvxH264NALUSeparator_CreateHandle(&sep) != QVX_NALU_SEP_OK) return out;
    auto take = [&](int count) {
      for (int i = 0; i < count; ++i) {
        uint8_t* data = nullptr;
        int length = 0, type = 0;
        if (QvxH264NALUSeparator_Lock(sep, &data, &length, &type) != QVX_NALU_SEP_OK) break;
        out.units.emplace_back(data, data + length);
        QvxH264NALUSeparator_Unlock(sep);
      }
    };
    int count = 0;
    QvxH264NALUSeparator_Parse(sep, out.bytes.data(), int(out.bytes.size()), &count);
    take(count);
    QvxH264NALUSeparator_InterruptParse(sep, &count);
    take(count);
    QvxH264NALUSeparator_DestroyHandle(sep);
    out.accessUnits = access_units(out.bytes);
    return out;
  }();
  return s;
}

using Hashes = std::vector<uint64_t>;

// CPU seconds this process has spent on all its threads: on a loaded machine a steadier measure
// of the work than the wall clock.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// One decode of the stream: every picture's hash in order, the wall time of the decoder's
// calls, and the CPU time of all threads from the first call to the last less the caller's own
// CPU time in the hashes.
struct Run {
  Hashes hashes;
  double seconds = 0;
  double cpuSeconds = 0;
};

// Times a run: call() around each decoder call, hash() around each picture's hashing.
class RunClock {
 public:
  template <class Fn>
  auto call(Fn&& fn) {
    if (!started_) {
      started_ = true;
      cpu0_ = process_cpu_seconds();
    }
    wall_.begin();
    auto r = fn();
    wall_.end();
    return r;
  }
  template <class Fn>
  void hash(Fn&& fn) {
    const double t0 = thread_cpu_seconds();
    fn();
    hashCpu_ += thread_cpu_seconds() - t0;
  }
  void finish(Run* r) const {
    r->seconds = wall_.seconds();
    r->cpuSeconds = started_ ? process_cpu_seconds() - cpu0_ - hashCpu_ : 0;
  }

 private:
  bench::DecodeClock wall_;
  bool started_ = false;
  double cpu0_ = 0, hashCpu_ = 0;
};

// Our decoder's run.
Run decode_ours(const Stream& s, int threads) {
  Run run;
  H264HPDecHandler* h = nullptr;
  if (CreateDecoderWithWorkers(&h, uint32_t(threads)) != 0 || !h) return run;
  RunClock clock;
  auto take = [&](int ready) {
    for (int i = 0; i < ready; ++i) {
      QvxH264HPDecPictureInfo info;
      if (clock.call([&] { return QvxH264HPDec_Lock(h, &info); }) != 0) return;
      clock.hash([&] {
        uint64_t v = bench::hash_rows(bench::kHashStart, info.y, size_t(info.width), size_t(info.height), info.yPitch);
        v = bench::hash_rows(v, info.cb, info.cbWidth, info.cbHeight, info.cbPitch);
        run.hashes.push_back(bench::hash_rows(v, info.cr, info.crWidth, info.crHeight, info.crPitch));
      });
      clock.call([&] { return QvxH264HPDec_Unlock(h, 0); });
    }
  };
  for (const auto& u : s.units) {
    int ready = 0;
    clock.call([&] { return QvxH264HPDec_Decode(h, u.data(), int(u.size()), &ready, 0); });
    take(ready);
  }
  for (;;) {
    int ready = 0;
    if (clock.call([&] { return QvxH264HPDec_FinishDecode(h, 0, &ready); }) != 0 || ready == 0) break;
    take(ready);
  }
  clock.finish(&run);
  QvxH264HPDec_DestroyHandle(h);
  return run;
}

// The same for libavcodec's pictures.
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
  RunClock clock;
  auto drain = [&] {
    while (clock.call([&] { return avcodec_receive_frame(ctx, frame); }) == 0) {
      clock.hash([&] {
        const size_t w = size_t(frame->width), hgt = size_t(frame->height);
        uint64_t v = bench::hash_rows(bench::kHashStart, frame->data[0], w, hgt, size_t(frame->linesize[0]));
        v = bench::hash_rows(v, frame->data[1], w / 2, hgt / 2, size_t(frame->linesize[1]));
        run.hashes.push_back(bench::hash_rows(v, frame->data[2], w / 2, hgt / 2, size_t(frame->linesize[2])));
      });
    }
  };
  for (const auto& u : s.accessUnits) {
    pkt->data = const_cast<uint8_t*>(u.data());
    pkt->size = int(u.size());
    if (clock.call([&] { return avcodec_send_packet(ctx, pkt); }) == 0) drain();
  }
  clock.call([&] { return avcodec_send_packet(ctx, nullptr); });
  drain();
  clock.finish(&run);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return run;
}

// libavcodec's pictures of the stream, decoded once on one thread: the reference.
const Hashes& reference() {
  static const Hashes r = decode_libavcodec(stream(), 1).hashes;
  return r;
}

// Skips with an error unless the stream and its reference are there.
bool ready(benchmark::State& state) {
  if (stream().units.empty()) {
    state.SkipWithError("no fixture stream (ffmpeg with libx264 missing)");
    return false;
  }
  if (reference().size() != 60) {
    state.SkipWithError("libavcodec did not decode the stream's 60 pictures");
    return false;
  }
  return true;
}

int threads_of(const benchmark::State& state) { return state.range(0) == 0 ? bench::processors() : int(state.range(0)); }

// Frames per second of one decoder by the wall time of its calls alone (manual time).
template <Run (*kDecode)(const Stream&, int)>
void frames_per_second(benchmark::State& state) {
  if (!ready(state)) return;
  const Stream& s = stream();
  const int threads = threads_of(state);
  int64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    const Run r = kDecode(s, threads);
    if (r.hashes != reference()) return state.SkipWithError("a picture differs from libavcodec's");
    frames += int64_t(r.hashes.size());
    seconds += r.seconds;
    state.SetIterationTime(r.seconds);
  }
  state.counters["threads"] = threads;
  if (seconds > 0) state.counters["frames_per_second"] = double(frames) / seconds;
}

void BM_H264HP(benchmark::State& state) { frames_per_second<decode_ours>(state); }
BENCHMARK(BM_H264HP)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_Libavcodec(benchmark::State& state) { frames_per_second<decode_libavcodec>(state); }
BENCHMARK(BM_Libavcodec)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseManualTime();

// Both decoders in turn inside one benchmark at equal threads, every picture of each checked
// against libavcodec's: our frame rate over libavcodec's (goals: 1.1 at one thread, 1.0 at N).
void BM_SpeedRatio(benchmark::State& state) {
  if (!ready(state)) return;
  const Stream& s = stream();
  const int threads = threads_of(state);
  double ours = 0, theirs = 0, oursCpu = 0, theirCpu = 0;
  int64_t oursFrames = 0, theirFrames = 0;
  for (auto _ : state) {
    const Run o = decode_ours(s, threads);
    const Run t = decode_libavcodec(s, threads);
    if (o.hashes != reference() || t.hashes != reference())
      return state.SkipWithError("a picture differs from libavcodec's");
    oursFrames += int64_t(o.hashes.size());
    theirFrames += int64_t(t.hashes.size());
    ours += o.seconds;
    theirs += t.seconds;
    oursCpu += o.cpuSeconds;
    theirCpu += t.cpuSeconds;
  }
  state.counters["threads"] = threads;
  if (ours > 0 && theirs > 0 && theirFrames > 0)
    state.counters["ours_over_libavcodec"] = (double(oursFrames) / ours) / (double(theirFrames) / theirs);
  // The same ratio from the CPU time both spent (all threads): libavcodec's CPU per frame over ours.
  if (oursCpu > 0 && theirCpu > 0 && theirFrames > 0)
    state.counters["cpu_ours_over_libavcodec"] = (double(oursFrames) / oursCpu) / (double(theirFrames) / theirCpu);
}
BENCHMARK(BM_SpeedRatio)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
