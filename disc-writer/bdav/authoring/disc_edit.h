// Two small interfaces over a disc's database given as memory images (as read from the disc by
// the caller): the disc summary (BDAVGDI_: the disc name and, per playlist of info.bdav, its
// kind, number, texts, date and play item and mark counts, with totals), and the editor
// (BDAVEDI_: deletes a playlist, play items of a user playlist or a clip, or adds a user
// playlist over a real one, and hands back the files to rewrite (with data) and to delete
// (a name without data)). A summary or an edit result belongs to its handle and stays valid
// until the next call on it or the handle's deletion.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_records.h"
#include "disc-writer/bdav/authoring/authoring_wrapper.h"

struct BDAVGDI_PLAYLIST_INFORMATION {
  uint32_t user_playlist = 0;  // 1 a ".vpls", 0 a ".rpls"
  uint32_t playlist_number = 0;
  uint32_t first_clip_number = 0;  // of its first play item; 0 without one
  uint32_t character_set = 0;
  uint8_t name[256] = {};
  uint32_t name_length = 0;
  uint8_t channel_name[20] = {};
  uint32_t channel_name_length = 0;
  uint16_t channel_number = 0;
  uint8_t playlist_flag3 = 0, playlist_flag4 = 0, playlist_flag5 = 0, time_zone = 0;
  uint8_t playlist_flag6 = 0;
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0, zero = 0;
  uint16_t maker_ID = 0, maker_model_code = 0;
  uint16_t play_items = 0, marks = 0;
};

struct BDAVGDI_DISC_INFORMATION {
  uint32_t character_set = 0;
  uint8_t name[256] = {};
  uint32_t name_length = 0;  // at most 255
  uint32_t version_flag = 0;  // 1 when a playlist's version is 0110
  uint32_t number_of_playlists = 0;
  std::vector<BDAVGDI_PLAYLIST_INFORMATION> playlists;  // in info.bdav's order
  uint32_t real_playlists = 0, user_playlists = 0;
  uint32_t total_play_items = 0, total_marks = 0;
};

// What BDAVEDI_deleteItem deletes.
enum : uint32_t { BDAVEDI_DELETE_PLAYLIST = 0, BDAVEDI_DELETE_PLAY_ITEMS = 1, BDAVEDI_DELETE_CLIP = 3 };
struct BDAVEDI_DELETE_ITEM_INFO {
  uint32_t what = BDAVEDI_DELETE_PLAYLIST;
  uint32_t number = 0;         // the playlist's number, or the clip's
  uint32_t playlist_kind = 1;  // the playlist's load kind; 0 is refused for playlists and play items
  std::vector<uint32_t> play_items;  // 0-based positions, for BDAVEDI_DELETE_PLAY_ITEMS
};

namespace _BDAV_AUTHORING_LIB {

class CBDAVGetDiscInfo {
 public:
  // The summary of the images: 0; -20601 for null images or result pointer, or the load's
  // error; the first failing query's code. *out is null until it succeeds.
  int32_t GetDiscInformation(const _BDAV_CREATED_DISC_INFO* images, BDAVGDI_DISC_INFORMATION** out);

 private:
  BDAVGDI_DISC_INFORMATION m_info;
};

class CBDAVEditInfoFiles {
 public:
  int32_t DeleteItem(const _BDAV_CREATED_DISC_INFO* images, const BDAVEDI_DELETE_ITEM_INFO* item,
                     _BDAV_CREATED_DISC_INFO** out);
  int32_t NewUserPlaylist(const _BDAV_CREATED_DISC_INFO* images, uint32_t realPlaylist,
                          const _BDAVWP_USER_PLAYLIST_INFO* playlist, _BDAV_CREATED_DISC_INFO** out);
  void Clear() { m_result = _BDAV_CREATED_DISC_INFO(); }

 private:
  int32_t DeletePlayList(const _BDAV_CREATED_DISC_INFO& images, const BDAVEDI_DELETE_ITEM_INFO& item);
  int32_t DeletePlayItems(const _BDAV_CREATED_DISC_INFO& images, const BDAVEDI_DELETE_ITEM_INFO& item);
  int32_t DeleteClip(const _BDAV_CREATED_DISC_INFO& images, uint32_t clip);
  // info.bdav of `from` without the playlists of the number, into the result.
  int32_t RemoveFromInfo(const std::vector<uint8_t>& from, uint32_t number);

  _BDAV_CREATED_DISC_INFO m_result;
};

}  // namespace _BDAV_AUTHORING_LIB

using BDAVGDI_HANDLE = _BDAV_AUTHORING_LIB::CBDAVGetDiscInfo*;
using BDAVEDI_HANDLE = _BDAV_AUTHORING_LIB::CBDAVEditInfoFiles*;

int32_t BDAVGDI_createHandle(BDAVGDI_HANDLE* handle);
// A null handle returns 0 and stores nothing.
int32_t BDAVGDI_getDiscInformation(BDAVGDI_HANDLE handle, const _BDAV_CREATED_DISC_INFO* images,
                                   BDAVGDI_DISC_INFORMATION** out);
int32_t BDAVGDI_deleteHandle(BDAVGDI_HANDLE handle);

int32_t BDAVEDI_createHandle(BDAVEDI_HANDLE* handle);
// 0 or an error code; -20001 for a null handle; -20103 for a playlist or play item deletion
// with playlist kind 0; -20601 for null arguments or a playlist to delete that is not there.
int32_t BDAVEDI_deleteItem(BDAVEDI_HANDLE handle, const _BDAV_CREATED_DISC_INFO* images,
                           const BDAVEDI_DELETE_ITEM_INFO* item, _BDAV_CREATED_DISC_INFO** out);
// A user playlist over real playlist `realPlaylist`'s first clip: the result holds info.bdav
// and the new ".vpls" (and *out is set) when one was made.
int32_t BDAVEDI_newUserPlaylist(BDAVEDI_HANDLE handle, const _BDAV_CREATED_DISC_INFO* images, uint32_t realPlaylist,
                                const _BDAVWP_USER_PLAYLIST_INFO* playlist, _BDAV_CREATED_DISC_INFO** out);
int32_t BDAVEDI_deleteHandle(BDAVEDI_HANDLE handle);
