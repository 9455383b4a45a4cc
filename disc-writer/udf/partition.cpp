#include "disc-writer/udf/partition.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/udf/pseudo_overwritable_allocator.h"
#include "disc-writer/udf/rw_bitmap_access.h"
#include "disc-writer/udf/udf_descriptor.h"

namespace {

constexpr uint64_t kSector = ODFS_SECTOR_SIZE;

// Write errors that no skipping gets past.
bool unskippable(ODFS_ERROR err) {
  return err == ODFS_E_UNKNOWN_MEDIUM || err == ODFS_E_READ_ONLY_MEDIUM || err == ODFS_E_INVALID_MEDIUM_ADDRESS ||
         err == ODFS_E_UNSKIPPABLE_WRITE_ERROR || err == ODFS_E_NO_MEDIUM;
}

// Reading a packet, copying into it and writing it back, for the unaligned head and tail of a
// write; a packet whose old contents cannot be read is taken as zeros.
ODFS_ERROR write_partial(IMediumPacketAccess* access, CSectorBuffer& buffer, unsigned lba, unsigned inPacket,
                         const unsigned char* data, unsigned length, unsigned accessFlags, unsigned char writeFlags) {
  const unsigned packetBytes = buffer.GetCount() * ODFS_SECTOR_SIZE;
  if (access->ReadPacket(lba, buffer.GetData(), accessFlags) != ODFS_SUCCESS)
    std::memset(buffer.GetData(), 0, packetBytes);
  std::memcpy(buffer.GetData() + inPacket, data, length);
  return access->WritePacket(lba, buffer.GetData(), accessFlags, writeFlags);
}

enum Row { kNull, kNormal, kAppendable, kError, kUnknown };

// The allocator a medium's kind and status call for, its unit (sectors) and, for the rows that
// refuse a status, which row it was.
struct AllocatorRow {
  Row choice = kNull;
  unsigned unit = 16;
  int errorRow = 0;
  bool rwBitmap = false;
};

AllocatorRow allocator_row(const ODFS_MEDIUM_INFO& info) {
  AllocatorRow r;
  auto by_status = [&](Row complete, Row incomplete, Row other) {
    return info.eStatus == ODFS_MEDIUM_STATUS_COMPLETE     ? complete
           : info.eStatus == ODFS_MEDIUM_STATUS_INCOMPLETE ? incomplete
                                                           : other;
  };
  switch (info.eMediumType) {
    case ODFS_MEDIUM_TYPE_DVD_ROM: r.choice = kNull; break;
    case ODFS_MEDIUM_TYPE_DVD_R:
    case ODFS_MEDIUM_TYPE_DVD_R_DL_SEQ:
    case ODFS_MEDIUM_TYPE_DVD_R_DL_JUMP:
      r.choice = by_status(kNull, kAppendable, kError);
      r.errorRow = 1;
      break;
    case ODFS_MEDIUM_TYPE_DVD_RAM: r.choice = kNormal; break;
    case ODFS_MEDIUM_TYPE_DVD_RW_RO:
    case ODFS_MEDIUM_TYPE_DVD_RW_SEQ:
    case ODFS_MEDIUM_TYPE_DVD_RW_DL:
      r.choice = by_status(kNormal, kAppendable, kError);
      r.errorRow = 2;
      r.rwBitmap = true;
      break;
    case ODFS_MEDIUM_TYPE_DVD_PLUS_RW:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_RW_DL:
      r.choice = by_status(kNormal, kAppendable, kError);
      r.errorRow = 3;
      break;
    case ODFS_MEDIUM_TYPE_DVD_PLUS_R:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_R_DL:
      r.choice = by_status(kNull, kAppendable, kError);
      r.errorRow = 4;
      break;
    case ODFS_MEDIUM_TYPE_BD_ROM:
      r.choice = kNull;
      r.unit = 32;
      break;
    case ODFS_MEDIUM_TYPE_BD_R_SRM:
    case ODFS_MEDIUM_TYPE_BD_R_RRM:
    case ODFS_MEDIUM_TYPE_BD_RE:
      r.choice = kNormal;
      r.unit = 32;
      break;
    default: r.choice = kUnknown; break;
  }
  return r;
}

}  // namespace

// ---- CPartitionImpl

