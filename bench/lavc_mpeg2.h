// libavcodec's mpeg2video as the benchmarks' reference decoder: the stream split into pictures
// once by its parser (outside any timing), then decoded on one thread or on N slice threads,
// every frame handed to the caller between the timed calls.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <vector>

#include "bench/bench_anchor.h"

namespace bench {

class LavcMpeg2 {
 public:
  LavcMpeg2(int threads, const std::vector<uint8_t>& es) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->thread_count = threads;
    ctx_->thread_type = threads > 1 ? FF_THREAD_SLICE : 0;
    ok_ = avcodec_open2(ctx_, codec, nullptr) == 0;
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    const uint8_t* p = es.data();
    size_t left = es.size();
    for (bool flushing = false;;) {
      uint8_t* out = nullptr;
      int outSize = 0;
      const int used = av_parser_parse2(parser, ctx_, &out, &outSize, flushing ? nullptr : p, flushing ? 0 : int(left),
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (!flushing) {
        p += used;
        left -= size_t(used);
      }
      if (outSize) packets_.emplace_back(out, out + outSize);
      if (flushing && !outSize) break;
      if (!left) flushing = true;
    }
    av_parser_close(parser);
  }
  ~LavcMpeg2() {
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  LavcMpeg2(const LavcMpeg2&) = delete;
  LavcMpeg2& operator=(const LavcMpeg2&) = delete;
  bool ok() const { return ok_; }

  // Decodes the whole stream, take(frame) for each frame in display order; the wall seconds
  // of the decoder's calls alone.
  template <class Take>
  double run(Take&& take) {
    DecodeClock clock;
    auto drain = [&] {
      for (;;) {
        clock.begin();
        const int got = avcodec_receive_frame(ctx_, frame_);
        clock.end();
        if (got != 0) break;
        take(static_cast<const AVFrame*>(frame_));
      }
    };
    for (auto& bytes : packets_) {
      pkt_->data = bytes.data();
      pkt_->size = int(bytes.size());
      clock.begin();
      avcodec_send_packet(ctx_, pkt_);
      clock.end();
      drain();
    }
    clock.begin();
    avcodec_send_packet(ctx_, nullptr);
    clock.end();
    drain();
    avcodec_flush_buffers(ctx_);
    return clock.seconds();
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  std::vector<std::vector<uint8_t>> packets_;
  bool ok_ = false;
};

}  // namespace bench
