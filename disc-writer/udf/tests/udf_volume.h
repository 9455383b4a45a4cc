// A small volume for the tests of the allocators, partitions, extents and file entries: an
// image whose integrity descriptor lies at 64 and whose partition (at `start`) holds its space
// bitmap in its first blocks, the given runs free; opened as a FileMedium of a profile and
// status, with a CVolumeIntegrity and a CPartition (or the plain test partition) over it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "disc-writer/udf/allocator.h"
#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/partition.h"
#include "disc-writer/udf/testing/file_medium.h"
#include "disc-writer/udf/testing/plain_partition.h"
#include "disc-writer/udf/tests/udf_test_image.h"
#include "disc-writer/udf/us_bitmap.h"
#include "disc-writer/udf/volume_integrity.h"

namespace udf_test {

typedef std::vector<USB_SECTOR_BLOCK> Runs;

// The default layout's partition start, a multiple of both packet lengths.
constexpr unsigned kPartitionStart = 288;

// n bytes that differ from block to block and with the seed.
inline Sector pattern(size_t n, unsigned seed) {
  Sector s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<unsigned char>(i * 7 + seed + (i >> 11));
  return s;
}

inline Runs runs_of(const ODFS::CMyList<USB_SECTOR_BLOCK>& list) {
  Runs out;
  for (ODFS::POSITION p = list.GetHeadPosition(); p; p = list.GetNext(p)) out.push_back(list.GetAt(p));
  return out;
}

// A track record of the test medium.
inline ODFS_MEDIUM_TRACK_INFO track(unsigned start, unsigned size, unsigned nwa, unsigned freeBlocks) {
  ODFS_MEDIUM_TRACK_INFO t{};
  t.uTrackNumber = 1;
  t.uStartLBA = start;
  t.uTrackSize = size;
  t.uNextWritableLBA = nwa;
  t.uFreeBlocks = freeBlocks;
  return t;
}

inline ODFS::CMyList<USB_SECTOR_BLOCK> list_of(const Runs& runs) {
  ODFS::CMyList<USB_SECTOR_BLOCK> out;
  for (const USB_SECTOR_BLOCK& r : runs) out.AddTail(r);
  return out;
}

struct Blocks {
  uint32_t first, blocks;
  bool operator==(const Blocks&) const = default;
};
inline std::vector<Blocks> blocks_of(const ODFS::CMyList<CRegion>& list) {
  std::vector<Blocks> out;
  for (ODFS::POSITION p = list.GetHeadPosition(); p; p = list.GetNext(p))
    out.push_back(Blocks{list.GetAt(p).m_address.m_uLBNumber, list.GetAt(p).m_uBlocks});
  return out;
}

inline CRegion region(uint32_t first, uint64_t bytes, uint32_t blocks, uint16_t reference = 0) {
  return make_region(first, reference, bytes, blocks);
}

inline std::ostream& operator<<(std::ostream& os, const Blocks& b) { return os << "[" << b.first << "+" << b.blocks << "]"; }

struct VolumeLayout {
  unsigned sectors = 4096;  // of the image
  unsigned start = kPartitionStart;  // the partition's first sector
  unsigned length = 3584;   // its blocks
  unsigned bits = 0;        // blocks the bitmap describes (0: the length)
  unsigned bitmapBytes = 0; // bytes of its extent (0: header and bits, exactly)
  Runs free;                // free runs ({} : everything behind the bitmap's blocks)
  unsigned short rev = 0x0201;
  ODFS_FILESYSTEM_ACCESS_TYPE access = ODFS_ACCESS_TYPE_OVERWRITABLE;
};

class TestVolume {
 public:
  static constexpr unsigned kIntegrity = 64;

  // Lays the image at path (a fresh file).
  explicit TestVolume(const std::string& path, const VolumeLayout& layout = VolumeLayout()) : path_(path), l_(layout) {
    std::remove(path.c_str());
    if (!l_.bits) l_.bits = l_.length;
    const unsigned bytes = 24 + (l_.bits + 7) / 8;
    if (!l_.bitmapBytes) l_.bitmapBytes = bytes;
    bitmapBlocks_ = (l_.bitmapBytes + 2047) / 2048;
    if (l_.free.empty()) l_.free = {USB_SECTOR_BLOCK{bitmapBlocks_, l_.bits - bitmapBlocks_}};
    make_image(path, l_.sectors);
    Sector bitmap(static_cast<size_t>(bitmapBlocks_) * 2048, 0);
    unsigned freeBlocks = 0;
    for (const USB_SECTOR_BLOCK& r : l_.free)
      for (unsigned b = r.uStart; b < r.uStart + r.uCount; ++b, ++freeBlocks)
        bitmap[24 + b / 8] |= static_cast<unsigned char>(1u << (b % 8));
    udf_set_space_bitmap_desc(*reinterpret_cast<udf_space_bitmap_descriptor*>(bitmap.data()), 1, l_.bits,
                              (l_.bits + 7) / 8, 0, l_.rev);
    put(path, l_.start, bitmap);
    Lvid lvid;
    lvid.freeBlocks = {freeBlocks};
    lvid.sizes = {l_.bits};
    lvid.rev = l_.rev;
    put(path, kIntegrity, lvid_sector(lvid, kIntegrity));
  }

