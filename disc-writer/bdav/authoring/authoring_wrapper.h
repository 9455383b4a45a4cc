// The BDAV authoring wrapper: the move path's view of a disc flush (recordings, each with its
// texts, clip number, analysis result, chapter marks and the user playlists cut from it, all
// times in milliseconds of the recording) turned into the BDAV_ library's items, with the
// times converted into the clip's 45 kHz presentation times. BDAVWP_ functions over a handle
// that is a CBDAVAuthoringWrapper.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_records.h"
#include "disc-writer/bdav/authoring/bdav_controller.h"

struct _BDAV_TIME_ZONE_INFO {
  uint8_t bytes[5] = {0, 0, 0, 9, 0};  // byte 3: the hours east of UTC
};
using _BDAV_TIME_AND_DATE = _BDAV_DATE_TIME;

// Item 1000: the disc.
struct _BDAVWP_DISC_INFO {
  uint32_t character_set = 16;
  uint8_t name[256] = {};
  uint32_t name_length = 0;
  uint32_t mode_selector = 1;  // not 0: the library's authoring mode 2, else 1
  uint32_t record_way = 0;     // 0 new database, 1 append
  uint32_t version_selector = 0;
  const _BDAV_CREATED_DISC_INFO* existing = nullptr;  // borrowed: the disc's images when appending
};

struct _BDAVWP_PLAYLIST_PARAMS {
  uint32_t character_set = 16;
  uint8_t name[256] = {};
  uint32_t name_length = 0;
  uint8_t channel_name[20] = {};
  uint32_t channel_name_length = 0;
  uint16_t channel_number = 0;
  _BDAV_TIME_ZONE_INFO time_zone;
  _BDAV_TIME_AND_DATE record_time;  // Japan time (UTC + 9 hours)
  uint16_t maker_ID = 0;
  uint16_t maker_model_code = 0;
};

// One play unit of a user playlist: milliseconds of the recording.
struct _BDAVWP_PLAYUNIT_INFO {
  int64_t start = 0, end = 0;
  int64_t reserved[6] = {};
};
static_assert(sizeof(_BDAVWP_PLAYUNIT_INFO) == 64, "a play unit is 64 bytes");

struct _BDAVWP_MARK_INFO {
  int64_t time = 0;  // milliseconds of the recording
  uint8_t name[24] = {};
  uint32_t name_length = 0;  // used when 1 to 24
  uint16_t mark_type = 0;
};
static_assert(sizeof(_BDAVWP_MARK_INFO) == 40, "a mark is 40 bytes");

// Item 1001: one recording.
struct _BDAVWP_RECORD_CONTENTS_INFO {
  uint32_t contents_id = 0;  // its low byte is the title id
  _BDAVWP_PLAYLIST_PARAMS playlist;
  uint32_t clip_number = 0;
  const _BDAVS_ATC_STREAM_INFO* stream_info = nullptr;  // borrowed
  uint32_t stream_type = 0;
  std::vector<_BDAVWP_MARK_INFO> marks;
};

// Item 1002: a user playlist of a recording.
struct _BDAVWP_USER_PLAYLIST_INFO {
  uint32_t contents_id = 0;
  uint32_t user_playlist_id = 0;  // its low byte is the playlist id
  _BDAVWP_PLAYLIST_PARAMS playlist;
  std::vector<_BDAVWP_PLAYUNIT_INFO> play_units;
  std::vector<_BDAVWP_MARK_INFO> marks;
};

constexpr uint32_t BDAVWP_ITEM_DISC = 1000;
constexpr uint32_t BDAVWP_ITEM_CONTENTS = 1001;
constexpr uint32_t BDAVWP_ITEM_USER_PLAYLIST = 1002;

namespace _BDAV_AUTHORING_LIB {

class CBDAVAuthoringWrapper {
 public:
  struct Contents {
    _BDAVWP_RECORD_CONTENTS_INFO info;
    std::vector<_BDAVWP_USER_PLAYLIST_INFO> user_playlists;
  };

