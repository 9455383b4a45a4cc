// Streams of the disc writer's stream benchmarks: 60 s of the first terrestrial stream of
// tsgen's broadcast with 1440x1080i MPEG-2 video, and libavformat's MPEG-TS demuxer reading a
// transport stream from memory, their anchor.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/tsgen/broadcast.h"

namespace bench {

// ffmpeg's encodes are kept in `cache_dir`.
inline std::vector<uint8_t> hd_mpeg2_broadcast(const char* cache_dir) {
  auto spec = quarn::tsgen::default_preset(1796000400);
  quarn::tsgen::GenerateOptions opt;
  opt.seconds = 60;
  opt.packet_size = 188;
  opt.cache_dir = cache_dir;
  opt.video.codec = quarn::tsgen::VideoOptions::Codec::kMpeg2;
  opt.video.width = 1440;
  opt.video.height = 1080;
  opt.video.interlaced = true;
  return quarn::tsgen::generate_transport_stream(spec, 0, opt).data;
}

struct Memory {
  const std::vector<uint8_t>* ts;
  size_t at = 0;
};

inline int read_memory(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<Memory*>(opaque);
  const size_t left = m->ts->size() - m->at;
  if (left == 0) return AVERROR_EOF;
  const size_t n = std::min(left, static_cast<size_t>(size));
  std::memcpy(buf, m->ts->data() + m->at, n);
  m->at += n;
  return static_cast<int>(n);
}

// libavformat's demuxer over the bytes: the packets it hands out.
inline uint64_t demux_mpegts(const std::vector<uint8_t>& ts) {
  Memory m{&ts};
  constexpr int kBuffer = 1 << 16;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &m, read_memory, nullptr, nullptr);
  AVFormatContext* ctx = avformat_alloc_context();
  ctx->pb = io;
  uint64_t packets = 0;
  if (avformat_open_input(&ctx, nullptr, av_find_input_format("mpegts"), nullptr) == 0) {
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
      ++packets;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
  } else {
    avformat_free_context(ctx);
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
  return packets;
}

}  // namespace bench
