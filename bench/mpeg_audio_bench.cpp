// The MPEG audio handle against reference libraries, on the same PCM in memory:
//   BM_EncodeLayer2: 48 kHz stereo at 192 kbit/s with CRC through MAF_convert (one frame a
//     call, as the MPEG-1 audio filter calls it) against libtwolame (its default model, same
//     rate and CRC) and libavcodec's mp2 encoder: "ratio_twolame" (goal at least 1.0) and
//     "ratio_ffmpeg", their time over ours.
//   BM_Resample: 44.1 to 48 kHz mono through a resample handle in 1152-frame blocks against
//     libswresample's default: "ratio_swr" (goal at least 1.0).
//   BM_DecodeLayer2: our decode job against libavcodec's mp2float on our stream: "ratio_lavc".
#include <benchmark/benchmark.h>
#include <twolame.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_anchor.h"
#include "disc-writer/audio-codecs/qv_mpega/qv_mpega.h"

namespace {

constexpr int kSeconds = 20;

std::vector<int16_t> signal(int rate, int channels) {
  std::vector<int16_t> out(static_cast<size_t>(rate) * kSeconds * channels);
  uint32_t s = 12345;
  double pink = 0;
  for (size_t i = 0; i < out.size() / channels; ++i)
    for (int c = 0; c < channels; ++c) {
      s = s * 1664525u + 1013904223u;
      pink = 0.97 * pink + 0.18 * ((s >> 8) / 16777216.0 * 2 - 1);
      const double t = static_cast<double>(i) / rate;
      const double v = 0.35 * std::sin(2 * M_PI * (440 + 110 * c) * t) + 0.2 * std::sin(2 * M_PI * 3150 * t) + 0.3 * pink;
      out[i * channels + c] = static_cast<int16_t>(std::lround(v * 16000));
    }
  return out;
}

MafHandle* handle(std::initializer_list<std::pair<unsigned long, unsigned long>> items) {
  MafHandle* h = nullptr;
  MAF_createHandle(&h);
  for (const auto& [item, value] : items) MAF_setConfigure(h, item, value, nullptr);
  if (MAF_detectConfigure(h) != 0) {
    MAF_deleteHandle(h);
    return nullptr;
  }
  return h;
}

size_t encode_ours(const std::vector<int16_t>& pcm, std::vector<uint8_t>* keep) {
  MafHandle* h = handle({{MAF_INPUT_FREQ_HZ, 48000}, {MAF_INPUT_FORMAT, 0}, {MAF_INPUT_CHANNEL, 2}, {MAF_MODE, 0},
                         {MAF_INPUT_DATA_SIZE, 2048}, {MAF_OUTPUT_FREQ_HZ, 48000}, {MAF_OUTPUT_FORMAT, 2},
                         {MAF_OUTPUT_RATE_KBPS, 192}, {MAF_ERROR_PROTECTION, 1}});
  std::vector<uint8_t> area(11520);
  size_t total = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  for (size_t at = 0; at + 4608 <= pcm.size() * 2; at += 4608) {
    unsigned long out = 0;
    MAF_convert(h, bytes + at, 4608, area.data(), &out);
    total += out;
    if (keep) keep->insert(keep->end(), area.begin(), area.begin() + static_cast<long>(out));
  }
  MAF_deleteHandle(h);
  return total;
}

size_t encode_twolame(const std::vector<int16_t>& pcm) {
  twolame_options* o = twolame_init();
  twolame_set_num_channels(o, 2);
  twolame_set_in_samplerate(o, 48000);
  twolame_set_out_samplerate(o, 48000);
  twolame_set_bitrate(o, 192);
  twolame_set_mode(o, TWOLAME_STEREO);
  twolame_set_error_protection(o, TRUE);
  twolame_init_params(o);
  std::vector<unsigned char> out(16384);
  size_t total = 0;
  for (size_t at = 0; at + 2304 <= pcm.size(); at += 2304) {
    const int n = twolame_encode_buffer_interleaved(o, pcm.data() + at, 1152, out.data(), static_cast<int>(out.size()));
    total += n > 0 ? n : 0;
  }
  total += static_cast<size_t>(std::max(0, twolame_encode_flush(o, out.data(), static_cast<int>(out.size()))));
  twolame_close(&o);
  return total;
}

size_t encode_lavc(const std::vector<int16_t>& pcm) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  ctx->sample_rate = 48000;
  ctx->bit_rate = 192000;
  av_channel_layout_default(&ctx->ch_layout, 2);
  avcodec_open2(ctx, codec, nullptr);
  AVFrame* frame = av_frame_alloc();
  frame->nb_samples = 1152;
  frame->format = AV_SAMPLE_FMT_S16;
  av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  size_t total = 0;
  for (size_t at = 0; at + 2304 <= pcm.size(); at += 2304) {
    av_frame_make_writable(frame);
    std::memcpy(frame->data[0], pcm.data() + at, 4608);
    avcodec_send_frame(ctx, frame);
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      total += pkt->size;
      av_packet_unref(pkt);
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return total;
}

void BM_EncodeLayer2(benchmark::State& state) {
  const auto pcm = signal(48000, 2);
  double ours = 0, twolame = 0, lavc = 0;
  for (auto _ : state) {
    ours = bench::best_seconds(3, [&] { benchmark::DoNotOptimize(encode_ours(pcm, nullptr)); });
    twolame = bench::best_seconds(3, [&] { benchmark::DoNotOptimize(encode_twolame(pcm)); });
    lavc = bench::best_seconds(3, [&] { benchmark::DoNotOptimize(encode_lavc(pcm)); });
  }
  state.counters["seconds_ours"] = ours;
  state.counters["seconds_twolame"] = twolame;
  state.counters["seconds_ffmpeg"] = lavc;
  state.counters["ratio_twolame"] = twolame / ours;
  state.counters["ratio_ffmpeg"] = lavc / ours;
  state.counters["realtime_x"] = kSeconds / ours;
}
BENCHMARK(BM_EncodeLayer2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Resample(benchmark::State& state) {
  const auto pcm = signal(44100, 1);
  double ours = 0, swr = 0;
  std::vector<int16_t> out(1152 * 48000 / 44100 + 64);
  for (auto _ : state) {
    ours = bench::best_seconds(5, [&] {
      MafHandle* h = handle({{MAF_INPUT_FREQ_HZ, 44100}, {MAF_OUTPUT_FREQ_HZ, 48000}, {MAF_INPUT_FORMAT, 0},
                             {MAF_OUTPUT_FORMAT, 0}, {MAF_INPUT_CHANNEL, 1}, {MAF_INPUT_DATA_SIZE, 2048}});
      for (size_t at = 0; at + 1152 <= pcm.size(); at += 1152) {
        unsigned long n = 0;
        MAF_convert(h, reinterpret_cast<const uint8_t*>(pcm.data() + at), 2304, reinterpret_cast<uint8_t*>(out.data()), &n);
        benchmark::DoNotOptimize(out.data());
      }
      MAF_deleteHandle(h);
    });
    swr = bench::best_seconds(5, [&] {
      SwrContext* s = nullptr;
      AVChannelLayout mono;
      av_channel_layout_default(&mono, 1);
      swr_alloc_set_opts2(&s, &mono, AV_SAMPLE_FMT_S16, 48000, &mono, AV_SAMPLE_FMT_S16, 44100, 0, nullptr);
      swr_init(s);
      for (size_t at = 0; at + 1152 <= pcm.size(); at += 1152) {
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(pcm.data() + at)};
        uint8_t* o[1] = {reinterpret_cast<uint8_t*>(out.data())};
        benchmark::DoNotOptimize(swr_convert(s, o, static_cast<int>(out.size()), in, 1152));
      }
      swr_free(&s);
    });
  }
  state.counters["seconds_ours"] = ours;
  state.counters["seconds_swr"] = swr;
  state.counters["ratio_swr"] = swr / ours;
}
BENCHMARK(BM_Resample)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DecodeLayer2(benchmark::State& state) {
  std::vector<uint8_t> stream;
  encode_ours(signal(48000, 2), &stream);
  double ours = 0, lavc = 0;
  for (auto _ : state) {
    ours = bench::best_seconds(3, [&] {
      MafHandle* h = handle({{MAF_INPUT_FORMAT, 1}, {MAF_OUTPUT_FORMAT, 0}});
      std::vector<uint8_t> area(48 * (8192 + 1728));
      for (size_t at = 0; at < stream.size(); at += 4096) {
        unsigned long n = 0;
        MAF_convert(h, stream.data() + at, std::min<size_t>(4096, stream.size() - at), area.data(), &n);
        benchmark::DoNotOptimize(area.data());
      }
      MAF_deleteHandle(h);
    });
    lavc = bench::best_seconds(3, [&] {
      const AVCodec* codec = avcodec_find_decoder_by_name("mp2float");
      AVCodecContext* ctx = avcodec_alloc_context3(codec);
      avcodec_open2(ctx, codec, nullptr);
      AVPacket* pkt = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      for (size_t at = 0; at + 576 <= stream.size(); at += 576) {
        pkt->data = const_cast<uint8_t*>(stream.data() + at);
        pkt->size = 576;
        avcodec_send_packet(ctx, pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) benchmark::DoNotOptimize(frame->data[0]);
      }
      av_frame_free(&frame);
      av_packet_free(&pkt);
      avcodec_free_context(&ctx);
    });
  }
  state.counters["seconds_ours"] = ours;
  state.counters["seconds_lavc"] = lavc;
  state.counters["ratio_lavc"] = lavc / ours;
}
BENCHMARK(BM_DecodeLayer2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
