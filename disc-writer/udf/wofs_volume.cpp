/*
 * Builds, appends and reads back the write-once volume descriptor. Writing runs from AppendBlock
 * through FillBlock to FillDescriptor; reading runs through ParseDescriptor, which takes fields
 * only from a sector that CheckDescriptor accepts. FindNewestDescriptor first picks the last track
 * that holds data, then has trusted_at judge candidates from the newest back. Nothing is kept
 * between calls, but FillDescriptor, CheckDescriptor and ParseDescriptor share one byte layout and
 * have to change together.
 */
#include "disc-writer/udf/wofs_volume.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/udf/logical_volume.h"
#include "disc-writer/udf/udf_descriptor.h"

namespace {

constexpr unsigned kSector = 2048;
constexpr unsigned kInvalid = 0xFFFFFFFFu;

// Adds the first 16 bytes modulo 256 without byte 9, where the sum itself is stored, so writing
// and checking can use the same function.
unsigned char checksum(const unsigned char* s) {
  unsigned char sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 9) sum = static_cast<unsigned char>(sum + s[i]);
  return sum;
}

// The last recorded sector of a track, or kInvalid when it holds nothing. An open track ends
// before its next writable address; a closed one at its last recorded address, else its end.
unsigned last_recorded(const ODFS_MEDIUM_TRACK_INFO& t) {
  // A track starting at 1000 with next writable address 1016 ends at 1015; with next writable
  // address 1000 it holds nothing.
  if (t.uNextWritableLBA != ODFS_INVALID_LBA) return t.uNextWritableLBA > t.uStartLBA ? t.uNextWritableLBA - 1 : kInvalid;
  if (t.uLastRecordedLBA != ODFS_INVALID_LBA && t.uLastRecordedLBA >= t.uStartLBA &&
      t.uLastRecordedLBA - t.uStartLBA < t.uTrackSize)
    return t.uLastRecordedLBA;
  return t.uTrackSize ? t.uStartLBA + t.uTrackSize - 1 : kInvalid;
}

// A descriptor at lba that the mount can trust: valid, recorded where it says, and naming an
// integrity descriptor and a metadata file entry that were recorded before it.
bool trusted_at(IMediumPacketAccess* access, unsigned lba, LV_WOFS_VOLUME_INFO& info) {
  // Only sector 15 of a packet can carry the descriptor: 4111 passes, 4110 is turned down without
  // a read. The test also keeps the subtraction of 15 below from wrapping.
  if (lba % CWOFSVolumeFormat::kBlockSectors != CWOFSVolumeFormat::kBlockSectors - 1) return false;
  RawExtent e{lba - (CWOFSVolumeFormat::kBlockSectors - 1), CWOFSVolumeFormat::kBlockSectors * kSector};
  CSectorBuffer b;
  if (CLogicalVolumeImpl::ReadExtent(access, e, b) != ODFS_SUCCESS) return false;
  const unsigned char* s = b.GetData() + (CWOFSVolumeFormat::kBlockSectors - 1) * kSector;
  // Parsed into a local copy, so that info stays as it was when one of the later tests fails.
  LV_WOFS_VOLUME_INFO candidate;
  if (!CWOFSVolumeFormat::ParseDescriptor(s, candidate)) return false;
  if (udf_get32(s + 12) != lba) return false;
  if (candidate.uIntegrityDescriptor >= lba) return false;
  // The file entry's address counts from the partition start. The sum is taken in 64 bits, since a
  // wrapped 32-bit sum could look like an address in front of lba.
  const uint64_t metadata = static_cast<uint64_t>(candidate.uPartitionStart) + candidate.uMetadataFileICB;
  if (metadata >= lba) return false;
  info = candidate;
  return true;
}

}  // namespace

