// The stream layer's caption decoder objects: they decode nothing themselves but hand each
// caption (stream kind 1) or superimposed-text (kind 2) PES packet whole to the viewer's caption
// entry, which decodes it on the viewer's caption thread. Results are stream results of module 4.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tv-app/stream/base/media_object.h"
#include "tv-app/stream/base/streaming.h"
#include "tv-app/stream/render/video_renderer.h"

using LanguageTag = int32_t;
using TotData = uint64_t;
using FullsegCaptionLayout = int32_t;
using OnesegSubtitleLayout = int32_t;
using CaptionFontType = int32_t;

// The caption management information last reported by a caption decoder.
struct CaptionInfo {
  int32_t type;  // 0 or 2 captions, 1 superimposed text
  uint64_t info;
  uint8_t count;
  int32_t index;
};
struct CaptionSoundInfo {
  int32_t sound;
};

struct CaptionDecoderInitInfo {
  int32_t layout = 0;
  void (*infoCallback)(void* user, const CaptionInfo* info) = nullptr;
  StreamResult (*decodeCallback)(void* user, IMediaSample* sample) = nullptr;
  void (*soundCallback)(void* user, CaptionSoundInfo* info) = nullptr;
  void (*eventCallback)(void* user, int32_t type, int32_t event) = nullptr;
  void* user = nullptr;
  const uint8_t* fontData = nullptr;
  size_t fontLength = 0;
};

class ICaptionDecoder {
 public:
  static ICaptionDecoder* CreateInstance();
  static StreamResult DestroyInstance(ICaptionDecoder* decoder);

  virtual StreamResult Init(const CaptionDecoderInitInfo& info) = 0;
  virtual StreamResult Terminate() = 0;
  virtual StreamResult EnableRendering(bool on) = 0;
  virtual StreamResult Pause() = 0;
  virtual StreamResult Restart() = 0;
  virtual StreamResult Present(IMediaSample* sample) = 0;
  virtual StreamResult StartStreaming() = 0;
  virtual StreamResult StopStreaming() = 0;
  virtual StreamResult SetTotBcd(TotData tot) = 0;
  virtual StreamResult SetFullsegOutputPosition(void* surface, const QvRect& rect, FullsegCaptionLayout layout) = 0;
  virtual StreamResult SetOnesegSubtitleOutputPosition(void* surface, const QvRect& rect, OnesegSubtitleLayout layout,
                                                       unsigned a, unsigned b) = 0;
  virtual StreamResult SetLanguage(LanguageTag tag) = 0;
  virtual StreamResult SetViewMode(StreamLayerMode mode) = 0;
  virtual ~ICaptionDecoder() = default;

  // 1 captions, 2 superimposed text; set by the AV player right after creation.
  int32_t stream_kind = 0;
  // The receiver that presents the packets, handed to the viewer's entry: 1 the full-segment
  // player, 2 the one-segment player, 0 not set (superimposed text).
  int32_t segment_filter = 0;
};

class CCaptionDecoderCore : public ICaptionDecoder {
 public:
  StreamResult Init(const CaptionDecoderInitInfo&) override { return kOk; }
  StreamResult Terminate() override { return kOk; }
  StreamResult EnableRendering(bool) override { return kOk; }
  StreamResult Pause() override { return kOk; }
  StreamResult Restart() override { return kOk; }
  StreamResult StartStreaming() override { return kOk; }
  StreamResult StopStreaming() override { return kOk; }
  StreamResult SetTotBcd(TotData) override { return kOk; }
  StreamResult SetFullsegOutputPosition(void*, const QvRect&, FullsegCaptionLayout) override { return kOk; }
  StreamResult SetOnesegSubtitleOutputPosition(void*, const QvRect&, OnesegSubtitleLayout, unsigned, unsigned) override {
    return kOk;
  }
  StreamResult SetLanguage(LanguageTag) override { return kOk; }
  StreamResult SetViewMode(StreamLayerMode) override { return kOk; }

 protected:
  static constexpr StreamResult kOk = MakeStreamSuccess(kModuleAvPlayer, 0);
};

class CCaptionDecoderKelvanei : public CCaptionDecoderCore {
 public:
  // Hands the sample's bytes to the viewer's entry; the buffer's failure code without one.
  StreamResult Present(IMediaSample* sample) override;
};

// The viewer's entry for one caption or superimposed-text PES packet (kind 1 captions, 2
// superimposed text; segment 1 the full-segment player, 2 the one-segment player, 0 not set).
// It copies the packet before it returns. The viewer's caption controller defines it; a
// program of the stream layer without the viewer defines its own.
extern "C" void ReceivePesPacketFrom_kelvane_lt_qv_stream(const uint8_t* data, size_t length, int32_t kind,
                                                          int32_t segment);
