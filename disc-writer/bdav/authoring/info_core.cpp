#include "disc-writer/bdav/authoring/info_core.h"

#include <cstring>
#include <new>

#include "disc-writer/bdav/authoring/authoring_codes.h"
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

void Mark(std::vector<bool>& used, uint32_t number) {
  if (number < used.size()) used[number] = true;
}

// A copy of a created file; one without data (a picture file that holds no picture) keeps
// its name.
int32_t CopyEntry(_BDAV_CREATED_INFO* target, const bdav_INFO_CTN& source) {
  std::memcpy(target->name, source.name, sizeof target->name);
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
  used[0] = true;
  for (uint32_t i = 1; i < kNumberSpace; ++i)
    if (!used[i]) {
      *number = i;
      return kBdavOk;
    }
  return kBdavNothing;
}

int32_t CBDAVInfoCore::Progress(uint32_t stage) {
  if (!m_params->progress) return kBdavOk;
  // Without stream weights (the streams are on the target already) every stage adds a quarter.
  (void)stage;
  m_progress = std::min(kProgressTotal, m_progress + kProgressTotal / 4);
  if (m_progress > m_progress_highest) m_progress_highest = m_progress;
  if (m_params->progress(m_params->progress_user, m_progress, kProgressTotal, 0) == 0) return -20002;
  return kBdavOk;
}

