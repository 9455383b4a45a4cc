// Fuzz target: a disc's database as memory images through the loading from outside (the
// existing disc that the move path hands the authoring library), then the capacity it leaves
// and its thumbnail indexes. The input is a list of files, each a kind byte (0 info.bdav,
// 1 playlist, 2 clip information, 3 index file, 4 picture file), a name length byte, the name
// and a big-endian 32-bit length with the data.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "disc-writer/bdav/authoring/info_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 24) return 0;
  _BDAV_CREATED_DISC_INFO disc;
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t kind = data[at], nameLength = data[at + 1];
    at += 2;
    if (nameLength > 15 || at + nameLength + 4 > size) break;
    _BDAV_CREATED_INFO entry;
    std::memcpy(entry.name, data + at, nameLength);
    at += nameLength;
    const uint32_t length = (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) | data[at + 3];
    at += 4;
    if (length > size - at) break;
    entry.data.assign(data + at, data + at + length);
    at += length;
    switch (kind) {
      case 0: disc.info_bdav = std::move(entry); break;
      case 1: disc.playlist_files.push_back(std::move(entry)); break;
      case 2: disc.clip_files.push_back(std::move(entry)); break;
      case 3: disc.index_files.push_back(std::move(entry)); break;
      default: disc.picture_files.push_back(std::move(entry)); break;
    }
  }
  _BDAV_AUTHORING_LIB::CBDAVInfoLoader loader;
  loader.LoadFromImages(disc);
  _BDAV_DISC_LIMITED_INFO left;
  loader.CalculateDiscLimited(1, &left);
  loader.ClipNumbers();
  for (uint32_t kind = 0; kind < 2; ++kind) loader.Tidx(kind);
  return 0;
}
