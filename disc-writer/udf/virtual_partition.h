// The virtual partition of a volume closed with a Virtual Allocation Table: partition reference
// 1, whose blocks are translated into blocks of the physical partition by the VAT file recorded
// in the disc's last sector. The VAT is read once at creation; the partition only reads (a
// volume with a VAT is always mounted read-only). No lock: the logical volume serialises it.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/udf/allocator.h"
#include "disc-writer/udf/extents.h"
#include "disc-writer/udf/partition_access.h"
#include "disc-writer/udf/volume_integrity.h"

class CICB;

class CVirtualPartition : public CRefCountImpl, public IPartitionAccess {
 public:
  // Opens the VAT's file entry at vatICB in the physical partition (a File Entry, or an
  // Extended File Entry of file type 248) and reads the table. A table larger than 4 bytes per
  // block of the physical partition plus its header, or a header length below 152 or past the
  // file, is refused (ODFS_E_INCONSISTENT_VOLUME).
  CVirtualPartition(IPartitionAccess* physical, IVolumeIntegrity* integrity, unsigned char readOnly,
                    const LBAddress& vatICB, ODFS_ERROR& error);
  ~CVirtualPartition() override;
  ODFS_REFCOUNT_FORWARDS

  unsigned char IsOverwritable() override { return m_pPhysical->IsOverwritable(); }
  unsigned GetPacketLength() override { return m_pPhysical->GetPacketLength(); }
  unsigned short GetPartitionReferenceNumber() override { return 1; }
  unsigned GetDefaultExtentType() override { return 1; }
  ODFS_ERROR ReadFromRegion(unsigned char* buffer, unsigned length, unsigned* bytesRead, const CRegion& region,
                            unsigned long long offset, unsigned accessFlags) override;
  ODFS_ERROR WriteToRegion(const unsigned char* data, unsigned length, unsigned* bytesWritten, const CRegion& region,
                           unsigned long long offset, unsigned accessFlags, unsigned char writeFlags,
                           ODFS::CMyList<CRegion>& defectiveRegions) override;
  ODFS_ERROR SetTotalSize(unsigned blocks) override;
  unsigned GetTotalSize() override { return m_pPhysical->GetTotalSize(); }
  unsigned GetMaximumSize() override { return m_pPhysical->GetMaximumSize(); }
  unsigned char IsModified() override { return 0; }
  ODFS_ERROR FlushCache(unsigned flags) override;
  ODFS_ERROR GetAllocator(IAllocator** out) override;
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) override;
  unsigned GetLeastBlockBoundaryLBN(const LBAddress&, unsigned) override { return 0xFFFFFFFFu; }

  // The physical block of a virtual block; ODFS_E_INVALID_ADDRESS past the table's entries.
  ODFS_ERROR VirtualAddressToLBN(unsigned virtualBlock, LBAddress& out);
  unsigned GetEntryCount() const { return m_uEntries; }

 private:
  CAutoRefPtr<IPartitionAccess> m_pPhysical;
  CAutoRefPtr<IAllocator> m_pAllocator;
  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
  CAutoRefPtr<CICB> m_pVATICB;
  CAutoRefPtr<IExtentAccess> m_pVATExtent;
  LBAddress m_vatAddress;
  uint8_t m_bReadOnly;
  std::vector<unsigned char> m_vat;
  uint32_t m_uHeaderLength = 152;
  uint32_t m_uEntries = 0;
};
