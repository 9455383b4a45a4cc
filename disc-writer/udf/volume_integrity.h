// The in-memory copy of a mounted volume's logical volume integrity descriptor (LVID): the next
// unique id, the counts of files and directories, the free space and size of each partition,
// the recording time. CVolumeIntegrity (rewritable media) writes every change back in place
// over the active LVID; CWriteOnceVolumeIntegrity remembers changes and appends one new LVID at
// the next writable address on Fixup; CReadOnlyVolumeIntegrity passes queries through and
// refuses changes. No lock of its own: the logical volume's lock covers every call. Each object
// holds one reference to its packet access.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/medium_interfaces.h"
#include "disc-writer/udf/extent_types.h"

class IVolumeIntegrity : public virtual IRefCount {
 public:
  // The Maximum UDF Write Revision recorded.
  virtual unsigned short GetUDFRevision() const = 0;
  virtual unsigned short GetTagSerialNumber() const = 0;
  // The next unique id to hand out.
  virtual unsigned long long GetUniqueID() const = 0;
  // id = the next unique id; the stored one becomes the larger of id + 1 and 16.
  virtual ODFS_ERROR IncrementUniqueID(unsigned long long& id) = 0;
  virtual unsigned GetFileCount() const = 0;
  virtual ODFS_ERROR IncrementFileCount(unsigned& count) = 0;
  // A count at 0 stays 0.
  virtual ODFS_ERROR DecrementFileCount(unsigned& count) = 0;
  virtual unsigned GetDirCount() const = 0;
  virtual ODFS_ERROR IncrementDirCount(unsigned& count) = 0;
  virtual ODFS_ERROR DecrementDirCount(unsigned& count) = 0;
  virtual ODFS_ERROR SetLastRecordedTime(const ODFS_FILESYSTEM_TIMESTAMP& time) = 0;
  // Partition indexes beyond the recorded partitions: ODFS_E_INVALID_ARG (queries answer 0).
  // Free space does not change on a volume of access type below 2.
  virtual ODFS_ERROR SetFreeBlocks(unsigned blocks, unsigned short partition) = 0;
  virtual unsigned GetFreeBlocks(unsigned short partition) const = 0;
  virtual ODFS_ERROR SetTotalBlocks(unsigned blocks, unsigned short partition) = 0;
  virtual unsigned GetTotalBlocks(unsigned short partition) const = 0;
  virtual bool IsModified() const = 0;
  virtual ODFS_ERROR Fixup() = 0;
  // The sector of the LVID read and written; 0 when none.
  virtual unsigned GetActiveDescLBA() const = 0;
};

// The shared implementation; a subclass commits changes in WriteVIS.
class CVolumeIntegrityImpl : public CRefCountImpl, public IVolumeIntegrity {
 public:
  ODFS_REFCOUNT_FORWARDS

  unsigned short GetUDFRevision() const override;
  unsigned short GetTagSerialNumber() const override { return m_wTagSerialNumber; }
  unsigned long long GetUniqueID() const override;
  ODFS_ERROR IncrementUniqueID(unsigned long long& id) override;
  unsigned GetFileCount() const override;
  ODFS_ERROR IncrementFileCount(unsigned& count) override;
  ODFS_ERROR DecrementFileCount(unsigned& count) override;
  unsigned GetDirCount() const override;
  ODFS_ERROR IncrementDirCount(unsigned& count) override;
  ODFS_ERROR DecrementDirCount(unsigned& count) override;
  ODFS_ERROR SetLastRecordedTime(const ODFS_FILESYSTEM_TIMESTAMP& time) override;
  ODFS_ERROR SetFreeBlocks(unsigned blocks, unsigned short partition) override;
  unsigned GetFreeBlocks(unsigned short partition) const override;
  ODFS_ERROR SetTotalBlocks(unsigned blocks, unsigned short partition) override;
  unsigned GetTotalBlocks(unsigned short partition) const override;
  bool IsModified() const override { return m_bModified; }
  unsigned GetActiveDescLBA() const override { return m_uActiveDescLBA; }

  virtual ODFS_ERROR WriteVIS() = 0;

  // Reads the integrity sequence: the sectors of the sequence extent (clipped to the recorded
  // size of the medium) packet by packet until a sector that is no LVID, or one of Integrity
  // Type Close, or the extent's end; the last LVID met becomes the active one. An LVID whose
  // tables and implementation use do not lie inside its CRC length is no LVID.
  ODFS_ERROR ReadVIS();
  // A complete LVID of this copy with the current time, tagged for sector lba, into the zeroed
  // 2048-byte buffer.
  void DumpVIS(unsigned char* buffer, unsigned lba);

