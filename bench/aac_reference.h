// What the AAC decoder benchmarks share: ADTS frames cut from a stream, the timing of a run's
// decode calls apart from the copying of their output, and libavcodec's aac decode of the same
// frames as the reference both in speed and in samples.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "tools/testing/testing.h"

namespace bench::aac {

using Frames = std::vector<std::vector<uint8_t>>;

struct Stream {
  Frames frames;
  double seconds = 0;
};

Frames split(const std::vector<uint8_t>& d);

// 10 s of AAC-LC at 48 kHz (stereo or 5.1: tones in noise) made by ffmpeg into dir; aborts when
// ffmpeg fails.
inline Stream lc_stream(const std::string& dir, int channels, const std::string& bitrate) {
  const std::string path = dir + "/s" + std::to_string(channels) + "-" + bitrate + ".aac";
  const std::string layout = channels == 6 ? "5.1" : "stereo";
  const std::string cmd =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'anoisesrc=r=48000:a=0.1:d=10:seed=3' -f lavfi -i "
      "'aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):s=48000:d=10' -filter_complex "
      "'[1]pan=" + layout + "|c0=c0|c1=c1" + (channels == 6 ? "|c2=c0|c3=c1|c4=c0|c5=c1" : "") +
      "[s];[0]aformat=channel_layouts=" + layout + "[n];[s][n]amix=inputs=2' -c:a aac -b:a " + bitrate +
      " -aac_pns 0 -f adts '" + path + "'";
  if (std::system(cmd.c_str()) != 0) std::abort();
  Stream s;
  s.frames = split(quarn::testing::read_bytes(path));
  s.seconds = s.frames.size() * 1024.0 / 48000.0;
  return s;
}

inline Frames split(const std::vector<uint8_t>& d) {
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

struct Run {
  double seconds = 0;      // wall time of the decode calls
  double cpu_seconds = 0;  // this thread's processor time in them, less disturbed by other load
  std::vector<int16_t> pcm;  // every sample handed out, interleaved
  int channels = 0;
};

// Times the decode calls of a run and leaves the copying of their output between them out: each
// call's wall time from steady-clock stamps around it, the processor time as the whole loop's
// less the copying's wall time (copying cached output waits on nothing, so its wall time is its
// processor time), as the processor clock of a thread is a system call too slow to read every
// frame.
class RunTimer {
 public:
  RunTimer() : cpu0_(thread_cpu_now()) {}
  void decode_begins() { t_ = std::chrono::steady_clock::now(); }
  void decode_ends() {
    const auto now = std::chrono::steady_clock::now();
    decode_ += std::chrono::duration<double>(now - t_).count();
    t_ = now;
  }
  void copy_ends() { copy_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t_).count(); }
  void finish(Run* r) const {
    r->seconds = decode_;
    r->cpu_seconds = thread_cpu_now() - cpu0_ - copy_;
  }

 private:
  static double thread_cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
  }
  double cpu0_;
  std::chrono::steady_clock::time_point t_;
  double decode_ = 0, copy_ = 0;
};

// libavcodec's decode on `threads` threads (its aac decoder has none: the count is what it is
// given), its float samples turned into 16-bit ones as this decoder rounds and clips them:
// by convert(frame, out) inside the timing where it is given (it writes the frame's samples
// interleaved to out, room for 8192, and returns how many), else outside it below.
struct NoConversion {
  int operator()(const AVFrame*, int16_t*) const { return -1; }
};

template <class Convert = NoConversion>
inline Run run_libav(const Stream& s, int threads, Convert&& convert = {}) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = threads;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  Run r;
  r.pcm.reserve(size_t(s.seconds * 48000 * 6) + 8192);
  std::vector<int16_t> converted(8192);
  RunTimer timer;
  for (const auto& f : s.frames) {
    pkt->data = const_cast<uint8_t*>(f.data());
    pkt->size = static_cast<int>(f.size());
    timer.decode_begins();
    if (avcodec_send_packet(ctx, pkt) == 0) {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        const int n = convert(static_cast<const AVFrame*>(frame), converted.data());
        timer.decode_ends();
        r.channels = frame->ch_layout.nb_channels;
        if (n >= 0) {
          r.pcm.insert(r.pcm.end(), converted.data(), converted.data() + n);
        } else {
          for (int i = 0; i < frame->nb_samples; ++i)
            for (int c = 0; c < r.channels; ++c) {
              const float v = reinterpret_cast<const float*>(frame->extended_data[c])[i] * 32768.0f;
              r.pcm.push_back(int16_t(std::lrint(std::min(32767.0f, std::max(-32768.0f, v)))));
            }
        }
        timer.copy_ends();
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

// libswresample's conversion of libavcodec's float planar samples to 16-bit interleaved ones
// (its rounding and clipping are the reference conversion's), made before the run for the
// stream's channel count; the wall time of its calls in seconds.
class S16Converter {
 public:
  explicit S16Converter(int channels) : channels_(channels) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    if (swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_S16, 48000, &layout, AV_SAMPLE_FMT_FLTP, 48000, 0,
                            nullptr) < 0 || swr_init(swr_) < 0)
      std::abort();
  }
  ~S16Converter() { swr_free(&swr_); }
  S16Converter(const S16Converter&) = delete;
  S16Converter& operator=(const S16Converter&) = delete;
  int operator()(const AVFrame* f, int16_t* out) {
    if (f->ch_layout.nb_channels != channels_ || f->format != AV_SAMPLE_FMT_FLTP) return -1;
    const auto t0 = std::chrono::steady_clock::now();
    uint8_t* o[1] = {reinterpret_cast<uint8_t*>(out)};
    const int n = swr_convert(swr_, o, 8192 / channels_, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return n < 0 ? -1 : n * channels_;
  }
  double seconds = 0;

 private:
  SwrContext* swr_ = nullptr;
  int channels_;
};

}  // namespace bench::aac
