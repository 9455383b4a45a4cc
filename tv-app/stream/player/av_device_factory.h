// The device factories: the AV player asks the one of its stream-layer mode for every component
// it drives. Mode 4 plays full-segment H.264 of main and high profile; every other mode the
// one-segment H.264 and MPEG-2 video wrapper.
#pragma once

#include "tv-app/stream/base/media_object.h"
#include "tv-app/stream/base/streaming.h"
#include "tv-app/stream/decode/audio_decoder.h"
#include "tv-app/stream/decode/video_decoder.h"
#include "tv-app/stream/player/caption_decoder.h"
#include "tv-app/stream/render/audio_renderer.h"
#include "tv-app/stream/render/av_sync.h"
#include "tv-app/stream/render/device_handles.h"
#include "tv-app/stream/render/video_renderer.h"
#include "tv-app/stream/ts/av_device_handle.h"

class AVDeviceFactory : public RefCountedObject {
 public:
  // Mode 4: an AVDeviceFactoryTavrelTmm; any other mode an AVDeviceFactoryTavrel. Null when
  // memory runs out.
  static AVDeviceFactory* CreateInstance(StreamLayerMode mode);
  // Drops one reference; null is ignored. 0x40000.
  static StreamResult DestroyInstance(AVDeviceFactory* factory);

  virtual StreamResult Init() = 0;
  virtual StreamResult Terminate() = 0;
  // Each creation answers a new component, or null.
  virtual AVSharedLibraryHandle* CreateAVSharedLibraryHandle() = 0;
  virtual AVDeviceHandle* CreateAVDeviceHandle() = 0;
  virtual AVSync* CreateAVSync() = 0;
  virtual VideoRenderer* CreateVideoRenderer() = 0;
  virtual VideoDecoder* CreateVideoDecoder() = 0;
  virtual AudioDecoder* CreateAudioDecoder() = 0;
  virtual AudioRenderer* CreateAudioRenderer() = 0;
  virtual ICaptionDecoder* CreateICaptionDecoder() = 0;

 protected:
  static constexpr StreamResult kOk = MakeStreamSuccess(kModuleAvPlayer, 0);
};

class AVDeviceFactoryTavrel : public AVDeviceFactory {
 public:
  static AVDeviceFactoryTavrel* CreateInstance();
  StreamResult Init() override { return kOk; }
  StreamResult Terminate() override { return kOk; }
  AVSharedLibraryHandle* CreateAVSharedLibraryHandle() override;
  AVDeviceHandle* CreateAVDeviceHandle() override;
  AVSync* CreateAVSync() override;
  VideoRenderer* CreateVideoRenderer() override;
  VideoDecoder* CreateVideoDecoder() override;
  AudioDecoder* CreateAudioDecoder() override;
  AudioRenderer* CreateAudioRenderer() override;
  ICaptionDecoder* CreateICaptionDecoder() override;
};

class AVDeviceFactoryTavrelTmm : public AVDeviceFactoryTavrel {
 public:
  static AVDeviceFactoryTavrelTmm* CreateInstance();
  StreamResult Init() override { return kOk; }
  StreamResult Terminate() override { return kOk; }
  // The main and high profile H.264 wrapper; null while that wrapper is not part of the build.
  VideoDecoder* CreateVideoDecoder() override;
};