CPartitionImpl::CPartitionImpl(IMedium* medium, IMediumPacketAccess* packetAccess, IVolumeIntegrity* integrity,
                               unsigned char readOnly, unsigned start, unsigned length, ODFS_ERROR& error)
    : m_pMedium(medium),
      m_pPacketAccess(packetAccess),
      m_pIntegrity(integrity),
      m_bReadOnly(readOnly),
      m_uStart(start),
      m_uLength(length) {
  if (!medium || !packetAccess || !integrity) {
    CDebugLog::DebugLog(1, "Invalid Arg in CPartitionImpl::CPartitionImpl()!!");
    error = ODFS_E_INVALID_ARG;
    return;
  }
  ODFS::CMyArray<USB_SECTOR_BLOCK> defects;
  error = packetAccess->GetDefectiveBlocks(defects);
  if (error != ODFS_SUCCESS) return;
  for (uint32_t i = 0; i < defects.GetSize(); ++i)
    if (defects[i].uStart >= start && !m_defects.AddTail(USB_SECTOR_BLOCK{defects[i].uStart - start, defects[i].uCount})) {
      error = ODFS_E_NO_MEMORY;
      return;
    }
}

CPartitionImpl::~CPartitionImpl() { ReleaseAllocator(); }

void CPartitionImpl::ReleaseAllocator() {
  // The allocator's last flush calls back into this partition, which must then see none.
  IAllocator* allocator = m_pAllocator.Detach();
  if (allocator) allocator->Release();
}

unsigned CPartitionImpl::LBNtoLBA(const LBAddress& address) {
  if (address.m_wPRefNum != GetPartitionReferenceNumber()) return 0xFFFFFFFFu;
  return m_uStart + address.m_uLBNumber;
}

LBAddress CPartitionImpl::LBAtoLBN(unsigned lba) {
  LBAddress out;
  if (lba >= m_uStart && static_cast<uint64_t>(lba) < static_cast<uint64_t>(m_uStart) + m_uLength) {
    out.m_uLBNumber = lba - m_uStart;
    out.m_wPRefNum = GetPartitionReferenceNumber();
  } else {
    out.m_uLBNumber = 0xFFFFFFFFu;
    out.m_wPRefNum = 0;
  }
  return out;
}

ODFS_ERROR CPartitionImpl::CheckRegion(const CRegion& region, const char* operation, unsigned& lba) {
  // An allocation descriptor of a foreign file entry may point anywhere: its blocks must lie in
  // this partition, or the access would reach descriptor sequences, anchors or another
  // partition.
  const uint64_t blocks =
      std::max<uint64_t>(region.m_uBlocks, (region.qContentSize + kSector - 1) / kSector);
  const uint64_t first = static_cast<uint64_t>(m_uStart) + region.m_address.m_uLBNumber;
  if (region.m_address.m_wPRefNum != GetPartitionReferenceNumber() || first >= 0xFFFFFFFFu ||
      static_cast<uint64_t>(region.m_address.m_uLBNumber) + blocks > GetAddressLimit()) {
    CDebugLog::DebugLog(1, "Invalid Address in CPartitionImpl::%s()!!: m_uLBNumber = 0x%08x, m_wPRefNum = %d", operation,
                        region.m_address.m_uLBNumber, region.m_address.m_wPRefNum);
    return ODFS_E_INVALID_ADDRESS;
  }
  lba = static_cast<unsigned>(first);
  return ODFS_SUCCESS;
}

