// Fuzz target: a clip information file through CBDAVClipLoader, the loaded record copied and
// written back.
#include <cstddef>
#include <cstdint>

#include "disc-writer/bdav/authoring/clip_info_creator.h"
#include "disc-writer/bdav/authoring/clip_loader.h"

// Input that the loader rejects ends the run early; otherwise the record found under number 1 goes
// through a copy and a write, and each DV record through a copy alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The cap of 16777216 bytes also keeps the cast to 32 bits below lossless.
  if (size > 1u << 24) return 0;
  _BDAV_AUTHORING_LIB::CBDAVClipLoader loader;
  if (loader.LoadClpi(data, static_cast<uint32_t>(size), 1) != 0) return 0;
  uint8_t loaded = 0;
  if (const _BDAV_AUTHORING_LIB::_clpiINFO* clip = loader.IsLoaded(1, &loaded)) {
    _BDAV_AUTHORING_LIB::CClipInfoCreator writer;
    // Writes only after a copy that returned 0.
    if (_BDAV_AUTHORING_LIB::CBDAVClipLoader::CopyClpi(&writer.Clpi(), &clip->clpi) == 0)
      writer.WriteClip(&writer.Clpi(), 0);
  }
  for (const _BDAV_AUTHORING_LIB::_dvclpiINFO& dv : loader.DVClips()) {
    _BDAV_DV_CLPI copy;
    _BDAV_AUTHORING_LIB::CBDAVClipLoader::CopyDVClpi(&copy, &dv.clpi);
  }
  return 0;
}
