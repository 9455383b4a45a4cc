/*
 * Keeps one volume's LVID as raw header and implementation-use bytes plus two decoded tables, and
 * turns that copy back into a sector when it has to be recorded. A constructor runs ReadVIS, which
 * scans the sequence and lets CopyLVID replace the copy with each valid LVID met, so the last one
 * wins. Queries decode fields straight from the copy, while setters patch it and then call the
 * virtual WriteVIS, where the rewritable and write-once classes differ. Both reach the medium
 * through WriteDescriptor and DumpVIS, and Fixup closes a run of changes. The read-only wrapper
 * stays outside this path and holds no copy of its own.
 */
#include "disc-writer/udf/volume_integrity.h"

#include <algorithm>
#include <cstring>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/drive/access/medium_access.h"
#include "disc-writer/udf/volume_descriptors.h"

namespace {

// Offsets of the header and of the implementation use.
constexpr unsigned kRecordingTime = 16;
constexpr unsigned kIntegrityType = 28;
constexpr unsigned kUniqueId = 40;
constexpr unsigned kNumberOfPartitions = 72;
// From here on the offsets count from the start of the implementation use, which lies behind both
// tables. With two partitions it starts at sector byte 80 + 16 = 96, so the file count is at byte
// 128.
constexpr unsigned kFiles = 32;
constexpr unsigned kDirs = 36;
constexpr unsigned kMaxWriteRevision = 44;

// The readable end of the medium as the medium layer reckons its recorded size: from the last
// track back, the first that holds data ends at its last recorded address + 1, else at its next
// writable address, else at start + size - free. 0 when no track holds data; no limit (0xFFFFFFFF)
// when the tracks cannot be had.
uint64_t RecordedEnd(IMediumPacketAccess* access) {
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> tracks;
  if (access->GetAllTrackInfo(tracks) != ODFS_SUCCESS || tracks.GetSize() == 0) return 0xFFFFFFFFull;
  for (uint32_t i = tracks.GetSize(); i-- > 0;) {
    const ODFS_MEDIUM_TRACK_INFO& t = tracks[i];
    // Skips a track that is wholly free, and one of size 0 as well.
    if (t.uFreeBlocks >= t.uTrackSize) continue;
    if (t.uLastRecordedLBA != ODFS_INVALID_LBA) return static_cast<uint64_t>(t.uLastRecordedLBA) + 1;
    if (t.uNextWritableLBA != ODFS_INVALID_LBA) return t.uNextWritableLBA;
    // A track at 1000 of 500 sectors with 100 free ends at 1400. The sum is made in 64 bits so
    // that it cannot wrap.
    return static_cast<uint64_t>(t.uStartLBA) + t.uTrackSize - t.uFreeBlocks;
  }
  return 0;
}

}  // namespace

// ---- CVolumeIntegrityImpl

CVolumeIntegrityImpl::CVolumeIntegrityImpl(IMediumPacketAccess* access, const RawExtent& sequence,
                                           ODFS_FILESYSTEM_ACCESS_TYPE accessType, unsigned short serial)
    : m_pMediumAccess(access), m_sequenceExtent(sequence), m_accessType(accessType), m_wTagSerialNumber(serial) {}

uint32_t CVolumeIntegrityImpl::PartitionCount() const { return udf_get32(m_header + kNumberOfPartitions); }

unsigned short CVolumeIntegrityImpl::GetUDFRevision() const {
  return udf_get16(m_implementationUse + kMaxWriteRevision);
}

unsigned long long CVolumeIntegrityImpl::GetUniqueID() const { return udf_get64(m_header + kUniqueId); }

ODFS_ERROR CVolumeIntegrityImpl::IncrementUniqueID(unsigned long long& id) {
  // The caller gets the value from before the step: a stored 0 is handed out as 0 and becomes 16,
  // the next call gets 16 and leaves 17. The copy moves on before WriteVIS runs, so after a failed
  // write the next call yields a later id.
  id = GetUniqueID();
  // UDF keeps unique ids 0-15 for the root and the system stream directories.
  udf_put64(m_header + kUniqueId, std::max<unsigned long long>(id + 1, 16));
  return WriteVIS();
}

unsigned CVolumeIntegrityImpl::GetFileCount() const { return udf_get32(m_implementationUse + kFiles); }
unsigned CVolumeIntegrityImpl::GetDirCount() const { return udf_get32(m_implementationUse + kDirs); }

