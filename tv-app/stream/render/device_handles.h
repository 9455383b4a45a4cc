// The player's small device-dependent handles: the shared-library handle, which loads nothing
// (the decoders are part of the program), and the DVR handle factory, which has no device.
#pragma once

#include <stdint.h>

#include <atomic>

#include "tv-app/stream/base/stream_result.h"

class AVSharedLibraryHandle {
 public:
  AVSharedLibraryHandle() = default;
  AVSharedLibraryHandle(const AVSharedLibraryHandle&) = delete;
  AVSharedLibraryHandle& operator=(const AVSharedLibraryHandle&) = delete;
  virtual ~AVSharedLibraryHandle() = default;
  virtual StreamResult Init() = 0;
  virtual StreamResult Terminate() = 0;
  virtual StreamResult GetLibraryHandle(void** handle) = 0;
  virtual StreamResult GetFunctionTable(void** table) = 0;

  // The new count; Release deletes the handle at 0.
  int32_t AddRef() { return refs_.fetch_add(1) + 1; }
  int32_t Release() {
    const int32_t n = refs_.fetch_sub(1) - 1;
    if (n == 0) delete this;
    return n;
  }
  static StreamResult DestroyInstance(AVSharedLibraryHandle* handle);

 private:
  std::atomic<int32_t> refs_{1};
};

class AVSharedLibraryHandleTavrel : public AVSharedLibraryHandle {
 public:
  StreamResult Init() override;
  StreamResult Terminate() override;
  StreamResult GetLibraryHandle(void** handle) override;
  StreamResult GetFunctionTable(void** table) override;
};

class DvrDeviceHandle {
 public:
  virtual ~DvrDeviceHandle() = default;
  // This device has no DVR handle: null.
  static DvrDeviceHandle* CreateInstance();
};
