/*
 * Connects the authoring code to the seek functions through a table of names and addresses instead
 * of direct calls. SeekLibraryExports supplies such a table, DyncLoadSeekLib fills the function
 * pointers from it, and ReleaseSeekLib clears them. Loading is all or nothing, so the pointers may
 * be called only while `loaded` is 1.
 */
#include "disc-writer/bdav/authoring/lib_func.h"

#include <cstring>

#include "disc-writer/bdav/authoring/authoring_codes.h"

namespace _BDAV_AUTHORING_LIB {

// The null pair at the end stops the search in find; new entries belong before it.
const SeekExport* CLibFunc::SeekLibraryExports() {
  static const SeekExport kExports[] = {
      {"BDAVS_createSeekHdl", reinterpret_cast<void*>(&BDAVS_createSeekHdl)},
      {"BDAVS_setConfigure", reinterpret_cast<void*>(&BDAVS_setConfigure)},
      {"BDAVS_detectConfigure", reinterpret_cast<void*>(&BDAVS_detectConfigure)},
      {"BDAVS_seekStream", reinterpret_cast<void*>(&BDAVS_seekStream)},
      {"BDAVS_getProperty", reinterpret_cast<void*>(&BDAVS_getProperty)},
      {"BDAVS_deleteHandle", reinterpret_cast<void*>(&BDAVS_deleteHandle)},
      {nullptr, nullptr}};
  return kExports;
}

namespace {

void* find(const SeekExport* exports, const char* name) {
  for (const SeekExport* e = exports; e && e->name; ++e)
    if (std::strcmp(e->name, name) == 0) return e->function;
  return nullptr;
}

}  // namespace

int32_t CLibFunc::DyncLoadSeekLib(const SeekExport* exports) {
  // Releasing first means a failed load leaves no pointers from an earlier table.
  ReleaseSeekLib();
  if (!exports) return kBdavSeekMissing;
  void* found[6];
  static const char* const kNames[6] = {"BDAVS_createSeekHdl", "BDAVS_setConfigure", "BDAVS_detectConfigure",
                                        "BDAVS_seekStream",    "BDAVS_getProperty",  "BDAVS_deleteHandle"};
  // Addresses are collected locally and assigned only once all six are found.
  for (int i = 0; i < 6; ++i)
    if (!(found[i] = find(exports, kNames[i]))) return kBdavSeekMissing;
  m_exports = exports;
  // The positions in `found` follow kNames, and the casts hide a mismatch from the compiler, so
  // both must change together.
  createSeekHdl = reinterpret_cast<CreateSeekHdl>(found[0]);
  setConfigure = reinterpret_cast<SetConfigure>(found[1]);
  detectConfigure = reinterpret_cast<DetectConfigure>(found[2]);
  seekStream = reinterpret_cast<SeekStream>(found[3]);
  getProperty = reinterpret_cast<GetProperty>(found[4]);
  deleteHandle = reinterpret_cast<DeleteHandle>(found[5]);
  loaded = 1;
  return kBdavOk;
}

int32_t CLibFunc::ReleaseSeekLib() {
  m_exports = nullptr;
  loaded = 0;
  createSeekHdl = nullptr;
  setConfigure = nullptr;
  detectConfigure = nullptr;
  seekStream = nullptr;
  getProperty = nullptr;
  deleteHandle = nullptr;
  return kBdavOk;
}

}  // namespace _BDAV_AUTHORING_LIB
