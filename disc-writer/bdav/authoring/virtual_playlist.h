// CVirtualPlayListCreator: a user playlist (.vpls) that reuses time ranges of clips already on
// the disc, laid out by the playlist writer (playlist.h).
#pragma once

#include <cstdint>

#include "disc-writer/bdav/authoring/playlist.h"

namespace _BDAV_AUTHORING_LIB {

class CVirtualPlayListCreator : public CPlayListWriter {
 public:
  // Builds the playlist of the item: 0; -20601 without play items (or more than a playlist
  // holds); -20000 without memory.
  int32_t CreateVPlayListFile(const _BDAV_VIRTUAL_PLAYLIST_ITEM* item);

 private:
  void CreateUIAppInfoPlayList(const _BDAV_VIRTUAL_PLAYLIST_ITEM& item);
  int32_t CreateVPlayList(const _BDAV_VIRTUAL_PLAYLIST_ITEM& item);
  void CreatePlayListMark(const _BDAV_VIRTUAL_PLAYLIST_ITEM& item);
};

}  // namespace _BDAV_AUTHORING_LIB