  ~CBDAVAuthoringWrapper() { ReleaseClass(); }

  int32_t SetConfigure(uint32_t item, const void* record);
  int32_t DetectConfigure();
  // Runs the library over the configuration; the images it returns stay the wrapper's.
  int32_t CreateInformationFiles(_BDAV_CREATED_DISC_INFO** out);
  // Adds one user playlist to the disc's existing database (the disc record's images): the
  // clip information of `clipNumber` and the playlist `playlistNumber` must be among them.
  int32_t CreateInformationFilesForAddVPLS(_BDAV_CREATED_DISC_INFO** out, uint32_t playlistNumber,
                                           uint32_t clipNumber, const _BDAVWP_USER_PLAYLIST_INFO& playlist);
  void ReleaseClass();

  // Milliseconds of the recording into a sequence index and 45 kHz in and out times (modulo
  // 2^32), over the analysis result's sequences or a clip information's: 0, or -20601 with no
  // sequence or a start beyond the last one.
  static int32_t GetCurTime(const _BDAVS_ATC_STREAM_INFO& info, int64_t start, int64_t end, uint8_t* sequence,
                            uint32_t* in, uint32_t* out);
  static int32_t GetCurTime(const _BDAV_CLPI& clpi, int64_t start, int64_t end, uint8_t* sequence, uint32_t* in,
                            uint32_t* out);
  // A mark point of a mark; with play items, the index of the first play item of the mark's
  // sequence that holds its time (a range whose out time is below its in time wraps).
  template <class Source>
  static int32_t SetMark(const _BDAVWP_MARK_INFO& mark, const Source& source,
                         const std::vector<_BDAV_VIRTUAL_PLAYITEM>* items, _BDAV_MARK_POINT_INFO* result);

  const std::vector<Contents>& contents() const { return m_contents; }
  bool locked() const { return m_locked; }

 private:
  template <class Source>
  int32_t SetUserPlayList(const _BDAVWP_USER_PLAYLIST_INFO& in, uint32_t clip, const Source& source, uint8_t avc,
                          uint8_t flag_3d, _BDAV_VIRTUAL_PLAYLIST_ITEM* result);
  int32_t OpenLibrary();
  // Checks, creates and fetches the images (kept by the wrapper) into *out when out is given.
  int32_t Author(_BDAV_CREATED_DISC_INFO** out);

  BDAV_HANDLE m_handle = nullptr;
  _BDAV_CREATED_DISC_INFO* m_images = nullptr;
  bool m_locked = false;
  _BDAVWP_DISC_INFO m_disc;
  std::vector<Contents> m_contents;
};

// The library's playlist item of the wrapper's parameters.
void SetPlayListParams(const _BDAVWP_PLAYLIST_PARAMS& in, uint8_t avc, uint8_t flag_3d, _BDAV_PLAYLIST_ITEM* out);

}  // namespace _BDAV_AUTHORING_LIB

using BDAVWP_HANDLE = _BDAV_AUTHORING_LIB::CBDAVAuthoringWrapper*;

uint32_t BDAVWP_getLibraryVersion();
int32_t BDAVWP_createHandle(BDAVWP_HANDLE* handle);
int32_t BDAVWP_setConfigure(BDAVWP_HANDLE handle, uint32_t item, const void* record, uint32_t unused);
int32_t BDAVWP_detectConfigure(BDAVWP_HANDLE handle);
int32_t BDAVWP_createInformationFiles(BDAVWP_HANDLE handle, _BDAV_CREATED_DISC_INFO** out);
int32_t BDAVWP_deleteHandle(BDAVWP_HANDLE handle);
void BDAVWP_setDefaultDiscInfo(_BDAVWP_DISC_INFO* disc);
// Defaults, the recording time the present Japan time (UTC + 9 hours) from the disc writer's
// clock, never the host's time zone.
void BDAVWP_setDefaultPLParams(_BDAVWP_PLAYLIST_PARAMS* params);
