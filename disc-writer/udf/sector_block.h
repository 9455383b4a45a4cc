// A disc image under construction as a tree of sector blocks: runs of 2048-byte sectors with a
// kind, an address inside their parent, sectors that hold content and sectors reserved.
// Containers place their children one after the other; leaves supply sector data from memory
// or from a file of the image's tree. The parent holds its children; a child only points back.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"

class CVirtualFile;

enum SECTOR_BLOCK_TYPE : uint32_t {
  SBT_PHYSICAL_VOLUME = 0,
  SBT_VRS_AREA = 1,
  SBT_VRS = 2,
  SBT_MAIN_VDS_AREA = 3,
  SBT_MAIN_VDS = 4,
  SBT_RESERVE_VDS_AREA = 5,
  SBT_RESERVE_VDS = 6,
  SBT_LVIS_AREA = 7,
  SBT_LVIS = 8,
  SBT_AVDP_FIRST = 9,
  SBT_SPARING_AREA = 10,
  SBT_SPARING_TABLE_1 = 11,
  SBT_SPARING_TABLE_2 = 12,
  SBT_SPARE_PACKETS = 13,
  SBT_PARTITION = 14,
  SBT_METADATA_AREA = 15,
  SBT_FILE_DATA_AREA = 16,
  SBT_FSD = 17,
  SBT_ICB = 18,
  SBT_DIRECTORY_DATA = 19,
  SBT_METADATA_FILE_ICBS = 20,
  SBT_SPACE_BITMAP = 21,
  SBT_METADATA_BITMAP = 22,
  SBT_METADATA_MIRROR = 23,
  SBT_AVDP_SECOND = 24,
  SBT_AVDP_LAST = 25,
  SBT_ISO9660_AREA = 26,
  SBT_ISO9660_DIRECTORY = 27,
  SBT_ISO9660_PATH_TABLE_L = 28,
  SBT_ISO9660_PATH_TABLE_M = 29,
  SBT_FILE_DATA = 30,
  SBT_STREAM_DIRECTORY_ICB = 31,
  SBT_STREAM_DIRECTORY_DATA = 32,
  SBT_NON_ALLOCATABLE_SPACE_ICB = 33,
  SBT_VAT = 34,
  SBT_WOFS_VOLUME_DESCRIPTOR = 35,
  SBT_WOFS_RESERVED = 36,
  SBT_METADATA_COPY = 37,
};

// The container kinds that searches and flattening descend into.
bool IsSectorBlockArea(SECTOR_BLOCK_TYPE type);

class CSectorBlockContainer;

class CSectorBlock : public CRefCountImpl {
 public:
  CSectorBlock(SECTOR_BLOCK_TYPE type, CSectorBlockContainer* parent, unsigned address, unsigned total,
               unsigned alignment, unsigned allocationUnit);

  // Content count n; the total grows to n when smaller.
  virtual ODFS_ERROR SetContentCount(unsigned n);
  // Total = n rounded up to the allocation unit (0 stays 0).
  virtual ODFS_ERROR SetTotalCount(unsigned n);
  virtual ODFS_ERROR PrepareImageData() = 0;
  virtual ODFS_ERROR GetImageData(unsigned first, unsigned char* buffer, unsigned count) = 0;
  virtual ODFS_ERROR DiscardImageData() = 0;

  // The address relative to the nearest ancestor of that type (SBT_PHYSICAL_VOLUME: the
  // absolute sector); 0xFFFFFFFF without one.
  unsigned GetRelativeAddressFrom(SECTOR_BLOCK_TYPE ancestor) const;

  SECTOR_BLOCK_TYPE GetType() const { return m_type; }
  CSectorBlockContainer* GetParent() const { return m_pParent; }
  void SetParent(CSectorBlockContainer* parent) { m_pParent = parent; }
  unsigned GetAddress() const { return m_uAddress; }
  void SetAddress(unsigned address) { m_uAddress = address; }
  unsigned GetContentCount() const { return m_uContentCount; }
  unsigned GetTotalCount() const { return m_uTotalCount; }
  unsigned GetAlignment() const { return m_uAlignment; }
  unsigned GetAllocationUnit() const { return m_uAllocationUnit; }