ODFS_ERROR CPartitionImpl::ReadFromRegion(unsigned char* buffer, unsigned length, unsigned* bytesRead,
                                          const CRegion& region, unsigned long long offset, unsigned accessFlags) {
  if (bytesRead) *bytesRead = 0;
  if (length == 0) return ODFS_SUCCESS;
  if (!buffer || offset >= region.qContentSize) {
    CDebugLog::DebugLog(1, "Invalid Arg in CPartitionImpl::ReadFromRegion()!!: region.qContentSize = %lld, qOffset = %lld",
                        static_cast<long long>(region.qContentSize), static_cast<long long>(offset));
    return ODFS_E_INVALID_ARG;
  }
  unsigned first = 0;
  ODFS_ERROR err = CheckRegion(region, "ReadFromRegion", first);
  if (err != ODFS_SUCCESS) return err;
  const unsigned total = static_cast<unsigned>(std::min<uint64_t>(length, region.qContentSize - offset));
  const unsigned packet = GetPacketLength();
  const uint64_t packetBytes = packet * kSector;
  uint64_t p = first * kSector + offset;
  unsigned done = 0;
  if (p % packetBytes) {
    CSectorBuffer head(packet);
    if (head.GetCount() != packet) {
      CDebugLog::DebugLog(1, "No memory in CPartitionImpl::ReadFromRegion()(1) !!");
      return ODFS_E_NO_MEMORY;
    }
    err = m_pPacketAccess->ReadPacket(static_cast<unsigned>(p / packetBytes * packet), head.GetData(), accessFlags);
    if (err != ODFS_SUCCESS) return err;
    const unsigned inPacket = static_cast<unsigned>(p % packetBytes);
    const unsigned n = static_cast<unsigned>(std::min<uint64_t>(total, packetBytes - inPacket));
    std::memcpy(buffer, head.GetData() + inPacket, n);
    done += n;
    p += n;
  }
  while (total - done >= packetBytes) {
    err = m_pPacketAccess->ReadPacket(static_cast<unsigned>(p / kSector), buffer + done, ODFS_ACCESS_DIRECT);
    if (err != ODFS_SUCCESS) {
      if (bytesRead) *bytesRead = done;
      return err;
    }
    done += static_cast<unsigned>(packetBytes);
    p += packetBytes;
  }
  if (done < total) {
    CSectorBuffer tail(packet);
    if (tail.GetCount() != packet) {
      CDebugLog::DebugLog(1, "No memory in CPartitionImpl::ReadFromRegion()(2) !!");
      return ODFS_E_NO_MEMORY;
    }
    err = m_pPacketAccess->ReadPacket(static_cast<unsigned>(p / kSector), tail.GetData(), accessFlags);
    if (err != ODFS_SUCCESS) {
      if (bytesRead) *bytesRead = done;
      return err;
    }
    std::memcpy(buffer + done, tail.GetData(), total - done);
    done = total;
  }
  if (bytesRead) *bytesRead = done;
  return ODFS_SUCCESS;
}

