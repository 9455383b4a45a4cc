// Fuzz target: a playlist file through CPlayListLoader, as a real and as a virtual playlist,
// and each loaded record written back as the editing functions write it.
#include <cstddef>
#include <cstdint>

#include "disc-writer/bdav/authoring/playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 24) return 0;
  _BDAV_AUTHORING_LIB::CPlayListLoader loader;
  for (uint32_t type = 0; type < 2; ++type) loader.LoadPlayListFile(data, static_cast<uint32_t>(size), type, type);
  _BDAV_AUTHORING_LIB::CPlayListCreator writer;
  char clip[6];
  for (size_t e = 0; e < loader.Entries().size(); ++e) {
    for (size_t i = 0; i < loader.GetPlayItemNums(e); ++i) loader.GetClipName(e, i, clip);
    writer.WritePlayListInfo(&loader.Entries()[e].file);
  }
  return 0;
}
