// The BDAV authoring library's interface: BDAV_ functions over a handle that is a
// CBDAVController. An authoring run sets the disc, its titles with their clips, analysis
// results and marks, and its user playlists by numbered items, checks them against what the
// disc can still take (BDAV_detectConfigure), creates the database (BDAV_doAuthoring) and hands
// it out as memory images (BDAV_getInfo). Load-info mode holds an existing database and answers
// the capacity it leaves. One handle serves one creation, on one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_records.h"
#include "disc-writer/bdav/authoring/info_core.h"
#include "disc-writer/bdav/authoring/info_loader.h"
#include "disc-writer/bdav/authoring/lib_func.h"

// Item 5: a title's real playlist.
struct _BDAV_REAL_PLAYLIST_ITEM {
  uint8_t title_id = 0;
  _BDAV_PLAYLIST_ITEM playlist;
};
// Item 6: a clip of a title.
struct _BDAV_FILEITEM {
  uint8_t title_id = 0, file_id = 0;
  std::string source_path;
  uint32_t stream_type = BDAV_STREAM_BROADCAST;
  uint32_t connection_kind = 0;
  uint8_t marks_flag = 0;
  uint32_t copy_mode = 0;
};
// Item 8: a clip's analysis result (deep-copied) and the number of its stream file.
struct _BDAV_FILEITEM_STREAM_INFO {
  uint8_t title_id = 0, file_id = 0;
  const _BDAVS_ATC_STREAM_INFO* stream_info = nullptr;
  uint8_t clip_number_given = 0;
  uint32_t clip_number = 0;
  uint8_t stream_flag = 0;
};
// Item 13: a thumbnail picture of the disc (kind 0), a playlist (1) or a clip's marks (2).
struct _BDAV_THUMBNAIL_DATA {
  uint8_t kind = 0;
  uint8_t title_id = 0, file_id = 0;
  uint16_t picture_index = 0;
  const uint8_t* data = nullptr;
  uint32_t length = 0;  // at most 16,380 bytes
};
// The parameters of load-info mode: the kind and number of the next file (item 100), the
// other information (item 9).
struct _BDAV_LOAD_INFO_PARAMS {
  uint32_t number = 0;
  uint32_t kind = 0;
  _BDAV_OTHER_INFO other;
  uint8_t loaded_from_outside = 0;
};

// Item 10: the progress callback and its user value.
struct _BDAV_PROGRESS_INFO {
  BDAV_PROGRESS_CALLBACK callback = nullptr;
  void* user = nullptr;
};

// Configuration items of BDAV_setConfigure. Items 1, 2 and 100 take their value as the
// pointer's integer value (reinterpret_cast<const void*>(uintptr_t{value})); the others a
// record (a null record does nothing, result 0).
enum emBDAV_ITEM : uint32_t {
  BDAV_ITEM_MODE = 1,
  BDAV_ITEM_STREAM_MODE = 2,
  BDAV_ITEM_DISC = 3,
  BDAV_ITEM_TITLE = 5,
  BDAV_ITEM_FILE = 6,
  BDAV_ITEM_MARK = 7,
  BDAV_ITEM_STREAM_INFO = 8,
  BDAV_ITEM_OTHER = 9,
  BDAV_ITEM_PROGRESS = 10,
  BDAV_ITEM_CREATED_DISC = 12,
  BDAV_ITEM_THUMBNAIL = 13,
  BDAV_ITEM_USER_PLAYLIST = 14,
  BDAV_ITEM_LOAD_FILE = 100,
};
// Kinds of BDAV_getDiscInfo: 100 a query (a _BDAV_DISC_INFO_PARMAS), 101 the capacity left for
// the record way given (a uint32_t).
constexpr uint32_t BDAV_DISCINFO_QUERY = 100;
constexpr uint32_t BDAV_DISCINFO_LIMITS = 101;
// Kinds of BDAV_releaseMemory: 0 the images of BDAV_getInfo, 1 to 3 the records of queries 1,
// 32 and 33, 6 a clip name list.
constexpr uint32_t BDAV_RELEASE_CREATED_DISC = 0;
constexpr uint32_t BDAV_RELEASE_CLIP_NAME_LIST = 6;

namespace _BDAV_AUTHORING_LIB {

class CBDAVController {
 public:
  CBDAVInfoCore core;
  CBDAVInfoLoader loader;
  CLibFunc lib_func;
  uint32_t mode = 0;  // 1 or 2 authoring, 10 load-info
  _BDAV_AUTHORING_PARAMS params;
  _BDAV_LOAD_INFO_PARAMS load_params;
  BDAV_PROGRESS_CALLBACK last_progress = nullptr;
  std::vector<_BDAVS_ATC_STREAM_INFO*> stream_copies;  // owned: the copies of item 8

  CBDAVController() = default;
  ~CBDAVController();
  CBDAVController(const CBDAVController&) = delete;
  CBDAVController& operator=(const CBDAVController&) = delete;

  bool Authoring() const { return mode == 1 || mode == 2; }
  int32_t SetConfigure(uint32_t item, const void* value, uint32_t extra);
  int32_t DetectConfigure();
  // The disc limits of an authoring run.
  int32_t CheckDiscLimits();
};

}  // namespace _BDAV_AUTHORING_LIB

using BDAV_HANDLE = _BDAV_AUTHORING_LIB::CBDAVController*;

uint32_t BDAV_getLibraryVersion();
int32_t BDAV_createHandle(BDAV_HANDLE* handle);
int32_t BDAV_setConfigure(BDAV_HANDLE handle, uint32_t item, const void* value, uint32_t extra);
int32_t BDAV_detectConfigure(BDAV_HANDLE handle);
int32_t BDAV_doAuthoring(BDAV_HANDLE handle);
int32_t BDAV_getInfo(BDAV_HANDLE handle, uint32_t unused, _BDAV_CREATED_DISC_INFO** out);
int32_t BDAV_getClipNameList(BDAV_HANDLE handle, _BDAV_USE_CLIP_NAME_LIST* list);
int32_t BDAV_loadInfo(BDAV_HANDLE handle, const uint8_t* data, uint32_t size);
int32_t BDAV_getDiscInfo(BDAV_HANDLE handle, uint32_t kind, const void* parameter, void* result);
int32_t BDAV_releaseInfo(BDAV_HANDLE handle);
int32_t BDAV_releaseMemory(uint32_t kind, void* record);
int32_t BDAV_deleteHandle(BDAV_HANDLE handle);
