// info.bdav, the entry point of a BDAV disc: CInfoBdavCreator builds it at every authoring
// run (the playlists already on the disc first, then the new ones) and CInfoBdavLoader reads
// it back when a disc is appended to or edited.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/bdav/authoring/info_comm.h"

namespace _BDAV_AUTHORING_LIB {

class CInfoBdavCreator : public CBDAVInfoComm {
 public:
  // Builds the table: the disc item's name and values, the menu thumbnail (kept from the
  // loaded file unless it had none, 0xFFFF without one) and the playlists: the loaded table's
  // names when appending, then the new ones (ten characters each). 0, or -20601 for more
  // playlists than the table counts.
  int32_t CreateInfoBdav(const _BDAV_AUTHORING_PARAMS* params, const std::vector<_BDAV_INFO_NAME_MAP>& playlists,
                         const bdav_THUMBNAIL_INFO* menu_thumbnail, const _BDAV_INFO_TBL* loaded);
  // Lays a table out into the container (used length = file length): 0, or -20000 when it
  // would not fit its buffer.
  int32_t WriteInfoBdav(const _BDAV_INFO_TBL* table);

  const _BDAV_INFO_TBL& Table() const { return m_table; }
  const _dataCONTAINTER& Output() const { return m_out; }

 private:
  void CreateUIAppInfoBDAV(const _BDAV_AUTHORING_PARAMS& params, const bdav_THUMBNAIL_INFO* thumbnail,
                           const _BDAV_INFO_TBL* loaded);
  int32_t CreateTableOfPlayLists(const std::vector<_BDAV_INFO_NAME_MAP>& playlists, const _BDAV_INFO_TBL* loaded);

  _BDAV_INFO_TBL m_table;
  _dataCONTAINTER m_out;
};

class CInfoBdavLoader : public CBDAVInfoComm {
 public:
  // Parses a file into the table (the previous one released) and sets the loaded flag: 0;
  // -20500 for a start address behind the read position, a playlist name past the data or
  // maker entries running past their data; -20000 without memory.
  int32_t LoadInfo_bdav(const uint8_t* buffer, uint32_t length);
  void ReleaseInfo_bdav(_BDAV_INFO_TBL* table);

  const _BDAV_INFO_TBL& Table() const { return m_table; }
  uint8_t loaded() const { return m_loaded; }

 private:
  void LoadUIAppInfoBDAV(_QV_BIT_STREAM_STRUC* s);
  int32_t LoadTableOfPlayLists(_QV_BIT_STREAM_STRUC* s);

  _BDAV_INFO_TBL m_table;
  uint8_t m_loaded = 0;
};

}  // namespace _BDAV_AUTHORING_LIB
