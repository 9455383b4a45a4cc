// Sector access over packet access, and the two packet caches a logical volume stacks over a
// medium: CMediumAccess turns sector ranges into packet reads and read-modify-writes;
// CCachedMediumAccess keeps sixteen write-through packets (direct-mapped by packet number) and
// one write-back packet; CTrackCachedMediumAccess holds back the packet at a track's write
// position on sequential media, so that it may still change, and fills gaps in front of a write.
// None of them locks: a logical volume uses them from one thread at a time. Each holds one
// reference to the access below; destroying a cache writes nothing (FlushMediumCache does).
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/drive/media/medium_interfaces.h"

class CMediumAccess : public CRefCountImpl {
 public:
  explicit CMediumAccess(IMediumPacketAccess* below);
  ~CMediumAccess() override;
  CMediumAccess(const CMediumAccess&) = delete;
  CMediumAccess& operator=(const CMediumAccess&) = delete;

  // count sectors from lba; the first failed packet read is returned.
  ODFS_ERROR Read(unsigned lba, unsigned char* data, unsigned count, unsigned accessMode);
  // count sectors at lba. A packet the range covers only in part is read first; when that read
  // fails, the packet is taken as zeros only while it is unwritten (its track's next writable
  // address valid and not above it), otherwise the read error is returned and nothing written.
  // The packets are written with the access mode and write flags 0.
  ODFS_ERROR Write(unsigned lba, const unsigned char* data, unsigned count, unsigned accessMode,
                   unsigned char writeFlags);

 private:
  IMediumPacketAccess* m_below;
};

class CCachedMediumAccess : public IMediumPacketAccess, public CRefCountImpl {
 public:
  struct CACHE_INFO {
    uint32_t uLBA = ODFS_INVALID_LBA;  // the first sector of the packet held, or empty
    CSectorBuffer buffer{0};
    uint8_t bWriteFlags = 0;
    uint8_t bDirty = 0;  // only the write-back slot is ever dirty
  };
  static constexpr unsigned kDataSlots = 16;

  CCachedMediumAccess(IMediumPacketAccess* below, ODFS_ERROR& err);
  ~CCachedMediumAccess() override;
  ODFS_REFCOUNT_FORWARDS

  unsigned GetPacketLength() override;
  // Mode 1 goes through the write-back slot, mode 0 through the packet's data slot, mode 2 past
  // both (a packet either slot holds is served from it). The write-back slot holds the newest
  // copy of its packet, so a read in any mode serves it from there.
  ODFS_ERROR ReadPacket(unsigned lba, unsigned char* data, unsigned accessMode) override;
  // Mode 1 takes the packet into the write-back slot (writing out the one it held); mode 0
  // writes through the data slot; mode 2 writes past both. A write in mode 0 or 2 that reached
  // the medium takes its packet out of the write-back slot; a data slot whose write failed is
  // emptied.
  ODFS_ERROR WritePacket(unsigned lba, const unsigned char* data, unsigned accessMode,
                         unsigned char writeFlags) override;
  ODFS_ERROR GetTrackInfoFromLBA(unsigned lba, ODFS_MEDIUM_TRACK_INFO& info) override;
  ODFS_ERROR GetAllTrackInfo(ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks) override;
  ODFS_ERROR ReserveTrackLBA(unsigned lba) override;
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& blocks) override;
  unsigned char IsReadOnlyMedium() override;
  unsigned char IsModified() override;
  unsigned char IsOverwritten() override;
  void ClearOverwriteStatus() override;
  // Writes a dirty write-back slot out (it stays dirty when that fails), then flushes below.
  ODFS_ERROR FlushMediumCache() override;

 private:
  ODFS_ERROR Usable(const char* operation);
  CACHE_INFO& DataSlot(unsigned lba) { return m_slots[(lba / m_packet) % kDataSlots]; }
  ODFS_ERROR ReadIntoCache(unsigned lba, unsigned accessMode, bool blankAllowed);
  ODFS_ERROR WriteOut(CACHE_INFO& slot);

  IMediumPacketAccess* m_below = nullptr;
  unsigned m_packet = 0;
  CACHE_INFO m_writeBack;
  CACHE_INFO m_slots[kDataSlots];
};

class CTrackCachedMediumAccess : public CRefCountImpl, public IMediumPacketAccess {
 public:
  // Options: a gap in front of a write becomes a track reservation instead of zero packets.
  static constexpr unsigned kReserveGaps = 0x1;
  // Overwrites keep the caller's write flags (else they are written with flags 0).
  static constexpr unsigned kKeepOverwriteFlags = 0x2;
  // Every call goes straight through.
  static constexpr unsigned kNoCaching = 0x4;

  struct TRACK_CACHE_INFO {
    CSectorBuffer buffer{0};
    uint8_t bWriteFlags = 0;
  };

  CTrackCachedMediumAccess(IMediumPacketAccess* below, unsigned options, ODFS_ERROR& err);
  ~CTrackCachedMediumAccess() override;
  ODFS_REFCOUNT_FORWARDS

  unsigned GetPacketLength() override;
  ODFS_ERROR ReadPacket(unsigned lba, unsigned char* data, unsigned accessMode) override;
  ODFS_ERROR WritePacket(unsigned lba, const unsigned char* data, unsigned accessMode,
                         unsigned char writeFlags) override;
  // The answers from below, a track shown as written where a packet is held at its next writable
  // address.
  ODFS_ERROR GetTrackInfoFromLBA(unsigned lba, ODFS_MEDIUM_TRACK_INFO& info) override;
  ODFS_ERROR GetAllTrackInfo(ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks) override;
  ODFS_ERROR ReserveTrackLBA(unsigned lba) override;
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& blocks) override;
  unsigned char IsReadOnlyMedium() override;
  unsigned char IsModified() override;
  unsigned char IsOverwritten() override { return m_bOverwritten; }
  void ClearOverwriteStatus() override { m_bOverwritten = 0; }
  ODFS_ERROR FlushMediumCache() override;
  // Writes the held packets below in bucket order, then insertion order. The first that fails
  // is reported, and it and those after it stay held.
  ODFS_ERROR FlushTrackCache();

 private:
  void ShowHeld(ODFS_MEDIUM_TRACK_INFO& track);

  IMediumPacketAccess* m_below = nullptr;
  unsigned m_packet = 0;
  const unsigned m_options;
  ODFS::CMap<TRACK_CACHE_INFO, 13> m_held;
  uint8_t m_bModified = 0;
  uint8_t m_bOverwritten = 0;
  CSectorBuffer m_zero;  // a zero packet for padding
};
