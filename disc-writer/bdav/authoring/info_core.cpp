/*
 * Turns one set of authoring parameters into a finished BDAV database by running a fixed chain of
 * steps that share one result code; once naming is done, a failure makes the later steps fall
 * through. All names are fixed first, because playlists, clip files and stream copies are later
 * matched to them by position. The creators are reused from item to item, so what one has laid out
 * is handed to Output before the next item is built. Output alone decides whether those bytes
 * become a memory image or two files on disc. Results of a stream analysis are hung into the
 * caller's own parameters and stay owned here until destruction.
 */
#include "disc-writer/bdav/authoring/info_core.h"

#include <cstring>
#include <new>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/file_api.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace _BDAV_AUTHORING_LIB {

namespace {

_BDAV_INFO_NAME_MAP NameOf(uint8_t owner, uint8_t index, uint32_t number, const char* extension) {
  _BDAV_INFO_NAME_MAP m;
  m.owner_id = owner;
  m.file_index = index;
  CUMEUtility::CreateInfoNameISO646(m.name, number, extension);
  return m;
}

// Numbers outside the table are ignored: a file on the disc numbered 300 or above cannot collide
// with a number handed out here.
void Mark(std::vector<bool>& used, uint32_t number) {
  if (number < used.size()) used[number] = true;
}

// A copy of a created file; one without data (a picture file that holds no picture) keeps
// its name.
int32_t CopyEntry(_BDAV_CREATED_INFO* target, const bdav_INFO_CTN& source) {
  std::memcpy(target->name, source.name, sizeof target->name);
  // The kNoPicture marker sits in the length field, so it has to be caught before the assignment
  // below, which would take it for a byte count.
  const bool none = !source.data.data || source.data.length == 0 || source.data.length == bdav_INFO_CTN::kNoPicture;
  if (none) return kBdavOk;
  try {
    target->data.assign(source.data.data, source.data.data + source.data.length);
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  return kBdavOk;
}

}  // namespace

// Clears the names, images and progress of the previous run. m_analyses is left alone on purpose
// of ownership: clip.stream_info in the parameters may still point to those records.
void CBDAVInfoCore::Reset() {
  m_real_playlists.clear();
  m_user_playlists.clear();
  m_all_playlists.clear();
  m_clpi_names.clear();
  m_stream_names.clear();
  m_menu_list.clear();
  m_mark_list.clear();
  m_info_bdav = bdav_INFO_CTN();
  m_rpls.clear();
  m_vpls.clear();
  m_clpi.clear();
  m_index.clear();
  m_pictures.clear();
  m_clip_names.entries.clear();
  m_progress = 0;
  m_progress_highest = 0;
}

// Builds a table of the numbers in use and takes the first gap. Names made in this run count as
// used only once they are in m_all_playlists or m_clpi_names, so a caller must add each name
// before it asks for the next number. A null m_loader, as for a new disc, leaves only this run's
// names.
int32_t CBDAVInfoCore::GetEmptyNumber(bool playlist, uint32_t* number) const {
  std::vector<bool> used;
  try {
    used.assign(kNumberSpace, false);
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  if (playlist) {
    for (const _BDAV_INFO_NAME_MAP& m : m_all_playlists) Mark(used, CUMEUtility::Change_ISO646_to_ul(m.name));
    if (m_loader)
      for (const _plINFO& p : m_loader->PlayLists()) Mark(used, p.number);
  } else {
    for (const _BDAV_INFO_NAME_MAP& m : m_clpi_names) Mark(used, CUMEUtility::Change_ISO646_to_ul(m.name));
    if (m_loader)
      for (uint32_t n : m_loader->ClipNumbers()) Mark(used, n);
  }
  // Slot 0 is blocked so that numbering starts at 1.
  used[0] = true;
  for (uint32_t i = 1; i < kNumberSpace; ++i)
    if (!used[i]) {
      *number = i;
      return kBdavOk;
    }
  return kBdavNothing;
}

// Without stream weights, each of the four stages adds 250 of 1000. With weights, stage 0 sets 10,
// the streams add at most 980, and stages 2 and 3 add 5 and 3, so the value cannot pass 998 before
// the last stage sets it to 1000.
int32_t CBDAVInfoCore::Progress(uint32_t stage) {
  if (!m_params->progress) return kBdavOk;
  if (!m_weights_flag) {
    m_progress = std::min(kProgressTotal, m_progress + kProgressTotal / 4);
  } else if (stage == 0) {
    m_progress = 10;
  } else if (stage == 2) {
    m_progress += 5;
  } else if (stage == 3) {
    m_progress += 3;
  } else {
    m_progress = kProgressTotal;
  }
  return Report();
}

// Computes the value from the base taken when the stream began, not from the last report, so
// repeated calls do not add up. With base 10, weight 490 and fraction 0.5 the value is 10 + 245 =
// 255. It can only rise, but the callback runs even when nothing changed, which gives it a chance
// to stop the run at every chunk.
int32_t CBDAVInfoCore::StreamProgress(uint8_t title, uint8_t file, float fraction) {
  if (!m_params->progress || !m_weights_flag) return kBdavOk;
  for (const Weight& w : m_weights)
    if (w.title == title && w.file == file) {
      const uint32_t value = m_progress_base + static_cast<uint32_t>(static_cast<float>(w.weight) * fraction);
      if (value > m_progress) m_progress = std::min(kProgressTotal, value);
      break;
    }
  return Report();
}

// Calls the callback without a null test; both callers return early when there is none. A return
// of 0 from it means stop.
int32_t CBDAVInfoCore::Report() {
  if (m_progress > m_progress_highest) m_progress_highest = m_progress;
  if (m_params->progress(m_params->progress_user, m_progress, kProgressTotal, 0) == 0) return -20002;
  return kBdavOk;
}

// The parameters' stream_info pointers set by CopyAndAnalyse refer to these records, so they
// dangle once this object is gone.
CBDAVInfoCore::~CBDAVInfoCore() {
  for (_BDAVS_ATC_STREAM_INFO* a : m_analyses) {
    CUMEUtility::ReleaseStreamInfo(a);
    delete a;
  }
}

// In file mode `list` is not touched. Kind 2, for example, writes to m_dirs[1] (BDAV/PLAYLIST) and
// then to m_dirs[5] (BDAV/BACKUP/PLAYLIST). An empty container still creates an empty file in
// both. A failure on the backup leaves the primary file in place.
int32_t CBDAVInfoCore::Output(uint32_t kind, std::vector<bdav_INFO_CTN>* list, const char* name,
                              const _dataCONTAINTER& data) {
  if (m_params->other.output_to_memory) return Store(list, name, data);
  // The primary directory of the kind, then its backup (1 with 5, 2 with 6, 3 with 7).
  for (uint32_t k : {kind, kind + 4}) {
    CFileApi file;
    const std::string path = m_dirs[k - 1] + "/" + name;
    int32_t r = file.OpenFile(path.c_str(), CFileApi::kWrite);
    if (r == kBdavOk && data.length) r = file.WriteToFile(data.data, data.length);
    if (r == kBdavOk) r = file.CloseFile();
    if (r != kBdavOk) return r;
  }
  return kBdavOk;
}

int32_t CBDAVInfoCore::CreateDirectories() {
  // The order carries meaning twice: parents come before their children, and the position is the
  // index used by Output (kind - 1, plus 4 for the backup) and by CopyAndAnalyse, which takes
  // m_dirs[3] for the streams.
  static const char* const kPaths[7] = {"BDAV",        "BDAV/PLAYLIST",        "BDAV/CLIPINF",       "BDAV/STREAM",
                                        "BDAV/BACKUP", "BDAV/BACKUP/PLAYLIST", "BDAV/BACKUP/CLIPINF"};
  m_dirs.clear();
  const std::string& folder = m_params->other.output_folder;
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const char* p : kPaths) {
    const std::string path = base + p;
    if (CFileApi::CreateNewDirectory(path.c_str()) != kBdavOk) return -1;
    m_dirs.push_back(path);
  }
  return kBdavOk;
}

// Shares 980 progress points among the sources by file size. For sizes 300 and 100 the first gets
// 0.75 * 980 = 735 and the last the remaining 245. Setting m_weights_flag also switches Progress
// to its weighted steps.
int32_t CBDAVInfoCore::StreamWeights() {
  m_weights.clear();
  m_weights_flag = false;
  if (m_params->stream_mode != 0) return kBdavOk;
  std::vector<uint64_t> sizes;
  uint64_t total = 0;
  for (const _BDAV_TITLE_INFO& t : m_params->titles)
    for (const _BDAV_FILE_INFO& f : t.files) {
      uint64_t size = 0;
      if (const int32_t r = CUMEUtility::FileSize(f.source_path.c_str(), &size); r != kBdavOk) return r;
      sizes.push_back(size);
      total += size;
      m_weights.push_back({t.title_id, f.file_id, 0});
    }
  if (m_weights.empty()) return kBdavOk;
  m_weights_flag = true;
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < m_weights.size(); ++i) {
    const float share = total ? static_cast<float>(sizes[i]) / static_cast<float>(total) : 0.0f;
    m_weights[i].weight = static_cast<uint32_t>(share * 980.0f);
    sum += m_weights[i].weight;
  }
  // The last stream takes the remainder, so points lost by rounding down are not missing from the
  // sum. The min keeps the unsigned subtraction from wrapping. If all sources are empty, it gets
  // all 980.
  m_weights.back().weight = 980 - std::min<uint32_t>(sum, 980);
  return kBdavOk;
}

