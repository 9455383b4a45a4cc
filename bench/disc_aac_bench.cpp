// Decoded seconds per second of the disc writer's AAC decoder and of libavcodec's aac decoder on
// the same frames in memory: AAC-LC stereo at 192 kbit/s and 5.1 at 384 kbit/s, 48 kHz, made by
// ffmpeg at start. "ratio" is ours over libavcodec in wall time, "cpu_ratio" in each thread's
// processor time (goal: 1.0 or more on both). Both sides time the same work, an ADTS frame in and
// its 16-bit interleaved samples out: libavcodec's float planar samples are turned into them by
// libswresample inside its timing ("ratio_float_out" leaves that conversion out). Every run is
// checked, outside both timings, against libavcodec's 16-bit samples of the same frames
// ("snr_db", at least 90 dB, else the benchmark fails). HE-AAC stereo (24 kHz core, SBR by
// esgen) is decoded with SBR against libavcodec's SBR (goal 0.25, 60 dB).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/aac_reference.h"
#include "bench/bench_anchor.h"
#include "disc-writer/audio-codecs/aac/qvaacd.h"
#include "tools/testing/testing.h"

namespace {

using namespace bench::aac;
using namespace tolva::aacd;

const Stream& stream(int channels) {
  static Stream streams[7];
  static std::string dir = quarn::testing::make_temp_dir("bench-disc-aac");
  if (streams[channels].frames.empty()) streams[channels] = lc_stream(dir, channels, (channels == 6 ? "384k" : "192k"));
  return streams[channels];
}

// HE-AAC stereo: a 24 kHz LC core made by ffmpeg with SBR added by esgen (index 7 of the cache).
const Stream& he_stream() {
  static Stream he;
  if (he.frames.empty()) {
    static std::string dir = quarn::testing::make_temp_dir("bench-disc-aac-he");
    const std::string core = dir + "/core.aac", out = dir + "/he.aac";
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'anoisesrc=r=24000:a=0.1:d=10:seed=3' -f lavfi -i "
        "'aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):s=24000:d=10' -filter_complex "
        "'[1]pan=stereo|c0=c0|c1=c1[s];[0]aformat=channel_layouts=stereo[n];[s][n]amix=inputs=2' -c:a aac -b:a 64k "
        "-aac_pns 0 -f adts '" + core + "' && '" + quarn::testing::bin_dir() + "/esgen' sbr '" + core + "' '" + out + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    he.frames = split(quarn::testing::read_bytes(out));
    he.seconds = he.frames.size() * 2048.0 / 48000.0;
  }
  return he;
}

Run run_ours(const Stream& s, int channels, bool sbr = false) {
  QVAACD_HANDLE h = nullptr;
  QVAACD_createHandle(&h);
  const uint32_t max_input = 12288, mixdown = 0, lc = 1;
  QVAACD_setConfigure(h, QVAACD_MAX_INPUT_SIZE, &max_input, nullptr);
  QVAACD_setConfigure(h, QVAACD_MIXDOWN_PCM, &mixdown, nullptr);
  QVAACD_setConfigure(h, QVAACD_MPEG4_LC, &lc, nullptr);  // FFmpeg's ADTS headers carry ID 0
  const uint32_t sbr_item = sbr ? 1 : 0;
  QVAACD_setConfigure(h, QVAACD_SBR_DECODE, &sbr_item, nullptr);
  QVAACD_detectConfigure(h);
  uint32_t max_output = 0;
  QVAACD_getConfigure(h, QVAACD_MAX_OUTPUT_SIZE, &max_output, nullptr);
  std::vector<uint8_t> out(max_output);
  Run r;
  r.channels = channels;
  r.pcm.reserve(size_t(s.seconds * 48000 * channels) + 8192);
  RunTimer timer;
  for (const auto& f : s.frames) {
    size_t w = 0;
    timer.decode_begins();
    QVAACD_decode(h, f.data(), f.size(), out.data(), &w);
    timer.decode_ends();
    const auto* p = reinterpret_cast<const int16_t*>(out.data());
    r.pcm.insert(r.pcm.end(), p, p + w / 2);
    timer.copy_ends();
  }
  timer.finish(&r);
  QVAACD_deleteHandle(h);
  return r;
}

// SNR in dB of ours against libavcodec's samples; ours start one frame (of `frame` samples) later.
double snr(const Run& ours, const Run& theirs, size_t frame = 1024) {
  const size_t skip = frame * size_t(ours.channels);
  if (theirs.channels != ours.channels || theirs.pcm.size() != ours.pcm.size() + skip) return -1;
  double signal = 0, error = 0;
  for (size_t i = 0; i < ours.pcm.size(); ++i) {
    const double ref = theirs.pcm[i + skip], d = ours.pcm[i] - ref;
    signal += ref * ref;
    error += d * d;
  }
  return 10.0 * std::log10((signal + 1.0) / (error + 1.0));
}

void compare(benchmark::State& state, int channels, bool he = false) {
  const Stream& s = he ? he_stream() : stream(channels);
  // HE-AAC: FFmpeg's SBR is a different implementation of the same tool.
  const double floor_db = he ? 60.0 : 90.0;
  double ours = 0, libav = 0, ours_cpu = 0, libav_cpu = 0, convert = 0, lowest = 1e9;
  for (auto _ : state) {
    const Run a = run_ours(s, channels, he);
    S16Converter to_s16(channels);
    const Run b = run_libav(s, 1, to_s16);
    convert += to_s16.seconds;
    const double q = snr(a, b, he ? 2048 : 1024);
    lowest = std::min(lowest, q);
    if (q < floor_db) {
      const std::string why = "ours is " + std::to_string(q) + " dB from libavcodec's";
      return state.SkipWithError(why.c_str());
    }
    ours += a.seconds;
    libav += b.seconds;
    ours_cpu += a.cpu_seconds;
    libav_cpu += b.cpu_seconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["snr_db"] = lowest;
  state.counters["ours_s_per_s"] = s.seconds * n / ours;
  state.counters["libavcodec_s_per_s"] = s.seconds * n / libav;
  state.counters["ratio"] = libav / ours;
  state.counters["cpu_ratio"] = libav_cpu / ours_cpu;
  state.counters["ratio_float_out"] = (libav - convert) / ours;
}

void BM_DiscAacLcStereo192(benchmark::State& state) { compare(state, 2); }
void BM_DiscAacLc51At384(benchmark::State& state) { compare(state, 6); }
BENCHMARK(BM_DiscAacLcStereo192)->Unit(benchmark::kMillisecond)->MinTime(1.0);
void BM_DiscHeAacStereo(benchmark::State& state) { compare(state, 2, true); }
BENCHMARK(BM_DiscAacLc51At384)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DiscHeAacStereo)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
