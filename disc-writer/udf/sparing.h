// Sparing of a sparable partition: CSparingTable keeps the relocations of defective packets to
// spare packets (loaded from the first sound copy of the table on the disc, written back to
// every copy), translates addresses and hands out spares; CSparedMediumAccess is the packet
// access between a partition and the medium that reads and writes through the table and
// retries a write that failed on a defective packet on a fresh spare. Neither has a lock: the
// logical volume serialises its callers.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/drive/media/medium_interfaces.h"
#include "disc-writer/udf/volume_descriptors.h"

struct SPARING_TABLE_ELEMENT {
  uint32_t uOriginalLocation;  // 0xFFFFFFFF: the spare is available; 0xFFFFFFF0: it is defective
  uint32_t uMappedLocation;
};
static_assert(sizeof(SPARING_TABLE_ELEMENT) == 8, "sparing table entry");

constexpr uint32_t SPARING_AVAILABLE = 0xFFFFFFFFu;
constexpr uint32_t SPARING_DEFECTIVE = 0xFFFFFFF0u;
constexpr uint32_t SPARING_MAX_RELOCATED = 0xFFFFFFEFu;

class CSparingTable : public CRefCountImpl {
 public:
  explicit CSparingTable(const udf_sparable_partition_map& map);

  // The first sector of the sparable partition: entries name a relocated packet by its place in
  // the partition and its spare by its sector on the medium; the blocks passed in and handed
  // out here are sectors of the medium.
  void SetPartitionStart(unsigned start) { m_uPartitionStart = start; }
  unsigned GetSparedAddress(unsigned block);
  // The first available sound spare becomes the packet's; 0xFFFFFFFF when none is left.
  unsigned AssignNewSparedAddress(unsigned block);
  ODFS_ERROR SetSparedAddressAsDefected(unsigned spareBlock);
  // The first copy that is a sound sparing table whose entries fit the table size; else the
  // last copy's error.
  ODFS_ERROR LoadSparingTable(IMediumPacketAccess* medium);
  ODFS_ERROR DumpSparingTable(IMediumPacketAccess* medium, unsigned short serial, unsigned short udfRevision);
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& out);
  void SetSparablePartitionMap(udf_sparable_partition_map& map, unsigned short partitionNumber,
                               unsigned short udfRevision);
  unsigned char IsModified() const { return m_bModified; }
  unsigned GetPacketLength() const { return m_uPacketLength; }
  unsigned GetTableCount() const { return m_locations.GetSize(); }
  const ODFS::CMyArray<unsigned int>& GetLocations() const { return m_locations; }
  const ODFS::CMyArray<SPARING_TABLE_ELEMENT>& GetEntries() const { return m_entries; }

  ODFS_ERROR ReadSparingTable(IMediumPacketAccess* medium, unsigned location, CSectorBuffer& buffer, unsigned size);
  ODFS_ERROR WriteSparingTable(IMediumPacketAccess* medium, unsigned location, CSectorBuffer& buffer, unsigned size);

 private:
  ODFS_ERROR LoadOne(IMediumPacketAccess* medium, unsigned location);
  // The buffer sized to the k whole packets of n blocks that hold size bytes.
  ODFS_ERROR SizeForPackets(IMediumPacketAccess* medium, CSectorBuffer& buffer, unsigned size, const char* operation,
                            unsigned& n, unsigned& k);
  void RegisterSparingInfo(const unsigned char* data, unsigned length, unsigned firstIndex);

  ODFS::CMyArray<unsigned int> m_locations;
  uint32_t m_uTableSize;
  uint32_t m_uPacketLength;
  uint32_t m_uPartitionStart = 0;
  ODFS::CMyArray<SPARING_TABLE_ELEMENT> m_entries;
  ODFS::CMap<unsigned int, 13u> m_map;
  uint8_t m_bModified = 0;
};

class CSparedMediumAccess : public CRefCountImpl, public IMediumPacketAccess {
 public:
  // Loads the table from the medium; its error is the constructor's.
  CSparedMediumAccess(IMediumPacketAccess* medium, CSparingTable* table, unsigned short serial,
                      unsigned short udfRevision, ODFS_ERROR& error);
  ODFS_REFCOUNT_FORWARDS

  unsigned GetPacketLength() override { return m_pMedium->GetPacketLength(); }
  ODFS_ERROR ReadPacket(unsigned lba, unsigned char* data, unsigned accessMode) override;
  ODFS_ERROR WritePacket(unsigned lba, const unsigned char* data, unsigned accessMode,
                         unsigned char writeFlags) override;
  ODFS_ERROR GetTrackInfoFromLBA(unsigned lba, ODFS_MEDIUM_TRACK_INFO& info) override {
    return m_pMedium->GetTrackInfoFromLBA(lba, info);
  }
  ODFS_ERROR GetAllTrackInfo(ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks) override {
    return m_pMedium->GetAllTrackInfo(tracks);
  }
  ODFS_ERROR ReserveTrackLBA(unsigned lba) override { return m_pMedium->ReserveTrackLBA(lba); }
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& blocks) override {
    return m_pTable->GetDefectiveBlocks(blocks);
  }
  unsigned char IsReadOnlyMedium() override { return m_pMedium->IsReadOnlyMedium(); }
  unsigned char IsModified() override { return m_pMedium->IsModified() || m_pTable->IsModified(); }
  unsigned char IsOverwritten() override { return m_pMedium->IsOverwritten(); }
  void ClearOverwriteStatus() override { m_pMedium->ClearOverwriteStatus(); }
  // Writes a changed table to every copy first.
  ODFS_ERROR FlushMediumCache() override;

 private:
  CAutoRefPtr<IMediumPacketAccess> m_pMedium;
  CAutoRefPtr<CSparingTable> m_pTable;
  uint16_t m_wSerial;
  uint16_t m_wRevision;
};
