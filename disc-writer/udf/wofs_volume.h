// The write-once volume format of an unfinished DVD-R or DVD+R: every fix-up appends one
// 16-sector block (a packet) whose last sector is the write-once volume descriptor, marked
// "WOFS_VOL", naming the partition, the newest metadata file and bitmap file entries, the file
// set descriptor and the newest integrity descriptor. This holds the descriptor's bytes, its
// reading, and the search back for the newest valid descriptor when the last recorded sector
// holds none (a fix-up that failed after it recorded metadata or an integrity descriptor).
#pragma once

#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/drive/media/medium_interfaces.h"
#include "disc-writer/udf/write_once_partition.h"

// Where a search back found the newest descriptor.
enum WOFS_FOUND_BY : unsigned char {
  WOFS_FOUND_BY_LAST = 0,  // the last recorded sector of a track
  WOFS_FOUND_BY_SCAN = 1,  // a packet's last sector inside the last track that holds data
};

struct WOFS_FOUND_DESCRIPTOR {
  unsigned uLBA = 0xFFFFFFFFu;
  WOFS_FOUND_BY eFoundBy = WOFS_FOUND_BY_LAST;
  // Recorded sectors behind the descriptor in its track: they stay unused.
  unsigned uLostSectors = 0;
};

class CWOFSVolumeFormat {
 public:
  static constexpr unsigned kBlockSectors = 16;
  // The most packets the search back reads inside the last track that holds data.
  static constexpr unsigned kMaxScanPackets = 4096;

  // One 2048-byte descriptor sector for `location` (its own LBA) from the information.
  static void FillDescriptor(unsigned char* sector, unsigned location, const LV_WOFS_VOLUME_INFO& info);
  // The 16-sector block at `start` (a packet boundary): sectors 0..14 zero, sector 15 the
  // descriptor at start + 15. The buffer is resized; ODFS_E_NO_MEMORY when that fails.
  static ODFS_ERROR FillBlock(CSectorBuffer& block, unsigned start, const LV_WOFS_VOLUME_INFO& info);
  // Writes the block as one packet at the last track's next writable address N (its descriptor
  // at N + 15, which `location` takes); the caller flushes the medium's cache. A last track
  // with no free blocks or no next writable address: ODFS_E_CANNOT_GROW; a write error is
  // returned as it is.
  static ODFS_ERROR AppendBlock(IMediumPacketAccess* access, const LV_WOFS_VOLUME_INFO& info, unsigned& location);
  // The identifier, checksum and CRC test (version and location play no part).
  static bool CheckDescriptor(const unsigned char* sector);
  // The fields of a sector that passes CheckDescriptor; false (info untouched) otherwise.
  static bool ParseDescriptor(const unsigned char* sector, LV_WOFS_VOLUME_INFO& info);
  // Reads the packet holding `lba` and takes the descriptor from its last sector. A read error
  // is returned as it is; no valid descriptor there: ODFS_E_INVALID_ADDRESS.
  static ODFS_ERROR ReadWOFSVolumeDescriptor(IMediumPacketAccess* access, unsigned lba, LV_WOFS_VOLUME_INFO& info);
  // The newest descriptor that can be trusted when the last recorded sector holds none: the
  // last recorded sector of each track, from the last track back; then, in the last track that
  // holds data, each packet's last sector, at most kMaxScanPackets packets back. A descriptor
  // counts only when valid, located at its own LBA, and with its integrity descriptor and its
  // metadata file entry before it. None: ODFS_E_NON_UDF_VOLUME.
  static ODFS_ERROR FindNewestDescriptor(IMediumPacketAccess* access, WOFS_FOUND_DESCRIPTOR& found,
                                         LV_WOFS_VOLUME_INFO& info);
};
