/*
 * Handles with no device behind them: the library calls report success without doing work.
 */
#include "tv-app/stream/render/device_handles.h"

namespace {
constexpr StreamResult kOk = MakeStreamSuccess(kModuleAvPlayer, 0);
}

StreamResult AVSharedLibraryHandle::DestroyInstance(AVSharedLibraryHandle* handle) {
  if (handle) handle->Release();
  return kOk;
}

StreamResult AVSharedLibraryHandleTavrel::Init() { return kOk; }
StreamResult AVSharedLibraryHandleTavrel::Terminate() { return kOk; }
// Leaves the out pointer unwritten although it returns kOk, so the caller must initialise it
// first.
StreamResult AVSharedLibraryHandleTavrel::GetLibraryHandle(void**) { return kOk; }
StreamResult AVSharedLibraryHandleTavrel::GetFunctionTable(void**) { return kOk; }

DvrDeviceHandle* DvrDeviceHandle::CreateInstance() { return nullptr; }
