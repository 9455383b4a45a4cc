// The logical volume: the file system of a disc as everything above the medium layer sees it
// (IFileSystem). CLogicalVolumeImpl holds what every mounted volume has (medium access stack,
// data and file-system partitions, integrity, object register, root directory) and carries the
// node operations by path; CLogicalVolume mounts an existing UDF 1.02-2.60 volume (type 1,
// sparable, metadata and virtual partitions), reports and renames it and fixes it up. Every
// operation takes the volume's recursive lock. Paths are wide strings with backslash separators;
// the empty path is the root directory.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/drive/media/medium_interfaces.h"
#include "disc-writer/udf/extent_types.h"
#include "disc-writer/udf/file_object.h"
#include "disc-writer/udf/object_register.h"
#include "disc-writer/udf/partition_access.h"
#include "disc-writer/udf/udf_descriptor.h"
#include "disc-writer/udf/volume_info.h"
#include "disc-writer/udf/volume_integrity.h"

class CDirICB;
class CICB;
class CSparingTable;

// Layout flags of a mounted volume.
constexpr uint8_t ODFS_LAYOUT_ISO9660 = 0x01;
constexpr uint8_t ODFS_LAYOUT_DVDRW_PARTIAL = 0x02;
constexpr uint8_t ODFS_LAYOUT_US_BITMAP = 0x04;
constexpr uint8_t ODFS_LAYOUT_SPARABLE = 0x08;
constexpr uint8_t ODFS_LAYOUT_METADATA = 0x10;
constexpr uint8_t ODFS_LAYOUT_RW_BITMAP_GROW = 0x20;
constexpr uint8_t ODFS_LAYOUT_VAT = 0x40;
constexpr uint8_t ODFS_LAYOUT_READ_ONLY = 0x80;

// The reserved file a DVD-RW space bitmap grows into.
extern const wchar_t* const ODFS_RW_BITMAP_GROW_FILE;  // ".Sys-Reserved-RW-Bitmap.GROW"

struct ODFS_FILESYSTEM_VOLUME_INFO {
  uint32_t uFormatType;
  uint16_t wUDFRevision;
  uint32_t uAccessType;
  uint8_t byLayoutFlags;
  uint8_t byWOFSFlags;
  uint32_t uTotalBlocks;
  uint32_t uFreeBlocks;
  uint32_t uMaximumBlocks;
  uint32_t uFileCount;
  uint32_t uDirCount;
  char szVolumeSetID[18];
  char szVolumeSetInfo[110];
  char szImplementationID[24];
  wchar_t wszVolumeName[128];
};

struct ODFS_FILESYSTEM_VOLUME_METADATA {
  uint32_t uMainVDSLocation;
  uint32_t uReserveVDSLocation;
  uint32_t uVDSLength;
  uint32_t uLVISLocation;
  uint32_t uLVISLength;
  uint32_t uPartitionStart;
  uint32_t uUSBitmapLBN;
  uint32_t uUSBitmapLength;
  uint32_t uFSDLBN;
  uint32_t uRootDirLBN;
};

struct ODFS_FILESYSTEM_FILE_METADATA {
  uint16_t wTagID;
  uint8_t byFileType;
  uint16_t wICBFlags;
  uint32_t uTagLocation;
};

class IFileSystem : public virtual IRefCount {
 public:
  virtual ODFS_ERROR GetVolumeInfo(ODFS_FILESYSTEM_VOLUME_INFO* out) const = 0;
  virtual ODFS_ERROR GetUDFVolumeMetadata(ODFS_FILESYSTEM_VOLUME_METADATA* out) const = 0;
  virtual ODFS_ERROR SetVolumeInfo(const wchar_t* volumeName) = 0;
  virtual ODFS_ERROR CreateNewFile(const wchar_t* path, unsigned flags, unsigned creation) = 0;
  virtual ODFS_ERROR CreateNewDir(const wchar_t* path, unsigned flags, unsigned creation) = 0;
  virtual ODFS_ERROR Remove(const wchar_t* path) = 0;
  virtual ODFS_ERROR GetNodeAttributes(const wchar_t* path, ODFS_FILESYSTEM_FILE_ATTRIBUTES* out,
                                       unsigned* mask) const = 0;
  virtual ODFS_ERROR SetNodeAttributes(const wchar_t* path, const ODFS_FILESYSTEM_FILE_ATTRIBUTES* attributes,
                                       unsigned* mask) = 0;
  virtual ODFS_ERROR GetUDFNodeMetadata(const wchar_t* path, ODFS_FILESYSTEM_FILE_METADATA* out) const = 0;
  virtual ODFS_ERROR GetFileObject(const wchar_t* path, unsigned mode, IFileObject** out) = 0;
  virtual ODFS_ERROR GetDirObject(const wchar_t* path, IDirObject** out) = 0;
  virtual ODFS_ERROR FixupVolume(unsigned flags, IProgressListener* listener) = 0;
};

