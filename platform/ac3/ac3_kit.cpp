// The AC-3 encoder kit on libavcodec's ac3 encoder (float planar): one codec context per
// configuration (coding mode, LFE, sampling rate, bit rate), rebuilt when the configuration
// changes; each call codes 1536 samples per channel into one packet.
#include "platform/ac3/ac3_kit.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace platform_ac3 {

namespace {

constexpr int kBitRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr int kRates[3] = {48000, 44100, 32000};

}  // namespace

struct KitInstance {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int32_t key = -1;  // configuration word and bit-rate code the context was made for
  int channels = 0;
  KitChannel order[6] = {};  // kit channel of each planar channel

  void close() {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&packet);
    key = -1;
  }

  bool open(int32_t config, int code) {
    close();
    const int acmod = CodedAcmod(config), lfe = (config >> 3) & 1, fscod = (config >> 12) & 3;
    if (fscod > 2 || code < 0 || code > 18) return false;
    AVChannelLayout layout;
    switch (acmod) {
      case 1:
        layout = AV_CHANNEL_LAYOUT_MONO;
        order[0] = kKitC;
        break;
      case 2:
        layout = AV_CHANNEL_LAYOUT_STEREO;
        order[0] = kKitL, order[1] = kKitR;
        break;
      case 7:
        if (lfe) {
          layout = AV_CHANNEL_LAYOUT_5POINT1;  // FL FR FC LFE SL SR
          order[0] = kKitL, order[1] = kKitR, order[2] = kKitC, order[3] = kKitLfe, order[4] = kKitLs, order[5] = kKitRs;
        } else {
          layout = AV_CHANNEL_LAYOUT_5POINT0;  // FL FR FC SL SR
          order[0] = kKitL, order[1] = kKitR, order[2] = kKitC, order[3] = kKitLs, order[4] = kKitRs;
        }
        break;
      default:
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("ac3");
    if (!codec) return false;
    ctx = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!ctx || !frame || !packet) return close(), false;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = kRates[fscod];
    ctx->bit_rate = int64_t(kBitRates[code]) * 1000;
    if (av_channel_layout_copy(&ctx->ch_layout, &layout) < 0 || avcodec_open2(ctx, codec, nullptr) < 0)
      return close(), false;
    channels = layout.nb_channels;
    frame->nb_samples = 1536;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = ctx->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
      return close(), false;
    key = (config & 0x3FFF) | (code << 16);
    return true;
  }
};

int32_t CodedAcmod(int32_t config) {
  const int32_t acmod = config & 7;
  return acmod == 0 ? 2 : acmod;
}

KitInstance* CreateKit() { return new (std::nothrow) KitInstance(); }

void DestroyKit(KitInstance* kit) {
  if (!kit) return;
  kit->close();
  delete kit;
}

KitResult CallKit(const KitCall& call) {
  KitInstance* k = call.instance;
  if (!k) return {3, 0};
  if (call.function == kKitInitialise) {
    k->close();
    return {0, 0};
  }
  const KitParams* p = call.params;
  if (call.function != kKitEncodeFrame || !p || !p->output || !p->channels) return {3, 0};
  const int code = p->frame_size >> 9;
  // Flags of bits 10 and 11 (and of the second word) have no meaning in this encoder.
  const int32_t config = p->config & ~0xC00;
  if (k->key != ((config & 0x3FFF) | (code << 16)) && !k->open(config, code)) return {2, 0};
  if (av_frame_make_writable(k->frame) < 0) return {3, 0};
  for (int c = 0; c < k->channels; ++c) {
    const double* src = p->channels[k->order[c]];
    const int stride = p->strides ? p->strides[k->order[c]] : 1;
    float* dst = reinterpret_cast<float*>(k->frame->extended_data[c]);
    for (int i = 0; i < 1536; ++i) dst[i] = float(src[size_t(i) * size_t(stride)]);
  }
  if (avcodec_send_frame(k->ctx, k->frame) < 0) return {3, 0};
  if (avcodec_receive_packet(k->ctx, k->packet) < 0) return {3, 0};
  const int bytes = k->packet->size;
  const uint8_t* d = k->packet->data;
  if (bytes < 6 || bytes > 3840 || (bytes & 1) || d[0] != 0x0B || d[1] != 0x77) {
    av_packet_unref(k->packet);
    return {3, 0};
  }
  // At 44.1 kHz the frame-size word carries the padding the caller counted for this frame.
  const bool mismatch = ((config >> 12) & 3) == 1 && (d[4] & 0x3F) != ((p->frame_size >> 8) & 0x3F);
  for (int i = 0; i < bytes / 2; ++i) p->output[i] = uint16_t((d[2 * i] << 8) | d[2 * i + 1]);
  av_packet_unref(k->packet);
  return {mismatch ? 1 : 0, bytes / 2};
}

}  // namespace platform_ac3
