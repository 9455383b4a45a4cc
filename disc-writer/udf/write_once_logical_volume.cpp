#include "disc-writer/udf/write_once_logical_volume.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/access/medium_access.h"
#include "disc-writer/udf/write_once_metadata_partition.h"

namespace {

constexpr ODFS_MEDIUM_TASK kFixupTask = 6;
constexpr ODFS_MEDIUM_TASK kMediumCloseTask = 3;
constexpr ODFS_MEDIUM_CLOSE_TYPE kCloseTrack = 1;

void put_text(char* out, size_t capacity, const char* text, bool terminated) {
  std::memset(out, 0, capacity);
  const size_t n = std::min(std::strlen(text), terminated ? capacity - 1 : capacity);
  std::memcpy(out, text, n);
}

void wcopy(wchar_t* out, size_t capacity, const std::wstring& in) {
  std::memset(out, 0, capacity * sizeof(wchar_t));
  const size_t n = std::min(in.size(), capacity - 1);
  for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

void progressed(IProgressListener* listener, unsigned percent) {
  if (listener) listener->OnProgressed(kFixupTask, percent, 0);
}

}  // namespace

CWriteOnceLogicalVolume::CWriteOnceLogicalVolume(IMedium* medium, IMediumPacketAccess* access, unsigned char readOnly,
                                                 const ODFS_MEDIUM_INFO& mediumInfo, const WOFS_FOUND_DESCRIPTOR& found,
                                                 ODFS_ERROR& error)
    : CLogicalVolumeImpl(medium, access, readOnly, mediumInfo, error), m_found(found) {
  if (error != ODFS_SUCCESS) return;
  ODFS::CAutoLock hold(m_lock);
  auto no_memory = [&] {
    CDebugLog::DebugLog(1, "No memory in CWriteOnceLogicalVolume::CWriteOnceLogicalVolume()!!");
    error = ODFS_E_NO_MEMORY;
  };
  {
    CAutoRefPtr<CCachedMediumAccess> reader(new (std::nothrow) CCachedMediumAccess(access, error));
    if (!reader) {
      no_memory();
      return;
    }
    if (error != ODFS_SUCCESS) return;
    error = CWOFSVolumeFormat::ReadWOFSVolumeDescriptor(reader, found.uLBA, m_wofs);
    if (error != ODFS_SUCCESS) return;
  }
  const RawExtent lvis{m_wofs.uIntegrityDescriptor, 2048};
  LBAddress fsd;
  fsd.m_uLBNumber = m_wofs.uFileSetDescriptor;
  fsd.m_wPRefNum = 1;

  // The medium access stack: gaps in front of a write are padded on a writable volume.
  CAutoRefPtr<IMediumPacketAccess> stack(access);
  if (!readOnly) {
    CAutoRefPtr<CTrackCachedMediumAccess> track(
        new (std::nothrow) CTrackCachedMediumAccess(stack, CTrackCachedMediumAccess::kNoCaching, error));
    if (!track) {
      no_memory();
      return;
    }
    if (error != ODFS_SUCCESS) return;
    stack = track.get();
  }
  CAutoRefPtr<CCachedMediumAccess> top(new (std::nothrow) CCachedMediumAccess(stack, error));
  if (!top) {
    no_memory();
    return;
  }
  if (error != ODFS_SUCCESS) return;

  IVolumeIntegrity* integrityRaw = nullptr;
  error = CreateWriteOnceVolumeIntegrity(top, readOnly, lvis, m_wofs.uPartitionStart + m_wofs.uPartitionLength,
                                         &integrityRaw);
  if (error != ODFS_SUCCESS) return;
  CAutoRefPtr<IVolumeIntegrity> integrity;
  integrity.Attach(integrityRaw);
  IPartitionAccess* dataRaw = nullptr;
  error = CreateWriteOncePartitionAccess(medium, top, integrity, readOnly, m_wofs, &dataRaw);
  if (error != ODFS_SUCCESS) return;
  CAutoRefPtr<IPartitionAccess> data;
  data.Attach(dataRaw);
  CWriteOnceMetadataPartition* metadataRaw = nullptr;
  error = CreateWriteOnceMetadataPartitionAccess(data, integrity, readOnly, m_wofs.uMetadataFileICB,
                                                 m_wofs.uBitmapFileICB, &metadataRaw);
  if (error != ODFS_SUCCESS) return;
  CAutoRefPtr<IPartitionAccess> metadata;
  metadata.Attach(metadataRaw);

  LBAddress root;
  unsigned char fsdFlags = 0;
  error = ReadFileSetDescriptor(metadata, fsd, root, fsdFlags);
  if (error != ODFS_SUCCESS) return;
  // The formatter marks the file set write-protected for a volume that is read-only once
  // closed (access type 1): that mark speaks for the closed disc, and the disc stays appendable
  // while it is in the write-once format. Any other protection makes the volume read-only.
  unsigned char ro = readOnly;
  const unsigned char closedMark = m_wofs.uAccessType == ODFS_ACCESS_TYPE_READ_ONLY ? 3 : 0;
  if (fsdFlags & ~closedMark) ro = 1;

  ODFS_FILESYSTEM_VOLUME_INFO& info = m_info;
  info = ODFS_FILESYSTEM_VOLUME_INFO{};
  info.uFormatType = 0;
  info.wUDFRevision = m_wofs.wUDFRevision;
  info.uAccessType = m_wofs.uAccessType;
  uint8_t flags = 0;
  if (m_wofs.wUDFRevision >= 0x0250) flags |= ODFS_LAYOUT_METADATA;
  if (mediumInfo.uRecordedSize != mediumInfo.uMaximumSize) flags |= ODFS_LAYOUT_DVDRW_PARTIAL;
  if (ro) flags |= ODFS_LAYOUT_READ_ONLY;
  info.byLayoutFlags = flags;
  info.byWOFSFlags = 1;
  info.uTotalBlocks = integrity->GetTotalBlocks(0);
  info.uFreeBlocks = integrity->GetFreeBlocks(0);
  info.uMaximumBlocks = data->GetMaximumSize();
  info.uFileCount = integrity->GetFileCount();
  info.uDirCount = integrity->GetDirCount();
  put_text(info.szVolumeSetID, sizeof info.szVolumeSetID, "TAVREL_PVD_VOLUME_", false);
  put_text(info.szVolumeSetInfo, sizeof info.szVolumeSetInfo, "TAVREL_WRITING_SDK", true);
  put_text(info.szImplementationID, sizeof info.szImplementationID, "*Tavrel Corporation", true);
  wcopy(info.wszVolumeName, 128, m_wofs.wszVolumeName);

  m_pAccess = top.get();
  m_pDataPartition = data;
  m_pFSPartition = metadata;
  m_pMetadata = metadataRaw;
  m_pIntegrity = integrity;
  m_uPartitionStart = m_wofs.uPartitionStart;
  m_lvis = lvis;
  m_fsdAddress = fsd;
  m_rootAddress = root;
  m_bReadOnly = ro;
  error = CreateRootDirICB(mediumInfo.eMediumType, m_wofs.wUDFRevision);
}

CWriteOnceLogicalVolume::~CWriteOnceLogicalVolume() {
  ODFS::CAutoLock hold(m_lock);
  if (m_pRootICB && !m_bReadOnly && AnyModified()) FixupVolume(0, nullptr);
}

bool CWriteOnceLogicalVolume::AnyModified() const {
  return (m_pAccess && m_pAccess->IsModified()) || (m_pDataPartition && m_pDataPartition->IsModified()) ||
         (m_pFSPartition && m_pFSPartition->IsModified());
}

ODFS_ERROR CWriteOnceLogicalVolume::CreateWriteOnceVolumeIntegrity(IMediumPacketAccess* access, unsigned char readOnly,
                                                                   const RawExtent& extent, unsigned endLimit,
                                                                   IVolumeIntegrity** out) {
  if (!out) return ODFS_E_INVALID_ARG;
  *out = nullptr;
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CWriteOnceVolumeIntegrity> vi(
      new (std::nothrow) CWriteOnceVolumeIntegrity(access, extent, ODFS_ACCESS_TYPE_WRITE_ONCE, 0, endLimit, err));
  if (!vi) {
    CDebugLog::DebugLog(1, "No memory in CWriteOnceLogicalVolume::CreateVolumeIntegrity()!!");
    return ODFS_E_NO_MEMORY;
  }
  if (err != ODFS_SUCCESS) return err;
  IVolumeIntegrity* made = vi.get();
  if (readOnly) {
    made = new (std::nothrow) CReadOnlyVolumeIntegrity(vi);
    if (!made) {
      CDebugLog::DebugLog(1, "No memory in CWriteOnceLogicalVolume::CreateVolumeIntegrity()!!");
      return ODFS_E_NO_MEMORY;
    }
  }
  made->AddRef();
  *out = made;
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceLogicalVolume::CreateWriteOncePartitionAccess(IMedium* medium, IMediumPacketAccess* access,
                                                                   IVolumeIntegrity* integrity, unsigned char readOnly,
                                                                   const LV_WOFS_VOLUME_INFO& info,
                                                                   IPartitionAccess** out) {
  if (!out) return ODFS_E_INVALID_ARG;
  *out = nullptr;
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CWriteOncePartition> p(new (std::nothrow) CWriteOncePartition(medium, access, integrity, readOnly, info, err));
  if (!p) {
    CDebugLog::DebugLog(1, "No memory in CWriteOnceLogicalVolume::CreateWriteOncePartitionAccess()!!");
    return ODFS_E_NO_MEMORY;
  }
  if (err != ODFS_SUCCESS) return err;
  p->AddRef();
  *out = p.get();
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceLogicalVolume::CreateWriteOnceMetadataPartitionAccess(IPartitionAccess* partition,
                                                                           IVolumeIntegrity* integrity,
                                                                           unsigned char readOnly, unsigned metadataICB,
                                                                           unsigned bitmapICB,
                                                                           CWriteOnceMetadataPartition** out) {
  if (!out) return ODFS_E_INVALID_ARG;
  *out = nullptr;
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CWriteOnceMetadataPartition> p(
      new (std::nothrow) CWriteOnceMetadataPartition(partition, integrity, readOnly, metadataICB, bitmapICB, err));
  if (!p) {
    CDebugLog::DebugLog(1, "No memory in CWriteOnceLogicalVolume::CreateWriteOnceMetadataPartitionAccess()!!");
    return ODFS_E_NO_MEMORY;
  }
  if (err != ODFS_SUCCESS) return err;
  p->AddRef();
  *out = p.get();
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceLogicalVolume::GetUDFVolumeMetadata(ODFS_FILESYSTEM_VOLUME_METADATA* out) const {
  ODFS::CAutoLock hold(m_lock);
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOnceLogicalVolume::GetUDFVolumeMetadata() !!");
    return ODFS_E_INVALID_ARG;
  }
  out->uMainVDSLocation = 0xFFFFFFFFu;
  out->uReserveVDSLocation = 0xFFFFFFFFu;
  out->uVDSLength = 0;
  out->uLVISLocation = m_pIntegrity ? m_pIntegrity->GetActiveDescLBA() : 0xFFFFFFFFu;
  out->uLVISLength = 1;
  out->uPartitionStart = m_uPartitionStart;
  out->uUSBitmapLBN = 0xFFFFFFFFu;
  out->uUSBitmapLength = 0;
  out->uFSDLBN = m_fsdAddress.m_uLBNumber;
  out->uRootDirLBN = m_rootAddress.m_uLBNumber;
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceLogicalVolume::SetVolumeInfo(const wchar_t* volumeName) {
  ODFS::CAutoLock hold(m_lock);
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "Read Only Medium in CWriteOnceLogicalVolume::SetVolumeInfo() !!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  if (!volumeName) return ODFS_E_INVALID_ARG;
  wcopy(m_info.wszVolumeName, 128, std::wstring(volumeName));
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceLogicalVolume::FixupVolume(unsigned flags, IProgressListener* listener) {
  ODFS::CAutoLock hold(m_lock);
  if (listener) listener->OnStarted(kFixupTask, 0);
  auto finish = [&](ODFS_ERROR result) {
    if (listener) listener->OnFinished(kFixupTask, result);
    return result;
  };
  if (m_bReadOnly) return finish(ODFS_SUCCESS);
  ODFS_ERROR err = m_pRegister->NotifyFixup();
  if (err != ODFS_SUCCESS) return finish(err);
  if (flags & 0x10) {
    // The close as a plain UDF volume is not built yet: nothing is recorded.
    CDebugLog::DebugLog(1, "Closing as UDF is not available in CWriteOnceLogicalVolume::FixupVolume()!!");
    return finish(ODFS_E_NOT_IMPLEMENTED);
  }
  err = FixupVolumeAsWOFS(listener);
  if (err != ODFS_SUCCESS) return finish(err);
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> tracks;
  err = m_pAccess->GetAllTrackInfo(tracks);
  if (err != ODFS_SUCCESS) return finish(err);
  const ODFS_MEDIUM_TRACK_INFO* last = tracks.GetSize() ? &tracks[tracks.GetSize() - 1] : nullptr;
  if (last && last->uNextWritableLBA != ODFS_INVALID_LBA && last->uNextWritableLBA > last->uStartLBA) {
    ODFS_PROGRESS_TRANSLATE_MAP map;
    map.Set(kMediumCloseTask,
            {kFixupTask, ODFS_PROGRESS_SWALLOW_STARTED | ODFS_PROGRESS_SWALLOW_FINISHED, 50, 100, 0});
    CProgressListenerTranslator translator(listener, map);
    const ODFS_MEDIUM_CLOSE_PARAMS close{kCloseTrack, last->uTrackNumber};
    err = m_pMedium->Close(&close, &translator);
  } else {
    progressed(listener, 100);
  }
  return finish(err);
}

ODFS_ERROR CWriteOnceLogicalVolume::FixupVolumeAsWOFS(IProgressListener* listener) {
  progressed(listener, 0);
  if (!m_pAccess->IsModified() && !m_pIntegrity->IsModified() && !m_pFSPartition->IsModified() &&
      !m_pDataPartition->IsModified()) {
    progressed(listener, 50);
    return ODFS_SUCCESS;
  }
  ODFS_ERROR err = m_pFSPartition->FlushCache(0xFFFFFFFFu);
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 10);
  err = m_pDataPartition->FlushCache(0xFFFFFFFFu);
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 20);
  err = m_pIntegrity->Fixup();
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 30);
  LV_WOFS_VOLUME_INFO next = m_wofs;
  next.uMetadataFileICB = m_pMetadata->GetMetadataFileICB();
  next.uBitmapFileICB = m_pMetadata->GetBitmapFileICB();
  next.uIntegrityDescriptor = m_pIntegrity->GetActiveDescLBA();
  unsigned location = 0;
  err = CWOFSVolumeFormat::AppendBlock(m_pAccess, next, location);
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 40);
  err = m_pAccess->FlushMediumCache();
  if (err != ODFS_SUCCESS) return err;
  m_wofs = next;
  m_found.uLBA = location;
  m_found.eFoundBy = WOFS_FOUND_BY_LAST;
  m_found.uLostSectors = 0;
  progressed(listener, 50);
  return ODFS_SUCCESS;
}