// What the mount reads of the primary volume descriptor.
struct LV_PRIMARY_VOLUME_INFO {
  char szVolumeSetID[18];
  char szVolumeSetInfo[110];
  char szImplementationID[24];
};

// The most volume descriptor pointers a sequence walk follows.
constexpr unsigned LV_MAX_VDS_POINTERS = 8;

class CLogicalVolumeImpl : public CRefCountImpl, public IFileSystem {
 public:
  // The volume of the disc (no reference taken), or null with error set.
  static CLogicalVolumeImpl* CreateLogicalVolume(IMedium* medium, IMediumPacketAccess* access, unsigned char readOnly,
                                                 ODFS_ERROR& error);
  ODFS_REFCOUNT_FORWARDS

  ODFS_ERROR GetVolumeInfo(ODFS_FILESYSTEM_VOLUME_INFO* out) const override;
  ODFS_ERROR CreateNewFile(const wchar_t* path, unsigned flags, unsigned creation) override;
  ODFS_ERROR CreateNewDir(const wchar_t* path, unsigned flags, unsigned creation) override;
  ODFS_ERROR Remove(const wchar_t* path) override;
  ODFS_ERROR GetNodeAttributes(const wchar_t* path, ODFS_FILESYSTEM_FILE_ATTRIBUTES* out,
                               unsigned* mask) const override;
  ODFS_ERROR SetNodeAttributes(const wchar_t* path, const ODFS_FILESYSTEM_FILE_ATTRIBUTES* attributes,
                               unsigned* mask) override;
  ODFS_ERROR GetUDFNodeMetadata(const wchar_t* path, ODFS_FILESYSTEM_FILE_METADATA* out) const override;
  ODFS_ERROR GetFileObject(const wchar_t* path, unsigned mode, IFileObject** out) override;
  ODFS_ERROR GetDirObject(const wchar_t* path, IDirObject** out) override;

  // Anchor search over N recorded sectors: N - 1, N - 256, 256, and 512 only when a file entry
  // (a VAT) lies in N - 1.
  static ODFS_ERROR FindAnchorVolumeDescriptorPointer(IMediumPacketAccess* access, unsigned recordedSize,
                                                      RawExtent& mainVDS, RawExtent& reserveVDS,
                                                      unsigned char& vatAtEnd, unsigned char& wofs);
  static bool CheckWOFSVolumeDescriptor(const unsigned char* sector);
  static ODFS_ERROR ReadExtent(IMediumPacketAccess* access, const RawExtent& extent, CSectorBuffer& buffer);
  static ODFS_ERROR WriteExtent(IMediumPacketAccess* access, const RawExtent& extent, const CSectorBuffer& buffer);
  // The root directory's ICB and the domain flags of the file set descriptor at `fsd`: exactly
  // one 2048-byte block is read, whatever length the logical volume descriptor gives.
  static ODFS_ERROR ReadFileSetDescriptor(IPartitionAccess* partition, const LBAddress& fsd, LBAddress& root,
                                          unsigned char& domainFlags);
  static ODFS_FILESYSTEM_FORMAT_TYPE DetermineRecordingFormat(ODFS_MEDIUM_TYPE type, unsigned short revision,
                                                              CDirICB* root);
  static ODFS_ERROR UpdateFSD(IPartitionAccess* partition, const LBAddress& address,
                              const ODFS_FILESYSTEM_VOLUME_INFO& info, const udf_timestamp& time,
                              IVolumeIntegrity* integrity);

  IMediumPacketAccess* GetPacketAccess() const { return m_pAccess; }
  IPartitionAccess* GetDataPartition() const { return m_pDataPartition; }
  IPartitionAccess* GetFileSystemPartition() const { return m_pFSPartition; }
  CDirICB* GetRootDirICB() const { return m_pRootICB; }
  IVolumeIntegrity* GetIntegrity() const { return m_pIntegrity; }