ODFS_ERROR CVolumeIntegrityImpl::ChangeCount(unsigned offset, int delta, unsigned& count, const char* operation) {
  const uint32_t now = udf_get32(m_implementationUse + offset);
  if (delta < 0 && now == 0) {
    // A foreign volume that counts too few: the count stays at 0 rather than wrap.
    CDebugLog::DebugLog(2, "The count is already 0 in CVolumeIntegrityImpl::%s()", operation);
    count = 0;
    // Nothing changed, so WriteVIS is not called and the modified flag stays as it was.
    return ODFS_SUCCESS;
  }
  // A delta of -1 becomes 0xFFFFFFFF, and the unsigned sum wraps to the right result: 5 gives 4.
  // The check for 0 above keeps that wrap from turning 0 into 0xFFFFFFFF.
  count = now + static_cast<uint32_t>(delta);
  udf_put32(m_implementationUse + offset, count);
  return WriteVIS();
}

ODFS_ERROR CVolumeIntegrityImpl::IncrementFileCount(unsigned& count) {
  return ChangeCount(kFiles, 1, count, "IncrementFileCount");
}
ODFS_ERROR CVolumeIntegrityImpl::DecrementFileCount(unsigned& count) {
  return ChangeCount(kFiles, -1, count, "DecrementFileCount");
}
ODFS_ERROR CVolumeIntegrityImpl::IncrementDirCount(unsigned& count) {
  return ChangeCount(kDirs, 1, count, "IncrementDirCount");
}
ODFS_ERROR CVolumeIntegrityImpl::DecrementDirCount(unsigned& count) {
  return ChangeCount(kDirs, -1, count, "DecrementDirCount");
}

ODFS_ERROR CVolumeIntegrityImpl::SetLastRecordedTime(const ODFS_FILESYSTEM_TIMESTAMP& time) {
  udf_timestamp ts;
  ODFSTStoUDFTimeStamp(ts, time);
  reinterpret_cast<udf_timestamp_field*>(m_header + kRecordingTime)->set(ts);
  return WriteVIS();
}

ODFS_ERROR CVolumeIntegrityImpl::SetFreeBlocks(unsigned blocks, unsigned short partition) {
  // The index is checked before the access type, so a bad partition is reported even on a volume
  // whose free space is left alone.
  if (partition >= m_freeSpaceTable.GetSize()) {
    CDebugLog::DebugLog(1, "Invalid Arg in CVolumeIntegrityImpl::SetFreeBlocks(): partition = %u, partitions = %u!!",
                        partition, m_freeSpaceTable.GetSize());
    return ODFS_E_INVALID_ARG;
  }
  if (m_accessType < ODFS_ACCESS_TYPE_WRITE_ONCE) return ODFS_SUCCESS;
  // An equal value costs no write and does not raise the modified flag.
  if (m_freeSpaceTable[partition] == blocks) return ODFS_SUCCESS;
  m_freeSpaceTable[partition] = blocks;
  return WriteVIS();
}

unsigned CVolumeIntegrityImpl::GetFreeBlocks(unsigned short partition) const {
  return partition < m_freeSpaceTable.GetSize() ? m_freeSpaceTable[partition] : 0;
}

// Unlike SetFreeBlocks, this does not look at the access type: a changed size is stored on a
// volume of any type.
ODFS_ERROR CVolumeIntegrityImpl::SetTotalBlocks(unsigned blocks, unsigned short partition) {
  if (partition >= m_sizeTable.GetSize()) {
    CDebugLog::DebugLog(1, "Invalid Arg in CVolumeIntegrityImpl::SetTotalBlocks(): partition = %u, partitions = %u!!",
                        partition, m_sizeTable.GetSize());
    return ODFS_E_INVALID_ARG;
  }
  if (m_sizeTable[partition] == blocks) return ODFS_SUCCESS;
  m_sizeTable[partition] = blocks;
  return WriteVIS();
}

unsigned CVolumeIntegrityImpl::GetTotalBlocks(unsigned short partition) const {
  return partition < m_sizeTable.GetSize() ? m_sizeTable[partition] : 0;
}

