#include "disc-writer/bdav/authoring/info_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace _BDAV_AUTHORING_LIB {

namespace {

// The count left of a limit once `used` is taken: never below 0.
int32_t Left(int64_t limit, int64_t used) { return static_cast<int32_t>(std::max<int64_t>(0, limit - used)); }

const uint8_t* DataOf(const _BDAV_CREATED_INFO& e) { return e.data.empty() ? nullptr : e.data.data(); }
uint32_t SizeOf(const _BDAV_CREATED_INFO& e) { return static_cast<uint32_t>(e.data.size()); }

// Reads a whole file: 0; 0 and no data for an optional file that is absent; -28000 for a
// required one that is absent, or any that does not read (or is larger than a database file
// can be).
int32_t ReadFile(const std::string& path, bool optional, std::vector<uint8_t>* out) {
  out->clear();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return optional ? kBdavOk : kBdavFileError;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > (64u << 20)) return kBdavFileError;
  std::ifstream in(path, std::ios::binary);
  if (!in) return kBdavFileError;
  try {
    out->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size) ? kBdavOk : kBdavFileError;
}

}  // namespace

int32_t CBDAVInfoLoader::LoadDiscInfo(const std::string& folder) {
  ReleaseDiscInfo();
  std::vector<uint8_t> data;
  const auto load = [&](uint32_t kind, uint32_t number) {
    return LoadOne(kind, number, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()));
  };
  int32_t r = ReadFile(folder + "/info.bdav", false, &data);
  if (r == kBdavOk) r = load(BDAV_LOAD_INFO_BDAV, 0);
  if (r != kBdavOk) return r;
  for (const auto& [name, kind] : {std::pair{"menu.tidx", BDAV_LOAD_MENU_INDEX}, std::pair{"mark.tidx", BDAV_LOAD_MARK_INDEX}}) {
    if ((r = ReadFile(folder + "/" + name, true, &data)) != kBdavOk) return r;
    if (!data.empty() && (r = load(kind, 0)) != kBdavOk) return r;
  }
  for (const BDAV_PLAYLIST_NAME& name : m_info->Table().table.names) {
    const std::string file(name.data(), strnlen(name.data(), name.size()));
    if ((r = ReadFile(folder + "/PLAYLIST/" + file, false, &data)) != kBdavOk) return r;
    const uint32_t kind = file.size() > 6 && file[6] == 'v' ? BDAV_LOAD_USER_PLAYLIST : BDAV_LOAD_REAL_PLAYLIST;
    if ((r = load(kind, CUMEUtility::Change_ISO646_to_ul(file.c_str()))) != kBdavOk) return r;
  }
  std::set<uint32_t> read;
  for (size_t p = 0; p < m_playlists->Entries().size(); ++p)
    for (size_t i = 0; i < m_playlists->Entries()[p].file.playlist.items.size(); ++i) {
      char clip[6] = {};
      std::memcpy(clip, m_playlists->Entries()[p].file.playlist.items[i].Clip_Information_file_name, 5);
      const uint32_t number = CUMEUtility::Change_ISO646_to_ul(clip);
      if (!read.insert(number).second) continue;
      if ((r = ReadFile(folder + "/CLIPINF/" + clip + ".clpi", true, &data)) != kBdavOk) return r;
      if (!data.empty() && (r = load(BDAV_LOAD_CLIP_INFO, number)) != kBdavOk) return r;
    }
  return kBdavOk;
}

int32_t CBDAVInfoLoader::LoadOne(uint32_t kind, uint32_t number, const uint8_t* data, uint32_t size) {
  switch (kind) {
    case BDAV_LOAD_INFO_BDAV:
      return m_info->LoadInfo_bdav(data, size);
    case BDAV_LOAD_REAL_PLAYLIST:
      return m_playlists->LoadPlayListFile(data, size, BDAV_PLAYLIST_REAL, number);
    case BDAV_LOAD_USER_PLAYLIST:
      return m_playlists->LoadPlayListFile(data, size, BDAV_PLAYLIST_VIRTUAL, number);
    case BDAV_LOAD_CLIP_INFO:
      return m_clips->LoadClpi(data, size, number);
    case BDAV_LOAD_MENU_INDEX:
      return m_menu_mark->LoadMenuMarkTIDX(data, size, THUMBNAIL_MENU, number);
    case BDAV_LOAD_MARK_INDEX:
      return m_menu_mark->LoadMenuMarkTIDX(data, size, THUMBNAIL_MARK, number);
    default:
      return kBdavInvalid;
  }
}

