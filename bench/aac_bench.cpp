// Decoded seconds per second of the playback AAC decoder and of libavcodec's aac decoder on the
// same LC stereo and 5.1 streams (made by ffmpeg at start) and an HE-AAC stereo stream (esgen's
// SBR payloads in ffmpeg's 24 kHz LC core, decoded with SBR processing on), one thread. Each pair reports the
// ratio ours / libavcodec as the counter "ratio" (aim: at least 1.0), and the same in each
// thread's processor time as "cpu_ratio" (steadier on a loaded machine). Only the decoding is timed:
// creating a decoder (which zero-fills about a megabyte here) is left out for both, and so is the
// hash that checks each output (all PCM of the stream must equal the decoder's first decode of it):
// hashing is the bench's own work, and libavcodec's planar floats are twice the bytes of our
// 16-bit samples, so inside the timing it added more to libavcodec's time than to ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/bench_anchor.h"
#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/qvaacd.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

struct Stream {
  Frames frames;
  double seconds = 0;
};

Frames split(const std::vector<uint8_t>& d) {
  Frames frames;
  size_t pos = 0;
  while (pos + 7 <= d.size()) {
    size_t len = ((d[pos + 3] & 3u) << 11) | (d[pos + 4] << 3) | (d[pos + 5] >> 5);
    if (d[pos] != 0xFF || len < 7 || pos + len > d.size()) break;
    frames.emplace_back(d.begin() + pos, d.begin() + pos + len);
    pos += len;
  }
  return frames;
}

// HE-AAC stereo: 10 s of 24 kHz LC core with SBR payloads written by esgen.
const Stream& he_stream() {
  static Stream s;
  if (s.frames.empty()) {
    static std::string dir = quarn::testing::make_temp_dir("bench-aac-he");
    const std::string core = dir + "/core.aac", he = dir + "/he.aac";
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'anoisesrc=r=24000:a=0.1:d=10:seed=3' -f lavfi -i "
        "'aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):s=24000:d=10' -filter_complex "
        "'[1]pan=stereo|c0=c0|c1=c1[s];[0]aformat=channel_layouts=stereo[n];[s][n]amix=inputs=2' -c:a aac "
        "-b:a 48k -aac_pns 0 -f adts '" + core + "' && '" + quarn::testing::bin_dir() + "/esgen' sbr '" + core +
        "' '" + he + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    s.frames = split(quarn::testing::read_bytes(he));
    s.seconds = s.frames.size() * 2048.0 / 48000.0;
  }
  return s;
}

const Stream& stream(int channels) {
  static Stream streams[7];
  Stream& s = streams[channels];
  if (s.frames.empty()) {
    static std::string dir = quarn::testing::make_temp_dir("bench-aac");
    const std::string path = dir + "/s" + std::to_string(channels) + ".aac";
    const std::string layout = channels == 6 ? "5.1" : "stereo";
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'anoisesrc=r=48000:a=0.1:d=10:seed=3' -f lavfi -i "
        "'aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):s=48000:d=10' -filter_complex "
        "'[1]pan=" + layout + "|c0=c0|c1=c1" + (channels == 6 ? "|c2=c0|c3=c1|c4=c0|c5=c1" : "") +
        "[s];[0]aformat=channel_layouts=" + layout + "[n];[s][n]amix=inputs=2' -c:a aac -b:a " +
        (channels == 6 ? "384k" : "128k") + " -aac_pns 0 -f adts '" + path + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    s.frames = split(quarn::testing::read_bytes(path));
    s.seconds = s.frames.size() * 1024.0 / 48000.0;
  }
  return s;
}

struct Run {
  double seconds = 0;      // wall time of the decode calls
  double cpu_seconds = 0;  // this thread's processor time in them, less disturbed by other load
  uint64_t hash = bench::kHashStart;
};

