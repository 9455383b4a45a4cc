// libavcodec's mpeg2video encoder as the benchmarks' reference encoder: yuv420p pictures in,
// one thread, the wall seconds of the encoder's calls alone and the bytes it wrote.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <string.h>

#include <cstdint>
#include <vector>

#include "bench/bench_anchor.h"

namespace bench {

struct LavcMpeg2Settings {
  int width = 720, height = 480;
  int gop = 1, b_frames = 0;
  bool zero_motion = false;
  int64_t bit_rate = 0, max_rate = 0, buffer_bits = 0;  // 0: libavcodec's defaults
};

struct LavcMpeg2Encoder {
  double seconds = 0;
  // Encodes `pictures` pictures of yuv (yuv420p, width x height each); the bytes written.
  size_t run(const LavcMpeg2Settings& s, const std::vector<uint8_t>& yuv, int pictures) {
    const size_t frame = size_t(s.width) * s.height * 3 / 2;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1001, 30000};
    c->framerate = AVRational{30000, 1001};
    c->gop_size = s.gop;
    c->max_b_frames = s.b_frames;
    c->bit_rate = s.bit_rate;
    if (s.max_rate) c->rc_max_rate = s.max_rate;
    if (s.buffer_bits) c->rc_buffer_size = int(s.buffer_bits);
    c->thread_count = 1;
    if (s.zero_motion) av_opt_set(c->priv_data, "motion_est", "zero", 0);
    size_t bytes = 0;
    if (avcodec_open2(c, codec, nullptr) == 0) {
      AVFrame* f = av_frame_alloc();
      f->format = AV_PIX_FMT_YUV420P;
      f->width = s.width;
      f->height = s.height;
      av_frame_get_buffer(f, 32);
      AVPacket* pkt = av_packet_alloc();
      DecodeClock clock;
      auto drain = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
          bytes += size_t(pkt->size);
          av_packet_unref(pkt);
        }
      };
      const int w = s.width, h = s.height;
      for (int n = 0; n < pictures; ++n) {
        av_frame_make_writable(f);
        const uint8_t* src = yuv.data() + frame * size_t(n);
        for (int y = 0; y < h; ++y) memcpy(f->data[0] + y * f->linesize[0], src + size_t(y) * w, size_t(w));
        for (int y = 0; y < h / 2; ++y) {
          memcpy(f->data[1] + y * f->linesize[1], src + size_t(w) * h + size_t(y) * (w / 2), size_t(w / 2));
          memcpy(f->data[2] + y * f->linesize[2], src + size_t(w) * h * 5 / 4 + size_t(y) * (w / 2), size_t(w / 2));
        }
        f->pts = n;
        clock.begin();
        avcodec_send_frame(c, f);
        drain();
        clock.end();
      }
      clock.begin();
      avcodec_send_frame(c, nullptr);
      drain();
      clock.end();
      seconds = clock.seconds();
      av_packet_free(&pkt);
      av_frame_free(&f);
    }
    avcodec_free_context(&c);
    return bytes;
  }
};

}  // namespace bench
