// Decoded seconds per second of the playback AAC decoder and of libavcodec's aac decoder on the
// same LC stereo and 5.1 streams (made by ffmpeg at start) and an HE-AAC stereo stream (esgen's
// SBR payloads in ffmpeg's 24 kHz LC core, decoded with SBR processing on). Each pair reports the
// ratio ours / libavcodec as the counter "ratio" (goal: 1.2 or more), and the same in each
// thread's processor time as "cpu_ratio" (steadier on a loaded machine), with libavcodec given 1
// thread and N (the processors this process may use; neither decoder has threads of its own).
// Both sides time the same work, an ADTS frame in and its 16-bit interleaved samples out: this
// decoder hands out such samples, and libavcodec's float planar ones are turned into them by
// libswresample inside its timing (as a player on libavcodec would have them); the ratio of
// libavcodec's decode alone, without that conversion, is "ratio_float_out". Every block of ours
// is checked against libavcodec's decode of the same iteration (its lowest SNR is
// "lowest_block_snr_db"); a block below the floor fails the benchmark. Only the decoding is
// timed: creating a decoder or a converter (which zero-fills about a megabyte here) is left out
// for both, and so is the copying of each output for that check.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/aac_reference.h"
#include "bench/bench_anchor.h"
#include "tools/testing/testing.h"
#include "tv-app/decoders/aac/qvaacd.h"

namespace {

using namespace bench::aac;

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
  static std::string dir = quarn::testing::make_temp_dir("bench-aac");
  if (streams[channels].frames.empty()) streams[channels] = lc_stream(dir, channels, (channels == 6 ? "384k" : "128k"));
  return streams[channels];
}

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
  r.channels = multichannel ? 6 : 2;
  r.pcm.reserve(size_t(s.seconds * 48000 * 6) + 8192);
  RunTimer timer;
  for (const auto& f : s.frames) {
    uint64_t w = 0;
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

// Every block of ours against libavcodec's of the same run: the lowest SNR (dB) of a block, -1
// when the lengths or channel counts do not match. This decoder withholds the first two blocks
// of a stream, so its block k is libavcodec's k + 2; both hand out 5.1 in the order L, R, C,
// LFE, Ls, Rs.
double lowest_block_snr(const Run& ours, const Run& theirs, size_t block) {
  const size_t oc = size_t(ours.channels), tc = size_t(theirs.channels);
  if (oc == 0 || tc < oc) return -1;
  const size_t frames = ours.pcm.size() / oc, skip = 2 * block;
  if (theirs.pcm.size() / tc != frames + skip) return -1;
  double lowest = 1e9;
  for (size_t b = 0; b + block <= frames; b += block) {
    double signal = 0, error = 0;
    for (size_t i = b; i < b + block; ++i)
      for (size_t c = 0; c < oc; ++c) {
        const double ref = theirs.pcm[(i + skip) * tc + c], d = ours.pcm[i * oc + c] - ref;
        signal += ref * ref;
        error += d * d;
      }
    lowest = std::min(lowest, 10.0 * std::log10((signal + 1.0) / (error + 1.0)));
  }
  return lowest;
}

// The lowest block SNR accepted: LC decodes alike but for rounding (the transforms differ); of
// HE-AAC only the core band does, as this decoder's SBR is real-valued and FFmpeg's complex (the
// high band's waveform differs; its energy is checked by the decoder's band test), so a block
// is accepted at 15 dB, which a wrong block (noise, silence, a lost frame) is far below.
constexpr double kLcBlockSnr = 60.0, kHeBlockSnr = 15.0;

void compare(benchmark::State& state, int channels, bool he = false) {
  const Stream& s = he ? he_stream() : stream(channels);
  const int threads = state.range(0) == 0 ? bench::processors() : int(state.range(0));
  const size_t block = he ? 2048 : 1024;
  const double floor = he ? kHeBlockSnr : kLcBlockSnr;
  double ours = 0, libav = 0, ours_cpu = 0, libav_cpu = 0, convert = 0, lowest = 1e9;
  for (auto _ : state) {
    const Run a = run_ours(s, channels == 6, he);
    S16Converter to_s16(channels);
    const Run b = run_libav(s, threads, to_s16);
    convert += to_s16.seconds;
    const double snr = lowest_block_snr(a, b, block);
    lowest = std::min(lowest, snr);
    if (snr < floor) {
      const std::string why = "a block is " + std::to_string(snr) + " dB from libavcodec's";
      return state.SkipWithError(why.c_str());
    }
    ours += a.seconds;
    libav += b.seconds;
    ours_cpu += a.cpu_seconds;
    libav_cpu += b.cpu_seconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["lowest_block_snr_db"] = lowest;
  state.counters["ours_s_per_s"] = s.seconds * n / ours;
  state.counters["libavcodec_s_per_s"] = s.seconds * n / libav;
  state.counters["ratio"] = libav / ours;
  state.counters["cpu_ratio"] = libav_cpu / ours_cpu;
  state.counters["ratio_float_out"] = (libav - convert) / ours;
  state.counters["ours_cpu_s_per_s"] = s.seconds * n / ours_cpu;
}

void BM_AacLcStereo(benchmark::State& state) { compare(state, 2); }
void BM_AacLc51(benchmark::State& state) { compare(state, 6); }
void BM_HeAacStereo(benchmark::State& state) { compare(state, 2, true); }

BENCHMARK(BM_AacLcStereo)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AacLc51)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HeAacStereo)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
