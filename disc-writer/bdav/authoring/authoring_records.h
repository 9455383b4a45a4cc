// The records the BDAV authoring library works from: what its callers describe of a disc (the
// disc item, titles with their clips and marks, user playlists, thumbnails, where the output
// goes), the data containers its creators lay files into, the name maps of a creation and the
// memory images of a created database. Every record owns its parts (strings, vectors,
// containers), except the analysis result of a clip, which belongs to whoever set it (the
// authoring controller keeps a deep copy made by CUMEUtility::CopyStreamInfo).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc-writer/bdav/seek/bdavs_records.h"

// Kinds of clip stream.
enum emBDAV_STREAM_TYPE : uint32_t {
  BDAV_STREAM_BROADCAST = 0,  // a recorded broadcast transport stream (the move path)
  BDAV_STREAM_SESF = 1,
  BDAV_STREAM_TSHV = 2,
  BDAV_STREAM_HDMV = 3,
  BDAV_STREAM_DV = 98,
  BDAV_STREAM_BRIDGE = 100,
};

// How a title's clips are mapped: by entry points (the move path) or by time units.
enum emBDAV_RECORDMAPTYPE : uint32_t { BDAV_RECORDMAP_EP = 0, BDAV_RECORDMAP_TU = 1 };

enum emBDAV_PLAYLISTTYPE : uint32_t { BDAV_PLAYLIST_REAL = 0, BDAV_PLAYLIST_VIRTUAL = 1 };

enum emTHUMBNAIL_FIELD : uint32_t { THUMBNAIL_MENU = 0, THUMBNAIL_MARK = 1 };

// A byte buffer with its capacity and the length in use. It owns its data (malloc'd), frees
// it when it goes, and moves but never copies. CUMEUtility::CheckAndCopyData fills it.
struct _dataCONTAINTER {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t length = 0;

  _dataCONTAINTER() = default;
  ~_dataCONTAINTER();
  _dataCONTAINTER(const _dataCONTAINTER&) = delete;
  _dataCONTAINTER& operator=(const _dataCONTAINTER&) = delete;
  _dataCONTAINTER(_dataCONTAINTER&& other) noexcept;
  _dataCONTAINTER& operator=(_dataCONTAINTER&& other) noexcept;
};