ODFS_ERROR CPartitionImpl::WriteToRegion(const unsigned char* data, unsigned length, unsigned* bytesWritten,
                                         const CRegion& region, unsigned long long offset, unsigned accessFlags,
                                         unsigned char writeFlags, ODFS::CMyList<CRegion>& defectiveRegions) {
  if (bytesWritten) *bytesWritten = 0;
  if (!data) {
    CDebugLog::DebugLog(1, "Invalid Arg in CPartitionImpl::WriteToRegion()(1)!!");
    return ODFS_E_INVALID_ARG;
  }
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "CPartitionImpl::WriteToRegion() is invoked for readonly medium!!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  if (length == 0) return ODFS_SUCCESS;
  if (offset >= region.qContentSize) {
    CDebugLog::DebugLog(1, "Invalid Arg in CPartitionImpl::WriteToRegion()(2)!!: region.qContentSize = %lld, qOffset = %lld",
                        static_cast<long long>(region.qContentSize), static_cast<long long>(offset));
    return ODFS_E_INVALID_ARG;
  }
  unsigned first = 0;
  ODFS_ERROR err = CheckRegion(region, "WriteToRegion", first);
  if (err != ODFS_SUCCESS) return err;
  const unsigned total = static_cast<unsigned>(std::min<uint64_t>(length, region.qContentSize - offset));
  const unsigned packet = GetPacketLength();
  const uint64_t packetBytes = packet * kSector;
  const uint64_t regionEnd = first + (region.qContentSize + kSector - 1) / kSector;
  uint64_t p = first * kSector + offset;
  unsigned done = 0;

  if (p % packetBytes) {
    CSectorBuffer head(packet);
    if (head.GetCount() != packet) {
      CDebugLog::DebugLog(1, "No memory in CPartitionImpl::WriteToRegion()(1) !!");
      return ODFS_E_NO_MEMORY;
    }
    const unsigned inPacket = static_cast<unsigned>(p % packetBytes);
    const unsigned n = static_cast<unsigned>(std::min<uint64_t>(total, packetBytes - inPacket));
    err = write_partial(m_pPacketAccess, head, static_cast<unsigned>(p / packetBytes * packet), inPacket, data, n,
                        accessFlags, writeFlags);
    if (err != ODFS_SUCCESS) return err;
    done += n;
    p += n;
    if (done == total) {
      if (bytesWritten) *bytesWritten = done;
      StampRecordedTime();
      return ODFS_SUCCESS;
    }
  }

  // Whole packets; a skipped one moves the rest of the data one packet on, never past the
  // region's end.
  ODFS::CMyList<CRegion> skipped;
  uint64_t skippedSectors = 0;
  uint64_t lba = p / kSector;
  while (total - done >= packetBytes && lba + packet <= regionEnd) {
    if (skippedSectors && m_uLength / skippedSectors < 2001) break;
    err = m_pPacketAccess->WritePacket(static_cast<unsigned>(lba), data + done, ODFS_ACCESS_DIRECT, writeFlags);
    if (err == ODFS_SUCCESS) {
      done += static_cast<unsigned>(packetBytes);
      lba += packet;
      continue;
    }
    CDebugLog::DebugLog(2, "Defect Block is found in CPartitionImpl::WriteToRegion()!!: uStartLBA = 0x%08x",
                        static_cast<unsigned>(lba));
    if (!(writeFlags & ODFS_WRITE_SKIPPABLE) || unskippable(err)) {
      if (bytesWritten) *bytesWritten = done;
      return err;
    }
    CRegion defect;
    defect.m_address = LBAtoLBN(static_cast<unsigned>(lba));
    defect.m_address.m_wPRefNum = region.m_address.m_wPRefNum;
    defect.qContentSize = packetBytes;
    defect.m_uBlocks = packet;
    if (!skipped.AddTail(defect) || !defectiveRegions.AddTail(defect)) return ODFS_E_NO_MEMORY;
    skippedSectors += packet;
    lba += packet;
  }
  if (!skipped.IsEmpty()) {
    const unsigned defective = AddDefectiveBlocks(skipped);
    if (defective && m_uLength / defective <= 2000) {
      CDebugLog::DebugLog(1, "Too many Defect Blocks are found in CPartitionImpl::WriteToRegion()!!: uDefectedSize = 0x%08x",
                          defective);
      if (bytesWritten) *bytesWritten = done;
      return ODFS_E_TOO_MANY_DEFECTS;
    }
  }

  const unsigned rest = total - done;
  if (rest && rest < packetBytes && lba + (rest + kSector - 1) / kSector <= regionEnd) {
    CSectorBuffer tail(packet);
    if (tail.GetCount() != packet) {
      CDebugLog::DebugLog(1, "No memory in CPartitionImpl::WriteToRegion()(2) !!");
      return ODFS_E_NO_MEMORY;
    }
    err = write_partial(m_pPacketAccess, tail, static_cast<unsigned>(lba), 0, data + done, rest, accessFlags,
                        writeFlags);
    if (err != ODFS_SUCCESS) {
      if (bytesWritten) *bytesWritten = done;
      return err;
    }
    done += rest;
  }
  if (bytesWritten) *bytesWritten = done;
  StampRecordedTime();
  return skipped.IsEmpty() ? ODFS_SUCCESS : ODFS_E_DEFECT_SKIPPED;
}

void CPartitionImpl::StampRecordedTime() {
  ODFS_FILESYSTEM_TIMESTAMP now;
  UDFTStoODFSTimeStamp(now, udfts_nowtime());
  m_pIntegrity->SetLastRecordedTime(now);
}