int32_t CBDAVInfoLoader::LoadFromImages(const _BDAV_CREATED_DISC_INFO& images) {
  ReleaseDiscInfo();
  int32_t r = kBdavOk;
  if (!images.info_bdav.data.empty() &&
      (r = LoadOne(BDAV_LOAD_INFO_BDAV, 0, DataOf(images.info_bdav), SizeOf(images.info_bdav))) != kBdavOk)
    return r;
  for (const _BDAV_CREATED_INFO& p : images.playlist_files) {
    const uint32_t kind = p.name[6] == 'v' ? BDAV_LOAD_USER_PLAYLIST : BDAV_LOAD_REAL_PLAYLIST;
    if ((r = LoadOne(kind, CUMEUtility::Change_ISO646_to_ul(p.name), DataOf(p), SizeOf(p))) != kBdavOk) return r;
  }
  for (const _BDAV_CREATED_INFO& c : images.clip_files)
    if ((r = LoadOne(BDAV_LOAD_CLIP_INFO, CUMEUtility::Change_ISO646_to_ul(c.name), DataOf(c), SizeOf(c))) != kBdavOk)
      return r;
  for (const _BDAV_CREATED_INFO& t : images.index_files) {
    const uint32_t kind = std::strncmp(t.name + 1, "ark", 3) == 0 ? BDAV_LOAD_MARK_INDEX : BDAV_LOAD_MENU_INDEX;
    if ((r = LoadOne(kind, 0, DataOf(t), SizeOf(t))) != kBdavOk) return r;
  }
  for (const _BDAV_CREATED_INFO& picture : images.picture_files) {
    bdav_INFO_CTN file;
    std::memcpy(file.name, picture.name, sizeof file.name);
    if (picture.data.empty()) {
      file.data.length = bdav_INFO_CTN::kNoPicture;
    } else if ((r = CUMEUtility::CheckAndCopyData(&file.data, SizeOf(picture), picture.data.data(), 1)) != kBdavOk) {
      return r;
    }
    if ((r = m_menu_mark->CopyTdt(file)) != kBdavOk) return r;
  }
  return kBdavOk;
}

const _BDAV_MENU_OR_MARK_TIDX* CBDAVInfoLoader::Tidx(uint32_t kind) const {
  for (const _menu_markINFO& m : m_menu_mark->Loaded())
    if (m.kind == kind) return &m.tidx;
  return nullptr;
}

std::vector<uint32_t> CBDAVInfoLoader::ClipNumbers() const {
  std::set<uint32_t> numbers;
  for (const _clpiINFO& c : m_clips->Clips()) numbers.insert(c.clip_number);
  for (const _dvclpiINFO& c : m_clips->DVClips()) numbers.insert(c.clip_number);
  for (const _plINFO& p : m_playlists->Entries())
    for (const _BDAV_PLAYITEM& item : p.file.playlist.items) {
      char name[6] = {};
      std::memcpy(name, item.Clip_Information_file_name, 5);
      numbers.insert(CUMEUtility::Change_ISO646_to_ul(name));
    }
  return {numbers.begin(), numbers.end()};
}

