// Playlist files (.rpls real, .vpls virtual; one layout): CPlayListCreator builds a title's
// real playlist from its clips' analysis results, CVirtualPlayListCreator (virtual_playlist.h)
// a user playlist, both laid out by the one writer of CPlayListWriter; CPlayListLoader reads
// either kind back. A creator holds one record and one container at a time: the caller takes
// the bytes before the next playlist.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/bdav/authoring/info_comm.h"

namespace _BDAV_AUTHORING_LIB {

// What the real and the virtual playlist creators share: the thumbnail lists of the next
// creation, the UI information from a playlist's parameters, the title mark and the writer.
class CPlayListWriter : public CBDAVInfoComm {
 public:
  // Kind 0 the menu thumbnails of the playlist, any other kind its mark thumbnails.
  void SetThumCtn(const std::vector<bdav_THUMBNAIL_INFO>& list, uint32_t kind);
  // Lays the record out into the container (used length = file length): 0, or -20000 when
  // it would not fit its buffer.
  int32_t WritePlayListInfo(const _BDAV_PLAYLIST_FILE* file);

  const _BDAV_PLAYLIST_FILE& PlayList() const { return m_file; }
  const _dataCONTAINTER& Output() const { return m_out; }

 protected:
  // The UI information of the parameters, with the duration in seconds and the 3D flag.
  void FillUIAppInfo(const _BDAV_PLAYLIST_ITEM& item, uint64_t seconds, uint8_t flag_3d);
  // The title mark first, when the playlist has a menu thumbnail.
  void AddTitleMark(const _BDAV_PLAYLIST_ITEM& item);
  static _BDAV_PLAYLISTMARK_INFO ChapterMark(const _BDAV_MARK_POINT_INFO& point, uint16_t thumbnail);
  // The header: type, version and the start addresses from the block lengths.
  void CreatePLCommonPart(const char* version);

  void WriteUIAppInfoPlayList(const _BDAV_UIAPPINFOPLAYLIST& ui, _QV_BIT_STREAM_STRUC* s);
  void WritePlayList(const _BDAV_PLAYLIST& pl, uint32_t kind, _QV_BIT_STREAM_STRUC* s);
  void WritePlayListMark(const _BDAV_PLAYLISTMARK& mark, _QV_BIT_STREAM_STRUC* s);

  _BDAV_PLAYLIST_FILE m_file;
  _dataCONTAINTER m_out;
  std::vector<bdav_THUMBNAIL_INFO> m_menu_thumbnails;
  std::vector<bdav_THUMBNAIL_INFO> m_mark_thumbnails;
};

class CPlayListCreator : public CPlayListWriter {
 public:
  // Builds the title's real playlist: one play item per STC sequence of its clips, named
  // through the clip-information name map (entries by title id and the clip's index in the
  // title). 0; -20601 when the clips have no STC sequence (or more than a playlist holds);
  // -20104 when the map is empty or lacks a clip; -20000 without memory.
  int32_t CreateRPlayListFile(const _BDAV_TITLE_INFO* title, const std::vector<_BDAV_INFO_NAME_MAP>& clip_names);

  // A sequence whose main video stream had PTS breaks.
  static bool IsWrapup(const _BDAVS_STC_STREAM_INFO& sequence);
  // 90 kHz length of such a sequence across the PTS wrap; 0 unless a video stream's first
  // entry point is the presentation start.
  static int64_t CalWrapupVideoDuration(const _BDAVS_STC_STREAM_INFO& sequence);
  // The mark thumbnail of a clip's mark, or 0xFFFF.
  uint16_t PickupThumbnailIdx(uint16_t clip_ordinal, uint16_t mark_index) const;

 private:
  void CreateUIAppInfoPlayList(const _BDAV_TITLE_INFO& title);
  int32_t CreateRPlayList(const _BDAV_TITLE_INFO& title, const std::vector<_BDAV_INFO_NAME_MAP>& clip_names);
  void CreatePlayListMark(const _BDAV_TITLE_INFO& title);
};

// One loaded playlist: the caller's number and the parsed file.
struct _plINFO {
  uint32_t number = 0;
  _BDAV_PLAYLIST_FILE file;
};

class CPlayListLoader : public CBDAVInfoComm {
 public:
  // Parses a playlist (type 0 real, 1 virtual) and appends it under the number: 0, -20500 for
  // a start address behind the read position or an array past the file, -20000 without
  // memory. A failed load appends nothing; no buffer with length 0 appends an empty entry.
  int32_t LoadPlayListFile(const uint8_t* buffer, uint32_t length, uint32_t type, uint32_t number);
  // The entry's number_of_PlayItems; 0 for an index outside the list.
  uint16_t GetPlayItemNums(size_t entry) const;
  // The play item's five-character clip name and a zero byte (empty outside the lists).
  void GetClipName(size_t entry, size_t item, char* out6) const;

  const std::vector<_plINFO>& Entries() const { return m_entries; }

 private:
  int32_t Load(_QV_BIT_STREAM_STRUC* s, uint32_t type);
  void LoadUIAppInfoPlayList(_QV_BIT_STREAM_STRUC* s, _BDAV_UIAPPINFOPLAYLIST* ui);
  int32_t LoadPlayList(_QV_BIT_STREAM_STRUC* s, uint32_t type, _BDAV_PLAYLIST* pl);
  int32_t LoadPlayListMark(_QV_BIT_STREAM_STRUC* s, _BDAV_PLAYLISTMARK* mark);

  std::vector<_plINFO> m_entries;
  _BDAV_PLAYLIST_FILE m_scratch;
};

}  // namespace _BDAV_AUTHORING_LIB