  // Opens medium and integrity; false when either fails.
  bool OpenMedium(ODFS_MEDIUM_TYPE profile = ODFS_MEDIUM_TYPE_BD_RE,
                  ODFS_MEDIUM_STATUS status = ODFS_MEDIUM_STATUS_COMPLETE) {
    ODFS_ERROR err = ODFS_SUCCESS;
    medium = new udf_testing::FileMedium(path_, false, profile, err);
    if (err) return false;
    medium->SetStatus(status);
    integrity = new CVolumeIntegrity(medium, extent_at(kIntegrity, 16), l_.access, 1, err);
    return err == ODFS_SUCCESS;
  }

  LV_PARTITION_INFO PartitionInfo() const {
    LV_PARTITION_INFO info;
    info.eAccessType = l_.access;
    info.uStart = l_.start;
    info.uLength = l_.length;
    info.usBitmapExtent = BitmapExtent();
    return info;
  }
  Extent BitmapExtent() const {
    Extent e;
    e.m_location.m_uLBNumber = 0;
    e.m_uLength = l_.bitmapBytes;
    e.m_uBlocks = bitmapBlocks_;
    return e;
  }

  // The CPartition of the layout (medium opened first); its constructor's result.
  ODFS_ERROR OpenPartition(unsigned char readOnly = 0) {
    ODFS_ERROR err = ODFS_SUCCESS;
    partition = new CPartition(medium, medium, integrity, l_.sectors, readOnly, PartitionInfo(), LV_LOGICAL_VOLUME_INFO(),
                               err);
    return err;
  }
  // The partition's allocator, with a reference.
  CAutoRefPtr<IAllocator> Allocator() {
    IAllocator* a = nullptr;
    CAutoRefPtr<IAllocator> out;
    if (partition && partition->GetAllocator(&a) == ODFS_SUCCESS) out.Attach(a);
    return out;
  }

  // The free runs the bitmap on the image records, read by a fresh bitmap (as a remount would).
  Runs BitmapRuns() {
    ODFS_ERROR err = ODFS_SUCCESS;
    CAutoRefPtr<udf_testing::FileMedium> m(new udf_testing::FileMedium(path_, false, ODFS_MEDIUM_TYPE_DVD_RAM, err));
    CAutoRefPtr<CVolumeIntegrity> vi(new CVolumeIntegrity(m, extent_at(kIntegrity, 16), l_.access, 1, err));
    CAutoRefPtr<udf_testing::PlainPartition> p(new udf_testing::PlainPartition(m, l_.start, l_.length, BitmapExtent()));
    CAutoRefPtr<CUSBitmapAccess> store(new CUSBitmapAccess(p, BitmapExtent(), err));
    CAutoRefPtr<CUSBitmap> bitmap(new CUSBitmap(vi, store, 0, 0, err));
    ODFS::CMyList<USB_SECTOR_BLOCK> list;
    EXPECT_EQ(err, ODFS_SUCCESS);
    bitmap->GetFreeBlocks(list);
    return runs_of(list);
  }

  const VolumeLayout& layout() const { return l_; }
  unsigned bitmap_blocks() const { return bitmapBlocks_; }
  const std::string& path() const { return path_; }

  CAutoRefPtr<udf_testing::FileMedium> medium;
  CAutoRefPtr<CVolumeIntegrity> integrity;
  CAutoRefPtr<CPartition> partition;

 private:
  std::string path_;
  VolumeLayout l_;
  unsigned bitmapBlocks_ = 0;
};

inline unsigned sum(const Runs& runs) {
  unsigned n = 0;
  for (const USB_SECTOR_BLOCK& r : runs) n += r.uCount;
  return n;
}

}  // namespace udf_test

inline std::ostream& operator<<(std::ostream& os, const USB_SECTOR_BLOCK& b) {
  return os << "[" << b.uStart << "," << b.uStart + b.uCount << ")";
}
