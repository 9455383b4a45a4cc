// The disc-image formatter: a whole UDF volume (revision 1.02 to 2.60) built in memory over a
// tree of files whose data stay in local files or attached sources, laid out for one medium
// kind and recording format and handed out as an image stream to burn in one pass. The
// recording formats' folder skeletons are made at creation; FixupImage lays out every
// structure, fills the in-memory ones and returns the stream. One thread builds and fixes up.
#pragma once

#include <string>

#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/image_stream.h"
#include "disc-writer/drive/media/medium_types.h"
#include "disc-writer/udf/logical_volume.h"
#include "disc-writer/udf/sector_block.h"
#include "disc-writer/udf/virtual_tree.h"

// Layout flags of the formatter's volume record.
constexpr unsigned char IMAGE_LAYOUT_ISO9660 = 0x01;
constexpr unsigned char IMAGE_LAYOUT_FIT = 0x02;
constexpr unsigned char IMAGE_LAYOUT_SPACE_BITMAP = 0x04;
constexpr unsigned char IMAGE_LAYOUT_SPARABLE = 0x08;
constexpr unsigned char IMAGE_LAYOUT_METADATA = 0x10;
constexpr unsigned char IMAGE_LAYOUT_GROW_RESERVE = 0x20;
constexpr unsigned char IMAGE_LAYOUT_VAT = 0x40;
constexpr unsigned char IMAGE_LAYOUT_READ_ONLY = 0x80;
// Fix-up flag: the image may end at 65,536 sectors instead of 600,000.
constexpr unsigned IMAGE_FIXUP_SMALL_MINIMUM = 0x10000;

class IImageFormatter : public virtual IRefCount {
 public:
  virtual ODFS_ERROR SetVolumeInfo(const wchar_t* name) = 0;
  virtual ODFS_ERROR GetVolumeInfo(ODFS_FILESYSTEM_VOLUME_INFO* out) = 0;
  virtual ODFS_ERROR CreateNewDirectory(const wchar_t* path) = 0;
  virtual ODFS_ERROR CreateNewFile(const wchar_t* path, const wchar_t* localFile) = 0;
  virtual ODFS_ERROR GetAssociateLocalFile(const wchar_t* path, wchar_t* buffer, unsigned size) = 0;
  virtual ODFS_ERROR Remove(const wchar_t* path) = 0;
  virtual ODFS_ERROR GetDirEnumerator(const wchar_t* path, IImageDirEnumerator** out) = 0;
  virtual ODFS_ERROR FixupImage(unsigned fixupFlags, IImageStream** out) = 0;
  virtual ODFS_ERROR AttachFileDataSource(const wchar_t* path, IFileDataSource* source) = 0;
  virtual ODFS_ERROR GetAttachedFileDataSource(const wchar_t* path, IFileDataSource** out) = 0;

  static ODFS_ERROR CreateInstance(const ODFS_MEDIUM_INFO* medium, unsigned capacity,
                                   ODFS_MEDIUM_FORMAT_TYPE mediumFormat, const ODFS_FILESYSTEM_VOLUME_INFO* volume,
                                   IImageFormatter** out);
  static ODFS_ERROR GetNullStream(unsigned imageSize, unsigned bufferSize, IImageStream** out);
};

// The case number of the refusal of a format on a medium (1 to 12), 0 when accepted.
unsigned ImageFormatRefusal(ODFS_FILESYSTEM_FORMAT_TYPE format, ODFS_MEDIUM_TYPE medium);
// The formatter's volume record derived from the caller's for the medium.
ODFS_FILESYSTEM_VOLUME_INFO DeriveImageVolumeInfo(const ODFS_FILESYSTEM_VOLUME_INFO& caller, ODFS_MEDIUM_TYPE medium);

class CImageFormatter : public CRefCountImpl, public IImageFormatter {
 public:
  CImageFormatter(const ODFS_MEDIUM_INFO& medium, unsigned capacity, ODFS_MEDIUM_FORMAT_TYPE mediumFormat,
                  const ODFS_FILESYSTEM_VOLUME_INFO& volume, ODFS_ERROR& error);
  ODFS_REFCOUNT_FORWARDS

  ODFS_ERROR SetVolumeInfo(const wchar_t* name) override;
  ODFS_ERROR GetVolumeInfo(ODFS_FILESYSTEM_VOLUME_INFO* out) override;
  ODFS_ERROR CreateNewDirectory(const wchar_t* path) override;
  ODFS_ERROR CreateNewFile(const wchar_t* path, const wchar_t* localFile) override;
  ODFS_ERROR GetAssociateLocalFile(const wchar_t* path, wchar_t* buffer, unsigned size) override;
  ODFS_ERROR Remove(const wchar_t* path) override;
  ODFS_ERROR GetDirEnumerator(const wchar_t* path, IImageDirEnumerator** out) override;
  ODFS_ERROR FixupImage(unsigned fixupFlags, IImageStream** out) override;
  ODFS_ERROR AttachFileDataSource(const wchar_t* path, IFileDataSource* source) override;
  ODFS_ERROR GetAttachedFileDataSource(const wchar_t* path, IFileDataSource** out) override;

