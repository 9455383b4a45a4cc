// Fuzz target: mounting a UDF volume of an outside disc. The input patches a blank image of 640
// sectors: records of a sector number (2 bytes, little-endian, modulo 640), a length (2 bytes,
// at most 2048) and that many bytes laid at the sector's start; the first byte of the input
// picks the medium kind. The image is mounted over the medium of the UDF tests (anchor search,
// recognition sequence, descriptor sequences and their pointers, partition maps, file set
// descriptor, sparing tables, metadata files, the VAT), its root listed and, when it mounted
// writable, a directory made and the volume fixed up (which rewrites the sequences). Outside
// bytes must never lead the reader outside its buffers or into a loop.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "disc-writer/udf/logical_volume.h"
#include "disc-writer/udf/testing/file_medium.h"

namespace {

constexpr unsigned kSectors = 640;
const ODFS_MEDIUM_TYPE kKinds[] = {ODFS_MEDIUM_TYPE_BD_RE, ODFS_MEDIUM_TYPE_DVD_RW_RO, ODFS_MEDIUM_TYPE_DVD_RAM,
                                   ODFS_MEDIUM_TYPE_BD_R_SRM, ODFS_MEDIUM_TYPE_DVD_ROM, ODFS_MEDIUM_TYPE_DVD_PLUS_RW};

struct Image {
  Image() {
    fd = memfd_create("udf-volume", 0);
    if (fd < 0) std::abort();
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  // A blank image with the input's patches.
  void lay(const uint8_t* data, size_t size) {
    std::vector<uint8_t> blank(static_cast<size_t>(kSectors) * 2048, 0);
    for (size_t at = 1; at + 4 <= size;) {
      const unsigned lba = (data[at] | (data[at + 1] << 8)) % kSectors;
      const size_t n = std::min<size_t>({static_cast<size_t>(data[at + 2] | (data[at + 3] << 8)), 2048, size - at - 4});
      std::copy(data + at + 4, data + at + 4 + n, blank.begin() + static_cast<std::ptrdiff_t>(lba) * 2048);
      at += 4 + n;
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, blank.data(), blank.size(), 0) != static_cast<ssize_t>(blank.size()))
      std::abort();
  }
  int fd;
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Image image;
  if (size < 1) return 0;
  image.lay(data, size);
  const ODFS_MEDIUM_TYPE kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<udf_testing::FileMedium> medium(new udf_testing::FileMedium(image.path, false, kind, err));
  if (err) return 0;
  CAutoRefPtr<CLogicalVolumeImpl> volume(CLogicalVolumeImpl::CreateLogicalVolume(medium, medium, 0, err));
  if (!volume) return 0;
  ODFS_FILESYSTEM_VOLUME_INFO info{};
  volume->GetVolumeInfo(&info);
  ODFS_FILESYSTEM_VOLUME_METADATA md{};
  volume->GetUDFVolumeMetadata(&md);
  IDirObject* dir = nullptr;
  if (volume->GetDirObject(L"", &dir) == ODFS_SUCCESS && dir) {
    ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
    for (int i = 0; i < 64; ++i) {
      unsigned mask = 0x3FFF;
      if (dir->GetNext(&a, &mask) != ODFS_SUCCESS) break;
    }
    dir->Release();
  }
  if (!(info.byLayoutFlags & 0x80)) {
    volume->CreateNewDir(L"FUZZ", 0, 0);
    volume->FixupVolume(1, nullptr);
  }
  return 0;
}
