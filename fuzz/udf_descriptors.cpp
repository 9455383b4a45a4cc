// Fuzz target: what the UDF layers read of a disc before anything else trusts it. The input is
// checked as a descriptor with its real length and read as a d-string, then laid as the first
// sector of an integrity sequence (read by CVolumeIntegrity, its copy dumped again, which must
// pass the check) and as the space bitmap descriptor of a partition (read by CUSBitmap, its runs
// found and marked). Outside bytes must never lead a reader outside its sector, its tables or
// the bitmap.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/udf/testing/file_medium.h"
#include "disc-writer/udf/testing/plain_partition.h"
#include "disc-writer/udf/udf_descriptor.h"
#include "disc-writer/udf/us_bitmap.h"
#include "disc-writer/udf/volume_descriptors.h"
#include "disc-writer/udf/volume_integrity.h"

namespace {

constexpr unsigned kSectors = 64, kOwnIntegrity = 8, kIntegrity = 16, kPartition = 32;

// One in-memory image for the whole run, opened through the medium of the UDF tests.
struct Image {
  Image() {
    fd = memfd_create("udf-descriptors", 0);
    if (fd < 0 || ftruncate(fd, kSectors * 2048) != 0) std::abort();
    path = "/proc/self/fd/" + std::to_string(fd);
    // A valid integrity descriptor of our own, for the bitmap of an input that is none.
    std::vector<uint8_t> lvid(2048, 0);
    const unsigned freeBlocks = 5, size = 16;
    udf_set_logical_volume_int_desc(*reinterpret_cast<udf_logical_volume_integrity_descriptor*>(lvid.data()), 1, 1,
                                    udf_timestamp{}, 16, 1, &freeBlocks, &size, 0, 1, kOwnIntegrity, 0x0201);
    put(kOwnIntegrity, lvid.data(), lvid.size());
  }
  void put(unsigned lba, const uint8_t* data, size_t size) {
    std::vector<uint8_t> sector(2048, 0);
    std::memcpy(sector.data(), data, std::min<size_t>(size, sector.size()));
    if (pwrite(fd, sector.data(), sector.size(), static_cast<off_t>(lba) * 2048) != 2048) std::abort();
  }
  int fd;
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(data), static_cast<unsigned>(size));
  std::wstring text;
  udf_get_dstring(text, data, static_cast<unsigned>(std::min<size_t>(size, 255)));
  if (size > 1) {
    char id[64];
    udf_copy_volume_id(id, data, 0, static_cast<int>(std::min<size_t>(size - 1, sizeof id)));
  }

  image.put(kIntegrity, data, size);
  image.put(kIntegrity + 1, size > 2048 ? data + 2048 : data, size > 2048 ? size - 2048 : size);
  image.put(kPartition, data, size);
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<udf_testing::FileMedium> medium(
      new udf_testing::FileMedium(image.path, false, ODFS_MEDIUM_TYPE_DVD_RAM, err));
  if (err != ODFS_SUCCESS) std::abort();
  // The input as an integrity sequence; our own descriptor when it is none.
  CAutoRefPtr<CVolumeIntegrity> integrity;
  for (unsigned at : {kIntegrity, kOwnIntegrity}) {
    RawExtent sequence;
    sequence.m_uLocation = at;
    sequence.m_uLength = 2 * 2048;
    integrity = new CVolumeIntegrity(medium, sequence, ODFS_ACCESS_TYPE_REWRITABLE, 1, err);
    if (err == ODFS_SUCCESS) break;
  }
  if (err != ODFS_SUCCESS) std::abort();
  volatile unsigned sink = 0;
  for (unsigned short p = 0; p < 4; ++p) sink = sink + integrity->GetFreeBlocks(p) + integrity->GetTotalBlocks(p);
  std::vector<unsigned char> dumped(2048, 0);
  integrity->DumpVIS(dumped.data(), 99);
  if (!udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(dumped.data()), 2048)) std::abort();

  Extent bitmap;
  bitmap.m_location.m_uLBNumber = 0;
  bitmap.m_uLength = 2048;
  bitmap.m_uBlocks = 1;
  CAutoRefPtr<udf_testing::PlainPartition> partition(new udf_testing::PlainPartition(medium, kPartition, 16, bitmap));
  CAutoRefPtr<CUSBitmapAccess> store(new CUSBitmapAccess(partition, bitmap, err));
  CAutoRefPtr<CUSBitmap> bits(new CUSBitmap(integrity, store, 0, 1, err));
  if (err != ODFS_SUCCESS) return 0;
  ODFS::CMyList<USB_SECTOR_BLOCK> runs;
  bits->GetFreeBlocks(runs);
  ODFS::CMyList<USB_SECTOR_BLOCK> some;
  const uint32_t start = size > 8 ? udf_get32(data + size - 8) : 0, count = size > 8 ? udf_get32(data + size - 4) : 1;
  some.AddTail(USB_SECTOR_BLOCK{start, count});
  bits->SetUsedBlocks(some);
  bits->SetFreeBlocks(runs);
  bits->GrowTotalSize(bits->GetTotalSize() + (count & 0xFFF));
  return 0;
}