  // What a fix-up left: the tree with its layout records, the block tree and the counters.
  CVirtualDir* GetRoot() { return m_pRoot; }
  CSectorBlockContainer* GetPhysicalVolume() { return m_pVolume; }
  unsigned GetCapacity() const { return m_uCapacity; }
  unsigned long long GetNextUniqueID() const { return m_qNextUniqueID; }
  unsigned GetFileCount() const { return m_uFiles; }
  unsigned GetDirCount() const { return m_uDirs; }
  // A real-time file of the recording format (file type 249).
  bool IsRealTime(CVirtualFile* file) const;

 private:
  bool WOFS() const { return (m_volume.byWOFSFlags & 1) != 0; }
  unsigned char Flags() const { return m_volume.byLayoutFlags; }
  unsigned short Revision() const { return WOFS() ? 0x0250 : m_volume.wUDFRevision; }
  ODFS_ERROR Lookup(const std::wstring& path, CVirtualNode** out);
  ODFS_ERROR GetParentDir(const std::wstring& path, CVirtualDir** dir, std::wstring* last);
  ODFS_ERROR AddNode(const wchar_t* path, const wchar_t* localFile, bool directory);
  // The file at the path, held; a directory there is refused with the operation's name.
  ODFS_ERROR LookupFile(const wchar_t* path, const wchar_t* where, CAutoRefPtr<CVirtualNode>* hold);
  ODFS_ERROR CreateSkeleton();
  void PlacementOf(CVirtualFile* file, unsigned* alignment, unsigned* unit) const;

  // Layout.
  ODFS_ERROR AddSectorsToPhysicalVolume();
  ODFS_ERROR AddSectorsToPartition(unsigned fixupFlags);
  ODFS_ERROR AddSectorsRecursive(CVirtualDir* dir);
  ODFS_ERROR PlaceICB(CSectorBlock* icb, ODFS::POSITION* at);
  ODFS_ERROR SplitAtMirror(unsigned mirrorStart, unsigned boundary);
  ODFS_ERROR RellocateAfterPartition(unsigned fixupFlags);
  ODFS_ERROR ShiftPartitionSectorsForDVDVideo();
  CSectorBlock* Find(SECTOR_BLOCK_TYPE type) { return m_pVolume ? m_pVolume->FindFromDescendant(type) : nullptr; }
  CInMemSectorBlock* AddInMem(CSectorBlockContainer* parent, SECTOR_BLOCK_TYPE type, unsigned address,
                              unsigned bytes, unsigned sectors, unsigned alignment, unsigned unit);
  CSectorBlockContainer* AddArea(CSectorBlockContainer* parent, SECTOR_BLOCK_TYPE type, unsigned address,
                                 unsigned total, unsigned alignment, unsigned unit);

  // Contents.
  ODFS_ERROR FillInMemSectors(unsigned fixupFlags);
  ODFS_ERROR FillVRSSectors(CInMemSectorBlock* vrs);
  ODFS_ERROR FillVDSSectors(CInMemSectorBlock* vds);
  ODFS_ERROR FillLVISSectors(CInMemSectorBlock* lvis);
  ODFS_ERROR FillAVDPSector(CInMemSectorBlock* anchor);
  ODFS_ERROR FillSparingTableSectors();
  ODFS_ERROR FillPartitionSectors();
  ODFS_ERROR FillFSDSectors();
  ODFS_ERROR FillMetadataRecursive(CVirtualDir* dir);
  ODFS_ERROR FillFileICB(CVirtualFile* file);
  ODFS_ERROR FillMetadataSectors();
  ODFS_ERROR FillSpaceBitmap();
  ODFS_ERROR FillVATSector();
  ODFS_ERROR FillVATICBSector(CInMemSectorBlock* block);
  ODFS_ERROR FillWOFSVolumeDescSector(CInMemSectorBlock* block);
  unsigned GetPartitionAllocatedCount();
  // The ICB address and reference of a metadata block (ICBs and the FSD).
  Extent MetadataExtent(CSectorBlock* block, unsigned length);
  unsigned EntryWrite(unsigned char* sector, UDF_FILETYPE type, unsigned short icbFlags, unsigned permissions,
                      unsigned short links, unsigned long long length, const udf_timestamp& c, const udf_timestamp& m,
                      const udf_timestamp& a, const udf_timestamp& t, unsigned long long uid,
                      const unsigned char* ads, unsigned adLength, unsigned location, bool forceExtended = false);

  ODFS_MEDIUM_INFO m_medium;
  ODFS_FILESYSTEM_VOLUME_INFO m_volume;
  unsigned m_uCapacity = 0;
  CAutoRefPtr<CVirtualDir> m_pRoot;
  CAutoRefPtr<CInMemSectorBlock> m_pEmbeddedVAT;
  CAutoRefPtr<CSectorBlockContainer> m_pVolume;
  CAutoRefPtr<CSectorBlockContainer> m_pSecondData;
  ODFS::POSITION m_lastICB = nullptr;
  unsigned long long m_qNextUniqueID = 0;
  unsigned m_uFiles = 0;
  unsigned m_uDirs = 0;
  unsigned m_uImageSize = 0;
  udf_timestamp m_now{};
};
