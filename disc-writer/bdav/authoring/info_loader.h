// CBDAVInfoLoader: the database of a disc that already carries BDAV recordings, loaded from
// the memory images of a _BDAV_CREATED_DISC_INFO (the move path hands the existing playlists
// and clip information as names only, so that their numbers are known), or file by file. The
// creation reads from it the numbers in use, the loaded info.bdav and thumbnails; the
// controller the capacity the disc has left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_records.h"
#include "disc-writer/bdav/authoring/clip_loader.h"
#include "disc-writer/bdav/authoring/info_bdav.h"
#include "disc-writer/bdav/authoring/menu_mark.h"
#include "disc-writer/bdav/authoring/playlist.h"

// What a disc can still take. The counts are signed: a disc written elsewhere with more than
// these limits has 0 left, never a negative count.
struct _BDAV_DISC_LIMITED_INFO {
  char next_stream_file[11] = {};  // five digits and ".m2ts"
  int32_t playlists_left = 0;
  int32_t play_items_left = 0;
  int32_t play_items_per_playlist = 0;
  int32_t marks_per_playlist = 0;
  int32_t marks_left = 0;
  int32_t clips_left = 0;
  int32_t menu_thumbnails_left = 0;
  int32_t mark_thumbnails_left = 0;
  uint8_t disc_has_menu_thumbnail = 0;
  uint32_t character_set = 0;
  uint8_t disc_flag1 = 0, disc_flag2 = 0;
  uint8_t disc_parameter4[4] = {};
  char disc_parameter10[11] = {};  // as text, with a zero byte
  uint8_t disc_name[256] = {};
  uint32_t next_playlist_number = 0;
};

namespace _BDAV_AUTHORING_LIB {

// Load kinds of one file.
enum emBDAV_LOAD_KIND : uint32_t {
  BDAV_LOAD_INFO_BDAV = 0,
  BDAV_LOAD_REAL_PLAYLIST = 1,
  BDAV_LOAD_USER_PLAYLIST = 2,
  BDAV_LOAD_CLIP_INFO = 3,
  BDAV_LOAD_MENU_INDEX = 4,
  BDAV_LOAD_MARK_INDEX = 5,
  BDAV_LOAD_FOLDER = 8,
};

class CBDAVInfoLoader {
 public:
  CBDAVInfoLoader();
  ~CBDAVInfoLoader();
  CBDAVInfoLoader(const CBDAVInfoLoader&) = delete;
  CBDAVInfoLoader& operator=(const CBDAVInfoLoader&) = delete;

  // The limits of a new disc.
  static constexpr int32_t kPlaylists = 200, kPlayItems = 2000, kPlayItemsPerPlaylist = 255;
  static constexpr int32_t kMarksPerPlaylist = 100, kMarks = 1000, kClips = 200;
  static constexpr int32_t kMenuThumbnails = 201, kMarkThumbnails = 1000;

  // One file by kind and number: 0, -20601 for another kind, or the file's loader's code.
  int32_t LoadOne(uint32_t kind, uint32_t number, const uint8_t* data, uint32_t size);
  // Loading from outside: releases what was loaded, then loads info.bdav (when it has data),
  // every playlist (".vpls" as user playlists), every clip information file, every index file
  // ("mark..." as the mark index) and copies every picture file. The first failure ends it.
  int32_t LoadFromImages(const _BDAV_CREATED_DISC_INFO& images);
  // The whole disc from the folder that holds its info.bdav (DISC/BDAV): info.bdav (required),
  // menu.tidx and mark.tidx when present, every playlist info.bdav names (required; ".vpls" as
  // user playlists), and the clip information of every clip their play items name, when
  // present, each read once. -28000 for a required file missing or unreadable; the readers'
  // codes. What was loaded before the failure stays.
  int32_t LoadDiscInfo(const std::string& folder);
  // The remaining capacity for record way 0 (a new disc) or 1 (append; -20550 without
  // info.bdav, a playlist and a clip); -20601 for another way. Kept as the last limits.
  int32_t CalculateDiscLimited(uint32_t recordWay, _BDAV_DISC_LIMITED_INFO* result);
  void ReleaseDiscInfo();

  bool InfoLoaded() const { return m_info->loaded() != 0; }
  const _BDAV_INFO_TBL* InfoBdav() const { return m_info->loaded() ? &m_info->Table() : nullptr; }
  const std::vector<_plINFO>& PlayLists() const { return m_playlists->Entries(); }
  const CBDAVClipLoader& Clips() const { return *m_clips; }
  const CMenuMarkEng& MenuMark() const { return *m_menu_mark; }
  // The loaded index of a kind (THUMBNAIL_MENU or THUMBNAIL_MARK), or null.
  const _BDAV_MENU_OR_MARK_TIDX* Tidx(uint32_t kind) const;
  // Every clip number that a loaded clip information file or a loaded playlist's play item
  // names.
  std::vector<uint32_t> ClipNumbers() const;
  const _BDAV_DISC_LIMITED_INFO& Limits() const { return m_limits; }
  void SetDiscLimitInfo(const _BDAV_DISC_LIMITED_INFO& limits) { m_limits = limits; }

 private:
  std::unique_ptr<CInfoBdavLoader> m_info;
  std::unique_ptr<CPlayListLoader> m_playlists;
  std::unique_ptr<CBDAVClipLoader> m_clips;
  std::unique_ptr<CMenuMarkEng> m_menu_mark;
  _BDAV_DISC_LIMITED_INFO m_limits;
};

}  // namespace _BDAV_AUTHORING_LIB