// Times the decode calls of a run and leaves the checking hash between them out: each call's
// wall time from steady-clock stamps around it, the processor time as the whole loop's less the
// hashing's wall time (hashing cached output waits on nothing, so its wall time is its processor
// time), as the processor clock of a thread is a system call too slow to read every frame.
class RunTimer {
 public:
  RunTimer() : cpu0_(thread_cpu_now()) {}
  void decode_begins() { t_ = std::chrono::steady_clock::now(); }
  void decode_ends() {
    const auto now = std::chrono::steady_clock::now();
    decode_ += std::chrono::duration<double>(now - t_).count();
    t_ = now;
  }
  void check_ends() { check_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t_).count(); }
  void finish(Run* r) const {
    r->seconds = decode_;
    r->cpu_seconds = thread_cpu_now() - cpu0_ - check_;
  }

 private:
  static double thread_cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
  }
  double cpu0_;
  std::chrono::steady_clock::time_point t_;
  double decode_ = 0, check_ = 0;
};

Run run_ours(const Stream& s, bool multichannel, bool sbr = false) {
  QVAACD_HANDLE h = nullptr;
  QVAACD_createHandle(&h);
  QVAACD_setConfigure(h, QVAACD_ITEM_MAX_INPUT, 12288, nullptr);
  QVAACD_setConfigure(h, QVAACD_ITEM_DOWNMIX, multichannel ? 0 : 1, nullptr);
  if (sbr) {
    QVAACD_setConfigure(h, QVAACD_ITEM_SBR, 1, nullptr);
    QVAACD_setConfigure(h, QVAACD_ITEM_SBR_BYPASS, 0, nullptr);
  }
  QVAACD_detectConfigure(h);
  std::vector<uint8_t> out(32 * 12288 + 196608);
  Run r;
  RunTimer timer;
  for (const auto& f : s.frames) {
    uint64_t w = 0;
    timer.decode_begins();
    QVAACD_decode(h, f.data(), f.size(), out.data(), &w);
    timer.decode_ends();
    r.hash = bench::hash_rows(r.hash, out.data(), size_t(w), 1, 0);
    timer.check_ends();
  }
  timer.finish(&r);
  QVAACD_deleteHandle(h);
  return r;
}

Run run_libav(const Stream& s) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  Run r;
  RunTimer timer;
  for (const auto& f : s.frames) {
    pkt->data = const_cast<uint8_t*>(f.data());
    pkt->size = static_cast<int>(f.size());
    timer.decode_begins();
    if (avcodec_send_packet(ctx, pkt) == 0) {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        timer.decode_ends();
        for (int c = 0; c < frame->ch_layout.nb_channels; ++c)
          r.hash = bench::hash_rows(r.hash, frame->extended_data[c], size_t(frame->nb_samples) * sizeof(float), 1, 0);
        timer.check_ends();
        timer.decode_begins();
      }
    }
    timer.decode_ends();
  }
  timer.finish(&r);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return r;
}

void compare(benchmark::State& state, int channels, bool he = false) {
  const Stream& s = he ? he_stream() : stream(channels);
  // The reference decodes, outside the timing.
  const uint64_t ours_ref = run_ours(s, channels == 6, he).hash, libav_ref = run_libav(s).hash;
  double ours = 0, libav = 0, ours_cpu = 0, libav_cpu = 0;
  for (auto _ : state) {
    const Run a = run_ours(s, channels == 6, he), b = run_libav(s);
    if (a.hash != ours_ref || b.hash != libav_ref) return state.SkipWithError("an output differs from the reference decode");
    ours += a.seconds;
    libav += b.seconds;
    ours_cpu += a.cpu_seconds;
    libav_cpu += b.cpu_seconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_s_per_s"] = s.seconds * n / ours;
  state.counters["libavcodec_s_per_s"] = s.seconds * n / libav;
  state.counters["ratio"] = libav / ours;
  state.counters["cpu_ratio"] = libav_cpu / ours_cpu;
  state.counters["ours_cpu_s_per_s"] = s.seconds * n / ours_cpu;
}

void BM_AacLcStereo(benchmark::State& state) { compare(state, 2); }
void BM_AacLc51(benchmark::State& state) { compare(state, 6); }
void BM_HeAacStereo(benchmark::State& state) { compare(state, 2, true); }

BENCHMARK(BM_AacLcStereo)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AacLc51)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HeAacStereo)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