// Reads the source once and feeds each chunk to the analysis, the copy or both. A clip that
// already has stream_info is never analysed again and is copied only with copy_mode 0. A clip
// without it is always analysed, which needs the loaded library, and is copied unless copy_mode is
// 2.
int32_t CBDAVInfoCore::CopyAndAnalyse(_BDAV_TITLE_INFO& title, size_t k, const char* streamName) {
  _BDAV_FILE_INFO& clip = title.files[k];
  const bool analysed = clip.stream_info != nullptr;
  if (analysed && clip.copy_mode != 0) return kBdavOk;
  const bool copy = analysed || clip.copy_mode != 2;
  const bool analyse = !analysed;
  if (analyse && (!m_lib || !m_lib->loaded)) return kBdavSeekMissing;
  m_progress_base = m_progress;
  CFileApi source;
  int32_t r = source.OpenFile(clip.source_path.c_str(), CFileApi::kRead);
  uint64_t size = 0;
  if (r == kBdavOk) r = source.ObtainFileSize(&size);
  if (r != kBdavOk) return r;
  if (size == 0) return kBdavInvalid;
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(kStreamChunk);
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  // Rounds up, so the last chunk holds 1 to kStreamChunk bytes. A source of 2000000 bytes gives 3
  // chunks, the last of 2000000 - 2 * 902400 = 195200 bytes.
  const uint64_t chunks = (size + kStreamChunk - 1) / kStreamChunk;
  BDAVS_HANDLE seek = nullptr;
  if (analyse) {
    r = m_lib->createSeekHdl(&seek);
    _BDAVS_CONFIGURE config{title.playlist.record_map_type, clip.stream_type, 0};
    if (r == kBdavOk) r = m_lib->setConfigure(seek, 1, &config, 0);
    if (r == kBdavOk) r = m_lib->detectConfigure(seek);
  }
  CFileApi target;
  if (r == kBdavOk && copy) r = target.OpenFile((m_dirs[3] + "/" + streamName).c_str(), CFileApi::kWrite);
  for (uint64_t c = 0; c < chunks && r == kBdavOk; ++c) {
    const uint32_t n = static_cast<uint32_t>(c + 1 < chunks ? kStreamChunk : size - c * kStreamChunk);
    r = source.ReadFromFile(buffer.data(), n);
    // The final argument is 1 only for the last chunk, which is how the library is told that the
    // stream ends.
    if (r == kBdavOk && analyse) r = m_lib->seekStream(seek, buffer.data(), n, c + 1 == chunks ? 1 : 0);
    if (r == kBdavOk && copy) r = target.WriteToFile(buffer.data(), n);
    if (r == kBdavOk) r = StreamProgress(title.title_id, clip.file_id, static_cast<float>(c) / static_cast<float>(chunks));
  }
  if (r == kBdavOk && analyse && clip.stream_type != BDAV_STREAM_DV) {
    _BDAVS_ATC_STREAM_INFO* result = nullptr;
    r = m_lib->getProperty(seek, &result);
    if (r == kBdavOk && !result) r = kBdavInvalid;
    if (r == kBdavOk) {
      // The result is copied into a record owned here, so clip.stream_info does not point at the
      // library's own record when the seek handle is deleted below.
      auto* mine = new (std::nothrow) _BDAVS_ATC_STREAM_INFO();
      if (!mine) r = kBdavNoMemory;
      if (r == kBdavOk && (r = CUMEUtility::CopyStreamInfo(mine, result)) != kBdavOk) delete mine;
      if (r == kBdavOk) {
        m_analyses.push_back(mine);
        clip.stream_info = mine;
      }
    }
  }
  // Released before the result is tested, so a failed read, write or analysis does not leak the
  // handle.
  if (seek) m_lib->deleteHandle(seek);
  if (r != kBdavOk) return r;
  // An HDMV clip's presentation starts at the first entry point of its stream 0x1011.
  if (clip.stream_type == BDAV_STREAM_HDMV && clip.connection_kind != 5 && clip.connection_kind != 6 && clip.stream_info) {
    // The record is changed in place, and that includes one the caller supplied when copy_mode is
    // 0.
    auto* info = const_cast<_BDAVS_ATC_STREAM_INFO*>(clip.stream_info);
    for (_BDAVS_STC_STREAM_INFO& sequence : info->stc) {
      bool done = false;
      for (const _BDAVS_VIDEO_STREAM_INFO& v : sequence.video)
        if (v.PID == 0x1011 && !v.entries.empty() && v.entries[0].PTS > 0) {
          sequence.presentation_start = v.entries[0].PTS;
          done = true;
          break;
        }
      // Only the first sequence with such an entry point is changed; the ones after it keep their
      // start.
      if (done) break;
    }
  }
  return kBdavOk;
}

