/*
 * Maps a byte range of a region to whole sectors of a packet access and moves the bytes through a
 * temporary sector buffer. Reads and writes share one address check, Locate, which runs before any
 * sector is transferred, so a refused range changes nothing on the medium. A write first reads the
 * sectors it covers and then puts them back whole.
 */
#include "disc-writer/udf/testing/plain_partition.h"

#include <cstring>
#include <vector>

#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/drive/access/medium_access.h"

namespace udf_testing {

PlainPartition::PlainPartition(IMediumPacketAccess* access, unsigned start, unsigned length, const Extent& bitmap)
    : m_access(access), m_start(start), m_length(length), m_bitmap(bitmap) {}

// Rounds outwards to whole sectors: with 2048-byte sectors, offset 3000 and length 2000 end at
// byte 5000, so sectors 1 and 2 of the region are covered and the count is 2. The outputs are set
// only on success.
bool PlainPartition::Locate(const CRegion& region, unsigned long long offset, unsigned length, unsigned* lba,
                            unsigned* sectors) const {
  if (region.m_address.m_wPRefNum != 0 || region.m_address.m_uLBNumber == 0xFFFFFFFFu) return false;
  const unsigned long long end = offset + length;
  if (end > static_cast<unsigned long long>(region.m_uBlocks) * ODFS_SECTOR_SIZE) return false;
  // The whole region must fit in the partition, even when the byte range touches little of it; the
  // sum is 64-bit so that a high block number cannot wrap.
  if (static_cast<unsigned long long>(region.m_address.m_uLBNumber) + region.m_uBlocks > m_length) return false;
  *lba = m_start + region.m_address.m_uLBNumber + static_cast<unsigned>(offset / ODFS_SECTOR_SIZE);
  *sectors = static_cast<unsigned>((end + ODFS_SECTOR_SIZE - 1) / ODFS_SECTOR_SIZE - offset / ODFS_SECTOR_SIZE);
  return true;
}

ODFS_ERROR PlainPartition::ReadFromRegion(unsigned char* buffer, unsigned length, unsigned* bytesRead,
                                          const CRegion& region, unsigned long long offset, unsigned) {
  if (bytesRead) *bytesRead = 0;
  unsigned lba = 0, sectors = 0;
  if (!buffer || !Locate(region, offset, length, &lba, &sectors)) return ODFS_E_INVALID_ARG;
  if (length == 0) return ODFS_SUCCESS;
  std::vector<unsigned char> data(static_cast<size_t>(sectors) * ODFS_SECTOR_SIZE);
  CMediumAccess access(m_access);
  const ODFS_ERROR err = access.Read(lba, data.data(), sectors, ODFS_ACCESS_NORMAL);
  if (err != ODFS_SUCCESS) return err;
  // The temporary buffer begins on a sector boundary, so the wanted bytes start at the offset's
  // remainder.
  std::memcpy(buffer, data.data() + offset % ODFS_SECTOR_SIZE, length);
  if (bytesRead) *bytesRead = length;
  return ODFS_SUCCESS;
}

ODFS_ERROR PlainPartition::WriteToRegion(const unsigned char* source, unsigned length, unsigned* bytesWritten,
                                         const CRegion& region, unsigned long long offset, unsigned,
                                         unsigned char writeFlags, ODFS::CMyList<CRegion>&) {
  if (bytesWritten) *bytesWritten = 0;
  unsigned lba = 0, sectors = 0;
  if (!source || !Locate(region, offset, length, &lba, &sectors)) return ODFS_E_INVALID_ARG;
  if (length == 0) return ODFS_SUCCESS;
  std::vector<unsigned char> data(static_cast<size_t>(sectors) * ODFS_SECTOR_SIZE);
  CMediumAccess access(m_access);
  // Sectors are written whole; without this read the bytes around the range would be overwritten
  // with zeros.
  ODFS_ERROR err = access.Read(lba, data.data(), sectors, ODFS_ACCESS_NORMAL);
  if (err != ODFS_SUCCESS) return err;
  std::memcpy(data.data() + offset % ODFS_SECTOR_SIZE, source, length);
  err = access.Write(lba, data.data(), sectors, ODFS_ACCESS_NORMAL, writeFlags);
  if (err != ODFS_SUCCESS) return err;
  if (bytesWritten) *bytesWritten = length;
  return ODFS_SUCCESS;
}

ODFS_ERROR PlainPartition::GetUSBitmapExtent(Extent& out) {
  if (m_bitmap.m_uBlocks == 0) return ODFS_E_NO_SPACE_BITMAP;
  out = m_bitmap;
  return ODFS_SUCCESS;
}

ODFS_ERROR PlainPartition::GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) {
  out.RemoveAll();
  return ODFS_SUCCESS;
}

unsigned PlainPartition::GetLeastBlockBoundaryLBN(const LBAddress& address, unsigned) {
  const unsigned packet = m_access->GetPacketLength();
  if (address.m_wPRefNum != 0 || address.m_uLBNumber >= m_length || packet == 0) return 0xFFFFFFFFu;
  const unsigned lba = m_start + address.m_uLBNumber;
  // The outer remainder yields 0 for an address already on a boundary. With packets of 32, sector
  // 1005 lies 13 into its packet and gives 19, while sector 1024 gives 0.
  return (packet - lba % packet) % packet;
}

}  // namespace udf_testing