void CWOFSVolumeFormat::FillDescriptor(unsigned char* s, unsigned location, const LV_WOFS_VOLUME_INFO& info) {
  std::memset(s, 0, kSector);
  std::memcpy(s, "WOFS_VOL", 8);
  s[8] = 1;
  udf_put32(s + 12, location);
  udf_put32(s + 16, info.uPartitionStart);
  udf_put32(s + 20, info.uPartitionLength);
  udf_put32(s + 24, info.uMetadataFileICB);
  udf_put32(s + 28, info.uBitmapFileICB);
  udf_put32(s + 32, info.uFileSetDescriptor);
  udf_put32(s + 36, info.uIntegrityDescriptor);
  udf_set_dstring(s + 40, 128, info.wszVolumeName);
  udf_set_entity_id(*reinterpret_cast<udf_entity_id*>(s + 168), 0, UDF_IMPLEMENTATION_ID, info.wUDFRevision);
  udf_put16(s + 200, 6);
  udf_put16(s + 202, info.wUDFRevision);
  // The last field: the CRC covers bytes 16 to 207, so a field placed beyond that would go
  // unprotected. The location at byte 12 is covered by the checksum alone.
  s[204] = static_cast<unsigned char>(info.uAccessType);
  // The CRC first: the checksum covers its bytes.
  udf_put16(s + 10, udf_calc_crc(s + 16, 192, 0));
  s[9] = checksum(s);
}

ODFS_ERROR CWOFSVolumeFormat::FillBlock(CSectorBuffer& block, unsigned start, const LV_WOFS_VOLUME_INFO& info) {
  block.Resize(kBlockSectors);
  if (block.GetCount() != kBlockSectors) return ODFS_E_NO_MEMORY;
  std::memset(block.GetData(), 0, kBlockSectors * kSector);
  FillDescriptor(block.GetData() + (kBlockSectors - 1) * kSector, start + kBlockSectors - 1, info);
  return ODFS_SUCCESS;
}

ODFS_ERROR CWOFSVolumeFormat::AppendBlock(IMediumPacketAccess* access, const LV_WOFS_VOLUME_INFO& info,
                                          unsigned& location) {
  if (!access) return ODFS_E_INVALID_ARG;
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> tracks;
  ODFS_ERROR err = access->GetAllTrackInfo(tracks);
  if (err != ODFS_SUCCESS) return err;
  if (!tracks.GetSize() || !tracks[tracks.GetSize() - 1].uFreeBlocks ||
      tracks[tracks.GetSize() - 1].uNextWritableLBA == ODFS_INVALID_LBA) {
    CDebugLog::DebugLog(1, "No space for fixup in CWriteOnceLogicalVolume::FixupVolumeAsWOFS() !!");
    return ODFS_E_CANNOT_GROW;
  }
  // With n = 4096 the descriptor lands at 4111. The readers look only at a packet's last sector,
  // so n has to be a multiple of 16.
  const unsigned n = tracks[tracks.GetSize() - 1].uNextWritableLBA;
  CSectorBuffer block;
  if (FillBlock(block, n, info) != ODFS_SUCCESS) {
    CDebugLog::DebugLog(1, "No memory for fixup in CWriteOnceLogicalVolume::FixupVolumeAsWOFS() !!");
    return ODFS_E_NO_MEMORY;
  }
  err = access->WritePacket(n, block.GetData(), ODFS_ACCESS_NORMAL, 0);
  if (err != ODFS_SUCCESS) return err;
  location = n + kBlockSectors - 1;
  return ODFS_SUCCESS;
}

bool CWOFSVolumeFormat::CheckDescriptor(const unsigned char* s) {
  if (std::memcmp(s, "WOFS_VOL", 8) != 0) return false;
  if (checksum(s) != s[9]) return false;
  return udf_get16(s + 10) == udf_calc_crc(s + 16, 192, 0);
}

bool CWOFSVolumeFormat::ParseDescriptor(const unsigned char* s, LV_WOFS_VOLUME_INFO& info) {
  if (!CheckDescriptor(s)) return false;
  info.uPartitionStart = udf_get32(s + 16);
  info.uPartitionLength = udf_get32(s + 20);
  info.uMetadataFileICB = udf_get32(s + 24);
  info.uBitmapFileICB = udf_get32(s + 28);
  info.uFileSetDescriptor = udf_get32(s + 32);
  info.uIntegrityDescriptor = udf_get32(s + 36);
  info.wUDFRevision = udf_get16(s + 202);
  info.uAccessType = s[204];
  // A name that cannot be decoded becomes empty; the volume is still accepted.
  std::wstring name;
  info.wszVolumeName = udf_get_dstring(name, s + 40, 128) ? name : std::wstring();
  return true;
}

