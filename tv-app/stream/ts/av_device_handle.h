// The AV device handle: the hook through which a hardware device could take over playback or
// recording. On this platform every operation answers success (0x40000) and does nothing,
// except IsRecordStartNotified (false) and the PID setters (0xC0040001, not supported).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tv-app/stream/base/media_object.h"
#include "tv-app/stream/base/streaming.h"

struct AVDeviceInitInfo {
  StreamLayerMode mode;
};
enum DeviceInitType : int32_t { kDeviceInitAll = 0 };
// Defined with the audio renderer; the hooks only pass it.
enum AudioSourceType : int32_t;

class AVDeviceHandle : public RefCountedObject {
 public:
  static StreamResult DestroyInstance(AVDeviceHandle* handle) {
    if (handle) handle->Release();
    return kHook;
  }
  int32_t AddRef() { return addRefCount(); }
  int32_t Release() { return releaseRefCount(); }

  virtual StreamResult SetupDtvHandle(void*, StreamLayerMode) = 0;
  virtual StreamResult CloseDtvHandle(void*) = 0;
  virtual StreamResult Init(AVDeviceInitInfo*) = 0;
  virtual StreamResult Terminate(DeviceInitType) = 0;
  virtual StreamResult GetAVDeviceHandleInfo(void**) = 0;
  virtual StreamResult StartStreaming(DeviceInitType) = 0;
  virtual StreamResult StopStreaming(DeviceInitType) = 0;
  virtual StreamResult SetVideoSurface(void*) { return kHook; }
  virtual StreamResult SetAudioSource(AudioSourceType, bool) { return kHook; }
  virtual StreamResult ChangeAudioSource(AudioSourceType) { return kHook; }
  virtual StreamResult PlayBack_Start(size_t, bool) { return kHook; }
  virtual StreamResult PlayBack_Stop() { return kHook; }
  virtual StreamResult PlayBack_Pause() { return kHook; }
  virtual StreamResult PlayBack_Resume() { return kHook; }
  virtual StreamResult PlayBack_SeekTo(size_t) { return kHook; }
  virtual StreamResult PlayBack_IsPlaying() { return kHook; }
  virtual StreamResult PlayBack_SetContent(size_t) { return kHook; }
  virtual StreamResult PlayBack_Speed(int) { return kHook; }
  virtual StreamResult Grabber_StartRecord(long) { return kHook; }
  virtual StreamResult Grabber_StopRecord() { return kHook; }
  virtual StreamResult Grabber_SetPID(int32_t, const uint16_t*, int32_t, const uint16_t*) { return kHook; }
  virtual StreamResult Content_GetFileNum() { return kHook; }
  virtual StreamResult Content_GetFileList() { return kHook; }
  virtual StreamResult Content_CreateContent() { return kHook; }
  virtual StreamResult Content_Delete() { return kHook; }
  virtual StreamResult Content_CloseContent() { return kHook; }
  virtual StreamResult Content_SetResumeMarker() { return kHook; }
  virtual StreamResult Content_GetResumeMarker() { return kHook; }
  virtual StreamResult Content_UpdateMetaData() { return kHook; }
  virtual StreamResult Content_SetNewTitleName() { return kHook; }
  virtual StreamResult Content_SetProtect() { return kHook; }
  virtual StreamResult Content_GetProtect() { return kHook; }
  virtual bool IsRecordStartNotified() { return false; }
  virtual StreamResult SetVideoPid(uint16_t) { return kNotSupported; }
  virtual StreamResult SetAudioPid(uint16_t) { return kNotSupported; }
  virtual StreamResult SetPcrPid(uint16_t) { return kNotSupported; }

 protected:
  static constexpr StreamResult kHook = MakeStreamSuccess(kModuleAvPlayer, 0);
  static constexpr StreamResult kNotSupported = MakeStreamError(kModuleAvPlayer, kCodeNotImplemented);
};

class AVDeviceHandleTavrel : public AVDeviceHandle {
 public:
  static AVDeviceHandleTavrel* CreateInstance();
  StreamResult SetupDtvHandle(void*, StreamLayerMode) override { return kHook; }
  StreamResult CloseDtvHandle(void*) override { return kHook; }
  StreamResult Init(AVDeviceInitInfo*) override { return kHook; }
  StreamResult Terminate(DeviceInitType) override { return kHook; }
  StreamResult GetAVDeviceHandleInfo(void**) override { return kHook; }
  StreamResult StartStreaming(DeviceInitType) override { return kHook; }
  StreamResult StopStreaming(DeviceInitType) override { return kHook; }

 private:
  int64_t unused_ = 0;
};