// The entry is added before its data is copied, so a failed copy can leave a named entry without
// data in the list.
int32_t CBDAVInfoCore::Store(std::vector<bdav_INFO_CTN>* list, const char* name, const _dataCONTAINTER& data) {
  try {
    bdav_INFO_CTN& file = list->emplace_back();
    std::strncpy(file.name, name, sizeof file.name - 1);
    return data.length ? CUMEUtility::CheckAndCopyData(&file.data, data.length, data.data, 1) : kBdavOk;
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
}

// Counts the new pictures of each kind first, since CreateTidx is given the count. It fills the
// thumbnail lists of m_menu_mark that PickupThumbnails and the info.bdav step read, and so has to
// run before both.
int32_t CBDAVInfoCore::CreateThumbnails() {
  const bool append = m_params->other.record_way == BDAV_RECORDWAY_APPEND && m_loader;
  uint32_t counts[2] = {0, 0};
  const bool discThumbnail = !m_params->disc.thumbnail_path.empty() || m_params->disc_thumbnail_flag;
  const _BDAV_INFO_TBL* loadedInfo = append ? m_loader->InfoBdav() : nullptr;
  // When appending, a disc picture is counted only if the loaded table has none, marked by index
  // 0xFFFF. A new disc with its own picture and two flagged titles gives a menu count of 3.
  if (discThumbnail && (!loadedInfo || loadedInfo->ui.ref_to_menu_thumbnail_index == 0xFFFF)) counts[0] = 1;
  for (const _BDAV_TITLE_INFO& t : m_params->titles) {
    if (t.playlist.thumbnail_flag) ++counts[0];
    for (const _BDAV_FILE_INFO& f : t.files)
      for (const _BDAV_MARK_POINT_INFO& m : f.marks)
        if (!m.thumbnail_path.empty() || f.mark_pictures_flag) ++counts[1];
  }
  static const char* const kIndexNames[2] = {"menu.tidx", "mark.tidx"};
  // The kind also indexes counts and kIndexNames, so these two constants have to stay 0 and 1.
  for (uint32_t kind : {THUMBNAIL_MENU, THUMBNAIL_MARK}) {
    const _BDAV_MENU_OR_MARK_TIDX* loaded = append ? m_loader->Tidx(kind) : nullptr;
    int32_t r = m_menu_mark.CreateTidx(m_params, kind, loaded, counts[kind]);
    if (r == kBdavOk) r = m_menu_mark.WriteTidx(&m_menu_mark.Tidx());
    if (r == kBdavOk) r = Output(1, &m_index, kIndexNames[kind], m_menu_mark.Output());
    const std::vector<bdav_INFO_CTN>* given =
        append && m_params->loaded_from_outside ? &m_loader->MenuMark().GivenFiles() : nullptr;
    const char* folder = m_params->other.output_to_memory ? nullptr : m_dirs[0].c_str();
    if (r == kBdavOk) r = m_menu_mark.CreateTdtFile(folder, m_params, kind, loaded, given, &m_pictures);
    if (r != kBdavOk) return r;
  }
  return kBdavOk;
}

// Takes at most one menu picture, the first that belongs to the title, but all of its mark
// pictures in their gathered order.
void CBDAVInfoCore::PickupThumbnails(uint8_t title_id) {
  m_menu_list.clear();
  m_mark_list.clear();
  for (const bdav_THUMBNAIL_INFO& t : m_menu_mark.Thumbnails(THUMBNAIL_MENU))
    if (t.source == THUMBNAIL_OF_TITLE && t.title_number == title_id) {
      m_menu_list.push_back(t);
      break;
    }
  for (const bdav_THUMBNAIL_INFO& t : m_menu_mark.Thumbnails(THUMBNAIL_MARK))
    if (t.title_number == title_id) m_mark_list.push_back(t);
}

// The order of steps matters: names before anything that refers to them, directories before the
// first Output, stream analysis before the creators are given the titles, and info.bdav after all
// other files. Past the two early checks there is a single exit, so that the loader set aside here
// is put back on failure too.
int32_t CBDAVInfoCore::CreateBDAVInfo() {
  if (!m_params) return kBdavInvalid;
  const bool append = m_params->other.record_way == BDAV_RECORDWAY_APPEND;
  if (append && !m_loader) return kBdavInvalid;
  const CBDAVInfoLoader* loader = m_loader;
  if (!append) m_loader = nullptr;  // a new disc's numbers ignore whatever was loaded
  Reset();
  int32_t r = StreamWeights();
  try {
    // Names of the real playlists and their clips, in title order.
    for (const _BDAV_TITLE_INFO& t : m_params->titles) {
      uint32_t number = 0;
      if ((r = GetEmptyNumber(true, &number)) != kBdavOk) break;
      m_real_playlists.push_back(NameOf(t.title_id, 0, number, ".rpls"));
      // Added at once so that the next search sees it. If an appended disc uses playlists 1 and 3,
      // two titles get 2 and 4, and a user playlist after them gets 5.
      m_all_playlists.push_back(m_real_playlists.back());
      for (size_t k = 0; k < t.files.size() && r == kBdavOk; ++k) {
        const _BDAV_FILE_INFO& f = t.files[k];
        uint32_t clip = 0;
        if ((r = GetEmptyNumber(false, &clip)) != kBdavOk) break;
        // A given number replaces the free one just found, so the search above must succeed even
        // when its result is not used.
        if (m_params->stream_mode == 1 && f.clip_number_given) clip = f.clip_number;
        const uint8_t index = static_cast<uint8_t>(k);
        // The clip and stream lists grow together, one entry per clip in title order. The later
        // loops find a clip's names by a running count alone, so skipping an entry here would
        // shift all names after it.
        m_clpi_names.push_back(NameOf(t.title_id, index, clip, ".clpi"));
        m_stream_names.push_back(NameOf(t.title_id, index, clip, f.stream_type == BDAV_STREAM_DV ? ".dvsd" : ".m2ts"));
        _BDAV_USE_CLIP_NAME& use = m_clip_names.entries.emplace_back();
        use.title_id = t.title_id;
        use.file_id = f.file_id;
        use.source_path = f.source_path;
        std::memcpy(use.stream_name, m_stream_names.back().name, sizeof m_stream_names.back().name);
      }
      if (r != kBdavOk) break;
    }
    // Names of the user playlists.
    for (size_t i = 0; i < m_params->user_playlists.size() && r == kBdavOk; ++i) {
      uint32_t number = 0;
      if ((r = GetEmptyNumber(true, &number)) != kBdavOk) break;
      m_user_playlists.push_back(NameOf(m_params->user_playlists[i].playlist_id, 0, number, ".vpls"));
      m_all_playlists.push_back(m_user_playlists.back());
    }
  } catch (const std::bad_alloc&) {
    r = kBdavNoMemory;
  }
  // User playlists alone are enough to go on; without them there must be at least one title and
  // one clip.
  if (r == kBdavOk && (m_real_playlists.empty() || m_clpi_names.empty()) && m_user_playlists.empty())
    r = kBdavNothing;
  const bool files = !m_params->other.output_to_memory;
  if (r == kBdavOk && files) r = CreateDirectories();
  if (r == kBdavOk) r = CreateThumbnails();
  if (r == kBdavOk) r = Progress(0);
  if (files && m_params->stream_mode == 0) {
    // Counts clips across titles: if the first title has two files, the second title's first clip
    // is entry 2.
    size_t running = 0;
    for (size_t i = 0; i < m_params->titles.size() && r == kBdavOk; ++i)
      for (size_t k = 0; k < m_params->titles[i].files.size() && r == kBdavOk; ++k, ++running)
        r = CopyAndAnalyse(m_params->titles[i], k, m_stream_names[running].name);
  }
  for (size_t i = 0; i < m_params->titles.size() && r == kBdavOk; ++i) {
    const _BDAV_TITLE_INFO& t = m_params->titles[i];
    // Refills the shared lists for this title; they must reach the playlist creator before it
    // builds the file.
    PickupThumbnails(t.title_id);
    m_rpls_creator.SetThumCtn(m_menu_list, THUMBNAIL_MENU);
    m_rpls_creator.SetThumCtn(m_mark_list, THUMBNAIL_MARK);
    if ((r = m_rpls_creator.CreateRPlayListFile(&t, m_clpi_names)) == kBdavOk)
      r = m_rpls_creator.WritePlayListInfo(&m_rpls_creator.PlayList());
    if (r == kBdavOk) r = Output(2, &m_rpls, m_real_playlists[i].name, m_rpls_creator.Output());
  }
  for (size_t i = 0; i < m_params->user_playlists.size() && r == kBdavOk; ++i) {
    // The thumbnail lists are still those of the last title.
    m_vpls_creator.SetThumCtn(m_menu_list, THUMBNAIL_MENU);
    m_vpls_creator.SetThumCtn(m_mark_list, THUMBNAIL_MARK);
    if ((r = m_vpls_creator.CreateVPlayListFile(&m_params->user_playlists[i])) == kBdavOk)
      r = m_vpls_creator.WritePlayListInfo(&m_vpls_creator.PlayList());
    if (r == kBdavOk) r = Output(2, &m_vpls, m_user_playlists[i].name, m_vpls_creator.Output());
  }
  if (r == kBdavOk) r = Progress(2);
  size_t running = 0;
  for (size_t i = 0; i < m_params->titles.size() && r == kBdavOk; ++i) {
    const _BDAV_TITLE_INFO& t = m_params->titles[i];
    for (uint32_t k = 0; k < t.files.size() && r == kBdavOk; ++k, ++running) {
      r = m_clpi_creator.CreateClpiInfo(&t, k, t.playlist.record_map_type);
      if (r == kBdavOk) r = m_clpi_creator.WriteClip(&m_clpi_creator.Clpi(), t.files[k].stream_type);
      if (r == kBdavOk) r = Output(3, &m_clpi, m_clpi_names[running].name, m_clpi_creator.Output());
    }
  }
  if (r == kBdavOk) r = Progress(3);
  if (r == kBdavOk) {
    // The disc's own menu thumbnail, when one was gathered.
    const bdav_THUMBNAIL_INFO* disc = nullptr;
    for (const bdav_THUMBNAIL_INFO& t : m_menu_mark.Thumbnails(THUMBNAIL_MENU))
      if (t.source == THUMBNAIL_OF_DISC) {
        disc = &t;
        break;
      }
    r = m_info_creator.CreateInfoBdav(m_params, m_all_playlists, disc, append ? m_loader->InfoBdav() : nullptr);
    if (r == kBdavOk) r = m_info_creator.WriteInfoBdav(&m_info_creator.Table());
    if (r == kBdavOk && files) {
      // Output writes to the directories in file mode and leaves this list empty; it only fills
      // the parameter.
      std::vector<bdav_INFO_CTN> unused;
      r = Output(1, &unused, "info.bdav", m_info_creator.Output());
    } else if (r == kBdavOk) {
      std::strncpy(m_info_bdav.name, "info.bdav", sizeof m_info_bdav.name - 1);
      const _dataCONTAINTER& out = m_info_creator.Output();
      r = CUMEUtility::CheckAndCopyData(&m_info_bdav.data, out.length, out.data, 1);
    }
  }
  if (r == kBdavOk) r = Progress(4);
  // Puts back the loader that was hidden for a new disc, so a later run on this object still has
  // it.
  m_loader = loader;
  return r;
}

// In file mode Output keeps no images, so the index, playlist and clip lists come back empty.
int32_t CBDAVInfoCore::GetCreatedDisc(_BDAV_CREATED_DISC_INFO* out) const {
  if (!out) return kBdavInvalid;
  *out = _BDAV_CREATED_DISC_INFO();
  try {
    int32_t r = CopyEntry(&out->info_bdav, m_info_bdav);
    // Shares r with the function: after the first failed copy the remaining files are passed over,
    // and `out` holds only part of the database.
    const auto append = [&r](std::vector<_BDAV_CREATED_INFO>& target, const std::vector<bdav_INFO_CTN>& source) {
      for (const bdav_INFO_CTN& f : source)
        if (r == kBdavOk) r = CopyEntry(&target.emplace_back(), f);
    };
    append(out->index_files, m_index);
    append(out->picture_files, m_pictures);
    append(out->playlist_files, m_rpls);
    append(out->playlist_files, m_vpls);
    append(out->clip_files, m_clpi);
    return r;
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
}

}  // namespace _BDAV_AUTHORING_LIB
