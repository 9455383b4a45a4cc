// CLibFunc: the table of the six stream-analysis functions the authoring library calls when it
// analyses clips itself. The functions are bound directly (they are in the same deliverable),
// looked up by name in an export table in their calling order, so that a table that lacks one
// still gives -20651.
#pragma once

#include <cstdint>

#include "disc-writer/bdav/seek/bdavs.h"

namespace _BDAV_AUTHORING_LIB {

// One exported function by name.
struct SeekExport {
  const char* name;
  void* function;
};

class CLibFunc {
 public:
  using CreateSeekHdl = int32_t (*)(BDAVS_HANDLE*);
  using SetConfigure = int32_t (*)(BDAVS_HANDLE, uint32_t, void*, uint32_t);
  using DetectConfigure = int32_t (*)(BDAVS_HANDLE);
  using SeekStream = int32_t (*)(BDAVS_HANDLE, const uint8_t*, uint32_t, uint8_t);
  using GetProperty = int32_t (*)(BDAVS_HANDLE, _BDAVS_ATC_STREAM_INFO**);
  using DeleteHandle = int32_t (*)(BDAVS_HANDLE);

  // The stream-analysis library's own exports (null-terminated).
  static const SeekExport* SeekLibraryExports();

  // Looks up "BDAVS_createSeekHdl", "BDAVS_setConfigure", "BDAVS_detectConfigure",
  // "BDAVS_seekStream", "BDAVS_getProperty" and "BDAVS_deleteHandle" in that order: 0 when all
  // are found, -20651 at the first missing one (the table then stays unloaded).
  int32_t DyncLoadSeekLib(const SeekExport* exports = SeekLibraryExports());
  // Forgets the exports and clears the table; 0.
  int32_t ReleaseSeekLib();

  uint8_t loaded = 0;
  CreateSeekHdl createSeekHdl = nullptr;
  SetConfigure setConfigure = nullptr;
  DetectConfigure detectConfigure = nullptr;
  SeekStream seekStream = nullptr;
  GetProperty getProperty = nullptr;
  DeleteHandle deleteHandle = nullptr;

 private:
  const SeekExport* m_exports = nullptr;  // not owned
};

}  // namespace _BDAV_AUTHORING_LIB
