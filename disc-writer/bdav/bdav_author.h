// The BDAV database of one move's clip: at the end of a move on a disc (or when the disc is
// full) the author turns the move's stream configuration and the clip's analysis result into
// the authoring wrapper's records (the recording's real playlist with its marks, the user
// playlists cut from it) and writes the rebuilt database through the disc's file system.
// Configuration times are 27 MHz ticks from the start of the recording; the wrapper's are
// milliseconds (ticks / 27,000). The author holds only the sequence boundaries of the last
// play-time computation; the file system, analysis result and configuration are borrowed.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/base/stream/file_system.h"
#include "disc-writer/base/stream/stream_config.h"
#include "disc-writer/bdav/authoring/authoring_wrapper.h"

namespace BDAV_AUTHOR {

class CBDAVAuthor {
 public:
  // Ticks of 27 MHz in one millisecond, and the shortest piece a user playlist keeps (2 s).
  static constexpr int64_t kTicksPerMs = 27000;
  static constexpr int64_t kShortestPiece = 54000000;

  explicit CBDAVAuthor(HRESULT& result);
  CBDAVAuthor(const CBDAVAuthor&) = delete;
  CBDAVAuthor& operator=(const CBDAVAuthor&) = delete;

  // Reads the disc's database, builds it again with the clip `clipNumber` appended and writes
  // it. *playTime (when given) receives the clip's presentation length in ticks. 0, or the
  // first failing step's result (directory reader, wrapper, library, writer) unchanged.
  HRESULT DoAuthor(IQvFileSystem* fileSystem, const _BDAVS_ATC_STREAM_INFO* info, uint32_t clipNumber,
                   const QV_STREAM_CONFIG* config, int64_t* playTime);

  // The sum of the sequences' presentation lengths (modulo 2^33) x 300; before each sequence
  // after the first the sum so far is appended to the boundary list.
  int64_t GetPlayTime27MHz(const _BDAVS_ATC_STREAM_INFO& info);
  const std::vector<int64_t>& Boundaries() const { return m_boundaries; }

  // The recording's contents record: 0; 0x80000008 for a null record or configuration;
  // 0x80000002 without memory.
  HRESULT SetContentsInfo(_BDAVWP_RECORD_CONTENTS_INFO* record, int64_t playTime, const QV_STREAM_CONFIG* config,
                          const _BDAVS_ATC_STREAM_INFO* info, uint32_t clipNumber);
  // User playlist `index` of the configuration cut at the sequence boundaries into a wrapper
  // record: 0; 0x80000008 for a null record or configuration (or an index out of range);
  // 0x80000002 without memory.
  HRESULT SetOneUserPlayList(_BDAVWP_USER_PLAYLIST_INFO* record, int64_t playTime, const QV_STREAM_CONFIG* config,
                             size_t index);

  // Replaces the destination's user playlists with copies of the source's: 0, or 0xFFFFFFFF
  // when either is null.
  static HRESULT CopySettingUDInfo(QV_STREAM_CONFIG* destination, const QV_STREAM_CONFIG* source);
  // Moves user playlist `index`'s times from the recorded stream's clock to the clip's
  // presentation timeline (the gaps around each discontinuity not counted); nothing with fewer
  // than two sequences.
  static void AdjustUserPlayListForDIT(size_t index, QV_STREAM_CONFIG* config, const _BDAVS_ATC_STREAM_INFO& info);
  static void DeleteSettingUDInfo(QV_STREAM_CONFIG* config);
  static void ReleaseContentsInfo(_BDAVWP_RECORD_CONTENTS_INFO* record);
  static void ReleaseUserPlayListInfo(_BDAVWP_USER_PLAYLIST_INFO* record);
  // The number of leading chapter marks at or before the play time; *flag 0. Returns 0.
  static HRESULT CheckRealPLChaptors(int64_t playTime, const QV_STREAM_CONFIG* config, int32_t* flag,
                                     uint32_t* count);
  // Seconds since 1970 in UTC as Japan time (UTC + 9 hours, whatever the process's TZ).
  static void GetTimeFromUTC(int64_t seconds, _BDAV_TIME_ZONE_INFO* zone, _BDAV_TIME_AND_DATE* date);

 private:
  std::vector<int64_t> m_boundaries;
};

}  // namespace BDAV_AUTHOR
