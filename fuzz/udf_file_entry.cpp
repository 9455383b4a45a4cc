// Fuzz target: a file entry and its allocation descriptors as a volume hands them to the UDF
// layers. The input's sectors are laid in a partition from the block its first tag names (so
// an entry and the continuation blocks behind it, as a writer lays them, point at each other);
// the first is taken by CFileEntry::CreateInstance, its fields, creation time and descriptors
// read, and its extents loaded (following continuation blocks), read and dumped again; then
// the same sector is loaded as raw short, long or extended descriptors. Outside bytes must
// never lead a reader outside the entry's block, its descriptors or the partition, nor into
// a chain without end.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/udf/extents.h"
#include "disc-writer/udf/file_entry.h"
#include "disc-writer/udf/testing/file_medium.h"
#include "disc-writer/udf/testing/plain_partition.h"
#include "disc-writer/udf/udf_descriptor.h"
#include "disc-writer/udf/volume_descriptors.h"
#include "disc-writer/udf/volume_integrity.h"

namespace {

constexpr unsigned kIntegrity = 16, kPartition = 32, kBlocks = 4096 + 64;
constexpr unsigned kSector = 2048;

// One sparse in-memory image for the whole run: an integrity descriptor, then the partition.
// Each input's sectors are cleared again after it, so no input sees another's.
struct Image {
  Image() {
    fd = memfd_create("udf-file-entry", 0);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kPartition + kBlocks) * kSector) != 0) std::abort();
    path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<uint8_t> lvid(kSector, 0);
    const unsigned freeBlocks = 0, size = kBlocks;
    udf_set_logical_volume_int_desc(*reinterpret_cast<udf_logical_volume_integrity_descriptor*>(lvid.data()), 1, 1,
                                    udf_timestamp{}, 16, 1, &freeBlocks, &size, 0, 1, kIntegrity, 0x0201);
    put(kIntegrity, lvid.data(), lvid.size());
  }
  void put(unsigned lba, const uint8_t* data, size_t size) {
    std::vector<uint8_t> sector(kSector, 0);
    std::memcpy(sector.data(), data, std::min<size_t>(size, sector.size()));
    if (pwrite(fd, sector.data(), sector.size(), static_cast<off_t>(lba) * kSector) != kSector) std::abort();
  }
  void clear(unsigned lba, unsigned count) {
    std::vector<uint8_t> zeros(static_cast<size_t>(count) * kSector, 0);
    if (pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(lba) * kSector) !=
        static_cast<ssize_t>(zeros.size()))
      std::abort();
  }
  int fd;
  std::string path;
};

// Reads the extents' data in a few places and lays their descriptors out again.
void exercise(CExtents* e) {
  std::vector<unsigned char> buffer(3 * kSector);
  unsigned n = 0;
  const unsigned long long size = e->GetSize();
  for (unsigned long long at : {0ull, size / 2, size ? size - 1 : 0})
    e->Read(at, buffer.data(), static_cast<unsigned>(buffer.size()), &n);
  LBAddress where;
  e->GetAddressFromOffset(size / 3, where);
  e->GetDistanceToNextBlockBoundary(size / 3);
  const unsigned required = e->GetRequiredExtentSize();
  if (required == 0xFFFFFFFFu || required > 64 * kSector) return;
  ODFS::CMyList<LBAddress> addresses = e->GetICBAddressList();
  while (addresses.GetCount() < 64) {
    LBAddress more;
    more.m_uLBNumber = 4000 + addresses.GetCount();
    addresses.AddTail(more);
  }
  std::vector<unsigned char> dumped(std::max<size_t>(required, kSector) + 64 * kSector);
  e->DumpExtents(dumped.data(), static_cast<unsigned>(dumped.size()), addresses);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  if (size == 0) return 0;
  const unsigned sectors = static_cast<unsigned>(std::min<size_t>((size + kSector - 1) / kSector, 32));
  const unsigned base = size >= 16 ? udf_get32(data + 12) % 4096 : 0;
  for (unsigned i = 0; i < sectors; ++i)
    image.put(kPartition + base + i, data + i * kSector, std::min<size_t>(kSector, size - i * kSector));

  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<udf_testing::FileMedium> medium(
      new udf_testing::FileMedium(image.path, false, ODFS_MEDIUM_TYPE_BD_RE, err));
  if (err != ODFS_SUCCESS) std::abort();
  RawExtent sequence;
  sequence.m_uLocation = kIntegrity;
  sequence.m_uLength = kSector;
  CAutoRefPtr<CVolumeIntegrity> integrity(new CVolumeIntegrity(medium, sequence, ODFS_ACCESS_TYPE_REWRITABLE, 1, err));
  if (err != ODFS_SUCCESS) std::abort();
  CAutoRefPtr<udf_testing::PlainPartition> partition(new udf_testing::PlainPartition(medium, kPartition, kBlocks));
  LBAddress self;
  self.m_uLBNumber = base;

  // The first sector as a file entry.
  CAutoRefPtr<CFileEntry> entry(CFileEntry::CreateInstance(data, static_cast<unsigned>(std::min<size_t>(size, kSector)), err));
  if (err == ODFS_SUCCESS && entry) {
    ODFS_FILESYSTEM_TIMESTAMP t;
    entry->GetCreationTime(t);
    entry->GetModificationTime(t);
    Extent stream;
    unsigned use = 0;
    entry->GetStreamDirectoryICBAddress(stream, use);
    ODFS::CMyArray<unsigned char> descriptors;
    EXTENT_TYPE type = EXTENT_TYPE_SHORT;
    if (entry->GetExtentData(descriptors, type) == ODFS_SUCCESS) {
      CAutoRefPtr<CExtents> e(new CExtents(nullptr, partition, partition, integrity, ODFS_ACCESS_NORMAL, self, type,
                                           type == EXTENT_TYPE_EMBEDDED ? EXTENT_TYPE_SHORT : type,
                                           descriptors.GetData(), descriptors.GetSize(),
                                           entry->GetInformationLength(), kSector - entry->GetExtentOffset(), 0x80000,
                                           0, err));
      if (err == ODFS_SUCCESS) exercise(e);
    }
    // Its fields changed and fixed up: the tag must be whole again.
    entry->SetFileLinkCount(static_cast<unsigned short>(entry->GetFileLinkCount() + 1));
    entry->SetCreationTime(t);
    entry->FixupFileEntry();
    if (!udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(entry->GetDescriptor()),
                                       entry->GetDescriptorLength()))
      std::abort();
  }

  // The sector as raw descriptors of one form, with a size taken from its last bytes.
  const EXTENT_TYPE raw = static_cast<EXTENT_TYPE>(data[0] % 3);
  const unsigned length = static_cast<unsigned>(std::min<size_t>(size, kSector));
  const unsigned long long rawSize = size >= 8 ? udf_get32(data + length - 4) : 0;
  CAutoRefPtr<CExtents> e(new CExtents(nullptr, partition, partition, integrity, ODFS_ACCESS_NORMAL, self, raw, raw,
                                       data, length, rawSize, kSector - 176, 0x80000, 0, err));
  if (err == ODFS_SUCCESS) exercise(e);

  image.clear(kPartition + base, sectors);
  return 0;
}