// Checks and decodes everything into locals before it touches a member. A sector refused here
// therefore leaves the LVID taken from an earlier sector whole, which ReadVIS relies on when it
// stops at the first bad one. The caller has already checked the tag.
bool CVolumeIntegrityImpl::CopyLVID(const unsigned char* sector) {
  const auto* tag = reinterpret_cast<const udf_descriptor_tag*>(sector);
  const uint32_t n = udf_get32(sector + kNumberOfPartitions);
  // The tables and the implementation use must lie inside what the CRC covers (n of a foreign
  // descriptor is never trusted further than its own bytes).
  const uint64_t end = kHeaderSize + 8ull * n + kImplementationUseSize;
  // The 16 tag bytes are not part of the CRC length, hence the added 16. With n = 2 the end is 80
  // + 16 + 46 = 142, so the CRC length must be at least 126. The 64-bit product matters: n =
  // 0x20000000 times 8 would wrap to 0 in 32 bits and pass.
  if (end > 16ull + tag->descriptor_crc_length.get()) return false;
  ODFS::CMyArray<uint32_t> freeSpace(n), size(n);
  // A size other than n is taken as a failed allocation.
  if (freeSpace.GetSize() != n || size.GetSize() != n) return false;
  for (uint32_t i = 0; i < n; ++i) {
    freeSpace[i] = udf_get32(sector + kHeaderSize + 4 * i);
    // The size table follows the whole free-space table: with n = 2, free space is at bytes 80 and
    // 84, sizes at 88 and 92.
    size[i] = udf_get32(sector + kHeaderSize + 4 * n + 4 * i);
  }
  std::memcpy(m_header, sector, kHeaderSize);
  m_freeSpaceTable = freeSpace;
  m_sizeTable = size;
  std::memcpy(m_implementationUse, sector + kHeaderSize + 8 * n, kImplementationUseSize);
  return true;
}

ODFS_ERROR CVolumeIntegrityImpl::ReadVIS() {
  if (!m_pMediumAccess) {
    CDebugLog::DebugLog(1, "Invalid Arg in CVolumeIntegrityImpl::ReadVIS()!!");
    return ODFS_E_INVALID_ARG;
  }
  // At least 1, because the packet length is a divisor below.
  const unsigned packet = std::max(1u, m_pMediumAccess->GetPacketLength());
  const uint64_t start = m_sequenceExtent.m_uLocation;
  // The extent length is in bytes and a partial sector counts as a whole one: 5000 bytes make 3
  // sectors.
  const uint64_t sectors = (static_cast<uint64_t>(m_sequenceExtent.m_uLength) + ODFS_SECTOR_SIZE - 1) / ODFS_SECTOR_SIZE;
  // Only the extent is scanned, and only what the medium holds of it.
  const uint64_t end = std::min(start + sectors, RecordedEnd(m_pMediumAccess));
  // The read window is the scanned range widened to whole packets. With packets of 32, start 100
  // and end 103 it runs from 96 to 128, which is 65536 bytes.
  m_uReadStart = static_cast<uint32_t>(start - start % packet);
  // The recorded end can lie before the start of the extent. Taking the larger of the two keeps
  // the length below from going negative and wrapping.
  const uint64_t windowEnd = (std::max(end, start) + packet - 1) / packet * packet;
  m_uReadLength = static_cast<uint32_t>(std::min<uint64_t>((windowEnd - m_uReadStart) * ODFS_SECTOR_SIZE, 0xFFFFFFFFu));

  CSectorBuffer buffer(packet);
  if (buffer.GetCount() != packet) {
    CDebugLog::DebugLog(1, "No memory in CVolumeIntegrityImpl::ReadVIS()!!");
    return ODFS_E_NO_MEMORY;
  }
  CMediumAccess access(m_pMediumAccess);
  // No packet starts at this value, so the first pass through the loop loads the buffer.
  uint64_t loaded = ~0ull;
  bool found = false;
  for (uint64_t lba = start; lba < end; ++lba) {
    // Reads are whole, aligned packets, and a packet is read once for all its sectors: 100, 101
    // and 102 all map to 96, and sector 100 is found 4 sectors into the buffer.
    const uint64_t first = lba - lba % packet;
    if (first != loaded) {
      const ODFS_ERROR err = access.Read(static_cast<unsigned>(first), buffer.GetData(), packet, ODFS_ACCESS_WRITE_BACK);
      // A read error ends the scan with that error even if an LVID was already found.
      if (err != ODFS_SUCCESS) return err;
      loaded = first;
    }
    const unsigned char* sector = buffer.GetData() + (lba - first) * ODFS_SECTOR_SIZE;
    const auto* tag = reinterpret_cast<const udf_descriptor_tag*>(sector);
    // The first sector that is no valid LVID ends the sequence. This is no error in itself, since
    // the LVID copied before it stays active.
    if (!udf_check_descriptor_validity(tag, ODFS_SECTOR_SIZE) || tag->tag_identifier.get() != UDF_TAG_LVID) break;
    if (!CopyLVID(sector)) break;
    m_uActiveDescLBA = static_cast<uint32_t>(lba);
    found = true;
    if (udf_get32(m_header + kIntegrityType) == 1) break;  // Close: the sequence's last word
  }
  // The active sector is still 0 here, the value by which CVolumeIntegrity::WriteVIS knows that it
  // has nowhere to write.
  if (!found) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info in CVolumeIntegrityImpl::ReadVIS() !!");
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  return ODFS_SUCCESS;
}

