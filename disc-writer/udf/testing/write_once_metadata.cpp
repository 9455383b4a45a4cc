/*
 * Builds a space bitmap and a block of three file entries with the content behind it, and records
 * both through the physical partition's allocator. The order is fixed by the addresses: each piece
 * is allocated before its descriptors are filled in, because they hold the block they lie at, and
 * the bitmap goes first because its file entry points at it. Each write is followed by a cache
 * flush, and the first error ends the work.
 */
#include "disc-writer/udf/testing/write_once_metadata.h"

#include <algorithm>
#include <cstring>

#include "disc-writer/udf/allocation_flags.h"
#include "disc-writer/udf/allocator.h"
#include "disc-writer/udf/file_descriptors.h"

namespace udf_testing {

namespace {

constexpr unsigned kSector = 2048;
constexpr unsigned kUnit = 32;

ODFS_ERROR allocate(IPartitionAccess* physical, size_t bytes, CRegion& region) {
  IAllocator* raw = nullptr;
  ODFS_ERROR err = physical->GetAllocator(&raw);
  // Success without an allocator still has to fail here, so it is turned into an error code.
  if (err != ODFS_SUCCESS || !raw) return err ? err : ODFS_E_NO_SPACE_BITMAP;
  CAutoRefPtr<IAllocator> allocator;
  allocator.Attach(raw);
  ODFS::CMyList<CRegion> regions;
  err = allocator->Allocate(ALLOCATE_ANY_POSITION, bytes, regions,
                            ALLOCATE_FLAG_FILE_DATA | ALLOCATE_FLAG_ALIGN_START | ALLOCATE_FLAG_ALIGN_END);
  if (err != ODFS_SUCCESS) return err;
  region = regions.GetAt(regions.GetHeadPosition());
  // Callers derive every address from the region's first block, so space split over several
  // regions is of no use to them. The 1ull makes the byte count 64-bit.
  if (regions.GetCount() != 1 || region.m_uBlocks * 1ull * kSector < bytes) return ODFS_E_ALLOCATION_FAILURE;
  return ODFS_SUCCESS;
}

ODFS_ERROR write(IPartitionAccess* physical, const std::vector<unsigned char>& bytes, const CRegion& region) {
  ODFS::CMyList<CRegion> defective;
  unsigned done = 0;
  ODFS_ERROR err =
      physical->WriteToRegion(bytes.data(), static_cast<unsigned>(bytes.size()), &done, region, 0, 0, 0, defective);
  if (err == ODFS_SUCCESS) err = physical->FlushCache(0);
  return err;
}

// An Extended File Entry of the three; descriptors: {recorded bytes, not-recorded bytes} from start.
void entry(unsigned char* block, UDF_FILETYPE type, unsigned long long length, unsigned start, unsigned recorded,
           unsigned notRecorded, unsigned location) {
  const udf_timestamp now = udfts_nowtime();
  udf_short_ad ad[2];
  Extent e;
  e.m_location.m_uLBNumber = start;
  e.m_uLength = recorded;
  udf_set_short_ad(ad[0], e, ALLOCATE_TYPE_RECORDED);
  // The second descriptor starts on the sector after the recorded bytes: 3000 recorded bytes fill
  // two sectors, so it begins at start + 2.
  e.m_location.m_uLBNumber = start + (recorded + kSector - 1) / kSector;
  e.m_uLength = notRecorded;
  e.m_uBlocks = notRecorded / kSector;
  udf_set_short_ad(ad[1], e, ALLOCATE_TYPE_NOT_RECORDED);
  // The second descriptor is passed on only when there are not-recorded bytes; otherwise the entry
  // carries just the first.
  udf_set_ex_file_entry(*reinterpret_cast<udf_extended_file_entry*>(block), 0, type, 0, 0xFFFFFFFFu, 0xFFFFFFFFu,
                        0x7BDE, 0, length, length, now, now, now, now, 0, 0, nullptr,
                        reinterpret_cast<const unsigned char*>(ad), notRecorded ? sizeof(ad) : sizeof(ad[0]), location,
                        0x0250);
}

}  // namespace

ODFS_ERROR record_write_once_metadata(IPartitionAccess* physical, WriteOnceMetadata& m) {
  if (!physical || m.content.empty() || m.content.size() % kSector) return ODFS_E_INVALID_ARG;
  const unsigned blocks = static_cast<unsigned>(m.content.size() / kSector);
  const unsigned bitmapBytes = (blocks + 7) / 8;
  // The bits start at byte 24 of the descriptor, so 64 blocks need 8 bytes of bitmap and a length
  // of 32.
  const unsigned length = m.bitmapLength ? static_cast<unsigned>(m.bitmapLength) : 24 + bitmapBytes;
  const unsigned recorded = m.bitmapRecorded ? m.bitmapRecorded : length;
  const unsigned recordedSectors = (recorded + kSector - 1) / kSector;
  const unsigned allocated = std::max(recordedSectors, m.bitmapAllocated);
  std::vector<unsigned char> bitmap(static_cast<size_t>(std::max(allocated, kUnit)) * kSector, 0);
  // A set bit means a free block, lowest bit first. With usedBlocks 10 the first bit set is bit 2
  // of byte 25; the blocks below it stay 0, in use.
  for (unsigned b = m.usedBlocks; b < blocks; ++b) bitmap[24 + b / 8] |= static_cast<unsigned char>(1u << (b % 8));
  CRegion region;
  ODFS_ERROR err = allocate(physical, bitmap.size(), region);
  if (err != ODFS_SUCCESS) return err;
  m.bitmapStart = region.m_address.m_uLBNumber;
  udf_set_space_bitmap_desc(*reinterpret_cast<udf_space_bitmap_descriptor*>(bitmap.data()), 0, blocks, bitmapBytes,
                            m.bitmapStart, 0x0250);
  err = write(physical, bitmap, region);
  if (err != ODFS_SUCCESS) return err;

  // Entries and content form one allocation, so the content is certain to lie kUnit blocks behind
  // the first entry.
  std::vector<unsigned char> piece(kUnit * kSector + m.content.size(), 0);
  std::memcpy(piece.data() + kUnit * kSector, m.content.data(), m.content.size());
  err = allocate(physical, piece.size(), region);
  if (err != ODFS_SUCCESS) return err;
  const unsigned at = region.m_address.m_uLBNumber;
  const unsigned size = static_cast<unsigned>(m.content.size());
  entry(piece.data(), UDF_FILETYPE_METADATA, size, at + kUnit, size, 0, at);
  // The mirror's entry points at the same content as the main one; only its own location differs.
  entry(piece.data() + kSector, UDF_FILETYPE_METADATA_MIRROR, size, at + kUnit, size, 0, at + 1);
  // With 32 bytes recorded and bitmapAllocated 4, one sector is recorded and 3 * 2048 = 6144 bytes
  // from bitmapStart + 1 are described as not recorded.
  entry(piece.data() + 2 * kSector, UDF_FILETYPE_METADATA_BITMAP, length, m.bitmapStart, recorded,
        (allocated - recordedSectors) * kSector, at + 2);
  err = write(physical, piece, region);
  if (err != ODFS_SUCCESS) return err;
  // These two are set only once everything is on the medium, whereas bitmapStart is already set if
  // a later step fails.
  m.icbBlock = at;
  m.contentStart = at + kUnit;
  return ODFS_SUCCESS;
}

}  // namespace udf_testing
