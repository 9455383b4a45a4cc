// CBDAVInfoCore: the creation of a BDAV database from the authoring parameters. It numbers
// every new playlist and clip after the numbers in use (on the disc when appending, and in
// this creation), builds the menu and mark thumbnails, one real playlist per title, one user
// playlist per user playlist item, one clip information file per clip and info.bdav last, and
// keeps each file as a memory image (the move path's output to memory) or, in file mode, writes
// it into a BDAV tree it makes under the output folder, each file also under BDAV/BACKUP; file
// mode with stream mode 0 copies and analyses every source stream into BDAV/STREAM first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_records.h"
#include "disc-writer/bdav/authoring/clip_info_creator.h"
#include "disc-writer/bdav/authoring/info_bdav.h"
#include "disc-writer/bdav/authoring/info_loader.h"
#include "disc-writer/bdav/authoring/lib_func.h"
#include "disc-writer/bdav/authoring/menu_mark.h"
#include "disc-writer/bdav/authoring/playlist.h"
#include "disc-writer/bdav/authoring/virtual_playlist.h"

namespace _BDAV_AUTHORING_LIB {

class CBDAVInfoCore {
 public:
  // Numbers of playlists and of clips run from 1 to 299.
  static constexpr uint32_t kNumberSpace = 300;
  // The progress total.
  static constexpr uint32_t kProgressTotal = 1000;

  void SetAuthParams(_BDAV_AUTHORING_PARAMS* params) { m_params = params; }
  // The existing database when appending; none for a new disc.
  void SetDiscInfo(const CBDAVInfoLoader* loader) { m_loader = loader; }

  // Runs the creation: 0; -20601 without parameters, appending without a loaded database, an
  // empty source stream; -20749 with no free number from 1 to 299 or nothing to create; -20002
  // when the progress callback asks to stop; -1 when a directory of the tree cannot be made (it
  // exists already); -28000 and -20102 for file errors; -20000 without memory; the creators'
  // and the seek library's codes.
  int32_t CreateBDAVInfo();
  // The stream-analysis functions, for file mode with stream mode 0 (not owned).
  void SetLibFunc(const CLibFunc* functions) { m_lib = functions; }
  // A stream's chunk in the copy and analysis.
  static constexpr uint32_t kStreamChunk = 902400;

  // The created database as memory images: info.bdav, the index files, the picture files
  // (one without data keeps its name), the real and then the user playlists, the clip
  // information files. -20000 without memory.
  int32_t GetCreatedDisc(_BDAV_CREATED_DISC_INFO* out) const;
  const _BDAV_USE_CLIP_NAME_LIST& ClipNameList() const { return m_clip_names; }

  const std::vector<_BDAV_INFO_NAME_MAP>& AllPlayListNames() const { return m_all_playlists; }
  const std::vector<_BDAV_INFO_NAME_MAP>& ClipInfoNames() const { return m_clpi_names; }
  const std::vector<_BDAV_INFO_NAME_MAP>& StreamNames() const { return m_stream_names; }
  // Each source stream's share of the progress (stream mode 0): 980 in all.
  struct Weight {
    uint8_t title = 0, file = 0;
    uint32_t weight = 0;
  };
  const std::vector<Weight>& Weights() const { return m_weights; }
  // The highest progress value reported.
  uint32_t ProgressReported() const { return m_progress_highest; }

 private:
  void Reset();
  // The lowest number from 1 to 299 that neither this creation nor the loaded disc uses:
  // playlists (real and user) or clips. -20749 when none is free.
  int32_t GetEmptyNumber(bool playlist, uint32_t* number) const;
  int32_t CreateThumbnails();
  // Fills the thumbnail lists of a title's playlist.
  void PickupThumbnails(uint8_t title_id);
  // Reports a progress stage (0, 2, 3, 4): -20002 when the callback asks to stop.
  int32_t Progress(uint32_t stage);
  static int32_t Store(std::vector<bdav_INFO_CTN>* list, const char* name, const _dataCONTAINTER& data);
  // One created file: kept in `list` (memory) or written into the directory of the kind and
  // its backup (file mode: 1 BDAV, 2 PLAYLIST, 3 CLIPINF).
  int32_t Output(uint32_t kind, std::vector<bdav_INFO_CTN>* list, const char* name, const _dataCONTAINTER& data);
  int32_t CreateDirectories();
  int32_t StreamWeights();
  int32_t CopyAndAnalyse(_BDAV_TITLE_INFO& title, size_t k, const char* streamName);
  // Stage 5: a stream's progress.
  int32_t StreamProgress(uint8_t title, uint8_t file, float fraction);
  int32_t Report();

  _BDAV_AUTHORING_PARAMS* m_params = nullptr;
  const CBDAVInfoLoader* m_loader = nullptr;

  CInfoBdavCreator m_info_creator;
  CPlayListCreator m_rpls_creator;
  CVirtualPlayListCreator m_vpls_creator;
  CClipInfoCreator m_clpi_creator;
  CMenuMarkCreator m_menu_mark;

  std::vector<_BDAV_INFO_NAME_MAP> m_real_playlists, m_user_playlists, m_all_playlists, m_clpi_names, m_stream_names;
  std::vector<bdav_THUMBNAIL_INFO> m_menu_list, m_mark_list;

  bdav_INFO_CTN m_info_bdav;
  std::vector<bdav_INFO_CTN> m_rpls, m_vpls, m_clpi, m_index, m_pictures;
  _BDAV_USE_CLIP_NAME_LIST m_clip_names;

  const CLibFunc* m_lib = nullptr;
  std::vector<std::string> m_dirs;  // by kind 1 to 7 (index kind - 1), file mode
  bool m_weights_flag = false;
  std::vector<Weight> m_weights;
  std::vector<_BDAVS_ATC_STREAM_INFO*> m_analyses;  // owned: results of the stream analysis
  uint32_t m_progress_base = 0;
  uint32_t m_progress = 0;
  uint32_t m_progress_highest = 0;

 public:
  ~CBDAVInfoCore();
};

}  // namespace _BDAV_AUTHORING_LIB