unsigned CPartitionImpl::AddDefectiveBlocks(const ODFS::CMyList<CRegion>& regions) {
  ODFS::CMyList<USB_SECTOR_BLOCK> added;
  for (ODFS::POSITION p = regions.GetHeadPosition(); p; p = regions.GetNext(p))
    added.AddTail(USB_SECTOR_BLOCK{regions.GetAt(p).m_address.m_uLBNumber, regions.GetAt(p).m_uBlocks});
  if (!added.IsEmpty()) {
    const uint32_t lead = added.GetAt(added.GetHeadPosition()).uStart;
    ODFS::POSITION at = nullptr;  // insert before this one; null: append
    bool drop = false;
    if (!m_defects.IsEmpty()) {
      if (lead < m_defects.GetAt(m_defects.GetHeadPosition()).uStart) {
        at = m_defects.GetHeadPosition();
      } else if (lead <= m_defects.GetAt(m_defects.GetTailPosition()).uStart) {
        at = nullptr;
        drop = true;
        for (ODFS::POSITION p = m_defects.GetHeadPosition(); p; p = m_defects.GetNext(p))
          if (m_defects.GetAt(p).uStart > lead) {
            at = p;
            drop = false;
            break;
          }
      }
    }
    if (!drop)
      for (ODFS::POSITION p = added.GetHeadPosition(); p; p = added.GetNext(p))
        at ? m_defects.InsertBefore(at, added.GetAt(p)) : m_defects.AddTail(added.GetAt(p));
  }
  uint64_t sectors = 0;
  for (ODFS::POSITION p = m_defects.GetHeadPosition(); p; p = m_defects.GetNext(p)) sectors += m_defects.GetAt(p).uCount;
  return static_cast<unsigned>(std::min<uint64_t>(sectors, 0xFFFFFFFFu));
}

ODFS_ERROR CPartitionImpl::SetTotalSize(unsigned blocks) {
  const ODFS_ERROR err = m_pIntegrity->SetTotalBlocks(blocks, GetPartitionReferenceNumber());
  if (err != ODFS_SUCCESS) return err;
  StampRecordedTime();
  return ODFS_SUCCESS;
}

unsigned CPartitionImpl::GetTotalSize() { return m_pAllocator ? m_pAllocator->GetTotalSize() : m_uLength; }

unsigned char CPartitionImpl::IsModified() { return m_pPacketAccess ? m_pPacketAccess->IsModified() : 0; }

ODFS_ERROR CPartitionImpl::FlushCache(unsigned) {
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "CPartitionImpl::FlushCache() is invoked for readonly medium!!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  if (m_bFlushing) return ODFS_SUCCESS;
  m_bFlushing = 1;
  ODFS_ERROR err = m_pAllocator ? m_pAllocator->FixupBitmap() : ODFS_SUCCESS;
  if (err == ODFS_SUCCESS) err = m_pPacketAccess->FlushMediumCache();
  m_bFlushing = 0;
  return err;
}

ODFS_ERROR CPartitionImpl::GetAllocator(IAllocator** out) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CPartitionImpl::GetAllocator()!!");
    return ODFS_E_INVALID_ARG;
  }
  if (!m_pAllocator) {
    CDebugLog::DebugLog(1, "No Interface in CPartitionImpl::GetAllocator()!!");
    return ODFS_E_NO_INTERFACE;
  }
  *out = m_pAllocator;
  (*out)->AddRef();
  return ODFS_SUCCESS;
}

ODFS_ERROR CPartitionImpl::GetUSBitmapExtent(Extent& out) {
  if (!m_pAllocator) {
    CDebugLog::DebugLog(1, "No US Bitmap in CPartitionImpl::GetUSBitmapExtent()!!");
    return ODFS_E_NO_SPACE_BITMAP;
  }
  return m_pAllocator->GetUSBitmapExtent(out);
}

ODFS_ERROR CPartitionImpl::GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) {
  out = m_defects;
  return out.GetCount() == m_defects.GetCount() ? ODFS_SUCCESS : ODFS_E_NO_MEMORY;
}

unsigned CPartitionImpl::GetLeastBlockBoundaryLBN(const LBAddress& address, unsigned count) {
  const unsigned lba = LBNtoLBA(address);
  const unsigned packet = GetPacketLength();
  if (lba == 0xFFFFFFFFu || packet == 0) return 0xFFFFFFFFu;
  const uint64_t boundary = (static_cast<uint64_t>(lba) + packet - 1) / packet * packet;
  return boundary <= static_cast<uint64_t>(lba) + count ? static_cast<unsigned>(boundary - lba) : 0xFFFFFFFFu;
}

// ---- CPartition

