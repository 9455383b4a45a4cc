// Encoded seconds per second of the disc writer's AC-3 interface (AC3E_ stereo at 192 kbit/s,
// AC3E_5_1_ 5.1 at 384 kbit/s, 48 kHz, the filter's calls of 1536 sample frames) and of
// libavcodec's ac3 encoder fed the same PCM directly as float planar frames, in one run.
// "ratio" is libavcodec's time over ours (goal: 0.9 or more: the interface's conversions and
// byte swaps cost little). Both must write the same number of bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_anchor.h"
#include "disc-writer/audio-codecs/ac3/ac3e.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

constexpr size_t kFrames = 300;  // 9.6 s

// Interleaved 16-bit samples. Channel c's sine runs at (c + 1) times the first channel's rate, so
// the channels differ. The second term is the same in each channel, and the sum peaks at 6800,
// well inside int16_t.
std::vector<int16_t> pcm_of(int channels) {
  std::vector<int16_t> pcm(1536 * kFrames * size_t(channels));
  for (size_t i = 0; i < 1536 * kFrames; ++i)
    for (int c = 0; c < channels; ++c)
      pcm[i * size_t(channels) + size_t(c)] =
          int16_t(6000 * std::sin(0.02 * double(i) * (c + 1)) + 800 * std::sin(double(i * i % 977)));
  return pcm;
}

// Returns the encoded bytes of all frames, which compare() checks. The clock runs only around the
// encode calls, so creating, configuring and deleting the handle is not counted.
size_t run_ours(const std::vector<int16_t>& pcm, int channels, bench::DecodeClock* clock) {
  // One AC-3 frame of 1536 samples lasts 32 ms at 48 kHz: 768 bytes at 192 kbit/s and 1536 at 384
  // kbit/s, so both fit.
  std::vector<uint8_t> out(7680);
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  // Bytes in one call: 6144 for stereo and 18432 (0x4800) for 5.1, the same values given as max_in
  // below. Change them together.
  const size_t call = 1536 * 2 * size_t(channels);
  size_t total = 0;
  if (channels == 2) {
    EncoderHandle* h = nullptr;
    AC3E_CreateHandle(&h);
    // Code 10 is 192 kbit/s, and 14 in the 5.1 branch is 384. They must agree with bit_rate in
    // run_libav, or the byte counts differ and the benchmark stops.
    const int32_t mode = 2, max_in = 6144, code = 10;
    AC3E_SetConfigure(h, AC3E_AUDIO_CODING_MODE, &mode);
    AC3E_SetConfigure(h, AC3E_MAX_IN_SIZE, &max_in);
    AC3E_SetConfigure(h, AC3E_BITRATE_CODE, &code);
    AC3E_DetectConfigure(h);
    for (size_t f = 0; f < kFrames; ++f) {
      size_t w = 0;
      clock->begin();
      AC3E_Encode(h, bytes + f * call, call, out.data(), &w);
      clock->end();
      total += w;
    }
    AC3E_DeleteHandle(h);
  } else {
    AC3E_5_1_EncHdl* h = nullptr;
    AC3E_5_1_CreateHandle(&h);
    const int32_t lfe = 1, max_in = 0x4800, code = 14;
    AC3E_5_1_SetConfigure(h, AC3E_5_1_LFE_CHANNEL_PRESENT, &lfe);
    AC3E_5_1_SetConfigure(h, AC3E_5_1_MAX_IN_SIZE, &max_in);
    AC3E_5_1_SetConfigure(h, AC3E_BITRATE_CODE, &code);
    AC3E_5_1_DetectConfigure(h);
    for (size_t f = 0; f < kFrames; ++f) {
      size_t w = 0;
      clock->begin();
      AC3E_5_1_Encode(h, bytes + f * call, call, out.data(), &w);
      clock->end();
      total += w;
    }
    AC3E_5_1_DeleteHandle(h);
  }
  return total;
}

// libavcodec's encoder on float planar frames converted outside the timed calls.
size_t run_libav(const std::vector<int16_t>& pcm, int channels, bench::DecodeClock* clock) {
  const AVCodec* codec = avcodec_find_encoder_by_name("ac3");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->sample_rate = 48000;
  ctx->bit_rate = channels == 2 ? 192000 : 384000;
  AVChannelLayout layout;
  av_channel_layout_from_mask(&layout, channels == 2 ? AV_CH_LAYOUT_STEREO : AV_CH_LAYOUT_5POINT1);
  av_channel_layout_copy(&ctx->ch_layout, &layout);
  avcodec_open2(ctx, codec, nullptr);
  AVFrame* frame = av_frame_alloc();
  frame->nb_samples = 1536;
  frame->format = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_copy(&frame->ch_layout, &layout);
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  size_t total = 0;
  for (size_t f = 0; f < kFrames; ++f) {
    // The encoder may still hold a reference to the buffers sent last time; this gives the frame
    // its own before they are overwritten.
    av_frame_make_writable(frame);
    for (int c = 0; c < channels; ++c) {
      float* d = reinterpret_cast<float*>(frame->extended_data[c]);
      // Takes one channel out of the interleaved input: for stereo, frame 1, channel 1, sample 0
      // is pcm[3073]. Dividing by 32768 brings it into [-1, 1).
      for (int i = 0; i < 1536; ++i) d[i] = pcm[(f * 1536 + size_t(i)) * size_t(channels) + size_t(c)] / 32768.0f;
    }
    clock->begin();
    avcodec_send_frame(ctx, frame);
    // Any nonzero result ends the loop, normally the encoder asking for more input.
    while (avcodec_receive_packet(ctx, packet) == 0) {
      total += size_t(packet->size);
      av_packet_unref(packet);
    }
    clock->end();
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return total;
}

void compare(benchmark::State& state, int channels) {
  const std::vector<int16_t> pcm = pcm_of(channels);
  double ours = 0, libav = 0;
  for (auto _ : state) {
    bench::DecodeClock a, b;
    const size_t x = run_ours(pcm, channels, &a), y = run_libav(pcm, channels, &b);
    // Equal totals show that both ran at the same bit rate; the encoded contents are not compared.
    if (x != y) return state.SkipWithError("ours and libavcodec wrote different amounts");
    ours += a.seconds();
    libav += b.seconds();
  }
  // Audio encoded over all iterations, to match the summed times: 5 iterations are 48 s, and 0.5 s
  // spent on them gives 96 s per second.
  const double seconds = kFrames * 1536.0 / 48000.0 * double(state.iterations());
  state.counters["ours_s_per_s"] = seconds / ours;
  state.counters["libavcodec_s_per_s"] = seconds / libav;
  state.counters["ratio"] = libav / ours;
}

void BM_DiscAc3Stereo192(benchmark::State& state) { compare(state, 2); }
void BM_DiscAc3FiveOne384(benchmark::State& state) { compare(state, 6); }
// The time column covers whole iterations, with both encoders, their set-up and the float
// conversion; the counters hold the encode-only figures.
BENCHMARK(BM_DiscAc3Stereo192)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DiscAc3FiveOne384)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