 protected:
  CLogicalVolumeImpl(IMedium* medium, IMediumPacketAccess* access, unsigned char readOnly,
                     const ODFS_MEDIUM_INFO& mediumInfo, ODFS_ERROR& error);
  ~CLogicalVolumeImpl() override;

  ODFS_ERROR CreateRootDirICB(ODFS_MEDIUM_TYPE type, unsigned short revision);
  ODFS_ERROR GetParentDirICB(ODFS::CMyList<std::wstring>& components, CDirICB** out) const;
  ODFS_ERROR RefreshVolumeInfo(ODFS_FILESYSTEM_VOLUME_INFO& info) const;

  // The volume's lock, shared with the file and directory objects through the register.
  CAutoRefPtr<CVolumeLock> m_pVolumeLock;
  ODFS::CMyLock& m_lock;
  CAutoRefPtr<IMedium> m_pMedium;
  CAutoRefPtr<IMediumPacketAccess> m_pAccess;
  CAutoRefPtr<IPartitionAccess> m_pDataPartition;
  CAutoRefPtr<IPartitionAccess> m_pFSPartition;
  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
  CAutoRefPtr<IObjectRegister> m_pRegister;
  mutable ODFS_FILESYSTEM_VOLUME_INFO m_info{};
  uint32_t m_uPartitionStart = 0xFFFFFFFFu;
  RawExtent m_lvis{0xFFFFFFFFu, 0};
  LBAddress m_fsdAddress;
  LBAddress m_rootAddress;
  CAutoRefPtr<CDirICB> m_pRootICB;
  uint8_t m_bReadOnly;
};

class CLogicalVolume : public CLogicalVolumeImpl {
 public:
  CLogicalVolume(IMedium* medium, IMediumPacketAccess* access, unsigned char readOnly,
                 const ODFS_MEDIUM_INFO& mediumInfo, const RawExtent& mainVDS, const RawExtent& reserveVDS,
                 unsigned char vatAtEnd, ODFS_ERROR& error);
  ~CLogicalVolume() override;

  ODFS_ERROR GetUDFVolumeMetadata(ODFS_FILESYSTEM_VOLUME_METADATA* out) const override;
  ODFS_ERROR SetVolumeInfo(const wchar_t* volumeName) override;
  ODFS_ERROR FixupVolume(unsigned flags, IProgressListener* listener) override;

  // Rewrites one volume descriptor sequence in place (and those its pointers name, each once).
  static ODFS_ERROR UpdateVDS(IMediumPacketAccess* access, const RawExtent& extent,
                              const ODFS_FILESYSTEM_VOLUME_INFO& info, const Extent& bitmap, const udf_timestamp& time,
                              IVolumeIntegrity* integrity);
  // The sparing table of a sparable volume (null for others).
  CSparingTable* GetSparingTable() const { return m_pSparingTable; }

 private:
  struct Descriptors;
  ODFS_ERROR ReadVolumeRecognitionSequence(IMediumPacketAccess* access, unsigned char& iso9660);
  ODFS_ERROR ReadVolumeDescriptorSequence(IMediumPacketAccess* access, const RawExtent& extent, Descriptors& d);
  ODFS_ERROR FindDescriptorsFromVDS(IMediumPacketAccess* access, const RawExtent& extent, Descriptors& d,
                                    ODFS::CMyArray<unsigned int>& followed);
  ODFS_ERROR ParseDescriptors(Descriptors& d);
  ODFS_ERROR UpdateVDSs(const udf_timestamp& time);
  ODFS_ERROR FixupDVDRWForClosing(const ODFS_MEDIUM_INFO& info, unsigned flags, IProgressListener* listener);
  static ODFS_ERROR UpdateVDSWalk(IMediumPacketAccess* access, const RawExtent& extent,
                                  const ODFS_FILESYSTEM_VOLUME_INFO& info, const Extent& bitmap,
                                  const udf_timestamp& time, IVolumeIntegrity* integrity,
                                  ODFS::CMyArray<unsigned int>& followed);

  RawExtent m_mainVDS;
  RawExtent m_reserveVDS;
  CAutoRefPtr<CSparingTable> m_pSparingTable;
};

// Puts the logical volume into the medium layer's table of file systems (CMedium::GetFileSystem
// reaches it there); the disc-at-once entry stays as it was.
void InstallLogicalVolume();