// A recording date and time as the playlists carry it.
struct _BDAV_DATE_TIME {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The disc item: its name and the values info.bdav carries unchanged.
struct _BDAV_INFO_ITEM {
  uint32_t character_set = 0;
  uint8_t name[255] = {};
  uint32_t name_length = 0;  // 0 to 255
  uint8_t disc_flag1 = 0;
  uint8_t disc_parameter4[4] = {};
  uint8_t disc_flag2 = 0;
  uint8_t disc_parameter10[10] = {};
  std::string thumbnail_path;  // the disc menu thumbnail as a picture file, or empty
  uint16_t thumbnail_width = 0, thumbnail_height = 0;
  uint8_t unused = 0;
};

// The parameters of one playlist, real or virtual.
struct _BDAV_PLAYLIST_ITEM {
  uint32_t character_set = 0;
  uint8_t name[255] = {};
  uint32_t name_length = 0;
  uint8_t channel_name[20] = {};
  uint32_t channel_name_length = 0;
  uint8_t detail[1200] = {};
  uint32_t detail_length = 0;
  uint8_t playlist_flag1 = 0, playlist_flag2 = 0;
  uint8_t playlist_flag3 = 0, playlist_flag4 = 0, playlist_flag5 = 0;
  uint8_t time_zone = 0;  // hours
  uint8_t playlist_flag6 = 0;
  _BDAV_DATE_TIME record_time;
  uint16_t channel_number = 0;  // 0 to 999
  uint8_t thumbnail_flag = 0;   // the playlist has a menu thumbnail
  std::string thumbnail_path;
  uint16_t thumbnail_width = 0, thumbnail_height = 0;
  uint8_t marks_flag = 0;
  uint32_t record_map_type = BDAV_RECORDMAP_EP;
  uint8_t unused = 0;
  uint16_t maker_ID = 0;  // 0: the library's default
  uint16_t maker_model_code = 0;
  uint8_t mpeg4_avc = 0;
  uint8_t flag_3d = 0;  // a virtual playlist's own 3D flag
};

// One mark of a clip.
struct _BDAV_MARK_POINT_INFO {
  uint8_t title_id = 0, file_id = 0;
  uint8_t play_item_index = 0;
  uint16_t unused = 0;
  uint32_t time_stamp = 0;  // 45 kHz
  uint8_t thumbnail_flag = 0;
  std::string thumbnail_path;
  uint16_t thumbnail_width = 0, thumbnail_height = 0;
  uint8_t name_length = 0;  // 0 to 24
  uint8_t name[24] = {};
  uint16_t entry_PID = 0xFFFF;
  uint32_t duration = 0;
  uint16_t maker_ID = 0;  // 0: the library's default
};

// An in-memory thumbnail picture of a clip's marks, with its picture index.
struct _BDAV_PICTURE_DATA {
  uint16_t picture_index = 0;
  _dataCONTAINTER picture;
};

// One clip of a title.
struct _BDAV_FILE_INFO {
  uint8_t title_id = 0;
  uint8_t file_id = 0;  // the clip's ordinal in its title
  std::string source_path;
  uint32_t stream_type = BDAV_STREAM_BROADCAST;
  uint32_t connection_kind = 0;
  uint8_t marks_flag = 0;
  uint32_t copy_mode = 0;
  uint8_t mpeg4_avc = 0;  // the clip's video is H.264
  std::vector<_BDAV_PICTURE_DATA> mark_pictures;
  uint8_t mark_pictures_flag = 0;
  const _BDAVS_ATC_STREAM_INFO* stream_info = nullptr;  // not owned
  std::vector<_BDAV_MARK_POINT_INFO> marks;
  uint8_t clip_number_given = 0;
  uint32_t clip_number = 0;
  uint8_t stream_flag = 0;
};

// One title: one real playlist with its clips.
struct _BDAV_TITLE_INFO {
  uint8_t title_id = 0;
  _BDAV_PLAYLIST_ITEM playlist;
  uint8_t thumbnail_data_flag = 0;  // in-memory picture data was set
  _dataCONTAINTER thumbnail;
  std::vector<_BDAV_FILE_INFO> files;
};

// Where the output goes and whether a disc is appended to.
enum emBDAV_RECORDWAY : uint32_t { BDAV_RECORDWAY_NEW = 0, BDAV_RECORDWAY_APPEND = 1 };
struct _BDAV_OTHER_INFO {
  uint8_t output_to_memory = 0;
  std::string output_folder;
  uint32_t record_way = BDAV_RECORDWAY_NEW;
  std::string existing_folder;  // the folder that holds the disc's info.bdav
};

// One play item of a user playlist.
struct _BDAV_VIRTUAL_PLAYITEM {
  uint32_t clip_number = 0;
  uint8_t connection_condition = 1;
  uint8_t STC_index = 0;
  uint64_t IN_time = 0, OUT_time = 0;  // 45 kHz, the low 32 bits used
};

// A user playlist.
struct _BDAV_VIRTUAL_PLAYLIST_ITEM {
  uint8_t playlist_id = 0;
  _BDAV_PLAYLIST_ITEM playlist;
  std::vector<_BDAV_VIRTUAL_PLAYITEM> play_items;
  std::vector<_BDAV_MARK_POINT_INFO> marks;
};

using BDAV_PROGRESS_CALLBACK = int32_t (*)(void* user, uint32_t current, uint32_t total, uint32_t unused);

struct _BDAV_AUTHORING_PARAMS {
  uint32_t stream_mode = 1;  // 1: the clips are on the target with their analysis results
  _BDAV_INFO_ITEM disc;
  uint8_t disc_thumbnail_flag = 0;  // in-memory picture data was set
  _dataCONTAINTER disc_thumbnail;
  std::vector<_BDAV_TITLE_INFO> titles;
  _BDAV_OTHER_INFO other;
  BDAV_PROGRESS_CALLBACK progress = nullptr;
  void* progress_user = nullptr;
  uint8_t loaded_from_outside = 0;
  std::vector<_BDAV_VIRTUAL_PLAYLIST_ITEM> user_playlists;
  uint8_t alternative_version = 0;
};

// One entry of a name map of a creation: a playlist, clip information or stream file name.
struct _BDAV_INFO_NAME_MAP {
  uint8_t owner_id = 0;    // title or user-playlist id
  uint8_t file_index = 0;  // the clip's index in its title; 0 for playlists
  char name[11] = {};      // five digits, the extension, a zero byte
};

// One thumbnail to place in a menu or mark index.
enum emTHUMBNAIL_SOURCE : uint32_t { THUMBNAIL_OF_DISC = 0, THUMBNAIL_OF_TITLE = 1, THUMBNAIL_OF_MARK = 2 };
struct bdav_THUMBNAIL_INFO {
  uint32_t source = THUMBNAIL_OF_DISC;
  uint16_t title_number = 0;
  uint16_t clip_ordinal = 0;
  uint16_t mark_index = 0;
  uint16_t thumbnail_index = 0;  // assigned by the creator
  uint32_t picture_size = 0;
  uint16_t picture_width = 0, picture_height = 0;
};

// A database file in memory: its name and its bytes. A used length of kNoPicture marks a
// picture file that holds no picture.
struct bdav_INFO_CTN {
  static constexpr uint32_t kNoPicture = 0xFFFFFFFF;
  char name[16] = {};
  _dataCONTAINTER data;
};

// One file of a database as handed out.
struct _BDAV_CREATED_INFO {
  char name[16] = {};
  std::vector<uint8_t> data;
};

// The memory images of a database.
struct _BDAV_CREATED_DISC_INFO {
  char directory_tag[8] = {'B', 'D', 'A', 'V'};
  _BDAV_CREATED_INFO info_bdav;
  std::vector<_BDAV_CREATED_INFO> index_files;    // menu.tidx, mark.tidx
  std::vector<_BDAV_CREATED_INFO> picture_files;  // menu.tdt1 ... mark.tdt2 (may be names without data)
  char playlist_tag[10] = {'P', 'L', 'A', 'Y', 'L', 'I', 'S', 'T'};
  std::vector<_BDAV_CREATED_INFO> playlist_files;  // real, then user playlists
  char clip_tag[8] = {'C', 'L', 'I', 'P', 'I', 'N', 'F'};
  std::vector<_BDAV_CREATED_INFO> clip_files;
};

struct _BDAV_USE_CLIP_NAME {
  uint16_t title_id = 0;
  uint16_t file_id = 0;
  std::string source_path;
  char stream_name[16] = {};  // five digits and .m2ts or .dvsd
};
struct _BDAV_USE_CLIP_NAME_LIST {
  std::vector<_BDAV_USE_CLIP_NAME> entries;
};
