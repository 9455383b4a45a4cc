// Fuzz target: an info.bdav file through CInfoBdavLoader, and the loaded table written back as
// the editing functions write it.
#include <cstddef>
#include <cstdint>

#include "disc-writer/bdav/authoring/info_bdav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 24) return 0;
  _BDAV_AUTHORING_LIB::CInfoBdavLoader loader;
  if (loader.LoadInfo_bdav(data, static_cast<uint32_t>(size)) != 0) return 0;
  _BDAV_AUTHORING_LIB::CInfoBdavCreator writer;
  writer.WriteInfoBdav(&loader.Table());
  return 0;
}
