// stands in for: disc-writer/udf/front-end/front_end_control.cpp
// The front end's formatting, burning, fix-up and writing control: FixupVolume runs the file
// system's fix-up (close preparation, flags 1, the front end as progress listener) and
// FinishWriting calls it with a drive and a medium; every other operation answers 0x8000FFFF
// and logs that it is not there yet.
#include "disc-writer/udf/front-end/od_file_system.h"

namespace {

HRESULT Missing(const char* operation) {
  CDebugLog::DebugLog(1, "Not available in CODFileSystem::%s()!!", operation);
  return E_UNEXPECTED;
}

}  // namespace

HRESULT CODFileSystem::FixupVolume(uint32_t) {
  m_driveLock.Lock();
  HRESULT r = S_OK;
  if (m_fileSystem) {
    ODFS_FILESYSTEM_VOLUME_INFO v{};
    ODFS_ERROR e = m_fileSystem->GetVolumeInfo(&v);
    if (e == ODFS_SUCCESS) {
      m_lastProgress.store(0xFFFFFFFFu);
      e = m_fileSystem->FixupVolume(1, this);
    }
    r = static_cast<HRESULT>(e);
  }
  m_driveLock.Unlock();
  return r;
}

HRESULT CODFileSystem::FinishWriting(uint32_t flags) {
  m_driveLock.Lock();
  const bool ready = m_drive && m_medium;
  const HRESULT r = ready ? FixupVolume(flags) : E_UNEXPECTED;
  m_driveLock.Unlock();
  return r;
}

HRESULT CODFileSystem::CheckAndPrepareDirectories(uint32_t) { return Missing("CheckAndPrepareDirectories"); }
HRESULT CODFileSystem::FormatMedium(uint32_t) { return Missing("FormatMedium"); }
HRESULT CODFileSystem::LoadEjectMedium(int32_t) { return Missing("LoadEjectMedium"); }
HRESULT CODFileSystem::SetDrivePollingInterval(uint32_t) { return Missing("SetDrivePollingInterval"); }
HRESULT CODFileSystem::SetEventThreadPriority(int32_t) { return Missing("SetEventThreadPriority"); }
HRESULT CODFileSystem::PrepareWriting() { return Missing("PrepareWriting"); }
HRESULT CODFileSystem::BeginStreamWriting() { return Missing("BeginStreamWriting"); }
HRESULT CODFileSystem::EndStreamWriting() { return Missing("EndStreamWriting"); }
HRESULT CODFileSystem::GetExtendedFileEntry(const char*, int32_t*) { return Missing("GetExtendedFileEntry"); }
HRESULT CODFileSystem::LockDrive(int32_t) { return Missing("LockDrive"); }
HRESULT CODFileSystem::SetDiscCloseType(uint8_t) { return Missing("SetDiscCloseType"); }
HRESULT CODFileSystem::SetDVDRTempPath(const char*) { return Missing("SetDVDRTempPath"); }
HRESULT CODFileSystem::GetDVDRTempPath(char*, uint32_t, uint32_t*) { return Missing("GetDVDRTempPath"); }
