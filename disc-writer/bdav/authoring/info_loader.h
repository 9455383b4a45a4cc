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

// The parameters of a query (BDAV_getDiscInfo kind 100).
struct _BDAV_DISC_INFO_PARMAS {
  uint32_t query_id = 0;
  uint32_t playlist_kind = 0;  // 0 real, 1 user
  uint32_t playlist_number = 0;
  uint8_t thumbnail_kind = 0;  // 0 disc, 1 playlist, 2 mark
  uint16_t mark_index = 0;
};

// Query 1: the disc.
struct _BDAV_DISC_GENERAL_INFO {
  uint32_t character_set = 0;
  uint8_t disc_flag1 = 0, disc_flag2 = 0;
  uint8_t disc_parameter4[4] = {};
  uint8_t disc_parameter10[10] = {};
  uint16_t menu_thumbnail_index = 0xFFFF;
  uint8_t name_length = 0;
  uint8_t name[255] = {};
  uint16_t number_of_playlists = 0;
  std::vector<BDAV_PLAYLIST_NAME> playlists;  // released by BDAV_releaseMemory kind 1
};

// Query 30: a playlist's general information.
struct _BDAV_DISC_PLAYLIST_GENERAL_INFO {
  char file_name[11] = {};
  uint8_t flag_3d = 0;
  uint32_t character_set = 0;
  uint8_t playlist_flag1 = 0, playlist_flag2 = 0, playlist_flag3 = 0, playlist_flag4 = 0, playlist_flag5 = 0;
  uint8_t time_zone = 0;
  uint8_t playlist_flag6 = 0;
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint8_t duration[6] = {};  // BCD digits, one a byte: hhmmss
  uint8_t name_length = 0;
  uint8_t name[255] = {};
  uint8_t thumbnail_flag = 0;
  uint16_t thumbnail_index = 0xFFFF;
  uint8_t channel_name_length = 0;
  uint8_t channel_name[20] = {};
  uint16_t channel_number = 0, maker_ID = 0, maker_model_code = 0;
  uint16_t play_items = 0, sub_play_items = 0;
  uint8_t cpi_type = 0;
  uint16_t marks = 0;
  uint8_t version[4] = {};
};

// Query 31: a playlist's detail text.
struct _BDAV_DISC_PLAYLIST_TEXT_INFO {
  uint16_t detail_length = 0;
  uint8_t detail[1200] = {};
};

// Query 32: a playlist's play items with the source packets of their sequences.
struct _BDAV_DISC_PLAYITEM {
  uint16_t number = 0;  // from 1
  char clip[5] = {};
  uint8_t connection_condition = 0;
  uint32_t IN_time = 0, OUT_time = 0;
  uint32_t SPN_start = 0, SPN_next = 0;  // 0 when the clip is not loaded
};
static_assert(sizeof(_BDAV_DISC_PLAYITEM) == 24, "a play item entry is 24 bytes");
struct _BDAV_DISC_PLAYLIST_PLAYITEM_INFO {
  uint16_t count = 0;
  std::vector<_BDAV_DISC_PLAYITEM> items;  // released by kind 2
};

// Query 33: a playlist's marks as loaded.
struct _BDAV_DISC_PLAYLIST_MARK_INFO {
  uint32_t count = 0;
  std::vector<_BDAV_PLAYLISTMARK_INFO> marks;  // released by kind 3
};

// Query 90: the menu and the mark thumbnail indexes.
struct _BDAV_THUMBNAIL_FIELD_INFO {
  uint8_t present = 0, first_file = 0, second_file = 0;
  uint16_t thumbnails_1 = 0, blocks_1 = 0, thumbnails_2 = 0, blocks_2 = 0;
  uint16_t block_size_kib = 0;
};
struct _BDAV_THUMBNAIL_GENERAL_INFO {
  _BDAV_THUMBNAIL_FIELD_INFO field[2];  // menu, mark
};

// Query 91: where a thumbnail's picture lies.
struct _BDAV_THUMBNAIL_INFO {
  char file_name[16] = {};
  uint32_t offset = 0;
  uint32_t size = 0;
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
  // A query (kind 100; the result record of the query id): 0; -20449 for a playlist not
  // loaded; -20601 for an unknown query id or a mark thumbnail asked of a title or chapter
  // mark's kind; -20000 without memory. Kind 101: the capacity for the record way
  // (*parameter, a uint32_t). Other kinds: nothing, 0.
  int32_t GetDiscInfo(uint32_t kind, const void* parameter, void* result);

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
  // The first loaded playlist of the number and kind, or null.
  const _plINFO* FindPlayList(uint32_t number, uint32_t kind) const;
  void SetDiscLimitInfo(const _BDAV_DISC_LIMITED_INFO& limits) { m_limits = limits; }

 private:
  int32_t Query(const _BDAV_DISC_INFO_PARMAS& p, void* result) const;
  int32_t ThumbnailInfo(const _BDAV_DISC_INFO_PARMAS& p, _BDAV_THUMBNAIL_INFO* result) const;

  std::unique_ptr<CInfoBdavLoader> m_info;
  std::unique_ptr<CPlayListLoader> m_playlists;
  std::unique_ptr<CBDAVClipLoader> m_clips;
  std::unique_ptr<CMenuMarkEng> m_menu_mark;
  _BDAV_DISC_LIMITED_INFO m_limits;
};

}  // namespace _BDAV_AUTHORING_LIB