int32_t CBDAVInfoCore::Store(std::vector<bdav_INFO_CTN>* list, const char* name, const _dataCONTAINTER& data) {
  try {
    bdav_INFO_CTN& file = list->emplace_back();
    std::strncpy(file.name, name, sizeof file.name - 1);
    return data.length ? CUMEUtility::CheckAndCopyData(&file.data, data.length, data.data, 1) : kBdavOk;
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
}

int32_t CBDAVInfoCore::CreateThumbnails() {
  const bool append = m_params->other.record_way == BDAV_RECORDWAY_APPEND && m_loader;
  uint32_t counts[2] = {0, 0};
  const bool discThumbnail = !m_params->disc.thumbnail_path.empty() || m_params->disc_thumbnail_flag;
  const _BDAV_INFO_TBL* loadedInfo = append ? m_loader->InfoBdav() : nullptr;
  if (discThumbnail && (!loadedInfo || loadedInfo->ui.ref_to_menu_thumbnail_index == 0xFFFF)) counts[0] = 1;
  for (const _BDAV_TITLE_INFO& t : m_params->titles) {
    if (t.playlist.thumbnail_flag) ++counts[0];
    for (const _BDAV_FILE_INFO& f : t.files)
      for (const _BDAV_MARK_POINT_INFO& m : f.marks)
        if (!m.thumbnail_path.empty() || f.mark_pictures_flag) ++counts[1];
  }
  static const char* const kIndexNames[2] = {"menu.tidx", "mark.tidx"};
  for (uint32_t kind : {THUMBNAIL_MENU, THUMBNAIL_MARK}) {
    const _BDAV_MENU_OR_MARK_TIDX* loaded = append ? m_loader->Tidx(kind) : nullptr;
    int32_t r = m_menu_mark.CreateTidx(m_params, kind, loaded, counts[kind]);
    if (r == kBdavOk) r = m_menu_mark.WriteTidx(&m_menu_mark.Tidx());
    if (r == kBdavOk) r = Store(&m_index, kIndexNames[kind], m_menu_mark.Output());
    const std::vector<bdav_INFO_CTN>* given =
        append && m_params->loaded_from_outside ? &m_loader->MenuMark().GivenFiles() : nullptr;
    if (r == kBdavOk) r = m_menu_mark.CreateTdtFile(nullptr, m_params, kind, loaded, given, &m_pictures);
    if (r != kBdavOk) return r;
  }
  return kBdavOk;
}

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

int32_t CBDAVInfoCore::CreateBDAVInfo() {
  if (!m_params) return kBdavInvalid;
  const bool append = m_params->other.record_way == BDAV_RECORDWAY_APPEND;
  if (append && !m_loader) return kBdavInvalid;
  if (!m_params->other.output_to_memory) return kBdavInvalid;
  const CBDAVInfoLoader* loader = m_loader;
  if (!append) m_loader = nullptr;  // a new disc's numbers ignore whatever was loaded
  Reset();
  int32_t r = kBdavOk;
  try {
    // Names of the real playlists and their clips, in title order.
    for (const _BDAV_TITLE_INFO& t : m_params->titles) {
      uint32_t number = 0;
      if ((r = GetEmptyNumber(true, &number)) != kBdavOk) break;
      m_real_playlists.push_back(NameOf(t.title_id, 0, number, ".rpls"));
      m_all_playlists.push_back(m_real_playlists.back());
      for (size_t k = 0; k < t.files.size() && r == kBdavOk; ++k) {
        const _BDAV_FILE_INFO& f = t.files[k];
        uint32_t clip = 0;
        if ((r = GetEmptyNumber(false, &clip)) != kBdavOk) break;
        if (m_params->stream_mode == 1 && f.clip_number_given) clip = f.clip_number;
        const uint8_t index = static_cast<uint8_t>(k);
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
  if (r == kBdavOk && (m_real_playlists.empty() || m_clpi_names.empty()) && m_user_playlists.empty())
    r = kBdavNothing;
  if (r == kBdavOk) r = CreateThumbnails();
  if (r == kBdavOk) r = Progress(0);
  for (size_t i = 0; i < m_params->titles.size() && r == kBdavOk; ++i) {
    const _BDAV_TITLE_INFO& t = m_params->titles[i];
    PickupThumbnails(t.title_id);
    m_rpls_creator.SetThumCtn(m_menu_list, THUMBNAIL_MENU);
    m_rpls_creator.SetThumCtn(m_mark_list, THUMBNAIL_MARK);
    if ((r = m_rpls_creator.CreateRPlayListFile(&t, m_clpi_names)) == kBdavOk)
      r = m_rpls_creator.WritePlayListInfo(&m_rpls_creator.PlayList());
    if (r == kBdavOk) r = Store(&m_rpls, m_real_playlists[i].name, m_rpls_creator.Output());
  }
  for (size_t i = 0; i < m_params->user_playlists.size() && r == kBdavOk; ++i) {
    // The thumbnail lists are still those of the last title.
    m_vpls_creator.SetThumCtn(m_menu_list, THUMBNAIL_MENU);
    m_vpls_creator.SetThumCtn(m_mark_list, THUMBNAIL_MARK);
    if ((r = m_vpls_creator.CreateVPlayListFile(&m_params->user_playlists[i])) == kBdavOk)
      r = m_vpls_creator.WritePlayListInfo(&m_vpls_creator.PlayList());
    if (r == kBdavOk) r = Store(&m_vpls, m_user_playlists[i].name, m_vpls_creator.Output());
  }
  if (r == kBdavOk) r = Progress(2);
  size_t running = 0;
  for (size_t i = 0; i < m_params->titles.size() && r == kBdavOk; ++i) {
    const _BDAV_TITLE_INFO& t = m_params->titles[i];
    for (uint32_t k = 0; k < t.files.size() && r == kBdavOk; ++k, ++running) {
      r = m_clpi_creator.CreateClpiInfo(&t, k, t.playlist.record_map_type);
      if (r == kBdavOk) r = m_clpi_creator.WriteClip(&m_clpi_creator.Clpi(), t.files[k].stream_type);
      if (r == kBdavOk) r = Store(&m_clpi, m_clpi_names[running].name, m_clpi_creator.Output());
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
    if (r == kBdavOk) {
      std::strncpy(m_info_bdav.name, "info.bdav", sizeof m_info_bdav.name - 1);
      const _dataCONTAINTER& out = m_info_creator.Output();
      r = CUMEUtility::CheckAndCopyData(&m_info_bdav.data, out.length, out.data, 1);
    }
  }
  if (r == kBdavOk) r = Progress(4);
  m_loader = loader;
  return r;
}

int32_t CBDAVInfoCore::GetCreatedDisc(_BDAV_CREATED_DISC_INFO* out) const {
  if (!out) return kBdavInvalid;
  *out = _BDAV_CREATED_DISC_INFO();
  try {
    int32_t r = CopyEntry(&out->info_bdav, m_info_bdav);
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