// Stamps the header copy with the same time as the buffer, so memory and sector agree; this is why
// it cannot be const. The integrity type is carried over as it was read, and the partition count
// is taken from the table's size.
void CVolumeIntegrityImpl::DumpVIS(unsigned char* buffer, unsigned lba) {
  const udf_timestamp now = udfts_nowtime();
  reinterpret_cast<udf_timestamp_field*>(m_header + kRecordingTime)->set(now);
  udf_set_logical_volume_int_desc(*reinterpret_cast<udf_logical_volume_integrity_descriptor*>(buffer),
                                  m_wTagSerialNumber, udf_get32(m_header + kIntegrityType), now, GetUniqueID(),
                                  m_freeSpaceTable.GetSize(), m_freeSpaceTable.GetData(), m_sizeTable.GetData(),
                                  GetFileCount(), GetDirCount(), lba, GetUDFRevision());
}

ODFS_ERROR CVolumeIntegrityImpl::WriteDescriptor(unsigned lba, unsigned accessMode, const char* className) {
  CSectorBuffer sector(1);
  if (sector.GetCount() != 1) {
    CDebugLog::DebugLog(1, "No memory in %s::WriteVIS()!!", className);
    return ODFS_E_NO_MEMORY;
  }
  // DumpVIS expects a zeroed buffer. It also gets the same lba as the write below, so the address
  // in the descriptor matches the sector it lands in.
  std::memset(sector.GetData(), 0, ODFS_SECTOR_SIZE);
  DumpVIS(sector.GetData(), lba);
  CMediumAccess access(m_pMediumAccess);
  return access.Write(lba, sector.GetData(), 1, accessMode, 0);
}

// ---- CVolumeIntegrity

CVolumeIntegrity::CVolumeIntegrity(IMediumPacketAccess* access, const RawExtent& sequence,
                                   ODFS_FILESYSTEM_ACCESS_TYPE accessType, unsigned short serial, ODFS_ERROR& error)
    : CVolumeIntegrityImpl(access, sequence, accessType, serial) {
  // A failed read is reported through error alone, so the caller has to look at it before using
  // the object.
  error = ReadVIS();
}

ODFS_ERROR CVolumeIntegrity::WriteVIS() {
  // Without an LVID read there is no sector to rewrite, and going on would overwrite sector 0.
  if (m_uActiveDescLBA == 0) {
    CDebugLog::DebugLog(1, "Invalid Operation in CVolumeIntegrity::WriteVIS() !!");
    return ODFS_E_INVALID_OPERATION;
  }
  const ODFS_ERROR err = WriteDescriptor(m_uActiveDescLBA, ODFS_ACCESS_WRITE_BACK, "CVolumeIntegrity");
  if (err == ODFS_SUCCESS) m_bModified = true;
  return err;
}

ODFS_ERROR CVolumeIntegrity::Fixup() {
  if (!m_bModified) return ODFS_SUCCESS;
  ODFS_FILESYSTEM_TIMESTAMP now;
  UDFTStoODFSTimeStamp(now, udfts_nowtime());
  const ODFS_ERROR err = SetLastRecordedTime(now);
  // The flag must be cleared after SetLastRecordedTime, because that call goes through WriteVIS,
  // which raises it again.
  if (err == ODFS_SUCCESS) m_bModified = false;
  return err;
}

// ---- CWriteOnceVolumeIntegrity

CWriteOnceVolumeIntegrity::CWriteOnceVolumeIntegrity(IMediumPacketAccess* access, const RawExtent& sequence,
                                                     ODFS_FILESYSTEM_ACCESS_TYPE accessType, unsigned short serial,
                                                     unsigned endLimit, ODFS_ERROR& error)
    : CVolumeIntegrityImpl(access, sequence, accessType, serial), m_uEndLimit(endLimit) {
  error = ReadVIS();
}

// However many changes are made between two Fixup calls, they cost one appended sector.
ODFS_ERROR CWriteOnceVolumeIntegrity::WriteVIS() {
  m_bModified = true;
  return ODFS_SUCCESS;
}

