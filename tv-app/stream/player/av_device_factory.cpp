/*
 * Builds the set of components a player drives and hands them back as raw pointers that the player
 * has to destroy. The two concrete factories differ only in the video decoder, which the second
 * overrides while inheriting the other creations. Allocations made here use nothrow new, so
 * running out of memory shows up as null and not as an exception.
 */
#include "tv-app/stream/player/av_device_factory.h"

#include <new>

#if __has_include("tv-app/stream/decode/video_decoder_h264_mphp.h")
#include "tv-app/stream/decode/video_decoder_h264_mphp.h"
// Defined only when the header is found at compile time, so the build succeeds without that
// decoder.
#define QUARN_HAVE_H264_MPHP 1
#endif

AVDeviceFactory* AVDeviceFactory::CreateInstance(StreamLayerMode mode) {
  if (mode == 4) return AVDeviceFactoryTavrelTmm::CreateInstance();
  return AVDeviceFactoryTavrel::CreateInstance();
}

StreamResult AVDeviceFactory::DestroyInstance(AVDeviceFactory* factory) {
  if (factory) factory->releaseRefCount();
  return kOk;
}

AVDeviceFactoryTavrel* AVDeviceFactoryTavrel::CreateInstance() { return new (std::nothrow) AVDeviceFactoryTavrel(); }
AVDeviceFactoryTavrelTmm* AVDeviceFactoryTavrelTmm::CreateInstance() {
  return new (std::nothrow) AVDeviceFactoryTavrelTmm();
}

AVSharedLibraryHandle* AVDeviceFactoryTavrel::CreateAVSharedLibraryHandle() {
  return new (std::nothrow) AVSharedLibraryHandleTavrel();
}
AVDeviceHandle* AVDeviceFactoryTavrel::CreateAVDeviceHandle() { return AVDeviceHandleTavrel::CreateInstance(); }
AVSync* AVDeviceFactoryTavrel::CreateAVSync() { return new (std::nothrow) AVSyncTavrel(); }
VideoRenderer* AVDeviceFactoryTavrel::CreateVideoRenderer() { return new (std::nothrow) VideoRendererX(); }
VideoDecoder* AVDeviceFactoryTavrel::CreateVideoDecoder() { return new (std::nothrow) VideoDecoderTavrelCpu(); }
AudioDecoder* AVDeviceFactoryTavrel::CreateAudioDecoder() { return new (std::nothrow) AudioDecoderTavrel(); }
AudioRenderer* AVDeviceFactoryTavrel::CreateAudioRenderer() { return new (std::nothrow) AudioRendererX(); }
ICaptionDecoder* AVDeviceFactoryTavrel::CreateICaptionDecoder() { return ICaptionDecoder::CreateInstance(); }

VideoDecoder* AVDeviceFactoryTavrelTmm::CreateVideoDecoder() {
#ifdef QUARN_HAVE_H264_MPHP
  return new (std::nothrow) VideoDecoderTavrelCpuH264MPHP();
#else
  // A player given null here still runs its other components; its SetVideoEs then answers
  // kNoDecoder.
  return nullptr;
#endif
}
