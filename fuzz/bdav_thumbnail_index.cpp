// Fuzz target: a thumbnail index file (menu.tidx, mark.tidx) through CMenuMarkEng, where each
// entry's picture lies, and the loaded index written back.
#include <cstddef>
#include <cstdint>

#include "disc-writer/bdav/authoring/menu_mark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 24) return 0;
  _BDAV_AUTHORING_LIB::CMenuMarkEng reader;
  if (reader.LoadMenuMarkTIDX(data, static_cast<uint32_t>(size), THUMBNAIL_MENU, 0) != 0) return 0;
  const _BDAV_MENU_OR_MARK_TIDX& t = reader.Loaded().back().tidx;
  volatile uint64_t sum = 0;
  for (uint32_t file : {1u, 2u}) {
    const size_t n = file == 2 ? t.second.size() : t.first.size();
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t offset = 0;
      uint32_t bytes = 0;
      if (reader.ObtainPictureInfo(THUMBNAIL_MENU, file, i, &offset, &bytes) == 0) sum = sum + offset + bytes;
    }
  }
  _BDAV_AUTHORING_LIB::CMenuMarkCreator writer;
  writer.WriteTidx(&t);
  return 0;
}