CPartition::CPartition(IMedium* medium, IMediumPacketAccess* packetAccess, IVolumeIntegrity* integrity,
                       unsigned capacity, unsigned char readOnly, const LV_PARTITION_INFO& partitionInfo,
                       const LV_LOGICAL_VOLUME_INFO& volumeInfo, ODFS_ERROR& error)
    : CPartitionImpl(medium, packetAccess, integrity, readOnly, partitionInfo.uStart, partitionInfo.uLength, error),
      m_uCapacity(capacity),
      m_info(partitionInfo),
      m_wReferenceNumber(volumeInfo.metadataPartition.wPhysicalPartitionRefNum) {
  if (error != ODFS_SUCCESS) return;
  // Only the appendable rows of the allocator table let the partition grow.
  ODFS_MEDIUM_INFO info{};
  m_bAppendable = !readOnly && partitionInfo.eAccessType != ODFS_ACCESS_TYPE_READ_ONLY &&
                  medium->GetMediumInfo(&info) == ODFS_SUCCESS && allocator_row(info).choice == kAppendable;
  IAllocator* allocator = nullptr;
  error = CreateAllocator(this, partitionInfo, volumeInfo, readOnly, medium, packetAccess, this, integrity, &allocator);
  if (error == ODFS_SUCCESS) m_pAllocator.Attach(allocator);
}

CPartition::~CPartition() { ReleaseAllocator(); }

unsigned CPartition::GetDefaultExtentType() {
  return m_pIntegrity && m_pIntegrity->GetUDFRevision() >= 0x0250 ? 1 : 0;
}

unsigned CPartition::GetMaximumSize() {
  const uint64_t used = 256ull + GetPacketLength() + m_uStart;
  return m_uCapacity > used ? static_cast<unsigned>(m_uCapacity - used) : 0;
}

uint64_t CPartition::GetAddressLimit() {
  return m_bAppendable ? std::max<uint64_t>(m_uLength, GetMaximumSize()) : m_uLength;
}