ODFS_ERROR CWOFSVolumeFormat::ReadWOFSVolumeDescriptor(IMediumPacketAccess* access, unsigned lba,
                                                       LV_WOFS_VOLUME_INFO& info) {
  // Any sector of the packet leads to the same descriptor: 4100 reads 4096 to 4111. Unlike
  // trusted_at, this does not compare the location recorded in the descriptor with where it was
  // read.
  RawExtent e{lba - lba % kBlockSectors, kBlockSectors * kSector};
  CSectorBuffer b;
  const ODFS_ERROR err = CLogicalVolumeImpl::ReadExtent(access, e, b);
  if (err != ODFS_SUCCESS) return err;
  if (!ParseDescriptor(b.GetData() + (kBlockSectors - 1) * kSector, info)) {
    CDebugLog::DebugLog(1, "WOFS Volume Descriptor is not found in CWriteOnceLogicalVolume::ReadWOFSVolumeDescriptor()!!");
    return ODFS_E_INVALID_ADDRESS;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CWOFSVolumeFormat::FindNewestDescriptor(IMediumPacketAccess* access, WOFS_FOUND_DESCRIPTOR& found,
                                                   LV_WOFS_VOLUME_INFO& info) {
  if (!access) return ODFS_E_INVALID_ARG;
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> tracks;
  const ODFS_ERROR err = access->GetAllTrackInfo(tracks);
  if (err != ODFS_SUCCESS) return err;
  // The disc's last recorded sector: the end of the last track that holds data.
  unsigned lastData = kInvalid, lastEnd = kInvalid;
  // Empty tracks at the end are passed over; the loop stops at the first track from the back that
  // holds data.
  for (unsigned i = tracks.GetSize(); i-- > 0 && lastData == kInvalid;) {
    lastEnd = last_recorded(tracks[i]);
    if (lastEnd != kInvalid) lastData = i;
  }
  if (lastData == kInvalid) {
    CDebugLog::DebugLog(1, "No recorded track in CWOFSVolumeFormat::FindNewestDescriptor()!!");
    return ODFS_E_NON_UDF_VOLUME;
  }
  auto accept = [&](unsigned lba, WOFS_FOUND_BY by) {
    found.uLBA = lba;
    found.eFoundBy = by;
    found.uLostSectors = lastEnd - lba;
    CDebugLog::DebugLog(2, "WOFS Volume Descriptor found at %u in CWOFSVolumeFormat::FindNewestDescriptor(): %u sectors "
                           "behind it stay unused",
                        lba, found.uLostSectors);
    return ODFS_SUCCESS;
  };
  for (unsigned i = lastData + 1; i-- > 0;) {
    const unsigned end = last_recorded(tracks[i]);
    if (end != kInvalid && trusted_at(access, end, info)) return accept(end, WOFS_FOUND_BY_LAST);
  }
  const ODFS_MEDIUM_TRACK_INFO& t = tracks[lastData];
  // With an end below 15 there is no whole packet, and the subtraction below would wrap.
  if (lastEnd + 1 >= kBlockSectors) {
    // With lastEnd 4130 the remainder of 4131 is 3, so the scan starts at 4127 and goes on to
    // 4111; a hit there leaves 4130 - 4111 = 19 sectors unused.
    unsigned lba = lastEnd - (lastEnd + 1) % kBlockSectors;  // the last sector of the last whole packet
    for (unsigned n = 0; n < kMaxScanPackets && lba >= t.uStartLBA && lba != kInvalid; ++n, lba -= kBlockSectors) {
      if (trusted_at(access, lba, info)) return accept(lba, WOFS_FOUND_BY_SCAN);
      // From 15, the end of the disc's first packet, a further step back would fall below zero.
      if (lba < kBlockSectors) break;
    }
  }
  CDebugLog::DebugLog(1, "WOFS Volume Descriptor is not found in CWOFSVolumeFormat::FindNewestDescriptor()!!");
  return ODFS_E_NON_UDF_VOLUME;
}