int32_t CBDAVInfoLoader::CalculateDiscLimited(uint32_t recordWay, _BDAV_DISC_LIMITED_INFO* result) {
  if (!result) return kBdavInvalid;
  *result = {};
  _BDAV_DISC_LIMITED_INFO& l = *result;
  if (recordWay == BDAV_RECORDWAY_NEW) {
    std::snprintf(l.next_stream_file, sizeof l.next_stream_file, "00000.m2ts");
    l.playlists_left = kPlaylists;
    l.play_items_left = kPlayItems;
    l.play_items_per_playlist = kPlayItemsPerPlaylist;
    l.marks_per_playlist = kMarksPerPlaylist;
    l.marks_left = kMarks;
    l.clips_left = kClips;
    l.menu_thumbnails_left = kMenuThumbnails;
    l.mark_thumbnails_left = kMarkThumbnails;
    m_limits = l;
    return kBdavOk;
  }
  if (recordWay != BDAV_RECORDWAY_APPEND) return kBdavInvalid;
  const _BDAV_INFO_TBL* info = InfoBdav();
  const auto& playlists = m_playlists->Entries();
  if (!info || playlists.empty() || (m_clips->Clips().empty() && m_clips->DVClips().empty())) return -20550;

  l.playlists_left = Left(kPlaylists, info->table.names.size());
  int64_t items = 0, marks = 0;
  std::set<uint32_t> clips;
  uint32_t highestPlaylist = 0;
  const size_t named = info->table.names.size();
  for (size_t i = 0; i < playlists.size(); ++i) {
    const _plINFO& p = playlists[i];
    items += p.file.playlist.items.size();
    marks += p.file.mark.marks.size();
    highestPlaylist = std::max(highestPlaylist, p.number);
    if (i < named)
      for (const _BDAV_PLAYITEM& item : p.file.playlist.items) {
        char name[6] = {};
        std::memcpy(name, item.Clip_Information_file_name, 5);
        clips.insert(CUMEUtility::Change_ISO646_to_ul(name));
      }
  }
  l.play_items_left = Left(kPlayItems, items);
  l.play_items_per_playlist = std::min(kPlayItemsPerPlaylist, l.play_items_left);
  l.marks_left = Left(kMarks, marks);
  l.marks_per_playlist = std::min(kMarksPerPlaylist, l.marks_left);
  l.clips_left = Left(kClips, static_cast<int64_t>(clips.size()));
  const uint32_t highestClip = clips.empty() ? 0 : *clips.rbegin();
  CUMEUtility::CreateInfoNameISO646(l.next_stream_file, highestClip + 1, ".m2ts");
  const auto pictures = [](const _BDAV_MENU_OR_MARK_TIDX* t) -> int64_t {
    return t ? int64_t{t->number_of_thumbnails_1} + t->number_of_thumbnails_2 : 0;
  };
  l.menu_thumbnails_left = Left(kMenuThumbnails, pictures(Tidx(THUMBNAIL_MENU)));
  l.mark_thumbnails_left = Left(kMarkThumbnails, pictures(Tidx(THUMBNAIL_MARK)));
  l.disc_has_menu_thumbnail = info->ui.ref_to_menu_thumbnail_index != 0xFFFF;
  l.character_set = info->ui.BDAV_character_set;
  l.disc_flag1 = info->ui.disc_flag1;
  l.disc_flag2 = info->ui.disc_flag2;
  std::memcpy(l.disc_parameter4, info->ui.disc_parameter4, 4);
  std::memcpy(l.disc_parameter10, info->ui.disc_parameter10, 10);
  std::memcpy(l.disc_name, info->ui.BDAV_name, std::min<size_t>(info->ui.BDAV_name_length, 255));
  l.next_playlist_number = highestPlaylist + 1;
  m_limits = l;
  return kBdavOk;
}

CBDAVInfoLoader::CBDAVInfoLoader() { ReleaseDiscInfo(); }
CBDAVInfoLoader::~CBDAVInfoLoader() = default;

void CBDAVInfoLoader::ReleaseDiscInfo() {
  m_info = std::make_unique<CInfoBdavLoader>();
  m_playlists = std::make_unique<CPlayListLoader>();
  m_clips = std::make_unique<CBDAVClipLoader>();
  m_menu_mark = std::make_unique<CMenuMarkEng>();
  m_limits = {};
}

}  // namespace _BDAV_AUTHORING_LIB