// Each early return leaves the modified flag up and the old LVID active, so a later call tries
// again.
ODFS_ERROR CWriteOnceVolumeIntegrity::Fixup() {
  if (!m_bModified) return ODFS_SUCCESS;
  ODFS_FILESYSTEM_TIMESTAMP now;
  UDFTStoODFSTimeStamp(now, udfts_nowtime());
  ODFS_ERROR err = SetLastRecordedTime(now);
  if (err != ODFS_SUCCESS) return err;
  // The flush comes before the track query, so that the next writable address is asked for once
  // cached data has been sent out.
  err = m_pMediumAccess->FlushMediumCache();
  if (err != ODFS_SUCCESS) return err;
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> tracks;
  err = m_pMediumAccess->GetAllTrackInfo(tracks);
  if (err != ODFS_SUCCESS) return err;
  if (tracks.GetSize() == 0) {
    CDebugLog::DebugLog(1, "Invalid Medium Status in CWriteOnceVolumeIntegrity::Fixup()(1)!!");
    return ODFS_E_INVALID_MEDIUM_STATUS;
  }
  const uint32_t next = tracks[tracks.GetSize() - 1].uNextWritableLBA;
  // The 64-bit sum cannot wrap for a high address. Passing this check also proves that next lies
  // below the end limit, so the subtraction below cannot go under 0.
  if (next == ODFS_INVALID_LBA || static_cast<uint64_t>(next) + 32 > m_uEndLimit) {
    CDebugLog::DebugLog(1, "Invalid Medium Status in CWriteOnceVolumeIntegrity::Fixup()(2)!!");
    return ODFS_E_INVALID_MEDIUM_STATUS;
  }
  // What lies between this LVID and the end, less 48 sectors; with fewer than 48 left, none
  // (the difference would wrap to some four thousand million blocks).
  const uint32_t left = m_uEndLimit - next;
  // Must come before WriteDescriptor, which records the table as it stands. With 1000 sectors left
  // the value is 952; with 40 left the check above passes and it is 0. An LVID without partitions
  // fails here with ODFS_E_INVALID_ARG, before anything is written.
  err = SetFreeBlocks(left >= 48 ? left - 48 : 0, 0);
  if (err != ODFS_SUCCESS) return err;
  err = WriteDescriptor(next, ODFS_ACCESS_NORMAL, "CWriteOnceVolumeIntegrity");
  if (err != ODFS_SUCCESS) return err;
  // Moves on only after the write succeeded; the read window shrinks to the one new sector.
  m_uActiveDescLBA = next;
  m_uReadStart = next;
  m_uReadLength = ODFS_SECTOR_SIZE;
  m_bModified = false;
  return ODFS_SUCCESS;
}

// ---- CReadOnlyVolumeIntegrity

CReadOnlyVolumeIntegrity::CReadOnlyVolumeIntegrity(IVolumeIntegrity* wrapped) : m_wrapped(wrapped) {}

namespace {

// Shared by all the refused changes: it logs the operation's name and leaves the caller's output
// arguments untouched.
ODFS_ERROR Refuse(const char* operation) {
  CDebugLog::DebugLog(1, "CReadOnlyVolumeIntegrity::%s() is invoked for readonly medium!!", operation);
  return ODFS_E_READ_ONLY_MEDIUM;
}

}  // namespace

ODFS_ERROR CReadOnlyVolumeIntegrity::IncrementUniqueID(unsigned long long&) { return Refuse("IncrementUniqueID"); }
ODFS_ERROR CReadOnlyVolumeIntegrity::IncrementFileCount(unsigned&) { return Refuse("IncrementFileCount"); }
ODFS_ERROR CReadOnlyVolumeIntegrity::DecrementFileCount(unsigned&) { return Refuse("DecrementFileCount"); }
ODFS_ERROR CReadOnlyVolumeIntegrity::IncrementDirCount(unsigned&) { return Refuse("IncrementDirCount"); }
ODFS_ERROR CReadOnlyVolumeIntegrity::DecrementDirCount(unsigned&) { return Refuse("DecrementDirCount"); }
ODFS_ERROR CReadOnlyVolumeIntegrity::SetLastRecordedTime(const ODFS_FILESYSTEM_TIMESTAMP&) {
  return Refuse("SetLastRecordedTime");
}
ODFS_ERROR CReadOnlyVolumeIntegrity::SetFreeBlocks(unsigned, unsigned short) { return Refuse("SetFreeBlocks"); }
ODFS_ERROR CReadOnlyVolumeIntegrity::SetTotalBlocks(unsigned, unsigned short) { return Refuse("SetTotalBlocks"); }
// Refused even when nothing was modified, a case in which the other two classes answer success.
ODFS_ERROR CReadOnlyVolumeIntegrity::Fixup() { return Refuse("Fixup"); }