ODFS_ERROR CPartition::CreateAllocator(IPartitionAccess* partition, const LV_PARTITION_INFO& partitionInfo,
                                       const LV_LOGICAL_VOLUME_INFO& volumeInfo, unsigned char readOnly,
                                       IMedium* medium, IMediumPacketAccess* packetAccess,
                                       IPartitionAccess* bitmapPartition, IVolumeIntegrity* integrity,
                                       IAllocator** out) {
  if (!out || !partition || !medium || !integrity) {
    CDebugLog::DebugLog(1, "Invalid Arg in CPartition::CreateAllocator()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = nullptr;
  const bool hasBitmap = (partitionInfo.usBitmapExtent.m_uLength & 0x3FFFFFFFu) != 0;
  if (partitionInfo.eAccessType == ODFS_ACCESS_TYPE_PSEUDO_OVERWRITABLE && hasBitmap) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info in CPartition::CreateAllocator()!!");
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  bool useNull = partitionInfo.eAccessType == ODFS_ACCESS_TYPE_READ_ONLY || readOnly;
  ODFS_MEDIUM_INFO info{};
  ODFS_ERROR err = medium->GetMediumInfo(&info);
  if (err != ODFS_SUCCESS) return err;

  const AllocatorRow r = allocator_row(info);
  if (r.choice == kUnknown) {
    CDebugLog::DebugLog(1, "Unknown Medium Type in CPartition::CreateAllocator()!!: type = 0x%02x", info.eMediumType);
    return ODFS_E_UNKNOWN_MEDIUM;
  }
  if (r.choice == kError) {
    CDebugLog::DebugLog(1, "Invalid Status in CPartition::CreateAllocator()(%d)!!: status = %d", r.errorRow,
                        static_cast<int>(info.eStatus));
    return ODFS_E_INVALID_MEDIUM_STATUS;
  }
  const Row choice = r.choice;
  const unsigned unit = r.unit;
  const bool rwBitmap = r.rwBitmap;
  if (choice == kNull) useNull = true;
  const unsigned char appendable = choice == kAppendable ? 1 : 0;

  // The ends of the recording layers, partition-relative.
  const uint32_t layers = std::min<uint32_t>(info.uLayerCount, 8);
  ODFS::CMyArray<unsigned int> boundaries(layers);
  if (boundaries.GetSize() != layers) {
    CDebugLog::DebugLog(1, "No memory in CPartition::CreateAllocator()");
    return ODFS_E_NO_MEMORY;
  }
  uint64_t sum = 0;
  for (uint32_t i = 0; i < layers; ++i) {
    sum += info.auLayerSize[i];
    boundaries[i] = static_cast<unsigned>(sum - partitionInfo.uStart);
  }

  const unsigned short reference = volumeInfo.metadataPartition.wPhysicalPartitionRefNum;
  IAllocator* allocator = nullptr;
  if (useNull) {
    allocator = new (std::nothrow) CNullAllocator(info.uRecordedSize, unit, unit);
    err = ODFS_SUCCESS;
  } else if (!hasBitmap) {
    allocator = new (std::nothrow)
        CPseudoOverwritableAllocator(packetAccess, integrity, partitionInfo, reference, unit, unit, boundaries, err);
  } else {
    IUSBitmapAccess* store = nullptr;
    if (rwBitmap) {
      // The partition and the integrity may be at no reference yet; the store must not free them.
      partition->SetKeepAliveAtZeroReference(1);
      integrity->SetKeepAliveAtZeroReference(1);
      CRWBitmapAccess* rw = new (std::nothrow)
          CRWBitmapAccess(volumeInfo, integrity, bitmapPartition, partitionInfo.usBitmapExtent, err);
      partition->SetKeepAliveAtZeroReference(0);
      integrity->SetKeepAliveAtZeroReference(0);
      if (rw && err == ODFS_SUCCESS) {
        store = rw;
        store->AddRef();
      } else {
        delete rw;
      }
    }
    if (!store) {
      CUSBitmapAccess* plain = new (std::nothrow) CUSBitmapAccess(bitmapPartition, partitionInfo.usBitmapExtent, err);
      if (!plain) {
        CDebugLog::DebugLog(1, "No memory in CPartition::CreateAllocator()!!");
        return ODFS_E_NO_MEMORY;
      }
      if (err != ODFS_SUCCESS) {
        delete plain;
        return err;
      }
      store = plain;
      store->AddRef();
    }
    allocator = new (std::nothrow)
        CAllocator(partition, unit, unit, reference, integrity, store, appendable, boundaries, err);
    store->Release();
  }
  if (!allocator) {
    CDebugLog::DebugLog(1, "No memory in CPartition::CreateAllocator()!!");
    return ODFS_E_NO_MEMORY;
  }
  if (err != ODFS_SUCCESS) {
    delete allocator;
    return err;
  }
  allocator->AddRef();
  *out = allocator;
  return ODFS_SUCCESS;
}

// ---- CNullAllocator

CNullAllocator::CNullAllocator(unsigned totalSize, unsigned allocationUnitSize, unsigned alignmentUnitSize)
    : m_uTotalSize(totalSize), m_uAllocationUnitSize(allocationUnitSize), m_uAlignmentUnitSize(alignmentUnitSize) {}

ODFS_ERROR CNullAllocator::Allocate(unsigned, unsigned long long, ODFS::CMyList<CRegion>&, unsigned) {
  CDebugLog::DebugLog(1, "CNullAllocator::Allocate() is invoked!!");
  return ODFS_E_READ_ONLY_MEDIUM;
}

ODFS_ERROR CNullAllocator::Deallocate(const ODFS::CMyList<CRegion>&) {
  CDebugLog::DebugLog(1, "CNullAllocator::Deallocate() is invoked!!");
  return ODFS_E_READ_ONLY_MEDIUM;
}

ODFS_ERROR CNullAllocator::GrowTotalSize(unsigned) {
  CDebugLog::DebugLog(1, "CNullAllocator::GrowTotalSize() is invoked!!");
  return ODFS_E_READ_ONLY_MEDIUM;
}

ODFS_ERROR CNullAllocator::ShortenTotalSize(unsigned) {
  CDebugLog::DebugLog(1, "CNullAllocator::ShortenTotalSize() is invoked!!");
  return ODFS_E_READ_ONLY_MEDIUM;
}

ODFS_ERROR CNullAllocator::GetUSBitmapExtent(Extent&) {
  CDebugLog::DebugLog(1, "CNullAllocator::GetUSBitmapExtent() is invoked!!");
  return ODFS_E_NO_SPACE_BITMAP;
}