 protected:
  CVolumeIntegrityImpl(IMediumPacketAccess* access, const RawExtent& sequence, ODFS_FILESYSTEM_ACCESS_TYPE accessType,
                       unsigned short serial);
  ODFS_ERROR ChangeCount(unsigned offset, int delta, unsigned& count, const char* operation);
  // A fresh LVID of this copy written at lba (one sector, through sector read-modify-write).
  ODFS_ERROR WriteDescriptor(unsigned lba, unsigned accessMode, const char* className);

  static constexpr unsigned kHeaderSize = 80;
  static constexpr unsigned kImplementationUseSize = 46;

  CAutoRefPtr<IMediumPacketAccess> m_pMediumAccess;
  RawExtent m_sequenceExtent;
  uint32_t m_uReadStart = 0xFFFFFFFFu;
  uint32_t m_uReadLength = 0;
  ODFS_FILESYSTEM_ACCESS_TYPE m_accessType;
  uint16_t m_wTagSerialNumber;
  uint32_t m_uActiveDescLBA = 0;
  unsigned char m_header[kHeaderSize] = {};
  ODFS::CMyArray<uint32_t> m_freeSpaceTable;
  ODFS::CMyArray<uint32_t> m_sizeTable;
  unsigned char m_implementationUse[kImplementationUseSize] = {};
  bool m_bModified = false;

 private:
  bool CopyLVID(const unsigned char* sector);
  uint32_t PartitionCount() const;
};

class CVolumeIntegrity : public CVolumeIntegrityImpl {
 public:
  CVolumeIntegrity(IMediumPacketAccess* access, const RawExtent& sequence, ODFS_FILESYSTEM_ACCESS_TYPE accessType,
                   unsigned short serial, ODFS_ERROR& error);
  // Writes the LVID in place (the modified flag goes up).
  ODFS_ERROR WriteVIS() override;
  // When modified: one last rewrite with the current time; the flag goes down.
  ODFS_ERROR Fixup() override;
};

class CWriteOnceVolumeIntegrity : public CVolumeIntegrityImpl {
 public:
  // endLimit: the sector one past the data partition.
  CWriteOnceVolumeIntegrity(IMediumPacketAccess* access, const RawExtent& sequence,
                            ODFS_FILESYSTEM_ACCESS_TYPE accessType, unsigned short serial, unsigned endLimit,
                            ODFS_ERROR& error);
  // Only remembers: the modified flag goes up.
  ODFS_ERROR WriteVIS() override;
  // When modified: appends one LVID at the next writable address N of the last track, its free
  // space the sectors from N to the end limit less 48 (0 when fewer are left), and makes it the
  // active one. Fewer than 32 sectors left, no track or no next writable address:
  // ODFS_E_INVALID_MEDIUM_STATUS, nothing written.
  ODFS_ERROR Fixup() override;

 private:
  uint32_t m_uEndLimit;
};

class CReadOnlyVolumeIntegrity : public CRefCountImpl, public IVolumeIntegrity {
 public:
  explicit CReadOnlyVolumeIntegrity(IVolumeIntegrity* wrapped);
  ODFS_REFCOUNT_FORWARDS

  unsigned short GetUDFRevision() const override { return m_wrapped->GetUDFRevision(); }
  unsigned short GetTagSerialNumber() const override { return m_wrapped->GetTagSerialNumber(); }
  unsigned long long GetUniqueID() const override { return m_wrapped->GetUniqueID(); }
  unsigned GetFileCount() const override { return m_wrapped->GetFileCount(); }
  unsigned GetDirCount() const override { return m_wrapped->GetDirCount(); }
  unsigned GetFreeBlocks(unsigned short partition) const override { return m_wrapped->GetFreeBlocks(partition); }
  unsigned GetTotalBlocks(unsigned short partition) const override { return m_wrapped->GetTotalBlocks(partition); }
  bool IsModified() const override { return m_wrapped->IsModified(); }
  unsigned GetActiveDescLBA() const override { return m_wrapped->GetActiveDescLBA(); }

  // Every change: ODFS_E_READ_ONLY_MEDIUM, nothing changed.
  ODFS_ERROR IncrementUniqueID(unsigned long long& id) override;
  ODFS_ERROR IncrementFileCount(unsigned& count) override;
  ODFS_ERROR DecrementFileCount(unsigned& count) override;
  ODFS_ERROR IncrementDirCount(unsigned& count) override;
  ODFS_ERROR DecrementDirCount(unsigned& count) override;
  ODFS_ERROR SetLastRecordedTime(const ODFS_FILESYSTEM_TIMESTAMP& time) override;
  ODFS_ERROR SetFreeBlocks(unsigned blocks, unsigned short partition) override;
  ODFS_ERROR SetTotalBlocks(unsigned blocks, unsigned short partition) override;
  ODFS_ERROR Fixup() override;

 private:
  CAutoRefPtr<IVolumeIntegrity> m_wrapped;
};