 protected:
  SECTOR_BLOCK_TYPE m_type;
  CSectorBlockContainer* m_pParent;
  unsigned m_uAddress;
  unsigned m_uContentCount = 0;
  unsigned m_uTotalCount = 0;
  unsigned m_uAlignment;
  unsigned m_uAllocationUnit;
};

class CSectorBlockContainer : public CSectorBlock {
 public:
  using CSectorBlock::CSectorBlock;
  ~CSectorBlockContainer() override;

  // Appends the block (its parent becomes this); its list position, null when memory ran out.
  ODFS::POSITION AddChild(CSectorBlock* block);
  ODFS::POSITION InsertChildAfter(ODFS::POSITION position, CSectorBlock* block);
  ODFS::POSITION InsertChildBefore(ODFS::POSITION position, CSectorBlock* block);
  // This container when of the type, else the first child of the type, else the first match in
  // the area children in order; null for none.
  CSectorBlock* FindFromDescendant(SECTOR_BLOCK_TYPE type);
  // Places every child at the running count rounded up to its alignment; the content count
  // becomes the end of the last.
  ODFS_ERROR ReplaceChildrenAndResize();

  ODFS_ERROR PrepareImageData() override { return ODFS_SUCCESS; }
  ODFS_ERROR GetImageData(unsigned, unsigned char*, unsigned) override { return ODFS_SUCCESS; }
  ODFS_ERROR DiscardImageData() override { return ODFS_SUCCESS; }

  ODFS::CMyList<CSectorBlock*>& GetChildren() { return m_children; }

 private:
  // The list holds one reference on each child.
  ODFS::CMyList<CSectorBlock*> m_children;
};

class CInMemSectorBlock : public CSectorBlock {
 public:
  CInMemSectorBlock(SECTOR_BLOCK_TYPE type, CSectorBlockContainer* parent, unsigned address, unsigned contentSize,
                    unsigned total, unsigned alignment, unsigned allocationUnit, ODFS_ERROR& error);

  // Also sizes the bytes to n sectors.
  ODFS_ERROR SetContentCount(unsigned n) override;
  ODFS_ERROR SetContentSize(unsigned bytes);
  unsigned GetContentSize() const { return m_uContentSize; }
  // count sectors from sector `first`, growing the bytes as needed; the content count stays.
  ODFS_ERROR SetImageData(unsigned first, const unsigned char* data, unsigned count);
  unsigned char* GetData() { return m_data.GetData(); }

  ODFS_ERROR PrepareImageData() override { return ODFS_SUCCESS; }
  // Sectors below the content count, zeros for the rest of the request.
  ODFS_ERROR GetImageData(unsigned first, unsigned char* buffer, unsigned count) override;
  ODFS_ERROR DiscardImageData() override { return ODFS_SUCCESS; }

 private:
  ODFS::CMyArray<unsigned char> m_data;
  unsigned m_uContentSize = 0;
};

// Sectors of a file of the image's tree (which must outlive the block), from byte `offset` on,
// `length` bytes (~0ull: to the end). The bytes of the last sector behind the file's end are
// delivered as zeros.
class CFileSectorBlock : public CSectorBlock {
 public:
  CFileSectorBlock(CSectorBlockContainer* parent, unsigned address, CVirtualFile* file, unsigned long long offset,
                   unsigned long long length, ODFS_ERROR& error, unsigned alignment = 1, unsigned allocationUnit = 1);

  ODFS_ERROR PrepareImageData() override;
  ODFS_ERROR GetImageData(unsigned first, unsigned char* buffer, unsigned count) override;
  ODFS_ERROR DiscardImageData() override;

  CVirtualFile* GetFile() const { return m_pFile; }
  unsigned long long GetBytes() const { return m_qBytes; }

 private:
  CVirtualFile* m_pFile;
  unsigned long long m_qOffset;
  unsigned long long m_qLength;
  unsigned long long m_qBytes = 0;  // the bytes the block holds
};

// Clears bits first .. first + count - 1 of a space bitmap (bit k: bit k % 8 of byte k / 8).
void ClearBits(unsigned char* bitmap, unsigned first, unsigned count);
