// stands in for: disc-writer/drive/media/medium_kinds.cpp
// The medium classes by profile: one small medium object per call, which records its profile
// and class, registers with its drive as a medium does and answers GetMediumInfo with the kind
// and the disc status; every other operation answers ODFS_E_NOT_IMPLEMENTED.
#include <atomic>
#include <string>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/controller/device_controller.h"
#include "disc-writer/drive/media/medium_kinds.h"
#include "disc-writer/drive/mmdrive/mmdrive.h"

namespace {

class CMediumOfKind : public CRefCountImpl, public IMediumInternal, public IMMDriveEventListener {
 public:
  CMediumOfKind(const ODFS_MEDIUM_CLASS& kind, IMMDriveInternal* drive, CDeviceController* controller,
                unsigned char readOnly, ODFS_ERROR& err)
      : m_kind(kind), m_drive(drive), m_controller(controller), m_readOnly(kind.bReadOnly ? 1 : readOnly) {
    m_drive->AddRef();
    controller->AddRef();
    err = m_drive->RegisterEventListener(this);
    m_registered = err == ODFS_SUCCESS;
    CDebugLog::DebugLog(3, "%s(%04x) stands in for the medium (read-only %d).", m_kind.szClass, m_kind.eType, m_readOnly);
  }
  ~CMediumOfKind() override {
    if (m_registered) m_drive->UnregisterEventListener(this);
    ReleaseController();
    m_drive->Release();
  }
  ODFS_REFCOUNT_FORWARDS

  ODFS_ERROR GetMediumInfo(ODFS_MEDIUM_INFO* info) override {
    if (!info) return ODFS_E_INVALID_ARG;
    ODFS::CAutoLock hold(m_lock);
    CDeviceController* controller = m_controller.load();
    if (!controller) return ODFS_E_DRIVE_INVALIDATED;
    *info = ODFS_MEDIUM_INFO{};
    info->eMediumType = m_kind.eType;
    uint8_t disc[34] = {};
    const int hr = controller->ReadDiscInformation(0, disc, sizeof disc);
    if (hr != 0) return HRESULT_TO_ODFS_ERROR(static_cast<uint32_t>(hr));
    info->eStatus = disc[2] & 3;
    return ODFS_SUCCESS;
  }
  ODFS_ERROR GetTrackInfo(unsigned, ODFS_MEDIUM_TRACK_INFO*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetBDDFLEntries(ODFS_MEDIUM_BD_DFL_ENTRY*, unsigned, unsigned*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetCurrentWriteSpeed(unsigned*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR SetWriteSpeed(unsigned) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR CanClose() override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR Close(const ODFS_MEDIUM_CLOSE_PARAMS*, IProgressListener*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR CanReopen() override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR Reopen(const ODFS_MEDIUM_REOPEN_PARAMS*, IProgressListener*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR CanBlank() override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR Blank(const ODFS_MEDIUM_BLANK_PARAMS*, IProgressListener*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR RepairTrack(unsigned, IProgressListener*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR SetWriteProtectionStatus(unsigned char, const char*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR SetMediumAccessListener(IMediumAccessListener*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetMediumBurning(IMediumBurning**) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetMediumRawAccess(IMediumRawAccess**) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetImageStream(IImageStream**) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetFileSystem(unsigned char, IFileSystem**) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetFileSystemForDAO(const wchar_t*, const ODFS_FILESYSTEM_VOLUME_INFO*, unsigned char,
                                 IFileSystem**) override {
    return ODFS_E_NOT_IMPLEMENTED;
  }
  ODFS_ERROR GetMediumPacketAccess(IMediumPacketAccess**) override { return ODFS_E_NOT_IMPLEMENTED; }

  // A medium gives up its drive's controller when the disc or the drive goes.
  void OnTrayStatusChanged(unsigned char) override {}
  void OnDriveRemoved() override { ReleaseController(); }
  void OnCheckCondition(ODFS_MMDRIVE_ALL_ERROR_CODE) override {}
  void OnMediumInserted(const ODFS_MEDIUM_INFO*) override {}
  void OnMediumError(ODFS_MMDRIVE_ALL_ERROR_CODE) override {}
  void OnMediumEjected() override { ReleaseController(); }

 private:
  void ReleaseController() {
    ODFS::CAutoLock hold(m_lock);
    if (CDeviceController* controller = m_controller.exchange(nullptr)) controller->Release();
  }

  const ODFS_MEDIUM_CLASS m_kind;
  IMMDriveInternal* m_drive;
  std::atomic<CDeviceController*> m_controller;
  // The medium's own device lock (the drive's controller lock is not taken by its listeners).
  ODFS::CMyLock m_lock;
  const unsigned char m_readOnly;
  bool m_registered = false;
};

}  // namespace

IMedium* NewMediumOfKind(ODFS_MEDIUM_TYPE type, IMMDriveInternal* drive, CDeviceController* controller,
                         ODFS::CMyLock&, unsigned char readOnly, ODFS_ERROR& err) {
  const ODFS_MEDIUM_CLASS* kind = FindMediumClass(type);
  if (!kind || !drive || !controller) {
    err = ODFS_E_INVALID_ARG;
    return nullptr;
  }
  return new (std::nothrow) CMediumOfKind(*kind, drive, controller, readOnly, err);
}
